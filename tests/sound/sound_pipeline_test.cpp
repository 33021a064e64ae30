// The sound pipeline: mixing, carry-over between frames, output rate and count, speed, volume
// and the output stage, driven with accumulator contents of our own.
#include "sound/sound_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/machine.h"
#include "sound/apu.h"
#include "sound/decimator.h"

namespace {

constexpr double kNtscClock = 1789772.72;
constexpr double kPalClock = 1662607.125;
// CPU cycles per frame: 262 x 341 x 16 / 48 (NTSC), 312 x 341 x 15 / 48 (PAL).
constexpr double kNtscFrameCycles = 262 * 341 * 16 / 48.0;
constexpr double kPalFrameCycles = 312 * 341 * 15 / 48.0;
// The resting level of the [0, 1] output. It is about 0.49999, a hair under one half, so the exact
// comparisons below use this constant and not 0.5f.
constexpr float kMiddle = 32767.0f / 65535.0f;

// The pulse field is the top six bits of a word. Nothing is masked, so 63 is the largest value
// that fits and higher bits are shifted out.
constexpr uint32_t PulseWord(uint32_t levelSum) {
    return levelSum << 26;
}
// The field is eight bits wide and sits right below the pulse field, so an index above 255 would
// spill into the pulse level.
constexpr uint32_t TndWord(uint32_t index) {
    return index << 18;
}

using WordAt = std::function<uint32_t(int64_t cycle)>;

// A square wave of both pulses at `hertz`, `level` each, on the region's CPU clock.
WordAt Square(double hertz, double clock, uint32_t level) {
    return [=](int64_t cycle) {
        // Counts the half periods since cycle 0; even ones are high and odd ones silent. At 1000
        // Hz on the NTSC clock a half period is 894.9 cycles, so cycle 894 gives 0 and cycle 895
        // gives 1.
        auto half = static_cast<int64_t>(std::floor(cycle * 2 * hertz / clock));
        return (half & 1) ? 0u : PulseWord(2 * level);
    };
}

WordAt Constant(uint32_t word) {
    return [=](int64_t) { return word; };
}

// Swaps the global sound state for known values around each test. A test usually calls Configure
// to build a pipeline and then runs frames: RunCycles writes words behind the carried entries, and
// FlushSound turns them into samples and leaves a new SoundOffset for the next frame.
class SoundPipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedSettings_ = coreSettings;
        coreSettings = {};
        coreSettings.soundVolume = 100;
        game_ = {};
        gameInfo = &game_;
        ClearExpansionSound();
        SetSoundSpeed(1.0);
        UseCpuFeaturesForSound(0);
    }
    void TearDown() override {
        ApuClose();
        ClearExpansionSound();
        SetSoundSpeed(1.0);
        UseCpuFeaturesForSound(0);
        // A test that stops at a failed ASSERT skips its own reset, so a pending allocation
        // failure is cancelled here as well.
        FailAllocationAfter(0);
        cycleTimestamp = 0;
        // The pointer refers to a member of this fixture and must not outlive it.
        gameInfo = nullptr;
        coreSettings = savedSettings_;
    }

    // A freshly built pipeline for the game's region.
    void Configure(int rate, int quality, int pal) {
        // Rate and quality are written straight to the settings, so the one ConfigureSoundPal call
        // builds with both. The volume is left alone, which lets a test choose it beforehand.
        coreSettings.soundRate = rate;
        coreSettings.soundQuality = quality;
        ConfigureSoundPal(pal);
        pal_ = pal;
        // The input starts again at cycle 0, so two runs after Configure get identical words and
        // can be compared sample by sample.
        cycle_ = 0;
        frameFraction_ = 0;
    }

    // One frame of `cycles` CPU cycles whose words come from `word`, with the cycle counted
    // across frames. The APU's channels are told they are up to date, so they add nothing.
    int32_t RunCycles(int32_t cycles, const WordAt& word) {
        // New words go after the SoundOffset entries carried from the last frame. The second
        // condition stops at the end of the array when a frame is longer than the room left.
        for (int32_t t = 0; t < cycles && SoundOffset + t < kSoundAccumulatorEntries; ++t)
            SoundAccumulator[SoundOffset + t] = word(cycle_ + t);
        // This has to come before FlushSound, which changes SoundOffset.
        ApuSetChannelIndices(std::min(SoundOffset + cycles, kSoundAccumulatorEntries));
        // FlushSound takes the frame's length from cycleTimestamp, so it is set just for the call
        // and put back to 0 afterwards.
        cycleTimestamp = static_cast<uint32_t>(cycles);
        int32_t produced = FlushSound();
        cycleTimestamp = 0;
        cycle_ += cycles;
        return produced;
    }

    // One frame of the region's average length.
    int32_t RunFrame(const WordAt& word) {
        // The average length is not whole, so the fraction is carried into the next frame. For
        // PAL, 33247.5 gives frames of 33247 and 33248 cycles in turn, and no cycles are lost over
        // a long run.
        frameFraction_ += pal_ ? kPalFrameCycles : kNtscFrameCycles;
        auto cycles = static_cast<int32_t>(frameFraction_);
        frameFraction_ -= cycles;
        return RunCycles(cycles, word);
    }

    // The output of `frames` frames, one vector per frame.
    std::vector<std::vector<float>> RunFrames(int frames, const WordAt& word) {
        std::vector<std::vector<float>> output;
        for (int i = 0; i < frames; ++i) {
            int32_t count = RunFrame(word);
            // The samples are copied at once because the next frame writes to the same buffer.
            output.emplace_back(SoundOutputBuffer, SoundOutputBuffer + count);
        }
        return output;
    }

    CoreSettings savedSettings_;
    GameInfo game_;
    // Selects the frame length in RunFrame. It must match the region the pipeline was built for,
    // or the sample counts come out wrong.
    int pal_ = 0;
    int64_t cycle_ = 0;
    double frameFraction_ = 0;
};

