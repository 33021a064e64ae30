// The Namco 163/106 family (19, 210), the 206 and its relatives (95, 206, 76, 88, 154, 112) and
// the Sunsoft boards (67, 68, 69): banks after register writes, mirroring, the cycle timers at
// their edges, the $6000 area of the FME-07, nametables from CHR ROM, and save states.
#include "board_harness.h"

namespace {

using namespace board_harness;

// Adds to the board harness what these mapper tests share: turning a nametable pointer back into a
// CHR bank number, and running a table of cases against one board. Most bank and timer behaviour
// is tested as tables of register writes followed by the expected windows, nametable letters or
// interrupt flag. Tests that must look between writes, read RAM back or compare exact nametable
// banks load a cartridge themselves and drive the CPU bus or Apply directly. Save state cases
// share one order: set up, save, overwrite the same registers, load, then expect the first values.
class NamcoSunsoft : public BoardHarness {
  protected:
    // The CHR ROM bank a nametable slot shows, -1 for other memory.
    static int NametableChrBank(int slot) {
        // The slot holds a plain pointer, so its bank number has to be recovered from the distance
        // to the start of CHR memory.
        const uint8_t* at = Cart::cart.nametableSlots[slot];
        const uint8_t* chr = Ines::ines.chr;
        size_t size = static_cast<size_t>(Ines::ines.chrUnits) * Ines::kChrUnit;
        // Without this range check a slot on console RAM would yield a meaningless distance
        // instead of -1. The end is exclusive: one byte past the last page is already other
        // memory.
        if (!chr || at < chr || at >= chr + size) return -1;
        // Nametable banks are 1 KiB, hence the shift by 10: a pointer 0x1400 bytes into CHR gives
        // bank 5.
        return static_cast<int>((at - chr) >> 10);
    }
    // The mask has one bit per slot, slot 0 in bit 0, so mask 0b0101 would make slots 0 and 2
    // writable.
    static bool NametableWritable(int slot) { return (Cart::cart.nametableWritable >> slot) & 1; }

    // Elements of an initializer list are const, so each case is copied before the shared board is
    // put in. A board named inside a case is overwritten here, which is why the tables leave that
    // field as {}. Cases that need different boards must go to Run directly.
    void RunAll(const Board& board, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            Case withBoard = c;
            withBoard.board = board;
            Run(withBoard);
        }
    }
};

// Expected CHR windows when all eight show page 0, the power-on state of mappers 19 and 210. The
// other boards here that start on pages 0 to 7 or on fixed pairs spell out their own lists.
constexpr std::array<int, 8> kChrZero = {0, 0, 0, 0, 0, 0, 0, 0};

// ---- 19 ----

const Board k19 = {.mapper = 19, .prgKiB = 128, .chrKiB = 256};

// PRG expectations list the 8 KiB windows from $6000 up; 128 KiB is 16 banks, so the fixed last
// one is 15. Six-bit masking turns 0xC3 into 3, 0x45 into 5 and 0x47 into 7. CHR registers lie
// 0x800 apart: $8FFF still hits register 1 and $B800 is register 7. For nametables A and B are the
// console RAM pages and X is other memory; from $E0 up bit 0 picks the page, so 0xE0 and 0xFE give
// A and 0xE1 gives B.
TEST_F(NamcoSunsoft, Mapper19Banks) {
    // Bits 6 and 7 of $E800 govern CHR windows 0-3 and 4-7. In the save case both are clear, so
    // 0xE7 at $B800 leaves window 7 on page 0. The scramble then sets both bits, which lets high
    // values map, and moves that window to 0x30. After loading it must show 0 again, not 0xE7: the
    // register value alone doesn't tell which page is mapped.
    RunAll(k19, {
                    {"power: last bank fixed, nametables all on page 1",
                     {},
                     {},
                     {.prg = {kRam, 0, 0, 0, 15}, .chr = kChrZero, .nametables = "BBBB", .irq = 0}},
                    {"PRG registers take six bits, sound bits ignored",
                     {},
                     {W(0xE000, 0xC3), W(0xE800, 0x45), W(0xF000, 0x47)},
                     {.prg = {kRam, 3, 5, 7, 15}}},
                    {"CHR registers by address; high values map while the RAM-disable bits are set",
                     {},
                     {W(0x8000, 5), W(0x8FFF, 0x10), W(0xB800, 0xE5)},
                     {.chr = {5, 0x10, 0, 0, 0, 0, 0, 0xE5}}},
                    {"with RAM enabled a high value leaves the page as it was",
                     {},
                     {W(0x8000, 7), W(0xE800, 0x00), W(0x8000, 0xE3), W(0xA000, 0xE4), W(0xA800, 0x21)},
                     {.chr = {7, 0, 0, 0, 0, 0x21, 0, 0}}},
                    {"setting the low half's bit re-applies its pages only",
                     {},
                     {W(0xE800, 0x00), W(0x8000, 0xE3), W(0xA000, 0xE4), W(0xE800, 0x40)},
                     {.chr = {0xE3, 0, 0, 0, 0, 0, 0, 0}}},
                    {"setting the high half's bit re-applies its pages",
                     {},
                     {W(0xE800, 0x00), W(0x8000, 0xE3), W(0xA000, 0xE4), W(0xE800, 0x80)},
                     {.chr = {0, 0, 0, 0, 0xE4, 0, 0, 0}}},
                    {"nametable registers: $E0 and up pick console RAM, below CHR ROM",
                     {},
                     {W(0xC000, 0xE0), W(0xC800, 0xE1), W(0xD000, 0x05), W(0xDFFF, 0xFE)},
                     {.nametables = "ABXA"}},
                    {"sound registers change no bank",
                     {},
                     {W(0xE000, 0x02), W(0xF800, 0x80), W(0x4800, 0x55), W(0x4FFF, 0x66), W(0xF800, 0x7F)},
                     {.prg = {kRam, 2, 0, 0, 15}, .chr = kChrZero, .nametables = "BBBB"}},
                    {"save, scramble, load",
                     {},
                     {W(0xE000, 3), W(0xE800, 0x04), W(0x8800, 9), W(0xB800, 0xE7), W(0xC000, 0xE0), W(0xD000, 0x11),
                      SaveState(), W(0xE000, 1), W(0xE800, 0xC0), W(0x8800, 2), W(0xB800, 0x30), W(0xC000, 0xE1),
                      W(0xD000, 0xE0), LoadState()},
                     {.prg = {kRam, 3, 4, 0, 15}, .chr = {0, 9, 0, 0, 0, 0, 0, 0}, .nametables = "ABXB"}},
                });
}

