// Frame pacing: the period per region and speed, which frames are drawn, and late frames.
#include "drivers/host/pacing.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/machine.h"

using Pacing::pacing;

namespace {

constexpr uint32_t kNtscRate = 1008307711;  // 60.0998 frames per second, 8.24 fixed point
constexpr uint32_t kPalRate = 838977920;    // 50.0070

TEST(PacingArithmetic, PeriodsForEachRegionAndSpeed) {
    struct Case {
        const char* what;
        int multiple;
        uint32_t rate;
        uint64_t wantRate;
        PaceTime wantPeriod;  // 100 ns units
    };
    const Case kCases[] = {
        {"NTSC", 1, kNtscRate, 3938701, 166389},
        {"PAL", 1, kPalRate, 3277257, 199972},
        {"NTSC fast-forward 4", 4, kNtscRate, 15754807, 41597},
        {"PAL fast-forward 10", 10, kPalRate, 32772575, 19997},
        {"speed 0 counts as 1", 0, kNtscRate, 3938701, 166389},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint64_t rate = TargetRate(c.multiple, c.rate);
        EXPECT_EQ(rate, c.wantRate);
        EXPECT_EQ(FramePeriod(rate), c.wantPeriod);
    }
    // Fast-forward runs at the multiple of the console rate: 4 x 60.0998 frames per second.
    EXPECT_NEAR(1e7 / FramePeriod(TargetRate(4, kNtscRate)), 4 * 60.0998, 0.01);
    EXPECT_NEAR(FramePeriod(TargetRate(1, kPalRate)) / 1e4, 19.997, 0.001);
}

TEST(PacingArithmetic, FrameSkipAndFastForwardChooseTheDrawnFrames) {
    struct Case {
        int speed, frameSkip;
        int wantModulus;
    };
    const Case kCases[] = {
        {1, 0, 1}, {1, 2, 3}, {4, 0, 4}, {4, 2, 4}, {2, 5, 6}, {10, 0, 10}, {1, -5, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", frame skip " << c.frameSkip);
        EXPECT_EQ(FrameModulus(c.speed, c.frameSkip), c.wantModulus);
        pacing.frameCounter = 0;
        int drawn = 0;
        for (int frame = 0; frame < 120; ++frame) drawn += NextFrameSkip(c.speed, c.frameSkip) == 0;
        EXPECT_EQ(drawn, 120 / c.wantModulus);
    }
}

// A clock the test moves by hand; sleeping moves it by the time slept, and a sleep of 0 ms, which
// only yields, by a tenth of a millisecond.
struct FakeClock {
    static PaceTime now;
    static std::vector<uint32_t> sleeps;
    static PaceTime Now() { return now; }
    static void Sleep(uint32_t milliseconds) {
        sleeps.push_back(milliseconds);
        now += milliseconds ? milliseconds * kPaceUnitsPerMillisecond : kPaceUnitsPerMillisecond / 10;
    }
};
PaceTime FakeClock::now;
std::vector<uint32_t> FakeClock::sleeps;
constexpr PaceClock kFakeClock = {FakeClock::Now, FakeClock::Sleep};

class PacingTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());  // NTSC until a PAL game loads
        SetSpeed(1);
        pacing.droppedPictures = 0;
        FakeClock::now = 1'000'000'000;
        FakeClock::sleeps.clear();
        pacing.lastFrameTime = FakeClock::now;
    }
    void TearDown() override { ShutdownCore(); }
};

TEST_F(PacingTest, OnTimeFrameWaitsOutItsPeriodAndAdvancesByExactlyOnePeriod) {
    ASSERT_EQ(pacing.period, 166389u);
    PaceTime start = pacing.lastFrameTime;
    FakeClock::now += 50'000;  // 5 ms of emulation
    EXPECT_TRUE(WaitForFrame(0, false, false, kFakeClock));
    // 11.6 ms are left: 11 ms, then sleeps of 0 ms (the rest rounded down) until a period passed.
    ASSERT_FALSE(FakeClock::sleeps.empty());
    EXPECT_EQ(FakeClock::sleeps.front(), 11u);
    EXPECT_GE(FakeClock::now - start, pacing.period);
    EXPECT_EQ(pacing.lastFrameTime, start + 166389);  // no drift from the sleeps' rounding
}

TEST_F(PacingTest, SoundWrittenOrNoThrottleNeverSleeps) {
    PaceTime start = pacing.lastFrameTime;
    FakeClock::now += 10'000;
    EXPECT_TRUE(WaitForFrame(800, false, false, kFakeClock));
    EXPECT_EQ(pacing.lastFrameTime, start + pacing.period) << "on time: one period on, ahead of the clock";
    pacing.lastFrameTime = FakeClock::now;
    FakeClock::now += 10'000;
    EXPECT_TRUE(WaitForFrame(0, false, true, kFakeClock));
    EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(PacingTest, SoundLimitedFrameTakesTheClockAsItIs) {
    FakeClock::now += 500'000;
    EXPECT_TRUE(WaitForFrame(800, true, false, kFakeClock));
    EXPECT_EQ(pacing.lastFrameTime, FakeClock::now);
}

TEST_F(PacingTest, LateFramesLosePicturesInRunsOfAtMostFour) {
    // Each frame takes 2 periods: all late. Pictures 1-4 are dropped, the fifth is kept, and so on.
    std::vector<bool> kept;
    for (int frame = 0; frame < 10; ++frame) {
        FakeClock::now += 2 * pacing.period;
        kept.push_back(WaitForFrame(0, false, false, kFakeClock));
        EXPECT_EQ(pacing.lastFrameTime, FakeClock::now) << "a late frame without sound restarts from now";
    }
    EXPECT_EQ(kept, (std::vector<bool>{false, false, false, false, true, false, false, false, false, true}));
    EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(PacingTest, PictureShownEndsTheRunOfDroppedOnes) {
    FakeClock::now += 2 * pacing.period;
    EXPECT_FALSE(WaitForFrame(0, false, false, kFakeClock));
    FakeClock::now += 2 * pacing.period;
    EXPECT_FALSE(WaitForFrame(0, false, false, kFakeClock));
    PictureHandedOver();
    EXPECT_EQ(pacing.droppedPictures, 0);
}

TEST_F(PacingTest, LateThresholdIsOnePointThreePeriods) {
    struct Case {
        PaceTime behind;
        bool wantKept;
    };
    const Case kCases[] = {
        {216306, true},  // just under 1.3 x 166389 = 216306.8
        {216307, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.behind);
        pacing.droppedPictures = 0;
        pacing.lastFrameTime = FakeClock::now;
        FakeClock::now += c.behind;
        EXPECT_EQ(WaitForFrame(0, false, false, kFakeClock), c.wantKept);
    }
}

TEST_F(PacingTest, LastFrameTimeAheadOfTheClockCountsAsLate) {
    // Without throttling nothing waits, so the frame time runs ahead of the clock.
    pacing.lastFrameTime = FakeClock::now + 5 * pacing.period;
    EXPECT_FALSE(WaitForFrame(0, false, true, kFakeClock));
    EXPECT_EQ(pacing.lastFrameTime, FakeClock::now);
}

TEST_F(PacingTest, LateFrameWithSoundKeepsItsFrameTime) {
    PaceTime start = pacing.lastFrameTime;
    FakeClock::now += 3 * pacing.period;
    EXPECT_FALSE(WaitForFrame(800, false, false, kFakeClock));
    EXPECT_EQ(pacing.lastFrameTime, start);
}

}  // namespace
