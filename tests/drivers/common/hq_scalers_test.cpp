// hq2x and hq3x: the YUV comparison, and the shapes of edges and lines they produce.
#include "drivers/common/hq_scalers.h"

#include <gtest/gtest.h>

#include <vector>

#include "picture_support.h"

namespace {

using picture_support::Picture;
using Picture565 = Picture<uint16_t>;
using Picture888 = Picture<uint32_t>;

constexpr uint16_t Make565(int red5, int green6, int blue5) {
    return static_cast<uint16_t>(red5 << 11 | green6 << 5 | blue5);
}

constexpr uint16_t kBlack = 0x0000, kWhite = 0xFFFF;
constexpr uint16_t kBlue = Make565(0, 0, 31), kYellow = Make565(31, 63, 0);

class HqTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitHqTables(tables_)); }
    void TearDown() override { FreeHqTables(tables_); }

    Picture888 Enlarge(const Picture565& in, int factor, uint8_t fill = 0) {
        const auto scaler = [this, factor](const uint16_t* source, int pitch, uint8_t* out, int outPitch, int width,
                                           int height) {
            (factor == 2 ? Hq2x : Hq3x)(tables_, source, pitch, out, outPitch, width, height);
        };
        return picture_support::Scale<uint32_t>(in, factor, scaler, fill);
    }
    uint32_t Rgb(uint16_t colour) const { return tables_.rgb[colour]; }

    HqTables tables_;
};

TEST_F(HqTest, TablesExpandTo888AndTellColoursApart) {
    // The 565 fields are shifted into place; the low bits stay clear.
    EXPECT_EQ(Rgb(kWhite), 0xF8FCF8u);
    EXPECT_EQ(Rgb(kBlack), 0u);
    EXPECT_EQ(Rgb(kBlue), 0x0000F8u);
    EXPECT_EQ(Rgb(Make565(1, 1, 1)), 0x080408u);
    // The grey (64, 64, 64) has Y 48, U 128, V 128. Colours that move one of Y, U or V to just
    // within or just past its threshold (48, 7, 6) while the others stay close.
    const uint16_t grey = Make565(8, 16, 8);
    struct Case {
        const char* name;
        uint16_t other;
        bool differs;
    };
    const Case kCases[] = {
        {"same colour", grey, false},
        {"Y +48: (128, 128, 128)", Make565(16, 32, 16), false},
        {"Y +50: (128, 136, 128)", Make565(16, 34, 16), true},
        {"U +6: (88, 64, 64)", Make565(11, 16, 8), false},
        {"U +8: (96, 64, 64)", Make565(12, 16, 8), true},
        {"V +6: (64, 88, 64)", Make565(8, 22, 8), false},
        {"V +7: (64, 92, 64)", Make565(8, 23, 8), true},
        {"black and white", kWhite, true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(HqColoursDiffer(tables_, grey, c.other), c.differs) << c.name;
        EXPECT_EQ(HqColoursDiffer(tables_, c.other, grey), c.differs) << c.name;
    }
}

TEST_F(HqTest, FlatPictureStaysFlat) {
    const uint16_t colour = Make565(20, 40, 10);
    for (int factor : {2, 3})
        EXPECT_EQ(Enlarge(Picture565(9, 6, colour), factor), Picture888(9 * factor, 6 * factor, Rgb(colour)));
}

// Colours too close to tell apart make no pattern: they are only softened with each other, so
// every output pixel stays within one 565 step (8 per channel) of its source pixel.
TEST_F(HqTest, NearColoursAreOnlySoftened) {
    const Picture565 in = picture_support::Noise<uint16_t>(8, 8, {Make565(8, 16, 8), Make565(9, 16, 7)}, 3);
    ASSERT_FALSE(HqColoursDiffer(tables_, Make565(8, 16, 8), Make565(9, 16, 7)));
    for (int factor : {2, 3}) {
        const Picture888 out = Enlarge(in, factor);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const auto got = picture_support::FromRgb888(out.At(x, y));
                const auto source = picture_support::FromRgb888(Rgb(in.At(x / factor, y / factor)));
                ASSERT_LE(std::abs(got.red - source.red), 8);
                ASSERT_EQ(got.green, source.green);
                ASSERT_LE(std::abs(got.blue - source.blue), 8);
            }
    }
}

