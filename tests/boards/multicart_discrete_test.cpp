// Multicart boards that decode their banks from the address of a write: PRG in 32 KiB and
// 16 KiB modes, CHR and mirroring from address and value, their reset hooks and save states.
#include <cstring>

#include "board_harness.h"
#include "boards/mapper_framework.h"
#include "core/cart.h"

namespace {

using namespace board_harness;

// Expected 8 KiB PRG banks for a 32 KiB bank, or for two 16 KiB banks at $8000 and $C000; the
// $6000 slot is left unchecked (several of these boards decode writes there, and the RAM probe
// would write).
constexpr std::array<int, 5> P32(int bank) {
    // A 32 KiB bank is four consecutive 8 KiB banks, so P32(5) expects 20, 21, 22, 23 from $8000
    // up.
    return {kAny, bank * 4, bank * 4 + 1, bank * 4 + 2, bank * 4 + 3};
}
// Both arguments count 16 KiB banks. P16(5, 5) is one bank seen twice (10, 11, 10, 11), while
// P16(2n, 2n + 1) equals P32(n), which is how some tables below spell a 32 KiB mode.
constexpr std::array<int, 5> P16(int low, int high) {
    return {kAny, low * 2, low * 2 + 1, high * 2, high * 2 + 1};
}
// Turns an 8 KiB CHR bank number into the eight 1 KiB banks the harness checks: C8(12) is 96 to
// 103.
constexpr std::array<int, 8> C8(int bank) {
    return {bank * 8, bank * 8 + 1, bank * 8 + 2, bank * 8 + 3, bank * 8 + 4, bank * 8 + 5, bank * 8 + 6, bank * 8 + 7};
}
// Expected CHR pages for the boards with chrKiB = 0, where the pattern tables are RAM in its
// natural order.
constexpr std::array<int, 8> kChrRam = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)};

// Where a case expects the opposite of the header's mirroring, the match can only come from the
// board's own mirroring control.
constexpr uint8_t kVertical = 1;  // header byte 6 bit 0

// The outer register takes its bits from the address of a write below $6800, and the inner latch
// supplies the low two CHR bits. The 8 KiB CHR bank is outer * 4 + inner: $603D gives 3 * 4 = 12,
// and a write to $8001 then makes it 13. The value $FE in that case would give 14 if the board
// looked at the value.
TEST_F(BoardHarness, MulticartMapper41) {
    const Board board{.mapper = 41, .prgKiB = 256, .chrKiB = 128};
    // Reset is checked in two steps. The banks on show stay as they were, and only a later write
    // reveals the cleared registers: $6004 selects CHR 0 after a reset, but CHR 3 without one,
    // because the inner bits survive an outer write.
    const Case kCases[] = {
        {"power: 32 KiB bank 0", board, {}, {.prg = P32(0), .chr = C8(0)}},
        // $603D: PRG 5, A5 = 1 horizontal, A3-A4 = CHR high bits 3, A2 enables the inner latch.
        {"outer write", board, {W(0x603D, 0)}, {.prg = P32(5), .chr = C8(12), .nametables = "AABB"}},
        {"inner write takes the address bits, not the value",
         board,
         {W(0x603D, 0), W(0x8001, 0xFE)},
         {.prg = P32(5), .chr = C8(13)}},
        {"inner write keeps the outer CHR bits", board, {W(0x603D, 0), W(0xC003, 0)}, {.chr = C8(15)}},
        {"outer write keeps the inner CHR bits", board, {W(0x603D, 0), W(0xC003, 0), W(0x6004, 0)}, {.chr = C8(3)}},
        {"inner write ignored while outer bit 2 is clear",
         board,
         {W(0x601A, 0), W(0x8003, 0)},
         {.prg = P32(2), .chr = C8(12), .nametables = "ABAB"}},
        {"$6800 is past the outer register", board, {W(0x6803, 0)}, {.prg = P32(0), .chr = C8(0)}},
        {"reset clears the registers, not the banks",
         board,
         {W(0x603D, 0), W(0xC003, 0), Reset()},
         {.prg = P32(5), .chr = C8(15)}},
        {"reset: inner writes are locked again", board, {W(0x603D, 0), Reset(), W(0x8001, 0)}, {.chr = C8(12)}},
        {"reset: the inner CHR bits are gone",
         board,
         {W(0x603D, 0), W(0xC003, 0), Reset(), W(0x6004, 0)},
         {.chr = C8(0)}},
    };
    for (const Case& c : kCases) Run(c);
}

