// The frame driver, the address space and the load/power/reset sequences, with a fake loader.
#include <cstring>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "media/memory_file.h"
#include "test_support.h"

namespace {

// A fake cartridge: 32 KiB of program at $8000 whose NMI handler counts into $0010.
uint8_t program[0x8000];
// Event counters shared by the whole file; the fixture zeroes them before each test, so the
// expectations can be absolute counts.
int powerEvents, resetEvents, closeEvents;

// The mask turns a CPU address into an array offset: $8000 becomes 0 and the NMI vector at $FFFA
// becomes 0x7FFA.
uint8_t ReadProgram(uint16_t address) {
    return program[address & 0x7FFF];
}

// The program becomes visible to the CPU through the power event, which maps ReadProgram over
// $8000-$FFFF. A reset just counts, because that mapping is still in place.
void FakeBoardEvent(int event) {
    if (event == kGamePower) {
        ++powerEvents;
        SetReadHandler(0x8000, 0xFFFF, ReadProgram);
    } else if (event == kGameReset) {
        ++resetEvents;
    } else if (event == kGameClose) {
        ++closeEvents;
    }
}

// Returns -1 to decline a file and 1 to accept it. The size is tested before memcmp so that a
// short file is not read past its end. A seventh byte 'P' marks the game as PAL; without it
// videoSystem is left as the loader set it, which lets the region preference decide. gameInfo must
// already point to a record when this runs.
int FakeProbe(MemoryFile* file, const char*) {
    if (file->size < 6 || memcmp(file->data, "KLTEST", 6) != 0) return -1;
    if (file->size > 6 && file->data[6] == 'P') gameInfo->videoSystem = kVideoPal;
    gameEventHook = FakeBoardEvent;
    return 1;
}

const GameLoaderEntry kFakeLoaders[] = {{"fake", FakeProbe}};

// Main loop: LDA $5000 (unmapped: open bus gives $50), STA $20, JMP to itself.
// NMI: INC $10, RTI.
void AssembleProgram() {
    // $EA is NOP, so bytes outside the two routines and the vectors do nothing if executed.
    memset(program, 0xEA, sizeof program);
    // LDA takes offsets 0-2 and STA 3-4, so the JMP sits at offset 5 and its operand, stored low
    // byte first, is its own address $8005. Inserting an instruction before it means changing that
    // operand.
    const uint8_t main[] = {0xAD, 0x00, 0x50, 0x85, 0x20, 0x4C, 0x05, 0x80};
    memcpy(program, main, sizeof main);
    const uint8_t nmi[] = {0xE6, 0x10, 0x40};
    memcpy(program + 0x100, nmi, sizeof nmi);
    program[0x7FFA] = 0x00, program[0x7FFB] = 0x81;  // NMI $8100
    program[0x7FFC] = 0x00, program[0x7FFD] = 0x80;  // reset $8000
    program[0x7FFE] = 0x00, program[0x7FFF] = 0x81;
}

// Runs each test on a real core whose loader table holds just the fake loader. The table pointer
// and count are globals, so they are put back afterwards for other tests in the same program.
class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        AssembleProgram();
        powerEvents = resetEvents = closeEvents = 0;
        savedLoaders_ = gameLoaders;
        savedLoaderCount_ = gameLoaderCount;
        gameLoaders = kFakeLoaders;
        gameLoaderCount = 1;
        test_support::WriteWholeFile(directory_.File("Some_Game.v2.nes"), {'K', 'L', 'T', 'E', 'S', 'T'});
        test_support::WriteWholeFile(directory_.File("pal.nes"), {'K', 'L', 'T', 'E', 'S', 'T', 'P'});
    }
    // The game is unloaded while the core still exists. Tests that load nothing, or unload the
    // game themselves, also come through here, so UnloadGame has to accept having no game.
    void TearDown() override {
        UnloadGame();
        ShutdownCore();
        gameLoaders = savedLoaders_;
        gameLoaderCount = savedLoaderCount_;
    }
    GameInfo* Load(const char* name = "Some_Game.v2.nes") { return LoadGame(directory_.File(name).c_str()); }

    test_support::TemporaryDirectory directory_;
    const GameLoaderEntry* savedLoaders_ = nullptr;
    int savedLoaderCount_ = 0;
};

// The underscore becomes a space and just the last extension is dropped, so "Some_Game.v2.nes"
// keeps its ".v2".
TEST_F(MachineTest, LoadPowersTheMachineAndNamesTheGameAfterItsFile) {
    GameInfo* game = Load();
    ASSERT_NE(game, nullptr);
    EXPECT_STREQ(game->name, "Some Game.v2");
    EXPECT_EQ(game->kind, kGameCartridge);
    EXPECT_EQ(game->port0Device, -1);
    EXPECT_EQ(powerEvents, 1);
    EXPECT_EQ(GetLogIndent(), 0);
    UnloadGame();
    EXPECT_EQ(closeEvents, 1);
    EXPECT_EQ(gameInfo, nullptr);
}

