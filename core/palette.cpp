/*
 * Builds the 256 output colours and passes each one to the video sink as it is set. SelectPalette
 * picks a base of 64 colours from the game's palette file, the NTSC model, a VS. table or slot0.
 * Install then spreads that base over the output: text colours at 0-6, emphasized ones from $40,
 * plain ones from $80 and dimmed ones from $C0. All of this works on the one shared palette state,
 * so settings changed while no game is loaded are kept for the next selection. Loading a game
 * palette only fills its table; SelectPalette has to run afterwards to show it.
 */
#include "core/palette.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "core/file_io.h"
#include "core/machine.h"
#include "features/overlay.h"
#include "media/game_path.h"

// Values 1-4 pick a row of kVsPalettes; anything else, 0 included, falls through to slot0 in
// SelectPalette.
int vsPaletteIndex;

namespace Palette {
namespace {

// The 64 console colours as 0xRRGGBB, two lines per luma row.
// clang-format off
constexpr uint32_t kDefaultPalette[kBaseColours] = {
    /* $00 */ 0x747474, 0x24188C, 0x0000A8, 0x44009C, 0x8C0074, 0xA80010, 0xA40000, 0x7C0800,
    /* $08 */ 0x402C00, 0x004400, 0x005000, 0x003C14, 0x183C5C, 0x000000, 0x000000, 0x000000,
    /* $10 */ 0xBCBCBC, 0x0070EC, 0x2038EC, 0x8000F0, 0xBC00BC, 0xE40058, 0xD82800, 0xC84C0C,
    /* $18 */ 0x887000, 0x009400, 0x00A800, 0x009038, 0x008088, 0x000000, 0x000000, 0x000000,
    /* $20 */ 0xFCFCFC, 0x3CBCFC, 0x5C94FC, 0x4088FC, 0xF478FC, 0xFC74B4, 0xFC7460, 0xFC9838,
    /* $28 */ 0xF0BC3C, 0x80D010, 0x4CDC48, 0x58F898, 0x00E8D8, 0x787878, 0x000000, 0x000000,
    /* $30 */ 0xFCFCFC, 0xA8E4FC, 0xC4D4FC, 0xD4C8FC, 0xFCC4FC, 0xFCC4D8, 0xFCBCB0, 0xFCD8A8,
    /* $38 */ 0xFCE4A0, 0xE0FCA0, 0xA8F0BC, 0xB0FCCC, 0x9CFCF0, 0xC4C4C4, 0x000000, 0x000000,
};

// The VS. Unisystem picture processors scramble the colours; each of their 64 colours is one of
// the default palette's, given here by its index ($0D is black).
constexpr uint8_t kVsPalettes[kTableSlots - 1][kBaseColours] = {
    {
        /* $00 */ 0x35, 0x23, 0x16, 0x22, 0x1C, 0x09, 0x0D, 0x15, 0x20, 0x00, 0x27, 0x05, 0x04, 0x27, 0x08, 0x20,
        /* $10 */ 0x21, 0x0D, 0x0D, 0x29, 0x3C, 0x32, 0x36, 0x12, 0x0D, 0x2B, 0x0D, 0x0D, 0x20, 0x10, 0x24, 0x01,
        /* $20 */ 0x0D, 0x31, 0x0D, 0x2A, 0x2C, 0x0C, 0x0D, 0x0D, 0x0D, 0x07, 0x34, 0x06, 0x13, 0x02, 0x26, 0x0D,
        /* $30 */ 0x0D, 0x19, 0x10, 0x0A, 0x39, 0x0D, 0x37, 0x17, 0x0D, 0x11, 0x09, 0x0D, 0x39, 0x25, 0x18, 0x0D,
    },
    {
        /* $00 */ 0x0D, 0x27, 0x18, 0x0D, 0x3A, 0x25, 0x0D, 0x31, 0x16, 0x13, 0x38, 0x34, 0x20, 0x23, 0x0D, 0x0B,
        /* $10 */ 0x0D, 0x21, 0x06, 0x0D, 0x1B, 0x29, 0x0D, 0x22, 0x0D, 0x24, 0x0D, 0x2B, 0x0D, 0x08, 0x0D, 0x03,
        /* $20 */ 0x0D, 0x36, 0x26, 0x33, 0x11, 0x0D, 0x10, 0x02, 0x14, 0x0D, 0x00, 0x09, 0x12, 0x0D, 0x37, 0x20,
        /* $30 */ 0x0D, 0x0D, 0x2A, 0x17, 0x0C, 0x01, 0x15, 0x19, 0x0D, 0x2C, 0x07, 0x37, 0x0D, 0x05, 0x0A, 0x00,
    },
    {
        /* $00 */ 0x03, 0x0D, 0x0D, 0x00, 0x1A, 0x20, 0x31, 0x09, 0x01, 0x0D, 0x36, 0x08, 0x15, 0x0D, 0x0D, 0x20,
        /* $10 */ 0x22, 0x1C, 0x0D, 0x12, 0x19, 0x18, 0x17, 0x1B, 0x00, 0x0D, 0x0D, 0x02, 0x16, 0x06, 0x0D, 0x35,
        /* $20 */ 0x23, 0x0D, 0x0D, 0x37, 0x0D, 0x27, 0x26, 0x20, 0x29, 0x0D, 0x21, 0x24, 0x11, 0x0D, 0x0D, 0x0D,
        /* $30 */ 0x2C, 0x0D, 0x0D, 0x0D, 0x07, 0x2A, 0x28, 0x0D, 0x0A, 0x0D, 0x32, 0x37, 0x13, 0x0D, 0x0D, 0x0C,
    },
    {
        /* $00 */ 0x18, 0x0D, 0x1C, 0x28, 0x0D, 0x0D, 0x01, 0x17, 0x10, 0x0D, 0x2A, 0x0D, 0x36, 0x37, 0x1A, 0x0D,
        /* $10 */ 0x25, 0x0D, 0x12, 0x0D, 0x0D, 0x0D, 0x0D, 0x26, 0x0D, 0x0D, 0x22, 0x19, 0x0D, 0x0D, 0x3A, 0x21,
        /* $20 */ 0x05, 0x0A, 0x07, 0x02, 0x13, 0x0D, 0x00, 0x15, 0x0C, 0x0D, 0x11, 0x0D, 0x0D, 0x38, 0x0D, 0x0D,
        /* $30 */ 0x0D, 0x0D, 0x08, 0x16, 0x0D, 0x0D, 0x20, 0x3C, 0x0D, 0x27, 0x0D, 0x31, 0x29, 0x0D, 0x20, 0x09,
    },
};

// Colour-emphasis gains in 1.15 fixed point (32768 = 1.0), by PPUMASK bits 7-5.
struct Gains {
    uint32_t red, green, blue;
};
// Row 0 is unity and BuildEmphasized never reaches it, since an emphasis of 0 is not stored by
// SetEmphasisPalette and is skipped by Install. Row 7 is 24576 / 32768 = 0.75 on all three
// components, and Install also uses it for the dimmed block.
constexpr Gains kEmphasisGains[8] = {
    /* 0 */ {32768, 32768, 32768},
    /* 1 */ {40599, 29982, 24346},
    /* 2 */ {26017, 35586, 28901},
    /* 3 */ {33390, 32112, 21397},
    /* 4 */ {29655, 33619, 41844},
    /* 5 */ {33521, 29753, 32079},
    /* 6 */ {24281, 32342,  3309},
    /* 7 */ {24576, 24576, 24576},
};

// Fixed colours of the on-screen text and overlays, output indices 0-6.
constexpr RgbColour kOverlayColours[7] = {
    /* 0 */ {  0,   0,   0},
    /* 1 */ {252, 252, 208},
    /* 2 */ {  0,   0,   0},
    /* 3 */ {  0,  48,  32},
    /* 4 */ {190,   0,   0},
    /* 5 */ {224, 255, 224},
    /* 6 */ {255, 160, 160},
};

// NTSC colour model: luma by row for the grey columns and the coloured ones, and the phase of
// each column in units of 10 degrees.
constexpr double kLumaColumn0[4] = {6.0 / 12, 9.0 / 12, 12.0 / 12, 12.0 / 12};
constexpr double kLumaColoured[4] = {0.29, 0.45, 0.73, 0.9};
constexpr double kLumaColumn13[4] = {0.0, 0.24, 0.47, 0.77};
// Columns 1-12 step down by 3 units, so neighbouring hues lie 30 degrees apart, wrapping from 0 to
// 33 after column 9. The zeros of columns 0 and 13-15 have no effect because their saturation is
// 0.
constexpr int kColumnPhase[16] = {0, 24, 21, 18, 15, 12, 9, 6, 3, 0, 33, 30, 27, 0, 0, 0};
// clang-format on

constexpr int kOutputEmphasized = 0x40;
// Each block from $40 up holds 64 entries, so block base plus colour index never runs into the
// next block; $C0 + 63 is exactly 255.
constexpr int kOutputBase = 0x80;
constexpr int kOutputDimmed = 0xC0;
constexpr int kAllEmphasis = 7;
// Counted down once per DrawPaletteAdjustOverlay call, so about six seconds at the NTSC rate.
constexpr int kAdjustDisplayFrames = 360;
// An output index, not a base colour: plain colour 5 of whichever base is installed, so the bar
// follows the current palette.
constexpr uint8_t kAdjustBarColour = 0x85;

constexpr RgbColour DefaultColour(int index) {
    uint32_t rgb = kDefaultPalette[index];
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
}

// Constexpr so that the global below is initialized at compile time and is valid before any
// dynamic initializer runs. The members not set here stay zero: no sink, no emphasis and no base
// yet.
constexpr State InitialState() {
    State state{};
    for (int i = 0; i < kBaseColours; ++i) state.slot0[i] = DefaultColour(i);
    state.ntscTint = 56;
    state.ntscHue = 72;
    return state;
}

int ClampNtsc(int value) {
    return value < 0 ? 0 : value > kNtscMaximum ? kNtscMaximum : value;
}

// The product of a gain and 255 fits 32 bits for every table entry, but the result can exceed a
// byte: 252 at gain 40599 gives 312 and is held at 255.
uint8_t Scale(uint8_t component, uint32_t gain) {
    uint32_t scaled = (gain * component) >> 15;
    return static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
}

RgbColour Scale(RgbColour colour, const Gains& gains) {
    return {Scale(colour.red, gains.red), Scale(colour.green, gains.green), Scale(colour.blue, gains.blue)};
}

// Truncates before clamping. Full luma gives 1.0 * 256 = 256, which becomes 255 here instead of
// wrapping to 0.
uint8_t ClampComponent(double value) {
    int truncated = static_cast<int>(value);
    return static_cast<uint8_t>(truncated < 0 ? 0 : truncated > 255 ? 255 : truncated);
}

}  // namespace

constinit State palette = InitialState();

namespace {

// The one place output entries are written. Recording the colour and its set flag as well as
// calling the sink lets SetPaletteSink replay everything to a sink attached later.
void SetEntry(int index, RgbColour colour) {
    palette.output[index] = colour;
    palette.outputSet[index] = true;
    if (palette.sink) palette.sink(index, colour.red, colour.green, colour.blue);
}

// Reads palette.base, so Install must have copied a base first; callers check hasBase or have just
// filled it.
void BuildEmphasized() {
    const Gains& gains = kEmphasisGains[palette.emphasis];
    for (int i = 0; i < kBaseColours; ++i) SetEntry(kOutputEmphasized + i, Scale(palette.base[i], gains));
}

// A null base sets only the text colours and marks the base as absent; entries from $40 up keep
// their former colours.
void Install(const RgbColour* base) {
    for (int i = 0; i < 7; ++i) SetEntry(i, kOverlayColours[i]);
    palette.hasBase = base != nullptr;
    if (!base) return;
    memcpy(palette.base, base, sizeof palette.base);
    for (int i = 0; i < kBaseColours; ++i) {
        SetEntry(kOutputBase + i, palette.base[i]);
        SetEntry(kOutputDimmed + i, Scale(palette.base[i], kEmphasisGains[kAllEmphasis]));
    }
    // The emphasized block derives from the base, so a new base makes it stale. It is rebuilt with
    // the last nonzero emphasis, or left alone if there has been none.
    if (palette.emphasis) BuildEmphasized();
}

// Fills ntscColours from tint and hue, with tint as saturation: 56 gives 56 / 128 = 0.4375. Each
// component is luma plus or minus a share of the sine and cosine of the column's angle, so with
// zero saturation all three are equal and the colour is grey.
void GenerateNtscColours() {
    double saturation = palette.ntscTint / 128.0;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 16; ++column) {
            // Columns 14 and 15 match no branch below and stay black.
            double luma = 0, s = 0;
            if (column == 0) {
                luma = kLumaColumn0[row];
            } else if (column <= 12) {
                luma = kLumaColoured[row];
                s = saturation;
            } else if (column == 13) {
                luma = kLumaColumn13[row];
            }
            // Hue counts half degrees, so 0-128 turns all colours by up to 64 degrees. Column 1 at
            // hue 72 is 240 + 36 + 300 = 576 degrees, the same as 216.
            double angle = (kColumnPhase[column] * 10 + palette.ntscHue * 0.5 + 300) / 180 * std::numbers::pi;
            double sine = std::sin(angle), cosine = std::cos(angle);
            palette.ntscColours[row * 16 + column] = {
                ClampComponent((luma + sine * s) * 256),
                ClampComponent((luma - sine * s * 27 / 53 + cosine * s * 10 / 53) * 256),
                ClampComponent((luma - s * cosine) * 256),
            };
        }
    }
}

