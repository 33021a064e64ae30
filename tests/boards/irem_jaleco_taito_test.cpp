// Irem 32 and 65, Jaleco 18, Taito 33, 48, 80, 207 and 82, and the scanline boards 91 and 117, on
// synthetic images whose every 1 KiB bank holds its own number: banks after register writes,
// mirroring, each interrupt at its edge, and state round trips.
#include "boards/irem_jaleco_taito.h"

#include "board_harness.h"

namespace {

using namespace board_harness;

// With 256 KiB of each kind there are 32 PRG banks of 8 KiB and 256 CHR banks of 1 KiB, so a whole
// register byte is a distinct CHR bank number. These images start with horizontal mirroring,
// "AABB", unless wrapped in Vertical.
constexpr Board Rom(int mapper) {
    return {.mapper = mapper, .prgKiB = 256, .chrKiB = 256};
}
// The board comes in by value, so the caller's copy keeps its own flags. Cases that expect "AABB"
// after a register write start from this vertical image; from a plain Rom the same result would
// already be there before the write.
constexpr Board Vertical(Board board) {
    board.flags6 = 1;
    return board;
}
// 8 KiB banks at $8000-$E000; the image has 32, so the last is 31.
constexpr std::array<int, 5> Prg(int a, int b, int c, int d = 31) {
    // The first entry is the slot below $8000, which these tests leave as kAny. The last defaults
    // to 31 for boards with a fixed $E000 bank; only the 117 test passes its own, because that
    // board has a fourth PRG register.
    return {kAny, a, b, c, d};
}
// Page n shows bank n before a CHR register is written. Expected lists below keep these numbers in
// the pages a case leaves alone, so a write that spills into a neighbouring page shows up.
constexpr std::array<int, 8> kChr0 = {0, 1, 2, 3, 4, 5, 6, 7};

// Takes the prefix by value, so a shared sequence such as kArm18 stays intact for the next case.
// The added operations run after the prefix, in the order given.
std::vector<Op> Then(std::vector<Op> ops, std::initializer_list<Op> more) {
    ops.insert(ops.end(), more);
    return ops;
}

TEST_F(BoardHarness, Irem32) {
    const Board b = Rom(32);
    // Bit 1 of $9000 trades $8000 and $C000, bit 0 sets the mirroring. PRG0 is held apart from its
    // place: 5 written to $8000 turns up at $C000 once the swap bit is set, and second-last bank
    // 30 takes $8000. Writes to $8FFF, $9FFF and $B00F show that the address bits in between are
    // ignored. In the state case the writes after SaveState change every expected value, so a load
    // that restored nothing would fail.
    const Case kCases[] = {
        {"power: first and last 16 KiB", b, {}, {.prg = Prg(0, 1, 30), .chr = kChr0, .nametables = "AABB"}},
        {"$8000: PRG0 at $8000, second-last at $C000", b, {W(0x8FFF, 5)}, {.prg = Prg(5, 1, 30)}},
        {"swap bit: PRG0 at $C000, second-last at $8000", b, {W(0x8000, 5), W(0x9000, 2)}, {.prg = Prg(30, 1, 5)}},
        {"swap back", b, {W(0x8000, 5), W(0x9000, 2), W(0x9FFF, 0)}, {.prg = Prg(5, 1, 30)}},
        {"$A000: 8 KiB at $A000", b, {W(0xA000, 9)}, {.prg = Prg(0, 9, 30)}},
        {"$B000-$B007: 1 KiB CHR pages",
         b,
         {W(0xB000, 10), W(0xB001, 11), W(0xB002, 12), W(0xB003, 13), W(0xB004, 14), W(0xB005, 15), W(0xB006, 16),
          W(0xB00F, 17)},
         {.chr = {10, 11, 12, 13, 14, 15, 16, 17}}},
        {"$9000 bit 0 clear: vertical", b, {W(0x9000, 0)}, {.nametables = "ABAB"}},
        {"$9000 bit 0 set: horizontal", Vertical(b), {W(0x9000, 1)}, {.nametables = "AABB"}},
        {"state: swapped banks and CHR come back",
         b,
         {W(0x8000, 5), W(0x9000, 3), W(0xB002, 40), SaveState(), W(0x9000, 0), W(0x8000, 7), W(0xB002, 1),
          LoadState()},
         {.prg = Prg(30, 1, 5), .chr = {0, 1, 40, 3, 4, 5, 6, 7}, .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Latch, reload and enable of the 65 timer.
std::vector<Op> Arm65(int latch) {
    // The latch must be complete before $9004, which copies it into the counter, and bit 7 of
    // $9003 enables last so that no cycle counts early. Latch $0100 is sent as 1 to $9005 and 0 to
    // $9006.
    return {W(0x9005, latch >> 8), W(0x9006, latch & 0xFF), W(0x9004, 0), W(0x9003, 0x80)};
}

TEST_F(BoardHarness, Irem65) {
    const Board b = Rom(65);
    // The edge lies below -4, not at 0: from $0010, 20 cycles leave -4 and stay quiet, and cycle
    // 21 reaches -5 and fires. A write to $9003 acknowledges whatever its value, but only $9004
    // makes the timer fire a second time. The state cases save after $100 cycles, with the counter
    // at 0, then reload and disable it; after the load 4 cycles are quiet and the fifth fires, so
    // both count and enable were restored.
    const Case kCases[] = {
        {"power", b, {}, {.prg = Prg(0, 1, 30), .chr = kChr0, .irq = 0}},
        {"$8000, $A000, $C000: 8 KiB banks; $E000 stays last",
         b,
         {W(0x8000, 5), W(0xA000, 6), W(0xC000, 7)},
         {.prg = Prg(5, 6, 7)}},
        {"only the exact addresses bank", b, {W(0x8001, 5), W(0xA010, 6)}, {.prg = Prg(0, 1, 30)}},
        {"$B000-$B007: 1 KiB CHR pages",
         b,
         {W(0xB000, 20), W(0xB003, 23), W(0xB007, 27)},
         {.chr = {20, 1, 2, 23, 4, 5, 6, 27}}},
        {"$9001 bit 7: horizontal", Vertical(b), {W(0x9001, 0x80)}, {.nametables = "AABB"}},
        {"$9001 bit 7 clear: vertical", b, {W(0x9001, 0x7F)}, {.nametables = "ABAB"}},
        {"latch $0010: quiet at -4", b, Then(Arm65(0x10), {Cycles(20)}), {.irq = 0}},
        {"latch $0010: fires below -4", b, Then(Arm65(0x10), {Cycles(20), Cycles(1)}), {.irq = 1}},
        {"$9003 acknowledges", b, Then(Arm65(0x10), {Cycles(21), W(0x9003, 0)}), {.irq = 0}},
        {"fires once, then rests", b, Then(Arm65(0x10), {Cycles(21), W(0x9003, 0x80), Cycles(0xFFFF)}), {.irq = 0}},
        {"reloaded by $9004, fires again at the edge",
         b,
         Then(Arm65(0x10), {Cycles(21), W(0x9004, 0), W(0x9003, 0x80), Cycles(21)}),
         {.irq = 1}},
        {"disabled, it never fires", b, {W(0x9006, 0x10), W(0x9004, 0), Cycles(100000)}, {.irq = 0}},
        {"state: the counter comes back",
         b,
         Then(Arm65(0x100), {Cycles(0x100), SaveState(), W(0x9004, 0), W(0x9003, 0), LoadState(), Cycles(4)}),
         {.irq = 0}},
        {"state: and fires at its edge",
         b,
         Then(Arm65(0x100), {Cycles(0x100), SaveState(), W(0x9004, 0), W(0x9003, 0), LoadState(), Cycles(5)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

// Latch $0010 by nibbles, counter := latch, enable.
const std::vector<Op> kArm18 = {W(0xE000, 0), W(0xE001, 1), W(0xE002, 0), W(0xE003, 0), W(0xF000, 0), W(0xF001, 1)};

// Each bank register is filled through two addresses, low nibble at the even one and high nibble
// at the odd one, and the upper four data bits are dropped. So 5 then $31 gives $15, bank 21, and
// $FA then 0 gives bank 10. A single nibble write takes effect at once with the other half as it
// was: 9 to $B002 makes page 3 show bank 9.
TEST_F(BoardHarness, Jaleco18) {
    const Board b = Rom(18);
    // This timer fires on reaching 0, so latch $0010 needs exactly 16 cycles, and then rests at 0
    // until $F000 reloads it. The first state case writes one nibble after the load: $8001 gets 1
    // and the bank becomes $15, or 21, which works only if the low nibble 5 was restored. Likewise
    // the saved $20 in CHR page 0 becomes $21, or 33.
    const Case kCases[] = {
        {"power", b, {}, {.prg = Prg(0, 1, 30), .chr = kChr0, .irq = 0}},
        {"PRG registers written as nibbles",
         b,
         {W(0x8000, 5), W(0x8001, 0x31), W(0x8002, 0xFA), W(0x8003, 0), W(0x9000, 3), W(0x9001, 1)},
         {.prg = Prg(21, 10, 19)}},
        {"one nibble keeps the other", b, {W(0x8000, 5), W(0x8001, 1), W(0x8000, 6)}, {.prg = Prg(22, 1, 30)}},
        {"CHR registers written as nibbles",
         b,
         {W(0xA000, 4), W(0xA001, 2), W(0xA002, 5), W(0xA003, 0), W(0xB002, 9), W(0xC000, 1), W(0xD002, 7),
          W(0xD003, 1)},
         {.chr = {36, 5, 2, 9, 1, 5, 6, 23}}},
        {"$F002 bit 0 set: vertical", b, {W(0xF002, 1)}, {.nametables = "ABAB"}},
        {"$F002 bit 0 clear: horizontal", Vertical(b), {W(0xF002, 0)}, {.nametables = "AABB"}},
        {"$F002 bit 1: single-screen 0", b, {W(0xF002, 3)}, {.nametables = "AAAA"}},
        {"latch $0010: quiet after 15 cycles", b, Then(kArm18, {Cycles(15)}), {.irq = 0}},
        {"latch $0010: fires on reaching 0", b, Then(kArm18, {Cycles(15), Cycles(1)}), {.irq = 1}},
        {"$F001 acknowledges", b, Then(kArm18, {Cycles(16), W(0xF001, 0)}), {.irq = 0}},
        {"a counter at 0 does not count", b, Then(kArm18, {Cycles(16), W(0xF001, 1), Cycles(100000)}), {.irq = 0}},
        {"$F000 reloads it", b, Then(kArm18, {Cycles(16), W(0xF000, 0), W(0xF001, 1), Cycles(16)}), {.irq = 1}},
        {"state: nibble registers, banks and the counter",
         b,
         Then(kArm18, {W(0x8000, 5), W(0xA001, 2), Cycles(8), SaveState(), W(0x8000, 0), W(0xA001, 0), W(0xF000, 0),
                       LoadState(), W(0x8001, 1), W(0xA000, 1), Cycles(7)}),
         {.prg = Prg(21, 1, 30), .chr = {33, 1, 2, 3, 4, 5, 6, 7}, .irq = 0}},
        {"state: the restored counter fires at its edge",
         b,
         Then(kArm18, {Cycles(8), SaveState(), W(0xF000, 0), LoadState(), Cycles(8)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, Taito33And48) {
    const Board b33 = Rom(33), b48 = Rom(48);
    // $C000 sets the latch, $C001 moves it into the counter and $C002 enables. The counter goes up
    // and fires on the step from 255, so a latch of $FC takes 256 - 252 = 4 lines.
    const std::vector<Op> arm48 = {W(0xC000, 0xFC), W(0xC001, 0), W(0xC002, 0)};
    // The two boards share bank registers but not mirroring: bit 6 of $8000 sets it on 33, bit 6
    // of $E000 on 48, hence the same $45 write with opposite results. Under the $F003 mask $8FFD
    // is $8001 and $A7F3 is $A003, while $B000 and $9001 match no register. The registers at $8002
    // and $8003 take 2 KiB numbers, so 3 gives pages 6 and 7. After firing, the line counter needs
    // both $C001 and $C002 to fire again.
    const Case kCases[] = {
        {"33: $8000 banks $8000, bit 6 horizontal",
         Vertical(b33),
         {W(0x8000, 0x45)},
         {.prg = Prg(5, 1, 30), .nametables = "AABB"}},
        {"33: bit 6 clear vertical", b33, {W(0x8000, 0x05)}, {.nametables = "ABAB"}},
        {"33: decoded by A & $F003",
         b33,
         {W(0x8FFD, 6), W(0x8006, 3), W(0x8007, 4), W(0xAFFC, 20), W(0xA001, 21), W(0xA002, 22), W(0xA7F3, 23),
          W(0xB000, 9), W(0x9001, 9)},
         {.prg = Prg(0, 6, 30), .chr = {6, 7, 8, 9, 20, 21, 22, 23}}},
        {"48: $8000 leaves the mirroring",
         Vertical(b48),
         {W(0x8000, 0x45)},
         {.prg = Prg(5, 1, 30), .nametables = "ABAB"}},
        {"48: $E000 bit 6 horizontal", Vertical(b48), {W(0xE000, 0x40)}, {.nametables = "AABB"}},
        {"48: CHR as 33", b48, {W(0x8002, 3), W(0xA003, 9)}, {.chr = {6, 7, 2, 3, 4, 5, 6, 9}}},
        {"48: latch $FC: quiet at 255", b48, Then(arm48, {Lines(3)}), {.irq = 0}},
        {"48: the count from 255 fires", b48, Then(arm48, {Lines(3), Lines(1)}), {.irq = 1}},
        {"48: $C003 acknowledges", b48, Then(arm48, {Lines(4), W(0xC003, 0)}), {.irq = 0}},
        {"48: disabled after firing", b48, Then(arm48, {Lines(4), W(0xC003, 0), Lines(600)}), {.irq = 0}},
        {"48: reload and enable fire again",
         b48,
         Then(arm48, {Lines(4), W(0xC003, 0), W(0xC001, 0), W(0xC002, 0), Lines(4)}),
         {.irq = 1}},
        {"48: not enabled, no count", b48, {W(0xC000, 0xFC), W(0xC001, 0), Lines(600)}, {.irq = 0}},
        {"48: state: banks and the line counter",
         b48,
         Then(arm48, {W(0x8001, 9), Lines(2), SaveState(), W(0x8001, 2), W(0xC001, 0), LoadState(), Lines(1)}),
         {.prg = Prg(0, 9, 30), .irq = 0}},
        {"48: state: fires at its edge",
         b48,
         Then(arm48, {Lines(2), SaveState(), W(0xC001, 0), LoadState(), Lines(2)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, Taito80And207) {
    const Board b80 = Rom(80), b207 = Rom(207);
    // The two 2 KiB CHR registers count in 1 KiB units and drop the low bit, so $0B gives banks 10
    // and 11. On 80 a load must not simply re-apply the mirroring register: while it is unwritten,
    // the header's layout has to return. On 207 the screen follows bit 7 of the register behind
    // the last pattern page fetched, and that bit stays in the bank number, so $80 shows bank 128.
    // The last case fetches $0800 first, which selects screen A, so that $0400 has to bring B back
    // from the restored bit.
    const Case kCases[] = {
        {"80: CHR and PRG registers",
         b80,
         {W(0x7EF0, 0x10), W(0x7EF1, 0x0B), W(0x7EF2, 40), W(0x7EF3, 41), W(0x7EF4, 42), W(0x7EF5, 43), W(0x7EFA, 3),
          W(0x7EFD, 4), W(0x7EFE, 5)},
         {.prg = Prg(3, 4, 5), .chr = {16, 17, 10, 11, 40, 41, 42, 43}}},
        {"80: $7EFB, $7EFC, $7EFF too", b80, {W(0x7EFB, 6), W(0x7EFC, 7), W(0x7EFF, 8)}, {.prg = Prg(6, 7, 8)}},
        {"80: $7EF6 bit 0: vertical", b80, {W(0x7EF6, 1)}, {.nametables = "ABAB"}},
        {"80: $7EF6 bit 0 clear: horizontal", Vertical(b80), {W(0x7EF6, 0)}, {.nametables = "AABB"}},
        {"80: a CHR write applies the mirroring register", Vertical(b80), {W(0x7EF2, 9)}, {.nametables = "AABB"}},
        {"80: other addresses do nothing",
         b80,
         {W(0x7EF7, 1), W(0x7EF8, 5), W(0x7F00, 5), W(0x6000, 5)},
         {.prg = Prg(0, 1, 30), .chr = kChr0, .nametables = "AABB"}},
        {"80: state: banks and mirroring",
         b80,
         {W(0x7EFA, 3), W(0x7EF0, 0x10), W(0x7EF6, 1), SaveState(), W(0x7EFA, 9), W(0x7EF0, 0), W(0x7EF6, 0),
          LoadState()},
         {.prg = Prg(3, 1, 30), .chr = {16, 17, 2, 3, 4, 5, 6, 7}, .nametables = "ABAB"}},
        {"80: a load keeps the header's mirroring until the register is written",
         Vertical(b80),
         {SaveState(), W(0x7EF6, 0), LoadState()},
         {.nametables = "ABAB"}},
        {"207: bit 7 of the CHR banks pick the screen of the fetched page",
         b207,
         {W(0x7EF0, 0x80), Fetch(0x07F0)},
         {.chr = {128, 129, 2, 3, 4, 5, 6, 7}, .nametables = "BBBB"}},
        {"207: pages 2-3 follow the second register",
         b207,
         {W(0x7EF0, 0x80), Fetch(0x0000), Fetch(0x0800)},
         {.nametables = "AAAA"}},
        {"207: pages 4-7 have their own bits",
         b207,
         {W(0x7EF5, 0x80), Fetch(0x1000), Fetch(0x1C10)},
         {.chr = {0, 1, 2, 3, 4, 5, 6, 0x80}, .nametables = "BBBB"}},
        {"207: nametable fetches change nothing",
         b207,
         {W(0x7EF0, 0x80), Fetch(0x0000), Fetch(0x2000), Fetch(0x2C00)},
         {.nametables = "BBBB"}},
        {"207: the mirroring register does not set mirroring", b207, {W(0x7EF6, 1)}, {.nametables = "AABB"}},
        {"207: state: the screen and the page bits come back",
         b207,
         {W(0x7EF0, 0x80), Fetch(0x0000), SaveState(), W(0x7EF0, 0), Fetch(0x0000), LoadState()},
         {.chr = {128, 129, 2, 3, 4, 5, 6, 7}, .nametables = "BBBB"}},
        {"207: after a load the fetches use the restored bits",
         b207,
         {W(0x7EF0, 0x80), Fetch(0x0000), SaveState(), W(0x7EF0, 0), W(0x7EF1, 0x80), LoadState(), Fetch(0x0800),
          Fetch(0x0400)},
         {.nametables = "BBBB"}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, Taito82) {
    const Board b = Rom(82);
    const std::vector<Op> chr = {W(0x7EF0, 0x10), W(0x7EF1, 0x0B), W(0x7EF2, 40),
                                 W(0x7EF3, 41),   W(0x7EF4, 42),   W(0x7EF5, 43)};
    // PRG numbers sit in bits 2-7: $13 >> 2 is 4 and $17 >> 2 is 5, with the low two bits ignored.
    // Mode bit 1 moves the two 2 KiB pages to $1000 and the four 1 KiB pages to $0000. The state
    // case also clears $7EF2 after saving, so the 40 at the front has to come from the restored
    // register and not just from the restored mode.
    const Case kCases[] = {
        {"power: $E000 last", b, {}, {.prg = Prg(0, 1, 30), .chr = kChr0}},
        {"CHR: 2 KiB at $0000, 1 KiB at $1000", b, chr, {.chr = {16, 17, 10, 11, 40, 41, 42, 43}}},
        {"mode bit 1 swaps the halves",
         b,
         Then(chr, {W(0x7EF6, 2)}),
         {.chr = {40, 41, 42, 43, 16, 17, 10, 11}, .nametables = "AABB"}},
        {"mode bit 0: vertical", b, {W(0x7EF6, 1)}, {.nametables = "ABAB"}},
        {"PRG from bits 2-7", b, {W(0x7EFA, 0x0C), W(0x7EFB, 0x13), W(0x7EFC, 0x17)}, {.prg = Prg(3, 4, 5)}},
        {"state: swapped halves come back",
         b,
         Then(chr, {W(0x7EF6, 3), SaveState(), W(0x7EF6, 0), W(0x7EF2, 0), LoadState()}),
         {.chr = {40, 41, 42, 43, 16, 17, 10, 11}, .nametables = "ABAB"}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, Scanline117) {
    const Board b = Rom(117);
    // Counting needs two switches: the enable at $E000 and the arming at $C003, which also copies
    // the latch. The latch therefore has to be written before $C003.
    const std::vector<Op> arm = {W(0xE000, 1), W(0xC001, 3), W(0xC003, 0)};
    // The counter goes down from 3 and fires on reaching 0. Firing disarms it, and a new latch at
    // $C001 alone does not start it again. The state cases save with 2 lines left and then reload
    // to 3, so firing after two more lines proves the saved count returned.
    const Case kCases[] = {
        {"four 8 KiB PRG registers",
         b,
         {W(0x8000, 4), W(0x8001, 5), W(0x8002, 6), W(0x8003, 7)},
         {.prg = Prg(4, 5, 6, 7)}},
        {"eight 1 KiB CHR registers", b, {W(0xA000, 9), W(0xA007, 20)}, {.chr = {9, 1, 2, 3, 4, 5, 6, 20}}},
        {"latch 3: quiet after 2 lines", b, Then(arm, {Lines(2)}), {.irq = 0}},
        {"latch 3: fires on the 3rd", b, Then(arm, {Lines(2), Lines(1)}), {.irq = 1}},
        {"$C002 acknowledges", b, Then(arm, {Lines(3), W(0xC002, 0)}), {.irq = 0}},
        {"disarmed after firing", b, Then(arm, {Lines(3), W(0xC002, 0), W(0xC001, 5), Lines(300)}), {.irq = 0}},
        {"$C003 re-arms and reloads", b, Then(arm, {Lines(3), W(0xC002, 0), W(0xC003, 0), Lines(3)}), {.irq = 1}},
        {"armed but not enabled: no count", b, {W(0xC001, 3), W(0xC003, 0), Lines(300)}, {.irq = 0}},
        {"$E000 clears the enable and acknowledges", b, Then(arm, {Lines(3), W(0xE000, 0), Lines(10)}), {.irq = 0}},
        {"state: banks and the counter",
         b,
         Then(arm, {W(0x8001, 9), Lines(1), SaveState(), W(0x8001, 2), W(0xC003, 0), LoadState(), Lines(1)}),
         {.prg = Prg(0, 9, 30), .irq = 0}},
        {"state: fires at its edge",
         b,
         Then(arm, {Lines(1), SaveState(), W(0xC003, 0), LoadState(), Lines(2)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, Scanline91) {
    const Board b = Rom(91);
    // Registers decode by A & $F007, so $6FF1 is $6001, but $6004 is no register and the 9 written
    // there must leave page 0 alone. The counter goes up from 0 and fires on the eighth line.
    // $7003 enables and acknowledges without clearing the count, so only $7002 followed by $7003
    // gives another eight lines. The state cases save at 4, clear with $7002 and load: three more
    // lines reach 7 and are quiet, the fourth fires.
    const Case kCases[] = {
        {"2 KiB CHR banks by A & $F007",
         b,
         {W(0x6000, 5), W(0x6FF1, 6), W(0x6002, 7), W(0x6003, 8), W(0x6004, 9)},
         {.chr = {10, 11, 12, 13, 14, 15, 16, 17}}},
        {"8 KiB PRG at $8000 and $A000", b, {W(0x7000, 3), W(0x7FF1, 4)}, {.prg = Prg(3, 4, 30)}},
        {"enabled: quiet after 7 lines", b, {W(0x7003, 0), Lines(7)}, {.irq = 0}},
        {"enabled: the step from 7 fires", b, {W(0x7003, 0), Lines(7), Lines(1)}, {.irq = 1}},
        {"$7003 acknowledges", b, {W(0x7003, 0), Lines(8), W(0x7003, 0)}, {.irq = 0}},
        {"it stops after firing", b, {W(0x7003, 0), Lines(8), W(0x7003, 0), Lines(100)}, {.irq = 0}},
        {"$7002 clears the counter and disables", b, {W(0x7003, 0), Lines(8), W(0x7002, 0), Lines(100)}, {.irq = 0}},
        {"$7002 then $7003 count eight again",
         b,
         {W(0x7003, 0), Lines(8), W(0x7002, 0), W(0x7003, 0), Lines(8)},
         {.irq = 1}},
        {"state: banks and the counter",
         b,
         {W(0x7000, 3), W(0x6000, 5), W(0x7003, 0), Lines(4), SaveState(), W(0x7000, 9), W(0x6000, 0), W(0x7002, 0),
          LoadState(), Lines(3)},
         {.prg = Prg(3, 1, 30), .chr = {10, 11, 2, 3, 4, 5, 6, 7}, .irq = 0}},
        {"state: fires at its edge",
         b,
         {W(0x7003, 0), Lines(4), SaveState(), W(0x7002, 0), LoadState(), Lines(4)},
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

}  // namespace