// Straight edges and one-pixel lines along the rows or columns stay sharp and whole.
TEST_F(HqTest, StraightLinesStaySharp) {
    for (int factor : {2, 3}) {
        Picture565 horizontal(10, 7, kBlue), vertical(10, 7, kBlue), halves(10, 7, kBlue);
        for (int x = 0; x < 10; ++x) horizontal.At(x, 3) = kYellow;
        for (int y = 0; y < 7; ++y) vertical.At(4, y) = kYellow;
        for (int y = 0; y < 7; ++y)
            for (int x = 5; x < 10; ++x) halves.At(x, y) = kYellow;
        for (const Picture565* in : {&horizontal, &vertical, &halves}) {
            const Picture888 out = Enlarge(*in, factor);
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.At(x, y), Rgb(in->At(x / factor, y / factor)));
        }
    }
}

// A 45-degree staircase between two areas gets in-between colours at its steps, and only there.
TEST_F(HqTest, DiagonalEdgeIsSmoothed) {
    Picture565 in(8, 8, kBlack);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x <= y; ++x) in.At(x, y) = kWhite;  // white below the diagonal
    for (int factor : {2, 3}) {
        const Picture888 out = Enlarge(in, factor);
        int blended = 0;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const uint32_t pixel = out.At(x, y);
                if (pixel == 0 || pixel == Rgb(kWhite)) continue;
                ++blended;
                // Grey (red and blue alike, green from the wider field), and next to the
                // staircase: within one source pixel of the diagonal.
                EXPECT_TRUE((pixel >> 16) == (pixel & 0xFF) && (pixel >> 8 & 0xFF) >= (pixel & 0xFF))
                    << std::hex << pixel;
                EXPECT_LE(std::abs(x / factor - y / factor), 1) << x << "," << y;
            }
        }
        EXPECT_GE(blended, 8) << factor;  // at least one per step
    }
}

// The white pixel (3, 3) on that staircase: black above, above right and to the right (pattern
// 0x16). Its top-right corner, seen from that corner, has the diagonal and both sides different
// and alike, and neither neighbour beyond them different (0x0B): hq2x blends it 2:1:1 with the
// two black sides, 248 * 2 / 4 = 124 and 252 * 2 / 4 = 126. hq3x cuts the corner cell 2:7:7
// (248 * 2 / 16 = 31, 252 * 2 / 16 = 31) and an eighth off the two edge cells beside it
// (248 * 7 / 8 = 217, 252 * 7 / 8 = 220). The other corners blend white with white.
TEST_F(HqTest, StaircaseStepByHand) {
    Picture565 in(8, 8, kBlack);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x <= y; ++x) in.At(x, y) = kWhite;
    const uint32_t W = Rgb(kWhite);
    const Picture888 twice = Enlarge(in, 2), thrice = Enlarge(in, 3);
    Picture888 expected2(2, 2, W), expected3(3, 3, W);
    expected2.At(1, 0) = 0x7C7E7C;
    expected3.At(2, 0) = 0x1F1F1F;
    expected3.At(1, 0) = expected3.At(2, 1) = 0xD9DCD9;
    EXPECT_EQ(picture_support::Crop(twice, 6, 6, 2, 2), expected2);
    EXPECT_EQ(picture_support::Crop(thrice, 9, 9, 3, 3), expected3);
}

// Blocks of the output worked out by hand from the rules, white (F8FCF8) on black. A pixel's
// pattern lists the neighbours that differ; each corner reads it turned to the corner's frame.
struct HandCase {
    const char* name;
    int factor;
    int x, y;                     // the source pixel whose block is checked
    std::vector<uint32_t> block;  // factor x factor output pixels, row by row
};

class HqHandTest : public HqTest {
  protected:
    void Check(const Picture565& in, const std::vector<HandCase>& cases) {
        for (const HandCase& c : cases) {
            const Picture888 out = Enlarge(in, c.factor);
            Picture888 expected(c.factor, c.factor);
            expected.pixels = c.block;
            EXPECT_EQ(picture_support::Crop(out, c.x * c.factor, c.y * c.factor, c.factor, c.factor), expected)
                << c.name;
        }
    }
};

constexpr uint32_t W = 0xF8FCF8, K = 0;
constexpr uint32_t kHalf = 0x7C7E7C;          // 2:1:1 of white with two blacks, or of black with two whites
constexpr uint32_t kSevenEighths = 0xD9DCD9;  // 248 * 14 / 16 = 217, 252 * 14 / 16 = 220; also 7:1
constexpr uint32_t kEighth = 0x1F1F1F;        // 2:7:7 of black with two whites (or 7:1 the other way)

