/*
 * Checks how PRG and CHR banks, nametables and battery files behave, using memories whose bytes
 * tell where they came from. A test registers chips by number, a Set call maps a bank through the
 * global cart tables, and the result is read back through those tables. Because cart is global and
 * holds raw pointers into test memory, the fixture resets the registry around each test, and the
 * tests that loop over chips also reset it per row. The battery tests instead need a base
 * directory and a game path set first, from which the save file's path follows.
 */
#include "core/cart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/file_io.h"
#include "core/ppu.h"
#include "media/game_path.h"

namespace {

using Cart::cart;

// Fills the backdrop chips. It differs from the zeroes of an unmapped page and from the KiB
// numbers the rows expect, which are 0-127 and 255.
constexpr uint8_t kSentinel = 0xEE;

// A chip in which every byte holds the number of its 1 KiB bank. Allocated at its exact size so
// that the sanitizer catches any access past it.
struct TestChip {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
    // The bank number is cut to a byte, so chips up to 256 KiB have distinct banks; byte 0x1800,
    // for example, holds 6. With numbered false the chip holds the sentinel throughout.
    explicit TestChip(uint32_t kib, bool numbered = true) : bytes(new uint8_t[kib * 1024]), size(kib * 1024) {
        for (uint32_t i = 0; i < size; ++i) bytes[i] = numbered ? static_cast<uint8_t>(i >> 10) : kSentinel;
    }
    uint8_t* data() { return bytes.get(); }
};

uint8_t PatternByte(uint32_t address) {
    // A page pointer is stored minus the page's start address, so it is indexed with the full PPU
    // address and not with the offset in the page. With KiB 3 of a chip mapped at $0400,
    // patternPages[1][0x400] is the first byte of that KiB.
    return cart.patternPages[address >> 10][address];
}

// Each 1 KiB of a window checked at its first and last byte.
void ExpectKiBs(uint8_t (*read)(uint32_t), uint32_t address, const std::vector<int>& kibs, const char* what) {
    // The read function is a parameter so that CPU and PPU windows share this check. The last
    // byte, 0x3FF further on, catches a page that starts at a wrong offset although its first byte
    // still looks right.
    for (size_t i = 0; i < kibs.size(); ++i) {
        uint32_t first = address + static_cast<uint32_t>(i) * 0x400;
        EXPECT_EQ(read(first), kibs[i]) << what << " at $" << std::hex << first;
        EXPECT_EQ(read(first + 0x3FF), kibs[i]) << what << " at $" << std::hex << first + 0x3FF;
    }
}

uint8_t PrgByte(uint32_t address) {
    return CartRead(static_cast<uint16_t>(address));
}

class CartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cart.activePatternPages = cart.patternPages;
        ResetChipRegistry();
    }
    void TearDown() override {
        // One test points activePatternPages at an array on its own stack, and chips die with the
        // test body, so cart must let go of both before the next test.
        cart.activePatternPages = cart.patternPages;
        ResetChipRegistry();
    }
};

// ---- CPU side ----

using PrgCall = void (*)(int chip, uint32_t address, uint32_t bank);
// The plain calls work on chip 0. These wrappers accept and drop a chip number, so that a table
// can hold them next to the r variants, which use it.
void Prg2(int, uint32_t a, uint32_t b) {
    SetPrg2(a, b);
}
void Prg4(int, uint32_t a, uint32_t b) {
    SetPrg4(a, b);
}
void Prg8(int, uint32_t a, uint32_t b) {
    SetPrg8(a, b);
}
void Prg16(int, uint32_t a, uint32_t b) {
    SetPrg16(a, b);
}
void Prg32(int, uint32_t a, uint32_t b) {
    SetPrg32(a, b);
}

std::vector<int> KiBRun(int first, int count) {
    std::vector<int> kibs;
    for (int i = 0; i < count; ++i) kibs.push_back(first + i);
    return kibs;
}
std::vector<int> Repeat(const std::vector<int>& part, int times) {
    std::vector<int> kibs;
    for (int i = 0; i < times; ++i) kibs.insert(kibs.end(), part.begin(), part.end());
    return kibs;
}

