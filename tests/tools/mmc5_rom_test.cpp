// Our MMC5 program (testroms/mmc5.s) through the runner's $6000 protocol: PRG modes, work RAM
// and its protect pair, the multiplier, ExRAM, nametable mapping, fill mode and the scanline
// interrupt must all pass on the iNES mapper-5 board; then its split-screen picture.
#include <filesystem>
#include <string>

#include "headless_runner.h"
#include "test_support.h"

namespace {

using test_support::RunHeadless;
using test_support::RunResult;

TEST(Mmc5Rom, EveryCheckPasses) {
    std::string path = KESTALUNE_TESTROM_DIR "/mmc5.nes";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not assembled";
    test_support::TemporaryDirectory home;
    // The checks take about six frames; the limit leaves room.
    RunResult run = RunHeadless("--test-rom --frames 60 " + test_support::Quote(path), home);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("MMC5 passed"), std::string::npos) << run.output;
}

// After its checks the program shows a vertical split: 12 tile columns from ExRAM on CHR page
// 1, scrolled by 8 tile rows, whose attributes colour screen rows 112-127 of it; the rest from
// the nametable on page 0. Looked at and found right (yellow columns 0-95 with a light blue band,
// red beside them).
TEST(Mmc5Rom, ShowsTheVerticalSplitAfterItsChecks) {
    std::string path = KESTALUNE_TESTROM_DIR "/mmc5.nes";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not assembled";
    test_support::TemporaryDirectory home;
    RunResult run = RunHeadless("--frames 30 --frame-crc " + test_support::Quote(path), home);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("frame crc32 68a6d8fc"), std::string::npos) << run.output;
}

}  // namespace
