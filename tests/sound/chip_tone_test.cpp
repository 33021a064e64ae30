// Our tone cartridges for the cartridge sound chips (testroms/*_tone.s), run by the headless
// runner with a recording: each chip's tone must come out at its pitch and at the level the
// mixing gives it, and the recording must be silent once the program has turned the tone off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "headless_runner.h"
#include "test_support.h"

namespace {

constexpr double kCpuClock = 1789772.72;
constexpr double kFrameRate = kCpuClock / (262 * 341 * 16 / 48.0);  // NTSC, 60.0988
// The tone starts two vblanks after power and stops 40 frames later (testroms/chip_tone.inc).
constexpr int kToneFrom = 10, kToneTo = 36;
constexpr int kSilenceFrom = 62, kSilenceTo = 88;
constexpr int kFrames = 90;

// With a chip in the mix the pipeline takes mix = APU - chip buffer, and the output stage turns
// the mix into 1.5 x its high-passed value, inverted (volume 100). A square whose buffer level
// steps by `chipSwing` therefore swings by 1.5 x chipSwing in the 16-bit samples.
constexpr double kOutputGain = 1.5;

struct ChipTone {
    const char* rom;
    double hertz;
    double chipSwing;  // the level step of the chip's pulse in the expansion buffer
    // Of the recording's samples, the share above the middle. The chips that add their level
    // (VRC6, FME-07) come out with the pulse upwards, the ones that subtract it (MMC5, Namco 106)
    // with the pulse downwards, as the console's own channels.
    double shareAbove;
};
const ChipTone kTones[] = {
    // Pulse sounding 12 of 16 steps, volume x 128, added: high three quarters of the time.
    {"vrc6_tone", kCpuClock / (16.0 * 254), 15 * 128, 0.75},
    // Pulse sounding 2 of 8 steps, volume x 256, subtracted: low a quarter of the time.
    {"mmc5_tone", kCpuClock / (16.0 * 254), 15 * 256, 0.75},
    // 4 of 16 samples at 15, subtracted; two half cycles a cycle, each (volume x 576716 x sample) >> 16.
    {"namco106_tone", 2 * kCpuClock / 15 * 3867 / 131072 / 16, 2.0 * ((15u * 576716u * 15u) >> 16), 0.75},
    // A square, volume x 96.
    {"fme07_tone", kCpuClock / (32.0 * 127), 15 * 96, 0.5},
};

// The 16-bit mono samples of a WAV file as the recorder writes it (44-byte header), or nothing.
std::vector<int16_t> ReadSamples(const std::vector<uint8_t>& file, uint32_t* rate) {
    if (file.size() < 44 || memcmp(file.data(), "RIFF", 4) || memcmp(file.data() + 8, "WAVEfmt ", 8) ||
        memcmp(file.data() + 36, "data", 4) || LoadLE32(file.data() + 40) != file.size() - 44)
        return {};
    *rate = LoadLE32(file.data() + 24);
    std::vector<int16_t> samples((file.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(file[44 + 2 * i] | file[45 + 2 * i] << 8);
    return samples;
}

struct Measure {
    double hertz = 0;
    double swing = 0;  // mean of the samples above the mean minus mean of those below
    double shareAbove = 0;
};

Measure MeasureSquare(const std::vector<int16_t>& samples, size_t begin, size_t end, uint32_t rate,
                      double expectedSwing) {
    Measure measure;
    if (end > samples.size() || end <= begin) return measure;
    double mean = 0;
    for (size_t i = begin; i < end; ++i) mean += samples[i];
    mean /= static_cast<double>(end - begin);
    double above = 0, below = 0;
    size_t aboveCount = 0, belowCount = 0;
    // Rising passes through the middle, a quarter of the swing apart against the ripple.
    const double hysteresis = expectedSwing / 4;
    bool low = samples[begin] < mean;
    size_t firstRise = 0, lastRise = 0, rises = 0;
    for (size_t i = begin; i < end; ++i) {
        double s = samples[i];
        if (s > mean) {
            above += s;
            ++aboveCount;
        } else {
            below += s;
            ++belowCount;
        }
        if (low && s > mean + hysteresis) {
            low = false;
            if (!rises++) firstRise = i;
            lastRise = i;
        } else if (!low && s < mean - hysteresis) {
            low = true;
        }
    }
    if (rises >= 2) measure.hertz = static_cast<double>(rises - 1) * rate / static_cast<double>(lastRise - firstRise);
    if (aboveCount && belowCount)
        measure.swing = above / static_cast<double>(aboveCount) - below / static_cast<double>(belowCount);
    measure.shareAbove = static_cast<double>(aboveCount) / static_cast<double>(end - begin);
    return measure;
}

TEST(ChipTone, EachChipSoundsAtItsPitchAndMixingLevelThenFallsSilent) {
    struct Setting {
        int rate, quality;
    };
    for (const ChipTone& tone : kTones) {
        for (Setting setting : {Setting{48000, 1}, Setting{44100, 0}}) {
            std::string label = std::string(tone.rom) + ", " + std::to_string(setting.rate) + " Hz, quality " +
                                std::to_string(setting.quality);
            test_support::TemporaryDirectory home;
            std::string rom = test_support::Quote(std::string(KESTALUNE_TESTROM_DIR "/") + tone.rom + ".nes");
            test_support::RunResult run = test_support::RunHeadless(
                "--frames " + std::to_string(kFrames) + " --wav tone.wav --rate " + std::to_string(setting.rate) +
                    " --soundq " + std::to_string(setting.quality) + " " + rom,
                home);
            ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.output;
            uint32_t rate = 0;
            std::vector<int16_t> samples = ReadSamples(test_support::ReadWholeFile(home.File("tone.wav")), &rate);
            ASSERT_EQ(rate, static_cast<uint32_t>(setting.rate)) << label;
            const double perFrame = rate / kFrameRate;
            ASSERT_GE(samples.size(), static_cast<size_t>(kSilenceTo * perFrame)) << label;

            const double swing = kOutputGain * tone.chipSwing;
            Measure measure = MeasureSquare(samples, static_cast<size_t>(kToneFrom * perFrame),
                                            static_cast<size_t>(kToneTo * perFrame), rate, swing);
            EXPECT_NEAR(measure.hertz, tone.hertz, tone.hertz * 0.01) << label;
            EXPECT_NEAR(measure.swing, swing, swing * 0.05) << label;
            EXPECT_NEAR(measure.shareAbove, tone.shareAbove, 0.05) << label;

            // Off for more than 20 frames: the step off the tone has died away in the high-pass.
            int loudest = 0;
            for (size_t i = static_cast<size_t>(kSilenceFrom * perFrame);
                 i < static_cast<size_t>(kSilenceTo * perFrame); ++i)
                loudest = std::max(loudest, std::abs(int{samples[i]}));
            EXPECT_LE(loudest, 4) << label;
        }
    }
}

}  // namespace
