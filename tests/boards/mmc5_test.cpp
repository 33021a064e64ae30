// MMC5 on iNES 5 and the E*ROM boards: the four PRG modes with work RAM in the ROM area, the
// protect registers, the two CHR sets and the tables the PPU fetches through, the nametable
// mapping with ExRAM and the fill nametable, the ExRAM modes, the split registers, the scanline
// interrupt with its in-frame flag, the multiplier and save states.
#include <cstring>

#include "board_harness.h"
#include "boards/mmc5.h"
#include "core/alloc.h"
#include "core/ppu_render.h"
#include "ines_image.h"
#include "sound/expansion_chips.h"

namespace {

using namespace board_harness;
using Mmc5::mmc5;

constexpr Board kBoard{.mapper = 5, .prgKiB = 256, .chrKiB = 256};
// Work RAM writes need protect 1 = 2 and protect 2 = 1.
const std::vector<Op> kUnlock = {W(0x5102, 2), W(0x5103, 1)};

std::vector<Op> Unlocked(std::vector<Op> ops) {
    std::vector<Op> all = kUnlock;
    all.insert(all.end(), ops.begin(), ops.end());
    return all;
}

class Mmc5Board : public BoardHarness {
  protected:
    void Do(const std::vector<Op>& ops) {
        for (const Op& op : ops) {
            Apply(op);
            if (HasFatalFailure()) return;
        }
    }
    // The 1 KiB CHR ROM bank at each page of one of the MMC5's own pattern tables.
    static std::array<int, 8> Banks(uint8_t* const* table) {
        std::array<int, 8> banks{};
        for (int page = 0; page < 8; ++page) {
            const uint8_t* at = table[page] + page * 0x400;
            banks[page] = MarkedBank(at[0], at[1]);
        }
        return banks;
    }
    // One rendered line, or the call after the last visible one.
    static void Line(int line) { Mmc5ClockScanline(line); }
};

TEST_F(Mmc5Board, PrgModesMapRomAndWorkRam) {
    // 256 KiB: 8 KiB banks 0-31. RAM reads back what is written, when the protect pair allows.
    const Case kCases[] = {
        {"power: mode 3, every register $FF", kBoard, {}, {.prg = {kAny, 31, 31, 31, 31}}},
        {"mode 0: one 32 KiB bank from $5115", kBoard, {W(0x5100, 0), W(0x5115, 0x87)}, {.prg = {kAny, 4, 5, 6, 7}}},
        {"mode 1: 16 KiB from $5115 and $5117",
         kBoard,
         {W(0x5100, 1), W(0x5115, 0x86), W(0x5117, 0x8B)},
         {.prg = {kAny, 6, 7, 10, 11}}},
        {"mode 1: RAM at $8000-$BFFF",
         kBoard,
         Unlocked({W(0x5100, 1), W(0x5115, 0x02), W(0x5117, 0x80)}),
         {.prg = {kRam, kRam, kRam, 0, 1}}},
        {"mode 2: 16 + 8 + 8 KiB",
         kBoard,
         {W(0x5100, 2), W(0x5115, 0x84), W(0x5116, 0x89), W(0x5117, 0x8F)},
         {.prg = {kAny, 4, 5, 9, 15}}},
        {"mode 2: RAM at $C000", kBoard, Unlocked({W(0x5100, 2), W(0x5116, 0x01)}), {.prg = {kRam, 30, 31, kRam, 31}}},
        {"mode 3: four 8 KiB banks",
         kBoard,
         {W(0x5114, 0x81), W(0x5115, 0x82), W(0x5116, 0x83), W(0x5117, 0x84)},
         {.prg = {kAny, 1, 2, 3, 4}}},
        {"mode 3: RAM at $8000 and $A000",
         kBoard,
         Unlocked({W(0x5114, 0x00), W(0x5115, 0x03)}),
         {.prg = {kRam, kRam, kRam, 31, 31}}},
        {"$E000 is ROM whatever bit 7 says", kBoard, Unlocked({W(0x5117, 0x05)}), {.prg = {kRam, 31, 31, 31, 5}}},
        // Zeroed RAM that takes no write reads as the raw byte 0.
        {"protect 2 and 2: RAM writes dropped",
         kBoard,
         {W(0x5102, 2), W(0x5103, 2)},
         {.prg = {-2000, kAny, kAny, kAny, kAny}}},
        {"protect 1 and 1: RAM writes dropped",
         kBoard,
         {W(0x5102, 1), W(0x5103, 1)},
         {.prg = {-2000, kAny, kAny, kAny, kAny}}},
        {"protect bits above 0-1 play no part",
         kBoard,
         {W(0x5102, 0xFE), W(0x5103, 0x05)},
         {.prg = {kRam, kAny, kAny, kAny, kAny}}},
        {"8 KiB of RAM: banks 4-7 are unmapped",
         kBoard,
         Unlocked({W(0x5113, 4)}),
         {.prg = {kOpenBus, kAny, kAny, kAny, kAny}}},
        {"8 KiB of RAM: bank 7 in the ROM area is unmapped",
         kBoard,
         Unlocked({W(0x5116, 0x07)}),
         {.prg = {kRam, 31, 31, kOpenBus, 31}}},
        {"banks restored from a state",
         kBoard,
         Unlocked({W(0x5100, 3), W(0x5114, 0x81), W(0x5115, 0x01), W(0x5116, 0x93), W(0x5113, 1), SaveState(),
                   W(0x5114, 0x8A), W(0x5115, 0x8B), W(0x5116, 0x05), W(0x5113, 6), LoadState()}),
         {.prg = {kRam, 1, kRam, 19, 31}}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc5Board, WorkRamSizesOfTheBoards) {
    struct UnifCase {
        const char* board;
        uint8_t ramBank;
        int expect;
    };
    const UnifCase kCases[] = {
        {"ELROM", 0, kOpenBus}, {"EKROM", 3, kRam}, {"EKROM", 4, kOpenBus},
        {"ETROM", 5, kRam},     {"EWROM", 3, kRam}, {"EWROM", 4, kOpenBus},
    };
    for (const UnifCase& c : kCases) {
        SCOPED_TRACE(std::string(c.board) + " bank " + std::to_string(c.ramBank));
        ASSERT_EQ(StartUnifBoard(c.board, kBoard, false), 1);
        Do(Unlocked({W(0x5113, c.ramBank)}));
        EXPECT_EQ(PrgSlot(0x6000, true), c.expect);
    }
    // 16 KiB: banks 0-3 and 4-7 are the two pages; 32 KiB: banks 0-3 are four pages.
    struct Pages {
        const char* board;
        uint8_t first, second;
        bool same;
        int batteryBytes;
    };
    const Pages kPages[] = {
        {"ETROM", 1, 6, false, 8192},
        {"ETROM", 0, 3, true, 8192},
        {"EWROM", 0, 3, false, 32768},
        {"EKROM", 0, 2, true, 8192},
    };
    for (const Pages& c : kPages) {
        SCOPED_TRACE(std::string(c.board) + " banks " + std::to_string(c.first) + ", " + std::to_string(c.second));
        ASSERT_EQ(StartUnifBoard(c.board, kBoard, true), 1);
        EXPECT_EQ(Ines::ines.record.saveRamSize[0], c.batteryBytes);
        Do(Unlocked({W(0x5113, c.first), W(0x6123, 0x11), W(0x5113, c.second), W(0x6123, 0x22), W(0x5113, c.first)}));
        EXPECT_EQ(CpuRead(0x6123), c.same ? 0x22 : 0x11);
    }
}

TEST_F(Mmc5Board, RomSlotsIgnoreWritesAndRamInTheRomAreaTakesThem) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    Do(Unlocked({W(0x5114, 0x00), W(0xE010, 0x33), W(0x8010, 0x44)}));
    EXPECT_EQ(CpuRead(0xE010), 31 * 8);  // the ROM's marker byte, unchanged
    EXPECT_EQ(CpuRead(0x8010), 0x44);
    EXPECT_EQ(CpuRead(0x6010), 0x44);  // RAM bank 0 also sits at $6000
}

TEST_F(Mmc5Board, ChrSetsFillTheSpriteAndBackgroundTables) {
    struct ChrCase {
        const char* name;
        Board board;
        std::vector<Op> ops;
        std::array<int, 8> normal, sprite, background;
    };
    constexpr Board kLarge{.mapper = 5, .prgKiB = 256, .chrKiB = 1024};
    const ChrCase kCases[] = {
        {"power: mode 3, every register all ones",
         kBoard,
         {},
         {255, 255, 255, 255, 255, 255, 255, 255},
         {255, 255, 255, 255, 255, 255, 255, 255},
         {255, 255, 255, 255, 255, 255, 255, 255}},
        {"mode 3: set A",
         kBoard,
         {W(0x5120, 10), W(0x5121, 11), W(0x5122, 12), W(0x5123, 13), W(0x5124, 14), W(0x5125, 15), W(0x5126, 16),
          W(0x5127, 17)},
         {10, 11, 12, 13, 14, 15, 16, 17},
         {10, 11, 12, 13, 14, 15, 16, 17},
         {255, 255, 255, 255, 255, 255, 255, 255}},
        {"mode 3: set B after set A",
         kBoard,
         {W(0x5120, 10), W(0x5127, 17), W(0x5128, 20), W(0x5129, 21), W(0x512A, 22), W(0x512B, 23)},
         {20, 21, 22, 23, 20, 21, 22, 23},
         {10, 255, 255, 255, 255, 255, 255, 17},
         {20, 21, 22, 23, 20, 21, 22, 23}},
        {"mode 0: 8 KiB banks",
         kBoard,
         {W(0x5101, 0), W(0x5127, 3), W(0x512B, 5), W(0x5127, 3)},
         {24, 25, 26, 27, 28, 29, 30, 31},
         {24, 25, 26, 27, 28, 29, 30, 31},
         {40, 41, 42, 43, 44, 45, 46, 47}},
        {"mode 1: 4 KiB banks, set B on both halves",
         kBoard,
         {W(0x5101, 1), W(0x5123, 2), W(0x5127, 5), W(0x512B, 6)},
         {24, 25, 26, 27, 24, 25, 26, 27},
         {8, 9, 10, 11, 20, 21, 22, 23},
         {24, 25, 26, 27, 24, 25, 26, 27}},
        {"mode 2: 2 KiB banks",
         kBoard,
         {W(0x5101, 2), W(0x5129, 10), W(0x512B, 11), W(0x5121, 1), W(0x5123, 2), W(0x5125, 3), W(0x5127, 4)},
         {2, 3, 4, 5, 6, 7, 8, 9},
         {2, 3, 4, 5, 6, 7, 8, 9},
         {20, 21, 22, 23, 20, 21, 22, 23}},
        {"$5101 applies the set written last last",
         kBoard,
         {W(0x5120, 1), W(0x5128, 2), W(0x5101, 3)},
         {2, 255, 255, 255, 2, 255, 255, 255},
         {1, 255, 255, 255, 255, 255, 255, 255},
         {2, 255, 255, 255, 2, 255, 255, 255}},
        {"upper bits from $5130 for later writes",
         kLarge,
         {W(0x5120, 0x05), W(0x5130, 0x02), W(0x5121, 0x06), W(0x5128, 0x07)},
         {0x207, 0x3FF, 0x3FF, 0x3FF, 0x207, 0x3FF, 0x3FF, 0x3FF},
         {0x005, 0x206, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},
         {0x207, 0x3FF, 0x3FF, 0x3FF, 0x207, 0x3FF, 0x3FF, 0x3FF}},
        {"both sets restored from a state in their order",
         kBoard,
         {W(0x5120, 1), W(0x5128, 2), SaveState(), W(0x5120, 7), W(0x5128, 8), W(0x5120, 9), LoadState()},
         {2, 255, 255, 255, 2, 255, 255, 255},
         {1, 255, 255, 255, 255, 255, 255, 255},
         {2, 255, 255, 255, 2, 255, 255, 255}},
    };
    for (const ChrCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board)) << loaderOutput_;
        Do(c.ops);
        Expect normal;
        normal.chr = c.normal;
        Check(c.name, normal);
        EXPECT_EQ(Banks(Cart::cart.mmc5SpritePages), c.sprite) << c.name << ": sprite table";
        EXPECT_EQ(Banks(Cart::cart.mmc5BackgroundPages), c.background) << c.name << ": background table";
    }
}

