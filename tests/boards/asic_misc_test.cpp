// MMC2/MMC4 pattern latches, RAMBO-1, the FFE and FDS-conversion cycle timers, the J.Y. Company
// chip, 164 and 188: banks after register writes, mirroring, each interrupt at the step that
// fires, its acknowledge and reload, and save states scrambled in between.
#include <cstring>
#include <initializer_list>

#include "board_harness.h"
#include "core/cart.h"
#include "core/ppu.h"
#include "media/ines.h"

namespace {

using namespace board_harness;

// Expands two 4 KiB CHR banks into the eight 1 KiB pages the checks compare: Pages(3, 5) is 12 to
// 15 followed by 20 to 23.
constexpr std::array<int, 8> Pages(int first4, int second4) {
    return {first4 * 4,  first4 * 4 + 1,  first4 * 4 + 2,  first4 * 4 + 3,
            second4 * 4, second4 * 4 + 1, second4 * 4 + 2, second4 * 4 + 3};
}
// Expected banks with the slots not named left unchecked.
constexpr std::array<int, 5> P(std::initializer_list<int> banks) {
    // The slots stand for $6000, $8000, $A000, $C000 and $E000 in 8 KiB banks. A short list fills
    // them from the front, so P({kAny, 5}) checks $8000 alone; a list may hold at most five
    // entries.
    std::array<int, 5> slots = {kAny, kAny, kAny, kAny, kAny};
    int i = 0;
    for (int bank : banks) slots[i++] = bank;
    return slots;
}
// The same for the eight 1 KiB pattern pages from $0000 up: C({4, 5, 8, 9}) checks the lower 4 KiB
// and leaves $1000-$1FFF open.
constexpr std::array<int, 8> C(std::initializer_list<int> banks) {
    std::array<int, 8> pages = {kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny};
    int i = 0;
    for (int bank : banks) pages[i++] = bank;
    return pages;
}
// Takes the operations by value, so a setup list shared by many rows is copied and stays unchanged
// for the next row.
std::vector<Op> Then(std::vector<Op> ops, std::initializer_list<Op> more) {
    ops.insert(ops.end(), more);
    return ops;
}

// Expected pages for boards without CHR ROM: the eight pages of CHR RAM in their natural order.
constexpr std::array<int, 8> kChrRam = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)};

// Adds two ways of running operations to the harness: one for a board that counts on the late
// scanline hook, and one that leaves the board loaded so a test can inspect its pointers and flags
// directly.
class AsicBoards : public BoardHarness {
  protected:
    // The J.Y. chip counts on the PPU's late hook: Lines ops drive it for these rows.
    void RunLate(const Case& c) {
        // Names the row in any failure below, since many rows share these same assertions.
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board)) << loaderOutput_;
        ASSERT_NE(ScanlineLateHook, nullptr);
        ASSERT_EQ(ScanlineHook, nullptr);
        // The harness steps lines through ScanlineHook. The assertions above show that the board
        // filled the late hook alone, so putting it here replaces no other handler. This has to
        // follow Load, which brings the board's hooks into place.
        ScanlineHook = ScanlineLateHook;
        for (const Op& op : c.ops) {
            Apply(op);
            // A fatal assertion inside Apply returns from Apply alone; without this test the loop
            // would go on and check banks after a broken operation.
            if (HasFatalFailure()) return;
        }
        Check(c.name, c.expect);
    }
    // Checks nothing itself beyond the load. A failed load returns from this helper but not from
    // the test that called it.
    void RunOps(const Board& board, const std::vector<Op>& ops) {
        ASSERT_TRUE(Load(board)) << loaderOutput_;
        for (const Op& op : ops) Apply(op);
    }
};