// Leaves out the frames before `from`, which lets a test skip the start, where the filters are
// still settling and the first frame is short by the entries held back.
std::vector<float> Joined(const std::vector<std::vector<float>>& frames, size_t from) {
    std::vector<float> all;
    for (size_t i = from; i < frames.size(); ++i) all.insert(all.end(), frames[i].begin(), frames[i].end());
    return all;
}

// Frequency of a signal that swings around the middle value, from its crossings of it.
double CrossingFrequency(const std::vector<float>& samples, int rate) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < kMiddle) != (samples[i] < kMiddle)) ++crossings;
    // Each period crosses the middle twice. For example, 200 crossings in 4800 samples at 48000 Hz
    // are 100 periods in 0.1 s, so 1000 Hz.
    return crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
}

// Runs without the fixture, so it saves and restores the settings itself. The tables are read
// after ApuClose and must therefore outlast the pipeline.
TEST(MixTables, EntriesFollowTheFormulas) {
    CoreSettings saved = coreSettings;
    coreSettings.soundRate = 48000;
    RebuildSound();  // builds the tables
    ApuClose();
    coreSettings = saved;

    struct Case {
        const char* table;
        int index;
        double expected;
    };
    // Index 0 is given as a plain 0.0 because the formula divides by the index. The other rows
    // cover the first and last entries and the highest level that two full pulses reach, 15 + 15 =
    // 30.
    const Case kCases[] = {
        {"pulse", 0, 0.0},       {"pulse", 1, 95.52 * 16384 / (8128.0 / 1 + 100)},
        {"pulse", 30, 4219.086}, {"pulse", 31, 95.52 * 16384 / (8128.0 / 31 + 100)},
        {"tnd", 0, 0.0},         {"tnd", 1, 163.67 * 16384 / (24329.0 / 1 + 100)},
        {"tnd", 202, 12164.589},
    };
    for (const Case& c : kCases) {
        bool pulse = std::string(c.table) == "pulse";
        double exact = pulse ? PulseMixTable.exact[c.index] : TndMixTable.exact[c.index];
        int32_t truncated = pulse ? PulseMixTable.truncated[c.index] : TndMixTable.truncated[c.index];
        EXPECT_NEAR(exact, c.expected, 0.001) << c.table << " " << c.index;
        EXPECT_EQ(truncated, static_cast<int32_t>(std::trunc(exact))) << c.table << " " << c.index;
    }
    // The entries are cut off, not rounded: 12164.589 becomes 12164. The two full levels then add
    // up to 16383.
    EXPECT_EQ(PulseMixTable.truncated[30], 4219);
    EXPECT_EQ(TndMixTable.truncated[202], 12164);
}