// Needs a loaded game: gameInfo is dereferenced without a test. SelectPalette and
// AdjustmentAllowed check it first.
bool NtscModelApplies() {
    return palette.ntscEnabled && !isPal && gameInfo->kind != kGameVsUnisystem;
}

bool AdjustmentAllowed() {
    return gameInfo && gameInfo->kind != kGameNsf && NtscModelApplies();
}

// Null while neither hue nor tint has been selected; callers must test for it.
int* AdjustedValue() {
    switch (palette.adjustSetting) {
        case kAdjustHue: return &palette.ntscHue;
        case kAdjustTint: return &palette.ntscTint;
        default: return nullptr;
    }
}

void Adjust(int step) {
    if (!AdjustmentAllowed()) return;
    int* value = AdjustedValue();
    if (!value) return;
    // The first press after the display timed out only brings it back.
    if (palette.adjustCountdown) {
        *value = ClampNtsc(*value + step);
        // Regenerates and reinstalls the colours at once, so the picture follows each step.
        SelectPalette();
    }
    palette.adjustCountdown = kAdjustDisplayFrames;
}

// Starting the countdown here makes the first step after a selection count, since Adjust ignores
// steps while the display is down.
void SelectAdjust(int setting) {
    if (!AdjustmentAllowed()) return;
    palette.adjustSetting = setting;
    palette.adjustCountdown = kAdjustDisplayFrames;
}

}  // namespace
}  // namespace Palette

