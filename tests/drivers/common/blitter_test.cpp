// The blitter: colour packing, the pair lookup, effects, whole-number scaling and the scaler paths.
#include "drivers/common/blitter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "drivers/common/scale2x.h"

namespace {

// Runs the blitter over small and full-size pictures and compares the resulting bytes with values
// worked out separately. The blitter keeps its set-up between calls, so a conversion goes through
// Setup, then BuildColourLookup, then BlitConverted, and the fixture clears that state after each
// test. BlitIndexed takes its effects and scaler kind as arguments and is also used with no set-up
// at all. Source holds the palette indices to read, and Target starts out full of a marker byte,
// so a pixel that was not written can be told from one that was.
constexpr int kFullWidth = 256, kFullHeight = 240;

// Describes a destination format: bytes per pixel, and where each colour sits in the pixel value
// once it has been read as a little-endian number.
struct Masks {
    int bytes;
    uint32_t red, green, blue;
};
constexpr Masks k565{2, 0xF800, 0x07E0, 0x001F};
constexpr Masks k555{2, 0x7C00, 0x03E0, 0x001F};
constexpr Masks kRgb24{3, 0xFF0000, 0x00FF00, 0x0000FF};
constexpr Masks kRgb32{4, 0xFF0000, 0x00FF00, 0x0000FF};
constexpr Masks kBgr32{4, 0x0000FF, 0x00FF00, 0xFF0000};

// 256 entries of red, green, blue and an unused byte; entry i is (i, 255 - i, i / 2) unless set.
struct Palette {
    // Four bytes per entry, so entry i starts at i * 4; 256 entries fill the 1024 bytes.
    std::array<uint8_t, 1024> bytes{};
    Palette() {
        for (int i = 0; i < 256; ++i) Set(i, i, 255 - i, i / 2);
    }
    // Returns the object itself so that calls can be chained on a temporary. That temporary lives
    // until the end of the full expression, so the pointer from bytes.data() holds during the
    // BuildColourLookup call it is passed to, but must not be kept for a later statement. Values
    // are cut to their low 8 bits.
    Palette& Set(int index, int red, int green, int blue) {
        bytes[index * 4] = static_cast<uint8_t>(red);
        bytes[index * 4 + 1] = static_cast<uint8_t>(green);
        bytes[index * 4 + 2] = static_cast<uint8_t>(blue);
        bytes[index * 4 + 3] = 0x5A;  // not used
        return *this;
    }
};

// A full-size core picture (61440 bytes, nothing past it).
struct Source {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlitterSourcePitch * kFullHeight, 0);
    // Nothing checks the range: an x at or past the pitch lands in a following row, so callers
    // keep to 256 x 240.
    uint8_t& At(int x, int y) { return bytes[y * kBlitterSourcePitch + x]; }
    const uint8_t* data() const { return bytes.data(); }
};

// A destination of exactly rows x pitch bytes, filled with a marker byte.
struct Target {
    // The pitch is in bytes and has no padding: 3 pixels of 2 bytes give 6. A row that runs too
    // long therefore spills into the next one, or past the end of the vector on the last row.
    int pitch, rows, bytes;
    std::vector<uint8_t> data;
    Target(int width, int height, int bytesPerPixel, uint8_t marker = 0xAA)
        : pitch(width * bytesPerPixel),
          rows(height),
          bytes(bytesPerPixel),
          data(static_cast<size_t>(width) * bytesPerPixel * height, marker) {}
    // Copies just the pixel's own bytes into a zeroed word, so the unused high bytes read as 0 at
    // any depth. On a little-endian machine the bytes 56 34 12 come back as 0x123456.
    uint32_t Pixel(int x, int y) const {
        uint32_t value = 0;
        memcpy(&value, data.data() + static_cast<size_t>(y) * pitch + x * bytes, bytes);
        return value;
    }
    // True when the whole row holds the value. A false result shows no more than that at least one
    // byte differs, so a false answer for the marker does not prove that the row was completely
    // drawn.
    bool RowIs(int y, uint8_t marker) const {
        for (int x = 0; x < pitch; ++x)
            if (data[static_cast<size_t>(y) * pitch + x] != marker) return false;
        return true;
    }
};

