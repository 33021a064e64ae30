// The light guns: trigger, light sensing on the drawn pixels, their timing, and the cursors.
#include <cstring>
#include <string>
#include <vector>

#include "core/ppu.h"
#include "core/ppu_render.h"
#include "device_fixture.h"
#include "test_support.h"

namespace {

using namespace device_fixture;

// The first base colour the photodiode sees, and one it does not.
int BrightColour() {
    for (int i = 0; i < 64; ++i)
        if (LightSense::IsBright(static_cast<uint8_t>(i))) return i;
    return -1;
}

class ZapperTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        Load();
        bright_ = BrightColour();
        ASSERT_GE(bright_, 0);
        const RgbColour& white = Palette::palette.base[0x30];
        ASSERT_GT(white.red + white.green + white.blue, 299) << "colour $30 is white";
        const RgbColour& black = Palette::palette.base[0x0F];
        ASSERT_LE(black.red + black.green + black.blue, 299);
    }
    // One update with the mouse at (x, y) and these buttons, as a frame start does.
    void Aim(int32_t x, int32_t y, int32_t buttons) {
        mouse_ = {x, y, buttons};
        UpdateInput();
    }
    // The PPU drew pixels from..to-1 of `line`, `bright` at position p; the clock then reads `cycle`.
    void DrawLine(int line, int from, int to, int p, uint32_t cycle) {
        uint8_t pixels[256];
        memset(pixels, 0x0F, sizeof pixels);
        if (p >= 0) pixels[p] = static_cast<uint8_t>(0xC0 | 0x30);  // emphasis bits do not matter
        Ppu::ppu.scanline = line;
        cycleTimestamp = cycle;
        ASSERT_NE(LineDrawnHook, nullptr);
        LineDrawnHook(pixels, 0, from, to);
    }
    uint8_t ReadAt(uint16_t address, uint32_t cycle) {
        cycleTimestamp = cycle;
        return Read(address);
    }

    MouseRecord mouse_{};
    int bright_ = -1;
};

TEST_F(ZapperTest, ATriggerPressReadsPulledForFiveFramesAndTheRightButtonAlsoPulls) {
    struct Case {
        std::vector<int32_t> buttons;  // per frame
        const char* trigger;           // bit 4 of $4017 per frame
    };
    const Case kCases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1}, "11111000"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "11111000"},
        {{2, 2, 2, 2, 2, 2, 2, 2}, "11111000"},
        {{1, 0, 1, 1, 1, 1, 1, 1}, "11111110"},  // a second press starts the five frames again
        {{1, 3, 1, 2, 0, 0, 0, 0}, "11111000"},  // changing buttons without letting go is one press
        {{0, 0, 0, 0, 0, 0, 0, 0}, "00000000"},
    };
    for (const Case& c : kCases) {
        Plug(1, kPortZapper, &mouse_, 1);
        std::string trigger;
        for (int32_t buttons : c.buttons) {
            Aim(10, 10, buttons);
            trigger += (Read(0x4017) & 0x10) ? '1' : '0';
        }
        EXPECT_EQ(trigger, c.trigger) << "first buttons " << c.buttons[0];
    }
}

TEST_F(ZapperTest, LightIsSeenOnlyFromBrightPixelsNearTheAimPoint) {
    struct Case {
        int line, from, to, p;
        bool light;
    };
    // Aimed at (100, 50): lines 46-54 and pixels 96-104 count.
    const Case kCases[] = {
        {50, 0, 256, 100, true},  {46, 0, 256, 96, true},   {54, 0, 256, 104, true},
        {45, 0, 256, 100, false}, {55, 0, 256, 100, false}, {50, 0, 256, 95, false},
        {50, 0, 256, 105, false}, {50, 0, 256, -1, false},  {50, 101, 256, 100, false},  // drawn before
        {50, 0, 100, 100, false}, {50, 90, 101, 100, true}, {50, 104, 300, 104, true},
    };
    for (const Case& c : kCases) {
        Plug(0, kPortZapper, &mouse_, 0);
        Aim(100, 50, 0);
        EXPECT_EQ(Read(0x4016) & 0x08, 0x08) << "no light before anything is drawn";
        DrawLine(c.line, c.from, c.to, c.p, 5000);
        EXPECT_EQ(ReadAt(0x4016, 5010) & 0x08, c.light ? 0 : 0x08) << "line " << c.line << " pixel " << c.p;
    }
}

TEST_F(ZapperTest, LightFadesMoreThanOneHundredCyclesAfterTheBrightPixel) {
    struct Case {
        uint32_t readAt;
        uint8_t bit3;
    };
    const Case kCases[] = {{2000, 0}, {2050, 0}, {2100, 0}, {2101, 0x08}, {2500, 0x08}};
    for (const Case& c : kCases) {
        Plug(1, kPortZapper, &mouse_, 0);
        Aim(128, 120, 0);
        DrawLine(120, 0, 256, 128, 2000);
        EXPECT_EQ(ReadAt(0x4017, c.readAt) & 0x18, c.bit3) << "read at " << c.readAt;
    }
}

