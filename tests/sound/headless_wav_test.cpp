// The headless runner's sound options: a recording of the whole run, and their errors.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "test_support.h"

namespace {

struct RunResult {
    int exitCode;
    std::string output;
};

RunResult RunHeadless(const std::string& arguments, const test_support::TemporaryDirectory& home) {
    std::string command =
        "cd '" + home.Path() + "' && HOME='" + home.Path() + "' '" KESTALUNE_HEADLESS "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

const std::string kDemo = "'" KESTALUNE_TESTROM_DIR "/demo.nes'";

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
        EXPECT_FALSE(std::filesystem::exists(home.File("take.wav.tmp")));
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

}  // namespace