// Each row maps one window over a backdrop that fills the whole 64 KiB, then looks at the window
// and at the pages beside it, so a call that maps a page too many fails as well.
TEST_F(CartTest, PrgWindowsMapMaskedBanksAndMirrorSmallChips) {
    struct Case {
        const char* name;
        uint32_t chipKiB;
        int chip;
        PrgCall call;
        uint32_t address, bank;
        uint32_t windowStart;   // first byte the window covers (clipped at $FFFF)
        std::vector<int> kibs;  // KiB of the chip seen in each 1 KiB of the window
    };
    // Bank numbers wrap to the chip: 32 KiB hold four 8 KiB banks, so bank 5 becomes 5 AND 3 = 1,
    // KiB 8-15, and all ones on 128 KiB become 16 KiB bank 7, KiB 112-127. A chip smaller than the
    // window repeats, whatever the bank number. A 24 KiB chip has no whole 32 KiB bank, so its
    // first 16 KiB are shown twice.
    const Case kCases[] = {
        {"2 KiB", 32, 0, Prg2, 0x8800, 5, 0x8800, {10, 11}},
        {"2 KiB wraps", 8, 0, Prg2, 0xF800, 7, 0xF800, {6, 7}},
        {"4 KiB", 32, 0, Prg4, 0x9000, 3, 0x9000, {12, 13, 14, 15}},
        {"8 KiB masked 5 AND 3", 32, 0, Prg8, 0xA000, 5, 0xA000, KiBRun(8, 8)},
        {"16 KiB masked", 128, 0, Prg16, 0xC000, 9, 0xC000, KiBRun(16, 16)},
        {"16 KiB last bank by all ones", 128, 0, Prg16, 0xC000, 0xFFFFFFFF, 0xC000, KiBRun(112, 16)},
        {"32 KiB masked", 64, 0, Prg32, 0x8000, 3, 0x8000, KiBRun(32, 32)},
        {"32 KiB from 16 KiB mirrors", 16, 0, Prg32, 0x8000, 0, 0x8000, Repeat(KiBRun(0, 16), 2)},
        {"16 KiB from 8 KiB mirrors", 8, 0, Prg16, 0x8000, 1, 0x8000, Repeat(KiBRun(0, 8), 2)},
        {"16 KiB from 4 KiB mirrors", 4, 0, Prg16, 0xC000, 1, 0xC000, Repeat(KiBRun(0, 4), 4)},
        {"8 KiB from 2 KiB mirrors", 2, 0, Prg8, 0x6000, 3, 0x6000, Repeat({0, 1}, 4)},
        {"4 KiB from 2 KiB mirrors", 2, 0, Prg4, 0x8000, 1, 0x8000, {0, 1, 0, 1}},
        {"24 KiB chip uses its first 16", 24, 0, Prg32, 0x8000, 1, 0x8000, Repeat(KiBRun(0, 16), 2)},
        {"32 KiB at $C000 is clipped", 32, 0, Prg32, 0xC000, 0, 0xC000, KiBRun(0, 16)},
        {"2r other chip", 16, 3, SetPrg2r, 0x6000, 2, 0x6000, {4, 5}},
        {"4r other chip", 16, 3, SetPrg4r, 0x7000, 5, 0x7000, {4, 5, 6, 7}},
        {"8r other chip", 16, 3, SetPrg8r, 0x6000, 1, 0x6000, KiBRun(8, 8)},
        {"16r other chip", 32, 31, SetPrg16r, 0x8000, 1, 0x8000, KiBRun(16, 16)},
        {"32r other chip", 64, 1, SetPrg32r, 0x8000, 1, 0x8000, KiBRun(32, 32)},
    };
    TestChip backdrop(64, false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetChipRegistry();
        TestChip chip(c.chipKiB);
        // The backdrop must not share a slot with the chip under test, or the second registration
        // would replace the first.
        int backdropChip = c.chip == 30 ? 29 : 30;
        SetupPrgChip(backdropChip, backdrop.data(), backdrop.size, false);
        SetupPrgChip(c.chip, chip.data(), chip.size, false);
        // Two 32 KiB windows cover the whole address space. They are mapped first because the call
        // under test has to lie on top.
        SetPrg32r(backdropChip, 0x0000, 0);
        SetPrg32r(backdropChip, 0x8000, 0);
        c.call(c.chip, c.address, c.bank);
        ExpectKiBs(PrgByte, c.windowStart, c.kibs, c.name);
        // For the row clipped at $C000, 16 entries give $C000 + 0x4000 = $10000, which does not
        // fit in 16 bits; addresses are therefore narrowed only at the read.
        uint32_t windowEnd = c.windowStart + static_cast<uint32_t>(c.kibs.size()) * 0x400;
        for (uint32_t a = 0; a < 0x10000; a += 0x400) {
            if (a >= c.windowStart && a < windowEnd) continue;
            EXPECT_EQ(CartRead(static_cast<uint16_t>(a)), kSentinel) << "outside the window at $" << std::hex << a;
        }
    }
}