TEST_F(Mmc5Board, NametableMappingAndTheFillNametable) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    // Power: every slot on the fill nametable, tile and attribute $FF.
    for (uint8_t* slot : Cart::cart.nametableSlots) EXPECT_EQ(slot, mmc5.fill);
    EXPECT_EQ(Cart::cart.nametableWritable, 0);
    EXPECT_EQ(mmc5.fill[0], 0xFF);
    EXPECT_EQ(mmc5.fill[0x3FF], 0xFF);

    Do({W(0x5105, 0xE4), W(0x5106, 0x42), W(0x5107, 0x06)});  // slots: page 0, page 1, ExRAM, fill
    EXPECT_EQ(Nametables(), "ABXX");
    EXPECT_EQ(Cart::cart.nametableSlots[2], mmc5.exRam);
    EXPECT_EQ(Cart::cart.nametableSlots[3], mmc5.fill);
    EXPECT_EQ(Cart::cart.nametableWritable, 0x7);
    EXPECT_EQ(mmc5.fill[0], 0x42);
    EXPECT_EQ(mmc5.fill[959], 0x42);
    EXPECT_EQ(mmc5.fill[960], 0xAA);
    EXPECT_EQ(mmc5.fill[0x3FF], 0xAA);

    Do({W(0x5105, 0x1B)});
    EXPECT_EQ(Nametables(), "XXBA");

    // The same value again refills nothing.
    mmc5.fill[5] = 0x99;
    mmc5.fill[1000] = 0x99;
    Do({W(0x5106, 0x42), W(0x5107, 0x06)});
    EXPECT_EQ(mmc5.fill[5], 0x99);
    EXPECT_EQ(mmc5.fill[1000], 0x99);
    Do({W(0x5106, 0x43), W(0x5107, 0x01)});
    EXPECT_EQ(mmc5.fill[5], 0x43);
    EXPECT_EQ(mmc5.fill[1000], 0x55);

    // A state brings back the mapping and the fill contents.
    Do({W(0x5105, 0xE4), SaveState(), W(0x5105, 0x00), W(0x5106, 0x00), W(0x5107, 0x00), LoadState()});
    EXPECT_EQ(Nametables(), "ABXX");
    EXPECT_EQ(mmc5.fill[5], 0x43);
    EXPECT_EQ(mmc5.fill[1000], 0x55);
}

