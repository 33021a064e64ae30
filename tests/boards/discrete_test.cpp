// Discrete-logic boards: each latch's PRG, CHR and mirroring decoding, the boards with memory of
// their own, and their state round trips.
#include <cstring>

#include "board_harness.h"
#include "boards/mapper_framework.h"
#include "core/input_ports.h"

namespace {

using namespace board_harness;

using PrgBanks = std::array<int, 5>;
using ChrBanks = std::array<int, 8>;

// 8 KiB banks at $8000, $A000, $C000, $E000 ($6000 unchecked).
constexpr PrgBanks Prg(int a, int b, int c, int d) {
    // The $6000 slot is set to kAny, so a case built with this helper makes no claim about that
    // window. Cases that care whether RAM, ROM or open bus shows there spell out the five slots
    // themselves.
    return {kAny, a, b, c, d};
}
constexpr PrgBanks Prg32(int bank) {
    // Prg32(3) is 12, 13, 14, 15, the last 32 KiB of the 128 KiB image that Rom() asks for by
    // default.
    return Prg(4 * bank, 4 * bank + 1, 4 * bank + 2, 4 * bank + 3);
}
// 16 KiB banks at $8000 and $C000.
constexpr PrgBanks Prg16(int low, int high) {
    // Prg16(3, 7) is 6, 7, 14, 15. Bank 7 is the last 16 KiB of a 128 KiB image, so a 7 in second
    // place usually stands for a fixed upper half.
    return Prg(2 * low, 2 * low + 1, 2 * high, 2 * high + 1);
}
constexpr ChrBanks Chr8(int bank) {
    ChrBanks pages{};
    // CHR expectations count in 1 KiB pages whatever window the board switches: Chr8(3) is pages
    // 24 to 31.
    for (int i = 0; i < 8; ++i) pages[i] = 8 * bank + i;
    return pages;
}
// 4 KiB banks at $0000 and $1000.
constexpr ChrBanks Chr4(int low, int high) {
    ChrBanks pages{};
    for (int i = 0; i < 4; ++i) {
        // Both windows are filled in one pass: Chr4(21, 3) gives pages 84 to 87 at $0000 and 12 to
        // 15 at $1000.
        pages[i] = 4 * low + i;
        pages[4 + i] = 4 * high + i;
    }
    return pages;
}
// 4 KiB banks of a RAM chip at $0000 and $1000.
constexpr ChrBanks Ram4(int low, int high) {
    ChrBanks pages{};
    for (int i = 0; i < 4; ++i) {
        // Ram() keeps a RAM page distinct from the ROM page of the same number, so a board that
        // showed ROM here would not match. Ram4(0, 3) is RAM pages 0 to 3, then 12 to 15.
        pages[i] = Ram(4 * low + i);
        pages[4 + i] = Ram(4 * high + i);
    }
    return pages;
}
// The first 8 KiB of a RAM chip in order. The mapper 185 cases also expect it while CHR ROM is
// disabled, because the blank block reads back as these pages; DiscreteSpecialReads checks that
// the block holds 0xFF and cannot be written.
constexpr ChrBanks kChrRam = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)};

// The default sizes give 4 PRG banks of 32 KiB, 8 of 16 KiB or 16 of 8 KiB, and 16 CHR banks of 8
// KiB; larger bank numbers in the cases wrap to these counts. A chrKiB of 0 asks for CHR RAM. The
// header flags stay 0, which the common set-up turns into horizontal mirroring, so ABAB or a
// single screen in a case comes from the board.
constexpr Board Rom(int mapper, int prgKiB = 128, int chrKiB = 128) {
    return {.mapper = mapper, .prgKiB = prgKiB, .chrKiB = chrKiB};
}