TEST_F(ZapperTest, TheRightButtonAlwaysReadsAsNoLight) {
    Plug(0, kPortZapper, &mouse_, 0);
    Aim(100, 50, 2);
    DrawLine(50, 0, 256, 100, 3000);
    EXPECT_EQ(ReadAt(0x4016, 3001) & 0x18, 0x18);  // trigger pulled, and no light
    Aim(100, 50, 1);
    DrawLine(50, 0, 256, 100, 3000);
    EXPECT_EQ(ReadAt(0x4016, 3001) & 0x18, 0x10);  // right let go: light seen, the trigger still counting
}

// The zapper watches lines only while it is plugged in.
TEST_F(ZapperTest, ThePpuLineHookFollowsTheLightGuns) {
    EXPECT_EQ(LineDrawnHook, nullptr);
    Plug(0, kPortZapper, &mouse_, 0);
    EXPECT_NE(LineDrawnHook, nullptr);
    Plug(0, kPortPowerPadA, nullptr, 0);
    EXPECT_EQ(LineDrawnHook, nullptr);
    SetExpansionDevice(kExpansionShadowGun, &mouse_, 0);
    EXPECT_NE(LineDrawnHook, nullptr);
    SetExpansionDevice(kExpansionArkanoid, &mouse_, 0);
    EXPECT_EQ(LineDrawnHook, nullptr);
}

TEST_F(ZapperTest, VsZapperShiftsOutItsSignatureLightAndTrigger) {
    struct Case {
        int32_t buttons;
        bool lit;
        const char* bits;  // ten reads of $4016 bit 0 after a strobe
    };
    const Case kCases[] = {
        {0, false, "0000100000"}, {0, true, "0000101000"},  {1, true, "0000101100"},
        {2, true, "0000100100"},  {1, false, "0000100100"},
    };
    UnloadGame();
    Load(kGameVsUnisystem);
    for (const Case& c : kCases) {
        Plug(0, kPortZapper, &mouse_, 0);
        Aim(60, 70, c.buttons);
        if (c.lit) DrawLine(70, 0, 256, 60, 7000);
        cycleTimestamp = 7020;
        Strobe();
        EXPECT_EQ(ReadBits(0x4016, 0x01, 10), c.bits) << "buttons " << c.buttons << " lit " << c.lit;
        Strobe();
        EXPECT_EQ(ReadBits(0x4016, 0x01, 5), "00001") << "the strobe starts the register again";
    }
}

// The crosshair centred at (x - 1, y - 1): two overlay colours and the complement of the picture.
constexpr const char* kCrosshairRows[13] = {
    "......1......", "......2......", "......1......", "......2......", ".............",
    "......3......", "1212.333.2121", "......3......", ".............", "......2......",
    "......1......", "......2......", "......1......",
};

TEST_F(ZapperTest, TheCrosshairIsDrawnAroundTheAimPointAndClippedToThePicture) {
    struct Case {
        int32_t x, y;
    };
    const Case kCases[] = {{100, 100},
                           {0, 0},
                           {255, 239},
                           {3, 236},
                           {-20, -20},
                           {300, 400},
                           {128, 5},
                           {INT32_MAX, INT32_MAX},
                           {INT32_MIN, INT32_MIN}};
    std::vector<uint8_t> frame(65536);
    for (const Case& c : kCases) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x80 | (i % 7));
        std::vector<uint8_t> before = frame;
        Plug(0, kPortZapper, &mouse_, 1);
        Aim(c.x, c.y, 0);
        DrawInputOverlays(frame.data());
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                int i = y * 256 + x;
                int64_t row = y - (int64_t{c.y} - 7), column = x - (int64_t{c.x} - 7);
                uint8_t expected = before[i];
                if (y < 240 && row >= 0 && row < 13 && column >= 0 && column < 13) {
                    char cell = kCrosshairRows[row][column];
                    if (cell == '1') expected = 0;
                    if (cell == '2') expected = 1;
                    if (cell == '3') expected = static_cast<uint8_t>(0x80 + 63 - (before[i] & 0x3F));
                }
                ASSERT_EQ(frame[i], expected) << "aim " << c.x << "," << c.y << " at " << x << "," << y;
            }
        }
    }
    // Without the cursor flag nothing is drawn.
    std::vector<uint8_t> before = frame;
    Plug(0, kPortZapper, &mouse_, 0);
    Aim(100, 100, 0);
    DrawInputOverlays(frame.data());
    EXPECT_EQ(frame, before);
}

