// Our demo cartridge on the boards whose interrupt times its split under the title: the MMC5's
// scanline interrupt and the VRC4's prescaled counter must put the split on the line the MMC3's
// counter does, frame after frame while the lower part scrolls.
#include <zlib.h>

#include <string>
#include <vector>

#include "board_harness.h"

namespace {

using namespace board_harness;

constexpr int kFrames = 150;

class DemoBoards : public BoardHarness {
  protected:
    // The CRC of every drawn frame of the demo on that board.
    std::vector<uint32_t> Frames(const char* rom) {
        std::vector<uint32_t> crcs;
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame((std::string(KESTALUNE_TESTROM_DIR "/") + rom).c_str());
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(game, nullptr) << output;
        if (!game) return crcs;
        for (int frame = 0; frame < kFrames; ++frame) {
            EmulatedFrameResult result = EmulateFrame(0);
            crcs.push_back(result.picture ? static_cast<uint32_t>(crc32(0, result.picture, kFrameBytes)) : 0);
        }
        EXPECT_EQ(Cpu::cpu.jammed, 0) << rom;
        UnloadGame();
        return crcs;
    }
};

TEST_F(DemoBoards, SplitLandsOnTheMmc3Line) {
    const std::vector<uint32_t> mmc3 = Frames("demo_mmc3.nes");
    ASSERT_EQ(mmc3.size(), static_cast<size_t>(kFrames));
    ASSERT_NE(mmc3[kFrames - 1], mmc3[kFrames - 2]) << "the lower part does not scroll";
    for (const char* rom : {"demo_mmc5.nes", "demo_vrc4.nes"}) {
        std::vector<uint32_t> frames = Frames(rom);
        ASSERT_EQ(frames.size(), mmc3.size()) << rom;
        int differing = 0;
        for (int frame = 0; frame < kFrames; ++frame) differing += frames[frame] != mmc3[frame];
        EXPECT_EQ(differing, 0) << rom << ": frames unlike the MMC3 demo's";
    }
}

}  // namespace