using Palette::palette;

// Bypasses Install, which would also drop or replace the base.
void InstallOverlayColours() {
    for (int i = 0; i < 7; ++i) Palette::SetEntry(i, Palette::kOverlayColours[i]);
}

// Null detaches the sink; colours set meanwhile are still recorded and reach the next one.
void SetPaletteSink(PaletteEntrySink sink) {
    palette.sink = sink;
    if (!sink) return;
    for (int i = 0; i < 256; ++i) {
        const RgbColour& colour = palette.output[i];
        if (palette.outputSet[i]) sink(i, colour.red, colour.green, colour.blue);
    }
}

RgbColour OutputPaletteEntry(int index) {
    if (index < 0 || index > 255) return {0, 0, 0};
    return palette.output[index];
}

void SelectPalette() {
    using namespace Palette;
    if (!gameInfo) return;
    if (gameInfo->kind == kGameNsf) {
        Install(nullptr);
        return;
    }
    // The order is the precedence. A game's own palette beats the NTSC model, which in turn beats
    // the VS. tables and the user's colours in slot0.
    if (palette.gamePaletteLoaded) {
        Install(palette.gamePalette);
    } else if (NtscModelApplies()) {
        GenerateNtscColours();
        Install(palette.ntscColours);
    } else if (vsPaletteIndex >= 1 && vsPaletteIndex < kTableSlots) {
        // The scrambled indices look up the built-in colours, not slot0, so a user palette does
        // not alter VS. colours. Install copies the array, so a local one is enough.
        RgbColour colours[kBaseColours];
        for (int i = 0; i < kBaseColours; ++i) colours[i] = DefaultColour(kVsPalettes[vsPaletteIndex - 1][i]);
        Install(colours);
    } else {
        Install(palette.slot0);
    }
}