// Views left out of an expectation are not compared, so a row names just what its writes should
// decide. Where a row writes twice, the first write often moves the board off its power state. For
// mapper 7, 0x03 selects bank 3 before 0x10 selects bank 0 and the other screen; had the second
// write changed only the screen, bank 3 would still show.
TEST_F(BoardHarness, DiscreteLatchesSwitchPrg) {
    // Mapper 97 splits the value: 0x43 is bank 3 with top bits 01 for horizontal, 0x83 has 10 for
    // vertical, and 0x02 or 0xC1 switch the bank but leave the mirroring. Mapper 92 takes
    // everything from the address, so its data byte is 0: $80B5 is register B with bank 5, and the
    // same register from $9000 up has no effect. Mapper 94 drops the two low bits, 0x0C >> 2 = 3.
    const Case kCases[] = {
        {"2: bank 9 of 8 is bank 1, $C000 stays last",
         Rom(2, 128, 0),
         {W(0x8000, 9)},
         {.prg = {kRam, 2, 3, 14, 15}, .chr = kChrRam}},
        // $8001 holds 0x80: a board with bus conflicts would see 0 there.
        {"2: the value is taken whole, without a bus conflict", Rom(2, 128, 0), {W(0x8001, 6)}, {.prg = Prg16(6, 7)}},
        {"2: a write at $C000 switches $8000 too", Rom(2, 128, 0), {W(0xC000, 3)}, {.prg = Prg16(3, 7)}},
        {"7: power", Rom(7), {}, {.prg = Prg32(0), .nametables = "AAAA"}},
        {"7: 0x10 is single-screen 1 and PRG 0",
         Rom(7),
         {W(0x8000, 0x03), W(0x8000, 0x10)},
         {.prg = Prg32(0), .nametables = "BBBB"}},
        {"7: bank 3 on nametable 0",
         Rom(7),
         {W(0x8000, 0x13), W(0xFFFF, 0x03)},
         {.prg = Prg32(3), .nametables = "AAAA"}},
        {"94: bits 2-7", Rom(94), {W(0x8000, 0x0C)}, {.prg = Prg16(3, 7)}},
        {"180: switches $C000, $8000 stays first", Rom(180), {W(0x8000, 5)}, {.prg = Prg16(0, 5)}},
        {"241: 32 KiB from the whole value", Rom(241), {W(0x8000, 3)}, {.prg = Prg32(3)}},
        {"241: $5000-$5FFF does nothing", Rom(241), {W(0x5000, 3)}, {.prg = Prg32(0)}},
        {"71: $C000-$FFFF switches $8000", Rom(71), {W(0xC000, 5)}, {.prg = Prg16(5, 7)}},
        {"71: $8000 and $A000 do nothing",
         Rom(71),
         {W(0x8000, 3), W(0xA000, 3)},
         {.prg = Prg16(0, 7), .nametables = "AABB"}},
        {"71: $9000 selects the screen", Rom(71), {W(0x9000, 0x10)}, {.nametables = "BBBB"}},
        {"97: power shows the last bank twice", Rom(97), {}, {.prg = Prg16(7, 7)}},
        {"97: $C000 switches, 64-127 horizontal",
         Rom(97),
         {W(0x8000, 0x01), W(0x8000, 0x43)},
         {.prg = Prg16(7, 3), .nametables = "AABB"}},
        {"97: 128-191 vertical", Rom(97), {W(0x8000, 0x83)}, {.nametables = "ABAB"}},
        {"97: 0-63 and 192-255 keep the mirroring",
         Rom(97),
         {W(0x8000, 0x83), W(0x8000, 0x02), W(0x8000, 0xC1)},
         {.prg = Prg16(7, 1), .nametables = "ABAB"}},
        {"83: 32 KiB NROM-like",
         Rom(83, 32, 8),
         {W(0x8000, 3), W(0xC000, 0xFF)},
         {.prg = {kRam, 0, 1, 2, 3}, .chr = Chr8(0)}},
        {"83: common set-up only", Rom(83), {W(0x8000, 3)}, {.prg = Prg16(0, 7), .chr = Chr8(0)}},
        {"92: below $9000 register B switches $C000", Rom(92), {W(0x80B5, 0)}, {.prg = Prg16(0, 5)}},
        {"92: from $9000 register D switches $C000", Rom(92), {W(0x90D6, 0)}, {.prg = Prg16(0, 6)}},
        {"92: register B from $9000 does nothing",
         Rom(92),
         {W(0x90B5, 0), W(0x80D5, 0)},
         {.prg = Prg16(0, 7), .chr = Chr8(0)}},
    };
    for (const Case& c : kCases) Run(c);
}

// Windows of different widths share one page count here. Mapper 184 writes 0x35: the low window
// takes 53 mod 32 = 21, which is pages 84 to 87, and the high window takes the upper nibble, 3.
// Mapper 193 gives its values in 1 KiB units, so 0x14 shows pages 20 to 23, while mapper 246
// counts 2 KiB banks, so 9 shows pages 18 and 19.
TEST_F(BoardHarness, DiscreteLatchesSwitchChr) {
    // Registers not written keep their power values, which is why untouched windows still have
    // numbers to match. In the first mapper 246 row register 5 was never written and still shows
    // bank 1, pages 2 and 3. For mapper 244 the address alone carries the bank, so the value 0xFF
    // at $80A8 does not matter; $8064 and $80E5 lie just outside its two ranges.
    const Case kCases[] = {
        {"3: bank 0x13 of 16 is bank 3", Rom(3), {W(0x8000, 0x13)}, {.prg = Prg16(0, 7), .chr = Chr8(3)}},
        {"87: bits 1-7", Rom(87), {W(0x6000, 0x06)}, {.chr = Chr8(3)}},
        {"87: also through $8000", Rom(87), {W(0xFFFF, 0x0A)}, {.chr = Chr8(5)}},
        // The $0000 bank takes the whole value, masked by the 32 banks.
        {"184: two 4 KiB banks", Rom(184), {W(0x6000, 0x35)}, {.chr = Chr4(21, 3)}},
        {"156: 1 KiB pages and PRG at $C010",
         Rom(156),
         {W(0xC000, 9), W(0xC003, 10), W(0xC008, 20), W(0xC00B, 21), W(0xC010, 3)},
         {.prg = Prg16(3, 7), .chr = {9, 1, 2, 10, 20, 5, 6, 21}, .nametables = "AAAA"}},
        {"156: $C004 and $C011 do nothing",
         Rom(156),
         {W(0xC004, 9), W(0xC011, 3)},
         {.prg = Prg16(0, 7), .chr = Chr8(0)}},
        {"193: three CHR windows and an 8 KiB PRG bank",
         Rom(193),
         {W(0x6000, 0x14), W(0x6001, 0x0A), W(0x6002, 0x0C), W(0x6003, 5)},
         {.prg = {kOpenBus, 5, 13, 14, 15}, .chr = {20, 21, 22, 23, 10, 11, 12, 13}}},
        {"193: decoded by the low two address bits",
         Rom(193),
         {W(0x4018, 0x04), W(0x7FFF, 2)},
         {.prg = {kAny, 2, 13, 14, 15}, .chr = {4, 5, 6, 7, 4, 5, 6, 7}}},
        {"246: four 8 KiB PRG and four 2 KiB CHR registers",
         Rom(246),
         {W(0x6000, 3), W(0x6001, 4), W(0x6002, 5), W(0x6003, 6), W(0x6004, 1), W(0x6007, 9)},
         {.prg = Prg(3, 4, 5, 6), .chr = {2, 3, 2, 3, 4, 5, 18, 19}}},
        {"246: decoded by A & $F007", Rom(246), {W(0x6008, 7), W(0x8000, 9)}, {.prg = {kAny, 7, 1, 14, 15}}},
        {"244: PRG from the address", Rom(244), {W(0x8066, 0)}, {.prg = Prg32(1), .chr = Chr8(0)}},
        {"244: CHR from the address", Rom(244), {W(0x80A8, 0xFF)}, {.prg = Prg32(0), .chr = Chr8(3)}},
        {"244: outside both ranges", Rom(244), {W(0x8064, 0), W(0x80E5, 0)}, {.prg = Prg32(0), .chr = Chr8(0)}},
        {"92: register 7 below $9000, E from $9000", Rom(92), {W(0x8073, 0)}, {.chr = Chr8(3)}},
        {"92: register E", Rom(92), {W(0x90E4, 0)}, {.chr = Chr8(4)}},
    };
    for (const Case& c : kCases) Run(c);
}

