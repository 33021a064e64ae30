/*
 * Puts text and selectors on top of the finished picture and keeps their timers running.
 * DisplayMessage leaves a formatted text and a frame count in the shared overlay state;
 * DrawOverlays paints it on later frames, while AdvanceOverlays only counts it down when a frame
 * is skipped, so one call of either kind is due per frame. DrawText takes UTF-8 through code
 * points and glyphs to pixels, using the fonts that InitText builds. TakeSnapshot saves the drawn
 * lines of the frame buffer and reports the outcome through the same message line.
 */
#include "features/overlay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/input_ports.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/palette.h"
#include "features/fonts.h"
#include "features/movie.h"
#include "features/snapshot_png.h"
#include "features/state_file.h"
#include "features/vs_unisystem.h"
#include "media/game_path.h"

namespace Overlay {

State overlay;

}  // namespace Overlay

using Overlay::overlay;

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint8_t kMessageColour = 1;
constexpr int kBandRows = 14;
constexpr int kBandAboveLastLine = 16;
// Columns left undimmed at each side of the band's top seven rows; the bottom seven mirror them.
constexpr int kBandInset[kBandRows / 2] = {81, 49, 30, 17, 8, 3, 0};
constexpr int kSnapshotNumberLimit = 99999;

bool PlayingNsf() {
    return gameInfo && gameInfo->kind == kGameNsf;
}

// Combining diacritical marks take no room of their own.
bool IsCombiningMark(uint32_t codePoint) {
    return codePoint >= 0x300 && codePoint <= 0x36F;
}

// Keeps the low four bits, clears bits 4-5 and sets the top two: 0x2A becomes 0xCA.
uint8_t DimmedPixel(uint8_t pixel) {
    return static_cast<uint8_t>((pixel & 0x0F) | 0xC0);
}

// The message line: a band darkened behind the text, 16 rows above the last drawn line.
void DrawMessage(uint8_t* picture) {
    if (overlay.message.timer <= 0) return;
    // Counted before the range check below, so a message also expires while its band has no room
    // in the picture.
    --overlay.message.timer;
    // With 231 as the last drawn line the band covers rows 215 to 228.
    int top = GetRenderedLines().lastLine - kBandAboveLastLine;
    if (top < 0 || top + kBandRows > kFrameHeight) return;
    for (int i = 0; i < kBandRows; ++i) {
        // The lower half reads the table backwards: row 7 takes entry 6 and row 13 takes entry 0.
        int inset = kBandInset[i < kBandRows / 2 ? i : kBandRows - 1 - i];
        uint8_t* row = picture + (top + i) * kFrameWidth;
        for (int x = inset; x <= kFrameWidth - 1 - inset; ++x) row[x] = DimmedPixel(row[x]);
    }
    DrawText(picture + top * kFrameWidth, kFrameWidth, overlay.message.text, kMessageColour, true);
}

bool FileExists(const std::string& path) {
    // A path that cannot be examined, for whatever reason, counts as not existing.
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

}  // namespace

bool InitText() {
    return BuildFontTables();
}

void DisplayMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(overlay.message.text, sizeof overlay.message.text, format, arguments);
    va_end(arguments);
    // After a formatting error the buffer's content cannot be relied on, so it becomes an empty
    // string.
    if (length < 0) overlay.message.text[0] = 0;
    overlay.message.timer = Overlay::kMessageFrames;
}

void ClearMessage() {
    // The text stays in the buffer; the timer alone decides whether it is drawn.
    overlay.message.timer = 0;
}