TEST_F(SoundPipelineTest, MixerLimitsOutOfRangeLevelsToTheLastEntries) {
    Configure(48000, 1, 0);
    struct Case {
        uint32_t word;
        int32_t expected;
    };
    // The fields can hold 63 and 255, while the last table indices are 31 and 202, so larger
    // values have to be limited before the lookup. The last row fills the 18 bits below both
    // fields, which must not affect either index.
    const Case kCases[] = {
        {PulseWord(30) | TndWord(202), 4219 + 12164},
        {0xFC000000u, PulseMixTable.truncated[31]},          // pulse field 63
        {0x03FC0000u, TndMixTable.truncated[202]},           // triangle/noise/DMC field 255
        {0xFFFC0000u, PulseMixTable.truncated[31] + 12164},  // both
        {PulseWord(1) | TndWord(1) | 0x3FFFFu, PulseMixTable.truncated[1] + TndMixTable.truncated[1]},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(PulseMixIndex(c.word), std::min<int>(c.word >> 26, 31));
        EXPECT_EQ(TndMixIndex(c.word), std::min<int>((c.word >> 18) & 0xFF, 202));
        // Below 544 entries nothing is decimated: the mixed entries stay where they are.
        ConfigureSoundPal(0);
        ASSERT_EQ(RunCycles(100, Constant(c.word)), 0);
        // The rebuild in each pass starts at offset 0, so exactly the 100 new entries are there.
        // Without it the passes would pile up and soon reach 544.
        ASSERT_EQ(SoundOffset, 100);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(static_cast<int32_t>(SoundAccumulator[i]), c.expected) << std::hex << c.word << " entry " << i;
    }
}

TEST_F(SoundPipelineTest, FrameWithoutCyclesChangesNothing) {
    Configure(48000, 1, 0);
    RunFrames(3, Square(1000, kNtscClock, 8));
    FrameSoundOutput before = GetSoundOutput();
    int32_t offset = SoundOffset;
    ASSERT_GT(before.count, 0);
    cycleTimestamp = 0;
    // The return value counts what this call produced, while GetSoundOutput still describes the
    // last real frame. The two differ on purpose of the check: 0 here, the old count there.
    EXPECT_EQ(FlushSound(), 0);
    EXPECT_EQ(GetSoundOutput().count, before.count);
    EXPECT_EQ(GetSoundOutput().samples, SoundOutputBuffer);
    EXPECT_EQ(SoundOffset, offset);
}