TEST_F(MachineTest, LoadFailuresLeaveNoGameAndRestoreTheIndent) {
    struct Case {
        const char* file;
        const char* message;
    };
    // Three bytes fail the size check in FakeProbe, so this file opens but no loader takes it,
    // whereas missing.nes fails at opening.
    test_support::WriteWholeFile(directory_.File("other.bin"), {1, 2, 3});
    const Case kCases[] = {
        {"missing.nes", "Error opening \""},
        {"other.bin", "Unrecognized file format.  Sorry."},
    };
    for (const Case& c : kCases) {
        testing::internal::CaptureStdout();
        GameInfo* game = Load(c.file);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(game, nullptr) << c.file;
        EXPECT_EQ(gameInfo, nullptr) << c.file;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(GetLogIndent(), 0) << c.file;
    }
}

TEST_F(MachineTest, WorkRamHasThePowerOnPatternAndItsMirrors) {
    ASSERT_NE(Load(), nullptr);
    // Bit 2 of the address picks the value: bytes 0-3 are $00, 4-7 are $FF, and 8 starts over with
    // $00. The tests that count in $10 rely on this, since 0x10 & 4 is 0 and the counter starts at
    // zero.
    for (int i = 0; i < 0x800; ++i) ASSERT_EQ(WorkRam()[i], (i & 4) ? 0xFF : 0x00) << i;
    WorkRam()[5] = 0x5A;
    // The 2 KiB of RAM repeat every $800 bytes up to $1FFF, so all four addresses reach byte 5.
    for (uint16_t mirror : {0x0005, 0x0805, 0x1005, 0x1805}) EXPECT_EQ(GetReadHandler(mirror)(mirror), 0x5A);
    GetWriteHandler(0x1806)(0x1806, 0x77);
    EXPECT_EQ(WorkRam()[6], 0x77);
}

TEST_F(MachineTest, UnmappedReadsReturnTheLastByteOnTheBus) {
    ASSERT_NE(Load(), nullptr);
    // The program stores what it read from $5000 in $20. This is a warm-up frame, so the CPU must
    // run during those too.
    EmulateFrame(0);
    // LDA $5000 leaves $50, the operand's high byte, on the bus.
    EXPECT_EQ(WorkRam()[0x20], 0x50);
    GetWriteHandler(0x5000)(0x5000, 0x12);  // nothing there: no effect, no crash
    EXPECT_EQ(GetReadHandler(0x5000), DefaultRead);
}

TEST_F(MachineTest, TwoWarmUpFramesShowNoPictureVblankOrNmi) {
    ASSERT_NE(Load(), nullptr);
    Ppu::ppu.ctrl = 0x80;  // NMI on; no register handlers are needed for the frame driver
    // The filler differs from the expected $80, so pixels that were not written would show up.
    memset(frameBuffer, 0x11, kFrameBytes);
    for (int frame = 0; frame < 2; ++frame) {
        EmulatedFrameResult result = EmulateFrame(0);
        ASSERT_NE(result.picture, nullptr);
        for (int i = 0; i < kFrameBytes; ++i) ASSERT_EQ(result.picture[i], 0x80) << "frame " << frame;
        EXPECT_FALSE(Ppu::VblankFlag());
        EXPECT_EQ(WorkRam()[0x10], 0x00) << "no NMI in warm-up frame " << frame;
    }
    EmulateFrame(0);
    EXPECT_EQ(WorkRam()[0x10], 0x01);
    EmulateFrame(0);
    EXPECT_EQ(WorkRam()[0x10], 0x02);

    // A reset starts another two warm-up frames; RAM survives it.
    ResetMachine();
    EXPECT_EQ(resetEvents, 1);
    EXPECT_EQ(Ppu::ppu.ctrl, 0x00);
    // The reset cleared ctrl, so NMI must be enabled again or the counter would stay at 2 for the
    // wrong reason.
    Ppu::ppu.ctrl = 0x80;
    EmulateFrame(0);
    EmulateFrame(0);
    EXPECT_EQ(WorkRam()[0x10], 0x02);
    EmulateFrame(0);
    EXPECT_EQ(WorkRam()[0x10], 0x03);
}

TEST_F(MachineTest, FramesLastTheirRegionsCycleCount) {
    struct Case {
        const char* file;
        double cyclesPerFrame;
    };
    const Case kCases[] = {
        {"Some_Game.v2.nes", 262 * 341 * 16 / 48.0},  // 29780.67
        {"pal.nes", 312 * 341 * 15 / 48.0},           // 33247.5
    };
    for (const Case& c : kCases) {
        ASSERT_NE(Load(c.file), nullptr);
        constexpr int kFrames = 600;
        for (int frame = 0; frame < kFrames; ++frame) {
            EmulateFrame(frame % 3 == 0);  // drawn and skipped frames alike
            ASSERT_EQ(cycleTimestamp, 0u);
        }
        double average = static_cast<double>(cycleTimestampBase) / kFrames;
        EXPECT_NEAR(average, c.cyclesPerFrame, 0.05) << c.file;
    }
}