// Uses half the CHR of k19 so that a register value below $E0 can still exceed the chip. Reading
// bank numbers through NametableChrBank is needed because the letter X can't tell one CHR page
// from another.
TEST_F(NamcoSunsoft, Mapper19NametableFromChrRomIsReadOnlyAndWrapsByChrSize) {
    ASSERT_TRUE(Load({.mapper = 19, .prgKiB = 128, .chrKiB = 128})) << loaderOutput_;
    CpuWrite(0xC800, 0x05);
    CpuWrite(0xD800, 0xDF);  // 223 KiB into a 128 KiB chip
    EXPECT_EQ(NametableChrBank(1), 5);
    // 128 KiB holds 128 pages of 1 KiB, so page 223 wraps to 223 - 128 = 95.
    EXPECT_EQ(NametableChrBank(3), 0xDF & 127);
    EXPECT_FALSE(NametableWritable(1));
    // Slot 0 was not written and still shows console RAM from power-on, so it proves that write
    // protection is set per slot and not for the whole nametable area.
    EXPECT_TRUE(NametableWritable(0));
}

// $5000 is the low byte of a 15-bit counter, $5800 holds the upper seven bits and, in bit 7, the
// enable. 0xF0 and 0xFF therefore start it at 0x7FF0, and 15 cycles reach 0x7FFF: 14 stay quiet,
// the next one fires. The re-armed cases start from 0 and need 0x7FFF cycles, so 0x7FFE must still
// be quiet. The runs of 20 cycles overshoot on purpose, to show that the timer stays off once it
// has fired.
TEST_F(NamcoSunsoft, Mapper19CycleTimer) {
    RunAll(k19,
           {
               {"one cycle before the edge", {}, {W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(14)}, {.irq = 0}},
               {"the cycle that reaches $7FFF fires",
                {},
                {W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(14), Cycles(1)},
                {.irq = 1}},
               {"counting stops while disabled", {}, {W(0x5000, 0xF0), W(0x5800, 0x7F), Cycles(0x8000)}, {.irq = 0}},
               {"a write to the counter acknowledges",
                {},
                {W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(20), W(0x5000, 0x00)},
                {.irq = 0}},
               {"after firing the timer is off: no second interrupt",
                {},
                {W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(20), W(0x5000, 0x00), Cycles(0x10000)},
                {.irq = 0}},
               {"re-armed, it fires again after the full count",
                {},
                {W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(20), W(0x5000, 0x00), W(0x5800, 0x80), Cycles(0x7FFE)},
                {.irq = 0}},
               {"re-armed, the step that fires",
                {},
                {W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(20), W(0x5000, 0x00), W(0x5800, 0x80), Cycles(0x7FFF)},
                {.irq = 1}},
               {"the counter comes back from a state",
                {},
                {W(0x5000, 0xF0), W(0x5800, 0xFF), SaveState(), W(0x5800, 0x00), LoadState(), Cycles(15)},
                {.irq = 1}},
           });
}

// The cycles the counter can be told in one call before it reaches $7FFF: that many raise
// nothing, one more raises the interrupt; switched off, any number.
TEST_F(NamcoSunsoft, Mapper19QuietCyclesEndOneCycleBeforeTheInterrupt) {
    // A running timer and the label to print when it fails. The expected number of quiet cycles is
    // not stored, because the test checks the horizon against what the board really does when
    // stepped.
    struct Quiet {
        const char* name;
        std::vector<Op> setUp;
    };
    // Worked out by hand the quiet spans are 0x7FFE minus the counter: 14 from 0x7FF0, 32766 from
    // 0, and for the last case 0x1234 + 300 = 4960, which leaves 27806. The part-way case shows
    // that the horizon follows the live counter and not the last value written.
    const Quiet kCases[] = {
        {"from $7FF0", {W(0x5000, 0xF0), W(0x5800, 0xFF)}},
        {"from 0", {W(0x5000, 0x00), W(0x5800, 0x80)}},
        {"from $1234, part way", {W(0x5000, 0x34), W(0x5800, 0x92), Cycles(300)}},
    };
    for (const Quiet& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each pass ends with the interrupt raised, so the cartridge is loaded anew; a flag left
        // over would fail the quiet check of the next case.
        ASSERT_TRUE(Load(k19));
        for (const Op& op : c.setUp) Apply(op);
        // The hook is called through a pointer on the next line, so a null one has to end the test
        // here.
        ASSERT_NE(CpuCycleHookHorizon, nullptr);
        int32_t quiet = CpuCycleHookHorizon();
        // Besides demanding a useful span, this keeps a negative result from turning into a huge
        // unsigned cycle count in the cast below.
        ASSERT_GT(quiet, 0);
        // The whole span goes in as a single step, as the horizon promises that one call of this
        // length raises nothing.
        Apply(Cycles(static_cast<uint32_t>(quiet)));
        // Masking with kIrqBoard keeps interrupts from other sources out of the comparison.
        EXPECT_EQ(Cpu::cpu.pendingInterrupts & kIrqBoard, 0u) << quiet << " cycles";
        Apply(Cycles(1));
        EXPECT_NE(Cpu::cpu.pendingInterrupts & kIrqBoard, 0u) << "one more than " << quiet;
    }
    ASSERT_TRUE(Load(k19));
    // 0x7F fills the upper counter bits but leaves bit 7, the enable, clear. INT32_MAX then means
    // that no cycle count can bring an interrupt.
    Apply(W(0x5800, 0x7F));
    EXPECT_EQ(CpuCycleHookHorizon(), INT32_MAX) << "switched off";
}

