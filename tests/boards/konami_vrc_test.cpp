// The Konami VRC boards 21, 22, 23, 25 (nibble registers), 24, 26 (VRC6), 85 (VRC7), 73 (VRC3),
// 75 (VRC1) and 151, on synthetic images whose every 1 KiB bank holds its own number.
#include "boards/konami_vrc.h"

#include <vector>

#include "board_harness.h"

namespace {

using namespace board_harness;

// Passing 0 for chrKiB gives a board without CHR ROM, which the 85 cases use to bank its CHR RAM
// instead.
constexpr Board Vrc(int mapper, int chrKiB = 256) {
    return {.mapper = mapper, .prgKiB = 256, .chrKiB = chrKiB};
}

class KonamiVrc : public BoardHarness {
  public:
    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            Run(c);
            // A failed ASSERT inside Run returns only from Run, so the loop has to ask for it.
            // Without this check later cases would run on a board that may not have loaded. EXPECT
            // failures do not stop the loop.
            if (HasFatalFailure()) return;
        }
    }
};

TEST_F(KonamiVrc, NibbleFamilyPrgSwapAndMirroring) {
    // Bit 1 of the swap register exchanges $8000 and $C000, and $8000 writes follow the exchange:
    // 9 written after it lands at $C000 while bank 30 stays at $8000. Which address lines reach
    // the swap register differs by board, so $9002 swaps on 23 but not on 25, and 22 has no swap.
    // Since the boards start as "AABB", the horizontal cases first write 0 to go vertical;
    // otherwise they would pass without the second write having worked.
    RunCases({
        {"21 power: work RAM, first two banks, last pair",
         Vrc(21),
         {},
         {.prg = {kRam, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
        {"21 $8000 and $A000", Vrc(21), {W(0x8000, 5), W(0xA000, 7)}, {.prg = {kRam, 5, 7, 30, 31}}},
        {"21 swap through A6 exchanges $8000 and $C000; $8000 writes then land at $C000",
         Vrc(21),
         {W(0x8000, 5), W(0x9040, 2), W(0x8000, 9)},
         {.prg = {kRam, 30, 1, 9, 31}}},
        {"21 swap through A2 back again",
         Vrc(21),
         {W(0x8000, 5), W(0x9004, 2), W(0x9006, 0)},
         {.prg = {kRam, 5, 1, 30, 31}}},
        {"23 swap at $9002, write after", Vrc(23), {W(0x9002, 2), W(0x8000, 4)}, {.prg = {kRam, 30, 1, 4, 31}}},
        {"25 swap only at $9001 (A2 folds onto line 0)",
         Vrc(25),
         {W(0x9004, 2), W(0x8000, 4)},
         {.prg = {kRam, 30, 1, 4, 31}}},
        {"25 $9002 is no swap register", Vrc(25), {W(0x9002, 2), W(0x8000, 4)}, {.prg = {kRam, 4, 1, 30, 31}}},
        {"22 never swaps", Vrc(22), {W(0x9002, 2), W(0x9001, 2), W(0x8000, 6)}, {.prg = {kRam, 6, 1, 30, 31}}},
        {"21 mirroring 0: vertical", Vrc(21), {W(0x9000, 0)}, {.nametables = "ABAB"}},
        {"21 mirroring 1: horizontal", Vrc(21), {W(0x9000, 0), W(0x9000, 1)}, {.nametables = "AABB"}},
        {"23 mirroring 2: single-screen 0", Vrc(23), {W(0x9000, 2)}, {.nametables = "AAAA"}},
        {"25 mirroring 3: single-screen 1", Vrc(25), {W(0x9000, 3)}, {.nametables = "BBBB"}},
        {"22 mirroring 0: vertical", Vrc(22), {W(0x9000, 1), W(0x9000, 0)}, {.nametables = "ABAB"}},
        {"22 mirroring 1: horizontal", Vrc(22), {W(0x9000, 0), W(0x9000, 1)}, {.nametables = "AABB"}},
    });
}

TEST_F(KonamiVrc, NibbleFamilyChrRegisters) {
    // The regions $B000-$E000 hold two pages each; one address line picks the page, another the
    // nibble. On 21, $B080 and $B0C0 write the low and high nibble of page 1, giving $23. On 25
    // the two lines trade places, so $C008 is the high nibble of page 2 and $C004 the low nibble
    // of page 3. Board 22 drops the lowest bit of the finished register: $1A is 26 and shows bank
    // 13, and 9 shows bank 4.
    RunCases({
        {"21: index on line 2, nibble on line 1; A6/A7 fold onto them",
         Vrc(21),
         {W(0xB000, 0x5), W(0xB002, 0x1), W(0xB080, 0x3), W(0xB0C0, 0x2), W(0xE004, 0xF), W(0xE006, 0xF)},
         {.chr = {0x15, 0x23, 2, 3, 4, 5, 6, 0xFF}}},
        {"23: index on line 1, nibble on line 0; A2/A3 fold onto them",
         Vrc(23),
         {W(0xB000, 0x4), W(0xB001, 0x2), W(0xB008, 0x9), W(0xB00C, 0x1), W(0xD002, 0x7)},
         {.chr = {0x24, 0x19, 2, 3, 4, 7, 6, 7}}},
        {"25: index on line 0, nibble on line 1; A2/A3 fold onto them",
         Vrc(25),
         {W(0xC000, 0x8), W(0xC008, 0x4), W(0xC004, 0x1), W(0xC003, 0x3)},
         {.chr = {0, 1, 0x48, 0x31, 4, 5, 6, 7}}},
        {"22: the register halved",
         Vrc(22),
         {W(0xB000, 0xA), W(0xB002, 0x1), W(0xE001, 0x9)},
         {.chr = {13, 1, 2, 3, 4, 5, 6, 4}}},
        {"a nibble write keeps the other nibble",
         Vrc(23),
         {W(0xC000, 0x6), W(0xC001, 0x3), W(0xC000, 0x1)},
         {.chr = {0, 1, 0x31, 3, 4, 5, 6, 7}}},
    });
}

// The prescaler gains 3 units per cycle and steps the counter for every 341. One step takes 114
// cycles, because 113 * 3 = 339 falls short, and two take 228, because 227 * 3 = 681 is below 682.
// The counter fires on the step from $FF, so latch $FE needs two steps and $FF one.
TEST_F(KonamiVrc, PrescaledScanlineInterrupt) {
    // An acknowledge copies control bit 0 into the enable and keeps the prescaler's remainder.
    // After 228 cycles 684 - 682 = 2 units are left over, so the next interrupt comes after 227
    // cycles and not 228. The boards differ on a control write without bit 1. After 100 cycles, or
    // 300 units, 23 starts afresh and 14 more cycles are quiet; 24 keeps its 300 units and its
    // counter of $FF, so 14 cycles bring 342 and the interrupt.
    RunCases({
        {"21 latch $FE: not yet after 227 cycles",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2), Cycles(227)},
         {.irq = 0}},
        {"21 latch $FE: the second step, at cycle 228, fires",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2), Cycles(227), Cycles(1)},
         {.irq = 1}},
        {"21 acknowledge releases the line",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2), Cycles(228), W(0xF006, 0)},
         {.irq = 0}},
        {"21 acknowledge with bit 0 clear stops counting",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2), Cycles(228), W(0xF006, 0), Cycles(5000)},
         {.irq = 0}},
        {"21 reload from the latch: every two steps again after an acknowledge with bit 0 set",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 3), Cycles(228), W(0xF006, 0), Cycles(226)},
         {.irq = 0}},
        {"21 reload: fires on the second step after the acknowledge",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 3), Cycles(228), W(0xF006, 0), Cycles(227)},
         {.irq = 1}},
        {"23 latch $FF: one 341-unit step at three per cycle, not at 113",
         Vrc(23),
         {W(0xF000, 0xF), W(0xF001, 0xF), W(0xF002, 2), Cycles(113)},
         {.irq = 0}},
        {"23 latch $FF fires at cycle 114",
         Vrc(23),
         {W(0xF000, 0xF), W(0xF001, 0xF), W(0xF002, 2), Cycles(114)},
         {.irq = 1}},
        {"23 a latch write releases the line",
         Vrc(23),
         {W(0xF000, 0xF), W(0xF001, 0xF), W(0xF002, 2), Cycles(114), W(0xF000, 0xF)},
         {.irq = 0}},
        {"25 control at $F001, acknowledge at $F003",
         Vrc(25),
         {W(0xF000, 0xF), W(0xF002, 0xF), W(0xF001, 2), Cycles(114), W(0xF003, 0)},
         {.irq = 0}},
        {"25 fires", Vrc(25), {W(0xF000, 0xF), W(0xF002, 0xF), W(0xF001, 2), Cycles(114)}, {.irq = 1}},
        {"23 disabled by default: nothing", Vrc(23), {W(0xF000, 0xF), W(0xF001, 0xF), Cycles(10000)}, {.irq = 0}},
        {"23 a control write without bit 1 still reloads the counter and the prescaler",
         Vrc(23),
         {W(0xF000, 0xF), W(0xF001, 0xF), W(0xF002, 2), Cycles(100), W(0xF000, 0), W(0xF001, 0), W(0xF002, 1),
          W(0xF003, 0), Cycles(14)},
         {.irq = 0}},
        {"24 a control write without bit 1 keeps counter and prescaler",
         Vrc(24),
         {W(0xF000, 0xFF), W(0xF001, 2), Cycles(100), W(0xF000, 0), W(0xF001, 1), W(0xF002, 0), Cycles(14)},
         {.irq = 1}},
        {"85 latch $FF fires at cycle 114", Vrc(85), {W(0xE010, 0xFF), W(0xF000, 2), Cycles(114)}, {.irq = 1}},
        {"85 not at 113", Vrc(85), {W(0xE010, 0xFF), W(0xF000, 2), Cycles(113)}, {.irq = 0}},
        {"85 acknowledge (line 3 folds onto 4)",
         Vrc(85),
         {W(0xE010, 0xFF), W(0xF000, 2), Cycles(114), W(0xF008, 0)},
         {.irq = 0}},
    });
}