TEST_F(SoundPipelineTest, CarriesTheUnfilteredTailIntoTheNextFrame) {
    Configure(48000, 1, 0);
    // Every cycle a different level, so the carried entries show which cycles they came from.
    WordAt ramp = [](int64_t cycle) { return TndWord(static_cast<uint32_t>(cycle % 203)); };
    EXPECT_EQ(RunCycles(543, ramp), 0);
    // The entries used are N rounded down to a multiple of 32, less the 512 that stay behind. For
    // 543 that is 512 - 512 = 0, and one more cycle makes it 544 - 512 = 32.
    EXPECT_EQ(SoundOffset, 543);  // U = 0 below 544
    for (int i = 0; i < 543; ++i) ASSERT_EQ(static_cast<int32_t>(SoundAccumulator[i]), TndMixTable.truncated[i % 203]);

    RunCycles(1, ramp);  // N = 544: 32 entries decimated by 16, 512 kept
    EXPECT_EQ(SoundOffset, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(static_cast<int32_t>(SoundAccumulator[i]), TndMixTable.truncated[(i + 32) % 203]) << i;
    // Everything past the carried entries is cleared, so no mixed level from this frame is left
    // where the next frame's words go.
    for (int i = 512; i < kSoundAccumulatorEntries; ++i) ASSERT_EQ(SoundAccumulator[i], 0u) << i;

    struct Case {
        int32_t cycles;
        int32_t kept;  // N - ((N rounded down to 32) - 512), with N = SoundOffset + cycles
    };
    // The rows depend on their order, since each starts from the entries the row before it kept;
    // the first starts from the 512 above.
    const Case kCases[] = {
        {29780, 532},  // N = 512 + 29780 = 30292: 29760 used
        {29781, 521},  // N = 532 + 29781 = 30313: 29792 used
        {31, 520},     // N = 521 + 31 = 552: 32 used
        {100, 524},    // N = 520 + 100 = 620: 96 used
    };
    for (const Case& c : kCases) {
        // Worked out before RunCycles moves cycle_ on. In the first row, 544 + 29780 - 532 =
        // 29792, which is the old entry 0 (cycle 32) plus the 29760 entries used.
        int64_t first = cycle_ + c.cycles - c.kept;  // the cycle of carried entry 0
        RunCycles(c.cycles, ramp);
        EXPECT_EQ(SoundOffset, c.kept);
        EXPECT_EQ(static_cast<int32_t>(SoundAccumulator[0]), TndMixTable.truncated[first % 203]);
        EXPECT_EQ(static_cast<int32_t>(SoundAccumulator[c.kept - 1]), TndMixTable.truncated[(cycle_ - 1) % 203]);
        EXPECT_EQ(SoundAccumulator[c.kept], 0u);
    }
}

TEST_F(SoundPipelineTest, SamplesPerFrameFollowTheRateAndRegion) {
    struct Case {
        int rate, quality, pal;
        double perFrame;  // rate / frames per second
    };
    const Case kCases[] = {
        {48000, 1, 0, 48000 / (kNtscClock / kNtscFrameCycles)},  // about 798.7
        {48000, 0, 0, 48000 / (kNtscClock / kNtscFrameCycles)},
        {48000, 1, 1, 48000 / (kPalClock / kPalFrameCycles)},  // about 959.9
        {44100, 0, 0, 44100 / (kNtscClock / kNtscFrameCycles)},
        {22050, 1, 1, 22050 / (kPalClock / kPalFrameCycles)},
    };
    for (const Case& c : kCases) {
        Configure(c.rate, c.quality, c.pal);
        auto frames = RunFrames(70, Square(440, c.pal ? kPalClock : kNtscClock, 8));
        size_t total = 0;
        // The first ten frames are skipped: 512 or more entries of the first one are held back for
        // the filter, so it yields fewer samples than the average.
        for (size_t i = 10; i < frames.size(); ++i) {
            total += frames[i].size();
            // One frame's count is the ratio times the decimated samples, give or take the resampler's step.
            EXPECT_NEAR(static_cast<double>(frames[i].size()), c.perFrame, 2) << c.rate << " frame " << i;
        }
        // The average has a tighter limit than a single frame, because the rounding of one frame
        // is made up in later ones and must not add up to a drift.
        EXPECT_NEAR(total / 60.0, c.perFrame, 0.5) << c.rate << " Hz, pal " << c.pal;
    }
}

TEST_F(SoundPipelineTest, DoubleSpeedHalvesTheSamples) {
    for (int quality : {0, 1}) {
        Configure(44100, quality, 0);
        auto normal = RunFrames(40, Square(440, kNtscClock, 8));
        // The speed changes on the running pipeline, without a new Configure. The same cycles now
        // fill half the time, so about 734 samples a frame become 367.
        SetSoundSpeed(2.0);
        auto fast = RunFrames(40, Square(440, kNtscClock, 8));
        SetSoundSpeed(1.0);
        double normalCount = Joined(normal, 10).size(), fastCount = Joined(fast, 10).size();
        // 44100 / 55930.4 (quality 0) or / 111860.8 (quality 1) of the decimated rate; halved at speed 2.
        EXPECT_NEAR(normalCount / 30, 44100 / (kNtscClock / kNtscFrameCycles), 0.5);
        EXPECT_NEAR(fastCount / normalCount, 0.5, 0.01) << "quality " << quality;
    }
}

TEST_F(SoundPipelineTest, RateZeroTurnsSoundOff) {
    Configure(48000, 1, 0);
    RunFrames(2, Square(440, kNtscClock, 8));
    // Makes sure there is a carried tail and a working pipeline, as the zeros checked below would
    // otherwise prove nothing.
    ASSERT_GT(SoundOffset, 0);
    ASSERT_TRUE(SoundGenerationOn());

    SetSoundRate(0);
    EXPECT_FALSE(SoundGenerationOn());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RunFrame(Square(440, kNtscClock, 8)), 0);
        // The tail is dropped along with the pipeline, so turning the sound on again does not
        // begin with old entries.
        EXPECT_EQ(SoundOffset, 0);
        EXPECT_EQ(GetSoundOutput().count, 0);
    }
    SetSoundRate(48000);
    EXPECT_TRUE(SoundGenerationOn());
    RunFrames(3, Square(440, kNtscClock, 8));
    EXPECT_GT(GetSoundOutput().count, 700);
}