// A window onto a chip that cannot fill a page must drop what was mapped there before, unlike on
// the CHR side, where such a call changes nothing.
TEST_F(CartTest, EmptyOrUnusablePrgChipLeavesPagesUnmapped) {
    struct Case {
        const char* name;
        int chip;
        uint32_t chipBytes;  // 0: slot left empty
    };
    const Case kCases[] = {
        {"empty slot", 0, 0},
        {"slot below range", -1, 0},
        {"slot above range", 32, 0},
        {"chip smaller than a page", 0, 1024},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetChipRegistry();
        // RAM is mapped at $6000 first, so that a call which merely returned early would leave it
        // visible and fail below.
        TestChip ram(8);
        SetupPrgChip(1, ram.data(), ram.size, true);
        SetPrg8r(1, 0x6000, 0);
        std::vector<uint8_t> small(c.chipBytes ? c.chipBytes : 1, 0x33);
        if (c.chipBytes) SetupPrgChip(c.chip, small.data(), c.chipBytes, true);
        SetPrg8r(c.chip, 0x6000, 0);
        Cpu::cpu.dataBus = 0x5A;
        EXPECT_EQ(CartReadOpenBus(0x6123), 0x5A);
        EXPECT_EQ(CartRead(0x6123), 0x00) << "unmapped pages read the zeroed scratch area";
        CartWrite(0x6123, 0x99);
        EXPECT_EQ(CartRead(0x6123), 0x00) << "a write to an unmapped page is dropped";
        // Write flags go by 2 KiB pages, so $6123 is entry 12. Even with the flag set the write
        // must not reach the scratch area, since a changed byte there could show in other unmapped
        // pages too.
        cart.prgWritable[0x6123 >> 11] = 1;  // boards may toggle write protection themselves
        CartWrite(0x6123, 0x99);
        EXPECT_EQ(CartRead(0x6123), 0x00) << "an unmapped page stays read-only";
        EXPECT_EQ(ram.bytes[0x123], 0) << "the RAM that was mapped before is not touched";
        EXPECT_EQ(small[0], 0x33);
    }
}

TEST_F(CartTest, WithoutAnyPrgChipTheResetVectorReadsWithoutCrashing) {
    SetPrg32(0x8000, 0);
    Cpu::cpu.dataBus = 0x80;
    EXPECT_EQ(CartRead(0xFFFC), 0);
    EXPECT_EQ(CartRead(0xFFFD), 0);
    EXPECT_EQ(CartReadOpenBus(0xFFFC), 0x80);
}