// A lone pixel: all eight neighbours differ (pattern 0xFF) and look alike. hq2x blends each
// corner 14:1:1 with the two sides; hq3x blends its corner cells 2:1:1 and keeps the edge cells,
// whose neighbours differ, at the centre colour. The black pixels round it stay black: each of
// their corners mixes only black.
TEST_F(HqHandTest, LonePixel) {
    Picture565 in(5, 5, kBlack);
    in.At(2, 2) = kWhite;
    Check(in, {{"hq2x centre", 2, 2, 2, {kSevenEighths, kSevenEighths, kSevenEighths, kSevenEighths}},
               {"hq2x left", 2, 1, 2, {K, K, K, K}},
               {"hq2x above left", 2, 1, 1, {K, K, K, K}},
               {"hq3x centre", 3, 2, 2, {kHalf, W, kHalf, W, W, W, kHalf, W, kHalf}},
               {"hq3x left", 3, 1, 2, {K, K, K, K, K, K, K, K, K}},
               {"hq3x above left", 3, 1, 1, {K, K, K, K, K, K, K, K, K}}});
}

// A one-pixel white diagonal. On the line (pattern 0x7E: all but the two diagonal neighbours
// along it) the top-left and bottom-right corners lie along the line and blend 3:1 with the
// white diagonal neighbour; the other two see both sides black and alike (0x4B from the corner):
// hq2x 2:1:1, hq3x a 2:7:7 corner cell and 7:1 edge cells. Right of the line (0x48: the white
// left and lower neighbours) the bottom-left corner is the same cut seen from the black side;
// below the line is its mirror image.
TEST_F(HqHandTest, DiagonalLine) {
    Picture565 in(6, 6, kBlack);
    for (int i = 0; i < 6; ++i) in.At(i, i) = kWhite;
    constexpr uint32_t E = kSevenEighths, Q = kEighth;
    Check(in, {{"hq2x on the line", 2, 2, 2, {W, kHalf, kHalf, W}},
               {"hq2x right of it", 2, 3, 2, {K, K, kHalf, K}},
               {"hq2x below it", 2, 2, 3, {K, kHalf, K, K}},
               {"hq3x on the line", 3, 2, 2, {W, E, Q, E, W, E, Q, E, W}},
               {"hq3x right of it", 3, 3, 2, {K, K, K, Q, K, K, E, Q, K}},
               {"hq3x below it", 3, 2, 3, {K, Q, E, K, K, Q, K, K, K}}});
}

// A checkerboard: every pixel has its four sides different and its diagonals alike (0x5A), the
// sides alike, so no corner finds a third colour: hq2x blends 6:1:1 with the sides (white
// 248 * 6 / 8 = 186, 252 * 6 / 8 = 189; black 496 / 8 = 62, 504 / 8 = 63); hq3x blends its corner
// cells 2:1:1 and keeps its edge cells.
TEST_F(HqHandTest, Checkerboard) {
    Picture565 in(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) in.At(x, y) = (x + y) % 2 ? kBlack : kWhite;
    constexpr uint32_t kWhite611 = 0xBABDBA, kBlack611 = 0x3E3F3E;
    Check(in, {{"hq2x white", 2, 2, 2, {kWhite611, kWhite611, kWhite611, kWhite611}},
               {"hq2x black", 2, 3, 2, {kBlack611, kBlack611, kBlack611, kBlack611}},
               {"hq3x white", 3, 2, 2, {kHalf, W, kHalf, W, W, W, kHalf, W, kHalf}},
               {"hq3x black", 3, 3, 2, {kHalf, K, kHalf, K, K, K, kHalf, K, kHalf}}});
}

// Single patterns, one 3 x 3 picture each: the centre grey (128, 128, 128), its neighbours grey,
// white or black (both differ from the grey and from each other). Rows give the neighbours as
// text, top row first, and the centre block as weights over (centre, neighbour, neighbour).
struct PatternCase {
    const char* name;
    const char* neighbours;  // nine letters: G grey, W white, K black; the middle one is the centre
    int factor;
    // Per output cell: weights of the centre and of two neighbours (1-9 as on the keypad
    // seen from above: 1 2 3 / 4 5 6 / 7 8 9), and the shift that divides.
    struct Cell {
        int centre, first, firstWeight, second, secondWeight, shift;
    };
    std::vector<Cell> cells;
};

