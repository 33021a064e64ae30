// The 256 output colours the core hands the video output, kept for the next presentation.
#pragma once

#include <cstdint>

#include "core/palette.h"

constexpr int kPaletteStoreBytes = 256 * 4;

// Core side (the emulation thread); the sink registered with SetPaletteSink.
void SetPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue);
RgbColour GetPaletteEntry(int index);

// Presentation side: when the store changed since the last take (or a mode set marked it),
// copies the 256 entries (red, green, blue, unused) and clears the flag.
bool TakeChangedPalette(uint8_t (&entries)[kPaletteStoreBytes]);
// A new screen surface or texture has none of the colours yet.
void MarkPaletteChanged();
