// Input movies: recording and playback of pad changes and console commands.
#pragma once

enum MovieCommand : int { kMovieCommandReset = 1, kMovieCommandPower = 2 };

void RecordMovieCommand(int code);
void ScanMovieSlots();