TEST_F(CartTest, CartWriteHonoursTheChipsWritableFlag) {
    struct Case {
        const char* name;
        bool writable;
        uint8_t expected;
    };
    // $7800 is 0x1800 above the start of the window, KiB 6 of the chip, so a dropped write leaves
    // 6.
    const Case kCases[] = {
        {"work RAM keeps the value", true, 0x99},
        {"PRG ROM drops the write", false, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetChipRegistry();
        TestChip chip(8);
        SetupPrgChip(0, chip.data(), chip.size, c.writable);
        SetPrg8(0x6000, 0);
        CartWrite(0x7800, 0x99);
        EXPECT_EQ(CartRead(0x7800), c.expected);
        EXPECT_EQ(CartReadOpenBus(0x7800), c.expected);
        EXPECT_EQ(chip.bytes[0x1800], c.expected);
    }
}

// Write permission belongs to the page, so each mapping has to set it anew. A flag left over from
// the RAM would let the first write change the ROM, and one left over from the ROM would stop the
// second write.
TEST_F(CartTest, RomMappedOverRamTakesTheWritableFlagAlong) {
    TestChip ram(8), rom(32);
    SetupPrgChip(0, rom.data(), rom.size, false);
    SetupPrgChip(1, ram.data(), ram.size, true);
    SetPrg8r(1, 0x8000, 0);
    SetPrg8(0x8000, 0);
    CartWrite(0x8000, 0x44);
    EXPECT_EQ(rom.bytes[0], 0);
    EXPECT_EQ(ram.bytes[0], 0);
    SetPrg8r(1, 0x8000, 0);
    CartWrite(0x8000, 0x44);
    EXPECT_EQ(ram.bytes[0], 0x44);
}

TEST_F(CartTest, ResetEmptiesTheRegistryAndPointsEveryPageAtZeroes) {
    TestChip prg(32), chr(8);
    SetupPrgChip(0, prg.data(), prg.size, false);
    SetupChrChip(0, chr.data(), chr.size, false);
    // Bank 1 wraps to 0 on a 32 KiB chip, so $FC00 shows KiB 31 before the reset and $1C00 shows
    // KiB 7. The zeroes read afterwards must therefore come from the reset.
    SetPrg32(0x8000, 1);
    SetChr8(0);
    ResetChipRegistry();
    EXPECT_EQ(CartRead(0xFC00), 0);
    EXPECT_EQ(PatternByte(0x1C00), 0);
    for (int page = 0; page < Cart::kPatternPages; ++page) {
        // These tables are indexed with the full address like patternPages, hence page * 0x400
        // before the offset.
        EXPECT_EQ(cart.mmc5BackgroundPages[page][page * 0x400 + 5], 0);
        EXPECT_EQ(cart.mmc5SpritePages[page][page * 0x400 + 5], 0);
    }
    SetPrg32(0x8000, 0);  // chip 0 is gone
    Cpu::cpu.dataBus = 0x21;
    EXPECT_EQ(CartReadOpenBus(0x8000), 0x21);
}

// ---- PPU side ----

using ChrCall = void (*)(int chip, uint32_t address, uint32_t bank);
void Chr1(int, uint32_t a, uint32_t b) {
    SetChr1(a, b);
}
void Chr2(int, uint32_t a, uint32_t b) {
    SetChr2(a, b);
}
void Chr4(int, uint32_t a, uint32_t b) {
    SetChr4(a, b);
}
void Chr8(int, uint32_t, uint32_t b) {
    SetChr8(b);
}
void Chr8r(int chip, uint32_t, uint32_t b) {
    SetChr8r(chip, b);
}

uint8_t PatternRead(uint32_t address) {
    return PatternByte(address);
}

TEST_F(CartTest, ChrWindowsMapMaskedBanksAndMirrorSmallChips) {
    struct Case {
        const char* name;
        uint32_t chipKiB;
        int chip;
        ChrCall call;
        uint32_t address, bank;
        uint32_t windowStart;
        std::vector<int> kibs;
    };
    // Banks wrap as on the PRG side: 1 KiB bank 9 of an 8 KiB chip is 9 AND 7 = 1, and 4 KiB bank
    // 3 is 3 AND 1 = 1, KiB 4-7. A window reaching past $1FFF is cut, so 4 KiB at $1800 map just
    // two pages.
    const Case kCases[] = {
        {"1 KiB masked", 8, 0, Chr1, 0x0400, 9, 0x0400, {1}},
        {"2 KiB", 8, 0, Chr2, 0x1800, 3, 0x1800, {6, 7}},
        {"4 KiB masked", 8, 0, Chr4, 0x1000, 3, 0x1000, {4, 5, 6, 7}},
        {"8 KiB masked", 32, 0, Chr8, 0, 5, 0, KiBRun(8, 8)},
        {"1 KiB large chip", 256, 0, Chr1, 0x1C00, 0xFFFFFFFF, 0x1C00, {255}},
        {"8 KiB from 4 KiB mirrors", 4, 2, Chr8r, 0, 1, 0, Repeat(KiBRun(0, 4), 2)},
        {"4 KiB from 2 KiB mirrors", 2, 0, Chr4, 0x0000, 1, 0x0000, {0, 1, 0, 1}},
        {"2 KiB from 1 KiB mirrors", 1, 0, Chr2, 0x0800, 3, 0x0800, {0, 0}},
        {"12 KiB chip uses its first 8", 12, 0, Chr8, 0, 1, 0, KiBRun(0, 8)},
        {"4 KiB at $1800 is clipped", 8, 0, Chr4, 0x1800, 0, 0x1800, {0, 1}},
        {"1r other chip", 8, 4, SetChr1r, 0x0C00, 6, 0x0C00, {6}},
        {"2r other chip", 8, 4, SetChr2r, 0x0000, 2, 0x0000, {4, 5}},
        {"4r other chip", 16, 31, SetChr4r, 0x0000, 2, 0x0000, {8, 9, 10, 11}},
    };
    TestChip backdrop(8, false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetChipRegistry();
        TestChip chip(c.chipKiB);
        SetupChrChip(30, backdrop.data(), backdrop.size, false);
        SetupChrChip(c.chip, chip.data(), chip.size, false);
        SetChr8r(30, 0);
        c.call(c.chip, c.address, c.bank);
        ExpectKiBs(PatternRead, c.windowStart, c.kibs, c.name);
        uint32_t windowEnd = c.windowStart + static_cast<uint32_t>(c.kibs.size()) * 0x400;
        for (uint32_t a = 0; a < 0x2000; a += 0x400) {
            if (a >= c.windowStart && a < windowEnd) continue;
            EXPECT_EQ(PatternByte(a), kSentinel) << "outside the window at $" << std::hex << a;
        }
    }
}

TEST_F(CartTest, EmptyChrChipChangesNothing) {
    TestChip chr(8);
    // Registered as writable, so that a call clearing mask bits for an unusable chip would show
    // against 0xFF.
    SetupChrChip(0, chr.data(), chr.size, true);
    SetChr8(0);
    std::vector<uint8_t> tiny(512, 0x11);
    SetupChrChip(2, tiny.data(), 512, false);  // below one page: unusable
    SetChr8r(1, 0);
    SetChr1r(2, 0, 0);
    SetChr4r(-1, 0x1000, 0);
    SetChr2r(32, 0x0800, 0);
    ExpectKiBs(PatternRead, 0, KiBRun(0, 8), "pattern pages");
    EXPECT_EQ(cart.patternWritable, 0xFF);
}

// The mask has one bit per KiB page. From 0xFF, ROM at $1400 clears bit 5 (0xDF), 2 KiB of ROM at
// $0000 clear bits 0 and 1 (0xDC), and RAM at $1000 sets bits 4-7 (0xFC). The steps build on one
// another, so their order matters.
TEST_F(CartTest, PatternWritableMaskFollowsTheChips) {
    TestChip rom(8), ram(8);
    SetupChrChip(0, rom.data(), rom.size, false);
    SetupChrChip(1, ram.data(), ram.size, true);
    struct Step {
        ChrCall call;
        int chip;
        uint32_t address;
        uint8_t mask;
    };
    const Step kSteps[] = {
        {Chr8r, 1, 0, 0xFF},         {Chr1, 0, 0x1400, 0xDF}, {Chr2, 0, 0x0000, 0xDC},
        {SetChr4r, 1, 0x1000, 0xFC}, {Chr8r, 0, 0, 0x00},     {SetChr1r, 1, 0x0C00, 0x08},
    };
    cart.patternWritable = 0;
    for (const Step& step : kSteps) {
        step.call(step.chip, step.address, 0);
        EXPECT_EQ(cart.patternWritable, step.mask) << "after mapping at $" << std::hex << step.address;
    }
}

TEST_F(CartTest, ChrPointersMapArbitraryMemoryWritable) {
    TestChip ram8(8), ram4(4), rom(8);
    SetupChrChip(0, rom.data(), rom.size, false);
    SetChr8(0);
    // The memory needs no slot in the registry. Mapping it by pointer makes its pages writable,
    // here bits 4-7 for $1000-$1FFF.
    SetChrPointer4(0x1000, ram4.data());
    EXPECT_EQ(cart.patternWritable, 0xF0);
    ExpectKiBs(PatternRead, 0x0000, KiBRun(0, 4), "ROM half");
    ExpectKiBs(PatternRead, 0x1000, KiBRun(0, 4), "pointer half");
    // Page 5 begins at $1400, 0x400 into the window at $1000, so it must point equally far into
    // ram4.
    EXPECT_EQ(&cart.patternPages[5][0x1400], &ram4.bytes[0x400]);

    SetChrPointer8(ram8.data());
    EXPECT_EQ(cart.patternWritable, 0xFF);
    for (uint32_t a = 0; a < 0x2000; a += 0x155) EXPECT_EQ(&cart.patternPages[a >> 10][a], &ram8.bytes[a]);

    // A null pointer leaves the earlier mapping in place.
    SetChrPointer8(nullptr);
    SetChrPointer4(0, nullptr);
    EXPECT_EQ(&cart.patternPages[0][0], &ram8.bytes[0]);
}

TEST_F(CartTest, BankingWritesIntoTheActivePatternTable) {
    TestChip chr(16);
    SetupChrChip(0, chr.data(), chr.size, false);
    SetChr8(0);
    // The array starts with null pointers, so the calls below must fill in what is read from it.
    // SetChr8(1) gives it KiB 8-15, then SetChr1 puts KiB 3 in page 1, while patternPages keeps
    // KiB 0-7 from before the switch.
    uint8_t* shadow[Cart::kPatternPages] = {};
    cart.activePatternPages = shadow;
    SetChr8(1);
    SetChr1(0x0400, 3);
    ExpectKiBs(PatternRead, 0, KiBRun(0, 8), "the PPU's table");
    EXPECT_EQ(shadow[0][0x0000], 8);
    EXPECT_EQ(shadow[1][0x0400], 3);
    EXPECT_EQ(shadow[7][0x1FFF], 15);
}

// ---- Nametables ----

// Which KiB of the console's nametable RAM each slot sees; -1 for other memory.
std::vector<int> SlotRouting() {
    std::vector<int> kib;
    for (uint8_t* slot : cart.nametableSlots) {
        ptrdiff_t offset = slot - Ppu::ppu.nametableRam;
        kib.push_back(offset == 0 ? 0 : offset == 0x400 ? 1 : -1);
    }
    return kib;
}

TEST_F(CartTest, SetMirroringRoutesTheSlots) {
    struct Case {
        int mode;
        std::vector<int> slots;
    };
    const Case kCases[] = {
        {0, {0, 0, 1, 1}},  {1, {0, 1, 0, 1}}, {2, {0, 0, 0, 0}},
        {3, {1, 1, 1, 1}},  {7, {1, 0, 0, 1}},  // unknown mode: routing stays
        {-1, {1, 0, 0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        // None of the four modes gives 1, 0, 0, 1, so an unknown mode that changed the routing
        // would be seen. The mask is cleared as well, because SetMirroring has to make all slots
        // writable even when it keeps the routing.
        SetNametables(1, 0, 0, 1);
        cart.nametableWritable = 0;
        SetMirroring(c.mode);
        EXPECT_EQ(SlotRouting(), c.slots);
        EXPECT_EQ(cart.nametableWritable, 0xF);
    }
}

TEST_F(CartTest, FixedMirroringIgnoresTheBoard) {
    struct Case {
        const char* name;
        int loaderMode;
        bool fixed;
        int boardMode;
        std::vector<int> slots;
    };
    const Case kCases[] = {
        {"fixed vertical", 1, true, 2, {0, 1, 0, 1}},
        {"fixed single-screen", 3, true, 0, {1, 1, 1, 1}},
        {"not fixed", 1, false, 2, {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetChipRegistry();
        // The loader's layout takes effect at once, and the fixed flag then holds it: with
        // vertical fixed, the board's mode 2 still leaves 0, 1, 0, 1.
        SetMirroringFixed(c.loaderMode, c.fixed, nullptr);
        EXPECT_EQ(cart.mirroringFixed, c.fixed);
        SetMirroring(c.boardMode);
        EXPECT_EQ(SlotRouting(), c.slots);
    }
    // A loader may fix it again over a fixed layout; the reset clears it for the next game.
    SetMirroringFixed(1, true, nullptr);
    SetMirroringFixed(0, true, nullptr);
    EXPECT_EQ(SlotRouting(), (std::vector<int>{0, 0, 1, 1}));
    ResetChipRegistry();
    EXPECT_FALSE(cart.mirroringFixed);
}

TEST_F(CartTest, FourScreenUsesTheGivenMemory) {
    uint8_t extra[0x800] = {};
    // Mode 4 takes 2 KiB from the caller for slots 2 and 3. The slots point straight into that
    // memory, so it must live as long as the layout is in use.
    SetMirroringFixed(4, true, extra);
    EXPECT_EQ(cart.nametableSlots[0], Ppu::ppu.nametableRam);
    EXPECT_EQ(cart.nametableSlots[1], Ppu::ppu.nametableRam + 0x400);
    EXPECT_EQ(cart.nametableSlots[2], extra);
    EXPECT_EQ(cart.nametableSlots[3], extra + 0x400);
    EXPECT_EQ(cart.nametableWritable, 0xF);
    EXPECT_TRUE(cart.mirroringFixed);
    SetMirroring(2);
    EXPECT_EQ(cart.nametableSlots[3], extra + 0x400);

    SetMirroringFixed(8, false, nullptr);  // no memory: never a null slot
    EXPECT_EQ(SlotRouting(), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_FALSE(cart.mirroringFixed);
}

TEST_F(CartTest, SetNametablesLeavesMaskAndFixedFlagAlone) {
    SetMirroringFixed(0, true, nullptr);
    uint8_t rom[0x400] = {};
    // Read-only memory in slot 1 clears bit 1 of the mask, 0xF to 0xD. SetNametables then moves
    // the slot back to console RAM but leaves the bit clear, and it works although the layout is
    // fixed.
    SetNametableSlot(rom, false, 1);
    EXPECT_EQ(cart.nametableWritable, 0xD);
    SetNametables(1, 0, 3, 2);  // only bit 0 of each counts
    EXPECT_EQ(SlotRouting(), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(cart.nametableWritable, 0xD);
    EXPECT_TRUE(cart.mirroringFixed);
}

TEST_F(CartTest, SetNametableSlotRoutesOneSlot) {
    struct Case {
        int slot;
        bool writable;
        int routedSlot;
        uint8_t mask;
    };
    const Case kCases[] = {
        {0, false, 0, 0xE}, {3, true, 3, 0xF}, {2, false, 2, 0xB}, {6, false, 2, 0xB},  // slots wrap at four
    };
    uint8_t memory[0x400] = {};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.slot);
        // Brings back routing and mask before each row, so the expected mask is 0xF with at most
        // the routed slot's bit cleared. Slot 6 is 6 AND 3 = 2, which clears bit 2.
        SetMirroring(0);
        SetNametableSlot(memory, c.writable, c.slot);
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(cart.nametableSlots[slot] == memory, slot == c.routedSlot) << "slot " << slot;
        }
        EXPECT_EQ(cart.nametableWritable, c.mask);
    }
    SetMirroring(1);
    SetNametableSlot(nullptr, false, 0);
    EXPECT_EQ(cart.nametableSlots[0], Ppu::ppu.nametableRam);
    EXPECT_EQ(cart.nametableWritable, 0xF);
}

// ---- Battery RAM ----

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // i * 7 repeats after 256 bytes, so i >> 8 shifts each following block by one: with seed 1,
    // byte 0 is 1 and byte 256 is 2. Data displaced by a whole block is noticed that way.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

class BatteryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/kestalune_cart_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        savFolder_ = base_ + "/sav";
        ASSERT_EQ(mkdir(savFolder_.c_str(), 0700), 0);
        // ComposePath builds on the base directory and the game's name, so both are set before it
        // is called.
        SetBaseDirectory(base_.c_str());
        SplitGamePath("/games/Quest of Kestalune.nes");
        path_ = ComposePath(kPathBattery, 0, "sav");
        ASSERT_FALSE(path_.empty());
    }
    void TearDown() override {
        // The injected failure is global and would reach later tests if one ended early.
        FailAtomicWritesAfter(-1);
        std::filesystem::remove_all(base_);
    }
    size_t FilesInSavFolder() {
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(savFolder_), std::filesystem::directory_iterator()));
    }

    std::string base_, savFolder_, path_;
};