TEST_F(SoundPipelineTest, WithoutAGameTheSettingsAreOnlyStored) {
    // With no game the setters must not build a pipeline, only record the values that the later
    // ConfigureSoundPal call uses.
    gameInfo = nullptr;
    SetSoundQuality(1);
    SetSoundRate(44100);
    EXPECT_EQ(coreSettings.soundRate, 44100);
    EXPECT_EQ(coreSettings.soundQuality, 1);
    EXPECT_FALSE(SoundGenerationOn());
    SetSoundPal(1);
    EXPECT_FALSE(SoundGenerationOn());
    gameInfo = &game_;
    ConfigureSoundPal(1);  // the loader's call builds it
    EXPECT_TRUE(SoundGenerationOn());
    ApuClose();
    EXPECT_FALSE(SoundGenerationOn());
    EXPECT_EQ(RunFrame(Constant(0)), 0);
}

TEST_F(SoundPipelineTest, RegionChangeRebuildsOnlyWhenTheRegionDiffers) {
    Configure(48000, 1, 0);
    RunFrames(2, Square(440, kNtscClock, 8));
    // The offset shows whether a rebuild took place: a new pipeline starts at 0, while an
    // untouched one keeps its tail.
    int32_t offset = SoundOffset;
    ASSERT_GT(offset, 0);
    SetSoundPal(0);  // same region: nothing happens
    EXPECT_EQ(SoundOffset, offset);
    SetSoundPal(1);  // a new pipeline for PAL
    EXPECT_EQ(SoundOffset, 0);
    // SetSoundPal bypasses Configure, so the fixture is told by hand; otherwise RunFrame would go
    // on feeding NTSC frames of about 29780 cycles.
    pal_ = 1;
    auto frames = RunFrames(30, Square(440, kPalClock, 8));
    EXPECT_NEAR(Joined(frames, 10).size() / 20.0, 48000 / (kPalClock / kPalFrameCycles), 0.5);
}

TEST_F(SoundPipelineTest, ConstantInputSettlesOnTheMiddleValue) {
    struct Case {
        uint32_t word;
        int volume;
    };
    const Case kCases[] = {{0, 100},
                           {PulseWord(15) | TndWord(100), 100},
                           {PulseWord(30) | TndWord(202), 100},
                           {PulseWord(30) | TndWord(202), 0}};
    for (const Case& c : kCases) {
        coreSettings.soundVolume = c.volume;
        Configure(48000, 1, 0);
        auto frames = RunFrames(200, Constant(c.word));
        float lowest = kMiddle, highest = kMiddle;
        // Only the first two frames are searched, as the step from silence to the constant level
        // falls there.
        for (int i = 0; i < 2; ++i)
            for (float sample : frames[i]) lowest = std::min(lowest, sample), highest = std::max(highest, sample);
        // After 200 frames, more than three seconds, the level must be gone. The tolerance of 2e-5
        // is about 1.3 steps of 1 / 65535.
        for (float sample : frames.back()) ASSERT_NEAR(sample, kMiddle, 2e-5) << std::hex << c.word;
        // The step at the start shows before the high-pass takes it away (unless nothing moves).
        if (c.word && c.volume) {
            // The step shows before the high-pass takes it away, with its sign turned: 10249
            // (mixed) x 1.5 / 65535 = 0.235 below the middle for the first of them.
            EXPECT_LT(lowest, kMiddle - 0.15f) << std::hex << c.word;
            EXPECT_GT(kMiddle - lowest, 4 * (highest - kMiddle)) << std::hex << c.word;  // only an overshoot above
        } else {
            // With no input or no volume the output has to be the middle value exactly, from the
            // first sample on.
            for (const auto& frame : frames)
                for (float sample : frame) ASSERT_EQ(sample, kMiddle);
        }
    }
}

