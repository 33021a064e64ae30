// Scale2x and Scale3x: the published rules on small patterns worked out by hand, and their edges.
#include "drivers/common/scale2x.h"

#include <gtest/gtest.h>

#include "picture_support.h"

namespace {

using picture_support::Picture;
using Indices = Picture<uint8_t>;

Indices FromRows(const std::vector<std::vector<uint8_t>>& rows) {
    Indices picture(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.At(x, y) = rows[y][x];
    return picture;
}

Indices Enlarge(const Indices& in, int factor, uint8_t fill = 0) {
    return picture_support::Scale<uint8_t>(in, factor, factor == 2 ? Scale2x : Scale3x, fill);
}

struct Case {
    const char* name;
    int factor;
    std::vector<std::vector<uint8_t>> in, out;
};

// A = 0, B = 1. Outside the picture the border repeats, so the corner pixel of "corner" sees its
// own colour above and to the left.
const Case kCases[] = {
    {"corner 2x", 2, {{0, 1}, {1, 1}}, {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
    {"diagonal line 2x",
     2,
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {{1, 1, 0, 0, 0, 0},
      {1, 0, 1, 0, 0, 0},
      {0, 1, 1, 1, 0, 0},
      {0, 0, 1, 1, 1, 0},
      {0, 0, 0, 1, 0, 1},
      {0, 0, 0, 0, 1, 1}}},
    {"corner 3x",
     3,
     {{0, 1}, {1, 1}},
     {{0, 0, 0, 1, 1, 1},
      {0, 0, 1, 1, 1, 1},
      {0, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1}}},
    // Opposite neighbours equal (b == h): nothing changes, every pixel just grows.
    {"vertical stripe 2x", 2, {{0, 1, 0}}, {{0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0}}},
    {"vertical stripe 3x",
     3,
     {{0, 1, 0}},
     {{0, 0, 0, 1, 1, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 0}}},
};

TEST(Scale2xTest, HandWorkedPatterns) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Enlarge(FromRows(c.in), c.factor), FromRows(c.out));
    }
}

// The block grown from the middle pixel of a 3 x 3 neighbourhood, one rule at a time:
//   a b c
//   d e f
//   g h i
struct BlockCase {
    const char* name;
    int factor;
    std::vector<std::vector<uint8_t>> neighbourhood, block;
};
const BlockCase kBlockCases[] = {
    {"2x b == h: no edge", 2, {{0, 1, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 0}, {0, 0}}},
    {"2x corner d == b", 2, {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {{1, 0}, {0, 0}}},
    {"2x lone pixel kept", 2, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {{1, 1}, {1, 1}}},
    {"2x b == f and d == h", 2, {{2, 1, 2}, {3, 0, 1}, {2, 3, 2}}, {{0, 1}, {3, 0}}},
    {"3x d == b, e != c and g", 3, {{1, 1, 2}, {1, 0, 0}, {2, 0, 0}}, {{1, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
    {"3x b == h: no edge", 3, {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {"3x b == f, d == h, e == a == i", 3, {{0, 1, 0}, {2, 0, 1}, {0, 2, 0}}, {{0, 0, 1}, {0, 0, 0}, {2, 0, 0}}},
    {"3x b == f, d == h, e != a only", 3, {{5, 1, 0}, {2, 0, 1}, {0, 2, 0}}, {{0, 1, 1}, {2, 0, 0}, {2, 0, 0}}},
    {"3x b == f, d == h, e != a, i", 3, {{5, 1, 0}, {2, 0, 1}, {0, 2, 5}}, {{0, 1, 1}, {2, 0, 1}, {2, 2, 0}}},
};

TEST(Scale2xTest, RulesOnHandWorkedNeighbourhoods) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        const Indices out = Enlarge(FromRows(c.neighbourhood), c.factor);
        EXPECT_EQ(picture_support::Crop(out, c.factor, c.factor, c.factor, c.factor), FromRows(c.block));
    }
}

TEST(Scale2xTest, FlatPictureStaysFlat) {
    for (int factor : {2, 3}) {
        const Indices flat(7, 5, 0x2A);
        EXPECT_EQ(Enlarge(flat, factor), Indices(7 * factor, 5 * factor, 0x2A)) << factor;
    }
}

// Only colours of the input appear: the scalers copy, they never blend.
TEST(Scale2xTest, OutputUsesOnlyInputColours) {
    const Indices noise = picture_support::Noise<uint8_t>(16, 9, {3, 17, 40}, 5);
    for (int factor : {2, 3}) {
        for (uint8_t pixel : Enlarge(noise, factor).pixels) EXPECT_TRUE(pixel == 3 || pixel == 17 || pixel == 40);
    }
}

// Scaling a picture gives the middle of what scaling it with extra copies of its border gives.
TEST(Scale2xTest, EdgesRepeatTheBorder) {
    const Indices noise = picture_support::Noise<uint8_t>(11, 7, {1, 2, 3}, 77);
    for (int factor : {2, 3}) {
        const Indices padded = Enlarge(picture_support::PadByRepeating(noise, 2), factor);
        EXPECT_EQ(Enlarge(noise, factor),
                  picture_support::Crop(padded, 2 * factor, 2 * factor, 11 * factor, 7 * factor))
            << factor;
    }
}

// Every output pixel is written, whatever the buffer held; and tiny pictures stay in bounds.
TEST(Scale2xTest, WritesEveryPixelOfTinyAndFullPictures) {
    const std::pair<int, int> kSizes[] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}, {256, 240}};
    for (auto [width, height] : kSizes) {
        const Indices noise = picture_support::Noise<uint8_t>(width, height, {0, 9}, width * 31 + height);
        for (int factor : {2, 3})
            EXPECT_EQ(Enlarge(noise, factor, 0x00), Enlarge(noise, factor, 0xFF)) << width << "x" << height;
    }
}

// A pitch wider than the picture: the pixels past each row are left alone.
TEST(Scale2xTest, KeepsToTheDestinationRows) {
    const Indices in = FromRows({{0, 1}, {1, 1}});
    std::vector<uint8_t> out(4 * 10, 0xEE);
    Scale2x(in.pixels.data(), 2, out.data(), 10, 2, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 10; ++x) EXPECT_EQ(out[y * 10 + x], 0xEE);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[10 + 1], 1);
}

}  // namespace