// Areas 0 and 2 present, 1 skipped; each allocated at its exact size.
struct TwoAreas {
    std::vector<uint8_t> first, third;
    BatteryAreas areas{};
    // areas points into the two vectors, so it is valid only while they keep their buffers. Area 1
    // stays null from the empty initialiser.
    TwoAreas(size_t firstSize, size_t thirdSize, uint8_t fill, bool battery = true)
        : first(firstSize, fill), third(thirdSize, fill) {
        areas.saveRam[0] = first.data();
        areas.saveRamSize[0] = static_cast<uint32_t>(firstSize);
        areas.saveRam[2] = third.data();
        areas.saveRamSize[2] = static_cast<uint32_t>(thirdSize);
        areas.hasBattery = battery;
    }
};

TEST_F(BatteryTest, NothingIsWrittenWithoutTheBatteryFlagOrTheFirstArea) {
    TwoAreas noBattery(0x2000, 0x400, 0x55, false);
    SaveBatteryRam(noBattery.areas);
    TwoAreas noFirstArea(0x2000, 0x400, 0x55);
    noFirstArea.areas.saveRam[0] = nullptr;
    SaveBatteryRam(noFirstArea.areas);
    EXPECT_EQ(FilesInSavFolder(), 0u);
}

TEST_F(BatteryTest, SaveWritesPresentAreasInOrderAndLoadRestoresThem) {
    TwoAreas saved(0x2000, 0x400, 0);
    saved.first = Pattern(0x2000, 1);
    saved.third = Pattern(0x400, 99);
    // Assigning the patterns may have replaced the vectors' buffers, so the pointers set by the
    // constructor are renewed.
    saved.areas.saveRam[0] = saved.first.data();
    saved.areas.saveRam[2] = saved.third.data();
    SaveBatteryRam(saved.areas);

    std::vector<uint8_t> expected = saved.first;
    // The file is the areas back to back, with no header and no gap for area 1: 0x2000 + 0x400 =
    // 0x2400 bytes.
    expected.insert(expected.end(), saved.third.begin(), saved.third.end());
    EXPECT_EQ(ReadWholeFile(path_), expected);
    EXPECT_EQ(FilesInSavFolder(), 1u) << "no temporary file left behind";

    TwoAreas loaded(0x2000, 0x400, 0);
    LoadBatteryRam(loaded.areas);
    EXPECT_EQ(loaded.first, saved.first);
    EXPECT_EQ(loaded.third, saved.third);
}

