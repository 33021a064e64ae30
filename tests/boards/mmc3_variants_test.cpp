// The multicart and pirate boards on the MMC3 core: each one's extra registers and bank wraps,
// 118's per-page nametables, 119's mixed CHR, 165's fetch latches, and save states.
//
// TLSROM, TKSROM and TQROM have no UNIF loader yet: their rows load an iNES image of the
// board's sizes as mapper 0, then do what the UNIF loader will do for a board: clear the
// cartridge record, the state fields and the board hooks, set the battery flag, run the board's
// init from UnifBoardTable on the record, and power on.
#include <cstring>

#include "board_harness.h"
#include "boards/mmc3.h"
#include "boards/mmc3_variants.h"
#include "core/alloc.h"

namespace {

using namespace board_harness;

// One row for a board started by its UNIF name. It has no mapper number of its own, so the board
// name and the battery flag travel beside the image, while the operations and expectations have
// the same form as in an iNES Case.
struct UnifCase {
    const char* name;
    const char* board;
    Board image;  // sizes and header flags; the mapper number is ignored
    bool battery;
    std::vector<Op> ops;
    Expect expect;
};

// Concatenates the operation lists in the order given, since the order of writes and fetches is
// what most rows test. The result is a copy, so a shared prefix such as the four mapper 45 writes
// can be reused by several rows without being changed.
std::vector<Op> Join(std::initializer_list<std::vector<Op>> parts) {
    std::vector<Op> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class Mmc3Variants : public BoardHarness {
  protected:
    // Starts the board, applies the operations in order and compares the final state once at the
    // end. Nothing is checked between operations, so a row that must prove an intermediate state
    // needs to be its own row.
    void RunUnif(const UnifCase& c) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartUnifBoard(c.board, c.image, c.battery), 1) << c.board;
        for (const Op& op : c.ops) {
            Apply(op);
            // A fatal assertion inside Apply returns only from Apply. Without this test the loop
            // would go on with a board in an unknown state and report misleading follow-up
            // failures.
            if (HasFatalFailure()) return;
        }
        Check(c.name, c.expect);
    }

    // Returns the byte count of the first registered state field whose four-character tag matches,
    // or -1 if there is none. Nested lists are passed over and not searched, so a field that sits
    // only inside one is reported as missing. With two fields of the same tag only the first one's
    // size is seen.
    static int StateFieldSize(const char* tag) {
        for (const StateField* field = GameStateFields(); field->data; ++field) {
            // Here the size member is a marker and not a length, so the entry must be skipped
            // before its size is masked and returned as if it were one.
            if (field->size == kStateNestedList) continue;
            // Compares exactly four characters, case included, so "CHRR" and "chrr" are different
            // fields. The multi-byte flag shares the size word and is masked off to leave the
            // plain byte count.
            if (strncmp(field->tag, tag, 4) == 0) return static_cast<int>(field->size & ~kStateMultiByte);
        }
        return -1;
    }
};

// The eight 1 KiB pattern pages after power-on with no outer bank: R0 = 0 and R1 = 2 cover two
// pages each, R2-R5 = 4-7 one each. Rows that expect these numbers show that CHR was left alone;
// rows with an outer bank show them shifted by its base.
constexpr std::array<int, 8> kChrPower = {0, 1, 2, 3, 4, 5, 6, 7};

// The latch at $4100-$5FFF holds one extra CHR bit per pattern half, worth 256 pages, and is only
// read when a CHR bank is next mapped. With 0x10 latched, writing 8 to R0 gives plain 8 and 9 in
// the low half, while 5 in R2 gives 256 + 5 in the high half. Pages that were not rewritten keep
// their old banks. In CHR mode 1 the same 0x10 reaches R0 and R1, because they now sit at
// $1000-$1FFF.
TEST_F(Mmc3Variants, Mapper12OuterChrBits) {
    const Board board = {.mapper = 12, .prgKiB = 128, .chrKiB = 512};
    const Case kCases[] = {
        {"$4100-$5FFF latch without remapping",
         board,
         {W(0x4100, 0x11), W(0x5FFF, 0x11)},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = kChrPower}},
        {"the next CHR writes take their half's bit",
         board,
         {W(0x4100, 0x10), W(0x8000, 0), W(0x8001, 8), W(0x8000, 2), W(0x8001, 5)},
         {.chr = {8, 9, 2, 3, 256 + 5, 5, 6, 7}}},
        {"low half bit 0, high half bit 4",
         board,
         {W(0x5000, 0x01), W(0x8000, 0), W(0x8001, 8), W(0x8000, 2), W(0x8001, 5)},
         {.chr = {256 + 8, 256 + 9, 2, 3, 5, 5, 6, 7}}},
        {"CHR mode 1: the bit goes with the page's half, not the register",
         board,
         {W(0x4100, 0x10), W(0x8000, 0x80)},
         {.chr = {4, 5, 6, 7, 256, 257, 258, 259}}},
    };
    for (const Case& c : kCases) Run(c);
}