TEST_F(HqTest, SinglePatternsByHand) {
    const auto colourOf = [](char letter) -> uint16_t {
        return letter == 'W' ? kWhite : letter == 'K' ? kBlack : Make565(16, 32, 16);
    };
    using C = PatternCase::Cell;
    const C kPlain{1, 1, 0, 1, 0, 0};
    const PatternCase kCases[] = {
        // All eight differ and look alike: 14:1:1 with the two sides.
        {"lone pixel",
         "WWWWGWWWW",
         2,
         {{14, 2, 1, 4, 1, 4}, {14, 2, 1, 6, 1, 4}, {14, 8, 1, 4, 1, 4}, {14, 8, 1, 6, 1, 4}}},
        // The up and left sides differ, look alike, the diagonal does not: 2:1:1 with the sides.
        {"thin diagonal", "GWGWGGGGG", 2, {{2, 2, 1, 4, 1, 2}, kPlain, kPlain, kPlain}},
        // The same sides told apart from each other: 3:1 with the (grey) diagonal.
        {"two edges meet", "GWGKGGGGG", 2, {kPlain, kPlain, kPlain, kPlain}},
        // Up-left, up and right differ (up and right alike): the top-left corner 5:2:1 towards
        // up, the top-right 2:3:3 with up and right.
        {"shallow edge", "WWGGGWGGG", 2, {{5, 2, 2, 4, 1, 3}, {2, 2, 3, 6, 3, 3}, kPlain, kPlain}},
        // Up and right told apart: both corners keep to the centre.
        {"shallow edge, two colours", "WWGGGKGGG", 2, {kPlain, kPlain, kPlain, kPlain}},
        // A checkerboard's pattern: 6:1:1 with the sides everywhere.
        {"four sides",
         "GWGWGWGWG",
         2,
         {{6, 2, 1, 4, 1, 3}, {6, 2, 1, 6, 1, 3}, {6, 8, 1, 4, 1, 3}, {6, 8, 1, 6, 1, 3}}},
        // The inner corner of an L (up-left, up and left differ): 2:1:1 with the sides.
        {"inner corner", "WWGWGGGGG", 2, {{2, 2, 1, 4, 1, 2}, kPlain, kPlain, kPlain}},
        // hq3x, lone pixel: corner cells 2:1:1, edge cells the centre.
        {"hq3x lone pixel",
         "WWWWGWWWW",
         3,
         {{2, 2, 1, 4, 1, 2},
          kPlain,
          {2, 2, 1, 6, 1, 2},
          kPlain,
          kPlain,
          kPlain,
          {2, 8, 1, 4, 1, 2},
          kPlain,
          {2, 8, 1, 6, 1, 2}}},
        // hq3x, shallow edge: top left 2:1:1, top edge 1:3 towards up, top right the mean of up
        // and right, right edge 3:1.
        {"hq3x shallow edge",
         "WWGGGWGGG",
         3,
         {{2, 2, 1, 4, 1, 2},
          {1, 2, 3, 2, 0, 2},
          {0, 2, 1, 6, 1, 1},
          kPlain,
          kPlain,
          {3, 6, 1, 6, 0, 2},
          kPlain,
          kPlain,
          kPlain}},
    };
    for (const PatternCase& c : kCases) {
        Picture565 in(3, 3);
        for (int i = 0; i < 9; ++i) in.At(i % 3, i / 3) = colourOf(c.neighbours[i]);
        const Picture888 out = picture_support::Crop(Enlarge(in, c.factor), c.factor, c.factor, c.factor, c.factor);
        for (int cell = 0; cell < c.factor * c.factor; ++cell) {
            const C& w = c.cells[cell];
            const auto channel = [&](int shift) {
                const auto part = [&](int keypad) {
                    return static_cast<int>(Rgb(in.pixels[keypad - 1]) >> shift & 0xFF);
                };
                return (w.centre * part(5) + w.firstWeight * part(w.first) + w.secondWeight * part(w.second)) >>
                       w.shift;
            };
            const uint32_t expected = static_cast<uint32_t>(channel(16) << 16 | channel(8) << 8 | channel(0));
            EXPECT_EQ(out.pixels[cell], expected)
                << c.name << ", cell " << cell << std::hex << ": " << out.pixels[cell];
        }
    }
}