// The cycles the counter can be told in one call before it acts: that many raise nothing, one
// more raises the interrupt; switched off, any number.
TEST_F(KonamiVrc, QuietCyclesEndOneCycleBeforeTheInterrupt) {
    // There is no expected count in a row: the test asks the board for the number and then checks
    // it against the board's own behaviour.
    struct Quiet {
        const char* name;
        Board board;
        std::vector<Op> setUp;
    };
    const Quiet kCases[] = {
        {"21 latch $FE", Vrc(21), {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2)}},
        {"21 latch $FE, part way", Vrc(21), {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2), Cycles(150)}},
        {"23 latch $00, a whole count", Vrc(23), {W(0xF000, 0), W(0xF001, 0), W(0xF002, 2), Cycles(77)}},
        {"25 latch $FF", Vrc(25), {W(0xF000, 0xF), W(0xF002, 0xF), W(0xF001, 2), Cycles(1)}},
        {"85 latch $80", Vrc(85), {W(0xE010, 0x80), W(0xF000, 2), Cycles(5000)}},
    };
    for (const Quiet& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board));
        for (const Op& op : c.setUp) Apply(op);
        // The horizon is a function pointer that has to be set once such a board is loaded; the
        // check must come before the call below.
        ASSERT_NE(CpuCycleHookHorizon, nullptr);
        int32_t quiet = CpuCycleHookHorizon();
        ASSERT_GT(quiet, 0);
        // The longest possible wait, latch $00, is 256 steps of 341 units, about 29,100 cycles.
        // The bound also rejects INT32_MAX, the answer of a counter that is switched off. For the
        // first row the answer has to be 227.
        ASSERT_LT(quiet, 1 << 20);
        Apply(Cycles(static_cast<uint32_t>(quiet)));
        EXPECT_EQ(Cpu::cpu.pendingInterrupts & kIrqBoard, 0u) << quiet << " cycles";
        Apply(Cycles(1));
        EXPECT_NE(Cpu::cpu.pendingInterrupts & kIrqBoard, 0u) << "one more than " << quiet;
    }
    // A fresh load leaves the counter disabled, so the horizon must report that no number of
    // cycles brings an interrupt.
    ASSERT_TRUE(Load(Vrc(23)));
    EXPECT_EQ(CpuCycleHookHorizon(), INT32_MAX) << "switched off";
}

