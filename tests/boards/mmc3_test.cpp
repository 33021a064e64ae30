// The MMC3 core on iNES 4 and the T*ROM and HKROM boards: power state, bank modes, every bank
// register, mirroring, the scanline counter, the games picked by CRC-32, work RAM sizes, board
// CHR RAM and save states.
//
// The UNIF boards have no loader yet. Their rows load an iNES image of the board's sizes as
// mapper 0, then do what the UNIF loader will do for a board: clear the cartridge record, the
// state fields and the board hooks, set the battery flag (and four-screen for the boards that
// have the flag), run the board's init from UnifBoardTable on the record, and power on.
#include <zlib.h>

#include <cstring>

#include "board_harness.h"
#include "boards/mmc3.h"
#include "core/alloc.h"

namespace {

using namespace board_harness;

// One row for RunUnif. The ops run in order once the board is powered on, and expect is compared a
// single time after the last of them. The battery flag is passed to the start helper beside the
// image, so it is set here and not through flags6.
struct UnifCase {
    const char* name;
    const char* board;
    Board image;  // sizes and header flags; the mapper number is ignored
    bool battery;
    std::vector<Op> ops;
    Expect expect;
};

// The CRC-32 (reflected, polynomial $EDB88320) of one byte step, as zlib computes it.
uint32_t CrcTableEntry(uint32_t index) {
    uint32_t value = index;
    // Works on the low bit first, since the polynomial is reflected. Index 128, for example, is
    // shifted down to 1 in seven steps, and the eighth step turns that 1 into $EDB88320.
    for (int bit = 0; bit < 8; ++bit) value = value & 1 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    return value;
}

// Rewrites the last four bytes of the image so that the CRC-32 of PRG and CHR, as the loader
// computes it, becomes `target`. The top bytes of the 256 table entries are all different, so
// the four table indices that end in the wanted register can be found backwards; the bytes are
// then whatever makes the real register reach those indices.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> image, uint32_t target) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) table[i] = CrcTableEntry(i);
    // The image must hold at least four bytes after its header, or this subtraction lands in the
    // header or wraps. In the 128+128 KiB image the bytes given up are the end of CHR ROM.
    const size_t tail = image.size() - 4;
    // zlib returns the inverted register, so inverting its result gives the raw register as it
    // stands just before the four free bytes. The header is left out, as the checksum covers PRG
    // and CHR alone.
    uint32_t reg = ~static_cast<uint32_t>(crc32(0, image.data() + Ines::kHeaderSize, tail - Ines::kHeaderSize));
    uint8_t indices[4];
    uint32_t wanted = ~target;
    // One forward step is reg = table[i] ^ (reg >> 8). The shifted part has a zero top byte, so
    // the top byte of the result comes from the table entry alone and identifies i.
    for (int k = 3; k >= 0; --k) {
        uint32_t index = 0;
        while (table[index] >> 24 != wanted >> 24) ++index;
        indices[k] = static_cast<uint8_t>(index);
        // Undoes the step: the xor leaves the earlier register shifted right by 8, and the left
        // shift puts it back with its low byte unknown. One more low byte is lost on each pass,
        // but the search looks at the top byte only, which is still known on the fourth and last
        // pass.
        wanted = (wanted ^ table[index]) << 8;
    }
    for (int k = 0; k < 4; ++k) {
        // The forward step uses index (reg ^ byte) & $FF, so xoring the wanted index with the low
        // byte of the register gives the byte to store. The register then has to advance before
        // the next byte, because that byte depends on it.
        image[tail + k] = static_cast<uint8_t>(indices[k] ^ (reg & 0xFF));
        reg = table[indices[k]] ^ (reg >> 8);
    }
    return image;
}