// Several of these latches scatter or share bits. Mapper 89 with 0xB5 takes PRG 3 from bits 4-6
// and CHR 5 + 8 = 13 from bits 0-2 and bit 7. Mapper 79 with 0x0B uses bit 3 twice, for PRG 1 and
// as part of CHR 11. Mapper 107 with 0x05 uses the whole value as CHR 5 and the value shifted
// right once as PRG 2.
TEST_F(BoardHarness, DiscreteLatchesSwitchBoth) {
    // In the first mapper 144 row the second write lands in PRG bank 1, where the ROM byte is
    // 0x20. Its clear bit 0 replaces the set one in 0xF1 and brings PRG back to 0, while bits 4-6
    // still give CHR 7. Mapper 242 at $8028 asks for bank 5, which wraps to 1 of 4. The mapper 89
    // row with flags6 = 1 has a header that asks for vertical, so AABB shows that the board's own
    // cleared byte decides.
    const Case kCases[] = {
        {"8: 16 KiB from bits 3-7, CHR from 0-2", Rom(8), {W(0x8000, 0x2E)}, {.prg = Prg16(5, 1), .chr = Chr8(6)}},
        {"11: PRG low, CHR high", Rom(11), {W(0x8000, 0x21)}, {.prg = Prg32(1), .chr = Chr8(2)}},
        {"66: CHR low, PRG high, from $6000", Rom(66), {W(0x6000, 0x12)}, {.prg = Prg32(1), .chr = Chr8(2)}},
        {"66: also through $8000", Rom(66), {W(0x8000, 0x21)}, {.prg = Prg32(2), .chr = Chr8(1)}},
        {"140: only $6000-$7FFF", Rom(140), {W(0x6000, 0x21), W(0x8000, 0x33)}, {.prg = Prg32(2), .chr = Chr8(1)}},
        {"70: PRG high, CHR low", Rom(70), {W(0x8000, 0x35)}, {.prg = Prg16(3, 7), .chr = Chr8(5)}},
        {"152: bit 7 selects the screen",
         Rom(152),
         {W(0x8000, 0xA3)},
         {.prg = Prg16(2, 7), .chr = Chr8(3), .nametables = "BBBB"}},
        {"152: power on nametable 0", Rom(152), {}, {.nametables = "AAAA"}},
        {"78: bit 3 selects the screen",
         Rom(78),
         {W(0x8000, 0x5B)},
         {.prg = Prg16(3, 7), .chr = Chr8(5), .nametables = "BBBB"}},
        {"89: CHR bit 3 from value bit 7",
         Rom(89),
         {W(0x8000, 0xB5)},
         {.prg = Prg16(3, 7), .chr = Chr8(13), .nametables = "AAAA"}},
        {"89: from power the nametables follow the cleared mirroring byte, as a restore does",
         {.mapper = 89, .prgKiB = 128, .chrKiB = 128, .flags6 = 1},
         {},
         {.nametables = "AABB"}},
        {"89: bit 3 nametable 1",
         Rom(89),
         {W(0x8000, 0x08)},
         {.prg = Prg16(0, 7), .chr = Chr8(0), .nametables = "BBBB"}},
        {"93: bit 0 set is horizontal", Rom(93), {W(0x8000, 0x51)}, {.prg = Prg16(5, 7), .nametables = "AABB"}},
        {"93: bit 0 clear is vertical", Rom(93), {W(0x8000, 0x50)}, {.nametables = "ABAB"}},
        {"144: bit 0 comes from the ROM, not from the value",
         Rom(144),
         {W(0x8400, 0x30), W(0x8000, 0xF1)},  // $8400 holds 0x01, then $8000 in bank 1 holds 0x20
         {.prg = Prg32(0), .chr = Chr8(7)}},
        {"144: a ROM byte with bit 0 set", Rom(144), {W(0x8400, 0x30)}, {.prg = Prg32(1), .chr = Chr8(3)}},
        {"86: CHR bit 2 from value bit 6", Rom(86), {W(0x6000, 0x62)}, {.prg = Prg32(2), .chr = Chr8(6)}},
        {"86: $7000 does nothing", Rom(86), {W(0x7000, 0x62)}, {.prg = Prg16(0, 7), .chr = Chr8(0)}},
        {"107: PRG from bits 1-2", Rom(107), {W(0x8000, 0x05)}, {.prg = Prg32(2), .chr = Chr8(5)}},
        {"113: the low range sets both", Rom(113), {W(0x4100, 0x1A)}, {.prg = Prg32(3), .chr = Chr8(2)}},
        {"113: the ROM range sets PRG only",
         Rom(113),
         {W(0x4100, 0x1A), W(0x8000, 0x02)},
         {.prg = Prg32(2), .chr = Chr8(2)}},
        {"79: power shows the last 32 KiB", Rom(79), {}, {.prg = Prg32(3)}},
        {"79: $4100 sets PRG and CHR", Rom(79), {W(0x4100, 0x0B)}, {.prg = Prg32(1), .chr = Chr8(11)}},
        {"79: elsewhere only CHR", Rom(79), {W(0x4200, 0x08), W(0x8000, 0x03)}, {.prg = Prg32(3), .chr = Chr8(3)}},
        {"79: work RAM stays", Rom(79), {W(0x6000, 0x05)}, {.prg = {kRam, 12, 13, 14, 15}, .chr = Chr8(0)}},
        {"240: the low range", Rom(240), {W(0x4020, 0x23)}, {.prg = Prg32(2), .chr = Chr8(3)}},
        {"240: the ROM range does nothing", Rom(240), {W(0x8000, 0x23)}, {.prg = Prg16(0, 7), .chr = Chr8(0)}},
        {"242: PRG from A bits 3-6, vertical", Rom(242), {W(0x8028, 0)}, {.prg = Prg32(1), .nametables = "ABAB"}},
        {"242: horizontal", Rom(242), {W(0x8000, 1)}, {.prg = Prg32(0), .nametables = "AABB"}},
        {"242: single-screen 0", Rom(242), {W(0x8000, 2)}, {.nametables = "AAAA"}},
        {"242: single-screen 1", Rom(242), {W(0x8018, 3)}, {.prg = Prg32(3), .nametables = "BBBB"}},
        {"34: $7FFD and the two CHR registers",
         Rom(34),
         {W(0x7FFD, 2), W(0x7FFE, 5), W(0x7FFF, 6)},
         {.prg = Prg32(2), .chr = Chr4(5, 6)}},
        {"34: $8000-$FFFF is PRG", Rom(34), {W(0x7FFD, 2), W(0xC000, 1)}, {.prg = Prg32(1), .chr = Chr8(0)}},
        {"72: bit 7 latches PRG", Rom(72), {W(0x8000, 0x83)}, {.prg = Prg16(3, 7), .chr = Chr8(0)}},
        {"72: bit 6 latches CHR", Rom(72), {W(0x6000, 0x45)}, {.prg = Prg16(0, 7), .chr = Chr8(5)}},
        {"72: neither bit latches nothing", Rom(72), {W(0x8000, 0x05)}, {.prg = Prg16(0, 7), .chr = Chr8(0)}},
        {"77: power, CHR RAM above $0800",
         Rom(77),
         {},
         {.prg = Prg32(0), .chr = {0, 1, Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"77: 2 KiB CHR ROM and 32 KiB PRG",
         Rom(77),
         {W(0x6000, 0x32)},
         {.prg = Prg32(2), .chr = {6, 7, Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Mapper 96 builds its $0000 page from two sources: bit 2 of the latch picks the upper or lower 16
// KiB, and address bits 8-9 of a nametable fetch pick the 4 KiB page inside it. After 0x05 and a
// fetch at $2600 that is 4 + 2 = 6, while $1000 stays on the last page of the half, 7. The order
// of the two must not matter, so one row fetches first and writes afterwards.
TEST_F(BoardHarness, DiscreteBoardsWithOwnMemory) {
    // Mapper 234 combines an outer and an inner register. With bit 6 of the outer clear, outer
    // 0x03 and inner 0x21 give PRG 3 and CHR 3 * 4 + 2 = 14. With it set, outer 0xC5 loses its
    // lowest bank bit to the inner 0x31: PRG is 4 + 1 = 5 and CHR is 4 * 4 + 3 = 19. Once the
    // outer register is nonzero, further writes and reads leave it alone until a reset.
    const Case kCases[] = {
        {"13: power", Rom(13, 128, 0), {}, {.prg = Prg32(0), .chr = Ram4(0, 0)}},
        {"13: $1000 switches, $0000 stays page 0",
         Rom(13, 128, 0),
         {W(0x8000, 0x23)},
         {.prg = Prg32(2), .chr = Ram4(0, 3)}},
        {"96: power", Rom(96, 128, 0), {}, {.prg = Prg32(0), .chr = Ram4(0, 3), .nametables = "AAAA"}},
        {"96: the outer bit selects the upper 16 KiB",
         Rom(96, 128, 0),
         {W(0x8000, 0x05)},
         {.prg = Prg32(1), .chr = Ram4(4, 7)}},
        {"96: a nametable fetch selects $0000",
         Rom(96, 128, 0),
         {W(0x8000, 0x05), Fetch(0x2600)},
         {.prg = Prg32(1), .chr = Ram4(6, 7)}},
        {"96: the attribute fetch counts, pattern and palette fetches do not",
         Rom(96, 128, 0),
         {Fetch(0x27C0), Fetch(0x0100), Fetch(0x3F00), Fetch(0x1300)},
         {.chr = Ram4(3, 3)}},
        {"96: a later write keeps the fetched page",
         Rom(96, 128, 0),
         {Fetch(0x2500), W(0x8000, 0x04)},
         {.chr = Ram4(5, 7)}},
        {"15: power", Rom(15, 512, 0), {}, {.prg = Prg(0, 1, 2, 3), .nametables = "ABAB"}},
        {"15: mode 0, horizontal",
         Rom(15, 512, 0),
         {W(0x8000, 0x45)},
         {.prg = Prg(10, 11, 12, 13), .nametables = "AABB"}},
        {"15: mode 0 with the swap bit",
         Rom(15, 512, 0),
         {W(0x8000, 0x85)},
         {.prg = Prg(11, 10, 13, 12), .nametables = "ABAB"}},
        {"15: mode 1, the upper half is the last bank",
         Rom(15, 512, 0),
         {W(0x8001, 0x05)},
         {.prg = Prg(10, 11, 62, 63)}},
        {"15: mode 2, one 8 KiB bank four times", Rom(15, 512, 0), {W(0x8002, 0x85)}, {.prg = Prg(11, 11, 11, 11)}},
        {"15: mode 3, one 16 KiB bank twice", Rom(15, 512, 0), {W(0xFFFF, 0x05)}, {.prg = Prg(10, 11, 10, 11)}},
        {"59: banks and mirroring from the address",
         Rom(59),
         {W(0x803D, 0)},
         {.prg = Prg32(3), .chr = Chr8(5), .nametables = "ABAB"}},
        {"59: power", Rom(59), {}, {.prg = Prg32(0), .chr = Chr8(0), .nametables = "AABB"}},
        {"99: bit 2 of $4016", Rom(99), {W(0x4016, 0x04)}, {.prg = Prg(4, 1, 2, 3), .chr = Chr8(1)}},
        {"99: and back", Rom(99), {W(0x4016, 0x04), W(0x4016, 0x01)}, {.prg = Prg32(0), .chr = Chr8(0)}},
        {"185, 8 KiB: power reads the blank block", Rom(185, 32, 8), {}, {.chr = kChrRam}},
        {"185, 8 KiB: 1 enables the CHR ROM", Rom(185, 32, 8), {W(0x8000, 0x21)}, {.chr = Chr8(0)}},
        {"185, 8 KiB: 3 disables it", Rom(185, 32, 8), {W(0x8000, 0x01), W(0x8000, 0x03)}, {.chr = kChrRam}},
        {"185, 16 KiB: bit 1 enables bank bit 0", Rom(185, 32, 16), {W(0x8000, 0x03)}, {.chr = Chr8(1)}},
        {"185, 16 KiB: bit 1 clear is blank", Rom(185, 32, 16), {W(0x8000, 0x02), W(0x8000, 0x01)}, {.chr = kChrRam}},
        {"234: power", Rom(234, 512, 512), {}, {.prg = {kOpenBus, 0, 1, 2, 3}, .chr = Chr8(0), .nametables = "ABAB"}},
        {"234: outer bank, bit 6 clear",
         Rom(234, 512, 512),
         {W(0xFF80, 0x03), W(0xFFE8, 0x21)},
         {.prg = Prg32(3), .chr = Chr8(14), .nametables = "ABAB"}},
        {"234: outer bank, bit 6 set, bit 7 horizontal",
         Rom(234, 512, 512),
         {W(0xFF9F, 0xC5), W(0xFFF7, 0x31)},
         {.prg = Prg32(5), .chr = Chr8(19), .nametables = "AABB"}},
        {"234: the outer register is written once",
         Rom(234, 512, 512),
         {W(0xFF80, 0x02), W(0xFF80, 0x05), R(0xFF81), W(0xFF9F, 0x80)},
         {.prg = Prg32(2), .chr = Chr8(8), .nametables = "ABAB"}},
        {"234: reset clears it",
         Rom(234, 512, 512),
         {W(0xFF80, 0x82), Reset(), W(0xFF80, 0x05)},
         {.prg = Prg32(5), .chr = Chr8(20), .nametables = "ABAB"}},
        // $FF81 is an odd byte of 1 KiB bank 31: 0x80, so only the mirroring bit is set.
        {"234: a read latches the ROM byte",
         Rom(234, 512, 512),
         {R(0xFF81), W(0xFF80, 0x03)},
         {.prg = Prg32(0), .nametables = "AABB"}},
        // $FFE8 is an even byte of bank 31: 0x1F, CHR bits 4-5 = 1.
        {"234: an inner read", Rom(234, 512, 512), {R(0xFFE8)}, {.prg = Prg32(0), .chr = Chr8(1)}},
        {"234: $6000 writes ignored", Rom(234, 512, 512), {W(0x6000, 0x12)}, {.prg = {kOpenBus, 0, 1, 2, 3}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Everything is latched from the address. $B803 has bit 13 for horizontal, bit 11 for 16 KiB mode
// and bit 12 as the low bank bit, so bank 3 * 2 + 1 = 7 appears in both halves. Bits 8-9 choose
// the chip, and a choice the image has no data for must read as open bus instead of wrapping into
// another chip.
TEST_F(BoardHarness, DiscreteMapper235AddressesTwoChips) {
    // The second MiB starts at 32 KiB bank 32, or 16 KiB bank 64. $9A00 selects that chip in 16
    // KiB mode with bank 0 and the low bit set, hence 64 + 1 in both halves.
    const Case kCases[] = {
        {"256 KiB: power", Rom(235, 256, 0), {}, {.prg = Prg32(0), .nametables = "AABB"}},
        // Bank 31 of the 1 MiB chip reached past a 256 KiB image before the chip was sized to it.
        {"256 KiB: 32 KiB bank 31 wraps to 7",
         Rom(235, 256, 0),
         {W(0x801F, 0)},
         {.prg = Prg32(7), .nametables = "ABAB"}},
        {"256 KiB: 16 KiB mode, bit 12 the low bank bit",
         Rom(235, 256, 0),
         {W(0xB803, 0)},
         {.prg = Prg16(7, 7), .nametables = "AABB"}},
        {"256 KiB: bit 10 single-screen", Rom(235, 256, 0), {W(0x8402, 0)}, {.prg = Prg32(2), .nametables = "AAAA"}},
        {"256 KiB: chip 17 is open bus",
         Rom(235, 256, 0),
         {W(0x8100, 0)},
         {.prg = {kAny, kOpenBus, kOpenBus, kOpenBus, kOpenBus}}},
        {"1 MiB: chip 18 is open bus",
         Rom(235, 1024, 0),
         {W(0x821F, 0)},
         {.prg = {kAny, kOpenBus, kOpenBus, kOpenBus, kOpenBus}}},
        {"1 MiB: bank 31 is the last", Rom(235, 1024, 0), {W(0x801F, 0)}, {.prg = Prg32(31)}},
        {"2 MiB: chip 18 is the second MiB", Rom(235, 2048, 0), {W(0x8203, 0)}, {.prg = Prg32(32 + 3)}},
        {"2 MiB: chip 18 in 16 KiB mode", Rom(235, 2048, 0), {W(0x9A00, 0)}, {.prg = Prg16(64 + 1, 64 + 1)}},
        {"2 MiB: chip 19 is open bus",
         Rom(235, 2048, 0),
         {W(0x8300, 0)},
         {.prg = {kAny, kOpenBus, kOpenBus, kOpenBus, kOpenBus}}},
    };
    for (const Case& c : kCases) Run(c);
}

// A different value is written between the save and the load, so a restore that failed to rebuild
// the page tables would leave the later banks showing. The mapper 234 row also resets in between,
// because its outer register accepts a new value only after that; 0x83 with inner 0x10 must come
// back as PRG 3 and CHR 3 * 4 + 1 = 13. Rows that save before any write check that the power state
// can be restored too.
TEST_F(BoardHarness, DiscreteBoardsRestoreState) {
    const Case kCases[] = {
        {"2: the bank list restores $8000",
         Rom(2, 128, 0),
         {W(0x8000, 5), SaveState(), W(0x8000, 2), LoadState()},
         {.prg = Prg16(5, 7)}},
        {"7: banks and the single screen",
         Rom(7),
         {W(0x8000, 0x13), SaveState(), W(0x8000, 0x02), LoadState()},
         {.prg = Prg32(3), .nametables = "BBBB"}},
        {"66: PRG and CHR",
         Rom(66),
         {W(0x8000, 0x21), SaveState(), W(0x8000, 0x13), LoadState()},
         {.prg = Prg32(2), .chr = Chr8(1)}},
        {"93: inverted mirroring",
         Rom(93),
         {W(0x8000, 0x51), SaveState(), W(0x8000, 0x20), LoadState()},
         {.prg = Prg16(5, 7), .nametables = "AABB"}},
        {"156: 1 KiB pages",
         Rom(156),
         {W(0xC001, 9), W(0xC00A, 30), SaveState(), W(0xC001, 2), W(0xC00A, 3), LoadState()},
         {.chr = {0, 9, 2, 3, 4, 5, 30, 7}}},
        {"13: from the latch",
         Rom(13, 128, 0),
         {W(0x8000, 0x21), SaveState(), W(0x8000, 0x03), LoadState()},
         {.prg = Prg32(2), .chr = Ram4(0, 1)}},
        {"96: latch and fetched page",
         Rom(96, 128, 0),
         {W(0x8000, 0x05), Fetch(0x2600), SaveState(), W(0x8000, 0x02), Fetch(0x2100), LoadState()},
         {.prg = Prg32(1), .chr = Ram4(6, 7), .nametables = "AAAA"}},
        {"15: registers",
         Rom(15, 512, 0),
         {W(0x8000, 0x45), SaveState(), W(0x8002, 0x07), LoadState()},
         {.prg = Prg(10, 11, 12, 13), .nametables = "AABB"}},
        {"77: CHR RAM pages come back",
         Rom(77),
         {W(0x8000, 0x32), SaveState(), W(0x8000, 0x01), LoadState()},
         {.prg = Prg32(2), .chr = {6, 7, Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"59: address latch",
         Rom(59),
         {W(0x803D, 0), SaveState(), W(0x8000, 0), LoadState()},
         {.prg = Prg32(3), .chr = Chr8(5), .nametables = "ABAB"}},
        {"99: bank bit",
         Rom(99),
         {W(0x4016, 0x04), SaveState(), W(0x4016, 0), LoadState()},
         {.prg = Prg(4, 1, 2, 3), .chr = Chr8(1)}},
        {"185: CHR enable",
         Rom(185, 32, 8),
         {W(0x8000, 0x01), SaveState(), W(0x8000, 0x00), LoadState()},
         {.chr = Chr8(0)}},
        {"185: blank block", Rom(185, 32, 8), {SaveState(), W(0x8000, 0x01), LoadState()}, {.chr = kChrRam}},
        {"234: both registers, across a reset",
         Rom(234, 512, 512),
         {W(0xFF80, 0x83), W(0xFFE8, 0x10), SaveState(), Reset(), W(0xFF80, 0x01), LoadState()},
         {.prg = Prg32(3), .chr = Chr8(13), .nametables = "AABB"}},
        {"235: the latched address",
         Rom(235, 256, 0),
         {W(0xB803, 0), SaveState(), W(0x8400, 0), LoadState()},
         {.prg = Prg16(7, 7), .nametables = "AABB"}},
        {"235: before any write", Rom(235, 256, 0), {SaveState(), W(0x8402, 0), LoadState()}, {.prg = Prg32(0)}},
    };
    for (const Case& c : kCases) Run(c);
}

struct FieldCase {
    int mapper;
    int chrKiB;
    // Room for a four-character tag and its terminator; a longer string literal does not compile.
    const char tag[5];
    // The field's size in bytes, looked up together with the tag.
    uint32_t size;
};

// Saved states find their data by tag and size, so a changed tag or size here would also change
// what a state can be matched with.
TEST_F(BoardHarness, DiscreteBoardsRegisterTheirFields) {
    // The RAM sizes agree with the highest pages used in the cases above: mapper 13 reaches RAM
    // page 15, which makes 16384 bytes, and mapper 96 reaches page 31, which makes 32768.
    const FieldCase kFields[] = {
        {2, 0, "LATC", 1},      {3, 128, "LATC", 1},     {7, 128, "LATC", 1}, {144, 128, "LATC", 1},
        {13, 0, "CHRR", 16384}, {13, 0, "LATC", 1},      {96, 0, "LATC", 1},  {96, 0, "LAVA", 1},
        {96, 0, "MEXR", 32768}, {77, 128, "CHRR", 8192}, {15, 0, "MPBY", 32}, {234, 128, "MPBY", 32},
    };
    for (const FieldCase& f : kFields) {
        SCOPED_TRACE(testing::Message() << "mapper " << f.mapper << " " << f.tag);
        // The field list depends on the loaded board, so the load must come before the lookup. A
        // failed load ends the whole test, whereas a missing field is reported and the loop goes
        // on.
        ASSERT_TRUE(Load(Rom(f.mapper, 128, f.chrKiB)));
        EXPECT_NE(FindStateField(GameStateFields(), f.tag, f.size), nullptr);
    }
    // Boards without the row's latch do not register one.
    const int kNoLatch[] = {8, 180, 184, 15, 59, 235};
    for (int mapper : kNoLatch) {
        ASSERT_TRUE(Load(Rom(mapper)));
        EXPECT_EQ(FindStateField(GameStateFields(), "LATC", 1), nullptr) << "mapper " << mapper;
    }
}

// A state file is user data: registers restored as 0xFF must stay inside the boards' memory.
struct PatchCase {
    const char* name;
    Board board;
    const char tag[5];
    // Used both for the lookup and as the length of the fill, so it must equal the registered
    // size.
    uint32_t size;
    // The view after the restore and before any further write.
    Expect expect;
};

TEST_F(BoardHarness, DiscreteBoardsMaskRestoredRegisters) {
    // With 0xFF in every register byte the bank numbers must wrap to the chip sizes. Mapper 15
    // gets 63 * 2 + 1 = 127, which is bank 63 of 64, and the bank after it wraps to 0. Mapper 234
    // ends on the last PRG bank of 16 and the last CHR bank of 64. Mapper 235 instead selects a
    // chip that a 256 KiB image does not have, so it shows open bus.
    const PatchCase kCases[] = {
        {"13 LATC", Rom(13, 128, 0), "LATC", 1, {.prg = Prg32(3), .chr = Ram4(0, 3)}},
        {"96 LAVA", Rom(96, 128, 0), "LAVA", 1, {.prg = Prg32(0), .chr = Ram4(3, 3)}},
        {"96 LATC", Rom(96, 128, 0), "LATC", 1, {.prg = Prg32(3), .chr = Ram4(4, 7)}},
        {"15 MPBY", Rom(15, 512, 0), "MPBY", 32, {.prg = Prg(63, 0, 63, 0), .nametables = "AABB"}},
        {"185 MPBY", Rom(185, 32, 16), "MPBY", 32, {.chr = Chr8(1)}},
        {"234 MPBY", Rom(234, 512, 512), "MPBY", 32, {.prg = Prg32(15), .chr = Chr8(63), .nametables = "AABB"}},
        {"235 MPBY", Rom(235, 256, 0), "MPBY", 32, {.prg = {kAny, kOpenBus, kOpenBus, kOpenBus, kOpenBus}}},
        {"77 PBL", Rom(77), "PBL", 4, {.prg = Prg32(3), .chr = {0, 1, Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"77 CBL0", Rom(77), "CBL0", 2, {.chr = {126, 127, Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
    };
    for (const PatchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board));
        const StateField* field = FindStateField(GameStateFields(), c.tag, c.size);
        // The field is dereferenced next, so a wrong tag or size has to end the test here.
        ASSERT_NE(field, nullptr);
        // This overwrites the board's live register through the state field, as loading a file
        // with those bytes would, without having to build a state file.
        memset(field->data, 0xFF, c.size);
        ASSERT_NE(StateRestoreHook, nullptr);
        // The bytes alone do not move any page; the hook makes the board rebuild its banks from
        // them, and that is where the masking has to happen.
        StateRestoreHook(101);
        Check(c.name, c.expect);
        // The next register write and a few reads work on the masked state.
        CpuWrite(0xFFF0, 0x00);
        // The 16-bit address wraps from 0xF000 to 0, which ends the loop after eight reads, one in
        // each 4 KiB of the ROM range.
        for (uint16_t at = 0x8000; at != 0; at = static_cast<uint16_t>(at + 0x1000)) CpuRead(at);
    }
}

TEST_F(BoardHarness, DiscreteSpecialReads) {
    // 241: the $4020-$5FFF window answers 0x50.
    ASSERT_TRUE(Load(Rom(241)));
    // Both ends of the window are read, so a handler installed over a shorter range would fail.
    EXPECT_EQ(CpuRead(0x4020), 0x50);
    EXPECT_EQ(CpuRead(0x5FFF), 0x50);

    // 59: reads are 0 while address bit 8 is latched.
    ASSERT_TRUE(Load(Rom(59)));
    EXPECT_EQ(CpuRead(0x8002), 0x00);  // even byte of bank 0
    EXPECT_EQ(CpuRead(0x8003), 0x80);
    // $8110 sets bit 8 and also selects PRG bank 1. The odd bytes checked next hold 0x80 in the
    // ROM, so a 0 there comes from the latch and not from the bank switch.
    CpuWrite(0x8110, 0);
    EXPECT_EQ(CpuRead(0x8003), 0x00);
    EXPECT_EQ(CpuRead(0xFFFF), 0x00);
    // The same bank without bit 8: ROM data must be visible again.
    CpuWrite(0x8010, 0);
    EXPECT_EQ(CpuRead(0x8000), 32);  // 32 KiB bank 1 starts with 1 KiB bank 32
    EXPECT_EQ(CpuRead(0x8001), 0x80);

    // 234: a read of a register returns the ROM byte it latched.
    ASSERT_TRUE(Load(Rom(234, 512, 512)));
    // At power 32 KiB bank 0 is mapped, so $FFE8 falls in 1 KiB bank 31, whose even bytes hold 31.
    EXPECT_EQ(CpuRead(0xFFE8), 31);

    // 185: the blank block reads 0xFF and drops $2007-style writes.
    ASSERT_TRUE(Load(Rom(185, 32, 8)));
    EXPECT_EQ(Cart::cart.patternPages[0][0x0000], 0xFF);
    // Page pointers are offset so that they are indexed by the full pattern address, not by an
    // offset into the page: page 7 covers $1C00-$1FFF, and this is its last byte.
    EXPECT_EQ(Cart::cart.patternPages[7][0x1FFF], 0xFF);
    EXPECT_EQ(Cart::cart.patternWritable, 0);

    // 13: the 16 KiB of CHR RAM keep what was written to each bank.
    ASSERT_TRUE(Load(Rom(13, 128, 0)));
    // A mask with one bit for each pattern page; with 8 pages of RAM, 0xFF means that the whole
    // pattern area takes writes.
    EXPECT_EQ(Cart::cart.patternWritable, 0xFF);
    CpuWrite(0x8000, 2);
    // Page 4 is the first page of the switched $1000 window. The pointer is fetched again after
    // each bank write because switching replaces it.
    Cart::cart.patternPages[4][0x1000] = 0x42;
    CpuWrite(0x8000, 1);
    // Bank 1 still holds its initial 0, so the 0x42 went to bank 2 alone.
    EXPECT_EQ(Cart::cart.patternPages[4][0x1000], 0x00);
    CpuWrite(0x8000, 2);
    EXPECT_EQ(Cart::cart.patternPages[4][0x1000], 0x42);
}

TEST_F(BoardHarness, DiscreteMapper99PassesTheStrobeOn) {
    ASSERT_TRUE(Load(Rom(99)));
    // One write serves two users: bit 0 of 0x05 is the controller strobe and bit 2 is the board's
    // bank.
    CpuWrite(0x4016, 0x05);
    EXPECT_EQ(InputPorts::input.lastStrobe, 1);
    // 8 KiB CHR bank 1 starts at 1 KiB page 8.
    EXPECT_EQ(ChrPage(0), 8);
    CpuWrite(0x4016, 0x00);
    EXPECT_EQ(InputPorts::input.lastStrobe, 0);
    EXPECT_EQ(ChrPage(0), 0);
    // A second power-on chains to the ports again, not to itself.
    PowerMachine();
    CpuWrite(0x4016, 0x05);
    // The strobe was last written as 0, so a 1 here shows that the write still gets through the
    // board's handler to the ports.
    EXPECT_EQ(InputPorts::input.lastStrobe, 1);
    // The board's own part of the write must survive the second power-on as well: bit 2 puts 8 KiB
    // bank 4 at $8000.
    EXPECT_EQ(PrgSlot(0x8000, false), 4);
}

}  // namespace
