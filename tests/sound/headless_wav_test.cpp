// The headless runner's sound options: a recording of the whole run, and their errors; and our
// tone cartridge (testroms/tone.s) measured from the recorded samples.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "headless_runner.h"
#include "test_support.h"
#include "wave_measure.h"

namespace {

using test_support::FindStretches;
using test_support::MeasureTone;
using test_support::ReadWave;
using test_support::RunHeadless;
using test_support::RunResult;
using test_support::Stretch;
using test_support::ToneMeasure;
using test_support::WaveFile;

const std::string kDemo = "'" KESTALUNE_TESTROM_DIR "/demo.nes'";
const std::string kTone = "'" KESTALUNE_TESTROM_DIR "/tone.nes'";

TEST(HeadlessWav, RecordsTheRunAtTheRequestedRate) {
    struct Case {
        std::string options;
        uint32_t rate;
        double perFrame;  // rate / frames per second of the region
    };
    const Case kCases[] = {
        {"", 48000, 798.7},
        {"--rate 44100 --soundq 1", 44100, 733.8},
        {"--pal --rate 48000 --soundq 0", 48000, 959.9},  // the demo runs on either system
    };
    for (const Case& c : kCases) {
        test_support::TemporaryDirectory home;
        RunResult run = RunHeadless("--frames 60 --wav take.wav " + c.options + " " + kDemo, home);
        ASSERT_EQ(run.exitCode, 0) << c.options << "\n" << run.output;
        std::vector<uint8_t> file = test_support::ReadWholeFile(home.File("take.wav"));
        ASSERT_GE(file.size(), 44u) << c.options;
        EXPECT_FALSE(std::filesystem::exists(home.File("take.wav.rec")));
        EXPECT_EQ(LoadLE32(file.data() + 24), c.rate) << c.options;
        EXPECT_EQ(LoadLE32(file.data() + 4), file.size() - 8) << c.options;
        uint32_t dataBytes = LoadLE32(file.data() + 40);
        EXPECT_EQ(dataBytes, file.size() - 44) << c.options;
        // All 60 frames but the first, whose samples are still in the filters.
        double samples = dataBytes / 2.0;
        EXPECT_GT(samples, 59 * c.perFrame) << c.options;
        EXPECT_LT(samples, 60 * c.perFrame + 2) << c.options;
    }
}

TEST(HeadlessWav, RefusesBadSoundOptions) {
    test_support::TemporaryDirectory home;
    test_support::WriteWholeFile(home.File("old.wav"), {'o', 'l', 'd'});
    struct Case {
        std::string arguments;
        const char* message;
    };
    const Case kCases[] = {
        {"--wav", "--wav needs a file name"},
        {"--rate fast " + kDemo, "--rate needs a whole number"},
        {"--rate 4000 " + kDemo, "--rate takes 0 (sound off) or 8192 to 96000 Hz"},
        {"--rate 192000 " + kDemo, "--rate takes 0 (sound off) or 8192 to 96000 Hz"},
        {"--soundq 2 " + kDemo, "--soundq takes 0 or 1"},
        {"--wav x.wav --rate 0 " + kDemo, "--wav needs sound"},
        {"--wav old.wav " + kDemo, "Error opening old.wav: File exists"},
        {"--wav no/such/x.wav " + kDemo, "cannot record the sound to \"no/such/x.wav\""},
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(c.arguments, home);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    EXPECT_EQ(test_support::ReadWholeFile(home.File("old.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(home.File("x.wav")));
}

TEST(HeadlessWav, UsageNamesTheSoundOptions) {
    test_support::TemporaryDirectory home;
    RunResult run = RunHeadless("--help", home);
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--wav FILE", "--rate HZ", "--soundq N"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option << "\n" << run.output;
}

// What testroms/tone.s plays: pulse 1 at timer period 253, duty 50 %, constant volume 15, for
// 30 frames; then 30 frames of silence; and again.
constexpr double kNtscCpuClock = 1789772.72;
constexpr double kNtscFrameRate = kNtscCpuClock / (262 * 341 * 16 / 48.0);  // 60.0988
constexpr int kTonePeriod = 253;
constexpr int kToneVolume = 15;
constexpr int kToneFrames = 30;
constexpr int kRestFrames = 30;
// The pulse timer counts CPU cycles by two, its duty sequence has eight steps.
constexpr double kToneHertz = kNtscCpuClock / (16.0 * (kTonePeriod + 1));  // 440.4
// The pulse mixing table at level 15 (truncated, as mixed without an expansion chip), and the
// output stage's gain at volume 100 (x 1.5), in 16-bit sample steps: the square's full swing
// around the rest level 0.
const double kToneSwing = std::trunc(95.52 * 16384 / (8128.0 / kToneVolume + 100)) * 1.5;  // 3657

TEST(HeadlessWav, ToneCartridgeSoundsAtItsPitchAndLevelAndRestsAtTheMiddle) {
    struct Case {
        uint32_t rate;
        int quality;
    };
    const Case kCases[] = {{44100, 0}, {48000, 0}, {44100, 1}, {48000, 1}};
    for (const Case& c : kCases) {
        std::string label = std::to_string(c.rate) + " Hz, quality " + std::to_string(c.quality);
        test_support::TemporaryDirectory home;
        // Tone from about frame 3: four whole stretches between the first and the last.
        RunResult run = RunHeadless("--frames 210 --wav tone.wav --rate " + std::to_string(c.rate) + " --soundq " +
                                        std::to_string(c.quality) + " " + kTone,
                                    home);
        ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.output;
        WaveFile wave = ReadWave(test_support::ReadWholeFile(home.File("tone.wav")));
        ASSERT_EQ(wave.error, "") << label;
        ASSERT_EQ(wave.rate, c.rate) << label;

        std::vector<Stretch> stretches = FindStretches(wave.samples, wave.rate, kToneSwing);
        // The first stretch holds the power-on transient and the last one is cut short.
        ASSERT_GE(stretches.size(), 6u) << label;
        const size_t window = wave.rate / 100;
        int tones = 0, rests = 0;
        for (size_t k = 1; k + 1 < stretches.size(); ++k) {
            const Stretch& stretch = stretches[k];
            std::string where = label + ", stretch " + std::to_string(k) + (stretch.tone ? " (tone)" : " (rest)");
            // Whole 10 ms windows: a stretch is its frames' length to within two of them.
            double seconds = static_cast<double>(stretch.end - stretch.begin) / wave.rate;
            EXPECT_NEAR(seconds, (stretch.tone ? kToneFrames : kRestFrames) / kNtscFrameRate, 0.02) << where;
            if (stretch.tone) {
                ++tones;
                ToneMeasure tone = MeasureTone(wave.samples, stretch, wave.rate, kToneSwing);
                EXPECT_NEAR(tone.hertz, kToneHertz, kToneHertz * 0.01) << where;
                // The filters keep the square's swing to within 2 % (the decimation filter of
                // quality 0 has a DC gain of 0.9967; the high-pass's tilt takes a little more).
                EXPECT_NEAR(tone.swing, kToneSwing, kToneSwing * 0.03) << where;
                // Each edge overshoots by about 9 % of the swing in the band-limited output,
                // and the high-pass adds its tilt and the settling of the rest level.
                EXPECT_GE(tone.peakToPeak, kToneSwing * 0.97) << where;
                EXPECT_LE(tone.peakToPeak, kToneSwing * 1.45) << where;
                continue;
            }
            ++rests;
            // The step off the tone (half its swing) dies away in the high-pass: after a quarter
            // of a second its slower stage (24 Hz, a 42 ms time constant) has left about one
            // step. The last two windows may hold the next tone's start.
            int worst = 0;
            size_t stop = stretch.end - std::min(stretch.end, 2 * window);
            for (size_t i = (stretch.begin + stretch.end) / 2; i < stop; ++i)
                worst = std::max(worst, std::abs(int{wave.samples[i]}));
            EXPECT_LE(worst, 4) << where;
        }
        EXPECT_GE(tones, 2) << label;
        EXPECT_GE(rests, 2) << label;
    }
}

// The first executable called `name` on PATH, or "".
std::string FindProgram(const char* name) {
    const char* path = getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + name;
        if (std::filesystem::is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

TEST(HeadlessWav, StandardReaderAcceptsTheRecording) {
    std::string python = FindProgram("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not on PATH: the check with Python's wave module is skipped";
    struct Case {
        uint32_t rate;
        int quality;
    };
    const Case kCases[] = {{44100, 0}, {48000, 1}};
    for (const Case& c : kCases) {
        std::string label = std::to_string(c.rate) + " Hz, quality " + std::to_string(c.quality);
        test_support::TemporaryDirectory home;
        RunResult run = RunHeadless("--frames 40 --wav tone.wav --rate " + std::to_string(c.rate) + " --soundq " +
                                        std::to_string(c.quality) + " " + kTone,
                                    home);
        ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.output;
        size_t bytes = test_support::ReadWholeFile(home.File("tone.wav")).size();
        ASSERT_GT(bytes, 44u) << label;
        size_t frames = (bytes - 44) / 2;
        // The reader's own view of the header, and the byte count of every frame it reads.
        std::string script =
            "import sys, wave\n"
            "w = wave.open(sys.argv[1], 'rb')\n"
            "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype(),"
            " len(w.readframes(w.getnframes())))\n";
        test_support::WriteWholeFile(home.File("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
        FILE* pipe = popen(
            ("'" + python + "' '" + home.File("read.py") + "' '" + home.File("tone.wav") + "' 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string printed;
        char buffer[512];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) printed.append(buffer, got);
        int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << "\n" << printed;
        std::string expected = "1 2 " + std::to_string(c.rate) + " " + std::to_string(frames) + " NONE " +
                               std::to_string(2 * frames) + "\n";
        EXPECT_EQ(printed, expected) << label;
    }
}

}  // namespace