// The enable bit doesn't read back: 0x92 written to $5800 returns as 0x12.
TEST_F(NamcoSunsoft, Mapper19CounterReadsBack) {
    ASSERT_TRUE(Load(k19)) << loaderOutput_;
    CpuWrite(0x5000, 0x34);
    CpuWrite(0x5800, 0x92);
    EXPECT_EQ(CpuRead(0x5000), 0x34);
    EXPECT_EQ(CpuRead(0x5800), 0x12);
    // From 0x1234 the counter needs 0x6DCB cycles to reach 0x7FFF, so this runs well past the end.
    // Reading 0x7FFF afterwards shows that it stops there; a counter that wrapped at 15 bits would
    // stand at 0x1233.
    Apply(Cycles(0x7FFF));
    EXPECT_EQ(CpuRead(0x5000), 0xFF);
    EXPECT_EQ(CpuRead(0x5800), 0x7F);
}

TEST_F(NamcoSunsoft, Mapper19WorkRamClearedAtPowerWithoutBattery) {
    ASSERT_TRUE(Load(k19)) << loaderOutput_;
    CpuWrite(0x6000, 0x11);
    CpuWrite(0x7FFF, 0x22);
    // Proves that the write reached RAM. Otherwise the zero check after power could pass on memory
    // that never took a value.
    EXPECT_EQ(CpuRead(0x7FFF), 0x22);
    Apply(Power());
    // The whole 8 KiB is read, not just the two bytes written. ASSERT ends the test at the first
    // byte that isn't zero, instead of reporting up to 8192 failures.
    for (uint32_t address = 0x6000; address < 0x8000; ++address)
        ASSERT_EQ(CpuRead(static_cast<uint16_t>(address)), 0) << std::hex << address;
}

// With the battery flag the board registers two save areas: 8 KiB of work RAM as entry 0 and the
// 128 bytes of sound RAM as entry 1. Both have to survive the same Power step that clears work RAM
// on a board without a battery.
TEST_F(NamcoSunsoft, Mapper19BatteryKeepsWorkRamAndSoundRamAcrossPower) {
    ASSERT_TRUE(Load({.mapper = 19, .prgKiB = 128, .chrKiB = 256, .flags6 = Ines::kBattery})) << loaderOutput_;
    const CartRecord& record = Ines::ines.record;
    ASSERT_NE(record.saveRam[0], nullptr);
    EXPECT_EQ(record.saveRamSize[0], 0x2000);
    EXPECT_EQ(record.saveRamSize[1], 0x80);
    CpuWrite(0x6123, 0x5A);
    // Bit 7 is clear, so the sound address stays at 5 and the following data write lands in byte
    // 5.
    CpuWrite(0xF800, 0x05);
    CpuWrite(0x4800, 0xA7);
    Apply(Power());
    EXPECT_EQ(CpuRead(0x6123), 0x5A);
    // Looks at the save area itself and not at $4800, so the result doesn't depend on what
    // power-on does to the sound address register.
    EXPECT_EQ(record.saveRam[1][5], 0xA7);
}

// Both state records are tagged "WRAM": the second one, the sound RAM, must come back too.
TEST_F(NamcoSunsoft, Mapper19SoundRamComesBackFromAState) {
    ASSERT_TRUE(Load(k19)) << loaderOutput_;
    CpuWrite(0xF800, 0x80);  // address 0, stepping
    // The address steps after each write, so the four values fill bytes 0 to 3. They differ from
    // one another so that a shifted or partial restore shows up.
    for (uint8_t value : {0x10, 0x21, 0x32, 0x43}) CpuWrite(0x4800, value);
    // Work RAM gets its own value because the two records share a tag: restoring one record's
    // bytes into the other's memory would fail one of the final checks.
    CpuWrite(0x6000, 0x99);
    Apply(SaveState());
    // The earlier writes moved the address on to 4; it has to go back to 0 or the zeros would miss
    // the bytes being tested.
    CpuWrite(0xF800, 0x80);
    for (int i = 0; i < 4; ++i) CpuWrite(0x4800, 0);
    CpuWrite(0x6000, 0);
    Apply(LoadState());
    // Set the address once more before reading, since it must be 0 whatever the load left in it.
    // Reads through $4800 step it just as writes do, which is how the loop gets bytes 0 to 3 in
    // turn.
    CpuWrite(0xF800, 0x80);
    for (uint8_t value : {0x10, 0x21, 0x32, 0x43}) EXPECT_EQ(CpuRead(0x4800), value);
    EXPECT_EQ(CpuRead(0x6000), 0x99);
}

// ---- 210 ----

