// The NSF music player.
#pragma once

void NsfFrameStep();
void NsfDrawScreen(unsigned char* frame);
