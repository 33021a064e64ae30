// The front end's blitter: rows of 8-bit palette indices to the pixels of a screen surface or a
// texture, through a colour lookup built from the palette, with whole-number enlargement, the
// scanline and colour-bleed effects, or one of the scaler algorithms.
#pragma once

#include <cstdint>

enum ScalerKind : int {
    kScalerNone = 0,
    kScalerHq2x = 1,
    kScalerHq3x = 2,
    kScalerScale2x = 3,
    kScalerScale3x = 4,
    kScaler2xSaI = 5,
    kScalerSuper2xSaI = 6,
    kScalerSuperEagle = 7,
    kScalerDouble = 8,  // plain pixel doubling through the 565 picture
};

constexpr int kEffectScanlines = 1;    // leave every other output row of a picture line dark
constexpr int kEffectColourBleed = 2;  // blend each pixel with its left neighbour
constexpr int kBlitterSourcePitch = 256;
constexpr int kBlitterMaxWidth = 256;
constexpr int kBlitterMaxHeight = 240;

// Kinds outside 0-8 (from the settings) are treated as 0.
int NormaliseScalerKind(int kind);
// How much a kind enlarges the picture: 2 or 3, or 1 for kind 0.
int ScalerFactor(int kind);

// Prepares conversion to bytesPerPixel (2-4) with the given channel masks. Scaler kinds 1 and 2
// accept 2, 3 or 4 bytes, kinds 5 to 8 only 2. Scaler kinds turn the effects off. Any earlier set-up
// is freed first; a failure leaves nothing set up.
bool SetupBlitter(int bytesPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int effects, int kind);
void FreeBlitter();
// palette: 256 entries of red, green, blue and an unused byte.
void BuildColourLookup(const uint8_t* palette);

// Source rows are kBlitterSourcePitch bytes apart; width and height are at most 256 and 240.
// 8-bit output (also the Scale2x/Scale3x stage); needs no set-up.
void BlitIndexed(const uint8_t* source, uint8_t* destination, int width, int height, int destinationPitch, int xScale,
                 int yScale, int effects, int kind);
// Output in the set-up format with the set-up effects and kind; draws nothing before set-up.
void BlitConverted(const uint8_t* source, uint8_t* destination, int width, int height, int destinationPitch, int xScale,
                   int yScale);
