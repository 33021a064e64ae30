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

// A white pixel at the corner of a black area. In 2xSaI the junction and both edge middles are
// taken by the black diagonal; Super Eagle halves only the quadrant the black wraps round.
TEST(SaiTest, LonePixelAtACorner) {
    const Picture565 in = FromRows({{kWhite, kBlack}, {kBlack, kBlack}});
    const Picture565 allBlack(4, 4, kBlack);
    Picture565 sai = allBlack, eagle = allBlack;
    sai.At(0, 0) = kWhite;
    eagle.At(0, 0) = eagle.At(1, 0) = eagle.At(0, 1) = kWhite;
    eagle.At(1, 1) = kHalfGrey;
    EXPECT_EQ(Enlarge(in, Scale2xSaI), sai);
    EXPECT_EQ(Enlarge(in, ScaleSuperEagle), eagle);
    // Super 2xSaI: the quadrant crossed by the black diagonal is half grey, the one beside the
    // plain edge above takes a quarter of that edge's average (three parts white, one part grey).
    const Picture565 super = Enlarge(in, ScaleSuper2xSaI);
    EXPECT_EQ(super.At(0, 0), kWhite);
    EXPECT_EQ(super.At(1, 1), kHalfGrey);
    EXPECT_EQ(super.At(1, 0), Make565(27, 55, 27));
    EXPECT_EQ(super.At(3, 3), kBlack);
}

TEST(SaiTest, FlatPictureStaysFlat) {
    const uint16_t colour = Make565(20, 41, 9);
    for (const Named& s : kScalers)
        EXPECT_EQ(Enlarge(Picture565(9, 5, colour), s.scaler), Picture565(18, 10, colour)) << s.name;
}

// One-pixel lines, straight and diagonal: the pixels nearer the line's colour than the background
// form one connected line that covers every pixel of the original.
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
                    const bool covered = nearLine(out.At(2 * x, 2 * y)) || nearLine(out.At(2 * x + 1, 2 * y)) ||
                                         nearLine(out.At(2 * x, 2 * y + 1)) || nearLine(out.At(2 * x + 1, 2 * y + 1));
                    EXPECT_TRUE(covered) << s.name << " at " << x << "," << y;
                }
            }
        }
    }
}

// Super Eagle leaves straight edges alone: a line along a row or a column only grows.
TEST(SaiTest, SuperEagleKeepsStraightLinesSharp) {
    Picture565 horizontal(10, 7, kBlue), vertical(10, 7, kBlue);
    for (int x = 0; x < 10; ++x) horizontal.At(x, 3) = kYellow;
    for (int y = 0; y < 7; ++y) vertical.At(4, y) = kYellow;
    for (const Picture565* in : {&horizontal, &vertical}) {
        const Picture565 out = Enlarge(*in, ScaleSuperEagle);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.At(x, y), in->At(x / 2, y / 2));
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