// Drops the low 3, 2 and 3 bits and joins the fields: (0x12, 0x34, 0x56) becomes 2, 13 and 10,
// which is 0x1000 | 0x01A0 | 0x000A = 0x11AA.
uint32_t Pack565(int red, int green, int blue) {
    return static_cast<uint32_t>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

// Holds no data of its own; the state shared between tests is inside the blitter. TearDown also
// runs after a failed ASSERT has left a test early, so an armed allocation failure or a live
// set-up does not reach the next test. FreeBlitter is called here even when the test set nothing
// up or has already freed it, so it has to accept that.
class BlitterTest : public testing::Test {
  protected:
    void TearDown() override {
        FailAllocationAfter(0);
        FreeBlitter();
    }
    static bool Setup(const Masks& m, int effects, int kind) {
        return SetupBlitter(m.bytes, m.red, m.green, m.blue, effects, kind);
    }
};

TEST_F(BlitterTest, PacksColoursInto565) {
    ASSERT_TRUE(Setup(k565, 0, kScalerNone));
    // Entry 2 puts the smallest step in each field: 8 >> 3, 4 >> 2 and 8 >> 3 are all 1, giving
    // 0x0800 | 0x0020 | 0x0001 = 0x0821. A field shifted by one bit too many or too few would
    // show.
    BuildColourLookup(Palette().Set(1, 255, 255, 255).Set(2, 8, 4, 8).Set(3, 0x12, 0x34, 0x56).bytes.data());
    Source source;
    source.At(0, 0) = 1;
    source.At(1, 0) = 2;
    source.At(2, 0) = 3;
    Target out(3, 1, 2);
    BlitConverted(source.data(), out.data.data(), 3, 1, out.pitch, 1, 1);
    EXPECT_EQ(out.Pixel(0, 0), 0xFFFFu);
    EXPECT_EQ(out.Pixel(1, 0), 0x0821u);
    EXPECT_EQ(out.Pixel(2, 0), Pack565(0x12, 0x34, 0x56));  // the odd last pixel of a row
}

// One lookup per two source bytes: the first becomes the first pixel in memory, whatever pair of
// indices it is, for 565 and 555 targets alike.
TEST_F(BlitterTest, PairLookupKeepsPixelOrder) {
    for (const Masks* masks : {&k565, &k555}) {
        ASSERT_TRUE(Setup(*masks, 0, kScalerNone));
        BuildColourLookup(Palette().bytes.data());
        Source source;
        for (int y = 0; y < kFullHeight; ++y)
            for (int x = 0; x < kFullWidth; ++x) source.At(x, y) = static_cast<uint8_t>(x * 7 + y);
        Target out(kFullWidth, kFullHeight, 2);
        BlitConverted(source.data(), out.data.data(), kFullWidth, kFullHeight, out.pitch, 1, 1);
        for (int y = 0; y < kFullHeight; ++y) {
            for (int x = 0; x < kFullWidth; ++x) {
                const int i = source.At(x, y);
                // The 555 form gives green 5 bits as well and moves red down to bit 10. For i =
                // 200 the fields are 25, 55 >> 3 = 6 and 100 >> 3 = 12, which makes 0x64CC.
                const uint32_t expected =
                    masks == &k565 ? Pack565(i, 255 - i, i / 2)
                                   : static_cast<uint32_t>((i >> 3) << 10 | ((255 - i) >> 3) << 5 | (i / 2) >> 3);
                ASSERT_EQ(out.Pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(BlitterTest, WritesThreeAndFourBytePixels) {
    struct Case {
        const Masks* masks;
        std::vector<uint8_t> bytesOfPixel;  // in memory order
    };
    // With red in the high mask, blue is the first byte in memory; kBgr32 turns that round. The
    // fourth byte of a 32-bit pixel has to be 0, not the marker and not the 0x5A from the palette.
    const Case kCases[] = {
        {&kRgb24, {0x56, 0x34, 0x12}},
        {&kRgb32, {0x56, 0x34, 0x12, 0x00}},
        {&kBgr32, {0x12, 0x34, 0x56, 0x00}},
    };
    for (const Case& c : kCases) {
        ASSERT_TRUE(Setup(*c.masks, 0, kScalerNone));
        BuildColourLookup(Palette().Set(9, 0x12, 0x34, 0x56).bytes.data());
        Source source;
        // Two equal pixels side by side check that the second starts right after the first: at 3
        // bytes the row must read 56 34 12 56 34 12.
        source.At(0, 0) = source.At(1, 0) = 9;
        Target out(2, 1, c.masks->bytes);
        BlitConverted(source.data(), out.data.data(), 2, 1, out.pitch, 1, 1);
        std::vector<uint8_t> expected = c.bytesOfPixel;
        expected.insert(expected.end(), c.bytesOfPixel.begin(), c.bytesOfPixel.end());
        EXPECT_EQ(out.data, expected) << c.masks->bytes << " bytes";
    }
}

// Each pixel is repeated x scale times across and each row y scale times down, in every depth.
TEST_F(BlitterTest, WholeNumberScalesRepeatPixels) {
    for (const Masks* masks : {&k565, &kRgb24, &kRgb32}) {
        ASSERT_TRUE(Setup(*masks, 0, kScalerNone));
        BuildColourLookup(Palette().bytes.data());
        Source source;
        // The two scales differ so that mixing them up would be noticed, and the odd width leaves
        // a last pixel without a partner.
        const int width = 5, height = 3, xScale = 3, yScale = 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) source.At(x, y) = static_cast<uint8_t>(16 * y + x + 1);
        Target expectedSize(width, height, masks->bytes);
        // The 1 x 1 result serves as the reference, so this test judges the repetition and leaves
        // the colours to the packing tests. At 3 x 2, output pixel (7, 3) must equal reference
        // pixel (2, 1).
        BlitConverted(source.data(), expectedSize.data.data(), width, height, expectedSize.pitch, 1, 1);
        Target out(width * xScale, height * yScale, masks->bytes);
        BlitConverted(source.data(), out.data.data(), width, height, out.pitch, xScale, yScale);
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < width * xScale; ++x)
                ASSERT_EQ(out.Pixel(x, y), expectedSize.Pixel(x / xScale, y / yScale)) << masks->bytes;
    }
    Source source;
    source.At(0, 0) = 4;
    source.At(1, 0) = 5;
    Target indexed(6, 2, 1);
    BlitIndexed(source.data(), indexed.data.data(), 2, 1, indexed.pitch, 3, 2, 0, kScalerNone);
    EXPECT_EQ(indexed.data, (std::vector<uint8_t>{4, 4, 4, 5, 5, 5, 4, 4, 4, 5, 5, 5}));
}

// With the scanline effect only the first (y scale - y scale / 2) rows of each picture line are
// drawn; the others keep what they held.
TEST_F(BlitterTest, ScanlinesLeaveRowsUntouched) {
    struct Case {
        int yScale;
        std::vector<bool> drawn;
    };
    // The drawn part is rounded up: at y scale 3 it is 3 - 1 = 2 rows, and at y scale 1 it is 1 -
    // 0 = 1, so the effect leaves an unscaled picture whole.
    const Case kCases[] = {{1, {true}}, {2, {true, false}}, {3, {true, true, false}}, {4, {true, true, false, false}}};
    Source source;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) source.At(x, y) = 0x11;
    for (const Case& c : kCases) {
        for (const Masks* masks : {&k565, &kRgb32}) {
            ASSERT_TRUE(Setup(*masks, kEffectScanlines, kScalerNone));
            BuildColourLookup(Palette().Set(0x11, 0, 0, 0).bytes.data());  // black: distinct from the marker
            Target out(4 * 2, 3 * c.yScale, masks->bytes);
            BlitConverted(source.data(), out.data.data(), 4, 3, out.pitch, 2, c.yScale);
            Target indexed(4 * 2, 3 * c.yScale, 1);
            BlitIndexed(source.data(), indexed.data.data(), 4, 3, indexed.pitch, 2, c.yScale, kEffectScanlines,
                        kScalerNone);
            for (int y = 0; y < out.rows; ++y) {
                const bool drawn = c.drawn[y % c.yScale];
                // Both questions are needed: "not all marker" would accept a half-drawn row, while
                // "all 0x00" (0x11 for the indexed output) demands that each byte was written,
                // including the fourth byte of a 32-bit pixel.
                EXPECT_EQ(out.RowIs(y, 0xAA), !drawn) << "y scale " << c.yScale << " row " << y;
                EXPECT_EQ(out.RowIs(y, 0x00), drawn) << "y scale " << c.yScale << " row " << y;
                EXPECT_EQ(indexed.RowIs(y, 0xAA), !drawn) << "y scale " << c.yScale << " row " << y;
                EXPECT_EQ(indexed.RowIs(y, 0x11), drawn) << "y scale " << c.yScale << " row " << y;
            }
        }
    }
}

// The bleed mixes each pixel with the one to its left: (previous + 4 current) / 5 for red and
// green, (previous + 9 current) / 10 for blue; at the start of a row "previous" is entry 0.
TEST_F(BlitterTest, ColourBleedBlendsWithTheLeftNeighbour) {
    // For index 5 at the start of a row, red is (250 + 4 * 0) / 5 = 50, green (0 + 4 * 250) / 5 =
    // 200 and blue (100 + 9 * 0) / 10 = 10. For 7 after 5, red is (0 + 400) / 5 = 80, green (250 +
    // 400) / 5 = 130 and blue (0 + 1800) / 10 = 180.
    const Palette palette = Palette().Set(0, 250, 0, 100).Set(5, 0, 250, 0).Set(7, 100, 100, 200);
    Source source;
    // Several equal rows show that "previous" goes back to entry 0 for each one. Carried over from
    // the 7 that ends the row above, red would be (100 + 0) / 5 = 20 instead of 50.
    for (int y = 0; y < 4; ++y) {
        source.At(0, y) = 5;
        source.At(1, y) = 5;
        source.At(2, y) = 7;
    }
    const uint32_t startOfRow[3] = {50, 200, 10};  // 5 after entry 0
    const uint32_t same[3] = {0, 250, 0};          // 5 after 5
    const uint32_t afterFive[3] = {80, 130, 180};  // 7 after 5
    const uint32_t* expected[3] = {startOfRow, same, afterFive};
    for (const Masks* masks : {&kRgb32, &kRgb24, &k565}) {
        for (int scale : {1, 2}) {
            ASSERT_TRUE(Setup(*masks, kEffectColourBleed, kScalerNone));
            BuildColourLookup(palette.bytes.data());
            Target out(3 * scale, 4 * scale, masks->bytes);
            BlitConverted(source.data(), out.data.data(), 3, 4, out.pitch, scale, scale);
            for (int y = 0; y < out.rows; ++y) {
                for (int x = 0; x < 3 * scale; ++x) {
                    // The blend works on source pixels before they are repeated, so both copies at
                    // scale 2 have the same colour; the second copy is not blended with the first.
                    const uint32_t* rgb = expected[x / scale];
                    const uint32_t want =
                        masks->bytes == 2 ? Pack565(rgb[0], rgb[1], rgb[2]) : (rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
                    ASSERT_EQ(out.Pixel(x, y), want) << masks->bytes << " bytes, scale " << scale << " at " << x;
                }
            }
        }
    }
}

TEST_F(BlitterTest, Scale2xAndScale3xOnlyAtTheirOwnScale) {
    Source source;
    // Pixel (0, 0) has 1 to its right and below, and itself above and to the left because the
    // border repeats. Only its bottom-right quarter has two matching sides of another colour, so
    // it becomes 0 0 / 0 1; the three other pixels stay solid.
    source.At(1, 0) = source.At(0, 1) = source.At(1, 1) = 1;  // 0 1 / 1 1
    struct Case {
        int kind, xScale, yScale;
        bool draws;
    };
    const Case kCases[] = {
        {kScalerScale2x, 2, 2, true},  {kScalerScale2x, 1, 1, false}, {kScalerScale2x, 3, 3, false},
        {kScalerScale2x, 2, 1, false}, {kScalerScale2x, 2, 3, false}, {kScalerScale3x, 3, 3, true},
        {kScalerScale3x, 2, 2, false}, {kScalerScale3x, 3, 1, false},
    };
    for (const Case& c : kCases) {
        // Large enough for the 3 x 3 case. A scale that does not fit the kind must leave all of it
        // untouched: there is no fallback to plain repetition.
        Target out(2 * 3, 2 * 3, 1, 0xAA);
        BlitIndexed(source.data(), out.data.data(), 2, 2, out.pitch, c.xScale, c.yScale, 0, c.kind);
        bool untouched = true;
        for (uint8_t byte : out.data) untouched = untouched && byte == 0xAA;
        EXPECT_EQ(untouched, !c.draws) << c.kind << " at " << c.xScale << "x" << c.yScale;
    }
    Target out(4, 4, 1);
    BlitIndexed(source.data(), out.data.data(), 2, 2, out.pitch, 2, 2, 0, kScalerScale2x);
    EXPECT_EQ(out.data, (std::vector<uint8_t>{0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// Kinds 3 and 4 convert the Scale2x / Scale3x output through the lookup, in any depth.
TEST_F(BlitterTest, ConvertedScale2xAndScale3x) {
    Source source;
    for (int y = 0; y < kFullHeight; ++y)
        for (int x = 0; x < kFullWidth; ++x) source.At(x, y) = static_cast<uint8_t>((x / 3 + y / 2) % 3 * 40);
    const Palette palette;
    for (int kind : {kScalerScale2x, kScalerScale3x}) {
        const int factor = kind == kScalerScale2x ? 2 : 3;
        // The reference comes from calling the scaler directly, so this test covers the conversion
        // of its output and not the scaler's own rules.
        std::vector<uint8_t> indices(static_cast<size_t>(kFullWidth) * factor * kFullHeight * factor);
        (kind == kScalerScale2x ? Scale2x : Scale3x)(source.data(), kBlitterSourcePitch, indices.data(),
                                                     kFullWidth * factor, kFullWidth, kFullHeight);
        for (const Masks* masks : {&k565, &kRgb24, &kRgb32}) {
            // Were the effects kept, scanlines would leave marker rows and the bleed would change
            // colours beside each edge; both would break the comparison below.
            ASSERT_TRUE(Setup(*masks, kEffectScanlines | kEffectColourBleed, kind));  // effects are dropped
            BuildColourLookup(palette.bytes.data());
            Target out(kFullWidth * factor, kFullHeight * factor, masks->bytes);
            // The scale arguments are 1 and 1, yet the target is factor times larger: for these
            // kinds the enlargement comes from the kind chosen at set-up.
            BlitConverted(source.data(), out.data.data(), kFullWidth, kFullHeight, out.pitch, 1, 1);
            // Checking one row in seven saves time and still reaches each row position inside a
            // block, since 7 shares no factor with 2 or 3.
            for (int y = 0; y < out.rows; y += 7) {
                for (int x = 0; x < kFullWidth * factor; ++x) {
                    const int i = indices[static_cast<size_t>(y) * kFullWidth * factor + x];
                    const uint32_t want = masks->bytes == 2 ? Pack565(i, 255 - i, i / 2)
                                                            : static_cast<uint32_t>(i << 16 | (255 - i) << 8 | i / 2);
                    ASSERT_EQ(out.Pixel(x, y), want) << kind << " " << masks->bytes << " at " << x << "," << y;
                }
            }
        }
    }
}

// hq output (0x00RRGGBB) reaches a 16-bit target with losses 3 + 16, 2 + 8 and 3 for 565 (and the
// matching ones for 555); a 24 or 32-bit target gets the value as it is.
TEST_F(BlitterTest, HqOutputIsConvertedToTheTarget) {
    struct Case {
        const Masks* masks;
        uint32_t expected;
    };
    // (200, 100, 50) in 565 is (25, 25, 6), which the hq tables expand to (200, 100, 48).
    const Case kCases[] = {
        {&k565, Pack565(200, 100, 50)},
        {&k555, (200 >> 3) << 10 | (100 >> 3) << 5 | (48 >> 3)},
        {&kRgb24, 0xC86430},
        {&kRgb32, 0xC86430},
    };
    Source source;
    for (int y = 0; y < kFullHeight; ++y)
        for (int x = 0; x < kFullWidth; ++x) source.At(x, y) = 3;
    for (const Case& c : kCases) {
        for (int kind : {kScalerHq2x, kScalerHq3x}) {
            const int factor = kind == kScalerHq2x ? 2 : 3;
            ASSERT_TRUE(Setup(*c.masks, kEffectScanlines, kind));
            BuildColourLookup(Palette().Set(3, 200, 100, 50).bytes.data());
            Target out(kFullWidth * factor, kFullHeight * factor, c.masks->bytes);
            BlitConverted(source.data(), out.data.data(), kFullWidth, kFullHeight, out.pitch, 1, 1);
            for (int y = 0; y < out.rows; ++y)
                for (int x = 0; x < kFullWidth * factor; ++x)
                    ASSERT_EQ(out.Pixel(x, y), c.expected) << c.masks->bytes << " bytes, kind " << kind;
        }
    }
}

// Kinds 5 to 8 write 565 words at twice the size; kind 8 is plain doubling.
TEST_F(BlitterTest, SaiKindsAndDoublingWrite565AtTwiceTheSize) {
    Source source;
    for (int y = 0; y < kFullHeight; ++y)
        for (int x = 0; x < kFullWidth; ++x) source.At(x, y) = static_cast<uint8_t>((x + y) % 5 == 0 ? 1 : 2);
    const Palette palette = Palette().Set(1, 255, 255, 255).Set(2, 0, 0, 0);
    for (int kind : {kScaler2xSaI, kScalerSuper2xSaI, kScalerSuperEagle, kScalerDouble}) {
        ASSERT_TRUE(Setup(k565, 0, kind));
        BuildColourLookup(palette.bytes.data());
        Target out(kFullWidth * 2, kFullHeight * 2, 2);
        BlitConverted(source.data(), out.data.data(), kFullWidth, kFullHeight, out.pitch, 1, 1);
        int exact = 0;
        for (int y = 0; y < out.rows; ++y) {
            for (int x = 0; x < kFullWidth * 2; ++x) {
                const uint32_t pixel = out.Pixel(x, y);
                const uint32_t nearest = source.At(x / 2, y / 2) == 1 ? 0xFFFF : 0x0000;
                // The marker word 0xAAAA has red 21 and blue 10, while a mix of black and white
                // that treats the fields alike has equal red and blue, so a blended pixel is not
                // mistaken for an unwritten one.
                ASSERT_TRUE(pixel != 0xAAAA) << kind;  // nothing left unwritten
                exact += pixel == nearest;
            }
        }
        if (kind == kScalerDouble)
            EXPECT_EQ(exact, out.rows * kFullWidth * 2);
        else
            EXPECT_LT(exact, out.rows * kFullWidth * 2) << kind;  // the diagonals get smoothed
    }
}

// Kinds outside 0-8 behave as 0: the settings' scales and effects, straight through the lookup.
TEST_F(BlitterTest, UnknownKindsBehaveAsNone) {
    Source source;
    for (int x = 0; x < 8; ++x) source.At(x, 0) = static_cast<uint8_t>(x * 30);
    std::vector<uint8_t> reference;
    // Kind 0 has to come first: it fills the reference that the other kinds are compared with.
    for (int kind : {0, 9, -1, 1000}) {
        ASSERT_TRUE(Setup(kRgb32, kEffectScanlines, kind)) << kind;
        BuildColourLookup(Palette().bytes.data());
        Target out(8 * 2, 2, 4);
        BlitConverted(source.data(), out.data.data(), 8, 1, out.pitch, 2, 2);
        EXPECT_TRUE(out.RowIs(1, 0xAA)) << kind;  // scanlines stayed on
        if (kind == kScalerNone)
            reference = out.data;
        else
            EXPECT_EQ(out.data, reference) << kind;
        Target indexed(8 * 3, 3, 1);
        BlitIndexed(source.data(), indexed.data.data(), 8, 1, indexed.pitch, 3, 3, 0, kind);
        // Reads the last of the three output rows. It is drawn although the set-up asked for
        // scanlines, because BlitIndexed goes by its own effects argument, which is 0 here.
        for (int x = 0; x < 24; ++x) EXPECT_EQ(indexed.data[2 * 24 + x], source.At(x / 3, 0)) << kind;
    }
    EXPECT_EQ(NormaliseScalerKind(9), kScalerNone);
    EXPECT_EQ(ScalerFactor(-1), 1);
}

TEST_F(BlitterTest, RejectsUnsupportedTargets) {
    struct Case {
        int bytes, kind;
    };
    // Conversion takes 2, 3 or 4 bytes per pixel, and the kinds that write 565 words take 2 alone,
    // so 4 and 3 are refused for them although other kinds accept those depths.
    const Case kCases[] = {{1, kScalerNone}, {5, kScalerNone},  {0, kScalerScale2x}, {1, kScalerHq2x},
                           {1, kScalerHq3x}, {4, kScaler2xSaI}, {3, kScalerDouble}};
    for (const Case& c : kCases) {
        EXPECT_FALSE(SetupBlitter(c.bytes, 0xFF0000, 0xFF00, 0xFF, 0, c.kind)) << c.bytes << " bytes, kind " << c.kind;
        // Nothing stays set up: conversion draws nothing.
        BuildColourLookup(Palette().bytes.data());
        Source source;
        Target out(2, 2, 4);
        BlitConverted(source.data(), out.data.data(), 1, 1, out.pitch, 1, 1);
        EXPECT_TRUE(out.RowIs(0, 0xAA));
    }
}

// Every allocation a set-up makes can fail; each failure gives false and holds nothing (the leak
// checker watches), and the next set-up works.
TEST_F(BlitterTest, AllocationFailuresLeaveNothingSetUp) {
    const std::pair<int, const Masks*> kSetups[] = {{kScalerNone, &kRgb32},
                                                    {kScalerHq2x, &k565},
                                                    {kScalerHq3x, &kRgb32},
                                                    {kScalerScale3x, &k565},
                                                    {kScaler2xSaI, &k565}};
    for (auto [kind, masks] : kSetups) {
        int failures = 0;
        // Moves the failure point one step further each time until the set-up succeeds, so the
        // different places where it can run out of memory are tried in turn. The loop has no
        // condition of its own: it ends with that success or at the ASSERT below.
        for (int countdown = 1;; ++countdown) {
            FailAllocationAfter(countdown);
            const bool ok = Setup(*masks, 0, kind);
            // Disarmed straight after the attempt, so that nothing but the set-up runs with a
            // failure pending.
            FailAllocationAfter(0);
            if (ok) break;
            ++failures;
            ASSERT_LT(failures, 10) << kind;
            Source source;
            Target out(2, 2, 4);
            BlitConverted(source.data(), out.data.data(), 1, 1, out.pitch, 1, 1);
            EXPECT_TRUE(out.RowIs(0, 0xAA)) << kind;
        }
        // Without at least one failure the loop would have passed on its first try and shown
        // nothing about running out of memory.
        EXPECT_GE(failures, 1) << kind;
        FreeBlitter();
    }
}

// Set-up, use and free for every kind and depth, twice over; set-up without a free in between
// replaces the previous one (the leak checker watches both).
TEST_F(BlitterTest, FreeThenSetUpAgain) {
    Source source;
    for (int y = 0; y < kFullHeight; ++y)
        for (int x = 0; x < kFullWidth; ++x) source.At(x, y) = static_cast<uint8_t>(x ^ y);
    for (int round = 0; round < 2; ++round) {
        // Counts through the kinds, and so relies on their values being consecutive from
        // kScalerNone to kScalerDouble.
        for (int kind = kScalerNone; kind <= kScalerDouble; ++kind) {
            for (const Masks* masks : {&k565, &kRgb24, &kRgb32}) {
                const bool ok = Setup(*masks, kEffectColourBleed, kind);
                if (!ok) {
                    // A refusal is accepted just for the kinds that write 565 words, and then only
                    // when the target is not 2 bytes deep; any other refusal fails the test.
                    EXPECT_TRUE(kind >= kScaler2xSaI && masks->bytes != 2) << kind;
                    continue;
                }
                // The second set-up comes without a free, so it has to release what the first one
                // held.
                EXPECT_TRUE(Setup(*masks, kEffectColourBleed, kind));
                BuildColourLookup(Palette().bytes.data());
                const int factor = ScalerFactor(kind);
                Target out(kFullWidth * factor, kFullHeight * factor, masks->bytes);
                BlitConverted(source.data(), out.data.data(), kFullWidth, kFullHeight, out.pitch, factor, factor);
                EXPECT_FALSE(out.RowIs(out.rows - 1, 0xAA)) << kind;
                FreeBlitter();
                // After the free, a blit with otherwise valid arguments must draw nothing, which
                // shows that the old lookup is no longer in use.
                Target after(4, 4, masks->bytes);
                BlitConverted(source.data(), after.data.data(), 4, 4, after.pitch, 1, 1);
                EXPECT_TRUE(after.RowIs(0, 0xAA)) << kind;
            }
        }
    }
}

// Oversized requests are cut to the 256 x 240 picture; a narrower picture (sides clipped) starts
// inside the row and reads nothing past the source.
TEST_F(BlitterTest, KeepsToThePicture) {
    Source source;
    for (int y = 0; y < kFullHeight; ++y)
        for (int x = 0; x < kFullWidth; ++x) source.At(x, y) = static_cast<uint8_t>(x);
    for (int kind : {kScalerNone, kScalerHq2x, kScalerScale2x, kScalerSuperEagle}) {
        ASSERT_TRUE(Setup(k565, 0, kind));
        BuildColourLookup(Palette().bytes.data());
        const int factor = ScalerFactor(kind);
        Target out(kFullWidth * factor, kFullHeight * factor, 2);
        // The target has room for exactly 256 x 240 source pixels at this factor, so an uncut 300
        // x 300 request would write past its end. The check on the last row shows that the request
        // was cut and not dropped.
        BlitConverted(source.data(), out.data.data(), 300, 300, out.pitch, factor, factor);
        EXPECT_FALSE(out.RowIs(out.rows - 1, 0xAA)) << kind;
        Target clipped(240 * factor, kFullHeight * factor, 2);
        // Starting 8 bytes in, the last byte needed is 239 * 256 + 8 + 239 = 61431, inside the
        // 61440. Reading a full 256 pixels on that row would reach 61447. The first pixel must
        // then be index 8, whose colour is (8, 247, 4).
        BlitConverted(source.data() + 8, clipped.data.data(), 240, kFullHeight, clipped.pitch, factor, factor);
        EXPECT_EQ(clipped.Pixel(0, 0), Pack565(8, 247, 4)) << kind;
    }
    Target indexed(kFullWidth, kFullHeight, 1);
    BlitIndexed(source.data(), indexed.data.data(), 1000, 1000, indexed.pitch, 1, 1, 0, kScalerNone);
    EXPECT_EQ(indexed.data[indexed.data.size() - 1], 255);
    // A width of 0 and a null source have to be accepted without a crash; no output is compared
    // after these two calls.
    BlitIndexed(source.data(), indexed.data.data(), 0, 10, indexed.pitch, 1, 1, 0, kScalerNone);
    BlitIndexed(nullptr, indexed.data.data(), 10, 10, indexed.pitch, 1, 1, 0, kScalerNone);
}

}  // namespace