TEST_F(AsicBoards, Mmc2LatchesAndBanks) {
    // 128 KiB of PRG is sixteen 8 KiB banks, so the three fixed slots read 13, 14 and 15.
    const Board board{.mapper = 9, .prgKiB = 128, .chrKiB = 128};
    // Four different values let the expected page name the register in use: 2 or 3 for the lower
    // half on FD or FE, 4 or 5 for the upper half.
    const std::vector<Op> chr = {W(0xB000, 2), W(0xC000, 3), W(0xD000, 4), W(0xE000, 5)};
    // Each latch has to be tested from both sides. A fetch moves the page at once, a write to the
    // unselected register must leave it alone, and a write to the selected one must show
    // immediately. The last row saves on FD, moves to FE and restores: the write of 9 to $B000
    // appears only if the latch itself came back.
    const Case kCases[] = {
        {"power: $8000 bank 0, last three fixed, FE banks",
         board,
         {},
         {.prg = P({kAny, 0, 13, 14, 15}), .chr = Pages(0, 0)}},
        {"$A000 switches $8000 only", board, {W(0xA000, 5)}, {.prg = P({kAny, 5, 13, 14, 15})}},
        {"latches start on FE", board, chr, {.chr = Pages(3, 5)}},
        {"fetch of $0FD8 maps FD0 at once", board, Then(chr, {Fetch(0x0FD8)}), {.chr = Pages(2, 5)}},
        {"fetch of $0FDF too", board, Then(chr, {Fetch(0x0FDF)}), {.chr = Pages(2, 5)}},
        {"fetch of $0FE0 is no latch tile", board, Then(chr, {Fetch(0x0FE0)}), {.chr = Pages(3, 5)}},
        {"$0FE8 switches back to FE0", board, Then(chr, {Fetch(0x0FD8), Fetch(0x0FE8)}), {.chr = Pages(3, 5)}},
        {"$1FD8 switches the upper half", board, Then(chr, {Fetch(0x1FD8)}), {.chr = Pages(3, 4)}},
        {"$1FEF switches it back", board, Then(chr, {Fetch(0x1FD8), Fetch(0x1FEF)}), {.chr = Pages(3, 5)}},
        {"writing the inactive register leaves the page", board, Then(chr, {W(0xB000, 7)}), {.chr = Pages(3, 5)}},
        {"writing the active register maps it", board, Then(chr, {Fetch(0x0FD8), W(0xB000, 7)}), {.chr = Pages(7, 5)}},
        {"$F000 bit 0 clear: vertical", board, {W(0xF000, 0)}, {.nametables = "ABAB"}},
        {"$F000 bit 0 set: horizontal", board, {W(0xF000, 1)}, {.nametables = "AABB"}},
        {"state keeps latch and banks",
         board,
         Then(chr, {W(0xA000, 6), Fetch(0x0FD8), W(0xF000, 1), SaveState(), W(0xA000, 1), Fetch(0x0FE8), W(0xF000, 0),
                    LoadState()}),
         {.prg = P({kAny, 6, 13, 14, 15}), .chr = Pages(2, 5), .nametables = "AABB"}},
        {"restored latch decides the next register write",
         board,
         Then(chr, {Fetch(0x0FD8), SaveState(), Fetch(0x0FE8), LoadState(), W(0xB000, 9)}),
         {.chr = Pages(9, 5)}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mmc4SixteenKiBPrg) {
    // PRG is switched in 16 KiB units here, so bank n covers the 8 KiB banks 2n and 2n + 1:
    // writing 3 gives 6 and 7.
    const Board board{.mapper = 10, .prgKiB = 128, .chrKiB = 128};
    // In the latch row the fetch selects the lower FD register, bank 1, while the upper half still
    // rests on FE and shows bank 2.
    const Case kCases[] = {
        {"power", board, {}, {.prg = P({kAny, 0, 1, 14, 15}), .chr = Pages(0, 0)}},
        {"$A000: 16 KiB at $8000", board, {W(0xA000, 3)}, {.prg = P({kAny, 6, 7, 14, 15})}},
        {"latches", board, {W(0xB000, 1), W(0xE000, 2), Fetch(0x0FD8)}, {.chr = Pages(1, 2)}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Rambo1Banks) {
    // Registers at 0xFF wrap to the chip size: PRG bank 255 becomes 15 of 16, while CHR has 256
    // pages and keeps 255.
    const Board board{.mapper = 64, .prgKiB = 128, .chrKiB = 256};
    // A 2 KiB pair drops the low bank bit, so R1 = 9 maps 8 and 9 and a power-up 0xFF maps 254 and
    // 255. With bit 5 set the four lower pages are independent and 9 stays 9. In the re-mapping
    // rows the third page shows 255 because R1 was never written. The value 0x28 both selects
    // register 8 and sets the mode bit, so the selecting write also changes the mapping.
    const Case kCases[] = {
        {"power: registers 0xFF, vertical",
         board,
         {},
         {.prg = P({kAny, 15, 15, 15, 15}), .chr = C({254, 255, 254, 255, 255, 255, 255, 255}), .nametables = "ABAB"}},
        {"2 KiB pairs", board, {W(0x8000, 0), W(0x8001, 4), W(0x8000, 1), W(0x8001, 9)}, {.chr = C({4, 5, 8, 9})}},
        {"bit 5: 1 KiB pages from R0, R8, R1, R9",
         board,
         {W(0x8000, 0x28), W(0x8001, 7), W(0x8000, 0x29), W(0x8001, 11), W(0x8000, 0x20), W(0x8001, 4), W(0x8000, 0x21),
          W(0x8001, 9)},
         {.chr = C({4, 7, 9, 11})}},
        {"a $8000 write that sets bit 5 re-maps $0000-$0FFF at once",
         board,
         {W(0x8000, 0), W(0x8001, 4), W(0x8000, 8), W(0x8001, 7), W(0x8000, 9), W(0x8001, 11), W(0x8000, 0x20)},
         {.chr = C({4, 7, 255, 11})}},
        {"... and one that clears it goes back to the pairs",
         board,
         {W(0x8000, 0x20), W(0x8001, 4), W(0x8000, 0x28), W(0x8001, 7), W(0x8000, 0)},
         {.chr = C({4, 5, 254, 255})}},
        {"R2-R5 at $1000-$1C00",
         board,
         {W(0x8000, 2), W(0x8001, 20), W(0x8000, 3), W(0x8001, 21), W(0x8000, 4), W(0x8001, 22), W(0x8000, 5),
          W(0x8001, 23)},
         {.chr = C({kAny, kAny, kAny, kAny, 20, 21, 22, 23})}},
        {"R6, R7, R15 at $8000, $A000, $C000",
         board,
         {W(0x8000, 6), W(0x8001, 3), W(0x8000, 7), W(0x8001, 4), W(0x8000, 15), W(0x8001, 5)},
         {.prg = P({kAny, 3, 4, 5, 15})}},
        {"$A000 bit 0 set: horizontal", board, {W(0xA000, 1)}, {.nametables = "AABB"}},
        {"$A000 bit 0 clear: vertical", board, {W(0xA000, 1), W(0xA000, 0)}, {.nametables = "ABAB"}},
        {"state: registers, command mode and mirroring",
         board,
         {W(0x8000, 0x20), W(0x8001, 4), W(0x8000, 0x26), W(0x8001, 3), W(0xA000, 1), SaveState(), W(0x8000, 0),
          W(0x8001, 8), W(0x8000, 6), W(0x8001, 9), W(0xA000, 0), LoadState()},
         {.prg = P({kAny, 3}), .chr = C({4, 255}), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// In both modes a latch of n fires on count n + 1: latch 2 on the third line, latch 1 on the
// second count, which is the eighth CPU cycle.
TEST_F(AsicBoards, Rambo1Interrupts) {
    const Board board{.mapper = 64, .prgKiB = 128, .chrKiB = 256};
    // Latch 2, scanline mode, enabled: counts 2, 1, 0, and the step from 0 fires.
    const std::vector<Op> lines = {W(0xC000, 2), W(0xC001, 0), W(0xE001, 0)};
    // Latch 1, cycle mode: a count every four CPU cycles.
    const std::vector<Op> cycles = {W(0xC000, 1), W(0xC001, 1), W(0xE001, 0)};
    // Pairs of rows one step apart fix the exact moment of firing. Splitting eight cycles into 7
    // and 1 also shows that the three cycles left over after the first count carry into the next
    // hook call. The state row depends on the same remainder: after the restore a single cycle has
    // to fire, although 100 cycles and a mode change came in between.
    const Case kCases[] = {
        {"scanline: two lines do not fire", board, Then(lines, {Lines(2)}), {.irq = 0}},
        {"scanline: the third fires", board, Then(lines, {Lines(3)}), {.irq = 1}},
        {"scanline: $E000 acknowledges", board, Then(lines, {Lines(3), W(0xE000, 0)}), {.irq = 0}},
        {"scanline: disabled, nothing fires", board, Then(lines, {W(0xE000, 0), Lines(3)}), {.irq = 0}},
        {"scanline: re-enabled after firing reloads from the latch",
         board,
         Then(lines, {Lines(3), W(0xE000, 0), W(0xE001, 0), Lines(2)}),
         {.irq = 0}},
        {"scanline: ... and fires on the third line again",
         board,
         Then(lines, {Lines(3), W(0xE000, 0), W(0xE001, 0), Lines(3)}),
         {.irq = 1}},
        {"scanline: $C000 after firing sets the counter itself",
         board,
         Then(lines, {Lines(3), W(0xE000, 0), W(0xC000, 0), W(0xE001, 0), Lines(1)}),
         {.irq = 1}},
        {"scanline: cycles do not count", board, Then(lines, {Cycles(400)}), {.irq = 0}},
        {"cycles: seven cycles are one count", board, Then(cycles, {Cycles(7)}), {.irq = 0}},
        {"cycles: the eighth fires", board, Then(cycles, {Cycles(7), Cycles(1)}), {.irq = 1}},
        {"cycles: lines do not count", board, Then(cycles, {Lines(5)}), {.irq = 0}},
        {"cycles: state keeps counter and prescaler",
         board,
         Then(cycles, {Cycles(7), SaveState(), Cycles(100), W(0xE000, 0), W(0xC001, 0), LoadState(), Cycles(1)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Rambo1SkipsLine240) {
    // Latch 0 fires on the first line counted, so one line is enough to tell a skipped line from a
    // counted one.
    RunOps({.mapper = 64, .prgKiB = 128, .chrKiB = 256}, {W(0xC000, 0), W(0xC001, 0), W(0xE001, 0)});
    Ppu::ppu.scanline = 240;
    Apply(Lines(1));
    EXPECT_EQ(IrqLine(), 0);
    Ppu::ppu.scanline = 10;
    Apply(Lines(1));
    EXPECT_EQ(IrqLine(), 1);
}

TEST_F(AsicBoards, Mapper158NametablesFollowChr) {
    const Board board{.mapper = 158, .prgKiB = 128, .chrKiB = 128};
    // R0 gets 0x00 and R2 gets 0x85. The latter maps page 5 at $1000, and its bit 7 selects
    // nametable 1 when that page is fetched.
    const std::vector<Op> setup = {W(0x8000, 0), W(0x8001, 0x00), W(0x8000, 2), W(0x8001, 0x85)};
    // Mirroring depends on the page fetched last. In the row with a CHR write, $0400 lies in the
    // second half of R0's 2 KiB pair, so writing 0x80 to R0 changes the nametable without another
    // fetch. The state row fetches from page 0 after the save, so the result is B only if the
    // fetched page is restored.
    const Case kCases[] = {
        {"bank bit 7 is not a CHR bit", board, setup, {.chr = C({0, 1, kAny, kAny, 5})}},
        {"fetch from page 0: nametable 0", board, Then(setup, {Fetch(0x0000)}), {.nametables = "AAAA"}},
        {"fetch from page 4: nametable 1", board, Then(setup, {Fetch(0x1000)}), {.nametables = "BBBB"}},
        {"$A000 does not change mirroring", board, Then(setup, {Fetch(0x0000), W(0xA000, 1)}), {.nametables = "AAAA"}},
        {"a CHR write to the fetched page switches at once",
         board,
         Then(setup, {Fetch(0x0400), W(0x8000, 0), W(0x8001, 0x80)}),
         {.nametables = "BBBB"}},
        {"state keeps the fetched page",
         board,
         Then(setup, {Fetch(0x1000), SaveState(), Fetch(0x0000), LoadState()}),
         {.nametables = "BBBB"}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper6BanksAndTimer) {
    // 256 KiB holds 32 banks of 8 KiB, yet the upper half is fixed at 14 and 15, which is 16 KiB
    // bank 7 and not the end of the ROM.
    const Board board{.mapper = 6, .prgKiB = 256, .chrKiB = 0};
    // The timer counts up and fires on passing 0xFFFF: from 0xFFF0 that takes 16 cycles, from
    // 0xFF00 it takes 256. Writing the high byte arms it. The rows expecting silence run 0x20000
    // cycles, twice the full 16-bit range, so a timer that was still running would have fired. In
    // the PRG row 5 << 2 puts bank 5 above the two low bits, giving 8 KiB banks 10 and 11.
    const Case kCases[] = {
        {"power: bank 0 and 7", board, {}, {.prg = P({kAny, 0, 1, 14, 15}), .chr = kChrRam}},
        {"$8000: PRG from bits 2-7", board, {W(0x8000, 5 << 2)}, {.prg = P({kAny, 10, 11, 14, 15}), .chr = kChrRam}},
        {"$42FE bit 4: single-screen 1", board, {W(0x42FE, 0x10)}, {.nametables = "BBBB"}},
        {"$42FE bit 4 clear: single-screen 0", board, {W(0x42FE, 0x00)}, {.nametables = "AAAA"}},
        {"$42FF bit 4: horizontal", board, {W(0x42FF, 0x10)}, {.nametables = "AABB"}},
        {"$42FF bit 4 clear: vertical", board, {W(0x42FF, 0x00)}, {.nametables = "ABAB"}},
        {"counter below 0x10000 holds", board, {W(0x4502, 0xF0), W(0x4503, 0xFF), Cycles(15)}, {.irq = 0}},
        {"the step past 0xFFFF fires", board, {W(0x4502, 0xF0), W(0x4503, 0xFF), Cycles(16)}, {.irq = 1}},
        {"the low byte alone does not enable", board, {W(0x4502, 0xF0), Cycles(0x20000)}, {.irq = 0}},
        {"$4501 acknowledges", board, {W(0x4502, 0xF0), W(0x4503, 0xFF), Cycles(16), W(0x4501, 0)}, {.irq = 0}},
        {"after firing the timer is off",
         board,
         {W(0x4502, 0xF0), W(0x4503, 0xFF), Cycles(16), W(0x4501, 0), Cycles(0x20000)},
         {.irq = 0}},
        {"$4501 disables", board, {W(0x4502, 0xF0), W(0x4503, 0xFF), W(0x4501, 0), Cycles(16)}, {.irq = 0}},
        {"the high byte re-arms", board, {W(0x4502, 0), W(0x4503, 0xFF), Cycles(256)}, {.irq = 1}},
        {"state keeps the PRG bank",
         board,
         {W(0x8000, 5 << 2), SaveState(), W(0x8000, 0), LoadState()},
         {.prg = P({kAny, 10, 11, 14, 15})}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper6ChrRamBanks) {
    const Board board{.mapper = 6, .prgKiB = 256, .chrKiB = 0};
    // Reads the pointer anew on each call, because every write and restore below may map another
    // bank.
    auto first = [] { return Cart::cart.patternPages[0]; };
    RunOps(board, {W(0x8000, 2)});
    // The two low bits of $8000 choose an 8 KiB bank of CHR RAM: 2 x 0x2000 is 0x4000.
    EXPECT_EQ(first(), OldMapper::old.memory.extraRam + 0x4000);
    // One bit per 1 KiB page: the eight pages must accept writes.
    EXPECT_EQ(Cart::cart.patternWritable, 0xFF);
    Apply(W(0x8000, 0));
    EXPECT_EQ(ChrPage(0), Ram(0));
    // Bank 3 is saved and bank 1 mapped before the restore, so the offset 0x6000 has to come from
    // the state.
    Apply(W(0x8000, 3));
    Apply(SaveState());
    Apply(W(0x8000, 1));
    EXPECT_EQ(first(), OldMapper::old.memory.extraRam + 0x2000);
    Apply(LoadState());
    EXPECT_EQ(first(), OldMapper::old.memory.extraRam + 0x6000);
    // A page pointer is stored less the page's own start, so the full PPU address can be added to
    // it: 0x6000 + 0x1C00 gives 0x7C00. Page 0 starts at zero and cannot show this.
    EXPECT_EQ(Cart::cart.patternPages[7] + 0x1C00, OldMapper::old.memory.extraRam + 0x7C00);
}

TEST_F(AsicBoards, Mapper17) {
    // Both ROMs fit the register tests without wrapping: 16 PRG banks of 8 KiB and 128 CHR pages
    // of 1 KiB.
    const Board board{.mapper = 17, .prgKiB = 128, .chrKiB = 128};
    const std::vector<Op> armed = {W(0x4502, 0xFF), W(0x4503, 0xFF)};
    // The CHR row writes two of the eight registers and expects the other pages to keep their
    // power-up order. A counter at 0xFFFF fires after a single cycle. In the row that enables
    // again, 255 cycles stay silent, which fits a count from 0xFF00 up to 0xFFFF, one step short
    // of firing.
    const Case kCases[] = {
        {"$4504-$4507: 8 KiB banks",
         board,
         {W(0x4504, 3), W(0x4505, 4), W(0x4506, 5), W(0x4507, 6)},
         {.prg = P({kAny, 3, 4, 5, 6})}},
        {"$4510-$4517: 1 KiB pages", board, {W(0x4513, 9), W(0x4517, 30)}, {.chr = C({0, 1, 2, 9, 4, 5, 6, 30})}},
        {"$42FF: mirroring", board, {W(0x42FF, 0x10)}, {.nametables = "AABB"}},
        {"one cycle past 0xFFFF fires", board, {W(0x4502, 0xFF), W(0x4503, 0xFF), Cycles(1)}, {.irq = 1}},
        {"$4501 bit 0 clear disables", board, {W(0x4502, 0xFF), W(0x4503, 0xFF), W(0x4501, 0), Cycles(1)}, {.irq = 0}},
        {"$4501 acknowledges", board, {W(0x4502, 0xFF), W(0x4503, 0xFF), Cycles(1), W(0x4501, 1)}, {.irq = 0}},
        {"$4501 bit 0 enables again from the counter",
         board,
         {W(0x4502, 0xFF), W(0x4503, 0xFF), Cycles(1), W(0x4503, 0xFF), W(0x4501, 1), Cycles(0xFF)},
         {.irq = 0}},
        {"state keeps banks",
         board,
         {W(0x4504, 3), W(0x4510, 7), SaveState(), W(0x4504, 1), W(0x4510, 1), LoadState()},
         {.prg = P({kAny, 3}), .chr = C({7})}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper40) {
    // Eight PRG banks of 8 KiB, so $E000 uses three bits: 0x0A selects bank 2.
    const Board board{.mapper = 40, .prgKiB = 64, .chrKiB = 8};
    // Exactly 4096 cycles must stay silent and the following hook call fires, which is why the
    // rows split the time into two operations. The row for clearing runs 4000 cycles, stops,
    // restarts and adds 201: a counter that was kept would stand at 4201 and fire.
    const Case kCases[] = {
        {"power: ROM at $6000", board, {}, {.prg = P({6, 4, 5, 6, 7})}},
        {"$E000: $C000 bank", board, {W(0xE000, 0x0A)}, {.prg = P({6, 4, 5, 2, 7})}},
        {"$6000 takes no writes", board, {W(0x6010, 0x55)}, {.prg = P({6})}},
        {"4096 cycles are not yet too many", board, {W(0xA000, 0), Cycles(4096)}, {.irq = 0}},
        {"the next hook call fires", board, {W(0xA000, 0), Cycles(4096), Cycles(1)}, {.irq = 1}},
        {"$8000 acknowledges and stops", board, {W(0xA000, 0), Cycles(4096), Cycles(1), W(0x8000, 0)}, {.irq = 0}},
        {"$8000 clears the counter",
         board,
         {W(0xA000, 0), Cycles(4000), W(0x8000, 0), W(0xA000, 0), Cycles(200), Cycles(1)},
         {.irq = 0}},
        {"state keeps $C000",
         board,
         {W(0xE000, 3), SaveState(), W(0xE000, 1), LoadState()},
         {.prg = P({6, 4, 5, 3, 7})}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper42) {
    // Sixteen PRG banks of 8 KiB, so writing 0x15 to $E000 gives bank 5.
    const Board board{.mapper = 42, .prgKiB = 128, .chrKiB = 8};
    // The interrupt follows a window of the counter: held from 0x6000, released when it wraps at
    // 0x8000 without an acknowledge. Rows check both edges. In the row for clearing, 0x5000 and
    // 0x1000 cycles would add up to 0x6000 and hold the line if disabling had kept the count.
    const Case kCases[] = {
        {"power: bank 0 at $6000, last 32 KiB", board, {}, {.prg = P({0, 12, 13, 14, 15})}},
        {"$E000: $6000 bank", board, {W(0xE000, 0x15)}, {.prg = P({5, 12, 13, 14, 15})}},
        {"$E001 bit 3: horizontal", board, {W(0xE001, 8)}, {.nametables = "AABB"}},
        {"$E001 bit 3 clear: vertical", board, {W(0xE001, 0)}, {.nametables = "ABAB"}},
        {"below 0x6000 the line is free", board, {W(0xE002, 2), Cycles(0x5FFF)}, {.irq = 0}},
        {"from 0x6000 it is held", board, {W(0xE002, 2), Cycles(0x5FFF), Cycles(1)}, {.irq = 1}},
        {"at 0x8000 the counter wraps and frees it", board, {W(0xE002, 2), Cycles(0x6000), Cycles(0x2000)}, {.irq = 0}},
        {"disabling acknowledges", board, {W(0xE002, 2), Cycles(0x6000), W(0xE002, 0)}, {.irq = 0}},
        {"disabling clears the counter",
         board,
         {W(0xE002, 2), Cycles(0x5000), W(0xE002, 0), W(0xE002, 2), Cycles(0x1000)},
         {.irq = 0}},
        {"state re-maps $6000", board, {W(0xE000, 5), SaveState(), W(0xE000, 1), LoadState()}, {.prg = P({5})}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper43) {
    const Board board{.mapper = 43, .prgKiB = 128, .chrKiB = 8};
    // The $6000 bank is looked up, not taken from the value: 0, 1, 5 and 6 give 2, 3, 7 and 5. The
    // interrupt comes when the count reaches 4096, one cycle earlier than on mappers 40 and 50.
    // The counter also runs while disabled, so after 5000 idle cycles the first one after enabling
    // fires.
    const Case kCases[] = {
        {"power", board, {}, {.prg = P({2, 1, 0, 4, 9})}},
        {"$4022: $6000 from the table", board, {W(0x4022, 1)}, {.prg = P({3})}},
        {"$4F22 decodes as $4022", board, {W(0x4F22, 5)}, {.prg = P({7})}},
        {"$4023 is no register", board, {W(0x4023, 1)}, {.prg = P({2})}},
        {"4096 cycles while enabled fire", board, {W(0x8122, 2), Cycles(4095), Cycles(1)}, {.irq = 1}},
        {"4095 do not", board, {W(0x8122, 2), Cycles(4095)}, {.irq = 0}},
        {"$8022 is no register", board, {W(0x8022, 2), Cycles(5000)}, {.irq = 0}},
        {"it counts while disabled", board, {Cycles(5000), W(0x8122, 2), Cycles(1)}, {.irq = 1}},
        {"disabling acknowledges and clears", board, {W(0x8122, 2), Cycles(5000), W(0x8122, 0)}, {.irq = 0}},
        {"state re-maps $6000", board, {W(0x4022, 6), SaveState(), W(0x4022, 0), LoadState()}, {.prg = P({5})}},
    };
    for (const Case& c : kCases) Run(c);
    // Loads again so the read below sees the power-up mapping and not what the last row left.
    ASSERT_TRUE(Load(board));
    // The marker counts in 1 KiB units, so 4 KiB bank 16 reads as 16 x 4 = 64.
    EXPECT_EQ(MarkedBank(CpuRead(0x5010), CpuRead(0x5011)), 64) << "$5000: 4 KiB bank 16";
}

TEST_F(AsicBoards, Mapper50) {
    const Board board{.mapper = 50, .prgKiB = 128, .chrKiB = 8};
    // Bit 3 keeps its place, bit 0 moves to bit 2, and bits 1-2 move down to bits 0-1. So 0x01
    // gives 4, 0x06 gives 3, and 0x0F gives 8 + 4 + 3 = 15. As on mapper 40, the interrupt needs a
    // hook call after the 4096 cycles.
    const Case kCases[] = {
        {"power", board, {}, {.prg = P({15, 8, 9, 0, 11})}},
        {"$4020: scrambled bank bits", board, {W(0x4020, 0x0F)}, {.prg = P({15, 8, 9, 15, 11})}},
        {"bit 0 is bank bit 2", board, {W(0x4020, 0x01)}, {.prg = P({kAny, kAny, kAny, 4})}},
        {"bits 1-2 are bank bits 0-1", board, {W(0x4020, 0x06)}, {.prg = P({kAny, kAny, kAny, 3})}},
        {"$4060 is no register", board, {W(0x4060, 0x0F)}, {.prg = P({kAny, kAny, kAny, 0})}},
        {"4096 is not yet past", board, {W(0x4120, 1), Cycles(4096)}, {.irq = 0}},
        {"the next call fires", board, {W(0x4120, 1), Cycles(4096), Cycles(1)}, {.irq = 1}},
        {"disabling acknowledges", board, {W(0x4120, 1), Cycles(4096), Cycles(1), W(0x4120, 0)}, {.irq = 0}},
        {"state re-maps $C000",
         board,
         {W(0x4020, 0x0F), SaveState(), W(0x4020, 0), LoadState()},
         {.prg = P({kAny, kAny, kAny, 15})}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper164) {
    const Board board{.mapper = 164, .prgKiB = 512, .chrKiB = 0};
    // A 32 KiB bank n covers four 8 KiB banks from 4n, so 3 gives 12 to 15. Address bit 8 tells
    // $5100 from the register, while bit 15 is ignored and $D000 reaches it. The last row saves
    // before any register write: restoring has to bring back bank 60, where 32 KiB bank 0 would
    // show 0.
    const Case kCases[] = {
        {"power: last 32 KiB, RAM at $6000", board, {}, {.prg = P({kRam, 60, 61, 62, 63}), .chr = kChrRam}},
        {"$5000: 32 KiB bank", board, {W(0x5000, 3)}, {.prg = P({kAny, 12, 13, 14, 15})}},
        {"$5100 is no register", board, {W(0x5100, 3)}, {.prg = P({kAny, 60})}},
        {"$D000 decodes as $5000", board, {W(0xD000, 2)}, {.prg = P({kAny, 8})}},
        {"state", board, {W(0x5000, 3), SaveState(), W(0x5000, 1), LoadState()}, {.prg = P({kAny, 12})}},
        {"state before any write keeps the last bank",
         board,
         {SaveState(), W(0x5000, 1), LoadState()},
         {.prg = P({kAny, 60})}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, Mapper188) {
    const Board board{.mapper = 188, .prgKiB = 256, .chrKiB = 8};
    // Bit 4 set takes the 16 KiB bank from bits 0-2, so 0x13 gives bank 3, which is 6 and 7. With
    // it clear 8 is added: 0x03 gives bank 11, which is 22 and 23. Zero is an exception and
    // selects bank 7 instead of 8.
    const Case kCases[] = {
        {"power: bank 7", board, {}, {.prg = P({kAny, 14, 15, 14, 15})}},
        {"bit 4 set: bank from bits 0-2", board, {W(0x8000, 0x13)}, {.prg = P({kAny, 6, 7, 14, 15})}},
        {"bit 4 clear: the upper eight", board, {W(0x8000, 0x03)}, {.prg = P({kAny, 22, 23})}},
        {"0: bank 7 again", board, {W(0x8000, 0x03), W(0xFFFF, 0)}, {.prg = P({kAny, 14, 15})}},
        {"state", board, {W(0x8000, 0x12), SaveState(), W(0x8000, 0), LoadState()}, {.prg = P({kAny, 4, 5})}},
    };
    for (const Case& c : kCases) Run(c);
    ASSERT_TRUE(Load(board));
    // The board answers reads of $6000-$7FFF with a fixed 3; both ends of the range are tried.
    EXPECT_EQ(CpuRead(0x6000), 3);
    EXPECT_EQ(CpuRead(0x7FFF), 3);
}

TEST_F(AsicBoards, JyCompanyBanks) {
    // 512 KiB makes 64 PRG banks and 512 CHR pages, so registers full of ones wrap to 63 and 511.
    const Board board{.mapper = 90, .prgKiB = 512, .chrKiB = 512};
    // Four consecutive values tell the PRG registers apart in each mode.
    const std::vector<Op> prg = {W(0x8000, 1), W(0x8001, 2), W(0x8002, 3), W(0x8003, 4)};
    // In $D000 bits 0-1 are the PRG mode, bits 3-4 the CHR mode, and bit 7 maps P3 at $6000: 0x1B
    // is mode 3 for both, 0x13 is CHR mode 2. Larger units multiply the bank number: P0 = 1 in 16
    // KiB mode gives 2 and 3, and CHR bank 3 in 8 KiB mode starts at 24. With a high byte of 1,
    // low byte 5 gives page 256 + 5 = 261.
    const Case kCases[] = {
        {"power: every register 0xFF",
         board,
         {},
         {.prg = P({kAny, 63, 63, 63, 63}), .chr = C({511, 511, 511, 511, 511, 511, 511, 511}), .nametables = "BBBB"}},
        {"PRG mode 3: four 8 KiB banks", board, Then(prg, {W(0xD000, 0x1B)}), {.prg = P({kAny, 1, 2, 3, 4})}},
        {"PRG mode 2: last bank at $E000, P3 at $6000 with bit 7",
         board,
         Then(prg, {W(0xD000, 0x9A)}),
         {.prg = P({4, 1, 2, 3, 63})}},
        {"PRG mode 2 with bit 2 is mode 3", board, Then(prg, {W(0xD000, 0x1E)}), {.prg = P({kAny, 1, 2, 3, 4})}},
        {"PRG mode 1: 16 KiB from P0 and P2", board, Then(prg, {W(0xD000, 0x19)}), {.prg = P({kAny, 2, 3, 6, 7})}},
        {"PRG mode 0 keeps the banks",
         board,
         Then(prg, {W(0xD000, 0x1B), W(0xD000, 0x18)}),
         {.prg = P({kAny, 1, 2, 3, 4})}},
        {"CHR mode 3: 1 KiB banks of low + high x 256",
         board,
         {W(0x9000, 5), W(0xA000, 1), W(0x9007, 9), W(0xA007, 0), W(0xD000, 0x1B)},
         {.chr = C({261, 511, 511, 511, 511, 511, 511, 9})}},
        {"CHR mode 2: 2 KiB from banks 0, 2, 4, 6",
         board,
         {W(0x9000, 1), W(0xA000, 0), W(0x9002, 2), W(0xA002, 0), W(0x9004, 3), W(0xA004, 0), W(0x9006, 4),
          W(0xA006, 0), W(0xD000, 0x13)},
         {.chr = C({2, 3, 4, 5, 6, 7, 8, 9})}},
        {"CHR mode 1: 4 KiB from banks 0 and 4",
         board,
         {W(0x9000, 1), W(0xA000, 0), W(0x9004, 2), W(0xA004, 0), W(0xD000, 0x0B)},
         {.chr = Pages(1, 2)}},
        {"CHR mode 0: 8 KiB from bank 0",
         board,
         {W(0x9000, 3), W(0xA000, 0), W(0xD000, 0x03)},
         {.chr = C({24, 25, 26, 27, 28, 29, 30, 31})}},
        {"$D001 0: vertical", board, {W(0xD001, 0)}, {.nametables = "ABAB"}},
        {"$D001 1: horizontal", board, {W(0xD001, 1)}, {.nametables = "AABB"}},
        {"$D001 2: single-screen 0", board, {W(0xD001, 2)}, {.nametables = "AAAA"}},
        {"90 ignores ROM nametables", board, {W(0xD001, 0), W(0xD000, 0x7B)}, {.nametables = "ABAB"}},
        {"state: PRG, CHR (all eight low bytes) and mirroring",
         board,
         Then(prg, {W(0x9005, 7), W(0xA005, 0), W(0x9001, 6), W(0xA001, 0), W(0xD000, 0x1B), W(0xD001, 1), SaveState(),
                    W(0x8000, 9), W(0x9005, 8), W(0x9001, 8), W(0xD000, 0x19), W(0xD001, 0), LoadState()}),
         {.prg = P({kAny, 1, 2, 3, 4}), .chr = C({511, 6, 511, 511, 511, 7}), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(AsicBoards, JyCompanyMultiplierAndResetFlag) {
    ASSERT_TRUE(Load({.mapper = 90, .prgKiB = 512, .chrKiB = 512}));
    // The operands pick out the carry into the high byte: 200 x 200 is 40000 or 0x9C40, and 255 x
    // 255 is 65025 or 0xFE01.
    const struct {
        uint8_t a, b;
        uint8_t low, high;
    } kProducts[] = {{6, 7, 42, 0}, {200, 200, 0x40, 0x9C}, {255, 255, 0x01, 0xFE}, {0, 9, 0, 0}};
    for (const auto& p : kProducts) {
        Apply(W(0x5800, p.a));
        Apply(W(0x5801, p.b));
        // The addresses that took the factors read back the product, low byte first.
        EXPECT_EQ(CpuRead(0x5800), p.low) << int{p.a} << " x " << int{p.b};
        EXPECT_EQ(CpuRead(0x5801), p.high) << int{p.a} << " x " << int{p.b};
    }
    // $5803 is a plain storage byte that returns what was written.
    Apply(W(0x5803, 0x3C));
    EXPECT_EQ(CpuRead(0x5803), 0x3C);
    // The value at $5000 flips between 0x00 and 0xFF on each reset. Two resets are needed to show
    // that it toggles instead of being set once.
    EXPECT_EQ(CpuRead(0x5000), 0x00);
    Apply(Reset());
    EXPECT_EQ(CpuRead(0x5000), 0xFF);
    Apply(Reset());
    EXPECT_EQ(CpuRead(0x5000), 0x00);
}

TEST_F(AsicBoards, JyCompanyRomNametables) {
    const Board board{.mapper = 209, .prgKiB = 512, .chrKiB = 512};
    // M2 bit 7 clear; slot 0 register 5 (bit 7 clear), slot 1 register 0x84 (bit 7 set).
    const std::vector<Op> regs = {W(0xD002, 0), W(0xB000, 5), W(0xB001, 0x84)};
    // In the bit 5 rows slot 0 matches M2, so its register 5 selects RAM page 5 & 1 = 1, shown as
    // B. Slot 1 has bit 7 set, differs from M2 and shows ROM as X. Bit 6 overrides the comparison.
    // The state row leaves ROM nametables before the load, so the restore must rebuild the slots
    // and not just the registers.
    const Case kCases[] = {
        {"bit 5 clear: $D001 mirroring", board, Then(regs, {W(0xD001, 1), W(0xD000, 0x1B)}), {.nametables = "AABB"}},
        {"bit 5: a slot matching M2 bit 7 is RAM page reg & 1",
         board,
         Then(regs, {W(0xD000, 0x3B)}),
         {.nametables = "BXAA"}},
        {"bit 6: every slot is ROM", board, Then(regs, {W(0xD000, 0x7B)}), {.nametables = "XXXX"}},
        {"state re-applies the nametables",
         board,
         Then(regs, {W(0xD000, 0x3B), SaveState(), W(0xD000, 0x1B), W(0xD001, 0), LoadState()}),
         {.nametables = "BXAA"}},
    };
    for (const Case& c : kCases) Run(c);

    // ROM slots point at the CHR bank, masked to the chip; they take no writes.
    RunOps(board, Then(regs, {W(0xD000, 0x7B), W(0xB002, 0xFF), W(0xB006, 0x7F)}));
    // Comparing pointers shows the exact bank, which the letter X in the rows above cannot:
    // register 5 is 5 x 0x400 bytes into CHR.
    EXPECT_EQ(Cart::cart.nametableSlots[0], Ines::ines.chr + 5 * 0x400);
    EXPECT_EQ(Cart::cart.nametableSlots[1], Ines::ines.chr + 0x84 * 0x400);
    // The register bytes 0xFF and 0x7F make 0x7FFF, which wraps to page 511 in a chip of 512.
    EXPECT_EQ(Cart::cart.nametableSlots[2], Ines::ines.chr + 511 * 0x400);
    // Bits 0 to 2 belong to the three slots checked above.
    EXPECT_EQ(Cart::cart.nametableWritable & 7, 0);
}

TEST_F(AsicBoards, JyCompanyScanlineCounter) {
    // A line gives the prescaler eight steps. With 3 bits it wraps once a line, and with 8 bits it
    // needs 256 / 8 = 32 lines. Bits 6-7 of $C001 choose the direction, 0x40 up and 0x80 down;
    // with both set the counter stands still.
    const Board board{.mapper = 90, .prgKiB = 512, .chrKiB = 512};
    // Up, 3-bit prescaler: one count per line; counter 0xFE, so the second line steps from 0xFF.
    const std::vector<Op> up3 = {W(0xC006, 0), W(0xC001, 0x44), W(0xC004, 0), W(0xC005, 0xFE), W(0xC003, 0)};
    // Down, 3-bit: the first step of a line wraps the prescaler to all ones.
    const std::vector<Op> down3 = {W(0xC006, 0), W(0xC001, 0x84), W(0xC004, 0), W(0xC005, 1), W(0xC003, 0)};
    // Up, 8-bit prescaler: a count every 32 lines.
    const std::vector<Op> up8 = {W(0xC006, 0), W(0xC001, 0x40), W(0xC004, 0), W(0xC005, 0xFF), W(0xC003, 0)};
    // The xor row sets X to 0x0F and writes 0xF0, which loads 0xFF, so the very next line fires.
    // Without the xor the counter would still be far from its end. The state row splits the 32
    // lines into 20 before the save and 12 after the load, so both the prescaler and the counter
    // have to survive the writes in between.
    const Case kCases[] = {
        {"up: one line does not fire", board, Then(up3, {Lines(1)}), {.irq = 0}},
        {"up: the step from 0xFF fires", board, Then(up3, {Lines(2)}), {.irq = 1}},
        {"up: $C002 acknowledges", board, Then(up3, {Lines(2), W(0xC002, 0)}), {.irq = 0}},
        {"up: $C000 bit 0 clear acknowledges", board, Then(up3, {Lines(2), W(0xC000, 0)}), {.irq = 0}},
        {"up: disabled it counts without firing", board, Then(up3, {W(0xC002, 0), Lines(2)}), {.irq = 0}},
        {"up: the counter is reloaded xor X",
         board,
         Then(up3, {Lines(2), W(0xC002, 0), W(0xC006, 0x0F), W(0xC005, 0xF0), W(0xC003, 0), Lines(1)}),
         {.irq = 1}},
        {"down: the step from 0 fires", board, Then(down3, {Lines(2)}), {.irq = 1}},
        {"down: one line does not", board, Then(down3, {Lines(1)}), {.irq = 0}},
        {"up, 8-bit: 31 lines do not", board, Then(up8, {Lines(31)}), {.irq = 0}},
        {"up, 8-bit: the 32nd does", board, Then(up8, {Lines(32)}), {.irq = 1}},
        {"mode 11 does not count", board, Then(up3, {W(0xC001, 0xC4), Lines(10)}), {.irq = 0}},
        {"state keeps mode, prescaler and counter",
         board,
         Then(up8, {Lines(20), SaveState(), W(0xC001, 0), W(0xC005, 0), W(0xC004, 3), LoadState(), Lines(12)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) RunLate(c);
}

}  // namespace

namespace {

using namespace board_harness;

// The state field with this tag in the game's list, or null.
uint8_t* FieldData(const char* tag) {
    // The list ends at an entry with null data. Nested lists are skipped and not searched, because
    // their data is another list, not the bytes a caller would patch. Four tag characters are
    // compared.
    for (const StateField* field = GameStateFields(); field->data; ++field) {
        if (field->size == kStateNestedList) continue;
        if (strncmp(field->tag, tag, 4) == 0) return static_cast<uint8_t*>(field->data);
    }
    return nullptr;
}

// A state with every nametable register at 0xFFFF: the restore keeps ROM nametables inside the CHR.
TEST_F(BoardHarness, JyCompanyRestoreMasksPatchedNametableBanks) {
    // 128 KiB of CHR is 128 pages, so a bank of 0xFFFF must wrap to 127.
    ASSERT_TRUE(Load({.mapper = 209, .prgKiB = 128, .chrKiB = 128}));
    // Makes the four nametable slots point into CHR ROM, the mapping whose bounds are at stake
    // here.
    Apply(W(0xD000, 0x7B));
    for (const char* tag : {"NMS0", "NMS1", "NMS2", "NMS3"}) {
        uint8_t* data = FieldData(tag);
        ASSERT_NE(data, nullptr) << tag;
        // Each field holds a 16-bit bank; both bytes are filled so the result does not depend on
        // their order.
        data[0] = data[1] = 0xFF;
    }
    uint8_t* chrLow = FieldData("CHRL");
    ASSERT_NE(chrLow, nullptr);
    ASSERT_NE(FieldData("CHL2"), nullptr);
    ASSERT_NE(StateRestoreHook, nullptr);
    // Calls the restore hook directly on the patched live fields. A LoadState operation would
    // first overwrite them with saved values.
    StateRestoreHook(101);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(Cart::cart.nametableSlots[slot], Ines::ines.chr + 127 * 0x400) << "slot " << slot;
}

}  // namespace