TEST_F(Mmc5Board, ExRamModes) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    EXPECT_EQ(PpuRender::render.mmc5.exRam, mmc5.exRam);
    EXPECT_EQ(PpuRender::render.mmc5.chrData, Cart::cart.chrChips[0].data);
    EXPECT_EQ(PpuRender::render.mmc5.chrMask, 63u);  // 256 KiB in 4 KiB banks
    EXPECT_EQ(Mmc5RenderMode, 1);

    // Mode 0: ExRAM as a nametable the PPU writes; the CPU sees it at $5C00.
    Do({W(0x5104, 0), W(0x5105, 0x02), W(0x2006, 0x20), W(0x2006, 0x10), W(0x2007, 0x5D)});
    EXPECT_EQ(mmc5.exRam[0x10], 0x5D);
    EXPECT_EQ(CpuRead(0x5C10), 0x5D);
    // The fill nametable takes no PPU write.
    Do({W(0x5105, 0x03), W(0x2006, 0x20), W(0x2006, 0x11), W(0x2007, 0x5E)});
    EXPECT_NE(mmc5.fill[0x11], 0x5E);

    struct ModeCase {
        uint8_t mode;
        bool cpuWrites;
    };
    for (ModeCase c : {ModeCase{0, true}, ModeCase{1, true}, ModeCase{2, true}, ModeCase{3, false}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        Do({W(0x5104, 0xFC | c.mode)});
        EXPECT_EQ(PpuRender::render.mmc5.exRamMode, c.mode);
        Do({W(0x5104, 2), W(0x5FFF, 0x21), W(0x5104, 0xFC | c.mode), W(0x5FFF, 0x77)});
        EXPECT_EQ(CpuRead(0x5FFF), c.cpuWrites ? 0x77 : 0x21);
    }
    // The mode comes back from a state.
    Do({W(0x5104, 1), SaveState(), W(0x5104, 3), LoadState()});
    EXPECT_EQ(PpuRender::render.mmc5.exRamMode, 1);
}