TEST_F(SoundPipelineTest, SquareWaveComesOutAtItsFrequency) {
    struct Case {
        int rate, quality, pal;
        double hertz;
    };
    const Case kCases[] = {
        {44100, 1, 0, 1000}, {48000, 1, 0, 1000}, {44100, 0, 0, 1000},
        {48000, 0, 1, 1000}, {48000, 1, 1, 1000}, {44100, 1, 0, 250},
    };
    for (const Case& c : kCases) {
        Configure(c.rate, c.quality, c.pal);
        auto frames = RunFrames(100, Square(c.hertz, c.pal ? kPalClock : kNtscClock, 10));
        std::vector<float> samples = Joined(frames, 20);
        // The 80 frames last at least 1.3 s, about 330 periods at 250 Hz. A crossing missed at
        // either end shifts the result by roughly 0.15 %, well inside the 0.5 % allowed.
        EXPECT_NEAR(CrossingFrequency(samples, c.rate), c.hertz, c.hertz * 0.005)
            << c.rate << " Hz, quality " << c.quality << ", pal " << c.pal;
        float low = 1, high = 0;
        for (float sample : samples) low = std::min(low, sample), high = std::max(high, sample);
        // Both pulses at 10 of 15 mix to 3090, 0.071 of the output range at volume 100, centred
        // on the middle; the filters' ringing adds a little.
        EXPECT_GT(high - low, 0.065f);
        EXPECT_LT(high - low, 0.1f);
        EXPECT_LT(high, 1.0f);
        EXPECT_GT(low, 0.0f);
        EXPECT_NEAR((high + low) / 2, kMiddle, 0.05);
    }
}

TEST_F(SoundPipelineTest, VolumeScalesTheSignalAroundTheMiddle) {
    // Each run gets a fresh pipeline and the same input from cycle 0, so samples with the same
    // index differ only by the volume. The start-up frames can be compared too.
    auto runAt = [&](int volume) {
        Configure(48000, 1, 0);
        SetSoundVolume(volume);
        return Joined(RunFrames(30, Square(700, kNtscClock, 12)), 0);
    };
    std::vector<float> full = runAt(100);
    std::vector<float> half = runAt(50);
    std::vector<float> quiet = runAt(0);
    ASSERT_EQ(full.size(), half.size());
    float largest = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        largest = std::max(largest, std::fabs(full[i] - kMiddle));
        // Half the volume must halve the distance from the middle, not the sample itself: 0.54 at
        // full volume becomes about 0.52, not 0.27.
        ASSERT_NEAR(full[i] - kMiddle, 2 * (half[i] - kMiddle), 2e-6) << i;
        ASSERT_EQ(quiet[i], kMiddle) << i;
    }
    EXPECT_GT(largest, 0.035f);  // both pulses at 12 mix to 3568: 0.082 from top to bottom
    EXPECT_EQ(coreSettings.soundVolume, 0);
}

TEST_F(SoundPipelineTest, LoudInputIsLimitedToTheOutputRange) {
    // Every channel at full level, switched on and off: 16383 x 4.5 swings past the range.
    coreSettings.soundVolume = 300;
    Configure(48000, 1, 0);
    // The level changes every 3000 cycles, a wave of about 298 Hz. The swing of 73723 reaches some
    // 36860 to either side of the middle, where only about 32767 fits, so both ends are hit.
    WordAt loud = [](int64_t cycle) { return (cycle / 3000) & 1 ? 0u : PulseWord(30) | TndWord(202); };
    auto samples = Joined(RunFrames(20, loud), 2);
    int atTop = 0, atBottom = 0;
    for (float sample : samples) {
        ASSERT_GE(sample, 0.0f);
        ASSERT_LE(sample, 1.0f);
        // Exact equality is meant here, since a limited sample lands precisely on the end of the
        // range.
        atTop += sample == 1.0f;
        atBottom += sample == 0.0f;
    }
    EXPECT_GT(atTop, 0);
    EXPECT_GT(atBottom, 0);
}

TEST_F(SoundPipelineTest, EveryDecimationFormGivesTheSameOutput) {
    struct Form {
        const char* name;
        uint32_t features;
        float tolerance;  // of the [0, 1] output: 1 is one 16-bit step, 65535
        bool available;
    };
    // The plain form must stay first, as its output becomes the reference for the others. The AVX2
    // row needs the processor's support, because the test really runs that code.
    const Form kForms[] = {
        {"plain", kCpuFeatureBase, 0, true},
        {"fixed point", kCpuFeatureBase | kCpuFeatureMmx, 4.0f / 65535, true},
        {"packed", kCpuFeatureBase | kCpuFeatureMmx | kCpuFeatureSse | kCpuFeatureSse2, 0.05f / 65535, true},
#if defined(__x86_64__) || defined(__i386__)
        {"packed AVX2", kCpuFeatureBase | kCpuFeatureSse2 | kCpuFeatureAvx2, 0.05f / 65535,
         __builtin_cpu_supports("avx2") != 0},
#endif
    };
    for (int quality : {0, 1}) {
        std::vector<float> reference;
        for (const Form& form : kForms) {
            if (!form.available) continue;
            // Chosen before Configure, so that the pipeline is built with these features already
            // in place.
            UseCpuFeaturesForSound(form.features);
            Configure(48000, quality, 0);
            std::vector<float> samples = Joined(RunFrames(20, Square(1000, kNtscClock, 9)), 0);
            if (reference.empty()) {
                reference = samples;
                continue;
            }
            ASSERT_EQ(samples.size(), reference.size()) << form.name;
            float worst = 0;
            for (size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::fabs(samples[i] - reference[i]));
            EXPECT_LE(worst, form.tolerance) << form.name << ", quality " << quality;
        }
    }
}