TEST_F(ZapperTest, ShadowGunCopiesBitZeroAndSeesLightForTenCycles) {
    struct Case {
        int32_t buttons;
        uint32_t readAt;  // the bright pixel was drawn at 4000
        uint8_t port1;    // bits 3-4
    };
    const Case kCases[] = {{0, 4010, 0x00}, {0, 4011, 0x08}, {1, 4005, 0x10}, {2, 4005, 0x00}};
    uint32_t pads = 0x01;  // pad 1 A: $4016 bit 0 is 1
    for (const Case& c : kCases) {
        Plug(0, kPortGamepad, &pads, 0);
        SetExpansionDevice(kExpansionShadowGun, &mouse_, 0);
        Aim(30, 40, c.buttons);
        DrawLine(40, 0, 256, 30, 4000);
        Strobe();
        EXPECT_EQ(ReadAt(0x4016, c.readAt) & 0x03, 0x03) << "bit 1 copies bit 0";
        EXPECT_EQ(ReadAt(0x4017, c.readAt) & 0x18, c.port1) << "buttons " << c.buttons << " at " << c.readAt;
    }
}

// The arrow of the shadow gun and the tablet stays inside the 256 x 240 picture.
TEST_F(ZapperTest, ArrowCursorsAreClippedToThePicture) {
    struct Case {
        int kind;
        int32_t x, y;
        int cells;  // cells drawn
    };
    const Case kCases[] = {
        {kExpansionShadowGun, 100, 100, 105},
        {kExpansionShadowGun, 250, 239, 1},
        {kExpansionShadowGun, -5, -5, 47},
        {kExpansionShadowGun, 1000, 1000, 0},
        {kExpansionShadowGun, 255, 0, 15},
        {kExpansionOekaKids, 10, 20, 105},
        {kExpansionOekaKids, 10, 44, 0},
        {kExpansionOekaKids, -3, 43, 66},
        {kExpansionShadowGun, INT32_MAX, INT32_MAX, 0},
        {kExpansionOekaKids, INT32_MIN, INT32_MIN, 0},
    };
    std::vector<uint8_t> frame(65536);
    for (const Case& c : kCases) {
        std::fill(frame.begin(), frame.end(), 0x20);
        SetExpansionDevice(c.kind, &mouse_, 1);
        Aim(c.x, c.y, 0);
        DrawInputOverlays(frame.data());
        int cells = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            if (frame[i] == 0x20) continue;
            ++cells;
            EXPECT_LT(i, 61440u) << "drawn below the picture";
            EXPECT_TRUE(frame[i] == 0x80 || frame[i] == 0x81);
        }
        EXPECT_EQ(cells, c.cells) << "kind " << c.kind << " at " << c.x << "," << c.y;
    }
}

// The real picture: testroms/zapper.s draws a white box over pixels 96-159 and lines 96-143. Before
// every instruction of lines 110-130 the test reads the gun on port 2, aimed at (128, 120), and
// notes the line and dot: light appears once the PPU has drawn pixels 124-132 of lines 116-124,
// and goes again about 100 CPU cycles (300 dots) after the last of them.
struct GunRead {
    int line, dot;
    bool light;
};
std::vector<GunRead> gunReads;

void ReadGunBeforeEachInstruction(int) {
    int line = Ppu::ppu.scanline;
    if (line < 110 || line > 130) return;
    int dot = static_cast<int>(cycleTimestamp * 48 - Ppu::ppu.lineStart) / 16;
    bool light = !(AddressSpace::bus.read[0x4017](0x4017) & 0x08);
    gunReads.push_back({line, dot, light});
}

TEST(ZapperTiming, ReadsInMidLineSeeTheLightOnceTheAimPointIsDrawnAndLoseItAScanlineLater) {
    test_support::TemporaryDirectory home;
    ASSERT_TRUE(InitCore());
    MouseRecord mouse = {128, 120, 0};
    SetPortDevice(0, kPortGamepad, nullptr, 0);
    SetPortDevice(1, kPortZapper, &mouse, 0);
    ASSERT_NE(LoadGame(KESTALUNE_TESTROM_DIR "/zapper.nes"), nullptr);
    for (int frame = 0; frame < 10; ++frame) EmulateFrame(0);  // the box is up and rendering on
    gunReads.clear();
    CpuCycleHook = ReadGunBeforeEachInstruction;
    EmulateFrame(0);
    CpuCycleHook = nullptr;

    int counted[4] = {};
    for (const GunRead& read : gunReads) {
        std::string where = "line " + std::to_string(read.line) + " dot " + std::to_string(read.dot);
        bool inWindow = read.line >= 116 && read.line <= 124;
        if (read.line < 116 || read.line > 125) {
            EXPECT_FALSE(read.light) << where << ": far from the aim";
            ++counted[0];
        } else if (inWindow && read.dot >= 136 && read.dot <= 300) {
            EXPECT_TRUE(read.light) << where << ": just after the beam passed the aim point";
            ++counted[1];
        } else if (read.line == 116 && read.dot < 120) {
            EXPECT_FALSE(read.light) << where << ": before the beam reaches the aim point";
            ++counted[2];
        } else if (read.dot >= 105 && read.dot < 120) {
            EXPECT_FALSE(read.light) << where << ": more than 100 cycles after the line above";
            ++counted[3];
        }
    }
    for (int kind = 0; kind < 4; ++kind) EXPECT_GT(counted[kind], 0) << "reads of kind " << kind;
    UnloadGame();
    ShutdownCore();
    SetPortDevice(1, kPortNone, nullptr, 0);
}

}  // namespace