// The block number comes from odd addresses in $A000-$BFFF and counts 16 PRG pages of 8 KiB and
// 128 CHR pages of 1 KiB. Block 2 therefore starts at PRG 32 and CHR 256. Block 6 keeps five PRG
// bits and eight CHR bits: 0x1F gives 96 + 31 = 127 and 0xFF gives 768 + 255. In block 1 the same
// values lose their top bit, giving 16 + 15 = 31 and 128 + 127 = 255.
TEST_F(Mmc3Variants, Mapper44BlockSelect) {
    const Case kCases[] = {
        {"block 2: 128 KiB PRG and CHR blocks",
         {.mapper = 44, .prgKiB = 512, .chrKiB = 512},
         {W(0xA001, 2)},
         {.prg = {kRam, 32, 33, 46, 47}, .chr = {256, 257, 258, 259, 260, 261, 262, 263}}},
        {"block 6: 256 KiB PRG, 256 KiB CHR",
         {.mapper = 44, .prgKiB = 1024, .chrKiB = 1024},
         {W(0xA001, 6), W(0x8000, 7), W(0x8001, 0x1F), W(0x8000, 2), W(0x8001, 0xFF)},
         {.prg = {kAny, 96, 127, 126, 127}, .chr = {768, 769, 770, 771, 768 + 255, 773, 774, 775}}},
        {"blocks below 6 drop bit 4 of PRG and bit 7 of CHR",
         {.mapper = 44, .prgKiB = 512, .chrKiB = 512},
         {W(0xBFFF, 1), W(0x8000, 7), W(0x8001, 0x1F), W(0x8000, 2), W(0x8001, 0xFF)},
         {.prg = {kAny, 16, 31, 30, 31}, .chr = {128, 129, 130, 131, 255, 133, 134, 135}}},
        {"even $A000 addresses still set the mirroring",
         {.mapper = 44, .prgKiB = 512, .chrKiB = 512},
         {W(0xA000, 1), W(0xA001, 1)},
         {.nametables = "AABB"}},
        {"power clears the block",
         {.mapper = 44, .prgKiB = 512, .chrKiB = 512},
         {W(0xA001, 3), Power()},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = kChrPower}},
    };
    for (const Case& c : kCases) Run(c);
}