TEST_F(NamcoSunsoft, Mapper210Banks) {
    // Mirroring comes from the cartridge header here: flags6 = 1 gives ABAB, and writes to
    // $C000-$DFFF must leave it so. Unlike on mapper 19, 0xE3 and 0xFF map as CHR pages without
    // any enable bit. The timer case uses the writes that arm mapper 19 and then runs 0x10000
    // cycles, far beyond the 15 that would fire there.
    RunAll({.mapper = 210, .prgKiB = 128, .chrKiB = 256, .flags6 = 1},
           {
               {"power", {}, {}, {.prg = {kRam, 0, 0, 0, 15}, .chr = kChrZero, .nametables = "ABAB"}},
               {"PRG and CHR as 19; high CHR values always map",
                {},
                {W(0xE000, 3), W(0xE800, 0x05), W(0xF000, 6), W(0x8000, 0xE3), W(0xB800, 0xFF)},
                {.prg = {kRam, 3, 5, 6, 15}, .chr = {0xE3, 0, 0, 0, 0, 0, 0, 0xFF}}},
               {"no nametable registers and no timer",
                {},
                {W(0xC000, 0xE1), W(0xD800, 0x05), W(0x5000, 0xF0), W(0x5800, 0xFF), Cycles(0x10000)},
                {.nametables = "ABAB", .irq = 0}},
               {"save, scramble, load",
                {},
                {W(0xE000, 3), W(0x9000, 0x44), SaveState(), W(0xE000, 7), W(0x9000, 1), LoadState()},
                {.prg = {kRam, 3, 0, 0, 15}, .chr = {0, 0, 0x44, 0, 0, 0, 0, 0}}},
           });
}

// ---- 206 and 95 ----

TEST_F(NamcoSunsoft, Mapper206Banks) {
    // Only A & $8001 is decoded, so $E000 selects a register and $F001 writes its data. Examples
    // of the masks: 0x0B at register 0 gives pages 10 and 11, 0x46 at register 1 gives 6 and 7,
    // and 0x13 at register 6 gives PRG bank 3. In the save case the scramble leaves register 0
    // selected. The 4 written after loading must land in register 3, CHR window 5, which proves
    // that the selected register is part of the state.
    RunAll({.mapper = 206, .prgKiB = 128, .chrKiB = 64, .flags6 = 1},
           {
               {"power", {}, {}, {.prg = {kAny, 0, 0, 14, 15}, .chr = {0, 1, 0, 1, 0, 0, 0, 0}, .nametables = "ABAB"}},
               {"2 KiB registers drop their low bit, 1 KiB take six bits",
                {},
                {W(0x8000, 0), W(0x8001, 0x0B), W(0x8000, 1), W(0x8001, 0x46), W(0x8000, 2), W(0x8001, 0x47),
                 W(0x8000, 5), W(0x8001, 0x3E)},
                {.chr = {10, 11, 6, 7, 7, 0, 0, 62}}},
               {"PRG registers take four bits; decoding by A & $8001",
                {},
                {W(0x8000, 6), W(0x8001, 0x13), W(0xE000, 7), W(0xF001, 0x05), W(0xC000, 4), W(0xA001, 9)},
                {.prg = {kAny, 3, 5, 14, 15}, .chr = {0, 1, 0, 1, 0, 0, 9, 0}}},
               {"save, scramble, load",
                {},
                {W(0x8000, 6), W(0x8001, 2), W(0x8000, 3), W(0x8001, 8), SaveState(), W(0x8000, 6), W(0x8001, 9),
                 W(0x8000, 3), W(0x8001, 1), W(0x8000, 0), LoadState(), W(0x8001, 4)},
                {.prg = {kAny, 2, 0, 14, 15}, .chr = {0, 1, 0, 1, 0, 4, 0, 0}}},
           });
}

// Bit 5 of a CHR register chooses the nametable, but the change shows when the PPU fetches from
// that register's window, not at the write. With 32 pages of CHR, 0x25 maps page 5 and carries a
// set bit 5. $0C00 lies in R1's window, $1400 in that of register 3. In the save case no fetch
// follows the load, so AAAA must come out of the state itself; the scramble had moved the display
// to nametable 1.
TEST_F(NamcoSunsoft, Mapper95PerPageNametables) {
    RunAll({.mapper = 95, .prgKiB = 128, .chrKiB = 32},
           {
               {"power: registers all ones, page 0's bit picks nametable 1",
                {},
                {},
                {.prg = {kAny, 15, 15, 14, 15}, .chr = {30, 31, 30, 31, 31, 31, 31, 31}, .nametables = "BBBB"}},
               {"R0, R1 take bits 1-5, the 1 KiB ones bits 0-4",
                {},
                {W(0x8000, 0), W(0x8001, 0x06), W(0x8000, 1), W(0x8001, 0x2A), W(0x8000, 2), W(0x8001, 0x25),
                 W(0x8000, 6), W(0x8001, 0x03)},
                {.prg = {kAny, 3, 15, 14, 15}, .chr = {6, 7, 10, 11, 5, 31, 31, 31}}},
               {"a fetch from a page with the bit clear shows nametable 0",
                {},
                {W(0x8000, 0), W(0x8001, 0x06), Fetch(0x0123)},
                {.nametables = "AAAA"}},
               {"a fetch from a page with the bit set shows nametable 1",
                {},
                {W(0x8000, 0), W(0x8001, 0x06), Fetch(0x0123), W(0x8000, 1), W(0x8001, 0x20), Fetch(0x0C00)},
                {.nametables = "BBBB"}},
               {"1 KiB pages take bit 5",
                {},
                {W(0x8000, 0), W(0x8001, 0x06), Fetch(0x0000), W(0x8000, 3), W(0x8001, 0x1F), Fetch(0x1400)},
                {.chr = {6, 7, 30, 31, 31, 31, 31, 31}, .nametables = "AAAA"}},
               {"nametable fetches change nothing",
                {},
                {W(0x8000, 0), W(0x8001, 0x06), Fetch(0x0000), Fetch(0x2000), Fetch(0x3FFF)},
                {.nametables = "AAAA"}},
               {"save, scramble, load",
                {},
                {W(0x8000, 2), W(0x8001, 0x25), Fetch(0x1000), W(0x8000, 0), W(0x8001, 0x04), Fetch(0x0000),
                 SaveState(), W(0x8001, 0x20), Fetch(0x0000), W(0x8000, 7), W(0x8001, 1), LoadState()},
                {.prg = {kAny, 15, 15, 14, 15}, .chr = {4, 5, 30, 31, 5, 31, 31, 31}, .nametables = "AAAA"}},
           });
}