// Both registers hold a PRG and a CHR part. Outer $23 gives PRG 3 * 2 = 6 and CHR 2 * 8 = 16;
// inner $51 then adds PRG bit 0 and CHR 5, for banks 7 and 21. Outer $0F with inner 1 reaches 30 +
// 1 = 31, the last 32 KiB bank of 1 MiB.
TEST_F(BoardHarness, MulticartMapper46) {
    const Board board{.mapper = 46, .prgKiB = 1024, .chrKiB = 256};
    const Case kCases[] = {
        {"power: 32 KiB bank 0, vertical", board, {}, {.prg = P32(0), .chr = C8(0), .nametables = "ABAB"}},
        {"outer register", board, {W(0x6000, 0x23)}, {.prg = P32(6), .chr = C8(16)}},
        {"inner register adds to the outer", board, {W(0x6000, 0x23), W(0x8000, 0x51)}, {.prg = P32(7), .chr = C8(21)}},
        {"outer PRG bits reach bank 31", board, {W(0x6000, 0x0F), W(0xFFFF, 0x01)}, {.prg = P32(31)}},
    };
    for (const Case& c : kCases) Run(c);
}

// The mode is made of two value bits: bit 1 is its low bit and bit 4 its high bit, so $10 is mode
// 2 and $12 is mode 3. A write at $C000 changes the high bit only, which is why $13 there turns
// the power-on mode 1 into mode 3 while also selecting bank 3.
TEST_F(BoardHarness, MulticartMapper51) {
    const Board board{.mapper = 51, .prgKiB = 1024, .chrKiB = 0};
    // The first number in each list is the ROM bank at $6000, which moves with the bank register.
    // In modes 1 and 3 it is 35 | bank * 4, so bank 5 gives 55; in modes 0 and 2 it is 47 | bank *
    // 4, giving 63. In those two modes $C000 holds the 16 KiB bank bank * 2 | 7: 15 for bank 5, 7
    // for bank 0.
    const Case kCases[] = {
        {"power: bank 0, mode 1: ROM at $6000, 32 KiB, vertical",
         board,
         {},
         {.prg = {35, 0, 1, 2, 3}, .chr = kChrRam, .nametables = "ABAB"}},
        {"mode 1, bank 5", board, {W(0x8000, 5)}, {.prg = {55, 20, 21, 22, 23}, .nametables = "ABAB"}},
        {"mode 0: 16 KiB banks 10 and 15",
         board,
         {W(0x8000, 5), W(0x6000, 0x00)},
         {.prg = {63, 20, 21, 30, 31}, .nametables = "ABAB"}},
        {"mode 2: 16 KiB banks 11 and 15",
         board,
         {W(0x8000, 5), W(0x6000, 0x10)},
         {.prg = {63, 22, 23, 30, 31}, .nametables = "ABAB"}},
        {"mode 3: 32 KiB, horizontal",
         board,
         {W(0x8000, 5), W(0x6000, 0x12)},
         {.prg = {55, 20, 21, 22, 23}, .nametables = "AABB"}},
        {"$C000 sets the bank and the high mode bit",
         board,
         {W(0xC000, 0x13)},
         {.prg = {47, 12, 13, 14, 15}, .nametables = "AABB"}},
        {"$8000 leaves the mode",
         board,
         {W(0x6000, 0x12), W(0xA000, 0x12)},
         {.prg = {43, 8, 9, 10, 11}, .nametables = "AABB"}},
        {"$7000 decodes as $6000: mode 0", board, {W(0x7000, 0x00)}, {.prg = {47, 0, 1, 14, 15}, .nametables = "ABAB"}},
        {"state restores the $6000 slot and the mirroring",
         board,
         {W(0x8000, 5), W(0x6000, 0x00), SaveState(), W(0xC000, 0x01), W(0x6000, 0x12), LoadState()},
         {.prg = {63, 20, 21, 30, 31}, .nametables = "ABAB"}},
        {"state restores bank and mode",
         board,
         {W(0x8000, 5), SaveState(), W(0xC000, 0x13), LoadState(), W(0x6000, 0x00)},
         {.prg = {63, 20, 21, 30, 31}}},
    };
    for (const Case& c : kCases) Run(c);
}

