// The 256-entry output palette handed to the video output.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the colours go: the desktop video output and the headless runner each provide one.
// Installing a sink hands it every entry the core has set so far.
using PaletteEntrySink = void (*)(int index, uint8_t red, uint8_t green, uint8_t blue);
void SetPaletteSink(PaletteEntrySink sink);

struct RgbColour {
    uint8_t red, green, blue;
    bool operator==(const RgbColour&) const = default;
};

extern int vsPaletteIndex;

void SelectPalette();
// Output entries 0-6, the colours of on-screen text, also without a game.
void InstallOverlayColours();
void LoadGamePalette();
// The palette file's contents: 64 RGB triplets; missing bytes are 0, bytes past 192 are ignored.
void LoadGamePaletteFromBytes(const uint8_t* data, size_t size);
void SetEmphasisPalette(int value);

void SetNtscColour(int enabled, int tint, int hue);
struct NtscColour {
    int tint, hue;
};
NtscColour GetNtscColour();
// count 64 installs the user's colours; 0 (or null) goes back to the built-in default.
// A shorter list replaces the first count colours and keeps the built-in ones after it.
void SetCustomPalette(const RgbColour* colours, int count);

void SelectHueAdjust();
void SelectTintAdjust();
void AdjustNtscDown();
void AdjustNtscUp();
// Called once per frame by the overlay layer; frame may be null for an undisplayed picture.
void DrawPaletteAdjustOverlay(uint8_t* frame);

// The colour last set for an output index (black for one never set, and outside 0-255).
RgbColour OutputPaletteEntry(int index);

namespace Palette {

constexpr int kBaseColours = 64;
constexpr int kTableSlots = 5;  // 0 default or user's, 1-4 the VS. Unisystem palettes
constexpr int kNtscMaximum = 128;
enum AdjustSetting : int { kAdjustNone = 0, kAdjustHue = 1, kAdjustTint = 2 };

struct State {
    RgbColour slot0[kBaseColours];  // the built-in default or the user's palette
    RgbColour gamePalette[kBaseColours];
    bool gamePaletteLoaded;
    bool ntscEnabled;
    int ntscTint, ntscHue;  // 0-128
    RgbColour ntscColours[kBaseColours];
    int emphasis;  // PPUMASK bits 7-5 for which $40-$7F were last built; 0 none yet
    int adjustSetting;
    int adjustCountdown;  // frames the adjustment display stays up
    bool hasBase;         // false before the first selection and for an NSF
    RgbColour base[kBaseColours];
    RgbColour output[256];
    bool outputSet[256];
    PaletteEntrySink sink;
};
extern State palette;

}  // namespace Palette