TEST_F(MachineTest, SkippedFramesReturnNoPictureAndStillRaiseSpriteZeroHit) {
    ASSERT_NE(Load(), nullptr);
    // Two frames use up the warm-up; the third is the first one emulated normally.
    EmulateFrame(0);
    EmulateFrame(0);
    Ppu::ppu.mask = 0x10;
    TogglePpuLayers(-1, -1);
    Ppu::ppu.oam[0] = 100;
    uint64_t before = cycleTimestampBase;
    EmulatedFrameResult result = EmulateFrame(1);
    EXPECT_EQ(result.picture, nullptr);
    // Skipping saves the drawing but not the time: a full NTSC frame of about 29780 cycles must
    // still pass.
    EXPECT_GT(cycleTimestampBase - before, 29700u);
    EXPECT_TRUE(Ppu::ppu.status & kStatusSprite0Hit);
    EXPECT_TRUE(Ppu::ppu.status & kStatusOverflow);

    // Sprite 0 below the picture: no hit.
    Ppu::ppu.oam[0] = 239;
    EmulateFrame(1);
    EXPECT_FALSE(Ppu::ppu.status & kStatusSprite0Hit);
}

TEST_F(MachineTest, RegionFollowsTheGameOrThePreference) {
    ASSERT_NE(Load("pal.nes"), nullptr);
    EXPECT_EQ(isPal, 1);
    EXPECT_EQ(Ppu::ppu.linesPerFrame, 312);
    EXPECT_EQ(GetFrameRate(), 838977920u);
    SetRegion(0);  // the game says PAL: the preference does not apply
    EXPECT_EQ(isPal, 1);

    // This file does not name a video system, so from here on SetRegion takes effect immediately.
    ASSERT_NE(Load(), nullptr);
    EXPECT_EQ(isPal, 0);
    EXPECT_EQ(GetFrameRate(), 1008307711u);
    SetRegion(1);
    EXPECT_EQ(isPal, 1);
    EXPECT_EQ(Ppu::ppu.linesPerFrame, 312);
    // The first pair is the NTSC range and the second the PAL range. Both are kept, and the
    // current region selects the one returned.
    SetRenderedLines(8, 231, 2, 237);
    RenderedLines lines = GetRenderedLines();
    EXPECT_EQ(lines.firstLine, 2);
    EXPECT_EQ(lines.lastLine, 237);
    EXPECT_TRUE(lines.pal);
    SetRegion(0);
    lines = GetRenderedLines();
    EXPECT_EQ(lines.firstLine, 8);
    EXPECT_EQ(lines.lastLine, 231);
}

uint8_t ShadowTestRead(uint16_t) {
    return 0x42;
}

TEST_F(MachineTest, ShadowTablesHoldBoardHandlersUntilTheOverlayEnds) {
    // While shadowing is on, changes at $8000 and above go to a separate table that GetReadHandler
    // consults, and the bus keeps its old entries. EndShadowing then copies the new handlers to
    // the bus.
    ASSERT_TRUE(BeginShadowing());
    ReadHandler before = AddressSpace::bus.read[0x9000];
    SetReadHandler(0x9000, 0x9000, ShadowTestRead);
    SetReadHandler(0x7000, 0x7000, ShadowTestRead);  // below $8000: always the real table
    EXPECT_EQ(GetReadHandler(0x9000), ShadowTestRead);
    EXPECT_EQ(AddressSpace::bus.read[0x9000], before);
    EXPECT_EQ(AddressSpace::bus.read[0x7000], ShadowTestRead);
    EndShadowing();
    EXPECT_EQ(AddressSpace::bus.read[0x9000], ShadowTestRead);
    EXPECT_EQ(GetReadHandler(0x9000), ShadowTestRead);
    // A null handler restores DefaultRead, here across a range that crosses the $8000 boundary.
    SetReadHandler(0x7000, 0x9000, nullptr);
    EXPECT_EQ(GetReadHandler(0x9000), DefaultRead);
}

TEST_F(MachineTest, HandlerRangesAreInclusiveAndEmptyWhenReversed) {
    SetReadHandler(0x6000, 0x6001, ShadowTestRead);
    EXPECT_EQ(GetReadHandler(0x5FFF), DefaultRead);
    EXPECT_EQ(GetReadHandler(0x6000), ShadowTestRead);
    EXPECT_EQ(GetReadHandler(0x6001), ShadowTestRead);
    EXPECT_EQ(GetReadHandler(0x6002), DefaultRead);
    // The last address is below the first, so the range is empty and $7000 keeps its default
    // handler.
    SetReadHandler(0x7000, 0x6FFF, ShadowTestRead);
    EXPECT_EQ(GetReadHandler(0x7000), DefaultRead);
    SetReadHandler(0x6000, 0x6001, nullptr);
}

}  // namespace