TEST_F(Mmc5Board, SplitRegistersReachThePpu) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    Do({W(0x5200, 0xC5), W(0x5201, 0x2F), W(0x5202, 0xC7)});
    EXPECT_EQ(PpuRender::render.mmc5.splitMode, 0xC5);
    EXPECT_EQ(PpuRender::render.mmc5.splitScroll, 5);
    EXPECT_EQ(PpuRender::render.mmc5.splitPage, 7);
    Do({SaveState(), W(0x5200, 0), W(0x5201, 0), W(0x5202, 0), LoadState()});
    EXPECT_EQ(PpuRender::render.mmc5.splitMode, 0xC5);
    EXPECT_EQ(PpuRender::render.mmc5.splitScroll, 5);
    EXPECT_EQ(PpuRender::render.mmc5.splitPage, 7);
}

TEST_F(Mmc5Board, ScanlineInterruptAndInFrameFlag) {
    struct IrqCase {
        const char* name;
        uint8_t compare, enable;
        int linesBefore;  // calls after the one with 240 that leave the line low
        uint8_t status;   // read after the firing call
    };
    const IrqCase kCases[] = {
        {"compare 0: the first call of the frame", 0, 0x80, 0, 0xC0},
        {"compare 10: the eleventh call", 10, 0x80, 10, 0xC0},
        // The same call ends the frame: the status clears, the line stays up.
        {"compare 239: the last visible line", 239, 0x80, 239, 0x00},
    };
    for (const IrqCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
        Do({W(0x5203, c.compare), W(0x5204, c.enable)});
        Line(240);
        for (int line = 0; line < c.linesBefore; ++line) Line(line);
        EXPECT_EQ(IrqLine(), 0);
        EXPECT_EQ(mmc5.status, 0x40);
        Line(c.linesBefore);
        EXPECT_EQ(IrqLine(), 1);
        // The status read acknowledges: bit 7 once, the in-frame flag stays.
        EXPECT_EQ(CpuRead(0x5204), c.status);
        EXPECT_EQ(IrqLine(), 0);
        EXPECT_EQ(CpuRead(0x5204), c.status & 0x40);
        // Writes to the compare or enable register release the line too.
        for (uint16_t reg : {uint16_t{0x5203}, uint16_t{0x5204}}) {
            Line(240);
            for (int line = 0; line <= c.linesBefore; ++line) Line(line);
            EXPECT_EQ(IrqLine(), 1);
            Do({W(reg, reg == 0x5203 ? c.compare : c.enable)});
            EXPECT_EQ(IrqLine(), 0);
        }
    }
    // Disabled: the pending bit is set, the line stays low; after 240 lines the frame is over.
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    Do({W(0x5203, 3), W(0x5204, 0x00)});
    Line(240);
    for (int line = 0; line < 4; ++line) Line(line);
    EXPECT_EQ(IrqLine(), 0);
    EXPECT_EQ(CpuRead(0x5204), 0xC0);
    for (int line = 4; line < 240; ++line) Line(line);
    EXPECT_EQ(CpuRead(0x5204), 0x00);
    // More calls without the one with 240 count no further and fire nothing.
    Do({W(0x5203, 0), W(0x5204, 0x80)});
    for (int line = 0; line < 10; ++line) Line(line);
    EXPECT_EQ(IrqLine(), 0);
}

