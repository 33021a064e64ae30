// Save-state files and their ten slots per game.
#pragma once

void ScanStateSlots();