TEST_F(BatteryTest, FailedSaveKeepsTheOldFileAndSaysSo) {
    struct Case {
        const char* name;
        long long failAfter;
    };
    // failAfter counts bytes: 0x2000 + 10 lets the first area through and stops 10 bytes into the
    // second.
    const Case kCases[] = {
        {"fails at once", 0},
        {"fails inside the first area", 100},
        {"fails inside the second area", 0x2000 + 10},
    };
    const std::vector<uint8_t> old = Pattern(0x2400, 42);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(path_, old);
        TwoAreas areas(0x2000, 0x400, 0x77);
        FailAtomicWritesAfter(c.failAfter);
        testing::internal::CaptureStdout();
        SaveBatteryRam(areas.areas);
        std::string output = testing::internal::GetCapturedStdout();
        FailAtomicWritesAfter(-1);
        // The data goes to a .tmp file first, so a failure there leaves the existing save intact.
        // The .tmp file must be gone afterwards, which leaves one file in the folder.
        EXPECT_EQ(ReadWholeFile(path_), old);
        EXPECT_NE(output.find("WRAM file \"" + path_ + "\" cannot be written to."), std::string::npos) << output;
        EXPECT_NE(output.find(path_ + ".tmp: No space left on device\n"), std::string::npos) << output;
        EXPECT_EQ(FilesInSavFolder(), 1u);
    }
}