TEST_F(Mmc5Board, ScanlineInterruptFromTheRenderedFrame) {
    // The CPU waits in a loop in its RAM with interrupts masked, so the line stays up for the check.
    for (uint8_t mask : {uint8_t{0x08}, uint8_t{0x00}}) {
        SCOPED_TRACE("PPUMASK " + std::to_string(mask));
        ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
        const uint8_t loop[] = {0x4C, 0x00, 0x03};  // JMP $0300
        memcpy(WorkRam() + 0x300, loop, sizeof loop);
        Cpu::cpu.pendingInterrupts &= ~kResetRequest;
        Cpu::cpu.pc = 0x300;
        Cpu::cpu.p = 0x24;
        Ppu::ppu.warmupFrames = 0;  // the PPU draws the first frame
        Do({W(0x2001, mask), W(0x5203, 100), W(0x5204, 0x80)});
        EmulateFrame(0);
        EXPECT_EQ(IrqLine(), mask ? 1 : 0);
        CpuRead(0x5204);
        EXPECT_EQ(IrqLine(), 0);
    }
}

TEST_F(Mmc5Board, Multiplier) {
    struct MulCase {
        uint8_t a, b;
        uint8_t low, high;
    };
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    for (MulCase c : {MulCase{200, 100, 0x20, 0x4E}, MulCase{255, 255, 0x01, 0xFE}, MulCase{0, 77, 0, 0},
                      MulCase{16, 16, 0x00, 0x01}}) {
        SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b));
        Do({W(0x5205, c.a), W(0x5206, c.b)});
        EXPECT_EQ(CpuRead(0x5205), c.low);
        EXPECT_EQ(CpuRead(0x5206), c.high);
    }
}

TEST_F(Mmc5Board, SoundAndUnusedRegistersChangeNoBank) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    Do({W(0x5100, 3), W(0x5114, 0x81), W(0x5120, 4), W(0x5105, 0xE4)});
    for (uint16_t address = 0x5000; address <= 0x5015; ++address) Do({W(address, 0xFF)});
    for (uint16_t address : {0x5118, 0x511F, 0x512C, 0x512F, 0x4020, 0x5207}) Do({W(address, 0x00)});
    Cpu::cpu.dataBus = 0x3C;
    EXPECT_EQ(CpuRead(0x5015), 0x3C);
    EXPECT_EQ(CpuRead(0x5100), 0x3C);
    Check("after sound writes",
          {.prg = {kAny, 1, 31, 31, 31}, .chr = {4, kAny, kAny, kAny, kAny, kAny, kAny, kAny}, .nametables = "ABXX"});
}