// A one-pixel diagonal line: the pixels nearer its colour than the background stay one connected
// line and cover every pixel of the original.
TEST_F(HqTest, DiagonalLineStaysConnected) {
    Picture565 falling(12, 12, kBlue);
    for (int i = 0; i < 12; ++i) falling.At(i, i) = kYellow;
    Picture565 anti(12, 12, kBlue);
    for (int i = 0; i < 12; ++i) anti.At(11 - i, i) = kYellow;
    const auto nearLine = [this](uint32_t pixel) {
        const auto rgb = picture_support::FromRgb888(pixel);
        return picture_support::DistanceSquared(rgb, picture_support::FromRgb888(Rgb(kYellow))) <
               picture_support::DistanceSquared(rgb, picture_support::FromRgb888(Rgb(kBlue)));
    };
    for (const Picture565* line : {&falling, &anti}) {
        for (int factor : {2, 3}) {
            const Picture888 out = Enlarge(*line, factor);
            EXPECT_TRUE(picture_support::EightConnected(out, nearLine)) << factor;
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 12; ++x) {
                    if (line->At(x, y) != kYellow) continue;
                    // At least one sub-pixel per row of the block, along the line.
                    int near = 0;
                    for (int sy = 0; sy < factor; ++sy)
                        for (int sx = 0; sx < factor; ++sx) near += nearLine(out.At(x * factor + sx, y * factor + sy));
                    EXPECT_GE(near, factor) << x << "," << y;
                }
            }
        }
    }
}

// The rules are written for one corner and turned for the others, so turning or mirroring the
// picture turns or mirrors the output, pixel for pixel.
template <typename Pixel>
Picture<Pixel> TurnedClockwise(const Picture<Pixel>& in) {
    Picture<Pixel> out(in.height, in.width);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) out.At(in.height - 1 - y, x) = in.At(x, y);
    return out;
}

template <typename Pixel>
Picture<Pixel> Mirrored(const Picture<Pixel>& in) {
    Picture<Pixel> out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) out.At(in.width - 1 - x, y) = in.At(x, y);
    return out;
}

TEST_F(HqTest, TurningOrMirroringThePictureDoesTheSameToTheOutput) {
    const uint16_t grey = Make565(16, 32, 16);
    const Picture565 noise = picture_support::Noise<uint16_t>(11, 7, {kBlack, kWhite, kBlue, kYellow, grey}, 77);
    for (int factor : {2, 3}) {
        const Picture888 out = Enlarge(noise, factor);
        EXPECT_EQ(Enlarge(TurnedClockwise(noise), factor), TurnedClockwise(out)) << factor;
        EXPECT_EQ(Enlarge(Mirrored(noise), factor), Mirrored(out)) << factor;
    }
}

TEST_F(HqTest, EdgesRepeatTheBorder) {
    const Picture565 noise = picture_support::Noise<uint16_t>(13, 9, {kBlack, kWhite, kBlue, kYellow}, 21);
    for (int factor : {2, 3}) {
        const Picture888 padded = Enlarge(picture_support::PadByRepeating(noise, 2), factor);
        EXPECT_EQ(Enlarge(noise, factor),
                  picture_support::Crop(padded, 2 * factor, 2 * factor, 13 * factor, 9 * factor));
    }
}

// Every output pixel is written whatever the buffer held before, and tiny pictures stay in bounds.
TEST_F(HqTest, WritesEveryPixelOfTinyAndFullPictures) {
    const std::pair<int, int> kSizes[] = {{1, 1}, {1, 2}, {2, 1}, {3, 3}, {256, 240}};
    for (auto [width, height] : kSizes) {
        const Picture565 noise = picture_support::Noise<uint16_t>(width, height, {kBlack, kWhite, kBlue}, 9);
        for (int factor : {2, 3})
            EXPECT_EQ(Enlarge(noise, factor, 0x00), Enlarge(noise, factor, 0xFF)) << width << "x" << height;
    }
}

// Blends stay between the colours they mix: every channel lies within the range of the input's.
TEST_F(HqTest, BlendsStayWithinTheInputColours) {
    const uint16_t dark = Make565(4, 50, 2), light = Make565(28, 8, 30);
    const Picture565 noise = picture_support::Noise<uint16_t>(24, 16, {dark, light}, 1234);
    const auto a = picture_support::FromRgb888(Rgb(dark)), b = picture_support::FromRgb888(Rgb(light));
    for (int factor : {2, 3}) {
        for (uint32_t pixel : Enlarge(noise, factor).pixels) {
            const auto c = picture_support::FromRgb888(pixel);
            ASSERT_EQ(pixel >> 24, 0u);
            ASSERT_TRUE(c.red >= std::min(a.red, b.red) && c.red <= std::max(a.red, b.red));
            ASSERT_TRUE(c.green >= std::min(a.green, b.green) && c.green <= std::max(a.green, b.green));
            ASSERT_TRUE(c.blue >= std::min(a.blue, b.blue) && c.blue <= std::max(a.blue, b.blue));
        }
    }
}

}  // namespace
