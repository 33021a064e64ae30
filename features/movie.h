// Input movies: recording and playback of pad changes and console commands.
#pragma once

#include <cstdint>

enum MovieCommand : int { kMovieCommandReset = 1, kMovieCommandPower = 2 };

// 0 none; n + 1 while recording slot n; -(n + 1) while playing slot n.
extern int MovieMode;

void RecordMovieCommand(int code);
void ScanMovieSlots();

// While a movie plays the player's console commands are refused.
bool MoviePlaying();
// Once a frame from the input ports, with pads 1-4: records their changes, or replaces them
// with the recorded ones during playback.
void MovieFrame(uint8_t pads[4]);