int DecodeUtf8(const char* text, uint32_t* codePoints, int capacity) {
    if (!text || !codePoints) return 0;
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    int count = 0;
    while (*at && count < capacity) {
        unsigned lead = *at;
        int length;
        uint32_t value;
        unsigned lowest = 0x80;  // of the second byte; higher after E0 and F0, where less is overlong
        if (lead < 0x80) {
            length = 1, value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // C0 and C1 could only begin overlong forms of ASCII, so they end the decoding, as a
            // stray continuation byte does.
            length = 2, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F, lowest = lead == 0xE0 ? 0xA0 : 0x80;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            // F5-F7 give values above U+10FFFF, replaced below like the surrogates of ED A0-BF.
            length = 4, value = lead & 0x07, lowest = lead == 0xF0 ? 0x90 : 0x80;
        } else {
            break;
        }
        // A NUL is not a continuation byte, so nothing past the terminator is read.
        for (int i = 1; i < length; ++i) {
            unsigned next = at[i];
            if (next < (i == 1 ? lowest : 0x80) || next > 0xBF) return count;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = kReplacementCharacter;
        codePoints[count++] = value;
        at += length;
    }
    return count;
}

int DrawText(uint8_t* destination, int width, const char* text, uint8_t colour, bool centred) {
    if (!destination || !text || width <= 0) return 0;
    uint32_t codePoints[Overlay::kMaxCodePoints];
    Glyph glyphs[Overlay::kMaxCodePoints];
    int count = DecodeUtf8(text, codePoints, Overlay::kMaxCodePoints);
    for (int i = 0; i < count; ++i) glyphs[i] = TextGlyph(codePoints[i]);

    // A mark drawn over the following character shares its columns.
    int total = 0, kept = count;
    for (int i = 0; i < count; ++i) {
        int added = glyphs[i].width;
        // Mark and partner together take the wider of the two widths: a mark of 8 before a
        // character of 5 adds 3, then the character adds its 5.
        if (IsCombiningMark(codePoints[i]) && i + 1 < count) added -= std::min(glyphs[i].width, glyphs[i + 1].width);
        total += added;
        // The first character that does not fit ends the text, even if a narrower one after it
        // would fit.
        if (total > width) {
            total -= added;
            kept = i;
            break;
        }
    }

    // Columns at `width` or beyond are never written, even by a kept mark whose partner was dropped.
    int x = centred ? (width - total) / 2 : 0;
    for (int i = 0; i < kept; ++i) {
        const Glyph& glyph = glyphs[i];
        for (int row = 0; row < Fonts::kGlyphRows; ++row)
            for (int column = 0; column < glyph.width && x + column < width; ++column)
                if (glyph.Pixel(row, column)) destination[row * kFrameWidth + x + column] = colour;
        // A mark leaves x where it is, so the next character lands on the same columns.
        if (!IsCombiningMark(codePoints[i])) x += glyph.width;
    }
    return total;
}

void DrawOverlays(uint8_t* picture) {
    if (!picture) {
        AdvanceOverlays();
        return;
    }
    // While an NSF plays, the selectors are neither drawn nor counted down.
    if (!PlayingNsf()) {
        DrawDipSwitches(picture);
        DrawStateSelector(picture);
        DrawMovieSelector(picture);
        DrawPaletteAdjustOverlay(picture);
    }
    // Drawn after the selectors, so the message covers them where they overlap.
    DrawMessage(picture);
    DrawInputOverlays(picture);
}

void AdvanceOverlays() {
    if (!PlayingNsf()) {
        // A null picture asks for the timer step alone, as DrawStateSelector shows.
        DrawPaletteAdjustOverlay(nullptr);
        DrawStateSelector(nullptr);
        DrawMovieSelector(nullptr);
    }
    if (overlay.message.timer > 0) --overlay.message.timer;
}

void TakeSnapshot() {
    RenderedLines lines = GetRenderedLines();
    int height = lines.lastLine - lines.firstLine + 1;
    bool saved = false;
    std::string reason = Translate("no picture to save");
    int number = overlay.snapshotCounter;
    if (frameBuffer && lines.firstLine >= 0 && lines.lastLine < kFrameHeight && height > 0) {
        std::string path;
        for (; number < kSnapshotNumberLimit; ++number) {
            path = ComposePath(kPathSnapshot, number, "png");
            // An empty path ends the search at once, because trying further numbers would not
            // help; the check after the loop tells this case from a free number.
            if (path.empty() || !FileExists(path)) break;
        }
        if (number < kSnapshotNumberLimit && !path.empty()) {
            // Stores the number found, not the one after it: if the write fails the same number is
            // tried again, and if it succeeds the next search steps over the existing file.
            overlay.snapshotCounter = number;
            uint8_t palette[256 * 3];
            for (int i = 0; i < 256; ++i) {
                RgbColour colour = OutputPaletteEntry(i);
                palette[3 * i] = colour.red;
                palette[3 * i + 1] = colour.green;
                palette[3 * i + 2] = colour.blue;
            }
            saved = WriteIndexedPng(path.c_str(), frameBuffer + lines.firstLine * kFrameWidth, kFrameWidth, height,
                                    kFrameWidth, palette, &reason);
        } else {
            reason = Translate("every snapshot number is taken");
        }
    }
    if (saved) {
        DisplayMessage(Translate("Screen snapshot %d saved."), number);
    } else {
        DisplayMessage("%s", Translate("Error saving screen snapshot."));
        PrintError("%s %s", Translate("Error saving screen snapshot."), reason.c_str());
    }
}