TEST_F(SoundPipelineTest, ExpansionSoundIsSubtractedAfterTheDcEstimate) {
    // Lambdas without captures can use these only because they are static. Static values survive a
    // repeated run of the test, hence the reset below.
    static int fills, syncs;
    static int32_t lastSync;
    fills = syncs = 0;
    lastSync = -1;
    expansionSound.fill = [] {
        ++fills;
        // The chip's output goes behind the carried entries, just as the channels' words do, for
        // the length of the frame being flushed.
        for (uint32_t t = 0; t < cycleTimestamp; ++t) ExpansionSoundBuffer[SoundOffset + t] = 500;
    };
    expansionSound.sync = [](int32_t offset) {
        ++syncs;
        lastSync = offset;
    };
    Configure(48000, 1, 0);
    // Only calls made by the frames are to be counted, so any made while the pipeline was built
    // are subtracted.
    int syncsAtStart = syncs;
    // The running estimate follows the channels' level within a few frames (about 94 Hz), so
    // what remains is the chip's output with its sign turned.
    RunFrames(20, Constant(PulseWord(20) | TndWord(120)));
    EXPECT_EQ(fills, 20);
    EXPECT_EQ(syncs - syncsAtStart, 20);
    // The sync call receives the offset at which the next frame begins, not the one this frame
    // started from.
    EXPECT_EQ(lastSync, SoundOffset);
    // The entries are unsigned, so the cast brings back the sign. The channels' constant level has
    // cancelled against the estimate, leaving 0 - 500, give or take 1.
    for (int i = 0; i < SoundOffset; ++i) ASSERT_NEAR(static_cast<int32_t>(SoundAccumulator[i]), -500, 1) << i;
    for (int i = SoundOffset; i < kSoundAccumulatorEntries; ++i) ASSERT_EQ(ExpansionSoundBuffer[i], 0) << i;
}

TEST_F(SoundPipelineTest, FailedResamplerLeavesSoundOff) {
    Configure(48000, 1, 0);
    testing::internal::CaptureStdout();
    // Armed after the first pipeline is complete, so the failure strikes the rebuild that
    // SetSoundRate starts.
    FailAllocationAfter(1);
    SetSoundRate(44100);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error allocating memory!"), std::string::npos) << printed;
    EXPECT_FALSE(SoundGenerationOn());
    EXPECT_EQ(RunFrame(Square(440, kNtscClock, 8)), 0);
    EXPECT_EQ(SoundOffset, 0);
    FailAllocationAfter(0);
    // The same rate is passed again and must build a pipeline this time, so the failed attempt may
    // not block a later one.
    SetSoundRate(44100);
    EXPECT_TRUE(SoundGenerationOn());
}

TEST_F(SoundPipelineTest, OverlongFrameStopsAtTheEndOfTheAccumulator) {
    Configure(96000, 1, 0);
    RunFrames(2, Constant(PulseWord(4)));
    // RunCycles stops writing at the end of the array but still reports the full length through
    // cycleTimestamp, so FlushSound has to limit it by itself.
    int32_t produced = RunCycles(kSoundAccumulatorEntries + 5000, Constant(PulseWord(4)));
    EXPECT_GT(produced, 0);
    EXPECT_LE(produced, kSoundOutputSamples);
    EXPECT_GE(SoundOffset, 512);
    // What is kept is always 512 plus the remainder of N divided by 32, so it lies between 512 and
    // 543 even when N is cut to the size of the array.
    EXPECT_LT(SoundOffset, 512 + 32);
}

}  // namespace