TEST_F(KonamiVrc, Vrc6BanksAndMirroring) {
    RunCases({
        {"24 $8000: 16 KiB, $C000: 8 KiB", Vrc(24), {W(0x8000, 3), W(0xC000, 9)}, {.prg = {kRam, 6, 7, 9, 31}}},
        {"24 CHR pages from $D000-$D003 and $E000-$E003",
         Vrc(24),
         {W(0xD000, 10), W(0xD003, 13), W(0xE001, 41), W(0xE003, 200)},
         {.chr = {10, 1, 2, 13, 4, 41, 6, 200}}},
        {"26 swaps lines 0 and 1",
         Vrc(26),
         {W(0xD001, 50), W(0xD002, 60), W(0xE003, 70)},
         {.chr = {0, 60, 50, 3, 4, 5, 6, 70}}},
        {"24 mirroring $00: vertical", Vrc(24), {W(0xB003, 0x00)}, {.nametables = "ABAB"}},
        {"24 mirroring $04: horizontal", Vrc(24), {W(0xB003, 0x00), W(0xB003, 0x04)}, {.nametables = "AABB"}},
        {"24 mirroring $08: single-screen 0", Vrc(24), {W(0xB003, 0x08)}, {.nametables = "AAAA"}},
        {"26 mirroring $0C at $B003: single-screen 1", Vrc(26), {W(0xB003, 0x0C)}, {.nametables = "BBBB"}},
        {"24 sound registers are taken and change nothing",
         Vrc(24),
         {W(0x8000, 2), W(0x9000, 0xFF), W(0x9003, 0xFF), W(0xA002, 0xFF), W(0xB000, 0xFF), W(0xB002, 0xFF)},
         {.prg = {kRam, 4, 5, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
    });
}

TEST_F(KonamiVrc, Vrc7BanksAndMirroring) {
    RunCases({
        {"85 power", Vrc(85), {}, {.prg = {kRam, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB"}},
        {"85 PRG at $8000, $8010 (and $8008 folded), $9000",
         Vrc(85),
         {W(0x8000, 4), W(0x8008, 5), W(0x9000, 7)},
         {.prg = {kRam, 4, 5, 7, 31}}},
        {"85 CHR pages by line 4 (3 folded) and the 4 KiB region",
         Vrc(85),
         {W(0xA000, 10), W(0xA008, 11), W(0xB000, 12), W(0xC010, 15), W(0xD010, 17)},
         {.chr = {10, 11, 12, 3, 4, 15, 6, 17}}},
        {"85 mirroring 0: vertical", Vrc(85), {W(0xE000, 0)}, {.nametables = "ABAB"}},
        {"85 mirroring 1: horizontal", Vrc(85), {W(0xE000, 0), W(0xE000, 1)}, {.nametables = "AABB"}},
        {"85 mirroring 2 and 3: single-screen", Vrc(85), {W(0xE000, 2)}, {.nametables = "AAAA"}},
        {"85 mirroring 3", Vrc(85), {W(0xE000, 3)}, {.nametables = "BBBB"}},
        {"85 sound registers change nothing",
         Vrc(85),
         {W(0x9010, 0x20), W(0x9030, 0xFF), W(0x9018, 0x20), W(0x9038, 0xFF)},
         {.prg = {kRam, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB"}},
        {"85 without CHR ROM banks the 8 KiB CHR RAM in 1 KiB pages",
         Vrc(85, 0),
         {W(0xA000, 3), W(0xD010, 9)},
         {.chr = {Ram(3), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(1)}}},
    });
}

TEST_F(KonamiVrc, Vrc3Timer) {
    // Four nibble writes, lowest first, set the 16-bit timer to $FFFD; bit 1 of $C000 then enables
    // it. Two cycles remain before it fires.
    const std::vector<Op> kArm = {W(0x8000, 0xD), W(0x9000, 0xF), W(0xA000, 0xF), W(0xB000, 0xF), W(0xC000, 2)};
    auto with = [&kArm](std::vector<Op> more) {
        std::vector<Op> ops = kArm;
        ops.insert(ops.end(), more.begin(), more.end());
        return ops;
    };
    // The interrupt comes when the count goes beyond $FFFE. The re-enable cases overshoot on
    // purpose: $FFFD + $14 is $10011, of which $0011 is kept. From there $FFED cycles reach $FFFE
    // and stay quiet, and one more fires, so the timer carries on from the remainder and does not
    // start again from $FFFD.
    RunCases({
        {"73 $F000: 16 KiB at $8000", Vrc(73), {W(0xF000, 3)}, {.prg = {kRam, 6, 7, 30, 31}}},
        {"73 $FFFD + 1 reaches $FFFE: nothing", Vrc(73), with({Cycles(1)}), {.irq = 0}},
        {"73 $FFFD + 2 passes $FFFE: fires", Vrc(73), with({Cycles(2)}), {.irq = 1}},
        {"73 any write acknowledges", Vrc(73), with({Cycles(2), W(0xD000, 0)}), {.irq = 0}},
        {"73 firing disables", Vrc(73), with({Cycles(2), W(0xD000, 0), Cycles(200000)}), {.irq = 0}},
        {"73 disabled by bit 1 clear", Vrc(73), with({W(0xC000, 1), Cycles(100)}), {.irq = 0}},
        {"73 re-enabled, counts on from the kept low 16 bits ($0011): not at $FFFE",
         Vrc(73),
         with({Cycles(0x14), W(0xC000, 2), Cycles(0xFFED)}),
         {.irq = 0}},
        {"73 re-enabled: fires at $FFFF", Vrc(73), with({Cycles(0x14), W(0xC000, 2), Cycles(0xFFEE)}), {.irq = 1}},
    });
}

TEST_F(KonamiVrc, Vrc1And151) {
    // Each CHR register holds four bits of a 4 KiB bank number, and $9000 supplies a fifth for
    // each. With 3 in $E000 and bit 1 set the bank is 19, whose first 1 KiB page is 19 * 4 = 76; 5
    // with bit 2 set gives 21 and page 84. The two parts are kept separately, so they may be
    // written in either order.
    RunCases({
        {"75 PRG at $8000, $A000, $C000",
         Vrc(75),
         {W(0x8000, 3), W(0xA000, 4), W(0xC000, 5)},
         {.prg = {kRam, 3, 4, 5, 31}}},
        {"75 4 KiB CHR, registers masked to four bits",
         Vrc(75),
         {W(0xE000, 0x13), W(0xF000, 5)},
         {.chr = {12, 13, 14, 15, 20, 21, 22, 23}}},
        {"75 $9000 bits 1 and 2 are the fifth CHR bits",
         Vrc(75),
         {W(0xE000, 3), W(0xF000, 5), W(0x9000, 6)},
         {.chr = {76, 77, 78, 79, 84, 85, 86, 87}, .nametables = "ABAB"}},
        {"75 $9000 bit 0: horizontal", Vrc(75), {W(0x9000, 1)}, {.nametables = "AABB"}},
        {"75 a later CHR write keeps the high bit",
         Vrc(75),
         {W(0x9000, 2), W(0xE000, 1)},
         {.chr = {68, 69, 70, 71, 0, 1, 2, 3}}},
        {"151 PRG and 4 KiB CHR",
         Vrc(151),
         {W(0x8000, 3), W(0xA000, 4), W(0xC000, 5), W(0xE000, 9), W(0xF000, 10)},
         {.prg = {kRam, 3, 4, 5, 31}, .chr = {36, 37, 38, 39, 40, 41, 42, 43}}},
    });
}

// The counters run on the CPU's own cycle calls: a frame of running code brings the interrupt,
// and nothing comes while they are disabled.
TEST_F(KonamiVrc, CountersRunWithTheCpu) {
    struct Row {
        int mapper;
        std::vector<Op> arm;
        int irq;
    };
    // The latches sit near the top so that the interrupt falls well within one frame: $F0 takes 16
    // steps, about 1,819 cycles, and the 73 timer starts at $FF00. The rows expecting 0 use the
    // same set-up without the enable, or with only control bit 0.
    const Row kRows[] = {
        {21, {W(0xF000, 0xF), W(0xF002, 0xF), W(0xF004, 2)}, 1},
        {21, {W(0xF000, 0xF), W(0xF002, 0xF), W(0xF004, 1)}, 0},
        {23, {W(0xF000, 0xF), W(0xF001, 0xF), W(0xF002, 2)}, 1},
        {25, {W(0xF000, 0xF), W(0xF002, 0xF), W(0xF001, 2)}, 1},
        {24, {W(0xF000, 0xF0), W(0xF001, 2)}, 1},
        {26, {W(0xF000, 0xF0), W(0xF002, 2)}, 1},
        {85, {W(0xE010, 0xF0), W(0xF000, 2)}, 1},
        {85, {W(0xE010, 0xF0)}, 0},
        {73, {W(0xA000, 0xF), W(0xB000, 0xF), W(0xC000, 2)}, 1},
        {73, {W(0xA000, 0xF), W(0xB000, 0xF)}, 0},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.mapper);
        ASSERT_TRUE(Load(Vrc(row.mapper))) << loaderOutput_;
        EXPECT_EQ(loaderOutput_.find("not supported"), std::string::npos);
        for (const Op& op : row.arm) Apply(op);
        // Here the cycles come from the running CPU and not from Cycles(), so this also covers the
        // connection between the CPU and the board's counter.
        EmulateFrame(0);
        EXPECT_EQ(IrqLine(), row.irq);
    }
}

TEST_F(KonamiVrc, StateComesBackAfterScrambling) {
    // Each case saves, overwrites the saved values and loads, so a load that did nothing would
    // fail. In the first case the write of 11 after the load lands at $C000, which shows that the
    // swap itself was restored and not only the visible banks. The second saves after 200 cycles,
    // or 600 units; 28 more reach 684 and the second step, which needs the prescaler's remainder
    // back as well as the counter. The 75 case clears the fifth CHR bits in between, so they must
    // be saved too.
    RunCases({
        {"21 banks, swap, mirroring",
         Vrc(21),
         {W(0x8000, 5), W(0x9002, 2), W(0xB000, 9), W(0x9000, 2), SaveState(), W(0x9002, 0), W(0x8000, 1), W(0xB000, 1),
          W(0x9000, 0), LoadState(), W(0x8000, 11)},
         {.prg = {kRam, 30, 1, 11, 31}, .chr = {9, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AAAA"}},
        {"21 the counter continues mid-line after a load",
         Vrc(21),
         {W(0xF000, 0xE), W(0xF002, 0xF), W(0xF004, 2), Cycles(200), SaveState(), W(0xF000, 0), W(0xF004, 0),
          LoadState(), Cycles(28)},
         {.irq = 1}},
        {"24 banks and mirroring",
         Vrc(24),
         {W(0x8000, 3), W(0xE002, 77), W(0xB003, 0x0C), SaveState(), W(0x8000, 1), W(0xE002, 1), W(0xB003, 0),
          LoadState()},
         {.prg = {kRam, 6, 7, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 77, 7}, .nametables = "BBBB"}},
        {"85 its own registers re-applied",
         Vrc(85),
         {W(0x8010, 9), W(0xB010, 33), W(0xE000, 0), SaveState(), W(0x8010, 2), W(0xB010, 2), W(0xE000, 3),
          LoadState()},
         {.prg = {kRam, 0, 9, 30, 31}, .chr = {0, 1, 2, 33, 4, 5, 6, 7}, .nametables = "ABAB"}},
        {"85 CHR RAM pages re-applied",
         Vrc(85, 0),
         {W(0xA000, 5), SaveState(), W(0xA000, 2), LoadState()},
         {.chr = {Ram(5), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"73 timer value and enable",
         Vrc(73),
         {W(0x8000, 0xD), W(0x9000, 0xF), W(0xA000, 0xF), W(0xB000, 0xF), W(0xC000, 2), SaveState(), W(0x8000, 0),
          W(0xC000, 0), LoadState(), Cycles(2)},
         {.irq = 1}},
        {"75 CHR with its high bits",
         Vrc(75),
         {W(0x9000, 6), W(0xE000, 3), W(0xF000, 5), SaveState(), W(0x9000, 1), W(0xE000, 0), W(0xF000, 0), LoadState()},
         {.chr = {76, 77, 78, 79, 84, 85, 86, 87}, .nametables = "ABAB"}},
        {"151 banks",
         Vrc(151),
         {W(0xA000, 6), W(0xF000, 2), SaveState(), W(0xA000, 0), W(0xF000, 0), LoadState()},
         {.prg = {kRam, 0, 6, 30, 31}, .chr = {0, 1, 2, 3, 8, 9, 10, 11}}},
    });
}

}  // namespace
