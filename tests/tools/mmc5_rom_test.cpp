// Our MMC5 program (testroms/mmc5.s) through the runner's $6000 protocol: PRG modes, work RAM
// and its protect pair, the multiplier, ExRAM, nametable mapping, fill mode, both CHR sets and
// the scanline interrupt must all pass on the iNES mapper-5 board; then its split-screen picture.
#include <filesystem>
#include <string>

#include "headless_runner.h"
#include "test_support.h"

namespace {

using test_support::RunHeadless;
using test_support::RunResult;

class Mmc5Rom : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::exists(path_)) << path_ << " was not assembled"; }
    RunResult Run(const std::string& options) { return RunHeadless(options + " " + test_support::Quote(path_), home_); }

    std::string path_ = KESTALUNE_TESTROM_DIR "/mmc5.nes";
    test_support::TemporaryDirectory home_;
};

TEST_F(Mmc5Rom, EveryCheckPasses) {
    // The checks take about six frames; the limit leaves room.
    RunResult run = Run("--test-rom --frames 60");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("MMC5 passed"), std::string::npos) << run.output;
}

// After its checks the program shows a vertical split: 12 tile columns from ExRAM on CHR page
// 1, scrolled by 8 tile rows, whose attributes colour screen rows 112-127 of it; the rest from
// the nametable on page 0. Looked at and found right (yellow columns 0-95 with a light blue band,
// red beside them).
TEST_F(Mmc5Rom, ShowsTheVerticalSplitAfterItsChecks) {
    RunResult run = Run("--frames 30 --frame-crc");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("frame crc32 68a6d8fc"), std::string::npos) << run.output;
}

}  // namespace