TEST_F(Mmc5Board, SoundAddressesGoToTheSoundChannels) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    for (uint16_t address : {0x5000, 0x5007, 0x5011, 0x5015})
        EXPECT_EQ(GetWriteHandler(address), Mmc5SoundWrite) << std::hex << address;
    // Their neighbours stay the board's.
    for (uint16_t address : {0x4FFF, 0x5016, 0x5100, 0x5205})
        EXPECT_NE(GetWriteHandler(address), Mmc5SoundWrite) << std::hex << address;
}

// Work RAM, the fill nametable and ExRAM come one after the other: whichever cannot be had, the
// init reports it, keeps nothing and leaves the renderer alone.
TEST_F(Mmc5Board, AllocationFailureKeepsNothing) {
    const struct {
        const char* name;
        MapperInit init;
        int allocations;
    } kInits[] = {{"EKROM", EkromInit, 3}, {"ELROM", ElromInit, 2}};
    for (const auto& row : kInits) {
        for (int countdown = 1; countdown <= row.allocations; ++countdown) {
            SCOPED_TRACE(std::string(row.name) + ", allocation " + std::to_string(countdown));
            CartRecord record{};
            Mmc5RenderMode = 0;
            testing::internal::CaptureStdout();
            FailAllocationAfter(countdown);
            int result = row.init(&record);
            FailAllocationAfter(0);
            std::string output = testing::internal::GetCapturedStdout();
            ResetStateFields(nullptr, nullptr);
            EXPECT_EQ(result, 0);
            EXPECT_NE(output.find("Error allocating memory!"), std::string::npos) << output;
            EXPECT_EQ(mmc5.workRam, nullptr);
            EXPECT_EQ(mmc5.fill, nullptr);
            EXPECT_EQ(mmc5.exRam, nullptr);
            EXPECT_EQ(record.power, nullptr);
            EXPECT_EQ(Mmc5RenderMode, 0);
        }
        CartRecord record{};
        ASSERT_EQ(row.init(&record), 1) << "one allocation more than the board makes";
        ResetStateFields(nullptr, nullptr);
        record.close();
    }
}

// iNES 5 has 8 KiB of work RAM, except for the games known by CRC-32 to have 16 or 32 KiB.
TEST_F(Mmc5Board, TheCrcChoosesTheWorkRamSize) {
    const struct {
        uint32_t crc;
        uint32_t kib;
        int bank4;  // what RAM bank 4 shows at $6000
    } kGames[] = {
        {0x12345678, 8, kOpenBus},  {0x9c18762b, 16, kRam},     {0x1ced086f, 16, kRam},
        {0xf540677b, 32, kOpenBus}, {0x184c2124, 32, kOpenBus},
    };
    for (const auto& game : kGames) {
        SCOPED_TRACE("CRC " + std::to_string(game.crc));
        std::vector<uint8_t> bytes = ImageBytes(kBoard);
        test_support::ForceCrc32(bytes, 16, game.crc);
        ASSERT_TRUE(LoadBytes(bytes)) << loaderOutput_;
        EXPECT_EQ(mmc5.workRamKiB, game.kib);
        EXPECT_EQ(loaderOutput_.find("external WRAM present") != std::string::npos, game.kib > 8) << loaderOutput_;
        Do(Unlocked({W(0x5113, 4)}));
        EXPECT_EQ(PrgSlot(0x6000, game.bank4 == kRam), game.bank4);
        Do({W(0x5113, 3)});
        EXPECT_EQ(PrgSlot(0x6000, true), kRam);
    }
}

TEST_F(Mmc5Board, CloseFreesTheBoardMemory) {
    ASSERT_TRUE(Load(kBoard)) << loaderOutput_;
    ASSERT_NE(mmc5.exRam, nullptr);
    UnloadGame();
    EXPECT_EQ(mmc5.workRam, nullptr);
    EXPECT_EQ(mmc5.exRam, nullptr);
    EXPECT_EQ(mmc5.fill, nullptr);
    EXPECT_EQ(PpuRender::render.mmc5.exRam, nullptr);
}

}  // namespace
