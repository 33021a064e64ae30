// The headless runner as scripts use it: exit codes, the nestest trace, the test-ROM protocol.
#include <sys/wait.h>

#include <cstdlib>

#include "headless_runner.h"
#include "test_support.h"

namespace {

using test_support::RunHeadless;
using test_support::RunResult;

// The trace is written by the runner process to a file in the temporary home and compared line by
// line after it exits, so argument parsing and loading are covered along with the processor.
TEST(Headless, NestestTraceMatchesTheReferenceLogThroughTheRealLoader) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    test_support::TemporaryDirectory home;
    std::string tracePath = home.File("nestest.trace");
    RunResult run =
        RunHeadless("--nestest --frames 2 --trace '" + tracePath + "' '" + roms + "/other/nestest.nes'", home);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::ifstream expectedFile(roms + "/other/nestest.log");
    std::ifstream actualFile(tracePath);
    int lines = 0;
    // The reference log sets the length of the comparison. The trace may go on past its end, but
    // stopping short of it fails.
    for (std::string want, got; std::getline(expectedFile, want); ++lines) {
        ASSERT_TRUE(std::getline(actualFile, got)) << "trace ends at line " << lines;
        // PC and bytes, A through SP, then the cycle count. The values the disassembly shows
        // differ where the log assumes zeroed RAM; the PPU column is the picture unit's own.
        ASSERT_EQ(got.substr(0, 16), want.substr(0, 16)) << "line " << lines + 1;
        ASSERT_EQ(got.substr(48, 25), want.substr(48, 25)) << "line " << lines + 1;
        // The cycle count is found by its label in each line separately, which skips the picture
        // unit's column before it and needs no fixed position.
        ASSERT_EQ(got.substr(got.find("CYC:")), want.substr(want.find("CYC:"))) << "line " << lines + 1;
    }
    // A log that could not be opened would give zero rounds of the loop and no failure there, so
    // the count proves that the whole log was compared.
    EXPECT_EQ(lines, 8991);
}

TEST(Headless, TestRomProtocolGivesTheVerdictAsExitCode) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    test_support::TemporaryDirectory home;
    RunResult pass =
        RunHeadless("--test-rom --frames 600 '" + roms + "/instr_test-v5/rom_singles/01-basics.nes'", home);
    EXPECT_EQ(pass.exitCode, 0) << pass.output;
    EXPECT_NE(pass.output.find("Passed"), std::string::npos) << pass.output;

    // The same ROM that passes above is cut off after 5 frames, before it has a verdict. Status 3
    // lets a script tell running out of frames from a pass (0) and from bad arguments (2).
    RunResult limit = RunHeadless("--test-rom --frames 5 '" + roms + "/instr_test-v5/rom_singles/01-basics.nes'", home);
    EXPECT_EQ(limit.exitCode, 3) << limit.output;
}

// No test ROMs are required here, so these checks run even where that collection is not installed.
TEST(Headless, BadArgumentsExitWithStatusTwoAndSayWhy) {
    test_support::TemporaryDirectory home;
    struct Case {
        std::string arguments;
        const char* message;
    };
    // The messages are fragments looked for anywhere in the output. The test creates none of the
    // games named, so the option errors must be reported without a game that loads. The
    // missing.nes path lies in the new home folder, which guarantees that it does not exist.
    const Case kCases[] = {
        {"", "no game file given"},
        {"--frames", "--frames needs a number"},
        {"--frames ten game.nes", "whole number"},
        {"--bogus game.nes", "unknown option --bogus"},
        {"'" + home.File("missing.nes") + "'", "cannot load"},
        {"a.nes b.nes", "only one game file"},
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(c.arguments, home);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

// Only the labels and the frame count are checked, since the speed differs from machine to machine
// and from run to run.
TEST(Headless, FrameCrcAndBenchReport) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    test_support::TemporaryDirectory home;
    RunResult run = RunHeadless("--frames 3 --frame-crc --bench '" + roms + "/other/nestest.nes'", home);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("frame crc32 "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("frames 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("frames per second"), std::string::npos) << run.output;
}

}  // namespace