// The register at $8800 holds PRG, mode, mirroring and part of CHR; R0 only adds CHR bits. $CD has
// bit 7 set, so bits 6-7 pick 32 KiB bank 3, bits 0-2 pick CHR 5 and bit 3 makes it horizontal.
// $52 has bit 7 clear, so bits 5-6 pick 16 KiB bank 2, and CHR is 2 + 8 = 10, which R0 = 1 turns
// into 11.
TEST_F(BoardHarness, MulticartMapper57) {
    const Board board{.mapper = 57, .prgKiB = 128, .chrKiB = 128};
    const Case kCases[] = {
        {"power: common set-up", board, {}, {.prg = P16(0, 7), .chr = C8(0)}},
        {"$8800 with bit 7: 32 KiB, horizontal",
         board,
         {W(0x8800, 0xCD)},
         {.prg = P32(3), .chr = C8(5), .nametables = "AABB"}},
        {"$8800 without bit 7: 16 KiB twice, bit 4 is CHR bit 3",
         board,
         {W(0x8800, 0x52)},
         {.prg = P16(2, 2), .chr = C8(10), .nametables = "ABAB"}},
        {"other addresses: R0 or-ed into CHR",
         board,
         {W(0x8800, 0x52), W(0x8000, 0x01)},
         {.prg = P16(2, 2), .chr = C8(11)}},
        {"$C800 decodes as $8800", board, {W(0xC800, 0x80)}, {.prg = P32(2), .chr = C8(0)}},
        {"$9000 is R0: no PRG change", board, {W(0x9000, 0xC3)}, {.prg = P16(0, 7), .chr = C8(3)}},
    };
    for (const Case& c : kCases) Run(c);
}