TEST_F(BatteryTest, UnwritableFolderIsReported) {
    std::filesystem::remove_all(savFolder_);
    TwoAreas areas(0x2000, 0x400, 0x77);
    testing::internal::CaptureStdout();
    SaveBatteryRam(areas.areas);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("cannot be written to."), std::string::npos) << output;
    EXPECT_NE(output.find(savFolder_ + "/"), std::string::npos) << output;
    EXPECT_NE(output.find(".tmp: No such file or directory\n"), std::string::npos) << output;
    // Saving reports the missing folder and does not create it.
    EXPECT_FALSE(std::filesystem::exists(savFolder_));
}

TEST_F(BatteryTest, LoadFillsEachAreaAtMostToItsSize) {
    struct Case {
        const char* name;
        size_t fileSize;
        size_t firstFilled, thirdFilled;  // bytes of each area taken from the file
    };
    // An area takes at most its own size and the next one goes on where it ended: 0x2100 bytes
    // fill the first area and leave 0x100 for the third.
    const Case kCases[] = {
        {"64 KiB file for an 8 KiB board", 0x10000, 0x2000, 0x400},
        {"exact size", 0x2400, 0x2000, 0x400},
        {"short file", 0x0C00, 0x0C00, 0},
        {"file ends inside the second area", 0x2100, 0x2000, 0x100},
        {"empty file", 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = Pattern(c.fileSize, 5);
        WriteWholeFile(path_, file);
        // Heap blocks of the exact sizes, so the sanitizer sees any overrun.
        std::unique_ptr<uint8_t[]> first(new uint8_t[0x2000]), third(new uint8_t[0x400]);
        // The fill is not zero, so bytes the load left alone can be told from bytes it cleared.
        memset(first.get(), 0x77, 0x2000);
        memset(third.get(), 0x77, 0x400);
        BatteryAreas areas{};
        areas.saveRam[0] = first.get();
        areas.saveRamSize[0] = 0x2000;
        areas.saveRam[2] = third.get();
        areas.saveRamSize[2] = 0x400;
        areas.hasBattery = true;
        LoadBatteryRam(areas);
        for (size_t i = 0; i < 0x2000; ++i) {
            ASSERT_EQ(first[i], i < c.firstFilled ? file[i] : 0x77) << "first area byte " << i;
        }
        for (size_t i = 0; i < 0x400; ++i) {
            // This area's data starts at file offset 0x2000, as the absent area 1 takes no room.
            // The condition also keeps the test from reading past the end of a short file.
            ASSERT_EQ(third[i], i < c.thirdFilled ? file[0x2000 + i] : 0x77) << "third area byte " << i;
        }
    }
}

TEST_F(BatteryTest, LoadWithoutFileOrFlagKeepsTheAreas) {
    TwoAreas missing(0x2000, 0x400, 0x31);
    LoadBatteryRam(missing.areas);
    EXPECT_EQ(missing.first, std::vector<uint8_t>(0x2000, 0x31));
    EXPECT_EQ(missing.third, std::vector<uint8_t>(0x400, 0x31));

    // The file exists now, so the missing battery flag is the one thing that can hold back the
    // load.
    WriteWholeFile(path_, Pattern(0x2400, 9));
    TwoAreas noBattery(0x2000, 0x400, 0x31, false);
    LoadBatteryRam(noBattery.areas);
    EXPECT_EQ(noBattery.first, std::vector<uint8_t>(0x2000, 0x31));
}

}  // namespace
