// The UNIF boards through the UNIF loader: bank-numbered PRG and CHR chunks, register writes,
// what the CPU and PPU see, and the registers coming back from a saved state.
#include <cstdint>
#include <string>
#include <vector>

#include "board_harness.h"
#include "core/cpu.h"
#include "media/unif.h"

namespace {

using namespace board_harness;

// Stands first in the .prg lists, whose five entries are the 8 KiB banks at $6000, $8000, $A000,
// $C000 and $E000. Rows that do expect something at $6000 put a bank number or kOpenBus there
// instead.
constexpr int kWorkRam = kAny;  // $6000 is not checked by these rows

// A save, writes that scramble the registers, and the load that must undo them.
std::vector<Op> RoundTrip(std::vector<Op> set, const std::vector<Op>& scramble) {
    // The list is taken by value, so the caller's copy can be used again for the next board. The
    // scramble has to leave other banks than the set does, or a load that restores nothing would
    // pass: GNROM set to 0x12 shows PRG 4-7, the scramble 0x00 moves to 0-3, and the row still
    // expects 4-7.
    set.push_back(SaveState());
    set.insert(set.end(), scramble.begin(), scramble.end());
    set.push_back(LoadState());
    return set;
}

// Covers boards with at most one latch, written through the ROM area. PRG numbers count 8 KiB
// banks and CHR numbers 1 KiB banks, so a 32 KiB PRG bank n appears as 4n to 4n+3 and an 8 KiB CHR
// bank n as 8n to 8n+7. For GNROM, 0x21 gives PRG bank 2 and CHR bank 1, hence 8-11 and 8-15.
TEST_F(BoardHarness, UnifDiscreteBoards) {
    // UNROM takes three bits, so 0x0B selects 16 KiB bank 3 at $8000, seen as 6 and 7. The upper
    // half shows 14 and 15, the highest bank three bits can name, even with the 256 KiB chunk,
    // whose last banks are 30 and 31. CPROM keeps two bits: 0x06 is 4 KiB bank 2, RAM KiB 8-11 at
    // $1000, while $0000 stays on KiB 0-3.
    const UnifCase kCases[] = {
        {"GNROM: PRG bits 4-5, CHR bits 0-1",
         {"GNROM"},
         {W(0x8000, 0x21)},
         {.prg = {kWorkRam, 8, 9, 10, 11}, .chr = {8, 9, 10, 11, 12, 13, 14, 15}}},
        {"GNROM keeps only bits 0, 1, 4, 5",
         {"GNROM"},
         {W(0x8000, 0xFF)},
         {.prg = {kWorkRam, 12, 13, 14, 15}, .chr = {24, 25, 26, 27, 28, 29, 30, 31}}},
        {"GNROM round trip",
         {"GNROM"},
         RoundTrip({W(0x8000, 0x12)}, {W(0x8000, 0x00)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {16, 17, 18, 19, 20, 21, 22, 23}}},
        {"CNROM: CHR bits 0-1, PRG fixed",
         {"CNROM"},
         {W(0x8000, 0x0E)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {16, 17, 18, 19, 20, 21, 22, 23}}},
        {"CNROM round trip",
         {"CNROM"},
         RoundTrip({W(0xFFFF, 0x03)}, {W(0x8000, 0x00)}),
         {.chr = {24, 25, 26, 27, 28, 29, 30, 31}}},
        {"UNROM: 16 KiB at $8000 from three bits, CHR RAM",
         {"UNROM", {256}, {}},
         {W(0x8000, 0x0B)},
         {.prg = {kWorkRam, 6, 7, 14, 15},
          .chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)},
          .nametables = "AABB"}},
        {"UNROM round trip",
         {"UNROM", {128}, {}, 1},
         RoundTrip({W(0x8000, 0x05)}, {W(0x8000, 0x02)}),
         {.prg = {kWorkRam, 10, 11, 14, 15}, .nametables = "ABAB"}},
        {"CPROM: 4 KiB of CHR RAM bank 2 at $1000",
         {"CPROM", {32}, {}},
         {W(0x8000, 0x06)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(8), Ram(9), Ram(10), Ram(11)}}},
        {"CPROM round trip",
         {"CPROM", {32}, {}},
         RoundTrip({W(0x8000, 0x03)}, {W(0x8000, 0x01)}),
         {.chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(12), Ram(13), Ram(14), Ram(15)}}},
        {"MHROM: one PRG bit, one CHR bit",
         {"MHROM"},
         {W(0x8000, 0x11)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {8, 9, 10, 11, 12, 13, 14, 15}}},
        {"MHROM masks the banks to one bit",
         {"MHROM"},
         {W(0x8000, 0x32)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"MHROM round trip",
         {"MHROM"},
         RoundTrip({W(0x8000, 0x10)}, {W(0x8000, 0x01)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"NROM-128 with one 16 KiB chunk shows it twice",
         {"NROM-128", {16}, {8}},
         {},
         {.prg = {kWorkRam, 0, 1, 0, 1}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"NROM-256", {"NROM-256", {32}, {8}}, {}, {.prg = {kWorkRam, 0, 1, 2, 3}}},
    };
    for (const UnifCase& c : kCases) Run(c);
}

// Covers two kinds of register interface. The SA and TC-U01 boards take their banks from one
// written value, and the address decides whether the write counts. The 74LS374N and 8259 boards
// take a register number at $4100 and then its value at $4101, so the order of the two writes
// matters.
TEST_F(BoardHarness, UnifSachenBoards) {
    // For SA-016-1M, bits 0-2 are the CHR bank and bit 3 the PRG bank: 0x0D gives CHR 5 (KiB
    // 40-47) and PRG 1 (banks 4-7). TC-U01-1.5M has PRG in bit 2 and CHR from bit 3 up, so 0x2C
    // gives the same pair. The 74LS374N starts with CHR 3; command 4 with 1 adds 4, giving bank 7
    // (56-63), and if command 6 then sets the low bits to 2, the bank is 6 (48-55).
    const UnifCase kCases[] = {
        {"SA-016-1M: $4100 with A8 set",
         {"SA-016-1M"},
         {W(0x4100, 0x0D)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"SA-016-1M ignores A8 clear",
         {"SA-016-1M"},
         {W(0x4200, 0x0D)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"SA-016-1M round trip",
         {"SA-016-1M"},
         RoundTrip({W(0x5F00, 0x0B)}, {W(0x4100, 0x00)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {24, 25, 26, 27, 28, 29, 30, 31}}},
        {"SA-72007: CHR from bit 7",
         {"SA-72007"},
         {W(0x4100, 0x80)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {8, 9, 10, 11, 12, 13, 14, 15}}},
        {"SA-72008",
         {"SA-72008"},
         {W(0x4100, 0x07)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {24, 25, 26, 27, 28, 29, 30, 31}}},
        {"SA-72008 round trip",
         {"SA-72008"},
         RoundTrip({W(0x4100, 0x06)}, {W(0x4100, 0x00)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {16, 17, 18, 19, 20, 21, 22, 23}}},
        {"SA-0036 at $8000",
         {"SA-0036"},
         {W(0x8000, 0x80)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {8, 9, 10, 11, 12, 13, 14, 15}}},
        {"SA-0036 round trip",
         {"SA-0036"},
         RoundTrip({W(0x8000, 0x80)}, {W(0x8000, 0x00)}),
         {.chr = {8, 9, 10, 11, 12, 13, 14, 15}}},
        {"SA-0037 at $C000",
         {"SA-0037"},
         {W(0xC000, 0x0D)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"SA-0037 round trip",
         {"SA-0037"},
         RoundTrip({W(0xC000, 0x0D)}, {W(0x8000, 0x00)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"TC-U01-1.5M: $4102 sets the latch",
         {"TC-U01-1.5M"},
         {W(0x4102, 0x2C)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"TC-U01-1.5M: $4100 only re-applies",
         {"TC-U01-1.5M"},
         {W(0x4102, 0x2C), W(0x4100, 0xFF), W(0x4103, 0)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"TC-U01-1.5M decodes $8102 too",
         {"TC-U01-1.5M"},
         {W(0x8102, 0x08)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {8, 9, 10, 11, 12, 13, 14, 15}}},
        {"TC-U01-1.5M round trip",
         {"TC-U01-1.5M"},
         RoundTrip({W(0x4102, 0x2C)}, {W(0x4102, 0x00)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"74LS374N power: CHR 3, horizontal",
         {"Sachen-74LS374N"},
         {},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {24, 25, 26, 27, 28, 29, 30, 31}, .nametables = "AABB"}},
        {"74LS374N commands 5, 4, 7",
         {"Sachen-74LS374N"},
         {W(0x4100, 5), W(0x4101, 1), W(0x4100, 4), W(0x4101, 1), W(0x4100, 7), W(0x4101, 1)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {56, 57, 58, 59, 60, 61, 62, 63}, .nametables = "ABAB"}},
        {"74LS374N command 6 sets the low CHR bits",
         {"Sachen-74LS374N"},
         {W(0x4100, 4), W(0x4101, 1), W(0x4100, 6), W(0x4101, 0x02)},
         {.chr = {48, 49, 50, 51, 52, 53, 54, 55}}},
        {"74LS374N command 0 resets PRG and CHR",
         {"Sachen-74LS374N"},
         {W(0x4100, 5), W(0x4101, 1), W(0x4100, 0), W(0x4101, 0)},
         {.prg = {kWorkRam, 0, 1, 2, 3}, .chr = {24, 25, 26, 27, 28, 29, 30, 31}}},
        {"74LS374N round trip",
         {"Sachen-74LS374N"},
         RoundTrip({W(0x4100, 5), W(0x4101, 1), W(0x4100, 7), W(0x4101, 1)},
                   {W(0x4100, 5), W(0x4101, 0), W(0x4100, 7), W(0x4101, 0)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .nametables = "ABAB"}},
        {"8259A: PRG in R5, 2 KiB CHR from R0-R3 and R4",
         {"Sachen-8259A"},
         {W(0x4100, 5), W(0x4101, 2), W(0x4100, 0), W(0x4101, 3), W(0x4100, 4), W(0x4101, 1)},
         {.prg = {kWorkRam, 8, 9, 10, 11}, .chr = {44, 45, 34, 35, 32, 33, 34, 35}}},
        {"8259A mirroring 0: three slots on A", {"Sachen-8259A"}, {W(0x4100, 7), W(0x4101, 0)}, {.nametables = "AAAB"}},
        {"8259A mirroring 1 and 3", {"Sachen-8259A"}, {W(0x4100, 7), W(0x4101, 2)}, {.nametables = "AABB"}},
        {"8259A mirroring 3: single screen", {"Sachen-8259A"}, {W(0x4100, 7), W(0x4101, 6)}, {.nametables = "AAAA"}},
        {"8259A with CHR RAM never remaps CHR",
         {"Sachen-8259A", {128}, {}},
         {W(0x4100, 0), W(0x4101, 3), W(0x4100, 4), W(0x4101, 1)},
         {.chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"8259A round trip",
         {"Sachen-8259A"},
         RoundTrip({W(0x4100, 5), W(0x4101, 1), W(0x4100, 0), W(0x4101, 3), W(0x4100, 7), W(0x4101, 4)},
                   {W(0x4100, 5), W(0x4101, 0), W(0x4100, 0), W(0x4101, 0), W(0x4100, 7), W(0x4101, 2)}),
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {12, 13, 2, 3, 0, 1, 2, 3}, .nametables = "ABAB"}},
        {"8259B: R4 outer bits above R0-R3",
         {"Sachen-8259B"},
         {W(0x4100, 0), W(0x4101, 3), W(0x4100, 4), W(0x4101, 1)},
         {.chr = {22, 23, 16, 17, 16, 17, 16, 17}}},
        {"8259B round trip",
         {"Sachen-8259B"},
         RoundTrip({W(0x4100, 1), W(0x4101, 5)}, {W(0x4100, 1), W(0x4101, 0)}),
         {.chr = {0, 1, 10, 11, 0, 1, 0, 1}}},
    };
    // The 8259A puts R4 three bits above R0-R3, doubles the result and adds 0 or 1 by slot. R0 = 3
    // and R4 = 1 give 11, doubled 22, which as a 2 KiB bank is KiB 44 and 45; R1 = 0 gives 8,
    // doubled plus 1 is 17, KiB 34 and 35. The 8259B does not double, so 11 is KiB 22 and 23.
    // Mirroring sits in bits 1-2 of R7: the values 2, 4 and 6 are modes 1, 2 and 3.
    for (const UnifCase& c : kCases) Run(c);
}

// Covers boards whose banks come from several registers, several chunks or the write address, and
// the line counters of two of them. On the 8237 a write to $A000 arms one write to $C000: after 5
// and 7 have been placed, the extra 9 has no effect. Bit 6 of the command trades $8000 with $C000.
TEST_F(BoardHarness, UnifMulticartBoards) {
    // Six chunks of 512 KiB make 384 banks of 8 KiB; the highest one expected below is 381.
    const std::vector<uint32_t> k3MiB = {512, 512, 512, 512, 512, 512};
    // Super24in1SC03 adds its outer bank instead of OR-ing it. Outer 159 counts 16 KiB, so it
    // starts at 8 KiB bank 318. With size 0 the inner numbers keep six bits, and the fixed bank 62
    // becomes 318 + 62 = 380. At power on they keep two bits, 62 becomes 2, and the slot shows
    // 320. The outer CHR value 1 adds 8 KiB, so R2 = 5 is seen as 13.
    const UnifCase kCases[] = {
        {"8237 power: R2 at $8000, R4 at $A000",
         {"8237"},
         {},
         {.prg = {kWorkRam, 0, 0, 14, 15}, .chr = {0, 1, 0, 1, 0, 0, 0, 0}}},
        {"8237 armed writes",
         {"8237"},
         {W(0xA000, 2), W(0xC000, 5), W(0xA000, 4), W(0xC000, 7), W(0xC000, 9)},
         {.prg = {kWorkRam, 5, 7, 14, 15}}},
        {"8237 command bit 6 swaps",
         {"8237"},
         {W(0xA000, 2), W(0xC000, 5), W(0xA000, 0x40)},
         {.prg = {kWorkRam, 14, 0, 5, 15}}},
        {"8237 MAST 32 KiB", {"8237"}, {W(0x5000, 0xA4)}, {.prg = {kWorkRam, 8, 9, 10, 11}}},
        {"8237 MAST 16 KiB twice", {"8237"}, {W(0x5000, 0x83)}, {.prg = {kWorkRam, 6, 7, 6, 7}}},
        {"8237 CHR with the outer bit",
         {"8237", {128}, {512}},
         {W(0xA000, 0), W(0xC000, 6), W(0x5001, 4)},
         {.chr = {262, 263, 256, 257, 256, 256, 256, 256}}},
        {"8237 mirroring", {"8237"}, {W(0x8000, 0x80)}, {.nametables = "AABB"}},
        {"8237 counter", {"8237"}, {W(0xF000, 2), Lines(1)}, {.irq = 0}},
        {"8237 counter reaches 0", {"8237"}, {W(0xF000, 2), Lines(3)}, {.irq = 1}},
        {"8237 $E000 releases", {"8237"}, {W(0xF000, 1), Lines(1), W(0xE000, 0)}, {.irq = 0}},
        {"8237 round trip",
         {"8237"},
         RoundTrip({W(0xA000, 2), W(0xC000, 5), W(0x5000, 0x00), W(0xA000, 0x80)},
                   {W(0xA000, 2), W(0xC000, 1), W(0xA000, 0x00)}),
         {.prg = {kWorkRam, 5, 0, 14, 15}, .chr = {0, 1, 0, 1, 0, 0, 0, 0}}},
        {"H2288 power: R5 = 1", {"H2288"}, {}, {.prg = {kWorkRam, 0, 1, 14, 15}, .chr = {0, 1, 0, 1, 0, 0, 0, 0}}},
        {"H2288 R4 and swap",
         {"H2288"},
         {W(0x8000, 4), W(0x8001, 6), W(0x8000, 0x44)},
         {.prg = {kWorkRam, 14, 1, 6, 15}}},
        {"H2288 scrambled CHR",
         {"H2288"},
         {W(0x8000, 0), W(0x8001, 3), W(0x8000, 1), W(0x8001, 9), W(0x8000, 0x80)},
         {.chr = {0, 9, 0, 0, 6, 7, 0, 1}}},
        {"H2288 mirroring", {"H2288"}, {W(0xA000, 0)}, {.nametables = "ABAB"}},
        {"H2288 ignores $5000 writes", {"H2288"}, {W(0x5000, 0xFF)}, {.prg = {kWorkRam, 0, 1, 14, 15}}},
        {"MARIO1-MALEE2: chunk 1 at $6000, 32 KiB at $8000",
         {"MARIO1-MALEE2", {32, 8}, {8}},
         {},
         {.prg = {4, 0, 1, 2, 3}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"MARIO1-MALEE2 without chunk 1", {"MARIO1-MALEE2", {32}, {8}}, {}, {.prg = {kOpenBus, 0, 1, 2, 3}}},
        {"NovelDiamond: the address decides",
         {"NovelDiamond9999999in1"},
         {W(0x8005, 0x00)},
         {.prg = {kWorkRam, 4, 5, 6, 7}, .chr = {40, 41, 42, 43, 44, 45, 46, 47}}},
        {"NovelDiamond round trip",
         {"NovelDiamond9999999in1"},
         RoundTrip({W(0xFF06, 0xFF)}, {W(0x8000, 0)}),
         {.prg = {kWorkRam, 8, 9, 10, 11}, .chr = {48, 49, 50, 51, 52, 53, 54, 55}}},
        {"Supervision16in1 power: the menu chunk",
         {"Supervision16in1", {512, 0, 0, 0, 32}, {}},
         {},
         {.prg = {15, 64, 65, 66, 67},
          .chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)},
          .nametables = "ABAB"}},
        {"Supervision16in1 game mode locks $6000",
         {"Supervision16in1", {512, 0, 0, 0, 32}, {}},
         {W(0x6000, 0x31), W(0x6000, 0x00), W(0x8000, 3)},
         {.prg = {31, 22, 23, 30, 31}, .nametables = "AABB"}},
        {"Supervision16in1 with PRG0 only",
         {"Supervision16in1", {128}, {}},
         {},
         {.prg = {15, kOpenBus, kOpenBus, kOpenBus, kOpenBus}}},
        {"Supervision16in1 round trip",
         {"Supervision16in1", {512, 0, 0, 0, 32}, {}},
         RoundTrip({W(0x6000, 0x11), W(0x8000, 2)}, {W(0x8000, 5)}),
         {.prg = {31, 20, 21, 30, 31}}},
        {"Super24in1SC03 power: outer 159, CHR RAM",
         {"Super24in1SC03", k3MiB, {128}},
         {},
         {.prg = {kWorkRam, 318, 319, 320, 321},
          .chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"Super24in1SC03 size 0: 64 banks",
         {"Super24in1SC03", k3MiB, {128}},
         {W(0x5FF0, 0)},
         {.prg = {kWorkRam, 318, 319, 380, 381}, .chr = {0, 1, 0, 1, 0, 0, 0, 0}}},
        {"Super24in1SC03 outer CHR",
         {"Super24in1SC03", k3MiB, {128}},
         {W(0x5FF0, 0), W(0x8000, 2), W(0x8001, 5), W(0x5FF2, 1)},
         {.chr = {8, 9, 8, 9, 13, 8, 8, 8}}},
        {"Super24in1SC03 outer PRG",
         {"Super24in1SC03", k3MiB, {128}},
         {W(0x5FF0, 4), W(0x5FF1, 0), W(0x8000, 6), W(0x8001, 2)},
         {.prg = {kWorkRam, 2, 1, 2, 3}}},
        {"Super24in1SC03 interrupt after the counter passes 0",
         {"Super24in1SC03", k3MiB, {128}},
         {W(0xC000, 1), W(0xC001, 0), W(0xE001, 0), Lines(1)},
         {.irq = 0}},
        {"Super24in1SC03 interrupt",
         {"Super24in1SC03", k3MiB, {128}},
         {W(0xC000, 1), W(0xC001, 0), W(0xE001, 0), Lines(2)},
         {.irq = 1}},
        {"Super24in1SC03 $E000 releases",
         {"Super24in1SC03", k3MiB, {128}},
         {W(0xC000, 0), W(0xC001, 0), W(0xE001, 0), Lines(1), W(0xE000, 0)},
         {.irq = 0}},
        {"Super24in1SC03 mirroring", {"Super24in1SC03", k3MiB, {128}}, {W(0xA000, 1)}, {.nametables = "AABB"}},
        {"Super24in1SC03 round trip",
         {"Super24in1SC03", k3MiB, {128}},
         RoundTrip({W(0x5FF0, 0), W(0x8000, 6), W(0x8001, 9)},
                   {W(0x5FF0, 36), W(0x8000, 6), W(0x8001, 0), W(0x8000, 0)}),
         {.prg = {kWorkRam, 327, 319, 380, 381}}},
    };
    // Supervision16in1 numbers banks across its chunks: chunk 0 holds 0-63, so the 32 KiB menu in
    // chunk 4 is 64-67. In game mode 0x31 picks block 1, banks 16-31; the value 3 at $8000 then
    // gives 16 + 6 = 22 and 23, and the block's last two stay at $C000. NovelDiamond decodes the
    // address: $8005 ends in 5, which is the CHR bank, and its lowest two bits, 1, are the PRG
    // bank.
    for (const UnifCase& c : kCases) Run(c);
}

// The board drives bit 0 alone, and the other seven bits stay what the data bus held. In the five
// cases bit 0 is 0 exactly where A8 is set and A0 is clear, as at $5100 and $5F00.
TEST_F(BoardHarness, H2288ProtectionReadsBitZero) {
    ASSERT_TRUE(LoadUnif({"H2288"})) << loaderOutput_;
    struct Case {
        uint16_t address;
        uint8_t bit0;
    };
    const Case kCases[] = {{0x5100, 0}, {0x5101, 1}, {0x5000, 1}, {0x5F00, 0}, {0x5E01, 1}};
    for (const Case& c : kCases) {
        // Set again for each case, so that an earlier read cannot have changed it. 0xA5 is odd, so
        // a 0 in bit 0 must come from the board.
        Cpu::cpu.dataBus = 0xA5;
        uint8_t value = CpuRead(c.address);
        EXPECT_EQ(value & 1, c.bit0) << std::hex << c.address;
        EXPECT_EQ(value & 0xFE, 0xA4) << std::hex << c.address;
    }
}

// Two addresses get different values, 0x5C and 0xC5, so that one cell answering at both would be
// noticed.
TEST_F(BoardHarness, Mario1Malee2HasRamAt7000) {
    ASSERT_TRUE(LoadUnif({"MARIO1-MALEE2", {32, 8}, {8}})) << loaderOutput_;
    CpuWrite(0x7123, 0x5C);
    CpuWrite(0x77FF, 0xC5);
    EXPECT_EQ(CpuRead(0x7123), 0x5C);
    EXPECT_EQ(CpuRead(0x77FF), 0xC5);
    // The saved state has to carry the RAM bytes as well: 0x00 is written after the save, so 0x5C
    // can come back only through the load.
    Apply(SaveState());
    CpuWrite(0x7123, 0x00);
    Apply(LoadState());
    EXPECT_EQ(CpuRead(0x7123), 0x5C);
    // The second chunk at $6000 is ROM.
    CpuWrite(0x6010, 0x00);
    // The 32 KiB of chunk 0 are banks 0-3, which makes the 8 KiB chunk 1 bank 4.
    EXPECT_EQ(PrgSlot(0x6000, false), 4);
}

// Every UNIF name of the MMC1, MMC3 and MMC5 families, loaded from a UNIF file: a PRG bank and the
// mirroring written, then saved, scrambled and loaded back.
TEST_F(BoardHarness, UnifNamesOfTheMmcFamilies) {
    // Equal letters in nametables mean the same memory, one letter per slot, so ABAB is vertical
    // mirroring. TR1ROM and TVROM are four-screen boards and expect ABXX after the same write.
    struct Row {
        const char* board;
        bool chrRom;             // the board's files carry CHR chunks
        const char* nametables;  // after the mirroring write; null when the board has its own
    };
    const Row kMmc1[] = {{"SAROM", true, "ABAB"}, {"SBROM", true, "ABAB"},  {"SCROM", true, "ABAB"},
                         {"SEROM", true, "ABAB"}, {"SGROM", false, "ABAB"}, {"SKROM", true, "ABAB"},
                         {"SLROM", true, "ABAB"}, {"SL1ROM", true, "ABAB"}, {"SNROM", false, "ABAB"},
                         {"SOROM", false, "ABAB"}};
    // Control $0E (vertical, 16 KiB at $8000), then PRG register 3, five serial writes each.
    const std::vector<Op> kMmc1Set = {W(0x8000, 0), W(0x8000, 1), W(0x8000, 1), W(0x8000, 1), W(0x8000, 0),
                                      W(0xE000, 1), W(0xE000, 1), W(0xE000, 0), W(0xE000, 0), W(0xE000, 0)};
    // Five zero bits put 16 KiB bank 0 at $8000. The serial port takes the lowest bit first, so
    // the set's 1, 1, 0, 0, 0 are 3, seen as banks 6 and 7. With fewer than five writes the
    // register would not change and the next value would begin in the middle.
    const std::vector<Op> kMmc1Scramble = {W(0xE000, 0), W(0xE000, 0), W(0xE000, 0), W(0xE000, 0), W(0xE000, 0)};
    for (const Row& row : kMmc1) {
        UnifBoard board{row.board, {128}, row.chrRom ? std::vector<uint32_t>{128} : std::vector<uint32_t>{}};
        std::string name = std::string(row.board) + " (MMC1)";
        Run(UnifCase{name.c_str(),
                     board,
                     RoundTrip(kMmc1Set, kMmc1Scramble),
                     {.prg = {kAny, 6, 7, 14, 15}, .nametables = row.nametables}});
    }

    // TLSROM and TKSROM have null because they choose nametables through the CHR registers and not
    // through $A000.
    const Row kMmc3[] = {{"HKROM", true, "ABAB"},   {"TGROM", false, "ABAB"}, {"TR1ROM", true, "ABXX"},
                         {"TEROM", true, "ABAB"},   {"TFROM", true, "ABAB"},  {"TLROM", true, "ABAB"},
                         {"TKROM", true, "ABAB"},   {"TSROM", true, "ABAB"},  {"TLSROM", true, nullptr},
                         {"TKSROM", true, nullptr}, {"TQROM", true, "ABAB"},  {"TVROM", true, "ABXX"}};
    // Register 6 is the 8 KiB bank at $8000 and register 2 the 1 KiB CHR bank at $1000. The
    // scramble changes both and the mirroring, so 3, 5 and ABAB have to come from the load.
    const std::vector<Op> kMmc3Set = {W(0x8000, 6), W(0x8001, 3), W(0x8000, 2), W(0x8001, 5), W(0xA000, 0)};
    const std::vector<Op> kMmc3Scramble = {W(0x8000, 6), W(0x8001, 0), W(0x8000, 2), W(0x8001, 0), W(0xA000, 1)};
    for (const Row& row : kMmc3) {
        UnifBoard board{row.board, {128}, row.chrRom ? std::vector<uint32_t>{128} : std::vector<uint32_t>{}};
        std::string name = std::string(row.board) + " (MMC3)";
        // Register 7 is not written, so bank 1 at $A000 is its power-on value; 14 and 15 are the
        // last two banks of 128 KiB.
        Expect expect{.prg = {kAny, 3, 1, 14, 15}, .nametables = row.nametables};
        // Slot 4 is the KiB at $1000. TGROM, the one row with CHR RAM, keeps Expect's default
        // there.
        if (row.chrRom) expect.chr[4] = 5;
        Run(UnifCase{name.c_str(), board, RoundTrip(kMmc3Set, kMmc3Scramble), expect});
    }

    const char* const kMmc5[] = {"EWROM", "EKROM", "ELROM", "ETROM"};
    // 8 KiB mode, ROM bank 5 at $8000 and 7 at $E000, vertical nametables.
    const std::vector<Op> kMmc5Set = {W(0x5100, 3), W(0x5114, 0x85), W(0x5117, 0x87), W(0x5105, 0x44)};
    // Puts bank 0 at both addresses and all slots on the first nametable, so none of the expected
    // values holds before the load.
    const std::vector<Op> kMmc5Scramble = {W(0x5114, 0x80), W(0x5117, 0x80), W(0x5105, 0x00)};
    for (const char* board : kMmc5) {
        std::string name = std::string(board) + " (MMC5)";
        Run(UnifCase{name.c_str(),
                     {board},
                     RoundTrip(kMmc5Set, kMmc5Scramble),
                     {.prg = {kAny, 5, kAny, kAny, 7}, .nametables = "ABAB"}});
    }
}

}  // namespace
