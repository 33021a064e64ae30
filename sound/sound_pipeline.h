// Mixing, filtering and resampling of a frame's sound; the expansion-sound hook record.
#pragma once

#include <cstdint>

struct ExpansionSound {
    void (*fill)();
    void (*sync)(int32_t soundOffset);
    void (*reconfigure)(ExpansionSound* record);
    void (*close)(int, int);
};
extern ExpansionSound expansionSound;

extern float SoundOutputBuffer[];

// Samples produced for the frame.
int32_t FlushSound();
void SetSoundPal(int pal);
// Releases the resampler when a game closes.
void ApuClose();
// Before a new game: the chip's close hook once, then the record emptied.
void ClearExpansionSound();