// One address range feeds four registers in turn, so the meaning of a write depends on how many
// came before it. The rows therefore cover the index as well as the register values: after a reset
// or power-on the next write must land in E0 again, and after a load it must continue where the
// save left off.
TEST_F(Mmc3Variants, Mapper45OuterRegisters) {
    const Board board = {.mapper = 45, .prgKiB = 512, .chrKiB = 512};
    // E0 CHR base $10, E1 PRG OR $20, E2 CHR +256 with an 8-bank inner mask, E3 PRG mask and lock
    const std::vector<Op> kFourWrites = {W(0x6000, 0x10), W(0x6000, 0x20), W(0x6000, 0x1A), W(0x6000, 0x70)};
    // While E2 is still 0 its inner mask is 0 too, so all eight CHR pages collapse onto the base
    // in E0; that is why some rows expect one number eight times. In the last row the index is 2
    // after the load, so 0x09 goes to E2 and opens a mask of 4 banks: pages 16-19 appear twice.
    // Had it gone to E0, the base would have changed instead.
    const Case kCases[] = {
        {"four writes in turn, then locked: later writes are work RAM",
         board,
         Join({kFourWrites, {W(0x6000, 0x55), W(0x7000, 0x66)}}),
         {.prg = {kRam, 32, 33, 46, 47}, .chr = {272, 273, 274, 275, 276, 277, 278, 279}}},
        {"before the fourth write the PRG OR already shows",
         board,
         {W(0x6000, 0x10), W(0x6000, 0x20)},
         {.prg = {kAny, 32, 33, 62, 63}, .chr = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}}},
        {"reset clears the registers and the index",
         board,
         Join({kFourWrites, {Reset(), W(0x6000, 0x08)}}),
         {.prg = {kAny, 0, 1, 62, 63}, .chr = {8, 8, 8, 8, 8, 8, 8, 8}}},
        {"power clears them too",
         board,
         Join({kFourWrites, {Power()}}),
         {.prg = {kAny, 0, 1, 62, 63}, .chr = {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"save, scramble, load: registers and index come back",
         board,
         {W(0x6000, 0x10), W(0x6000, 0x20), SaveState(), W(0x6000, 0x1A), W(0x6000, 0x70), LoadState(),
          W(0x6000, 0x09)},
         {.prg = {kAny, 32, 33, 62, 63}, .chr = {16, 17, 18, 19, 16, 17, 18, 19}}},
    };
    for (const Case& c : kCases) Run(c);
}

// A state may hold any index. Restored as 200 it is taken & 3 on restore; set by hand past the
// restore it is taken & 3 at the write. Either way the write lands in E0-E3 (the sanitizers
// would catch a store outside the registers).
TEST_F(Mmc3Variants, Mapper45IndexFromAStateIsMasked) {
    ASSERT_TRUE(Load({.mapper = 45, .prgKiB = 512, .chrKiB = 512}));
    // extra[0] to extra[3] are the registers E0-E3 and extra[4] is the index of the next one to
    // write.
    Mmc3::mmc3.extra[4] = 200;
    Apply(SaveState());
    // A different, valid index makes sure that the 0 seen after the load comes from the saved 200
    // and was not simply left in place.
    Mmc3::mmc3.extra[4] = 1;
    Apply(LoadState());
    // 200 & 3 = 0, so the next write goes to E0.
    EXPECT_EQ(Mmc3::mmc3.extra[4], 0);
    CpuWrite(0x6000, 0x30);  // E0: CHR base
    // E2 is 0 here, so the inner bank is masked away and page 3 shows the base itself.
    EXPECT_EQ(ChrPage(3), 0x30);

    // 201 & 3 = 1, so this write must reach E1, and the index must then read 2 and not 202.
    Mmc3::mmc3.extra[4] = 201;  // as if a restore had let it through
    CpuWrite(0x7FFF, 0x20);     // E1: PRG OR
    EXPECT_EQ(PrgSlot(0x8000, false), 32);
    EXPECT_EQ(Mmc3::mmc3.extra[4], 2);
}

// A write to $6000-$7FFF uses only bit 0 of the value, which is why 0xFF still means the second
// game. Each game is a 128 KiB window, 16 PRG and 128 CHR pages, so 0x1F in R6 is cut to 15 and
// lands on 16 + 15 = 31. The range holds no work RAM and reads as open bus.
TEST_F(Mmc3Variants, Mapper47GameSelect) {
    const Board board = {.mapper = 47, .prgKiB = 256, .chrKiB = 256};
    const Case kCases[] = {
        {"first game at power", board, {}, {.prg = {kOpenBus, 0, 1, 14, 15}, .chr = kChrPower}},
        {"$6000-$7FFF bit 0 picks the second 128 KiB",
         board,
         {W(0x7123, 0xFF), W(0x8000, 6), W(0x8001, 0x1F)},
         {.prg = {kOpenBus, 16 + 15, 17, 30, 31}, .chr = {128, 129, 130, 131, 132, 133, 134, 135}}},
        {"power goes back to the first", board, {W(0x6000, 1), Power()}, {.prg = {kAny, 0, 1, 14, 15}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Bit 0 of the register chooses between MMC3 banking and a fixed 32 KiB bank, and bits 6-7 choose
// the block. 0x41 is MMC3 mode in block 1: PRG from 16, CHR from 128. 0x20 has bit 0 clear and
// bank (0x20 >> 4) & 3 = 2, so pages 8-11. Writes count only after $A001 bit 7 has been set, so
// the rows that expect a change do that first.
TEST_F(Mmc3Variants, Mapper49OuterRegister) {
    const Board board = {.mapper = 49, .prgKiB = 512, .chrKiB = 512};
    const Case kCases[] = {
        {"power: 32 KiB bank 0, no work RAM", board, {}, {.prg = {kOpenBus, 0, 1, 2, 3}, .chr = kChrPower}},
        {"ignored while $A001 bit 7 is clear", board, {W(0x6000, 0x41)}, {.prg = {kAny, 0, 1, 2, 3}}},
        {"MMC3 mode in block 1",
         board,
         {W(0xA001, 0x80), W(0x6000, 0x41)},
         {.prg = {kOpenBus, 16, 17, 30, 31}, .chr = {128, 129, 130, 131, 132, 133, 134, 135}}},
        {"32 KiB mode picks bank (E0 >> 4) & 3",
         board,
         {W(0xA001, 0x80), W(0x7FFF, 0x20)},
         {.prg = {kAny, 8, 9, 10, 11}}},
        {"reset clears it", board, {W(0xA001, 0x80), W(0x6000, 0x41), Reset()}, {.prg = {kAny, 0, 1, 2, 3}}},
    };
    for (const Case& c : kCases) Run(c);
}

// The first write to $6000-$7FFF sets the outer banks and locks the register, and a reset opens it
// again. 0x4D selects PRG pages from 5 * 16 = 80 and CHR pages from 2 * 128 = 256. Bit 3 narrows
// PRG to 128 KiB and bit 6 narrows CHR to 128 KiB; 0x34 has both clear, so the last PRG page is 64
// + 31 = 95 and CHR value 0xF0 stays whole. With 0x50 it is cut to 0x70.
TEST_F(Mmc3Variants, Mapper52WriteOnceOuterRegister) {
    const Board board = {.mapper = 52, .prgKiB = 1024, .chrKiB = 1024};
    // In the save row the reset and the second write replace both the banks and the lock. After
    // the load a further write of 0x01 must change nothing, which only holds if the lock is part
    // of the state.
    const Case kCases[] = {
        {"first write: 128 KiB PRG block 5, 128 KiB CHR block 2",
         board,
         {W(0x6000, 0x4D)},
         {.prg = {kRam, 80, 81, 94, 95}, .chr = {256, 257, 258, 259, 260, 261, 262, 263}}},
        {"later writes go to work RAM and remap nothing",
         board,
         {W(0x6000, 0x4D), W(0x6000, 0x00), W(0x7000, 0x24)},
         {.prg = {kRam, 80, 81, 94, 95}, .chr = {256, 257, 258, 259, 260, 261, 262, 263}}},
        {"256 KiB PRG block, 256 KiB CHR block (bit 6 clear keeps CHR bit 7)",
         board,
         {W(0x6000, 0x34), W(0x8000, 2), W(0x8001, 0xF0)},
         {.prg = {kAny, 64, 65, 94, 95}, .chr = {768, 769, 770, 771, 768 + 0xF0, 773, 774, 775}}},
        {"bits 6 and 4 add the odd CHR block",
         board,
         {W(0x6000, 0x50), W(0x8000, 2), W(0x8001, 0xF0)},
         {.chr = {128, 129, 130, 131, 128 + 0x70, 133, 134, 135}}},
        {"reset unlocks", board, {W(0x6000, 0x4D), Reset(), W(0x6000, 0x08)}, {.prg = {kAny, 0, 1, 14, 15}}},
        {"save, scramble, load",
         board,
         {W(0x6000, 0x4D), SaveState(), Reset(), W(0x6000, 0x00), LoadState(), W(0x6000, 0x01)},
         {.prg = {kAny, 80, 81, 94, 95}, .chr = {256, 257, 258, 259, 260, 261, 262, 263}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Two CHR bank numbers are diverted to RAM wherever they appear, so the same RAM page can show in
// several places. In the first row R0 = 0 already puts RAM in pages 0 and 1, and R2 = 1 shows RAM
// page 1 again. With 512 KiB PRG the pair moves to 8 and 9, and bank 1 is ordinary ROM again.
TEST_F(Mmc3Variants, Mapper74ChrRamBanks) {
    const Case kCases[] = {
        {"banks 0 and 1 are the 2 KiB CHR RAM",
         {.mapper = 74, .prgKiB = 128, .chrKiB = 128},
         {W(0x8000, 2), W(0x8001, 1), W(0x8000, 3), W(0x8001, 0x40)},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = {Ram(0), Ram(1), 2, 3, Ram(1), 0x40, 6, 7}}},
        {"512 KiB PRG: banks 8 and 9 instead",
         {.mapper = 74, .prgKiB = 512, .chrKiB = 128},
         {W(0x8000, 2), W(0x8001, 8), W(0x8000, 3), W(0x8001, 9), W(0x8000, 4), W(0x8001, 1)},
         {.chr = {0, 1, 2, 3, Ram(0), Ram(1), 1, 7}}},
    };
    for (const Case& c : kCases) Run(c);
    ASSERT_TRUE(Load({.mapper = 74, .prgKiB = 128, .chrKiB = 128}));
    // This image has CHR ROM, so the field found is the board's own 2 KiB and not the loader's.
    EXPECT_EQ(StateFieldSize("CHRR"), 0x800);
}

// With bit 7 of $6000 set, the low bits name a 16 KiB bank at $8000: 0x82 gives bank 2, pages 4
// and 5. R6 and R7 writes must not disturb it, while the last two slots keep the final pages 30
// and 31. The outer CHR bit at $6001 adds 256 only when a bank is next mapped, so writing 4 to R0
// gives 260 and 261 and leaves the other six pages low.
TEST_F(Mmc3Variants, Mapper115PrgModeAndOuterChr) {
    const Board board = {.mapper = 115, .prgKiB = 256, .chrKiB = 512};
    const Case kCases[] = {
        {"$6000 bit 7: 16 KiB at $8000", board, {W(0x6000, 0x82)}, {.prg = {kOpenBus, 4, 5, 30, 31}, .chr = kChrPower}},
        {"the 16 KiB mode stays over R6 and R7 writes",
         board,
         {W(0x6000, 0x83), W(0x8000, 6), W(0x8001, 9), W(0x8000, 7), W(0x8001, 9)},
         {.prg = {kAny, 6, 7, 30, 31}}},
        {"$6001 bit 0 takes effect at the next CHR write",
         board,
         {W(0x6001, 1), W(0x8000, 0), W(0x8001, 4)},
         {.chr = {260, 261, 2, 3, 4, 5, 6, 7}}},
        {"other $6000-$7FFF addresses are no register",
         board,
         {W(0x6002, 0x82), W(0x7000, 0x82)},
         {.prg = {kOpenBus, 0, 1, 30, 31}}},
    };
    for (const Case& c : kCases) Run(c);
}

// The nametable layout comes from $4100 bit 0 and not from $A000, so the usual MMC3 mirroring
// write must have no effect.
TEST_F(Mmc3Variants, Mapper116Registers) {
    const Board board = {.mapper = 116, .prgKiB = 256, .chrKiB = 512};
    // Power-on already shows "ABAB". The vertical row therefore writes 0 first, so that the
    // following 1 has something to undo, and the save row scrambles with 0x01, which changes both
    // the CHR base and the mirroring.
    const Case kCases[] = {
        {"power: MMC3 banks", board, {}, {.prg = {kOpenBus, 0, 1, 30, 31}, .chr = kChrPower, .nametables = "ABAB"}},
        {"$4141 bit 1 clear: 32 KiB bank 1", board, {W(0x4141, 0)}, {.prg = {kAny, 4, 5, 6, 7}}},
        {"$4100: mirroring bit 0 and CHR outer bit 2",
         board,
         {W(0x4100, 0x04)},
         {.chr = {256, 257, 258, 259, 260, 261, 262, 263}, .nametables = "AABB"}},
        {"$4100 bit 0 set: vertical", board, {W(0x4100, 0), W(0x4100, 1)}, {.nametables = "ABAB"}},
        {"$A000-$BFFF is ignored", board, {W(0xA000, 1), W(0xBFFF, 1)}, {.nametables = "ABAB"}},
        {"other addresses are no register but remap",
         board,
         {W(0x4141, 0), W(0x5000, 0x02)},
         {.prg = {kAny, 4, 5, 6, 7}}},
        {"save, scramble, load: the $4100 mirroring comes back",
         board,
         {W(0x4100, 0x04), SaveState(), W(0x4100, 0x01), LoadState()},
         {.chr = {256, 257, 258, 259, 260, 261, 262, 263}, .nametables = "AABB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Bit 7 of a CHR bank value chooses the nametable for all four screens, taken from the 1 KiB
// pattern page fetched last. Two events must update it: a fetch from another page, and a write to
// the bank of the page last fetched. A write to some other page only shows after a fetch from
// there.
TEST_F(Mmc3Variants, Mapper118PerPageNametables) {
    const Board board = {.mapper = 118, .prgKiB = 128, .chrKiB = 256};
    // Fetch addresses select the page by their 1 KiB block: $0010 is page 0 and $0400 page 1, both
    // covered by R0, $1000 is page 4 (R2) and $1400 page 5 (R3). In the save row both the bits and
    // the last page are scrambled, so restoring just one of them would not be enough to prove the
    // case.
    const Case kCases[] = {
        {"bit 7 is not a CHR bit", board, {W(0x8000, 2), W(0x8001, 0x85)}, {.chr = {0, 1, 2, 3, 5, 5, 6, 7}}},
        {"a fetch from a page with bit 7 shows the second nametable",
         board,
         {W(0x8000, 0), W(0x8001, 0x80), Fetch(0x0010)},
         {.nametables = "BBBB"}},
        {"a fetch from a page without it shows the first",
         board,
         {W(0x8000, 0), W(0x8001, 0x80), Fetch(0x0010), Fetch(0x1000)},
         {.nametables = "AAAA"}},
        {"writing the page last seen switches at once",
         board,
         {Fetch(0x1400), W(0x8000, 3), W(0x8001, 0x80)},
         {.chr = {0, 1, 2, 3, 4, 0, 6, 7}, .nametables = "BBBB"}},
        {"writing another page waits for its fetch",
         board,
         {Fetch(0x1400), W(0x8000, 2), W(0x8001, 0x80)},
         {.nametables = "AAAA"}},
        {"$A000 changes nothing", board, {Fetch(0x0000), W(0xA000, 1), W(0xA000, 0)}, {.nametables = "AAAA"}},
        {"CHR mode 1 moves the bits with the banks",
         board,
         {W(0x8000, 0x82), W(0x8001, 0x80), Fetch(0x0000)},
         {.nametables = "BBBB"}},
        {"save, scramble, load: bits and the last page come back",
         board,
         {W(0x8000, 0), W(0x8001, 0x80), Fetch(0x0400), SaveState(), W(0x8001, 0x00), Fetch(0x1000), LoadState()},
         {.chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "BBBB"}},
    };
    for (const Case& c : kCases) Run(c);
}

// Both boards must behave like mapper 118. R5 covers page 7, so its bit 7 shows after a fetch at
// $1C00; R1 covers pages 2 and 3, so the fetch at $0C00 tests the second page of the pair.
TEST_F(Mmc3Variants, TlsromAndTksrom) {
    const Board image = {.prgKiB = 128, .chrKiB = 128};
    const UnifCase kCases[] = {
        {"TLSROM: per-page nametables",
         "TLSROM",
         image,
         true,
         {W(0x8000, 5), W(0x8001, 0x87), Fetch(0x1C00)},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "BBBB"}},
        {"TKSROM: per-page nametables",
         "TKSROM",
         image,
         false,
         {W(0x8000, 1), W(0x8001, 0x82), Fetch(0x0C00)},
         {.prg = {kRam, 0, 1, 14, 15}, .nametables = "BBBB"}},
    };
    for (const UnifCase& c : kCases) RunUnif(c);

    // Starts each board afresh to look at what its init left in the cartridge record. TLSROM lists
    // no save RAM although the battery flag is set, and TKSROM lists 8 KiB although it is clear,
    // so the board's init decides this and not the flag.
    ASSERT_EQ(StartUnifBoard("TLSROM", image, true), 1);
    EXPECT_EQ(Ines::ines.record.saveRam[0], nullptr);
    ASSERT_EQ(StartUnifBoard("TKSROM", image, false), 1);
    EXPECT_NE(Ines::ines.record.saveRam[0], nullptr);
    EXPECT_EQ(Ines::ines.record.saveRamSize[0], 0x2000);
}

TEST_F(Mmc3Variants, Mapper119AndTqromMixedChr) {
    // The layout kWrites must give: R0 = 0x40 shows RAM pages 0 and 1, R2 = 0x47 RAM page 7, R4 =
    // 0x3F the last of the 64 ROM banks, and R5 = 0x85 ROM bank 5 because bit 7 is dropped. R1 and
    // R3 are not written and keep 2, 3 and 5.
    const std::array<int, 8> kMixed = {Ram(0), Ram(1), 2, 3, Ram(7), 5, 0x3F, 0x05};
    const std::vector<Op> kWrites = {W(0x8000, 0), W(0x8001, 0x40), W(0x8000, 2), W(0x8001, 0x47),
                                     W(0x8000, 4), W(0x8001, 0x3F), W(0x8000, 5), W(0x8001, 0x85)};
    const Case kCases[] = {
        {"119: bank bit 6 picks the CHR RAM, bits 0-5 the bank",
         {.mapper = 119, .prgKiB = 128, .chrKiB = 64},
         kWrites,
         {.prg = {kOpenBus, 0, 1, 14, 15}, .chr = kMixed}},
        {"119: save, scramble, load",
         {.mapper = 119, .prgKiB = 128, .chrKiB = 64},
         Join({kWrites, {SaveState(), W(0x8000, 0x80), W(0x8001, 0x00), LoadState()}}),
         {.chr = kMixed}},
    };
    for (const Case& c : kCases) Run(c);

    const UnifCase kTqrom = {"TQROM", "TQROM", {.prgKiB = 128, .chrKiB = 64}, false, kWrites, {.chr = kMixed}};
    // TQROM runs the same writes as mapper 119. The board stays loaded afterwards, and the checks
    // below work on it as this call left it.
    RunUnif(kTqrom);
    // Its CHR RAM is saved, and its init reports success.
    EXPECT_EQ(StateFieldSize("CHRR"), 0x2000);
    // The test writes through the page pointer next, so page 0 must really be RAM; otherwise it
    // would alter ROM and prove nothing about the saved field.
    ASSERT_EQ(ChrPage(0), Ram(0));
    Cart::cart.patternPages[0][0x10] = 0x42;
    Apply(SaveState());
    Cart::cart.patternPages[0][0x10] = 0;
    Apply(LoadState());
    EXPECT_EQ(Cart::cart.patternPages[0][0x10], 0x42);
}

// Without CHR ROM the loader has registered its own CHR RAM as "CHRR"; the board does not add a
// second field of that tag.
TEST_F(Mmc3Variants, Mapper119LeavesTheLoadersChrRamTag) {
    ASSERT_TRUE(Load({.mapper = 119, .prgKiB = 128, .chrKiB = 0}));
    int count = 0;
    // Counts matching fields directly, because StateFieldSize stops at the first one and could not
    // reveal a duplicate.
    for (const StateField* field = GameStateFields(); field->data; ++field)
        if (field->size != kStateNestedList && strncmp(field->tag, "CHRR", 4) == 0) ++count;
    EXPECT_EQ(count, 1);
    CpuWrite(0x8000, 0);
    // R0 maps a 2 KiB pair and ignores bit 0, so 0x41 puts RAM page 0, not 1, at $0000.
    CpuWrite(0x8001, 0x41);
    EXPECT_EQ(ChrPage(0), Ram(0));
}

// Each 4 KiB half has a latch that picks one of two registers: R0 or R1 for $0000-$0FFF, R2 or R3
// for $1000-$1FFF. A fetch in the $xFD8 range picks the first of the pair, one in the $xFE8 range
// the second. A half whose bank is 0 shows the board's 4 KiB CHR RAM. At power R3 is 5, and 5 >> 2
// = 1 gives pages 4-7.
TEST_F(Mmc3Variants, Mapper165FetchLatches) {
    const Board board = {.mapper = 165, .prgKiB = 128, .chrKiB = 128};
    // R0-R3 = 4 KiB banks 1, 2, 3, 4
    const std::vector<Op> kRegisters = {W(0x8000, 0), W(0x8001, 4),  W(0x8000, 1), W(0x8001, 8),
                                        W(0x8000, 2), W(0x8001, 12), W(0x8000, 3), W(0x8001, 16)};
    const std::array<int, 8> kR0R3 = {4, 5, 6, 7, 16, 17, 18, 19};
    const std::array<int, 8> kR1R2 = {8, 9, 10, 11, 12, 13, 14, 15};
    // The near misses each break one condition: a wrong $xF00 part, a low byte just outside either
    // range, and $2FE8, which lies beyond the pattern tables. The save row leaves the halves on
    // different choices, R1 below and R3 above, so that swapped latches would show.
    const Case kCases[] = {
        {"power: latches FD/FE show R0 (0: the CHR RAM) and R3",
         board,
         {},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = {Ram(0), Ram(1), Ram(2), Ram(3), 4, 5, 6, 7}}},
        {"register writes follow the latches", board, kRegisters, {.chr = kR0R3}},
        {"$0FE8 and $1FD8 switch to R1 and R2",
         board,
         Join({kRegisters, {Fetch(0x0FE8), Fetch(0x1FD8)}}),
         {.chr = kR1R2}},
        {"$0FD8 switches $0000-$0FFF back to R0, $1FE8 $1000-$1FFF to R3",
         board,
         Join({kRegisters, {Fetch(0x0FE8), Fetch(0x1FD8), Fetch(0x0FD8), Fetch(0x1FE8)}}),
         {.chr = kR0R3}},
        {"the whole $xFD8-$xFDF and $xFE8-$xFEF ranges",
         board,
         Join({kRegisters, {Fetch(0x0FEF), Fetch(0x1FDF)}}),
         {.chr = kR1R2}},
        {"other addresses leave the latches",
         board,
         Join({kRegisters, {Fetch(0x0EE8), Fetch(0x1FE0), Fetch(0x0FF8), Fetch(0x2FE8), Fetch(0x1FD7)}}),
         {.chr = kR0R3}},
        {"save, scramble, load: the latches come back",
         board,
         Join({kRegisters, {Fetch(0x0FE8), SaveState(), Fetch(0x0FD8), Fetch(0x1FD8), LoadState()}}),
         {.chr = {8, 9, 10, 11, 16, 17, 18, 19}}},
    };
    for (const Case& c : kCases) Run(c);
    ASSERT_TRUE(Load(board));
    // The board's own RAM has a lower-case tag, distinct from the loader's "CHRR".
    EXPECT_EQ(StateFieldSize("chrr"), 0x1000);
    EXPECT_EQ(StateFieldSize("EXPR"), 4);
}

// This board has CHR RAM only, so bit 1 of the last CHR bank value is free to steer PRG. The state
// is the last value written, whichever register it went to. R0 = 2 maps pages 2 and 3, and both
// have bit 1 set, so it does not matter which of them is handled last. R6 and R7 keep six bits:
// 0x45 becomes 5.
TEST_F(Mmc3Variants, Mapper245PrgOuterBitFromChr) {
    const Board board = {.mapper = 245, .prgKiB = 1024, .chrKiB = 0};
    const std::array<int, 8> kChrRam = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)};
    const Case kCases[] = {
        {"power: R5 = 7 was the last CHR value, bit 1 set: upper 512 KiB",
         board,
         {},
         {.prg = {kRam, 32, 33, 94, 95}, .chr = kChrRam}},
        {"a CHR value with bit 1 clear: lower 512 KiB",
         board,
         {W(0x8000, 5), W(0x8001, 0x01)},
         {.prg = {kAny, 0, 1, 62, 63}, .chr = kChrRam}},
        {"R0 writes count as well (their second page keeps bit 1)",
         board,
         {W(0x8000, 5), W(0x8001, 0), W(0x8000, 0), W(0x8001, 0x02)},
         {.prg = {kAny, 32, 33, 94, 95}, .chr = kChrRam}},
        {"R6 and R7 inside the outer bank",
         board,
         {W(0x8000, 6), W(0x8001, 0x45), W(0x8000, 7), W(0x8001, 3)},
         {.prg = {kAny, 32 + 5, 32 + 3, 94, 95}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Setting $5000 bit 1 rearranges the bits of bank numbers already written, so the switch must
// remap at once in both directions. The lists in the names give, from bit 0 up, the source bit of
// each result bit. PRG value 2 is source bit 1, which lands in bit 3: 8. Value 0x10 is source bit
// 4, which lands in bit 1: 2. CHR page 4 is source bit 2, which lands in bit 5: 32.
TEST_F(Mmc3Variants, Mapper249Scrambling) {
    const Board board = {.mapper = 249, .prgKiB = 256, .chrKiB = 256};
    const std::vector<Op> kBanks = {W(0x8000, 6), W(0x8001, 0x02), W(0x8000, 7), W(0x8001, 0x10)};
    const Case kCases[] = {
        {"plain while $5000 bit 1 is clear", board, kBanks, {.prg = {kRam, 2, 16, 30, 31}, .chr = kChrPower}},
        {"$5000 bit 1: PRG bits 0,4,3,1,2 and CHR bits 0,1,3,7,6,2,4,5",
         board,
         Join({kBanks, {W(0x5000, 0x02)}}),
         {.prg = {kRam, 8, 2, 30, 31}, .chr = {0, 1, 2, 3, 32, 33, 34, 35}}},
        {"PRG values from $20 take the CHR order of value - $20",
         board,
         Join({{W(0x5000, 0x02)}, {W(0x8000, 6), W(0x8001, 0x28)}}),
         {.prg = {kAny, 4, 1, 30, 31}}},
        {"cleared again",
         board,
         Join({kBanks, {W(0x5000, 0x02), W(0x5000, 0x00)}}),
         {.prg = {kAny, 2, 16, 30, 31}, .chr = kChrPower}},
        {"save, scramble, load",
         board,
         Join({kBanks, {W(0x5000, 0x02), SaveState(), W(0x5000, 0), LoadState()}}),
         {.prg = {kAny, 8, 2, 30, 31}, .chr = {0, 1, 2, 3, 32, 33, 34, 35}}},
    };
    for (const Case& c : kCases) Run(c);
}

// The written byte is ignored. A10 takes the place of the usual A0 and the low address byte is the
// data: $8006 selects R6 and $8409 then writes 9 to it. The rows pass a data byte that would give
// another result if it were used, as with 0xFF written to $A000, which must still mean 0.
TEST_F(Mmc3Variants, Mapper250AddressLines) {
    const Board board = {.mapper = 250, .prgKiB = 128, .chrKiB = 128};
    // In the IRQ rows $C005 is latch = 5, $C400 the reload at $C001 and $E400 the enable at $E001.
    // The first line loads the counter with 5 and the next five bring it to 0, so the sixth raises
    // the IRQ. $E3FF has A10 clear and so counts as $E000, which disables and acknowledges it.
    const Case kCases[] = {
        {"register from A13-A15 and A10, data from A0-A7",
         board,
         {W(0x8006, 0xFF), W(0x8409, 0x00)},
         {.prg = {kRam, 9, 1, 14, 15}}},
        {"CHR, and mirroring from the address only",
         board,
         {W(0x8002, 0), W(0x8433, 0), W(0xA001, 0), W(0xA000, 0xFF)},
         {.chr = {0, 1, 2, 3, 0x33, 5, 6, 7}, .nametables = "ABAB"}},
        {"mirroring bit from A0", board, {W(0xA3F1, 0)}, {.nametables = "AABB"}},
        {"IRQ: latch 5, reload, enable, 6 lines",
         board,
         {W(0xC005, 0), W(0xC400, 0), W(0xE400, 0), Lines(6)},
         {.irq = 1}},
        {"IRQ: $E000 through A10 clear",
         board,
         {W(0xC005, 0), W(0xC400, 0), W(0xE400, 0), Lines(6), W(0xE3FF, 0)},
         {.irq = 0}},
    };
    for (const Case& c : kCases) Run(c);
}

// The variants' own CHR RAM comes after the core's memory: when it cannot be had, both go.
TEST_F(Mmc3Variants, InitFailuresFreeTheCoresMemory) {
    const struct {
        const char* name;
        MapperInit init;
    } kInits[] = {{"74", Mapper74Init}, {"119", Mapper119Init}, {"165", Mapper165Init}};
    for (const auto& row : kInits) {
        SCOPED_TRACE(row.name);
        CartRecord record{};
        testing::internal::CaptureStdout();
        // The number says which allocation fails. Mapper 119 has no work RAM, so its CHR RAM is
        // the first one; 74 and 165 have the core's work RAM allocated before it, so theirs is the
        // second.
        FailAllocationAfter(row.init == Mapper119Init ? 1 : 2);
        int result = row.init(&record);
        // Disarmed right after the init, so that the failure cannot hit any later allocation.
        FailAllocationAfter(0);
        testing::internal::GetCapturedStdout();
        ResetStateFields(nullptr, nullptr);
        EXPECT_EQ(result, 0);
        // The core's work RAM was obtained before the failure, so a null pointer here shows that
        // the init undid it and left nothing dangling.
        EXPECT_EQ(Mmc3::mmc3.workRam, nullptr);
    }
}

// What a board put into effect before the save comes back, also where a later write would change it.
TEST_F(Mmc3Variants, BanksInEffectComeBackWithTheState) {
    // In the mapper 245 row R5 = 0 is written before R0 = 2, so the value in force is 2. A restore
    // that maps R0 up to R5 passes R5 last and would leave 0, switching PRG to the other outer
    // bank, unless the saved value is kept.
    const Case kCases[] = {
        {"12: an outer bit latched but not yet applied stays unapplied",
         {.mapper = 12, .prgKiB = 256, .chrKiB = 512},
         {W(0x4100, 0x11), SaveState(), LoadState()},
         {.chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
        {"12: and the next CHR write applies it",
         {.mapper = 12, .prgKiB = 256, .chrKiB = 512},
         {W(0x4100, 0x11), SaveState(), LoadState(), W(0x8000, 2), W(0x8001, 9)},
         {.chr = {0, 1, 2, 3, 256 + 9, 5, 6, 7}}},
        {"245: the outer bit is the last CHR value written, not the last one a restore goes through",
         {.mapper = 245, .prgKiB = 1024, .chrKiB = 0},
         {W(0x8000, 5), W(0x8001, 0), W(0x8000, 0), W(0x8001, 2), SaveState(), LoadState()},
         {.prg = {kAny, 32, 33, 94, 95}}},
    };
    for (const Case& c : kCases) Run(c);
}

// Without CHR ROM the loader's 8 KiB "CHRR" comes first and the board's 2 KiB second: both come back.
TEST_F(Mmc3Variants, Mapper74ChrRamComesBackWithTheState) {
    ASSERT_TRUE(Load({.mapper = 74, .prgKiB = 256, .chrKiB = 0}));
    const Cart::Chip& board = Cart::cart.chrChips[Mmc3::kBoardChip];
    const Cart::Chip& loader = Cart::cart.chrChips[0];
    // The sizes are checked before the fill, so a missing or wrong chip ends the test here. They
    // also show that the two fields differ in length although they share a tag.
    ASSERT_EQ(board.size, 0x800u);
    ASSERT_EQ(loader.size, 0x2000u);
    // The two patterns differ at every offset, since (i * 5 + 2) - (i * 3 + 1) = 2 * i + 1 is odd
    // and so never 0 modulo 256. Data restored into the wrong chip is therefore caught at the
    // first byte.
    for (uint32_t i = 0; i < board.size; ++i) board.data[i] = static_cast<uint8_t>(i * 3 + 1);
    for (uint32_t i = 0; i < loader.size; ++i) loader.data[i] = static_cast<uint8_t>(i * 5 + 2);
    Apply(SaveState());
    // Clearing both chips makes sure that matching bytes after the load come from the state and
    // not from memory left untouched.
    memset(board.data, 0, board.size);
    memset(loader.data, 0, loader.size);
    Apply(LoadState());
    for (uint32_t i = 0; i < board.size; ++i) ASSERT_EQ(board.data[i], static_cast<uint8_t>(i * 3 + 1)) << i;
    for (uint32_t i = 0; i < loader.size; ++i) ASSERT_EQ(loader.data[i], static_cast<uint8_t>(i * 5 + 2)) << i;
}

}  // namespace
