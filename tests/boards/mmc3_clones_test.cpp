// The MMC3-like pirate boards 114, 182, 189, 248 (old-style) and 187, 208 (new-style), on
// synthetic images whose every 1 KiB bank holds its own number.
#include "boards/mmc3_clones.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "board_harness.h"

namespace {

using namespace board_harness;

// Joins op lists, so that long fetch runs can sit between register writes.
std::vector<Op> Seq(std::initializer_list<std::vector<Op>> parts) {
    // Parts are joined in the order given with nothing put between them, so a fetch count built up
    // by one part carries on into the next. RisingFetches(41), a register write and
    // RisingFetches(42) make 83 edges, with the write falling after the 41st. An empty part adds
    // nothing.
    std::vector<Op> ops;
    for (const std::vector<Op>& part : parts) ops.insert(ops.end(), part.begin(), part.end());
    return ops;
}

// n times a pattern fetch followed by a nametable fetch: n rising edges of PPU address bit 13.
std::vector<Op> RisingFetches(int n) {
    std::vector<Op> ops;
    for (int i = 0; i < n; ++i) {
        // The low address has to come first, since a rising edge needs bit 13 clear beforehand.
        // Each pair ends high, so a second run joined on also gets an edge from its very first
        // pair, and n stays exact across joined runs.
        ops.push_back(Fetch(0x1FF0));
        // The address steps through $2000-$2FC0 and wraps: i = 63 gives $2FC0 and i = 64 gives
        // $2000 again. Without the mask, i = 256 would give $6000, outside the 14-bit PPU address
        // space, and the longest run here is 420 pairs.
        ops.push_back(Fetch(0x2000 | ((i * 0x40) & 0x0FFF)));
    }
    return ops;
}

// Expected PRG numbers count 8 KiB banks and CHR numbers count 1 KiB banks. 256 KiB of PRG is
// therefore banks 0-31, which is why the fixed last 16 KiB shows up as 30, 31, and 256 KiB of CHR
// is banks 0-255. Changing a size here shifts the expected numbers in the tables.
constexpr Board k114 = {.mapper = 114, .prgKiB = 256, .chrKiB = 256};
constexpr Board k182 = {.mapper = 182, .prgKiB = 256, .chrKiB = 256};
constexpr Board k189 = {.mapper = 189, .prgKiB = 256, .chrKiB = 256};
// 512 KiB gives banks 0-63, so the board's own five-bit limit can be told from wrapping at the
// image size. Writing 0x25 to R6 must give bank 5, while bank 37 also exists in this image. With
// 256 KiB both would look the same.
constexpr Board k248 = {.mapper = 248, .prgKiB = 512, .chrKiB = 256};
// 512 KiB of CHR makes banks 256-511 real. R0 and R1 add 256 to their value, and in a 256 KiB
// image that offset would wrap away, leaving the upper half untested.
constexpr Board k187 = {.mapper = 187, .prgKiB = 256, .chrKiB = 512};
// 128 KiB is exactly four 32 KiB banks, the range that the two PRG select bits can reach.
constexpr Board k208 = {.mapper = 208, .prgKiB = 128, .chrKiB = 256};

constexpr Board Vertical(Board board) {
    // Bit 0 of this header byte asks for vertical mirroring at power. The cases that set
    // horizontal mirroring need it: the plain boards already start as AABB, so there a mirroring
    // write that did nothing would still pass. The board is taken by value, which leaves the
    // shared constant as it was.
    board.flags6 = 1;
    return board;
}

// A data write at $C000 uses up the select made at $A000, so a second data write in a row is
// ignored. A PRG data write lays out both $8000 and $A000: writing only R4 = 9 moves $A000 from
// its power bank 1 to bank 0, the value still held in R5. The 2 KiB CHR registers drop the low
// bit, so 0x21 gives banks 32, 33. With 0xE5 in the outer register, 0xE5 & 0x1F = 5, and 16 KiB
// bank 5 is 8 KiB banks 10, 11.
TEST_F(BoardHarness, MmcClones114) {
    // The IRQ cases come in pairs, one line short of the count and exactly on it, which pins the
    // firing line down. Here $E003 loads the counter and no enable is needed. A counter that
    // reaches 0 stays there, so loading 0 keeps quiet even through 300 lines.
    const Case kCases[] = {
        {"power: first and last 16 KiB, 8 KiB CHR bank 0, open bus below $8000",
         k114,
         {},
         {.prg = {kOpenBus, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
        {"R4 and R5 bank $8000 and $A000",
         k114,
         {W(0xA000, 4), W(0xC000, 9), W(0xA000, 5), W(0xC000, 10)},
         {.prg = {kOpenBus, 9, 10, 30, 31}}},
        {"CHR registers: R0, R2 2 KiB; R6, R1, R7, R3 1 KiB at $1000-$1C00",
         k114,
         {W(0xA000, 0), W(0xC000, 0x10), W(0xA000, 2), W(0xC000, 0x21), W(0xA000, 6), W(0xC000, 40), W(0xA000, 1),
          W(0xC000, 41), W(0xA000, 7), W(0xC000, 42), W(0xA000, 3), W(0xC000, 43)},
         {.prg = {kOpenBus, 0, 1, 30, 31}, .chr = {16, 17, 32, 33, 40, 41, 42, 43}}},
        {"a data write needs a fresh select; $DFFF is a data address",
         k114,
         {W(0xA000, 4), W(0xC000, 9), W(0xC000, 12), W(0xBFFF, 5), W(0xDFFF, 11), W(0xD000, 13)},
         {.prg = {kAny, 9, 11, 30, 31}}},
        {"select is taken modulo 8", k114, {W(0xA000, 0xFC), W(0xC000, 7)}, {.prg = {kAny, 7, 0, 30, 31}}},
        {"outer register bit 7: 16 KiB at $8000 from E & 0x1F",
         k114,
         {W(0xA000, 4), W(0xC000, 9), W(0x6000, 0xE5)},
         {.prg = {kOpenBus, 10, 11, 30, 31}}},
        {"outer register cleared at $7FFF: R4 and R5 again",
         k114,
         {W(0xA000, 4), W(0xC000, 9), W(0x6000, 0x83), W(0x7FFF, 0x00)},
         {.prg = {kOpenBus, 9, 0, 30, 31}}},
        {"$8000 bit 0 clear: vertical", k114, {W(0x8000, 0xFE)}, {.nametables = "ABAB"}},
        {"$9FFF bit 0 set: horizontal", Vertical(k114), {W(0x9FFF, 1)}, {.nametables = "AABB"}},
        {"counter 3: quiet after 2 lines", k114, {W(0xE003, 3), Lines(2)}, {.irq = 0}},
        {"counter 3: fires on the 3rd line without any enable", k114, {W(0xE003, 3), Lines(3)}, {.irq = 1}},
        {"counter 0 never fires", k114, {W(0xE003, 0), Lines(300)}, {.irq = 0}},
        {"$E002 acknowledges", k114, {W(0xE003, 1), Lines(1), W(0xE002, 0)}, {.irq = 0}},
        {"fires once: the counter rests at 0", k114, {W(0xE003, 1), Lines(1), W(0xE002, 0), Lines(20)}, {.irq = 0}},
        {"only exactly $E002 and $E003 are IRQ registers",
         k114,
         {W(0xE003, 1), Lines(1), W(0xE000, 0), W(0xE001, 0), W(0xE006, 0), W(0xE007, 5), Lines(4)},
         {.irq = 1}},
        {"save, scramble, load: banks and mirroring",
         k114,
         {W(0xA000, 4), W(0xC000, 9), W(0xA000, 0), W(0xC000, 0x10), W(0x8000, 0), SaveState(), W(0xA000, 4),
          W(0xC000, 3), W(0xA000, 0), W(0xC000, 0x20), W(0x6000, 0x82), W(0x8000, 1), LoadState()},
         {.prg = {kOpenBus, 9, 0, 30, 31}, .chr = {16, 17, 0, 1, 0, 0, 0, 0}, .nametables = "ABAB"}},
        {"save, scramble, load: the IRQ counter",
         k114,
         {W(0xE003, 2), SaveState(), W(0xE003, 100), LoadState(), Lines(2)},
         {.irq = 1}},
    };
    // The expected layouts start from the power state, and no case undoes its own writes, so each
    // one has to run on a freshly loaded board.
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, MmcClones114ReadsOpenBusBelow8000) {
    ASSERT_TRUE(Load(k114));
    // The bank tables look at a single slot below $8000, so this probes one address in each of
    // four regions, from $4020 up to $7000.
    for (uint16_t base : {0x4020, 0x5000, 0x6000, 0x7000}) EXPECT_EQ(PrgSlot(base, false), kOpenBus) << base;
}

// Unlike on board 114, a data write here maps only its own page. Selecting 4 and writing 7 gives 7
// at $8000 and leaves bank 1 from power at $A000, and a write for select 6 changes only the 1 KiB
// page at $1000. The selects do not follow address order: 6, 1, 7, 3 cover $1000, $1400, $1800 and
// $1C00.
TEST_F(BoardHarness, MmcClones182) {
    // Writing $E003 both acknowledges a pending IRQ and loads a new count, and $E000-$E002 do
    // neither. In the last case a count of 3 is saved after one line, so 2 remain. The scramble
    // then sets 0, which would stay quiet, and only a restored 2 can fire after Lines(2).
    const Case kCases[] = {
        {"power", k182, {}, {.prg = {kRam, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .irq = 0}},
        {"selects 0, 1, 2, 3, 6, 7: CHR pages",
         k182,
         {W(0xA000, 0), W(0xC000, 0x10), W(0xA000, 1), W(0xC000, 41), W(0xA000, 2), W(0xC000, 0x21), W(0xA000, 3),
          W(0xC000, 43), W(0xA000, 6), W(0xC000, 40), W(0xA000, 7), W(0xC000, 42)},
         {.prg = {kRam, 0, 1, 30, 31}, .chr = {16, 17, 32, 33, 40, 41, 42, 43}}},
        {"selects 4, 5: 8 KiB at $8000, $A000",
         k182,
         {W(0xA000, 4), W(0xC000, 9), W(0xA000, 5), W(0xC000, 10)},
         {.prg = {kRam, 9, 10, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"select taken modulo 8", k182, {W(0xA000, 0xFC), W(0xC000, 7)}, {.prg = {kAny, 7, 1, 30, 31}}},
        {"decoded by address & $F003: $A001, $B000, $C001, $D000 do nothing",
         k182,
         {W(0xA000, 4), W(0xA001, 5), W(0xB000, 5), W(0xC000, 9), W(0xC001, 3), W(0xD000, 3)},
         {.prg = {kAny, 9, 1, 30, 31}}},
        {"data written at $E000-class addresses is no bank",
         k182,
         {W(0xA000, 4), W(0xE000, 9), W(0xC003, 9)},
         {.prg = {kAny, 0, 1, 30, 31}}},
        {"$8001 bit 0 clear: vertical", k182, {W(0x8001, 0)}, {.nametables = "ABAB"}},
        {"$8000 is no mirroring register", k182, {W(0x8000, 0)}, {.nametables = "AABB"}},
        {"$8001 bit 0 set: horizontal", Vertical(k182), {W(0x8001, 1)}, {.nametables = "AABB"}},
        {"$E003 2: quiet after 1 line", k182, {W(0xE003, 2), Lines(1)}, {.irq = 0}},
        {"$E003 2: fires on the 2nd line", k182, {W(0xE003, 2), Lines(2)}, {.irq = 1}},
        {"$E003 acknowledges and restarts", k182, {W(0xE003, 2), Lines(2), W(0xE003, 3)}, {.irq = 0}},
        {"restarted: fires 3 lines later", k182, {W(0xE003, 2), Lines(2), W(0xE003, 3), Lines(3)}, {.irq = 1}},
        {"counter 0 never fires", k182, {W(0xE003, 0), Lines(300)}, {.irq = 0}},
        {"$E000, $E001, $E002 do not acknowledge",
         k182,
         {W(0xE003, 1), Lines(1), W(0xE000, 0), W(0xE001, 0), W(0xE002, 0)},
         {.irq = 1}},
        {"$C000 is no IRQ register", k182, {W(0xA000, 0), W(0xC000, 1), W(0xE001, 0), Lines(5)}, {.irq = 0}},
        {"save, scramble, load",
         k182,
         {W(0xA000, 4), W(0xC000, 9), W(0xA000, 6), W(0xC000, 40), W(0x8001, 0), W(0xE003, 3), Lines(1), SaveState(),
          W(0xA000, 4), W(0xC000, 2), W(0xA000, 6), W(0xC000, 3), W(0x8001, 1), W(0xE003, 0), LoadState(), Lines(2)},
         {.prg = {kRam, 9, 1, 30, 31}, .chr = {0, 1, 2, 3, 40, 5, 6, 7}, .nametables = "ABAB", .irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

// The addresses at the edges fix which bits are decoded. $4FFF and $6FFF count as $4100 and $6100,
// while $4200, $6000 and $7100 do not, so the top digit and address bit 8 decide. $4100 itself
// still does nothing. For the bank, 0x25 >> 4 = 2 gives 8 KiB banks 8-11, and 0xF0 >> 4 = 15 is
// cut to 7, the last of eight 32 KiB banks, giving 28-31.
TEST_F(BoardHarness, MmcClones189) {
    // $C000 only sets the latch, $C001 copies it to the counter, and $E001 enables counting. The
    // IRQ comes when the counter reaches 0, so latch 3 fires on the 3rd line. It then rests at 0
    // until the next $C001, even if it is acknowledged and enabled again. While disabled it holds
    // its value, so the five lines before $E001 do not count.
    const Case kCases[] = {
        {"power: 32 KiB bank 0, open bus at $6000",
         k189,
         {},
         {.prg = {kOpenBus, 0, 1, 2, 3}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
        {"$4120: 32 KiB from v >> 4", k189, {W(0x4120, 0x25)}, {.prg = {kOpenBus, 8, 9, 10, 11}}},
        {"$4FFF is in the $4100 class", k189, {W(0x4FFF, 0x30)}, {.prg = {kAny, 12, 13, 14, 15}}},
        {"$4100 itself is below the board's range", k189, {W(0x4100, 0x30)}, {.prg = {kAny, 0, 1, 2, 3}}},
        {"$4200 is not in the $4100 class", k189, {W(0x4200, 0x30)}, {.prg = {kAny, 0, 1, 2, 3}}},
        {"v >> 4 is masked by the PRG size", k189, {W(0x4120, 0xF0)}, {.prg = {kAny, 28, 29, 30, 31}}},
        {"$6100: 32 KiB from v & 3", k189, {W(0x6100, 0xFE)}, {.prg = {kOpenBus, 8, 9, 10, 11}}},
        {"$6FFF is in the $6100 class", k189, {W(0x6FFF, 0x01)}, {.prg = {kAny, 4, 5, 6, 7}}},
        {"$6000 and $7100 are no PRG register",
         k189,
         {W(0x6000, 1), W(0x7100, 2), W(0x7FFF, 3)},
         {.prg = {kOpenBus, 0, 1, 2, 3}}},
        {"CHR: R0, R1 2 KiB; R2-R5 1 KiB at $1000-$1C00",
         k189,
         {W(0x8000, 0), W(0x8001, 0x10), W(0x8000, 1), W(0x8001, 0x21), W(0x8000, 2), W(0x8001, 40), W(0x8000, 3),
          W(0x8001, 41), W(0x8000, 4), W(0x8001, 42), W(0x8000, 5), W(0x8001, 43)},
         {.prg = {kOpenBus, 0, 1, 2, 3}, .chr = {16, 17, 32, 33, 40, 41, 42, 43}}},
        {"selects 6 and 7 bank nothing",
         k189,
         {W(0x8000, 6), W(0x8001, 9), W(0x8000, 7), W(0x8001, 9)},
         {.prg = {kOpenBus, 0, 1, 2, 3}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"$A000 bit 0 clear: vertical", k189, {W(0xA000, 0)}, {.nametables = "ABAB"}},
        {"$A001 is no mirroring register", k189, {W(0xA001, 0)}, {.nametables = "AABB"}},
        {"$A000 bit 0 set: horizontal", Vertical(k189), {W(0xA000, 1)}, {.nametables = "AABB"}},
        {"latch 3, reload, enable: quiet after 2 lines",
         k189,
         {W(0xC000, 3), W(0xC001, 0), W(0xE001, 0), Lines(2)},
         {.irq = 0}},
        {"latch 3, reload, enable: fires on the 3rd line",
         k189,
         {W(0xC000, 3), W(0xC001, 0), W(0xE001, 0), Lines(3)},
         {.irq = 1}},
        {"disabled: the counter holds",
         k189,
         {W(0xC000, 3), W(0xC001, 0), Lines(5), W(0xE001, 0), Lines(2)},
         {.irq = 0}},
        {"disabled, then enabled: fires after the whole count",
         k189,
         {W(0xC000, 3), W(0xC001, 0), Lines(5), W(0xE001, 0), Lines(3)},
         {.irq = 1}},
        {"$C000 alone does not load the counter", k189, {W(0xC000, 1), W(0xE001, 0), Lines(5)}, {.irq = 0}},
        {"$E000 acknowledges", k189, {W(0xC000, 1), W(0xC001, 0), W(0xE001, 0), Lines(1), W(0xE000, 0)}, {.irq = 0}},
        {"the counter rests at 0 after firing",
         k189,
         {W(0xC000, 1), W(0xC001, 0), W(0xE001, 0), Lines(1), W(0xE000, 0), W(0xE001, 0), Lines(10)},
         {.irq = 0}},
        {"$C001 reloads it",
         k189,
         {W(0xC000, 1), W(0xC001, 0), W(0xE001, 0), Lines(1), W(0xE000, 0), W(0xE001, 0), W(0xC001, 0), Lines(1)},
         {.irq = 1}},
        {"save, scramble, load",
         k189,
         {W(0x6100, 2), W(0x8000, 2), W(0x8001, 40), W(0xA000, 0), W(0xC000, 2), W(0xC001, 0), W(0xE001, 0),
          SaveState(), W(0x6100, 1), W(0x8000, 2), W(0x8001, 3), W(0xA000, 1), W(0xE000, 0), W(0xC000, 9), W(0xC001, 0),
          LoadState(), Lines(2)},
         {.prg = {kOpenBus, 8, 9, 10, 11}, .chr = {0, 1, 2, 3, 40, 5, 6, 7}, .nametables = "ABAB", .irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

// The image has more banks than the registers can name, so the masks show up: 0x3E & 0x1F = 30 in
// R7, and 0x9F & 0x0F = 15 in the outer register, which is 8 KiB banks 30, 31. Setting bit 7 of
// the outer register overrides R6 and R7 but does not erase them, and they come back when it is
// cleared. A write to R6 alone also puts $A000 on R7's bank 0.
TEST_F(BoardHarness, MmcClones248) {
    // This counter fires when it passes below 0, not when it reaches it, so latch 2 takes three
    // lines: 2 to 1, 1 to 0, then the IRQ. It also reloads itself from the latch on firing, which
    // is why three more lines fire again without a $C001 write. With latch 0 the first line fires.
    // In the last case R6 = 9 must stay hidden behind the restored 0x82, which holds banks 4, 5.
    const Case kCases[] = {
        {"power", k248, {}, {.prg = {kAny, 0, 1, 62, 63}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .irq = 0}},
        {"CHR: R0, R1 2 KiB; R2-R5 1 KiB at $1000-$1C00",
         k248,
         {W(0x8000, 0), W(0x8001, 0x10), W(0x8000, 1), W(0x8001, 0x21), W(0x8000, 2), W(0x8001, 40), W(0x8000, 3),
          W(0x8001, 41), W(0x8000, 4), W(0x8001, 42), W(0x8000, 5), W(0x8001, 43)},
         {.prg = {kAny, 0, 1, 62, 63}, .chr = {16, 17, 32, 33, 40, 41, 42, 43}}},
        {"R6 and R7: 8 KiB at $8000, $A000, five bits each",
         k248,
         {W(0x8000, 6), W(0x8001, 0x25), W(0x8000, 7), W(0x8001, 0x3E)},
         {.prg = {kAny, 5, 30, 62, 63}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"outer register bit 7: 16 KiB at $8000 from E & 0x0F",
         k248,
         {W(0x8000, 6), W(0x8001, 3), W(0x6000, 0x9F)},
         {.prg = {kAny, 30, 31, 62, 63}}},
        {"outer register cleared at $6FFF: R6 and R7 again",
         k248,
         {W(0x8000, 6), W(0x8001, 3), W(0x8000, 7), W(0x8001, 4), W(0x6000, 0x81), W(0x6FFF, 0x00)},
         {.prg = {kAny, 3, 4, 62, 63}}},
        {"$7000 is work RAM, not the outer register",
         k248,
         {W(0x8000, 6), W(0x8001, 3), W(0x7000, 0x81)},
         {.prg = {kAny, 3, 0, 62, 63}}},
        {"decoded by address & $F001: $9000 is no select",
         k248,
         {W(0x9000, 6), W(0x8001, 5)},
         {.prg = {kAny, 0, 1, 62, 63}, .chr = {4, 5, 2, 3, 4, 5, 6, 7}}},
        {"$A000 bit 0 clear: vertical", k248, {W(0xA000, 0)}, {.nametables = "ABAB"}},
        {"$A000 bit 0 set: horizontal", Vertical(k248), {W(0xA000, 1)}, {.nametables = "AABB"}},
        {"latch 2, reload, enable: quiet after 2 lines",
         k248,
         {W(0xC000, 2), W(0xC001, 0), W(0xE001, 0), Lines(2)},
         {.irq = 0}},
        {"latch 2: fires when the counter passes below 0, on the 3rd line",
         k248,
         {W(0xC000, 2), W(0xC001, 0), W(0xE001, 0), Lines(3)},
         {.irq = 1}},
        {"$E000 acknowledges", k248, {W(0xC000, 2), W(0xC001, 0), W(0xE001, 0), Lines(3), W(0xE000, 0)}, {.irq = 0}},
        {"reloaded from the latch: quiet 2 lines after the next enable",
         k248,
         {W(0xC000, 2), W(0xC001, 0), W(0xE001, 0), Lines(3), W(0xE000, 0), W(0xE001, 0), Lines(2)},
         {.irq = 0}},
        {"reloaded from the latch: fires again every 3 lines",
         k248,
         {W(0xC000, 2), W(0xC001, 0), W(0xE001, 0), Lines(3), W(0xE000, 0), W(0xE001, 0), Lines(3)},
         {.irq = 1}},
        {"disabled: the counter holds",
         k248,
         {W(0xC000, 2), W(0xC001, 0), Lines(10), W(0xE001, 0), Lines(2)},
         {.irq = 0}},
        {"counter 0 fires at the next line", k248, {W(0xC001, 0), W(0xE001, 0), Lines(1)}, {.irq = 1}},
        {"save, scramble, load",
         k248,
         {W(0x8000, 6), W(0x8001, 5), W(0x8000, 2), W(0x8001, 40), W(0x6000, 0), W(0xA000, 0), SaveState(),
          W(0x8000, 6), W(0x8001, 9), W(0x6000, 0x85), W(0x8000, 2), W(0x8001, 3), W(0xA000, 1), LoadState()},
         {.prg = {kAny, 5, 0, 62, 63}, .chr = {0, 1, 2, 3, 40, 5, 6, 7}, .nametables = "ABAB"}},
        {"save, scramble, load: the outer register itself",
         k248,
         {W(0x6000, 0x82), SaveState(), W(0x6000, 0x00), LoadState(), W(0x8000, 6), W(0x8001, 9)},
         {.prg = {kAny, 4, 5, 62, 63}}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, MmcClones248KeepsWorkRamAt7000) {
    ASSERT_TRUE(Load(k248));
    CpuWrite(0x7000, 0x5A);
    CpuWrite(0x6000, 0x33);  // the outer register: no RAM behind it for reads to see
    // $7000 is read after the write to $6000 on purpose. If the two pages shared storage, this
    // would give 0x33 instead of 0x5A.
    EXPECT_EQ(CpuRead(0x7000), 0x5A);
    EXPECT_EQ(CpuRead(0x6000), 0x00);
}

// R0 and R1 pick 2 KiB banks in the upper 256 KiB: R0 = 4 gives (4 + 256) >> 1 = 130, which is 1
// KiB banks 260, 261, and R1 = 7 gives 131, so 262, 263. Changing the select's bit 7 moves nothing
// until a data write, or a write to $5000 or $6000, applies the banks again. For 32 KiB mode, 0xAA
// has bits 7 and 5 set and (0xAA >> 1) & 0x0F = 5, which is banks 20-23.
TEST_F(BoardHarness, MmcClones187) {
    // The counter is clocked once per 42 rising edges and fires when it goes below 0, so a value
    // of 1 needs 2 * 42 = 84. $C000 sets the counter as well as the latch, and $C001 reloads it
    // and clears the edge count. In the save cases, 50 edges are one clock plus 8 left over: the
    // counter stands at 0, and 42 - 8 = 34 more edges fire while 33 do not. The ten edges made
    // between save and load must leave no trace.
    const Case kCases[] = {
        {"power: registers 0, 2 KiB banks from the upper 256 KiB, second-last and last PRG",
         k187,
         {},
         {.prg = {kOpenBus, 0, 0, 30, 31}, .chr = {256, 257, 256, 257, 0, 0, 0, 0}, .nametables = "AABB", .irq = 0}},
        {"R0 and R1: 2 KiB at $0000, $0800 from (R + 256) >> 1",
         k187,
         {W(0x8000, 0), W(0x8001, 4), W(0x8000, 1), W(0x8001, 7)},
         {.chr = {260, 261, 262, 263, 0, 0, 0, 0}}},
        {"R2-R5: 1 KiB at $1000-$1C00",
         k187,
         {W(0x8000, 2), W(0x8001, 40), W(0x8000, 3), W(0x8001, 41), W(0x8000, 4), W(0x8001, 42), W(0x8000, 5),
          W(0x8001, 43)},
         {.chr = {256, 257, 256, 257, 40, 41, 42, 43}}},
        {"R6, R7: 8 KiB at $8000, $A000",
         k187,
         {W(0x8000, 6), W(0x8001, 5), W(0x8000, 7), W(0x8001, 9)},
         {.prg = {kOpenBus, 5, 9, 30, 31}}},
        {"select bit 7 swaps the CHR halves at the next data write",
         k187,
         {W(0x8000, 2), W(0x8001, 40), W(0x8000, 0x82), W(0x8001, 41)},
         {.chr = {41, 0, 0, 0, 256, 257, 256, 257}}},
        {"a select write alone remaps nothing",
         k187,
         {W(0x8000, 2), W(0x8001, 40), W(0x8000, 0x80)},
         {.chr = {256, 257, 256, 257, 40, 0, 0, 0}}},
        {"a data write needs a fresh select",
         k187,
         {W(0x8000, 6), W(0x8001, 5), W(0x8001, 9)},
         {.prg = {kAny, 5, 0, 30, 31}}},
        {"$5000 bit 7: 16 KiB at $8000 and $C000 from E & 0x1F",
         k187,
         {W(0x5000, 0x83)},
         {.prg = {kOpenBus, 6, 7, 6, 7}}},
        {"16 KiB bank masked by the PRG size", k187, {W(0x5000, 0x9F)}, {.prg = {kAny, 30, 31, 30, 31}}},
        {"$5000 bits 7 and 5: 32 KiB from (E >> 1) & 0x0F", k187, {W(0x5000, 0xAA)}, {.prg = {kAny, 20, 21, 22, 23}}},
        {"32 KiB bank masked by the PRG size", k187, {W(0x5000, 0xBE)}, {.prg = {kAny, 28, 29, 30, 31}}},
        {"$5000 bit 7 clear: R6, R7 again",
         k187,
         {W(0x8000, 6), W(0x8001, 5), W(0x5000, 0x83), W(0x5000, 0x03)},
         {.prg = {kAny, 5, 0, 30, 31}}},
        {"only $5000 itself sets E",
         k187,
         {W(0x8000, 6), W(0x8001, 5), W(0x5001, 0x83), W(0x7FFF, 0xAA)},
         {.prg = {kAny, 5, 0, 30, 31}}},
        {"a write to $6000 re-applies the banks",
         k187,
         {W(0x8000, 2), W(0x8001, 40), W(0x8000, 0x80), W(0x6000, 0)},
         {.chr = {40, 0, 0, 0, 256, 257, 256, 257}}},
        {"flag 0x28: a data write maps bank $17 at $C000",
         k187,
         {W(0x8000, 6), W(0x8003, 0x28), W(0x8001, 4)},
         {.prg = {kOpenBus, 4, 0, 23, 31}}},
        {"flag 0x2A leaves $C000", k187, {W(0x8000, 6), W(0x8003, 0x2A), W(0x8001, 4)}, {.prg = {kAny, 4, 0, 30, 31}}},
        {"0x27 is not taken as the flag",
         k187,
         {W(0x8000, 6), W(0x8003, 0x27), W(0x8001, 4)},
         {.prg = {kAny, 4, 0, 30, 31}}},
        {"other values leave the flag as it was",
         k187,
         {W(0x8000, 6), W(0x8003, 0x28), W(0x8003, 0x29), W(0x8001, 4)},
         {.prg = {kAny, 4, 0, 23, 31}}},
        {"a select write clears the flag",
         k187,
         {W(0x8003, 0x28), W(0x8000, 6), W(0x8001, 4)},
         {.prg = {kAny, 4, 0, 30, 31}}},
        {"flag 0x28 also acts on a data write that is not armed",
         k187,
         {W(0x8000, 6), W(0x8001, 4), W(0x8003, 0x28), W(0x8001, 9)},
         {.prg = {kAny, 4, 0, 23, 31}}},
        {"the next re-apply undoes bank $17",
         k187,
         {W(0x8000, 6), W(0x8003, 0x28), W(0x8001, 4), W(0x5000, 0)},
         {.prg = {kAny, 4, 0, 30, 31}}},
        {"$A000 bit 0 clear: vertical", k187, {W(0xA000, 0)}, {.nametables = "ABAB"}},
        {"$A000 bit 0 set: horizontal", Vertical(k187), {W(0xA000, 1)}, {.nametables = "AABB"}},
        {"counter 1: quiet after 83 rising fetches",
         k187,
         Seq({{W(0xC000, 1), W(0xE001, 0)}, RisingFetches(83)}),
         {.irq = 0}},
        {"counter 1: fires at the 84th (each 42 clock once)",
         k187,
         Seq({{W(0xC000, 1), W(0xE001, 0)}, RisingFetches(84)}),
         {.irq = 1}},
        {"fetches that stay at $2000 and up are one rising edge",
         k187,
         {W(0xC000, 0), W(0xE001, 0), Fetch(0x0000), Fetch(0x2000), Fetch(0x23C0), Fetch(0x2400), Fetch(0x3F00),
          Fetch(0x2FFF)},
         {.irq = 0}},
        {"disabled: the counter holds while the fetches are counted",
         k187,
         Seq({{W(0xC000, 0)}, RisingFetches(84), {W(0xE001, 0)}, RisingFetches(41)}),
         {.irq = 0}},
        {"disabled, then enabled: fires after 42 more",
         k187,
         Seq({{W(0xC000, 0)}, RisingFetches(84), {W(0xE001, 0)}, RisingFetches(42)}),
         {.irq = 1}},
        {"$E000 acknowledges",
         k187,
         Seq({{W(0xC000, 0), W(0xE001, 0)}, RisingFetches(42), {W(0xE000, 0)}}),
         {.irq = 0}},
        {"below 0 the counter stops",
         k187,
         Seq({{W(0xC000, 0), W(0xE001, 0)}, RisingFetches(42), {W(0xE000, 0), W(0xE001, 0)}, RisingFetches(420)}),
         {.irq = 0}},
        {"$C001 restarts the fetch count: 41 + 41 is quiet",
         k187,
         Seq({{W(0xC000, 0), W(0xE001, 0)}, RisingFetches(41), {W(0xC001, 0)}, RisingFetches(41)}),
         {.irq = 0}},
        {"$C001 restarts the fetch count: 41 + 42 fires",
         k187,
         Seq({{W(0xC000, 0), W(0xE001, 0)}, RisingFetches(41), {W(0xC001, 0)}, RisingFetches(42)}),
         {.irq = 1}},
        {"$C001 reloads the counter from the latch",
         k187,
         Seq({{W(0xC000, 1), W(0xE001, 0)},
              RisingFetches(84),
              {W(0xE000, 0), W(0xE001, 0), W(0xC001, 0)},
              RisingFetches(84)}),
         {.irq = 1}},
        {"save, scramble, load: banks, mirroring, bank $17",
         k187,
         {W(0x8000, 0), W(0x8001, 4), W(0x8000, 2), W(0x8001, 40), W(0x8000, 6), W(0x8003, 0x28), W(0x8001, 5),
          W(0xA000, 0), SaveState(), W(0x8000, 6), W(0x8001, 9), W(0x5000, 0x83), W(0x8000, 0), W(0x8001, 8),
          W(0xA000, 1), LoadState()},
         {.prg = {kOpenBus, 5, 0, 23, 31}, .chr = {260, 261, 256, 257, 40, 0, 0, 0}, .nametables = "ABAB"}},
        {"save, scramble, load: E",
         k187,
         {W(0x5000, 0xAA), SaveState(), W(0x5000, 0), LoadState()},
         {.prg = {kAny, 20, 21, 22, 23}}},
        {"save, load: a select not yet applied leaves the CHR halves as they were",
         k187,
         {W(0x8000, 2), W(0x8001, 40), W(0x8000, 0x80), SaveState(), LoadState()},
         {.chr = {256, 257, 256, 257, 40, 0, 0, 0}}},
        {"save, scramble, load: the armed select",
         k187,
         {W(0x8000, 7), SaveState(), W(0x8000, 6), W(0x8001, 3), LoadState(), W(0x8001, 12)},
         {.prg = {kAny, 0, 12, 30, 31}}},
        {"save, scramble, load: counter and fetch count (34 more fire)",
         k187,
         Seq({{W(0xC000, 1), W(0xE001, 0)},
              RisingFetches(50),
              {SaveState(), W(0xC000, 200), W(0xE000, 0)},
              RisingFetches(10),
              {LoadState()},
              RisingFetches(34)}),
         {.irq = 1}},
        {"save, scramble, load: counter and fetch count (33 more are quiet)",
         k187,
         Seq({{W(0xC000, 1), W(0xE001, 0)},
              RisingFetches(50),
              {SaveState(), W(0xC000, 200), W(0xE000, 0)},
              RisingFetches(10),
              {LoadState()},
              RisingFetches(33)}),
         {.irq = 0}},
    };
    for (const Case& c : kCases) Run(c);
}

// The protection reads at $5000-$5FFF follow the last value written anywhere in $5000-$7FFF.
TEST_F(BoardHarness, MmcClones187ProtectionReads) {
    // One write followed by one read. The two addresses are separate fields because the written
    // value is kept from a wider range, $5000-$7FFF, than the one it is read back through.
    struct ReadCase {
        uint16_t writeAt;
        uint8_t value;
        uint16_t readAt;
        uint8_t expected;
    };
    // Only the low two bits of the written value matter: 0 and 1 read as 0x80, 2 as 0x42 and 3 as
    // 0x00. For example, 0xFE & 3 = 2 gives 0x42, and 0x0B & 3 = 3 gives 0x00. From the third row
    // on, each expected value differs from the row before, so a write that got lost would show.
    const ReadCase kCases[] = {
        {0x5000, 0x00, 0x5000, 0x80}, {0x5000, 0x01, 0x5FFF, 0x80}, {0x5000, 0x02, 0x5000, 0x42},
        {0x5000, 0x03, 0x5000, 0x00}, {0x7FFF, 0xFE, 0x5123, 0x42}, {0x6000, 0x07, 0x5800, 0x00},
        {0x5FFF, 0x84, 0x5000, 0x80}, {0x5001, 0x0B, 0x5000, 0x00},
    };
    // One load serves the whole table, so the rows build on each other and their order matters.
    ASSERT_TRUE(Load(k187));
    EXPECT_EQ(CpuRead(0x5000), 0x80) << "after power";
    for (const ReadCase& c : kCases) {
        CpuWrite(c.writeAt, c.value);
        // A uint8_t would be streamed as a character, so it is widened to int. The hex setting
        // stays on and applies to both numbers.
        EXPECT_EQ(CpuRead(c.readAt), c.expected) << std::hex << c.writeAt << " " << int{c.value};
    }
}

// The 32 KiB bank is built from two separate bits, bit 0 worth 1 and bit 4 worth 2. Thus 0x10
// gives bank 2, and 0xEE, with both bits clear, gives bank 0. Power already starts in bank 3, so
// the bank 3 case first moves to bank 1; otherwise an ignored write would pass.
TEST_F(BoardHarness, MmcClones208) {
    // R0 and R1 have no added offset here, so R0 = 6 gives CHR banks 6, 7. Bit 7 of the select is
    // ignored, unlike on board 187. The IRQ runs on the same 42 edges per clock: a counter of 1
    // fires at the 84th edge, and restarting the fetch count after 41 edges makes a further 41 too
    // few.
    const Case kCases[] = {
        {"power: 32 KiB bank 3, CHR registers 0",
         k208,
         {},
         {.prg = {kOpenBus, 12, 13, 14, 15}, .chr = {0, 1, 0, 1, 0, 0, 0, 0}, .nametables = "AABB", .irq = 0}},
        {"$4800 bit 0: 32 KiB bank 1", k208, {W(0x4800, 0x01)}, {.prg = {kAny, 4, 5, 6, 7}}},
        {"$4FFF bit 4: 32 KiB bank 2", k208, {W(0x4FFF, 0x10)}, {.prg = {kAny, 8, 9, 10, 11}}},
        {"bits 0 and 4: bank 3", k208, {W(0x4800, 0x01), W(0x4800, 0x11)}, {.prg = {kAny, 12, 13, 14, 15}}},
        {"other bits are ignored", k208, {W(0x4800, 0xEE)}, {.prg = {kAny, 0, 1, 2, 3}}},
        {"$5000 and $5800 are no PRG register",
         k208,
         {W(0x4800, 0x01), W(0x5000, 0x10), W(0x5800, 0x10)},
         {.prg = {kAny, 4, 5, 6, 7}}},
        {"CHR: R0, R1 2 KiB; R2-R5 1 KiB at $1000-$1C00",
         k208,
         {W(0x8000, 0), W(0x8001, 0x10), W(0x8000, 1), W(0x8001, 0x21), W(0x8000, 2), W(0x8001, 40), W(0x8000, 3),
          W(0x8001, 41), W(0x8000, 4), W(0x8001, 42), W(0x8000, 5), W(0x8001, 43)},
         {.prg = {kOpenBus, 12, 13, 14, 15}, .chr = {16, 17, 32, 33, 40, 41, 42, 43}}},
        {"select bit 7 swaps nothing; R6 banks no PRG",
         k208,
         {W(0x8000, 0x86), W(0x8001, 9), W(0x8000, 0x82), W(0x8001, 40)},
         {.prg = {kOpenBus, 12, 13, 14, 15}, .chr = {0, 1, 0, 1, 40, 0, 0, 0}}},
        {"counter 1: quiet after 83 rising fetches",
         k208,
         Seq({{W(0xC000, 1), W(0xE001, 0)}, RisingFetches(83)}),
         {.irq = 0}},
        {"counter 1: fires at the 84th", k208, Seq({{W(0xC000, 1), W(0xE001, 0)}, RisingFetches(84)}), {.irq = 1}},
        {"$E000 acknowledges",
         k208,
         Seq({{W(0xC000, 0), W(0xE001, 0)}, RisingFetches(42), {W(0xE000, 0)}}),
         {.irq = 0}},
        {"$C001 restarts the fetch count",
         k208,
         Seq({{W(0xC000, 0), W(0xE001, 0)}, RisingFetches(41), {W(0xC001, 0)}, RisingFetches(41)}),
         {.irq = 0}},
        {"save, scramble, load",
         k208,
         {W(0x4800, 1), W(0x8000, 2), W(0x8001, 40), W(0x8000, 0), W(0x8001, 6), SaveState(), W(0x4800, 0x10),
          W(0x8000, 2), W(0x8001, 3), W(0x8000, 0), W(0x8001, 0), LoadState()},
         {.prg = {kOpenBus, 4, 5, 6, 7}, .chr = {6, 7, 0, 1, 40, 0, 0, 0}}},
    };
    for (const Case& c : kCases) Run(c);
}

// With the table's values unknown (all 0), each protection register reads back what was written;
// the register is chosen by address bits 0-1 anywhere in $5800-$5FFF.
TEST_F(BoardHarness, MmcClones208ProtectionRegisters) {
    ASSERT_TRUE(Load(k208));
    for (uint16_t at = 0x5800; at < 0x5804; ++at) EXPECT_EQ(CpuRead(at), 0x00) << "after power";
    CpuWrite(0x5000, 0x07);
    CpuWrite(0x5801, 0x11);
    CpuWrite(0x5802, 0x22);
    // $5FFF has low bits 3 and $5FFC has low bits 0, so these two writes fill registers 3 and 0
    // from the far end of the range. The expected array is in register order, not write order.
    CpuWrite(0x5FFF, 0x33);
    CpuWrite(0x5FFC, 0x44);
    const uint8_t kExpected[4] = {0x44, 0x11, 0x22, 0x33};
    // All three bases have low bits 0, so adding reg walks registers 0-3 at the start of the
    // range, one step up and near its end. Each mirror must show the same four values.
    for (uint16_t at : {0x5800, 0x5804, 0x5FF8}) {
        for (int reg = 0; reg < 4; ++reg)
            EXPECT_EQ(CpuRead(static_cast<uint16_t>(at + reg)), kExpected[reg]) << std::hex << at + reg;
    }
    // Saved with the state.
    Apply(SaveState());
    // Overwriting the register between save and load makes the last check depend on the restore.
    // Without this write, 0x11 would still be there even if the field were not saved at all.
    CpuWrite(0x5801, 0x99);
    Apply(LoadState());
    EXPECT_EQ(CpuRead(0x5801), 0x11);
}

// States are user files: a field patched to any value must leave the board in range.
class MmcClonesPatchedState : public BoardHarness {
  protected:
    // Writes straight into the memory behind the state fields of the loaded board, so a game has
    // to be loaded first. No range check runs on the way in; the caller has to run the restore
    // hook afterwards.
    void Patch(const char* tag, const std::vector<uint8_t>& bytes) {
        bool found = false;
        // The field table ends with an entry whose data pointer is null.
        for (const StateField* field = GameStateFields(); field->data; ++field) {
            // Nested lists are passed over because their size is a marker, not a byte count. The
            // comparison covers at most four characters, and a shorter tag such as "CMD" matches
            // only a tag that ends at the same place.
            if (field->size == kStateNestedList || strncmp(field->tag, tag, 4) != 0) continue;
            // The size also carries a flag for multi-byte values. Left in, it would push the loop
            // below past the end of the field.
            uint32_t size = field->size & ~kStateMultiByte;
            uint8_t* data = static_cast<uint8_t*>(field->data);
            // The pattern repeats to fill the field, so a single 0xFF sets all bytes of any width.
            // Bytes are in memory order: on a little-endian host {0x00, 0x01, 0x00, 0x00} is 256
            // in a 32-bit field, and {0x00, 0x00, 0x00, 0x80} is the most negative value. The
            // pattern must not be empty, or the modulo divides by zero.
            for (uint32_t i = 0; i < size; ++i) data[i] = bytes[i % bytes.size()];
            found = true;
        }
        // Fails if no field carries the tag. A renamed or dropped field would otherwise leave the
        // case passing without having patched anything.
        EXPECT_TRUE(found) << tag;
    }
};

TEST_F(MmcClonesPatchedState, RestoreMasksAndClamps) {
    // A case runs in a fixed order: the before ops, the patch of all tags with the same bytes, the
    // restore hook, the after ops, then the check. The before ops set up whatever the patch leaves
    // alone, such as the IRQ enable when only the counter is patched.
    struct PatchCase {
        const char* name;
        Board board;
        std::vector<Op> before;
        std::vector<const char*> tags;
        std::vector<uint8_t> bytes;
        std::vector<Op> after;
        Expect expect;
    };
    // Used by the cases that set all listed fields to 0xFF at once. A listed tag that is no longer
    // in the state fails in Patch, and a newly added field is covered only once its tag is put
    // here.
    const std::vector<const char*> k187Tags = {"REGS", "CMD",  "ARMD", "EXRG", "PFLG", "LOW", "A000",
                                               "C017", "IRQC", "IRQL", "IRQA", "IRQF", "IRQP"};
    const std::vector<const char*> k208Tags = {"REGS", "CMD",  "PRGB", "PIDX", "PROT",
                                               "IRQC", "IRQL", "IRQA", "IRQF", "IRQP"};
    // For 187, an E of 0xFF means 32 KiB bank 15, cut to 7, so banks 28-31, and the restored flag
    // then puts 23 at $C000. R0 = 255 gives (255 + 256) >> 1 = 255, so CHR 510, 511, and the set
    // swap bit moves it to the upper half. For 248, the last write clears the outer register to
    // uncover R6 as 0xFF & 0x1F = 31 and R7 = 2, which shows that the patched select acted as 7.
    const PatchCase kCases[] = {
        {"187: every field 0xFF",
         k187,
         {},
         k187Tags,
         {0xFF},
         {Fetch(0x2000)},
         {.prg = {kOpenBus, 28, 29, 23, 31},
          .chr = {255, 255, 255, 255, 510, 511, 510, 511},
          .nametables = "AABB",
          .irq = 0}},
        {"187: a fetch count of 48 restarts at 0 (41 quiet)",
         k187,
         {W(0xC000, 0), W(0xE001, 0)},
         {"IRQF"},
         {48},
         RisingFetches(41),
         {.irq = 0}},
        {"187: a fetch count of 48 restarts at 0 (42 fire)",
         k187,
         {W(0xC000, 0), W(0xE001, 0)},
         {"IRQF"},
         {48},
         RisingFetches(42),
         {.irq = 1}},
        {"187: the most negative counter is left alone",
         k187,
         {W(0xE001, 0)},
         {"IRQC"},
         {0x00, 0x00, 0x00, 0x80},
         RisingFetches(100),
         {.irq = 0}},
        {"208: every field 0xFF",
         k208,
         {},
         k208Tags,
         {0xFF},
         {W(0x5800, 0x12), W(0x8001, 9), Fetch(0x2000)},
         {.prg = {kOpenBus, 12, 13, 14, 15}, .chr = {254, 255, 254, 255, 255, 255, 255, 255}, .irq = 0}},
        {"114: mapper bytes 0xFF, then a data write to R7",
         k114,
         {},
         {"MPBY"},
         {0xFF},
         {W(0xC000, 42)},
         {.prg = {kOpenBus, 0, 1, 30, 31}, .chr = {254, 255, 254, 255, 255, 255, 42, 255}}},
        {"114: a counter of 256 is clamped to 255 (fires at line 255)",
         k114,
         {},
         {"IRQC"},
         {0x00, 0x01, 0x00, 0x00},
         {Lines(255)},
         {.irq = 1}},
        {"182: mapper bytes 0xFF, select 7 is page 6",
         k182,
         {},
         {"MPBY"},
         {0xFF},
         {W(0xC000, 42)},
         {.chr = {0, 1, 2, 3, 4, 5, 42, 7}}},
        {"189: a negative counter is clamped to 0 (quiet)",
         k189,
         {W(0xE001, 0)},
         {"IRQC"},
         {0xFF},
         {Lines(300)},
         {.irq = 0}},
        {"248: the most negative counter and latch are clamped to 0",
         k248,
         {W(0xE001, 0)},
         {"IRQC", "IQL1"},
         {0x00, 0x00, 0x00, 0x80},
         {Lines(1)},
         {.irq = 1}},
        {"248: mapper bytes 0xFF: outer 16 KiB bank 15, select 7",
         k248,
         {},
         {"MPBY"},
         {0xFF},
         {W(0x8001, 0x02), W(0x6FFF, 0x00)},
         {.prg = {kAny, 31, 2, 62, 63}}},
    };
    for (const PatchCase& c : kCases) {
        // Patch reports only the tag on failure, so the trace adds which case was running.
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board)) << loaderOutput_;
        for (const Op& op : c.before) Apply(op);
        for (const char* tag : c.tags) Patch(tag, c.bytes);
        ASSERT_NE(StateRestoreHook, nullptr);
        // Patching skips the normal load path, so the hook is called by hand. It has to come after
        // all the patches, since this is where raw values are brought into range, and before the
        // after ops, which would otherwise run on values such as a counter of 256 instead of 255.
        StateRestoreHook(101);
        for (const Op& op : c.after) Apply(op);
        Check(c.name, c.expect);
    }
}

}  // namespace
