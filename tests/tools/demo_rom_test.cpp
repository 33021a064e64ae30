// The start-up demo cartridge (testroms/demo.s) through the real loader and frame driver: it
// must run, split the screen on sprite 0, scroll smoothly, draw its balls and obey pad 1.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "media/game_path.h"
#include "test_support.h"

namespace {

using Frame = std::vector<uint8_t>;

// Facts about the demo's screen, as demo.s lays it out.
constexpr uint16_t kSplitMissesAddress = 0x0000;           // frames whose sprite-0 hit never came
constexpr int kTitleFirstRow = 8, kTitleEndRow = 56;       // the still band above the divider
constexpr int kGroundFirstRow = 196, kGroundEndRow = 232;  // below every ball, above the overscan
constexpr int kBalls = 16;                                 // OAM slots 1-16
constexpr int kNoShift = 1000;

class DemoRomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("sav"));
        SetPortDevice(0, kPortGamepad, &pads_, 0);
        std::string path = KESTALUNE_TESTROM_DIR "/demo.nes";
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not assembled";
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(path.c_str());
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(game, nullptr) << output;
    }
    void TearDown() override {
        UnloadGame();
        ShutdownCore();
        SetPortDevice(0, kPortNone, nullptr, 0);
    }

    // Runs up to and including frame `last` (frames count from 1), holding `buttons` on pad 1
    // during frames first..first+2, and returns that frame's picture.
    Frame RunTo(int last, uint8_t buttons = 0, int first = 0) {
        for (; framesRun_ < last; ++framesRun_) {
            int frame = framesRun_ + 1;
            pads_ = (frame >= first && frame < first + 3) ? buttons : 0;
            EmulateFrame(0);
        }
        return Frame(frameBuffer, frameBuffer + kFrameBytes);
    }

    static uint8_t Colour(const Frame& frame, int row, int x) { return frame[row * kFrameWidth + x] & 0x3F; }

    // The s for which after[x] == before[x + s] on every ground pixel that both frames show, or
    // kNoShift when no single s in -32..32 fits.
    static int GroundShift(const Frame& before, const Frame& after) {
        int found = kNoShift;
        for (int s = -32; s <= 32; ++s) {
            bool fits = true;
            for (int row = kGroundFirstRow; row < kGroundEndRow && fits; ++row)
                for (int x = 0; x < kFrameWidth && fits; ++x)
                    if (x + s >= 0 && x + s < kFrameWidth) fits = Colour(after, row, x) == Colour(before, row, x + s);
            if (!fits) continue;
            if (found != kNoShift) return kNoShift;
            found = s;
        }
        return found;
    }

    uint32_t pads_ = 0;
    int framesRun_ = 0;
    test_support::TemporaryDirectory directory_;
};

TEST_F(DemoRomTest, RunsWithoutJammingAndSplitsOnSpriteZeroEveryFrame) {
    Frame frame = RunTo(120);
    EXPECT_EQ(int{Cpu::cpu.jammed}, 0);
    EXPECT_EQ(int{WorkRam()[kSplitMissesAddress]}, 0) << "frames without a sprite-0 hit";
    std::set<uint8_t> colours;
    for (int row = 0; row < kFrameHeight; ++row)
        for (int x = 0; x < kFrameWidth; ++x) colours.insert(Colour(frame, row, x));
    // Backdrop, title, stars, ground and four kinds of ball.
    EXPECT_GE(colours.size(), 12u);
}

TEST_F(DemoRomTest, EveryBallIsDrawnWhereItsSpriteSays) {
    Frame frame = RunTo(120);
    int drawn = 0;
    for (int slot = 1; slot <= kBalls; ++slot) {
        const uint8_t* sprite = &Ppu::ppu.oam[slot * 4];
        ASSERT_LT(sprite[0], 0xEF) << "slot " << slot << " is off screen";
        // A ball's middle pixel (row 4, column 4 of its tile) is colour 2 of its palette; a
        // sprite is drawn one line below its Y.
        uint8_t want = Ppu::ppu.paletteRam[0x10 + (sprite[2] & 3) * 4 + 2] & 0x3F;
        if (Colour(frame, sprite[0] + 1 + 4, sprite[3] + 4) == want) ++drawn;
    }
    // A ball hidden behind another one with a lower slot is the only excuse.
    EXPECT_GE(drawn, kBalls - 2);
}

TEST_F(DemoRomTest, GroundScrollsOnePixelAFrameUnderAStillTitleAndPadOneSteersIt) {
    struct Case {
        const char* what;
        uint8_t buttons;  // held from frame 100 for three frames
        int shift;        // of the ground from frame 110 to frame 120
        int colourShift;  // added to each ball's palette
    };
    const Case kCases[] = {
        {"no button", 0, 10, 0},
        {"A reverses the scroll", kPadA, -10, 0},
        {"B recolours the balls", kPadB, 10, 1},
        {"both", kPadA | kPadB, -10, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PowerMachine();
        framesRun_ = 0;
        Frame before = RunTo(110, c.buttons, 100);
        Frame after = RunTo(120, c.buttons, 100);
        EXPECT_EQ(GroundShift(before, after), c.shift);
        // The title band keeps its shapes; only its colours cycle.
        int moved = 0;
        uint8_t backdrop = Ppu::ppu.paletteRam[0] & 0x3F;
        for (int row = kTitleFirstRow; row < kTitleEndRow; ++row)
            for (int x = 0; x < kFrameWidth; ++x)
                moved += (Colour(before, row, x) == backdrop) != (Colour(after, row, x) == backdrop);
        EXPECT_EQ(moved, 0);
        for (int ball = 0; ball < kBalls; ++ball)
            EXPECT_EQ(Ppu::ppu.oam[(ball + 1) * 4 + 2] & 3, (ball + c.colourShift) & 3) << "ball " << ball;
        EXPECT_EQ(int{WorkRam()[kSplitMissesAddress]}, 0);
    }
}

}  // namespace