// Adds two ways to start a cartridge to the harness: LoadImage sends raw bytes through the real
// loader and keeps what it printed, and RunUnif starts a board by name and plays a table row on
// it.
class Mmc3Core : public BoardHarness {
  protected:
    bool LoadImage(const std::vector<uint8_t>& bytes) {
        // Tests load several images in a loop, so the game of the previous row has to go before
        // the next one is loaded.
        if (gameInfo) UnloadGame();
        test_support::WriteWholeFile(directory_.File("game.nes"), bytes);
        // The capture spans just the load, so loaderOutput_ holds the messages of this image and
        // nothing from earlier rows. It is collected before the result is looked at, so the text
        // is there for a failed load too.
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File("game.nes").c_str());
        loaderOutput_ = testing::internal::GetCapturedStdout();
        return game != nullptr;
    }

    void RunUnif(const UnifCase& c) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartUnifBoard(c.board, c.image, c.battery), 1) << c.board;
        for (const Op& op : c.ops) {
            Apply(op);
            // A fatal assertion inside Apply returns from Apply alone. Without this test the
            // remaining ops would run on a broken state and bury the first failure under later
            // ones.
            if (HasFatalFailure()) return;
        }
        Check(c.name, c.expect);
    }
};

// The image most rows use. It has sixteen 8 KiB PRG banks, so the two fixed ones are 14 and 15,
// and 128 CHR pages of 1 KiB, so CHR values up to $7F are not masked. With no header flags the
// mirroring starts horizontal, shown as AABB.
constexpr Board k128 = {.mapper = 4, .prgKiB = 128, .chrKiB = 128};

