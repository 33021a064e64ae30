// The three bitmap fonts of the on-screen text, and their constant-time lookup by code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Fonts {

constexpr int kGlyphRows = 13;

// One glyph of the narrow (6 pixels) or the medium (8 pixels) font: one byte per row, bit 7 the
// leftmost pixel.
struct NarrowRecord {
    uint16_t codePoint;
    uint8_t rows[kGlyphRows];
    uint8_t unused;
};
// One glyph of the wide font (12 pixels): two bytes per row, the first byte's eight pixels and then
// the top four bits of the second.
struct WideRecord {
    uint16_t codePoint;
    uint8_t rows[2 * kGlyphRows];
};
static_assert(sizeof(NarrowRecord) == 16);
static_assert(sizeof(WideRecord) == 28);

enum Font : int { kFontNarrow = 0, kFontMedium = 1, kFontWide = 2, kFontCount = 3 };
constexpr int kFontWidth[kFontCount] = {6, 8, 12};

// The glyph lists, each sorted by code point.
extern const NarrowRecord kNarrowFont[];
extern const size_t kNarrowFontGlyphs;
extern const NarrowRecord kMediumFont[];
extern const size_t kMediumFontGlyphs;
extern const WideRecord kWideFont[];
extern const size_t kWideFontGlyphs;

}  // namespace Fonts

struct Glyph {
    const uint8_t* rows;  // null: the font has no glyph there
    int font;
    int width;  // pixels
    bool Pixel(int row, int column) const;
};

// Builds the lookup tables from the lists, once at start-up. False when a list is out of order or
// the narrow font lacks the question mark that stands in for missing glyphs.
bool BuildFontTables();
// That font's glyph for a code point; rows null when it has none (or before the tables are built).
Glyph FontGlyph(int font, uint32_t codePoint);
// The glyph the text renderer draws: the narrow font's, else the medium's, else the wide's, else
// the narrow question mark (also for code points above U+FFFF).
Glyph TextGlyph(uint32_t codePoint);