// ---- 76, 88, 154, 112 ----

TEST_F(NamcoSunsoft, Mapper76Banks) {
    // CHR registers count 2 KiB units, so value 5 at register 2 shows pages 10 and 11. $9FFE and
    // $9FFF act as select and data, because the lowest address bit tells them apart. In the PRG
    // case register 6 first puts bank 3 at $8000; the later select with bit 6 sends bank 4 to
    // $C000 while bank 3 stays where it was. Writes to $A000 set mirroring and are not an alias of
    // the select port.
    RunAll({.mapper = 76, .prgKiB = 128, .chrKiB = 128},
           {
               {"2 KiB CHR by registers 2-5",
                {},
                {W(0x8000, 2), W(0x8001, 5), W(0x8000, 5), W(0x8001, 7)},
                {.chr = {10, 11, 2, 3, 4, 5, 14, 15}}},
               {"register 6 at $8000, or $C000 with select bit 6; 7 at $A000",
                {},
                {W(0x8000, 6), W(0x8001, 3), W(0x9FFE, 0x47), W(0x9FFF, 9), W(0x8000, 0x46), W(0x8001, 4)},
                {.prg = {kAny, 3, 9, 4, 15}}},
               {"registers 0 and 1 and writes at $C000 do nothing",
                {},
                {W(0x8000, 0), W(0x8001, 5), W(0x8000, 1), W(0x8001, 5), W(0xC000, 2), W(0xC001, 3)},
                {.prg = {kAny, 0, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
               {"$A000 bit 0 set: horizontal", {}, {W(0xA000, 1)}, {.nametables = "AABB"}},
               {"$A000 bit 0 clear: vertical", {}, {W(0xA000, 1), W(0xA000, 0)}, {.nametables = "ABAB"}},
               {"save, scramble, load",
                {},
                {W(0x8000, 3), W(0x8001, 6), W(0x8000, 7), W(0x8001, 2), W(0xA000, 1), SaveState(), W(0x8001, 5),
                 W(0x8000, 3), W(0x8001, 1), W(0xA000, 0), LoadState()},
                {.prg = {kAny, 0, 2, 14, 15}, .chr = {0, 1, 12, 13, 4, 5, 6, 7}, .nametables = "AABB"}},
           });
}

TEST_F(NamcoSunsoft, Mapper88And154Banks) {
    // The cases mix two mappers and different header flags, so each names its own board. The 1 KiB
    // registers have 0x40 added by OR: 0x03 becomes 0x43, while 0x49 already has the bit and
    // stays. On 154 bit 6 of a select write also picks the nametable, at mirrored addresses too:
    // the write of 0x01 to $A000 both clears it and selects CHR register 1, which then takes 8 and
    // 9.
    const Case kCases[] = {
        {"88: 2 KiB pages from bits 1-7, 1 KiB pages from the upper 64 KiB",
         {.mapper = 88, .prgKiB = 128, .chrKiB = 128},
         {W(0x8000, 0), W(0x8001, 0x0A), W(0x8000, 2), W(0x8001, 0x03), W(0xE000, 5), W(0xC001, 0x49)},
         {.chr = {10, 11, 2, 3, 0x43, 5, 6, 0x49}}},
        {"88: PRG by registers 6 and 7",
         {.mapper = 88, .prgKiB = 128, .chrKiB = 128},
         {W(0x8000, 6), W(0x8001, 4), W(0x8000, 7), W(0x8001, 5)},
         {.prg = {kAny, 4, 5, 14, 15}}},
        {"88: the select bit 6 leaves mirroring",
         {.mapper = 88, .prgKiB = 128, .chrKiB = 128, .flags6 = 1},
         {W(0x8000, 0x40)},
         {.nametables = "ABAB"}},
        {"154: select bit 6 set: nametable 1",
         {.mapper = 154, .prgKiB = 128, .chrKiB = 128},
         {W(0x8000, 0x46), W(0x8001, 3)},
         {.prg = {kAny, 3, 1, 14, 15}, .nametables = "BBBB"}},
        {"154: select bit 6 clear: nametable 0",
         {.mapper = 154, .prgKiB = 128, .chrKiB = 128},
         {W(0x8000, 0x40), W(0xA000, 0x01), W(0xA001, 0x08)},
         {.chr = {0, 1, 8, 9, 4, 5, 6, 7}, .nametables = "AAAA"}},
        {"154: save, scramble, load",
         {.mapper = 154, .prgKiB = 128, .chrKiB = 128},
         {W(0x8000, 0x45), W(0x8001, 0x02), SaveState(), W(0x8000, 0x05), W(0x8001, 0x07), LoadState()},
         {.chr = {0, 1, 2, 3, 4, 5, 6, 0x42}, .nametables = "BBBB"}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(NamcoSunsoft, Mapper112Banks) {
    // $8000 selects and $A000 takes the data, with the whole of $A000-$BFFF decoding as the data
    // port, as the write to $BFFF shows. The 2 KiB registers drop the low bit, so 0x09 gives pages
    // 8 and 9. The $C000 case selects register 0 first: if that address were taken for data, bank
    // 5 would appear at $8000. In the save case the first write after saving goes to register 5,
    // which is still selected.
    RunAll({.mapper = 112, .prgKiB = 128, .chrKiB = 128},
           {
               {"PRG by registers 0 and 1",
                {},
                {W(0x8000, 0), W(0xA000, 3), W(0x8000, 1), W(0xA000, 6)},
                {.prg = {kAny, 3, 6, 14, 15}}},
               {"registers 2 and 3 are 2 KiB pairs, 4-7 single pages",
                {},
                {W(0x8000, 2), W(0xA000, 0x09), W(0x8000, 3), W(0xA000, 0x0C), W(0x8000, 4), W(0xA000, 7), W(0x8000, 7),
                 W(0xBFFF, 0x21)},
                {.chr = {8, 9, 12, 13, 7, 5, 6, 0x21}}},
               {"$E000 bit 0 set: horizontal", {}, {W(0xE000, 1)}, {.nametables = "AABB"}},
               {"$C000 writes are not the board's", {}, {W(0x8000, 0), W(0xC000, 5)}, {.prg = {kAny, 0, 1, 14, 15}}},
               {"save, scramble, load",
                {},
                {W(0x8000, 1), W(0xA000, 9), W(0x8000, 5), W(0xA000, 0x33), W(0xE000, 1), SaveState(), W(0xA000, 2),
                 W(0x8000, 1), W(0xA000, 2), W(0xE000, 0), LoadState()},
                {.prg = {kAny, 0, 9, 14, 15}, .chr = {0, 1, 2, 3, 4, 0x33, 6, 7}, .nametables = "AABB"}},
           });
}

// ---- 69 ----

const Board k69 = {.mapper = 69, .prgKiB = 256, .chrKiB = 256};

// The board latches a command number at $8000 and applies the value written to $A000 to it, so the
// two writes must stay together and in this order.
std::vector<Op> Command69(uint8_t command, uint8_t value) {
    return {W(0x8000, command), W(0xA000, value)};
}

// Joins the parts in the order given, which lets command pairs and single steps such as Cycles or
// SaveState form one sequence. Single steps have to be wrapped in braces to count as a part.
std::vector<Op> Ops(std::initializer_list<std::vector<Op>> parts) {
    std::vector<Op> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(NamcoSunsoft, Mapper69Banks) {
    // 256 KiB of PRG is 32 banks, so the last is 31 and 0x26 wraps to 38 - 32 = 6. Command 8 uses
    // bit 6 to choose RAM over ROM and bit 7 to enable the RAM: 0x85 is ROM bank 5, 0x40 is RAM
    // that isn't enabled and reads as open bus, 0xC0 is work RAM. The save case leaves ROM bank 3
    // at $6000 before loading, so the kind of memory mapped there has to be restored, not just a
    // bank number.
    RunAll(k69, {
                    {"power: PRG bank 0 at $6000", {}, {}, {.prg = {0, 0, 1, 30, 31}}},
                    {"commands 0-7: CHR pages",
                     {},
                     Ops({Command69(0, 0x21), Command69(3, 0x80), Command69(7, 0xFF)}),
                     {.chr = {0x21, 1, 2, 0x80, 4, 5, 6, 0xFF}}},
                    {"commands 9-11: PRG at $8000, $A000, $C000",
                     {},
                     Ops({Command69(9, 4), Command69(10, 5), Command69(11, 0x26)}),
                     {.prg = {kAny, 4, 5, 6, 31}}},
                    {"command 8 bit 6 clear: PRG ROM at $6000", {}, Command69(8, 0x85), {.prg = {5, 0, 1, 30, 31}}},
                    {"command 8 = $40: open bus at $6000", {}, Command69(8, 0x40), {.prg = {kOpenBus, 0, 1, 30, 31}}},
                    {"command 8 = $C0: work RAM at $6000", {}, Command69(8, 0xC0), {.prg = {kRam, 0, 1, 30, 31}}},
                    {"command 12 = 0: vertical", {}, Command69(12, 0), {.nametables = "ABAB"}},
                    {"command 12 = 1: horizontal", {}, Command69(12, 1), {.nametables = "AABB"}},
                    {"command 12 = 2: nametable 0", {}, Command69(12, 2), {.nametables = "AAAA"}},
                    {"command 12 = 3: nametable 1", {}, Command69(12, 3), {.nametables = "BBBB"}},
                    {"sound registers change no bank",
                     {},
                     {W(0xC000, 7), W(0xE000, 0x3F), W(0xFFFF, 0xFF)},
                     {.prg = {0, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
                    {"save, scramble, load",
                     {},
                     Ops({Command69(8, 0xC0),
                          Command69(9, 7),
                          Command69(2, 0x40),
                          Command69(12, 1),
                          {SaveState()},
                          Command69(8, 0x03),
                          Command69(9, 1),
                          Command69(2, 0x10),
                          Command69(12, 0),
                          {LoadState()}}),
                     {.prg = {kRam, 7, 1, 30, 31}, .chr = {0, 1, 0x40, 3, 4, 5, 6, 7}, .nametables = "AABB"}},
                });
}

TEST_F(NamcoSunsoft, Mapper69WorkRamTakesWritesOnlyWhenEnabled) {
    ASSERT_TRUE(Load(k69)) << loaderOutput_;
    // Makes the same two writes as Command69 but at once, because this test mixes commands with
    // direct accesses to $6000.
    auto command = [](uint8_t c, uint8_t v) {
        CpuWrite(0x8000, c);
        CpuWrite(0xA000, v);
    };
    command(8, 0xC0);
    CpuWrite(0x6010, 0x33);
    // RAM is chosen here but not enabled, and the next command maps ROM instead. Neither 0x44 nor
    // 0x55 may reach the RAM, so the byte must still be 0x33 once it is mapped again.
    command(8, 0x40);
    CpuWrite(0x6010, 0x44);
    command(8, 0x02);
    CpuWrite(0x6010, 0x55);
    command(8, 0xC0);
    EXPECT_EQ(CpuRead(0x6010), 0x33);
}

TEST_F(NamcoSunsoft, Mapper69CycleTimer) {
    // Commands 14 and 15 load the low and high byte, giving 0x0010, and 13 starts the timer. It
    // counts down and fires on reaching 0, so 15 cycles are quiet and the 16th raises the
    // interrupt.
    const std::vector<Op> arm = Ops({Command69(14, 0x10), Command69(15, 0x00), Command69(13, 0x81)});
    // Firing leaves the counter at 0xFFFF and the timer off, so the rest of a 20-cycle run doesn't
    // count. Re-enabled, it needs 0xFFFF more cycles: 0xFFFE must be quiet, one more fires. The
    // idle run of 0x20000 cycles covers two full turns of a 16-bit counter. In the state case 8
    // cycles run before saving and 8 after loading, which makes 16 only if the partly counted
    // value comes back.
    RunAll(k69,
           {
               {"one cycle before the edge", {}, Ops({arm, {Cycles(15)}}), {.irq = 0}},
               {"the cycle that reaches 0 fires", {}, Ops({arm, {Cycles(15), Cycles(1)}}), {.irq = 1}},
               {"disabled, it does not count", {}, Ops({arm, Command69(13, 0), {Cycles(100)}}), {.irq = 0}},
               {"command 13 acknowledges", {}, Ops({arm, {Cycles(20)}, Command69(13, 0)}), {.irq = 0}},
               {"a counter write acknowledges", {}, Ops({arm, {Cycles(20)}, Command69(14, 0)}), {.irq = 0}},
               {"after firing: off, counter $FFFF",
                {},
                Ops({arm, {Cycles(20)}, Command69(13, 0), {Cycles(0x20000)}}),
                {.irq = 0}},
               {"re-enabled it counts from $FFFF: not yet",
                {},
                Ops({arm, {Cycles(20)}, Command69(13, 1), {Cycles(0xFFFE)}}),
                {.irq = 0}},
               {"re-enabled it counts from $FFFF: the step that fires",
                {},
                Ops({arm, {Cycles(20)}, Command69(13, 0), Command69(13, 1), {Cycles(0xFFFF)}}),
                {.irq = 1}},
               {"the timer comes back from a state",
                {},
                Ops({arm, {Cycles(8), SaveState()}, Command69(13, 0), Command69(14, 0x80), {LoadState(), Cycles(8)}}),
                {.irq = 1}},
           });
}

// ---- 67 ----

TEST_F(NamcoSunsoft, Mapper67Banks) {
    // The registers sit in the upper half of each 4 KiB block, hence no effect from $8000 and
    // $9000, while $BFFF still reaches the one at $B800. CHR values count 2 KiB units: 3 gives
    // pages 6 and 7. The PRG register counts 16 KiB units, so 3 gives the 8 KiB banks 6 and 7,
    // with 14 and 15 fixed above them.
    RunAll({.mapper = 67, .prgKiB = 128, .chrKiB = 128},
           {
               {"2 KiB CHR at $8800, $9800, $A800, $B800",
                {},
                {W(0x8800, 3), W(0x9800, 4), W(0xA800, 5), W(0xBFFF, 6)},
                {.chr = {6, 7, 8, 9, 10, 11, 12, 13}}},
               {"$8000 is not a CHR register", {}, {W(0x8000, 9), W(0x9000, 9)}, {.chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
               {"$F800: 16 KiB at $8000", {}, {W(0xF800, 3)}, {.prg = {kAny, 6, 7, 14, 15}}},
               {"$E800 = 0: vertical", {}, {W(0xE800, 0)}, {.nametables = "ABAB"}},
               {"$E800 = 1: horizontal", {}, {W(0xE800, 1)}, {.nametables = "AABB"}},
               {"$E800 = 2: nametable 0", {}, {W(0xE800, 2)}, {.nametables = "AAAA"}},
               {"$E800 = 3: nametable 1", {}, {W(0xE800, 3)}, {.nametables = "BBBB"}},
               {"save, scramble, load",
                {},
                {W(0xF800, 2), W(0x9800, 7), W(0xE800, 3), SaveState(), W(0xF800, 1), W(0x9800, 1), W(0xE800, 0),
                 LoadState()},
                {.prg = {kAny, 4, 5, 14, 15}, .chr = {0, 1, 14, 15, 4, 5, 6, 7}, .nametables = "BBBB"}},
           });
}

TEST_F(NamcoSunsoft, Mapper67CycleTimer) {
    // The counter takes two writes, high byte first, through $C000 or $C800 alike: 0x00 then 0x10
    // makes 0x0010. Bit 4 of $D800 starts the count, and the 16th cycle brings it to 0 and fires.
    const std::vector<Op> arm = {W(0xC000, 0x00), W(0xC800, 0x10), W(0xD800, 0x10)};
    // The byte-order cases write one stray high byte and then $D800, which makes the next write a
    // high byte again. The counter becomes 0x0005 and fires on the fifth cycle; without that reset
    // the bytes would pair as 0x0100 and then 0x05 as a new high byte, and five cycles would be
    // too few. In the state case 6 cycles before saving and 10 after loading add up to the full
    // 16.
    RunAll({.mapper = 67, .prgKiB = 128, .chrKiB = 128},
           {
               {"one cycle before the edge", {}, Ops({arm, {Cycles(15)}}), {.irq = 0}},
               {"the cycle that reaches 0 fires", {}, Ops({arm, {Cycles(15), Cycles(1)}}), {.irq = 1}},
               {"$D800 acknowledges", {}, Ops({arm, {Cycles(16), W(0xD800, 0x10)}}), {.irq = 0}},
               {"after firing the timer is off",
                {},
                Ops({arm, {Cycles(16), W(0xD800, 0x00), Cycles(0x20000)}}),
                {.irq = 0}},
               {"$D800 resets the byte order: high, then low",
                {},
                {W(0xC000, 0x01), W(0xD800, 0x00), W(0xC000, 0x00), W(0xC000, 0x05), W(0xD800, 0x10), Cycles(4)},
                {.irq = 0}},
               {"$D800 resets the byte order: the step that fires",
                {},
                {W(0xC000, 0x01), W(0xD800, 0x00), W(0xC000, 0x00), W(0xC000, 0x05), W(0xD800, 0x10), Cycles(5)},
                {.irq = 1}},
               {"the timer comes back from a state",
                {},
                Ops({arm, {Cycles(6), SaveState(), W(0xD800, 0), LoadState(), Cycles(10)}}),
                {.irq = 1}},
           });
}

// ---- 68 ----

TEST_F(NamcoSunsoft, Mapper68Banks) {
    // The top four address bits pick the register, so $9FFF and $B123 reach the same ones as $9000
    // and $B000. CHR values count 2 KiB units and the PRG value 16 KiB units. Bit 4 of $E000
    // changes where nametables come from, and the low two bits still give the arrangement, as the
    // return to AABB with 0x01 shows. The letters tell only that CHR ROM is shown; exact banks are
    // checked in the tests below.
    RunAll({.mapper = 68, .prgKiB = 128, .chrKiB = 256},
           {
               {"2 KiB CHR at $8000-$BFFF",
                {},
                {W(0x8000, 1), W(0x9FFF, 2), W(0xA000, 3), W(0xB123, 4)},
                {.chr = {2, 3, 4, 5, 6, 7, 8, 9}}},
               {"$F000: 16 KiB at $8000", {}, {W(0xF000, 2)}, {.prg = {kAny, 4, 5, 14, 15}}},
               {"$E000 = 0: vertical", {}, {W(0xE000, 0)}, {.nametables = "ABAB"}},
               {"$E000 = 1: horizontal", {}, {W(0xE000, 1)}, {.nametables = "AABB"}},
               {"$E000 = 2: nametable 0", {}, {W(0xE000, 2)}, {.nametables = "AAAA"}},
               {"$E000 = 3: nametable 1", {}, {W(0xE000, 3)}, {.nametables = "BBBB"}},
               {"bit 4: nametables from CHR ROM",
                {},
                {W(0xC000, 5), W(0xD000, 6), W(0xE000, 0x10)},
                {.nametables = "XXXX"}},
               {"back to console RAM", {}, {W(0xE000, 0x10), W(0xE000, 0x01)}, {.nametables = "AABB"}},
           });
}

// Each control value combines bit 4 with one of the four arrangements, and the same order applies
// as for console RAM: vertical, horizontal, all N0, all N1. Register value 5 becomes bank 5 | 0x80
// = 0x85, which is 133 KiB into the chip, so the 256 KiB of CHR are needed to see it without
// wrapping.
TEST_F(NamcoSunsoft, Mapper68ChrNametableArrangements) {
    struct Row {
        uint8_t control;
        std::array<int, 4> banks;  // N0 = 5, N1 = 6, each with bit 7 set
    };
    const Row kRows[] = {{0x10, {0x85, 0x86, 0x85, 0x86}},
                         {0x11, {0x85, 0x85, 0x86, 0x86}},
                         {0x12, {0x85, 0x85, 0x85, 0x85}},
                         {0x13, {0x86, 0x86, 0x86, 0x86}}};
    ASSERT_TRUE(Load({.mapper = 68, .prgKiB = 128, .chrKiB = 256})) << loaderOutput_;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.control);
        CpuWrite(0xC000, 0x05);
        CpuWrite(0xD000, 0x06);
        CpuWrite(0xE000, row.control);
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(NametableChrBank(slot), row.banks[slot]) << slot;
            EXPECT_FALSE(NametableWritable(slot)) << slot;
        }
    }
    // The nametable registers re-apply while bit 4 is set.
    CpuWrite(0xD000, 0x09);
    // The last row left control at 0x13, where slot 0 shows N1, so the new value appears as 0x09 |
    // 0x80 without another write to $E000.
    EXPECT_EQ(NametableChrBank(0), 0x89);
}

// With 128 KiB of CHR, N | $80 lies past the chip: the bank wraps by the chip's size.
TEST_F(NamcoSunsoft, Mapper68ChrNametableWrapsByChrSize) {
    ASSERT_TRUE(Load({.mapper = 68, .prgKiB = 128, .chrKiB = 128})) << loaderOutput_;
    CpuWrite(0xC000, 0x7F);
    // Arrangement 2 puts N0 in all four slots, so one register covers them: 0x7F | 0x80 is 255,
    // and with 128 pages that wraps to 127.
    CpuWrite(0xE000, 0x12);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(NametableChrBank(slot), 0xFF & 127) << slot;
}

// Checks bank numbers because the letter X would look the same with the wrong CHR page restored.
TEST_F(NamcoSunsoft, Mapper68ChrNametablesComeBackFromAState) {
    ASSERT_TRUE(Load({.mapper = 68, .prgKiB = 128, .chrKiB = 256})) << loaderOutput_;
    // The scramble turns CHR nametables off and changes N0 and the first CHR register. Loading
    // therefore has to bring back the mode as well as the values.
    for (const Op& op : {W(0xC000, 0x05), W(0xD000, 0x06), W(0xE000, 0x11), W(0x8000, 3), SaveState(), W(0xE000, 0x00),
                         W(0xC000, 0x09), W(0x8000, 1), LoadState()})
        Apply(op);
    EXPECT_EQ(NametableChrBank(0), 0x85);
    // Under 0x11 slots 0 and 1 show N0 and slots 2 and 3 show N1, so checking slots 0 and 3 covers
    // both registers.
    EXPECT_EQ(NametableChrBank(3), 0x86);
    // Register value 3 counts 2 KiB units, so the first 1 KiB window shows page 6; the scrambled
    // value 1 would give page 2.
    EXPECT_EQ(ChrPage(0), 6);
}

}  // namespace