TEST_F(Mmc3Core, PowerStateAndHeaderMirroring) {
    // The prg lists run from the $6000 window to $E000 in 8 KiB steps, and the chr lists hold
    // eight 1 KiB pages. In the CHR RAM row R2 gets $0B, which in 8 pages becomes 3, so the fifth
    // slot shows Ram(3). The reset row starts from a horizontal header and writes vertical, so
    // ABAB at the end shows that reset did not go back to the header.
    const Case kCases[] = {
        {"power: R6=0 at $8000, R7=1 at $A000, last two fixed, CHR 0-7, horizontal from the header",
         k128,
         {},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
        {"vertical header",
         {.mapper = 4, .prgKiB = 128, .chrKiB = 128, .flags6 = Ines::kVerticalMirroring},
         {},
         {.nametables = "ABAB"}},
        {"four-screen header ignores $A000",
         {.mapper = 4, .prgKiB = 128, .chrKiB = 128, .flags6 = Ines::kFourScreen},
         {W(0xA000, 0), W(0xA000, 1)},
         {.nametables = "ABXX"}},
        {"without CHR ROM the banks land in the loader's CHR RAM",
         {.mapper = 4, .prgKiB = 64, .chrKiB = 0},
         {W(0x8000, 2), W(0x8001, 0x0B)},
         {.prg = {kRam, 0, 1, 6, 7}, .chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(3), Ram(5), Ram(6), Ram(7)}}},
        {"reset: registers and banks to power values, mirroring kept",
         k128,
         {W(0x8000, 0xC6), W(0x8001, 9), W(0x8000, 0xC2), W(0x8001, 0x33), W(0xA000, 0), Reset()},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "ABAB"}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc3Core, BankModesAndEveryDataRegister) {
    // A data write goes to the register chosen by the last select, so the order of the pairs
    // matters. In the 1 MiB row $45 loses its top bits and gives bank 5, $BF gives 63, and the
    // fixed banks 126 and 127 come out as 62 and 63. For the 2 KiB registers $15 selects the pair
    // $14, $15. The last row selects with $C6, which also swaps CHR, so going back to $06 must
    // restore both halves.
    const Case kCases[] = {
        {"PRG mode 1: second-last at $8000, R6 at $C000", k128, {W(0x8000, 0x40)}, {.prg = {kRam, 14, 1, 0, 15}}},
        {"R6 and R7 in PRG mode 0",
         k128,
         {W(0x8000, 6), W(0x8001, 9), W(0x8000, 7), W(0x8001, 3)},
         {.prg = {kAny, 9, 3, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"R6 in PRG mode 1 goes to $C000", k128, {W(0x8000, 0x46), W(0x8001, 9)}, {.prg = {kAny, 14, 1, 9, 15}}},
        {"PRG mode flips move R6 both ways",
         k128,
         {W(0x8000, 6), W(0x8001, 9), W(0x8000, 0x46), W(0x8000, 0x06)},
         {.prg = {kAny, 9, 1, 14, 15}}},
        {"PRG values lose bits 6-7 before the chip mask, the fixed banks too (1 MiB PRG)",
         {.mapper = 4, .prgKiB = 1024, .chrKiB = 128},
         {W(0x8000, 6), W(0x8001, 0x45), W(0x8000, 7), W(0x8001, 0xBF)},
         {.prg = {kAny, 5, 63, 62, 63}}},
        {"R0-R5 in CHR mode 0: 2 KiB pairs ignore bit 0",
         k128,
         {W(0x8000, 0), W(0x8001, 0x21), W(0x8000, 1), W(0x8001, 0x30), W(0x8000, 2), W(0x8001, 0x40), W(0x8000, 3),
          W(0x8001, 0x41), W(0x8000, 4), W(0x8001, 0x52), W(0x8000, 5), W(0x8001, 0x7F)},
         {.prg = {kAny, 0, 1, 14, 15}, .chr = {0x20, 0x21, 0x30, 0x31, 0x40, 0x41, 0x52, 0x7F}}},
        {"CHR mode 1 swaps the halves", k128, {W(0x8000, 0x80)}, {.chr = {4, 5, 6, 7, 0, 1, 2, 3}}},
        {"R0-R5 in CHR mode 1",
         k128,
         {W(0x8000, 0x80), W(0x8001, 0x10), W(0x8000, 0x81), W(0x8001, 0x15), W(0x8000, 0x82), W(0x8001, 0x60),
          W(0x8000, 0x83), W(0x8001, 0x61), W(0x8000, 0x84), W(0x8001, 0x62), W(0x8000, 0x85), W(0x8001, 0x63)},
         {.prg = {kAny, 0, 1, 14, 15}, .chr = {0x60, 0x61, 0x62, 0x63, 0x10, 0x11, 0x14, 0x15}}},
        {"CHR values use all 8 bits (256 KiB CHR)",
         {.mapper = 4, .prgKiB = 128, .chrKiB = 256},
         {W(0x8000, 2), W(0x8001, 0xFE), W(0x8000, 0), W(0x8001, 0xC3)},
         {.chr = {0xC2, 0xC3, 2, 3, 0xFE, 5, 6, 7}}},
        {"registers answer at every address & $E001",
         {.mapper = 4, .prgKiB = 128, .chrKiB = 128, .flags6 = Ines::kVerticalMirroring},
         {W(0x9FFE, 0x47), W(0x9FFF, 4), W(0xBFFE, 1)},
         {.prg = {kAny, 14, 4, 0, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB"}},
        {"R6 write after a mode-1 select, then mode 0: both windows follow",
         k128,
         {W(0x8000, 0xC6), W(0x8001, 12), W(0x8000, 0x06)},
         {.prg = {kAny, 12, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Only a change of bit 6 or 7 remaps; the select bits alone touch nothing. The banks are put
// out of line with the registers by hand, so any remap would show.
TEST_F(Mmc3Core, SelectOnlyWritesRemapNothing) {
    struct Row {
        const char* name;
        uint8_t command;
        bool prgRemapped;
        bool chrRemapped;
    };
    // The commands are judged against the power value 0, so $07 changes neither mode bit, $41
    // changes bit 6 and $83 changes bit 7.
    const Row kRows[] = {
        {"select bits only", 0x07, false, false},
        {"bit 6 only remaps PRG", 0x41, true, false},
        {"bit 7 only remaps CHR", 0x83, false, true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Loading again for each row puts the select register back to 0. Without that, the mode
        // bits left by the previous row would decide what counts as a change.
        ASSERT_TRUE(Load(k128));
        // These calls go round the mapper registers: R6 still holds 0 and the CHR registers their
        // power values, while the windows show 9 and $55. A remap would replace those marks with
        // the register values.
        SetPrg8(0x8000, 9);
        SetPrg8(0xC000, 9);
        SetChr1(0x0000, 0x55);
        SetChr1(0x1000, 0x55);
        CpuWrite(0x8000, row.command);
        // With bit 6 set, a remap puts the second-last bank, 14, at $8000 and R6, still 0, at
        // $C000. If no remap took place, the hand-set 9 remains in both windows.
        EXPECT_EQ(PrgSlot(0x8000, false), row.prgRemapped ? 14 : 9);
        EXPECT_EQ(PrgSlot(0xC000, false), row.prgRemapped ? 0 : 9);
        // With bit 7 set, a remap puts R2, still 4, in the first slot and R0, still 0, in the
        // fifth.
        EXPECT_EQ(ChrPage(0), row.chrRemapped ? 4 : 0x55);
        EXPECT_EQ(ChrPage(4), row.chrRemapped ? 0 : 0x55);
    }
}

TEST_F(Mmc3Core, Mirroring) {
    // The mirroring rows start from the header setting opposite to the expected one, so a write
    // that did nothing would fail. $FE has all bits but bit 0 set, which shows that the others do
    // not count.
    const Case kCases[] = {
        {"$A000 bit 0 clear: vertical", k128, {W(0xA000, 0)}, {.nametables = "ABAB"}},
        {"$A000 bit 0 set: horizontal",
         {.mapper = 4, .prgKiB = 128, .chrKiB = 128, .flags6 = Ines::kVerticalMirroring},
         {W(0xA000, 1)},
         {.nametables = "AABB"}},
        {"$A000 looks at bit 0 only", k128, {W(0xA000, 0xFE)}, {.nametables = "ABAB"}},
        {"$A001 is stored only: work RAM stays usable",
         k128,
         {W(0xA001, 0x00)},
         {.prg = {kRam, kAny, kAny, kAny, kAny}}},
        {"$A001 with protect bits set: still usable", k128, {W(0xA001, 0xC0)}, {.prg = {kRam, kAny, kAny, kAny, kAny}}},
    };
    for (const Case& c : kCases) Run(c);
}

// The rows rest on this sequence: a clock with a reload pending, or with the counter at 0, copies
// the latch, and other clocks count down. Latch 5 gives 5, 4, 3, 2, 1, 0, so the interrupt comes
// on the 6th clock. Arriving at 0 from another value raises it, while staying at 0 does not.
TEST_F(Mmc3Core, ScanlineCounter) {
    // latch 5, reload, enable
    auto armed = [](uint8_t latch) { return std::vector<Op>{W(0xC000, latch), W(0xC001, 0), W(0xE001, 0)}; };
    // Takes the first list by value, so it can be extended and returned without touching the
    // caller's list.
    auto plus = [](std::vector<Op> a, std::vector<Op> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In the row that changes the latch to 1, the counter goes on from 5 to 0 and interrupts on
    // the 6th clock. After the acknowledge, the next clock loads 1 and the one after it reaches 0,
    // hence Lines(2). In the row that enables late, the counter reads 5, 4, 3 while disabled and
    // then 2, 1, 0, so three more clocks are enough.
    const Case kCases[] = {
        {"latch 5: nothing after 5 clocks", k128, plus(armed(5), {Lines(5)}), {.irq = 0}},
        {"latch 5: asserted on the 6th clock", k128, plus(armed(5), {Lines(6)}), {.irq = 1}},
        {"latch 5: again 6 clocks later, not 5",
         k128,
         plus(armed(5), {Lines(6), W(0xE000, 0), W(0xE001, 0), Lines(5)}),
         {.irq = 0}},
        {"latch 5: again 6 clocks later",
         k128,
         plus(armed(5), {Lines(6), W(0xE000, 0), W(0xE001, 0), Lines(6)}),
         {.irq = 1}},
        {"the line stays asserted until acknowledged", k128, plus(armed(5), {Lines(8)}), {.irq = 1}},
        {"$E000 acknowledges", k128, plus(armed(5), {Lines(6), W(0xE000, 0)}), {.irq = 0}},
        {"$E000 disables until $E001", k128, plus(armed(5), {Lines(6), W(0xE000, 0), Lines(12)}), {.irq = 0}},
        {"$E001 enables again",
         k128,
         plus(armed(5), {Lines(6), W(0xE000, 0), Lines(12), W(0xE001, 0), Lines(6)}),
         {.irq = 1}},
        {"the counter runs while disabled",
         k128,
         {W(0xC000, 5), W(0xC001, 0), Lines(3), W(0xE001, 0), Lines(3)},
         {.irq = 1}},
        {"$C001 reloads at the next clock: 6 clocks from there",
         k128,
         plus(armed(5), {Lines(3), W(0xC001, 0), Lines(5)}),
         {.irq = 0}},
        {"$C001 reload then the 6th clock", k128, plus(armed(5), {Lines(3), W(0xC001, 0), Lines(6)}), {.irq = 1}},
        {"a new latch waits for the next reload", k128, plus(armed(5), {Lines(1), W(0xC000, 1), Lines(4)}), {.irq = 0}},
        {"a new latch is used from the next reload on",
         k128,
         plus(armed(5), {Lines(1), W(0xC000, 1), Lines(5), W(0xE000, 0), W(0xE001, 0), Lines(2)}),
         {.irq = 1}},
        {"latch 0 from power: the counter never leaves 0, no interrupt", k128, plus(armed(0), {Lines(20)}), {.irq = 0}},
        {"latch 0 reloaded over a running counter: one interrupt",
         k128,
         plus(armed(3), {Lines(1), W(0xC000, 0), W(0xC001, 0), Lines(1)}),
         {.irq = 1}},
        {"latch 0: no further interrupts",
         k128,
         plus(armed(3), {Lines(1), W(0xC000, 0), W(0xC001, 0), Lines(1), W(0xE000, 0), W(0xE001, 0), Lines(20)}),
         {.irq = 0}},
        {"reset disables the interrupt", k128, plus(armed(5), {Reset(), Lines(12)}), {.irq = 0}},
        {"IRQ registers answer at every address & $E001",
         k128,
         {W(0xDFFE, 2), W(0xDFFF, 0), W(0xFFFF, 0), Lines(3)},
         {.irq = 1}},
        {"$E000 at its mirror acknowledges",
         k128,
         {W(0xDFFE, 2), W(0xDFFF, 0), W(0xFFFF, 0), Lines(3), W(0xFFFE, 0)},
         {.irq = 0}},
    };
    for (const Case& c : kCases) Run(c);
}

// A few games get two clocks on one PPU line; the loader's CRC-32 of the image picks them.
TEST_F(Mmc3Core, ScanlineHookChosenByCrc) {
    struct Row {
        uint32_t crc;
        int line;
        int calls;  // hook calls on that line, latch 5 after a reload
        int irq;
    };
    const Row kRows[] = {
        {0x5104833e, 238, 3, 1}, {0x5a6860f1, 238, 3, 1}, {0xae280e20, 238, 3, 1},
        {0x5104833e, 237, 3, 0}, {0x5104833e, 240, 3, 0}, {0xfcd772eb, 240, 3, 1},
        {0xfcd772eb, 238, 3, 0}, {0x12345678, 238, 5, 0}, {0x12345678, 238, 6, 1},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.crc << " line " << std::dec << row.line);
        // The image has to pass through the real loader, since the hook is picked from the CRC
        // computed there.
        ASSERT_TRUE(LoadImage(WithCrc(ImageBytes(k128), row.crc)));
        char shown[32];
        snprintf(shown, sizeof shown, "0x%08x", row.crc);
        // The loader prints the CRC it found. Checking it first separates a wrongly forged image
        // from a wrong choice of hook.
        ASSERT_NE(loaderOutput_.find(shown), std::string::npos) << loaderOutput_;
        CpuWrite(0xC000, 5);
        CpuWrite(0xC001, 0);
        CpuWrite(0xE001, 0);
        // The line number is set by hand and the hook called directly, so no frame is drawn and
        // the number of calls is exact.
        Ppu::ppu.scanline = row.line;
        ASSERT_NE(ScanlineHook, nullptr);
        for (int i = 0; i < row.calls; ++i) ScanlineHook();
        EXPECT_EQ(IrqLine(), row.irq);
    }
}

TEST_F(Mmc3Core, LowGManHasNoWorkRam) {
    // The search wants this text in one piece, so its line breaks and the blank line at the end
    // must match the loader's output too.
    const char* kMessage =
        "Low-G-Man can not work normally in the iNES format.\nThis game has been recognized by its CRC32 value, "
        "and the appropriate changes will be made so it will run.\nIf you wish to hack this game, you should use "
        "the UNIF format for your hack.\n\n";
    for (uint32_t crc : {0x93991433u, 0xaf65aa84u}) {
        SCOPED_TRACE(testing::Message() << std::hex << crc);
        ASSERT_TRUE(LoadImage(WithCrc(ImageBytes(k128), crc)));
        EXPECT_NE(loaderOutput_.find(kMessage), std::string::npos) << loaderOutput_;
        // The $6000 window is left unmapped for these images, while PRG at $8000 is banked as
        // usual.
        EXPECT_EQ(PrgSlot(0x6000, true), kOpenBus);
        EXPECT_EQ(PrgSlot(0x8000, false), 0);
    }
    // This CRC differs by one from the first listed value. Neither the message nor the missing
    // work RAM may appear, so the match has to be exact.
    ASSERT_TRUE(LoadImage(WithCrc(ImageBytes(k128), 0x93991434u)));
    EXPECT_EQ(loaderOutput_.find("Low-G-Man"), std::string::npos);
    EXPECT_EQ(PrgSlot(0x6000, true), kRam);
}

TEST_F(Mmc3Core, WorkRamAcrossPowerCycles) {
    struct Row {
        const char* name;
        uint8_t flags6;
        uint8_t afterPower;
    };
    const Row kRows[] = {
        {"no battery: cleared at power", 0, 0x00},
        {"battery: kept", Ines::kBattery, 0xA7},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Load({.mapper = 4, .prgKiB = 128, .chrKiB = 128, .flags6 = row.flags6}));
        // The battery bit is the one flag used in these rows, so a nonzero flags6 means battery.
        // Only then may the work RAM be registered in the cartridge record as save RAM.
        EXPECT_EQ(Ines::ines.record.saveRam[0] != nullptr, row.flags6 != 0);
        // One address lies near the start of the 8 KiB window and the other is its last byte, so a
        // clear that stops short would be noticed.
        CpuWrite(0x6123, 0xA7);
        CpuWrite(0x7FFF, 0xA7);
        EXPECT_EQ(CpuRead(0x6123), 0xA7);
        // Power is cycled on the loaded game without loading it again, so what is read next
        // depends on what power-on does to the RAM.
        PowerMachine();
        EXPECT_EQ(CpuRead(0x6123), row.afterPower);
        EXPECT_EQ(CpuRead(0x7FFF), row.afterPower);
    }
}

TEST_F(Mmc3Core, SaveScrambleLoad) {
    // The selects keep bits 6 and 7 set throughout, so both swapped modes are in force when the
    // state is saved. With R6 = 9, R7 = 4, R0 = $20 and R5 = $77 this gives PRG 14, 4, 9, 15 and
    // CHR 4, 5, 6, $77, $20, $21, 2, 3.
    const std::vector<Op> kSetUp = {W(0x8000, 0xC6), W(0x8001, 9),    W(0x8000, 0xC7), W(0x8001, 4), W(0x8000, 0xC0),
                                    W(0x8001, 0x20), W(0x8000, 0xC5), W(0x8001, 0x77), W(0xA000, 1)};
    // Goes back to both normal modes, overwrites R6, R7 and R0, and turns the mirroring vertical.
    // If loading restored the registers but not the windows, the old layout would still show.
    const std::vector<Op> kScramble = {W(0x8000, 0x06), W(0x8001, 2),    W(0x8000, 0x07), W(0x8001, 11),
                                       W(0x8000, 0x00), W(0x8001, 0x50), W(0xA000, 0)};
    auto join = [](std::initializer_list<std::vector<Op>> parts) {
        std::vector<Op> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The counter reads 3 when saved after three clocks, so it interrupts on the third clock after
    // loading and not on the second. The first counter row leaves latch 9, a pending reload and a
    // disabled interrupt behind, and these must be undone as well or the next clock would load 9.
    // In the masking row $3F becomes 7 among 8 PRG banks and $FF becomes 31 among 32 CHR pages.
    const Case kCases[] = {
        {"banks, modes and mirroring come back",
         {.mapper = 4, .prgKiB = 128, .chrKiB = 128, .flags6 = Ines::kVerticalMirroring},
         join({kSetUp, {SaveState()}, kScramble, {LoadState()}}),
         {.prg = {kRam, 14, 4, 9, 15}, .chr = {4, 5, 6, 0x77, 0x20, 0x21, 2, 3}, .nametables = "AABB"}},
        {"the counter comes back: 3 clocks left",
         k128,
         {W(0xC000, 5), W(0xC001, 0), W(0xE001, 0), Lines(3), SaveState(), Lines(2), W(0xC000, 9), W(0xC001, 0),
          W(0xE000, 0), LoadState(), Lines(3)},
         {.irq = 1}},
        {"the counter comes back: not before",
         k128,
         {W(0xC000, 5), W(0xC001, 0), W(0xE001, 0), Lines(3), SaveState(), Lines(2), W(0xE000, 0), LoadState(),
          Lines(2)},
         {.irq = 0}},
        {"restored bank values are masked by the chip",
         {.mapper = 4, .prgKiB = 64, .chrKiB = 32},
         {W(0x8000, 6), W(0x8001, 0x3F), W(0x8000, 2), W(0x8001, 0xFF), SaveState(), W(0x8001, 0), LoadState()},
         {.prg = {kAny, 7, 1, 6, 7}, .chr = {0, 1, 2, 3, 31, 5, 6, 7}}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc3Core, BoardsOnTheCore) {
    const Board k128Image = {.prgKiB = 128, .chrKiB = 128};
    // The TEROM image has four PRG banks, so 2 and 3 are the fixed ones, and its mirroring is
    // vertical without a write to $A000. In the TGROM row $82 swaps the CHR halves and $0E becomes
    // page 6 of 8, which puts Ram(6) first and R0's pair in the fifth and sixth slots. HKROM shows
    // open bus in the first column because its RAM starts at $7000.
    const UnifCase kCases[] = {
        {"TEROM: no work RAM",
         "TEROM",
         {.prgKiB = 32, .chrKiB = 64},
         false,
         {W(0x8000, 2), W(0x8001, 0x3D)},
         {.prg = {kOpenBus, 0, 1, 2, 3}, .chr = {0, 1, 2, 3, 0x3D, 5, 6, 7}, .nametables = "ABAB"}},
        {"TLROM: no work RAM, MMC3 mirroring",
         "TLROM",
         k128Image,
         false,
         {W(0xA000, 1), W(0x8000, 0x47), W(0x8001, 5)},
         {.prg = {kOpenBus, 14, 5, 0, 15}, .nametables = "AABB"}},
        {"TVROM: four-screen",
         "TVROM",
         k128Image,
         false,
         {W(0xA000, 1)},
         {.prg = {kOpenBus, 0, 1, 14, 15}, .nametables = "ABXX"}},
        {"TR1ROM: four-screen",
         "TR1ROM",
         k128Image,
         false,
         {W(0xA000, 0)},
         {.prg = {kOpenBus, kAny, kAny, kAny, kAny}, .nametables = "ABXX"}},
        {"TFROM: TR1ROM's init without four-screen",
         "TFROM",
         k128Image,
         false,
         {W(0xA000, 1)},
         {.prg = {kOpenBus, kAny, kAny, kAny, kAny}, .nametables = "AABB"}},
        {"TGROM: its own 8 KiB CHR RAM",
         "TGROM",
         {.prgKiB = 128, .chrKiB = 0},
         false,
         {W(0x8000, 0x82), W(0x8001, 0x0E)},
         {.prg = {kOpenBus, 0, 1, 14, 15}, .chr = {Ram(6), Ram(5), Ram(6), Ram(7), Ram(0), Ram(1), Ram(2), Ram(3)}}},
        {"TKROM: 8 KiB work RAM",
         "TKROM",
         k128Image,
         true,
         {W(0x8000, 6), W(0x8001, 3)},
         {.prg = {kRam, 3, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"TSROM: 8 KiB work RAM", "TSROM", k128Image, false, {}, {.prg = {kRam, 0, 1, 14, 15}}},
        {"HKROM: 1 KiB work RAM at $7000", "HKROM", k128Image, false, {}, {.prg = {kOpenBus, 0, 1, 14, 15}}},
        {"TKROM save, scramble, load",
         "TKROM",
         k128Image,
         false,
         {W(0x8000, 0x46), W(0x8001, 7), W(0xA000, 1), SaveState(), W(0x8000, 0x06), W(0x8001, 2), W(0xA000, 0),
          LoadState()},
         {.prg = {kRam, 14, 1, 7, 15}, .nametables = "AABB"}},
    };
    for (const UnifCase& c : kCases) RunUnif(c);
}

TEST_F(Mmc3Core, WorkRamOfTheBoards) {
    struct Row {
        const char* board;
        bool battery;
        bool keptOverPower;
    };
    // The TSROM row sets the battery flag and still expects no save RAM and a cleared byte after
    // power-on, so for that board the flag changes nothing.
    const Row kRows[] = {{"TKROM", true, true}, {"TKROM", false, false}, {"TSROM", true, false}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << row.board << (row.battery ? " with battery" : ""));
        ASSERT_EQ(StartUnifBoard(row.board, {.prgKiB = 128, .chrKiB = 128}, row.battery), 1);
        EXPECT_EQ(Ines::ines.record.saveRam[0] != nullptr, row.keptOverPower);
        CpuWrite(0x6001, 0x3C);
        EXPECT_EQ(CpuRead(0x6001), 0x3C);
        PowerMachine();
        EXPECT_EQ(CpuRead(0x6001), row.keptOverPower ? 0x3C : 0);
    }
}

TEST_F(Mmc3Core, HkromWorkRamIsMirroredEveryKiB) {
    ASSERT_EQ(StartUnifBoard("HKROM", {.prgKiB = 128, .chrKiB = 128}, true), 1);
    // The two bytes go in through different copies: $7000 is offset 0 of the first KiB, and $7BFF
    // is offset $3FF of the third. Reading them back through the other copies shows that one KiB
    // lies behind the whole range.
    CpuWrite(0x7000, 0x5C);
    CpuWrite(0x7BFF, 0x91);
    for (uint16_t mirror : {0x7000, 0x7400, 0x7800, 0x7C00}) EXPECT_EQ(CpuRead(mirror), 0x5C) << std::hex << mirror;
    for (uint16_t mirror : {0x73FF, 0x77FF, 0x7FFF}) EXPECT_EQ(CpuRead(mirror), 0x91) << std::hex << mirror;
    // The size saved is that of the real RAM and not of the 4 KiB range it answers in.
    EXPECT_EQ(Ines::ines.record.saveRamSize[0], 1024);
    EXPECT_EQ(PrgSlot(0x6000, false), kOpenBus);
}

TEST_F(Mmc3Core, TgromChrRamIsSavedAndClearedAtPower) {
    ASSERT_EQ(StartUnifBoard("TGROM", {.prgKiB = 128, .chrKiB = 0}, false), 1);
    // Makes sure the page shows the board's own RAM before bytes are written through its pointer.
    ASSERT_EQ(ChrPage(1), Ram(1));
    Cart::cart.patternPages[1][0x400] = 0x66;
    Apply(SaveState());
    // The byte is changed after saving, so the $66 found after loading can only have come from the
    // state.
    Cart::cart.patternPages[1][0x400] = 0x00;
    Apply(LoadState());
    EXPECT_EQ(Cart::cart.patternPages[1][0x400], 0x66);
    PowerMachine();
    EXPECT_EQ(Cart::cart.patternPages[1][0x400], 0x00);
}

// An init that cannot allocate frees what it allocated and reports 0 (checked for leaks by
// the leak sanitizer at exit).
TEST_F(Mmc3Core, InitFailsCleanly) {
    // Asking for both work RAM and CHR RAM gives two allocations to fail. The first pass fails
    // with nothing allocated yet, and the second after one block has been obtained, which then has
    // to be freed.
    for (int failing = 1; failing <= 2; ++failing) {
        SCOPED_TRACE(failing);
        // A zeroed record for each pass, so a pointer that is not null afterwards was put there by
        // the failing init.
        CartRecord record{};
        testing::internal::CaptureStdout();
        FailAllocationAfter(failing);
        int result = Mmc3CommonInit(&record, 8, true, true);
        // Turns the forced failure off straight after the call, so that it cannot reach later
        // allocations.
        FailAllocationAfter(0);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        EXPECT_NE(output.find("Error allocating memory!"), std::string::npos) << output;
        // The pointers must be null again and not merely freed, as a stale one could be used or
        // freed a second time by later code.
        EXPECT_EQ(Mmc3::mmc3.workRam, nullptr);
        EXPECT_EQ(Mmc3::mmc3.chrRam, nullptr);
        EXPECT_EQ(record.saveRam[0], nullptr);
        // A null power hook shows that the failed init left no handler on the record for a board
        // that does not exist.
        EXPECT_EQ(record.power, nullptr);
    }
}

}  // namespace
