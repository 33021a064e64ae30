// The glyph lists of the three fonts, their lookup, and the pixels they draw.
#include "features/fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "features/overlay.h"

namespace {

using namespace Fonts;

// One font's table seen through two index functions, so that a single loop can serve all three
// tables. Neither function checks its index: i must be below count.
struct FontList {
    const char* name;
    int font;
    size_t count;
    // The return type holds 16 bits, which is why the lookup test treats U+FFFF as the last code
    // point a list can name.
    uint16_t (*codePoint)(size_t i);
    const uint8_t* (*rows)(size_t i);
};

// Lambdas without captures convert to plain function pointers, so the rows need no objects that
// must outlive them.
const FontList kLists[] = {
    {"narrow", kFontNarrow, kNarrowFontGlyphs, [](size_t i) { return kNarrowFont[i].codePoint; },
     [](size_t i) { return kNarrowFont[i].rows; }},
    {"medium", kFontMedium, kMediumFontGlyphs, [](size_t i) { return kMediumFont[i].codePoint; },
     [](size_t i) { return kMediumFont[i].rows; }},
    {"wide", kFontWide, kWideFontGlyphs, [](size_t i) { return kWideFont[i].codePoint; },
     [](size_t i) { return kWideFont[i].rows; }},
};

class FontsTest : public testing::Test {
  protected:
    // The tables are built before each test body. A fatal failure here makes GoogleTest skip the
    // body, so no test looks up glyphs after a failed build.
    void SetUp() override { ASSERT_TRUE(BuildFontTables()); }
};

// The glyph as text, one line per row, '#' for a set pixel.
std::vector<std::string> Picture(const Glyph& glyph) {
    std::vector<std::string> lines;
    for (int row = 0; row < kGlyphRows; ++row) {
        std::string line;
        // Reads just the glyph's own width: a narrow glyph gives 6 characters per line, a medium
        // one 8, a wide one 12.
        for (int column = 0; column < glyph.width; ++column) line += glyph.Pixel(row, column) ? '#' : '.';
        lines.push_back(line);
    }
    return lines;
}

TEST_F(FontsTest, ListsAreSortedWithoutRepeats) {
    for (const FontList& list : kLists) {
        SCOPED_TRACE(list.name);
        ASSERT_GT(list.count, 0u);
        // Strictly less catches both faults at once: a pair out of order and a code point listed
        // twice. Starting at 1 keeps i - 1 in range.
        for (size_t i = 1; i < list.count; ++i) EXPECT_LT(list.codePoint(i - 1), list.codePoint(i)) << "record " << i;
    }
}

// Works in two directions. First each record must be found through the lookup, then the whole
// 16-bit range is counted. If all records are found and the count equals the number of distinct
// code points, no other code point can have a glyph.
TEST_F(FontsTest, LookupFindsEveryRecordAndNothingElse) {
    for (const FontList& list : kLists) {
        SCOPED_TRACE(list.name);
        std::set<uint32_t> present;
        for (size_t i = 0; i < list.count; ++i) {
            present.insert(list.codePoint(i));
            Glyph glyph = FontGlyph(list.font, list.codePoint(i));
            // Compares addresses, not pixels: the lookup must return the record's own rows, so a
            // different record with an equal picture would still fail.
            EXPECT_EQ(glyph.rows, list.rows(i)) << "U+" << std::hex << list.codePoint(i);
            EXPECT_EQ(glyph.width, kFontWidth[list.font]);
        }
        size_t found = 0;
        for (uint32_t codePoint = 0; codePoint < 0x10000; ++codePoint)
            if (FontGlyph(list.font, codePoint).rows) ++found;
        EXPECT_EQ(found, present.size());
        // Cut to 16 bits, 0x10000 would become U+0000, which the narrow and medium fonts do have,
        // so a lookup that drops the high bits is caught here.
        EXPECT_EQ(FontGlyph(list.font, 0x10000).rows, nullptr);
        EXPECT_EQ(FontGlyph(list.font, 0x1F600).rows, nullptr);
    }
}

TEST_F(FontsTest, CoversTheRangesTheTextNeeds) {
    struct Case {
        const char* what;
        int font;
        uint32_t first, last;
    };
    // Both ends of a range are included, so a single code point is written as a range with first
    // equal to last.
    const Case kCases[] = {
        {"narrow printable ASCII", kFontNarrow, 0x20, 0x7E},
        {"medium printable ASCII", kFontMedium, 0x20, 0x7E},
        {"narrow Latin-1", kFontNarrow, 0xA0, 0xFF},
        {"narrow U+0000", kFontNarrow, 0x0000, 0x0000},
        {"medium U+0000", kFontMedium, 0x0000, 0x0000},
        {"narrow replacement character", kFontNarrow, 0xFFFD, 0xFFFD},
        {"medium replacement character", kFontMedium, 0xFFFD, 0xFFFD},
        {"narrow combining acute", kFontNarrow, 0x0301, 0x0301},
        {"wide CJK ideographs", kFontWide, 0x4E2D, 0x4E2D},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (uint32_t codePoint = c.first; codePoint <= c.last; ++codePoint)
            EXPECT_NE(FontGlyph(c.font, codePoint).rows, nullptr) << "U+" << std::hex << codePoint;
    }
    EXPECT_GE(kWideFontGlyphs, 16u);
}

// Each glyph keeps to its cell and leaves the cell's last column free as the gap to the next one.
TEST_F(FontsTest, GlyphsLeaveTheGapColumnClear) {
    for (const FontList& list : kLists) {
        SCOPED_TRACE(list.name);
        int width = kFontWidth[list.font];
        for (size_t i = 0; i < list.count; ++i) {
            // The width of 16 replaces the font's own, so that Pixel can be asked about columns
            // right of the cell. The loop begins at the cell's last column: 5 to 7 for narrow, 7
            // alone for medium, 11 to 15 for wide.
            Glyph glyph{list.rows(i), list.font, 16};  // read past the cell on purpose
            for (int row = 0; row < kGlyphRows; ++row)
                for (int column = width - 1; column < (list.font == kFontWide ? 16 : 8); ++column)
                    EXPECT_FALSE(glyph.Pixel(row, column))
                        << "U+" << std::hex << list.codePoint(i) << std::dec << " row " << row << " column " << column;
        }
    }
}

// Copy slips in hand-made tables show up as blank or repeated glyphs.
TEST_F(FontsTest, VisibleGlyphsAreDrawnAndDistinct) {
    struct Case {
        const char* what;
        int font;
        uint32_t first, last;
    };
    // The ranges start after the space (0x20) and the no-break space (0xA0), since both are
    // rightly blank and would fail the check for drawn pixels.
    const Case kCases[] = {
        {"narrow ASCII", kFontNarrow, 0x21, 0x7E},      {"medium ASCII", kFontMedium, 0x21, 0x7E},
        {"narrow Latin-1", kFontNarrow, 0xA1, 0xFF},    {"medium Greek", kFontMedium, 0x0393, 0x03A9},
        {"wide ideographs", kFontWide, 0x4E00, 0x9FFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Starts empty for each case, so glyphs are compared within one range only. A narrow and a
        // medium 'A', or an ASCII and a Latin-1 glyph, may look alike.
        std::set<std::vector<std::string>> seen;
        for (uint32_t codePoint = c.first; codePoint <= c.last; ++codePoint) {
            Glyph glyph = FontGlyph(c.font, codePoint);
            // Gaps in a range are allowed here; which code points must exist is checked in
            // CoversTheRangesTheTextNeeds.
            if (!glyph.rows) continue;
            std::vector<std::string> picture = Picture(glyph);
            bool drawn = false;
            for (const std::string& line : picture) drawn |= line.find('#') != std::string::npos;
            EXPECT_TRUE(drawn) << "U+" << std::hex << codePoint << " is blank";
            // insert reports false in second when an equal picture is already in the set.
            EXPECT_TRUE(seen.insert(picture).second) << "U+" << std::hex << codePoint << " repeats an earlier glyph";
        }
    }
}

TEST_F(FontsTest, TextUsesNarrowThenMediumThenWideThenQuestionMark) {
    // The address of these rows identifies the fallback below, so a glyph that merely looks like a
    // question mark does not count as one.
    const uint8_t* questionMark = FontGlyph(kFontNarrow, '?').rows;
    ASSERT_NE(questionMark, nullptr);
    struct Case {
        const char* what;
        uint32_t codePoint;
        int font;
        int width;
        bool questionMark;
    };
    // 'A' is in two fonts and must come from the narrow one, which shows the order of the search.
    // The fallback cases expect the narrow font and width 6 because that is where the question
    // mark itself comes from.
    const Case kCases[] = {
        {"ASCII letter, in both narrow and medium", 'A', kFontNarrow, 6, false},
        {"e acute", 0xE9, kFontNarrow, 6, false},
        {"Greek capital sigma, medium only", 0x03A3, kFontMedium, 8, false},
        {"rightwards arrow, medium only", 0x2192, kFontMedium, 8, false},
        {"CJK middle, wide only", 0x4E2D, kFontWide, 12, false},
        {"A macron, in no font", 0x0100, kFontNarrow, 6, true},
        {"unassigned U+0378", 0x0378, kFontNarrow, 6, true},
        {"first code point past the lookup", 0x10000, kFontNarrow, 6, true},
        {"emoji", 0x1F600, kFontNarrow, 6, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Glyph glyph = TextGlyph(c.codePoint);
        ASSERT_NE(glyph.rows, nullptr);
        EXPECT_EQ(glyph.font, c.font);
        EXPECT_EQ(glyph.width, c.width);
        EXPECT_EQ(glyph.rows == questionMark, c.questionMark);
        // The fallback cases are left out: their code points have no rows of their own to compare
        // with.
        if (!c.questionMark) {
            EXPECT_EQ(glyph.rows, FontGlyph(c.font, c.codePoint).rows);
        }
    }
}

// Hand-drawn: what the renderer must put into the picture for these strings.
TEST_F(FontsTest, KnownStringsDrawKnownPixels) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> expected;  // 13 rows
    };
    // The row length is the sum of the cells: three narrow ones give 18, a narrow and a medium one
    // 6 + 8 = 14, one wide one 12. The escapes are UTF-8: E2 86 92 is U+2192 and E4 B8 AD is
    // U+4E2D.
    const Case kCases[] = {
        {"narrow H, i and !",
         "Hi!",
         {
             "..................",
             "..................",
             "..................",
             "#...#...#.....#...",
             "#...#.........#...",
             "#...#..##.....#...",
             "#####...#.....#...",
             "#...#...#.....#...",
             "#...#...#.........",
             "#...#..###....#...",
             "..................",
             "..................",
             "..................",
         }},
        {"narrow g with its descender and a medium-only arrow",
         "g\xE2\x86\x92",
         {
             "..............",
             "..............",
             "..............",
             "..............",
             "..........#...",
             ".####.....##..",
             "#...#.#######.",
             "#...#.....##..",
             "#..##.....#...",
             ".##.#.........",
             "....#.........",
             ".###..........",
             "..............",
         }},
        {"wide middle",
         "\xE4\xB8\xAD",
         {
             ".....#......",
             ".....#......",
             ".....#......",
             ".#########..",
             ".#...#...#..",
             ".#...#...#..",
             ".#...#...#..",
             ".#########..",
             ".....#......",
             ".....#......",
             ".....#......",
             ".....#......",
             ".....#......",
         }},
    };
    ASSERT_TRUE(InitText());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // 0x80 marks a pixel nobody has touched, and text is drawn in colour 1, so the two can be
        // told apart. The 16 lines leave room below the 13 glyph rows.
        std::vector<uint8_t> picture(256 * 16, 0x80);
        int width = DrawText(picture.data(), 256, c.text, 1, false);
        int expectedWidth = static_cast<int>(c.expected[0].size());
        EXPECT_EQ(width, expectedWidth);
        for (int row = 0; row < kGlyphRows; ++row) {
            std::string line;
            for (int x = 0; x < expectedWidth; ++x) {
                uint8_t pixel = picture[row * 256 + x];
                // A third value would mean that something other than the text colour was written,
                // which the '#' and '.' picture alone would hide.
                EXPECT_TRUE(pixel == 1 || pixel == 0x80);
                line += pixel == 1 ? '#' : '.';
            }
            EXPECT_EQ(line, c.expected[row]) << "row " << row;
            // Nothing may be drawn right of the returned width. ASSERT ends the test at the first
            // bad pixel instead of reporting up to 244 per row.
            for (int x = expectedWidth; x < 256; ++x) ASSERT_EQ(picture[row * 256 + x], 0x80) << "row " << row;
        }
    }
}

}  // namespace