void LoadGamePaletteFromBytes(const uint8_t* data, size_t size) {
    uint8_t bytes[Palette::kBaseColours * 3] = {};
    // Copies at most 192 bytes over the zeroed buffer. With 100 bytes, colours 0-32 are complete,
    // colour 33 has only its red, and the rest are black.
    if (data) memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    for (int i = 0; i < Palette::kBaseColours; ++i)
        palette.gamePalette[i] = {bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
    palette.gamePaletteLoaded = true;
}

void LoadGamePalette() {
    // Cleared before the file is looked for, so a game without one does not inherit the previous
    // game's colours.
    palette.gamePaletteLoaded = false;
    std::string path = ComposePath(kPathGamePalette, 0, nullptr);
    FILE* file = OpenSideFile(path);
    if (!file) return;
    uint8_t bytes[Palette::kBaseColours * 3];
    size_t got = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    // A short read is passed on with its true length, which keeps the unfilled tail of the buffer
    // from being read.
    LoadGamePaletteFromBytes(bytes, got);
}

void SetEmphasisPalette(int value) {
    // 0 is a frame drawn without emphasis: $40-$7F keep the last emphasized colours.
    if (value == palette.emphasis || value <= 0 || value > 7) return;
    // Stored even when there is no base, so that the next Install can build the emphasized block
    // from it.
    palette.emphasis = value;
    if (palette.hasBase) Palette::BuildEmphasized();
}

void SetNtscColour(int enabled, int tint, int hue) {
    palette.ntscEnabled = enabled != 0;
    palette.ntscTint = Palette::ClampNtsc(tint);
    palette.ntscHue = Palette::ClampNtsc(hue);
    SelectPalette();
}

NtscColour GetNtscColour() {
    return {palette.ntscTint, palette.ntscHue};
}

void SetCustomPalette(const RgbColour* colours, int count) {
    // Starting from the built-in colours keeps an earlier, longer user palette from showing
    // through behind a shorter one.
    for (int i = 0; i < Palette::kBaseColours; ++i) palette.slot0[i] = Palette::DefaultColour(i);
    if (colours && count > 0)
        memcpy(palette.slot0, colours,
               sizeof(RgbColour) * (count < Palette::kBaseColours ? count : Palette::kBaseColours));
    SelectPalette();
}

void SelectHueAdjust() {
    Palette::SelectAdjust(Palette::kAdjustHue);
}

void SelectTintAdjust() {
    Palette::SelectAdjust(Palette::kAdjustTint);
}

void AdjustNtscDown() {
    Palette::Adjust(-1);
}

void AdjustNtscUp() {
    Palette::Adjust(1);
}

void DrawPaletteAdjustOverlay(uint8_t* frame) {
    using namespace Palette;
    if (!AdjustmentAllowed() || palette.adjustCountdown <= 0) return;
    // Counts down before the frame test, so undisplayed pictures also use up the display time.
    --palette.adjustCountdown;
    const int* value = AdjustedValue();
    if (!frame || !value) return;
    DrawText(frame + 180 * kFrameWidth, kFrameWidth, palette.adjustSetting == kAdjustHue ? "Hue" : "Tint",
             kAdjustBarColour, false);
    // Two pixels per unit: 56 gives 112 and the maximum of 128 spans the whole 256-pixel width.
    int full = 2 * ClampNtsc(*value);
    for (int x = 0; x < kFrameWidth; x += 2) {
        // Every second column is drawn, 13 rows tall up to the value and 5 rows tall beyond it,
        // both centred on row 200.
        int top = x < full ? 194 : 198, bottom = x < full ? 206 : 202;
        for (int y = top; y <= bottom; ++y) frame[y * kFrameWidth + x] = kAdjustBarColour;
    }
}
