// The mode a set of video settings asks for.
#include "drivers/host/video_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

VideoRequest DefaultRequest() {
    VideoRequest request{};
    request.openGlAvailable = true;
    request.openGl = true;
    request.xScale = 2.5;
    request.yScale = 2.0;
    request.xScaleFull = 2.5;
    request.yScaleFull = 2.0;
    request.fullscreenDepth = 8;
    request.fullscreenWidth = 640;
    request.fullscreenHeight = 480;
    request.firstLine = 8;
    request.lastLine = 231;
    return request;
}

TEST(VideoMode, SizesForTheSettings) {
    struct Case {
        const char* what;
        void (*change)(VideoRequest&);
        int width, height, depth;
        bool openGl;
        double xScale, yScale;
    };
    // In a window the width is 256 × scale, or 240 × scale with clipped sides (240 × 2 = 480).
    // Without OpenGL 2.5 is cut to 2, which gives 512, while the hq3x scaler sets the scale
    // itself: 3 makes 768 by 672. In full screen the size is the requested 640 by 480 whatever the
    // scale. The requested depth of 8 shows up only in full screen without OpenGL; the other cases
    // have 0 or the depth of their scaler.
    const Case kCases[] = {
        {"default window with OpenGL", [](VideoRequest&) {}, 640, 448, 0, true, 2.5, 2.0},
        {"default window without OpenGL: whole scales", [](VideoRequest& r) { r.openGl = false; }, 512, 448, 0, false,
         2, 2},
        {"no OpenGL library", [](VideoRequest& r) { r.openGlAvailable = false; }, 512, 448, 0, false, 2, 2},
        {"clipped sides", [](VideoRequest& r) { r.openGl = false, r.clipSides = true; }, 480, 448, 0, false, 2, 2},
        {"hq3x scaler turns OpenGL off", [](VideoRequest& r) { r.scalerWindow = 2; }, 768, 672, 32, false, 3, 3},
        {"scale2x keeps the depth", [](VideoRequest& r) { r.scalerWindow = 3; }, 512, 448, 0, false, 2, 2},
        {"2xSaI at 16 bits", [](VideoRequest& r) { r.scalerWindow = 5; }, 512, 448, 16, false, 2, 2},
        {"scaler kind 9 counts as none", [](VideoRequest& r) { r.scalerWindow = 9; }, 640, 448, 0, true, 2.5, 2},
        {"PAL lines", [](VideoRequest& r) { r.firstLine = 0, r.lastLine = 239; }, 640, 480, 0, true, 2.5, 2},
        {"full screen is the full-screen size", [](VideoRequest& r) { r.fullscreen = true; }, 640, 480, 0, true, 2.5,
         2},
        {"full screen depth without OpenGL", [](VideoRequest& r) { r.fullscreen = true, r.openGl = false; }, 640, 480,
         8, false, 2, 2},
        {"full screen scaler uses its own setting",
         [](VideoRequest& r) { r.fullscreen = true, r.scalerWindow = 2, r.scalerFullscreen = 0; }, 640, 480, 0, true,
         2.5, 2},
        {"full screen OpenGL stretched past the width",
         [](VideoRequest& r) { r.fullscreen = true, r.xScaleFull = 3, r.stretchX = true; }, 640, 480, 0, true, 3, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        VideoRequest request = DefaultRequest();
        c.change(request);
        VideoMode mode = ComputeVideoMode(request);
        ASSERT_EQ(mode.error, nullptr) << mode.error;
        EXPECT_EQ(mode.width, c.width);
        EXPECT_EQ(mode.height, c.height);
        EXPECT_EQ(mode.depth, c.depth);
        EXPECT_EQ(mode.openGl, c.openGl);
        // Exact comparison works because 2, 2.5 and 3 have exact binary representations.
        EXPECT_EQ(mode.xScale, c.xScale);
        EXPECT_EQ(mode.yScale, c.yScale);
    }
}

TEST(VideoMode, ScalersTurnTheEffectsOff) {
    VideoRequest request = DefaultRequest();
    request.effectsWindow = 3;
    // Checked first without a scaler, so the 0 below can only come from the scaler.
    EXPECT_EQ(ComputeVideoMode(request).effects, 3);
    request.scalerWindow = 4;
    EXPECT_EQ(ComputeVideoMode(request).effects, 0);
}

TEST(VideoMode, ScalesOutOfBounds) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        void (*change)(VideoRequest&);
        const char* error;
    };
    // In full screen 3 × 256 = 768 exceeds 640 and 2.2 × 224 = 492.8 exceeds 480. The last two
    // cases guard the arithmetic: converting a double too large for an integer is undefined in
    // C++, so the bounds must be tested before the conversion, and ordered comparisons with NaN
    // are false, so asking only whether a scale is too small or too large would let it through.
    const Case kCases[] = {
        {"x scale 0.01", [](VideoRequest& r) { r.xScale = 0.01; }, "xscale out of bounds."},
        {"y scale 0", [](VideoRequest& r) { r.yScale = 0; }, "yscale out of bounds."},
        {"x scale below 1 without OpenGL truncates to 0", [](VideoRequest& r) { r.openGl = false, r.xScale = 0.5; },
         "xscale out of bounds."},
        {"full screen 3 x 256 is wider than 640", [](VideoRequest& r) { r.fullscreen = true, r.xScaleFull = 3; },
         "xscale out of bounds."},
        {"full screen too tall", [](VideoRequest& r) { r.fullscreen = true, r.yScaleFull = 2.2; },
         "yscale out of bounds."},
        {"stretching needs OpenGL",
         [](VideoRequest& r) { r.fullscreen = true, r.openGl = false, r.xScaleFull = 3, r.stretchX = true; },
         "xscale out of bounds."},
        {"absurd scale", [](VideoRequest& r) { r.xScale = 1e300; }, "xscale out of bounds."},
        {"not a number", [](VideoRequest& r) { r.openGl = false, r.yScale = kNan; }, "yscale out of bounds."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        VideoRequest request = DefaultRequest();
        c.change(request);
        VideoMode mode = ComputeVideoMode(request);
        ASSERT_NE(mode.error, nullptr);
        EXPECT_STREQ(mode.error, c.error);
    }
}

// 15 and 30 lie between supported depths, so a check of the limits 8 and 32 alone would not do.
TEST(VideoMode, SupportedDepths) {
    for (int depth : {8, 16, 24, 32}) EXPECT_TRUE(SupportedDepth(depth)) << depth;
    for (int depth : {0, 1, 4, 15, 30, 64}) EXPECT_FALSE(SupportedDepth(depth)) << depth;
}

}  // namespace