// A0-A2 are the PRG bank and A3-A5 the CHR bank. $805D holds 5 and 3 with A6 set, so 16 KiB bank 5
// shows twice. $803E holds 6 and 7 with A6 clear, and the 32 KiB bank is 6 / 2 = 3. Each of the
// two writes must override the header's mirroring.
TEST_F(BoardHarness, MulticartMapper58) {
    const Board board{.mapper = 58, .prgKiB = 128, .chrKiB = 128};
    const Board vertical{.mapper = 58, .prgKiB = 128, .chrKiB = 128, .flags6 = kVertical};
    const Case kCases[] = {
        {"power: 32 KiB bank 0, CHR 0", board, {}, {.prg = P32(0), .chr = C8(0)}},
        {"A6: 16 KiB twice, mirroring from the value",
         board,
         {W(0x805D, 0x02)},
         {.prg = P16(5, 5), .chr = C8(3), .nametables = "ABAB"}},
        {"32 KiB mode", vertical, {W(0x803E, 0x00)}, {.prg = P32(3), .chr = C8(7), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Neither address nor value matters to the expected banks here: each write shows the game the
// counter stands at and then steps it, wrapping after four.
TEST_F(BoardHarness, MulticartMapper60) {
    const Board board{.mapper = 60, .prgKiB = 64, .chrKiB = 32};
    // One write repeated, so the number of copies in a case is the number of steps. In the save
    // state case the counter is 2 when saved, two more writes move it on, and the write after
    // loading must show game 2 again.
    const Op w = W(0x8000, 0);
    const Case kCases[] = {
        {"power: common set-up", board, {}, {.prg = P16(0, 3), .chr = C8(0)}},
        {"first write: game 0", board, {w}, {.prg = P16(0, 0), .chr = C8(0)}},
        {"second write: game 1", board, {w, w}, {.prg = P16(1, 1), .chr = C8(1)}},
        {"fourth write: game 3", board, {w, w, w, w}, {.prg = P16(3, 3), .chr = C8(3)}},
        {"fifth write wraps to game 0", board, {w, w, w, w, w}, {.prg = P16(0, 0), .chr = C8(0)}},
        {"the counter is saved", board, {w, w, SaveState(), w, w, LoadState(), w}, {.prg = P16(2, 2), .chr = C8(2)}},
    };
    for (const Case& c : kCases) Run(c);
}

// A0-A3 hold the bank, A4 and A5 the mode and A7 the mirroring. $8095 gives 5 * 2 = 10 as a 16 KiB
// bank, and $802C gives 12 * 2 + 2 = 26. $803B has both mode bits set, so its 11 is a 32 KiB bank.
// $8085 has neither, so its 5 is ignored and bank 11 stays.
TEST_F(BoardHarness, MulticartMapper61) {
    const Board board{.mapper = 61, .prgKiB = 512, .chrKiB = 8};
    const Board vertical{.mapper = 61, .prgKiB = 512, .chrKiB = 8, .flags6 = kVertical};
    const Case kCases[] = {
        {"A4: 16 KiB twice, horizontal", vertical, {W(0x8095, 0)}, {.prg = P16(10, 10), .nametables = "AABB"}},
        {"A5 adds bit 1 to the 16 KiB bank", board, {W(0x802C, 0)}, {.prg = P16(26, 26), .nametables = "ABAB"}},
        {"A4 and A5: 32 KiB", board, {W(0x803B, 0)}, {.prg = P32(11), .nametables = "ABAB"}},
        {"neither: only the mirroring changes",
         board,
         {W(0x803B, 0), W(0x8085, 0)},
         {.prg = P32(11), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// The CHR bank is A0-A4 * 4 plus the low value bits: $85A3 with value 2 gives 3 * 4 + 2 = 14. The
// PRG bank is A8-A13 with A6 as bit 6, so $BF5F makes 63 + 64 = 127, or 32 KiB bank 63. That case
// needs 2 MiB of PRG and 1 MiB of CHR for its banks to exist.
TEST_F(BoardHarness, MulticartMapper62) {
    const Case kCases[] = {
        {"power: 32 KiB bank 0", {.mapper = 62, .prgKiB = 128, .chrKiB = 128}, {}, {.prg = P32(0), .chr = C8(0)}},
        {"A5: 16 KiB twice; CHR low bits from the value",
         {.mapper = 62, .prgKiB = 128, .chrKiB = 128},
         {W(0x85A3, 0x02)},
         {.prg = P16(5, 5), .chr = C8(14), .nametables = "AABB"}},
        {"A6 is PRG bit 6: 32 KiB bank 63, CHR 125",
         {.mapper = 62, .prgKiB = 2048, .chrKiB = 1024, .flags6 = kVertical},
         {W(0xBF5F, 0x01)},
         {.prg = P32(63), .chr = C8(125), .nametables = "ABAB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Four boards share one table, so each case names its own mapper and sizes. For 202 the bank is
// A1-A3: $800E gives 7, and with A2 and A3 both set $C000 shows 7 + 1 = 8.
TEST_F(BoardHarness, MulticartMappers200To203) {
    // The last 203 case uses 1 MiB of PRG on purpose of size: $F1 read without a mask would pick
    // bank 60, which a 64 KiB ROM folds back to 0 and so could not be told from the right answer.
    const Case kCases[] = {
        {"200: A0-A2 select PRG and CHR, A3 horizontal",
         {.mapper = 200, .prgKiB = 128, .chrKiB = 64, .flags6 = kVertical},
         {W(0x800D, 0)},
         {.prg = P16(5, 5), .chr = C8(5), .nametables = "AABB"}},
        {"200: A3 clear is vertical",
         {.mapper = 200, .prgKiB = 128, .chrKiB = 64},
         {W(0x800D, 0), W(0x8002, 0)},
         {.prg = P16(2, 2), .chr = C8(2), .nametables = "ABAB"}},
        {"201: power", {.mapper = 201, .prgKiB = 128, .chrKiB = 32}, {}, {.prg = P32(0), .chr = C8(0)}},
        {"201: A3 set", {.mapper = 201, .prgKiB = 128, .chrKiB = 32}, {W(0x800B, 0)}, {.prg = P32(3), .chr = C8(3)}},
        {"201: A3 clear selects game 0",
         {.mapper = 201, .prgKiB = 128, .chrKiB = 32},
         {W(0x800B, 0), W(0x8003, 0)},
         {.prg = P32(0), .chr = C8(0)}},
        {"202: power", {.mapper = 202, .prgKiB = 256, .chrKiB = 64}, {}, {.prg = P16(0, 0), .chr = C8(0)}},
        {"202: 16 KiB twice, A0 horizontal",
         {.mapper = 202, .prgKiB = 256, .chrKiB = 64},
         {W(0x800B, 0)},
         {.prg = P16(5, 5), .chr = C8(5), .nametables = "AABB"}},
        {"202: A2 and A3 set: $C000 gets the next bank",
         {.mapper = 202, .prgKiB = 256, .chrKiB = 64, .flags6 = kVertical},
         {W(0x800E, 0)},
         {.prg = P16(7, 8), .chr = C8(7), .nametables = "ABAB"}},
        {"203: power", {.mapper = 203, .prgKiB = 64, .chrKiB = 32}, {}, {.prg = P16(0, 0), .chr = C8(0)}},
        {"203: PRG from value bits 2-3, CHR from 0-1",
         {.mapper = 203, .prgKiB = 64, .chrKiB = 32},
         {W(0x8000, 0x0E)},
         {.prg = P16(3, 3), .chr = C8(2)}},
        {"203: value bits above 3 are not PRG bits",
         {.mapper = 203, .prgKiB = 1024, .chrKiB = 32},
         {W(0xC000, 0xF1)},
         {.prg = P16(0, 0), .chr = C8(1)}},
    };
    for (const Case& c : kCases) Run(c);
}

// A0-A5 are the CHR bank, A6-A11 the 16 KiB PRG bank, A12 the 16 KiB mode, A13 horizontal
// mirroring, and A14 adds 64 to both banks. $FAD5 gives PRG 43 + 64 = 107 and CHR 21 + 64 = 85.
// $C287 gives PRG 10 + 64 = 74, which in 32 KiB mode is bank 37, and CHR 7 + 64 = 71.
TEST_F(BoardHarness, MulticartMappers225And255) {
    const Case kCases[] = {
        {"225: power keeps the common set-up",
         {.mapper = 225, .prgKiB = 256, .chrKiB = 128},
         {},
         {.prg = P16(0, 15), .chr = C8(0)}},
        {"255: power: 32 KiB bank 0", {.mapper = 255, .prgKiB = 256, .chrKiB = 128}, {}, {.prg = P32(0), .chr = C8(0)}},
        {"225: 32 KiB mode",
         {.mapper = 225, .prgKiB = 256, .chrKiB = 128},
         {W(0x8287, 0)},
         {.prg = P32(5), .chr = C8(7), .nametables = "ABAB"}},
        {"225: upper half, 16 KiB mode, horizontal",
         {.mapper = 225, .prgKiB = 2048, .chrKiB = 1024},
         {W(0xFAD5, 0)},
         {.prg = P16(107, 107), .chr = C8(85), .nametables = "AABB"}},
        {"225: upper half, 32 KiB mode",
         {.mapper = 225, .prgKiB = 2048, .chrKiB = 1024},
         {W(0xC287, 0)},
         {.prg = P32(37), .chr = C8(71)}},
        {"255 decodes the same",
         {.mapper = 255, .prgKiB = 2048, .chrKiB = 1024},
         {W(0xFAD5, 0)},
         {.prg = P16(107, 107), .chr = C8(85), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// The four 4-bit cells at $5800-$5FFF, selected by A0-A1.
TEST_F(BoardHarness, MulticartMappers225And255RamCells) {
    struct RamCase {
        const char* name;
        int mapper;
        // Applied in order as address and value. Only A0-A1 choose the cell, so $5FFE lands in
        // cell 2 and $5C01 in cell 1.
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        std::array<uint8_t, 4> reads;  // $5800-$5803
    };
    const RamCase kCases[] = {
        {"225 starts at 0", 225, {}, {0, 0, 0, 0}},
        {"255 starts at 15", 255, {}, {15, 15, 15, 15}},
        {"only the low four bits are kept", 225, {{0x5800, 0x3A}, {0x5801, 0x05}, {0x5803, 0xFF}}, {0x0A, 5, 0, 0x0F}},
        {"the cells repeat up to $5FFF", 255, {{0x5FFE, 0x01}, {0x5C01, 0x22}}, {15, 2, 1, 15}},
    };
    for (const RamCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh load for each case brings the cells back to their power-on value, 0 or 15
        // depending on the mapper; without it, writes from the case before could show through.
        ASSERT_TRUE(Load({.mapper = c.mapper, .prgKiB = 128, .chrKiB = 128}));
        for (const auto& [address, value] : c.writes) CpuWrite(address, value);
        for (int cell = 0; cell < 4; ++cell) EXPECT_EQ(CpuRead(static_cast<uint16_t>(0x5800 + cell)), c.reads[cell]);
        // The top of the range must mirror cell 3, whether or not the case wrote to it.
        EXPECT_EQ(CpuRead(0x5FFF), c.reads[3]);
    }
}

// A board case plus the state of the CHR RAM's write line afterwards.
struct WriteLineCase {
    Case run;
    // $FF when the CHR RAM takes writes, 0 when the board has locked it.
    uint8_t patternWritable;
};

// A0 picks the register: even addresses are R0, odd ones R1. The 16 KiB bank is R0 bits 0-4, plus
// 32 for R0 bit 7 and 64 for R1 bit 0. $8A with R1 = 1 gives 10 + 32 + 64 = 106, which is 32 KiB
// bank 53.
TEST_F(BoardHarness, MulticartMapper226) {
    const Board small{.mapper = 226, .prgKiB = 128, .chrKiB = 0, .flags6 = kVertical};
    const Board big{.mapper = 226, .prgKiB = 2048, .chrKiB = 0, .flags6 = kVertical};
    // The two state cases end with the write line opposite to what it was when saved, so loading
    // has to bring back the lock as well as the banks.
    const WriteLineCase kCases[] = {
        {{"power: 32 KiB bank 0, horizontal", small, {}, {.prg = P32(0), .chr = kChrRam, .nametables = "AABB"}}, 0xFF},
        {{"R0 bit 5: 16 KiB twice, R0 bit 6 vertical",
          small,
          {W(0x8000, 0x67)},
          {.prg = P16(7, 7), .nametables = "ABAB"}},
         0xFF},
        {{"R0 bit 7 and R1 bit 0 are the high PRG bits",
          big,
          {W(0x8000, 0x8A), W(0x8001, 0x01)},
          {.prg = P32(53), .nametables = "AABB"}},
         0xFF},
        {{"R1 bit 1 locks the CHR RAM", small, {W(0xFFFF, 0x02)}, {.prg = P32(0), .chr = kChrRam}}, 0x00},
        {{"R1 bit 1 clear unlocks it", small, {W(0x8001, 0x02), W(0x8003, 0x00)}, {.prg = P32(0)}}, 0xFF},
        {{"reset: registers cleared and applied",
          small,
          {W(0x8000, 0x67), W(0x8001, 0x03), Reset()},
          {.prg = P32(0), .nametables = "AABB"}},
         0xFF},
        {{"state: banks, mirroring and lock come back",
          small,
          {W(0x8000, 0x67), W(0x8001, 0x02), SaveState(), W(0x8000, 0x0A), W(0x8001, 0x01), LoadState()},
          {.prg = P16(7, 7), .nametables = "ABAB"}},
         0x00},
        {{"state: unlocked comes back",
          small,
          {W(0x8000, 0x67), SaveState(), W(0x8001, 0x02), LoadState()},
          {.prg = P16(7, 7), .nametables = "ABAB"}},
         0xFF},
    };
    for (const WriteLineCase& c : kCases) {
        Run(c.run);
        // Read after Run, while the case's board is still loaded; the harness's own expectations
        // do not include the write line.
        EXPECT_EQ(Cart::cart.patternWritable, c.patternWritable) << c.run.name;
    }
}

// The write of 0 to $8001 is the one that unlocks CHR RAM on this board. With CHR ROM fitted the
// line must stay 0 both at power and after that write, or the PPU could overwrite the ROM data.
TEST_F(BoardHarness, MulticartMapper226KeepsChrRomReadOnly) {
    ASSERT_TRUE(Load({.mapper = 226, .prgKiB = 128, .chrKiB = 8}));
    EXPECT_EQ(Cart::cart.patternWritable, 0x00);
    CpuWrite(0x8001, 0x00);
    EXPECT_EQ(Cart::cart.patternWritable, 0x00);
}

// In 16 KiB mode A2-A6 give the bank, and A7 and A9 decide what $C000 shows. $822C, $802C and
// $80AC all give bank 11 at $8000. With A7 clear, $C000 gets an end of the eight-bank block that
// holds it: 11 | 7 = 15 with A9 set, or 8 with A9 clear. With A7 set it repeats bank 11, and the
// CHR RAM is locked too.
TEST_F(BoardHarness, MulticartMapper227) {
    const Board small{.mapper = 227, .prgKiB = 256, .chrKiB = 0};
    // 32 KiB bank 21 needs more than the 256 KiB of the small board, so the cases that set A8 run
    // on 1 MiB.
    const Board big{.mapper = 227, .prgKiB = 1024, .chrKiB = 0};
    const WriteLineCase kCases[] = {
        {{"power: address 0: 16 KiB bank 0 twice, vertical",
          small,
          {},
          {.prg = P16(0, 0), .chr = kChrRam, .nametables = "ABAB"}},
         0xFF},
        // $81AB: A0 32 KiB, A1 horizontal, A3-A6 = 5, A7 locks, A8 = outer bit 4.
        {{"32 KiB mode, A8 is the high bank bit, A7 locks the CHR RAM",
          big,
          {W(0x81AB, 0)},
          {.prg = P32(21), .nametables = "AABB"}},
         0x00},
        {{"A7 clear and A9: $C000 is the last bank of the 128 KiB block",
          small,
          {W(0x822C, 0)},
          {.prg = P16(11, 15), .nametables = "ABAB"}},
         0xFF},
        {{"A7 clear, A9 clear: $C000 is the first bank of the block", small, {W(0x802C, 0)}, {.prg = P16(11, 8)}},
         0xFF},
        {{"A7 set: the same 16 KiB bank twice", small, {W(0x80AC, 0)}, {.prg = P16(11, 11)}}, 0x00},
        {{"reset applies address 0", big, {W(0x81AB, 0), Reset()}, {.prg = P16(0, 0), .nametables = "ABAB"}}, 0xFF},
        {{"state re-applies the stored address",
          big,
          {W(0x81AB, 0), SaveState(), W(0x822C, 0), LoadState()},
          {.prg = P32(21), .nametables = "AABB"}},
         0x00},
        {{"state after reset",
          big,
          {W(0x81AB, 0), Reset(), SaveState(), W(0x81AB, 0), LoadState()},
          {.prg = P16(0, 0), .nametables = "ABAB"}},
         0xFF},
    };
    for (const WriteLineCase& c : kCases) {
        Run(c.run);
        EXPECT_EQ(Cart::cart.patternWritable, c.patternWritable) << c.run.name;
    }
}

// A7-A10 select a 32 KiB bank within a chip and A11-A12 the chip, 16 such banks apiece. $9100 is
// chip 2, bank 2: 32 + 2 = 34, written here as the 16 KiB pair 68, 69. In 16 KiB mode A6 picks the
// half, so $82E3 gives 5 * 2 + 1 = 11. CHR is A0-A3 * 4 plus the value's low bits: 3 * 4 + 2 = 14.
TEST_F(BoardHarness, MulticartMapper228) {
    const Board board{.mapper = 228, .prgKiB = 2048, .chrKiB = 512, .flags6 = 0};
    const Case kCases[] = {
        {"power: address 0: 32 KiB mode bank 0, vertical",
         board,
         {},
         {.prg = P16(0, 1), .chr = C8(0), .nametables = "ABAB"}},
        {"A5 and A6: 16 KiB mode, upper half; CHR low bits from the value",
         board,
         {W(0x82E3, 0x02)},
         {.prg = P16(11, 11), .chr = C8(14), .nametables = "ABAB"}},
        {"A5 clear: 32 KiB mode, A13 horizontal",
         board,
         {W(0xA340, 0x01)},
         {.prg = P16(12, 13), .chr = C8(1), .nametables = "AABB"}},
        {"chip 2", board, {W(0x9100, 0)}, {.prg = P16(68, 69)}},
        {"chip 3 reaches chip 2 as well", board, {W(0x9900, 0)}, {.prg = P16(68, 69)}},
        {"reset applies address 0",
         board,
         {W(0xA340, 0x01), Reset()},
         {.prg = P16(0, 1), .chr = C8(0), .nametables = "ABAB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// A0 belongs to the bank number but not to the mode test. $8001 therefore still maps 32 KiB bank 0
// while its CHR bank is 1, whereas $802B maps bank 11 for both PRG and CHR.
TEST_F(BoardHarness, MulticartMapper229) {
    const Board board{.mapper = 229, .prgKiB = 256, .chrKiB = 256};
    const Case kCases[] = {
        {"A1-A4 non-zero: 16 KiB twice, CHR from the address, A5 horizontal",
         board,
         {W(0x802B, 0)},
         {.prg = P16(11, 11), .chr = C8(11), .nametables = "AABB"}},
        {"A1-A4 zero: 32 KiB bank 0",
         board,
         {W(0x802B, 0), W(0x8001, 0)},
         {.prg = P32(0), .chr = C8(1), .nametables = "ABAB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Each reset flips between the single game and the menu. The game sees banks 0-7, with 7 fixed at
// $C000, and takes only the low three value bits: $FD gives 5. Menu banks start at 8: $63 gives 3
// + 8 = 11 in 16 KiB mode, and $0A gives (10 + 8) / 2 = 9 in 32 KiB mode.
TEST_F(BoardHarness, MulticartMapper230) {
    // 1 MiB, so the menu's 16 KiB bank 39 is not folded by the PRG size.
    const Board board{.mapper = 230, .prgKiB = 1024, .chrKiB = 0};
    // A write after loading exposes the restored mode flag: $0A shows 32 KiB bank 9 in the menu,
    // but would show banks 2 and 7 if the board were still in game mode.
    const Case kCases[] = {
        {"power: the single game, UNROM-like", board, {}, {.prg = P16(0, 7), .chr = kChrRam, .nametables = "AABB"}},
        {"game mode switches $8000 only", board, {W(0x8000, 0xFD)}, {.prg = P16(5, 7), .nametables = "AABB"}},
        {"first reset shows the menu banks 8 and 39", board, {Reset()}, {.prg = P16(8, 39), .nametables = "ABAB"}},
        {"menu: 16 KiB mode", board, {Reset(), W(0x8000, 0x63)}, {.prg = P16(11, 11), .nametables = "ABAB"}},
        {"menu: 32 KiB mode, horizontal", board, {Reset(), W(0x8000, 0x0A)}, {.prg = P32(9), .nametables = "AABB"}},
        {"second reset: the single game again",
         board,
         {Reset(), W(0x8000, 0x0A), Reset()},
         {.prg = P16(0, 7), .nametables = "ABAB"}},
        {"game mode after two resets", board, {Reset(), Reset(), W(0x8000, 0x02)}, {.prg = P16(2, 7)}},
        {"state: banks come back",
         board,
         {Reset(), W(0x8000, 0x63), SaveState(), Reset(), W(0x8000, 0x05), LoadState()},
         {.prg = P16(11, 11)}},
        {"state: the mode flag comes back",
         board,
         {Reset(), W(0x8000, 0x63), SaveState(), Reset(), LoadState(), W(0x8000, 0x0A)},
         {.prg = P32(9), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// A0-A4 carry a 16 KiB bank number in both modes. $80AC and $800C both hold 12; with A5 set that
// becomes 32 KiB bank 12 / 2 = 6.
TEST_F(BoardHarness, MulticartMapper231) {
    const Board board{.mapper = 231, .prgKiB = 256, .chrKiB = 8};
    const Case kCases[] = {
        {"power: 16 KiB bank 0 twice", board, {}, {.prg = P16(0, 0)}},
        {"A5: 32 KiB, A7 horizontal",
         {.mapper = 231, .prgKiB = 256, .chrKiB = 8, .flags6 = kVertical},
         {W(0x80AC, 0)},
         {.prg = P32(6), .nametables = "AABB"}},
        {"A5 clear: the even 16 KiB bank twice", board, {W(0x800C, 0)}, {.prg = P16(12, 12), .nametables = "ABAB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Value bits 3-4 pick a block of four 16 KiB banks and the bank register picks one of them for
// $8000, while $C000 stays on the block's last bank. Block value $08 means banks 4-7, so bank
// register 2 shows 6 and 7. Addresses below $A000 reach the block register, those from $A000 up
// the bank register.
TEST_F(BoardHarness, MulticartMapper232) {
    const Board board{.mapper = 232, .prgKiB = 256, .chrKiB = 8};
    const Case kCases[] = {
        {"power: the last 64 KiB block", board, {}, {.prg = P16(12, 15)}},
        {"block register", board, {W(0x8000, 0x08)}, {.prg = P16(4, 7)}},
        {"bank register from $A000", board, {W(0x8000, 0x08), W(0xA000, 0x02)}, {.prg = P16(6, 7)}},
        {"$9FFF is still the block register", board, {W(0x9FFF, 0x10)}, {.prg = P16(8, 11)}},
        {"$C000 is the bank register", board, {W(0x9FFF, 0x10), W(0xC000, 0x03)}, {.prg = P16(11, 11)}},
        {"$6000 is the block register", board, {W(0x6000, 0x00)}, {.prg = P16(0, 3)}},
        {"reset: the last block, bank register kept",
         board,
         {W(0x8000, 0x00), W(0xA000, 0x01), Reset()},
         {.prg = P16(13, 15)}},
        {"state: registers come back",
         board,
         {W(0x8000, 0x08), SaveState(), W(0x8000, 0x10), LoadState(), W(0xA000, 0x01)},
         {.prg = P16(5, 7)}},
    };
    for (const Case& c : kCases) Run(c);
}

// Registers restored from a state are masked before they pick banks: every mapper byte is set to
// 0xFF and the restore hook runs, then the case's ops.
TEST_F(BoardHarness, MulticartRestoredRegistersAreMasked) {
    // With all bits set, a register used unmasked would give a bank or a step far outside the
    // expected one. The ops in the 60 and 230 cases are needed because a counter and a mode flag
    // show only through the next write: the counter reads as 255 & 3 = 3, and the flag as game
    // mode, with bank 7 at $C000.
    const Case kCases[] = {
        {"51: bank 15, mode 3",
         {.mapper = 51, .prgKiB = 1024, .chrKiB = 0},
         {},
         {.prg = {63, 60, 61, 62, 63}, .nametables = "AABB"}},
        {"60: the counter wraps at 4",
         {.mapper = 60, .prgKiB = 64, .chrKiB = 32},
         {W(0x8000, 0)},
         {.prg = P16(3, 3), .chr = C8(3)}},
        {"230: bit 0 alone is the mode flag",
         {.mapper = 230, .prgKiB = 1024, .chrKiB = 0},
         {W(0x8000, 0x03)},
         {.prg = P16(3, 7)}},
        {"226: all bits set",
         {.mapper = 226, .prgKiB = 2048, .chrKiB = 0},
         {},
         {.prg = P16(127, 127), .nametables = "ABAB"}},
        {"227: all bits set", {.mapper = 227, .prgKiB = 1024, .chrKiB = 0}, {}, {.prg = P32(31), .nametables = "AABB"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Loading comes first because it sets up the mapper bytes and the hook; filling the bytes
        // before it would be undone or act on the previous board.
        ASSERT_TRUE(Load(c.board));
        memset(OldMapper::old.memory.mapperBytes, 0xFF, sizeof OldMapper::old.memory.mapperBytes);
        ASSERT_NE(StateRestoreHook, nullptr);
        // Called directly in place of loading a state, so the board has to rebuild its banks from
        // the bytes just filled.
        StateRestoreHook(101);
        for (const Op& op : c.ops) Apply(op);
        // For the cases without ops this checks what the hook itself mapped; for the others, what
        // the first write after it did.
        Check(c.name, c.expect);
    }
}

}  // namespace
