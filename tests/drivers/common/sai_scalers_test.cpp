// 2xSaI, Super 2xSaI and Super Eagle: hand-worked blocks, lines, blends and edges.
#include "drivers/common/sai_scalers.h"

#include <gtest/gtest.h>

#include "picture_support.h"

namespace {

using picture_support::Picture;
using Picture565 = Picture<uint16_t>;
using Scaler = void (*)(const uint16_t*, int, uint8_t*, int, int, int);

constexpr uint16_t Make565(int red5, int green6, int blue5) {
    return static_cast<uint16_t>(red5 << 11 | green6 << 5 | blue5);
}

constexpr uint16_t kBlack = 0x0000, kWhite = 0xFFFF, kHalfGrey = 0x7BEF;  // kHalfGrey: (15, 31, 15)
constexpr uint16_t kBlue = Make565(0, 0, 31), kYellow = Make565(31, 63, 0);

struct Named {
    const char* name;
    Scaler scaler;
};
const Named kScalers[] = {{"2xSaI", Scale2xSaI}, {"Super 2xSaI", ScaleSuper2xSaI}, {"Super Eagle", ScaleSuperEagle}};

Picture565 Enlarge(const Picture565& in, Scaler scaler, uint8_t fill = 0) {
    return picture_support::Scale<uint16_t>(in, 2, scaler, fill);
}

Picture565 FromRows(const std::vector<std::vector<uint16_t>>& rows) {
    Picture565 picture(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.At(x, y) = rows[y][x];
    return picture;
}

// 2xSaI samples each pixel, the middles of its right and lower edges and the junction below right.
// Across a vertical edge the middle is the average; past the last column the border repeats.
TEST(SaiTest, TwoXSaIOnAVerticalEdge) {
    EXPECT_EQ(Enlarge(FromRows({{kBlack, kWhite}}), Scale2xSaI),
              FromRows({{kBlack, kHalfGrey, kWhite, kWhite}, {kBlack, kHalfGrey, kWhite, kWhite}}));
}

// Output pixels as (x, y, colour) over a background; everything not listed is the background.
struct Spot {
    int x, y;
    uint16_t colour;
};

Picture565 Painted(int width, int height, uint16_t background, std::initializer_list<Spot> spots) {
    Picture565 picture(width, height, background);
    for (const Spot& spot : spots) picture.At(spot.x, spot.y) = spot.colour;
    return picture;
}

constexpr uint16_t kQuarterGrey = 0x39E7;  // (7, 15, 7): half of kHalfGrey

// A white pixel at (2, 2) of a 5 x 5 black picture.
//   2xSaI, block of (2, 2): A white, B C D black; B = C is a diagonal pair, so the junction is
//   black and the edge middles (no ring support for either colour) are averages. The blocks of
//   (1, 2) and (2, 1) see the white as their B or C with A = D black: the middle towards it is
//   the average. A plus of grey round the white.
//   Super 2xSaI: in the block of (2, 2) the black pair B = C takes both right-hand pixels and the
//   bottom left is C; the block of (2, 1) has A = D black and takes C (the white) at its bottom
//   left. The white stays one pixel wide and two tall.
//   Super Eagle: every block round the junctions of the white takes a quarter of it (half of the
//   half), in the quadrant nearest the white: a 2 x 2 of quarter grey, one pixel up and left.
TEST(SaiTest, LonePixelByHand) {
    const Picture565 in = Painted(5, 5, kBlack, {{2, 2, kWhite}});
    struct Case {
        const char* name;
        Scaler scaler;
        Picture565 expected;
    };
    const Case kCases[] = {
        {"2xSaI", Scale2xSaI,
         Painted(10, 10, kBlack,
                 {{4, 4, kWhite}, {5, 4, kHalfGrey}, {4, 5, kHalfGrey}, {3, 4, kHalfGrey}, {4, 3, kHalfGrey}})},
        {"Super 2xSaI", ScaleSuper2xSaI, Painted(10, 10, kBlack, {{4, 4, kWhite}, {4, 3, kWhite}})},
        {"Super Eagle", ScaleSuperEagle,
         Painted(10, 10, kBlack,
                 {{3, 3, kQuarterGrey}, {4, 3, kQuarterGrey}, {3, 4, kQuarterGrey}, {4, 4, kQuarterGrey}})},
    };
    for (const Case& c : kCases) EXPECT_EQ(Enlarge(in, c.scaler), c.expected) << c.name;
}

// A white falling diagonal on black, block by block away from the border. On the line both
// diagonals of A B / C D are pairs; the ring (all black) votes for the white: 2xSaI keeps the
// junction white and averages the middles; Super 2xSaI takes A for both right-hand pixels and C
// (black) at the bottom left; Super Eagle keeps A and D and averages the other two. Right of the
// line (A = D black, C white) and below it (B white) the middle towards the white is the average
// for 2xSaI and Super Eagle, while Super 2xSaI takes the white C whole at its bottom left.
TEST(SaiTest, DiagonalLineByHand) {
    Picture565 in(6, 6, kBlack);
    for (int i = 0; i < 6; ++i) in.At(i, i) = kWhite;
    struct Case {
        const char* name;
        Scaler scaler;
        Picture565 onLine, rightOfLine, belowLine;  // the 2 x 2 blocks of (2, 2), (3, 2) and (2, 3)
    };
    const Case kCases[] = {
        {"2xSaI", Scale2xSaI, FromRows({{kWhite, kHalfGrey}, {kHalfGrey, kWhite}}),
         FromRows({{kBlack, kBlack}, {kHalfGrey, kBlack}}), FromRows({{kBlack, kHalfGrey}, {kBlack, kBlack}})},
        {"Super 2xSaI", ScaleSuper2xSaI, FromRows({{kWhite, kWhite}, {kBlack, kWhite}}),
         FromRows({{kBlack, kBlack}, {kWhite, kBlack}}), Picture565(2, 2, kBlack)},
        {"Super Eagle", ScaleSuperEagle, FromRows({{kWhite, kHalfGrey}, {kHalfGrey, kWhite}}),
         FromRows({{kBlack, kBlack}, {kHalfGrey, kBlack}}), FromRows({{kBlack, kHalfGrey}, {kBlack, kBlack}})},
    };
    for (const Case& c : kCases) {
        const Picture565 out = Enlarge(in, c.scaler);
        EXPECT_EQ(picture_support::Crop(out, 4, 4, 2, 2), c.onLine) << c.name;
        EXPECT_EQ(picture_support::Crop(out, 6, 4, 2, 2), c.rightOfLine) << c.name;
        EXPECT_EQ(picture_support::Crop(out, 4, 6, 2, 2), c.belowLine) << c.name;
    }
}

// A one-pixel checkerboard: both diagonals of every block are pairs and the ring votes even.
// 2xSaI averages the middles and the junction (A, then grey); Super 2xSaI keeps A and C on the
// left and averages A B on the right; Super Eagle keeps A and D and takes C (= B) for the others,
// so the checkerboard comes out at the output's own pixel size.
TEST(SaiTest, CheckerboardByHand) {
    Picture565 in(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) in.At(x, y) = (x + y) % 2 ? kBlack : kWhite;
    struct Case {
        const char* name;
        Scaler scaler;
        Picture565 white;  // the block of a white pixel; a black one has white and black swapped
    };
    const Case kCases[] = {
        {"2xSaI", Scale2xSaI, FromRows({{kWhite, kHalfGrey}, {kHalfGrey, kHalfGrey}})},
        {"Super 2xSaI", ScaleSuper2xSaI, FromRows({{kWhite, kHalfGrey}, {kBlack, kHalfGrey}})},
        {"Super Eagle", ScaleSuperEagle, FromRows({{kWhite, kBlack}, {kBlack, kWhite}})},
    };
    const auto swapped = [](Picture565 block) {
        for (uint16_t& pixel : block.pixels) pixel = pixel == kWhite ? kBlack : pixel == kBlack ? kWhite : pixel;
        return block;
    };
    for (const Case& c : kCases) {
        const Picture565 out = Enlarge(in, c.scaler);
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 5; ++x)
                EXPECT_EQ(picture_support::Crop(out, 2 * x, 2 * y, 2, 2),
                          in.At(x, y) == kWhite ? c.white : swapped(c.white))
                    << c.name << " at " << x << "," << y;
    }
}

TEST(SaiTest, FlatPictureStaysFlat) {
    const uint16_t colour = Make565(20, 41, 9);
    for (const Named& s : kScalers)
        EXPECT_EQ(Enlarge(Picture565(9, 5, colour), s.scaler), Picture565(18, 10, colour)) << s.name;
}

// One-pixel lines, straight and diagonal: the pixels nearer the line's colour than the background
// form one connected line that covers every pixel of the original, in its own block or, with the
// half-pixel shift of sampling at the junctions, one output pixel up or left of it.
TEST(SaiTest, LinesStayConnected) {
    Picture565 horizontal(12, 9, kBlue), vertical(12, 9, kBlue), falling(12, 12, kBlue), rising(12, 12, kBlue);
    for (int x = 0; x < 12; ++x) horizontal.At(x, 4) = kYellow;
    for (int y = 0; y < 9; ++y) vertical.At(5, y) = kYellow;
    for (int i = 0; i < 12; ++i) falling.At(i, i) = rising.At(11 - i, i) = kYellow;
    const auto nearLine = [](uint16_t pixel) {
        const auto rgb = picture_support::From565(pixel);
        return picture_support::DistanceSquared(rgb, picture_support::From565(kYellow)) <
               picture_support::DistanceSquared(rgb, picture_support::From565(kBlue));
    };
    for (const Named& s : kScalers) {
        for (const Picture565* line : {&horizontal, &vertical, &falling, &rising}) {
            const Picture565 out = Enlarge(*line, s.scaler);
            EXPECT_TRUE(picture_support::EightConnected(out, nearLine)) << s.name;
            for (int y = 0; y < line->height; ++y) {
                for (int x = 0; x < line->width; ++x) {
                    if (line->At(x, y) != kYellow) continue;
                    bool covered = false;
                    for (int oy = std::max(2 * y - 1, 0); oy <= 2 * y + 1; ++oy)
                        for (int ox = std::max(2 * x - 1, 0); ox <= 2 * x + 1; ++ox)
                            covered |= nearLine(out.At(ox, oy));
                    EXPECT_TRUE(covered) << s.name << " at " << x << "," << y;
                }
            }
        }
    }
}

// Super Eagle on a straight line (yellow on blue): no block has a diagonal pair, so every output
// pixel is three quarters of its own pixel of A B / C D and a quarter of the average of the other
// diagonal. The line moves up (left) by one output pixel and each side of it takes an eighth of
// the other colour: 3/4 yellow + 1/8 yellow + 1/8 blue is (27, 55, 3), and the same the other way
// round is (3, 7, 27).
TEST(SaiTest, SuperEagleSoftensStraightLinesByAnEighth) {
    constexpr uint16_t kMostlyYellow = Make565(27, 55, 3), kMostlyBlue = Make565(3, 7, 27);
    Picture565 horizontal(10, 7, kBlue), vertical(7, 10, kBlue);
    for (int i = 0; i < 10; ++i) horizontal.At(i, 3) = vertical.At(3, i) = kYellow;
    const uint16_t kAcross[14] = {kBlue,       kBlue, kBlue, kBlue, kMostlyBlue, kMostlyYellow, kMostlyYellow,
                                  kMostlyBlue, kBlue, kBlue, kBlue, kBlue,       kBlue,         kBlue};
    const Picture565 wide = Enlarge(horizontal, ScaleSuperEagle), tall = Enlarge(vertical, ScaleSuperEagle);
    for (int along = 0; along < 20; ++along)
        for (int across = 0; across < 14; ++across) {
            ASSERT_EQ(wide.At(along, across), kAcross[across]) << along << "," << across;
            ASSERT_EQ(tall.At(across, along), kAcross[across]) << across << "," << along;
        }
}

// The packed-pixel blends never carry from one field into the next: every field of the output lies
// within the range of that field over the input.
TEST(SaiTest, BlendsStayWithinTheInputColours) {
    const uint16_t dark = Make565(4, 50, 2), light = Make565(28, 8, 30);
    const Picture565 noise = picture_support::Noise<uint16_t>(24, 16, {dark, light}, 99);
    const auto a = picture_support::From565(dark), b = picture_support::From565(light);
    for (const Named& s : kScalers) {
        int blended = 0;
        for (uint16_t pixel : Enlarge(noise, s.scaler).pixels) {
            const auto c = picture_support::From565(pixel);
            ASSERT_TRUE(c.red >= std::min(a.red, b.red) && c.red <= std::max(a.red, b.red)) << s.name;
            ASSERT_TRUE(c.green >= std::min(a.green, b.green) && c.green <= std::max(a.green, b.green)) << s.name;
            ASSERT_TRUE(c.blue >= std::min(a.blue, b.blue) && c.blue <= std::max(a.blue, b.blue)) << s.name;
            blended += pixel != dark && pixel != light;
        }
        EXPECT_GT(blended, 0) << s.name;  // the noise has diagonals to smooth
    }
}

TEST(SaiTest, EdgesRepeatTheBorder) {
    const Picture565 noise = picture_support::Noise<uint16_t>(13, 9, {kBlack, kWhite, kBlue, kYellow}, 4242);
    for (const Named& s : kScalers) {
        const Picture565 padded = Enlarge(picture_support::PadByRepeating(noise, 3), s.scaler);
        EXPECT_EQ(Enlarge(noise, s.scaler), picture_support::Crop(padded, 6, 6, 26, 18)) << s.name;
    }
}

TEST(SaiTest, WritesEveryPixelOfTinyAndFullPictures) {
    const std::pair<int, int> kSizes[] = {{1, 1}, {1, 2}, {2, 1}, {3, 3}, {256, 240}};
    for (const Named& s : kScalers) {
        for (auto [width, height] : kSizes) {
            const Picture565 noise = picture_support::Noise<uint16_t>(width, height, {kBlack, kWhite, kBlue}, 17);
            EXPECT_EQ(Enlarge(noise, s.scaler, 0x00), Enlarge(noise, s.scaler, 0xFF))
                << s.name << " " << width << "x" << height;
        }
    }
}

}  // namespace
