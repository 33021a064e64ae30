// Our disk program testroms/fds_tone.s, booted by our BIOS stand-in, measured from the runner's
// recording: the Disk System's sound channel at its pitch and level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fds_image.h"
#include "headless_runner.h"
#include "test_support.h"
#include "wave_measure.h"

namespace {

using test_support::RunHeadless;
using test_support::RunResult;

// What the program plays: a square of wave entries 63 and 0 at frequency 1031, volume gain 32,
// master volume 2/2, modulation off. One wave cycle every 2^22 / F CPU cycles.
constexpr double kNtscCpuClock = 1789772.72;
constexpr int kFrequency = 1031;
constexpr double kHertz = kNtscCpuClock * kFrequency / 4194304.0;  // 439.95
// The channel adds t + t/2 with t = 63 x 32 x 4 / 2 while the wave is high, and 0 while it is
// low; the output stage's gain at volume 100 is 1.5: the swing in 16-bit sample steps.
constexpr double kSwing = (4032 + 2016) * 1.5;  // 9072

TEST(FdsTone, DiskProgramPlaysTheWaveAtItsPitchAndLevel) {
    struct Case {
        uint32_t rate;
        int quality;
    };
    const Case kCases[] = {{48000, 0}, {44100, 1}};
    for (const Case& c : kCases) {
        std::string label = std::to_string(c.rate) + " Hz, quality " + std::to_string(c.quality);
        test_support::TemporaryDirectory home;
        test_support::InstallAssembledBios(home);
        std::string disk = test_support::CopyAssembledDisk(home, "fds_tone.fds");
        RunResult run = RunHeadless("--frames 90 --wav tone.wav --rate " + std::to_string(c.rate) + " --soundq " +
                                        std::to_string(c.quality) + " " + test_support::Quote(disk),
                                    home, 60);
        ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.output;
        test_support::WaveFile wave = test_support::ReadWave(test_support::ReadWholeFile(home.File("tone.wav")));
        ASSERT_EQ(wave.error, "") << label;

        // Silence while the BIOS loads the program, then the tone to the end.
        std::vector<test_support::Stretch> stretches = test_support::FindStretches(wave.samples, wave.rate, kSwing);
        ASSERT_EQ(stretches.size(), 2u) << label;
        EXPECT_FALSE(stretches[0].tone) << label;
        EXPECT_LT(static_cast<double>(stretches[1].begin) / wave.rate, 0.2) << label << ": the program boots late";
        test_support::ToneMeasure tone = test_support::MeasureTone(wave.samples, stretches[1], wave.rate, kSwing);
        EXPECT_NEAR(tone.hertz, kHertz, kHertz * 0.01) << label;
        // As for the pulse tone: the filters and the high-pass's tilt keep the swing within 3 %,
        // the edges overshoot in the band-limited output.
        EXPECT_NEAR(tone.swing, kSwing, kSwing * 0.03) << label;
        EXPECT_GE(tone.peakToPeak, kSwing * 0.97) << label;
        EXPECT_LE(tone.peakToPeak, kSwing * 1.45) << label;
    }
}

}  // namespace
