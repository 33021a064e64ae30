// Bandai FCG boards 16, 153, 157 and 159 on synthetic images whose every 1 KiB bank holds its own
// number: the register file, the cycle timer at its edge, state round trips and 157's barcodes.
#include "boards/bandai.h"

#include <algorithm>
#include <string>

#include "board_harness.h"

namespace {

using namespace board_harness;

// 256 KiB of PRG is 32 banks of 8 KiB, numbered 0 to 31, so the last 16 KiB shows up as 30 and 31
// in the expectations. 256 KiB of CHR gives every 8-bit register value its own 1 KiB bank.
constexpr Board k16 = {.mapper = 16, .prgKiB = 256, .chrKiB = 256};
// Twice the PRG of the other boards, so that an outer bank bit has a second 256 KiB to select:
// banks 32 to 63.
constexpr Board k153 = {.mapper = 153, .prgKiB = 512, .chrKiB = 0};
constexpr Board k157 = {.mapper = 157, .prgKiB = 256, .chrKiB = 256};
constexpr Board k159 = {.mapper = 159, .prgKiB = 256, .chrKiB = 256};
// RAM pages in their natural order. Cases that write the CHR registers still expect this, which
// shows that those writes bank nothing.
constexpr std::array<int, 8> kChrRam = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)};

// Sets the header's mirroring bit. The horizontal case starts from it, because the default header
// already powers up as "AABB" and the register write would otherwise prove nothing.
constexpr Board Vertical(Board board) {
    board.flags6 = 1;
    return board;
}

// Latch `latch`, then the enable write that loads the counter from it.
std::vector<Op> Arm(uint16_t base, int latch) {
    // The enable write has to come last, since it copies the latch: 0x0110 goes out as 0x10, then
    // 0x01, then the enable. These writes advance the CPU timestamp but do not call CpuCycleHook,
    // so the cases count timer cycles from their Cycles ops alone.
    return {W(base + 0x0B, latch & 0xFF), W(base + 0x0C, latch >> 8), W(base + 0x0A, 1)};
}
std::vector<Op> Then(std::vector<Op> ops, std::initializer_list<Op> more) {
    ops.insert(ops.end(), more);
    return ops;
}

// The PRG register picks 16 KiB while expectations count 8 KiB banks, so value 5 reads as 10 and
// 11. In the repeat case $FFF8 overrides the earlier write to $6008, giving 8 and 9, while
// registers 1 and 7 are reached through $7FF1 and $6007. Writing 0xFF to $x9 shows that only its
// low two bits choose the mirroring.
TEST_F(BoardHarness, Bandai16Banks) {
    const Case kCases[] = {
        {"power: first and last 16 KiB, CHR bank 0",
         k16,
         {},
         {.prg = {kAny, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
        {"$x8: 16 KiB at $8000", k16, {W(0x8008, 5)}, {.prg = {kAny, 10, 11, 30, 31}}},
        {"registers repeat every 16 bytes from $6000 on",
         k16,
         {W(0x6008, 3), W(0xFFF8, 4), W(0x7FF1, 9), W(0xA003, 12), W(0x6007, 200)},
         {.prg = {kAny, 8, 9, 30, 31}, .chr = {0, 9, 2, 12, 4, 5, 6, 200}}},
        {"$x9 = 0: vertical", k16, {W(0x8009, 0)}, {.nametables = "ABAB"}},
        {"$x9 = 1: horizontal", Vertical(k16), {W(0x8009, 1)}, {.nametables = "AABB"}},
        {"$x9 = 2: single-screen 0", k16, {W(0x8009, 2)}, {.nametables = "AAAA"}},
        {"$x9 = 3: single-screen 1", k16, {W(0x8009, 0xFF)}, {.nametables = "BBBB"}},
        {"$xD-$xF change nothing",
         k16,
         {W(0x800D, 7), W(0x800E, 7), W(0x800F, 7)},
         {.prg = {kAny, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB"}},
    };
    // Run loads the image anew for each case, so no register value carries over to the next one.
    for (const Case& c : kCases) Run(c);
}

// A latch of N fires on cycle N + 1: 0x10 reaches 0 after 16 cycles and passes below it on the
// 17th. The 0x20000-cycle wait spans two full 16-bit periods, so a counter still running from
// $FFFF would fire within it. The reload cases come as a pair: quiet after 16 cycles proves the
// acknowledge, raised after 17 proves the new count.
TEST_F(BoardHarness, Bandai16TimerFiresBelowZero) {
    const Case kCases[] = {
        {"latch $0010: quiet at 0 after 16 cycles", k16, Then(Arm(0x8000, 0x10), {Cycles(16)}), {.irq = 0}},
        {"latch $0010: fires on the 17th cycle", k16, Then(Arm(0x8000, 0x10), {Cycles(16), Cycles(1)}), {.irq = 1}},
        {"the latch is a 16-bit value", k16, Then(Arm(0x8000, 0x0110), {Cycles(0x110)}), {.irq = 0}},
        {"the latch is a 16-bit value, edge", k16, Then(Arm(0x8000, 0x0110), {Cycles(0x111)}), {.irq = 1}},
        {"disabled, it never fires", k16, {W(0x800B, 0x10), W(0x800A, 0), Cycles(100000)}, {.irq = 0}},
        {"$xA acknowledges", k16, Then(Arm(0x8000, 0x10), {Cycles(17), W(0x800A, 0)}), {.irq = 0}},
        {"after firing it stays quiet: disabled at $FFFF",
         k16,
         Then(Arm(0x8000, 0x10), {Cycles(17), W(0x800A, 0), Cycles(0x20000)}),
         {.irq = 0}},
        {"$xA with bit 0 reloads from the latch and counts again",
         k16,
         Then(Arm(0x8000, 0x10), {Cycles(17), W(0x800A, 1), Cycles(16)}),
         {.irq = 0}},
        {"reloaded, it fires again at the edge",
         k16,
         Then(Arm(0x8000, 0x10), {Cycles(17), W(0x800A, 1), Cycles(17)}),
         {.irq = 1}},
        {"$6000 writes reach the timer too", k16, Then(Arm(0x6000, 0x10), {Cycles(17)}), {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

// The value 0x13 is a valid bank in 512 KiB, so seeing 6 and 7 proves the mask to 3. With the
// outer bit set, 16 KiB bank 3 becomes 3 + 16 = 19, seen as 38 and 39, and the fixed bank 15
// becomes 31, seen as 62 and 63.
TEST_F(BoardHarness, Bandai153OuterBitAndRegisters) {
    const Case kCases[] = {
        {"power: 16 KiB 0 and 15, CHR RAM, work RAM at $6000",
         k153,
         {},
         {.prg = {kRam, 0, 1, 30, 31}, .chr = kChrRam, .irq = 0}},
        {"PRG register low nibble", k153, {W(0x8008, 0x13)}, {.prg = {kRam, 6, 7, 30, 31}}},
        {"R0 bit 0 moves both halves to the second 256 KiB",
         k153,
         {W(0x8008, 3), W(0xC000, 1)},
         {.prg = {kRam, 38, 39, 62, 63}}},
        {"R1-R7 bits do not move PRG; CHR stays RAM",
         k153,
         {W(0x8008, 3), W(0x8001, 1), W(0x8007, 0xFF)},
         {.prg = {kRam, 6, 7, 30, 31}, .chr = kChrRam}},
        {"writes to $6000-$7FFF are work RAM, not registers", k153, {W(0x6008, 3)}, {.prg = {kRam, 0, 1, 30, 31}}},
        {"mirroring register", k153, {W(0x8009, 3)}, {.nametables = "BBBB"}},
        {"timer fires at the edge", k153, Then(Arm(0x8000, 0x20), {Cycles(33)}), {.irq = 1}},
        {"timer quiet before the edge", k153, Then(Arm(0x8000, 0x20), {Cycles(32)}), {.irq = 0}},
        {"state: PRG and the outer bit come back",
         k153,
         {W(0x8008, 3), W(0x8000, 1), SaveState(), W(0x8000, 0), W(0x8008, 9), LoadState()},
         {.prg = {kRam, 38, 39, 62, 63}}},
    };
    for (const Case& c : kCases) Run(c);
}

// For 159, each ignored write would be visible if it were taken: PRG 6 and 7, CHR bank 20, "BBBB",
// and a latch of 1 that runs out well within 100 cycles.
TEST_F(BoardHarness, Bandai157And159) {
    const Case kCases[] = {
        {"157: registers as 16",
         k157,
         {W(0x6008, 3), W(0x8002, 20)},
         {.prg = {kAny, 6, 7, 30, 31}, .chr = {0, 1, 20, 3, 4, 5, 6, 7}}},
        {"157: timer as 16", k157, Then(Arm(0x8000, 0x10), {Cycles(17)}), {.irq = 1}},
        {"159: writes to $8000-$FFFF are ignored",
         k159,
         {W(0x8008, 3), W(0x8000, 20), W(0x8009, 3), W(0x800B, 1), W(0x800A, 1), Cycles(100)},
         {.prg = {kAny, 0, 1, 30, 31}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
    };
    for (const Case& c : kCases) Run(c);
}

// Saving after 0x80 of 0x100 cycles leaves 0x80 on the counter, so 0x80 more bring it to 0, still
// quiet, and 0x81 fire. In the second case $xA = 0 stops the timer between save and load, so it
// can fire only if the enable state comes back too.
TEST_F(BoardHarness, Bandai16StateRoundTrip) {
    const Case kCases[] = {
        {"banks, mirroring and a running timer come back",
         k16,
         Then(Arm(0x8000, 0x100), {W(0x8008, 5), W(0x8003, 40), W(0x8009, 3), Cycles(0x80), SaveState(), W(0x8008, 1),
                                   W(0x8003, 1), W(0x8009, 0), W(0x800B, 0), W(0x800A, 1), LoadState(), Cycles(0x80)}),
         {.prg = {kAny, 10, 11, 30, 31}, .chr = {0, 1, 2, 40, 4, 5, 6, 7}, .nametables = "BBBB", .irq = 0}},
        {"the restored counter fires one cycle later",
         k16,
         Then(Arm(0x8000, 0x100), {Cycles(0x80), SaveState(), W(0x800A, 0), LoadState(), Cycles(0x81)}),
         {.irq = 1}},
    };
    for (const Case& c : kCases) Run(c);
}

// Load must have run with a 157 image, and Mapper157Barcode must have accepted a text, before
// ReadBarcode returns a card's bits.
class Barcode157 : public BoardHarness {
  protected:
    // What the reader puts on $6000 every 1000 cycles, as bits (output 8 is bit 0).
    std::string ReadBarcode(int steps) {
        std::string bits;
        for (int i = 0; i < steps; ++i) {
            Apply(Cycles(1000));
            uint8_t output = CpuRead(0x6000);
            // Any other output becomes '?', which no expected pattern contains, so a stray bit on
            // the port fails the comparison and shows its position.
            bits += output == 8 ? '0' : output == 0 ? '1' : '?';
        }
        return bits;
    }
};

TEST_F(Barcode157, ShiftsOutEanPatterns) {
    // The card has 32 blank steps before the first guard and again after the last one.
    const std::string zeros(32, '0');
    struct Case {
        const char* digits;
        std::string pattern;  // the guarded code, from the EAN tables
    };
    // 4 006381 333931: left parity LGLLGG for the leading 4; check digit 1. Groups: guard, six
    // left digits, centre guard, five right digits and the check digit, guard.
    const char* kEan13 =
        "101 0001101 0100111 0101111 0111101 0001001 0110011 01010 "
        "1000010 1000010 1000010 1110100 1000010 1100110 101";
    // Texts of 12 and 7 digits lack the check digit, which the board code must supply. For
    // 400638133393 the digits weighted 1, 3, 1, 3... sum to 89, so 1 completes the 90.
    const Case kCases[] = {
        {"400638133393", kEan13},
        {"4006381333930", kEan13},  // a wrong 13th digit is replaced by the computed one
        // 9638 507 4: EAN-8, check digit 4.
        {"9638507", "101 0001011 0101111 0111101 0110111 01010 1001110 1110010 1000100 1011100 101"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.digits);
        // A fresh load per card is what lets the "no card yet" check hold on the second and third
        // rounds.
        ASSERT_TRUE(Load(k157)) << loaderOutput_;
        EXPECT_EQ(gameInfo->inputHint, 1);
        EXPECT_EQ(CpuRead(0x6000), 0) << "no card yet";
        ASSERT_TRUE(Mapper157Barcode(c.digits));
        EXPECT_EQ(CpuRead(0x7FFF), 8) << "a new card starts at output 8";
        std::string pattern = c.pattern;
        // The spaces only separate digit groups for the reader. Without them EAN-13 is 95 bits and
        // EAN-8 is 67.
        pattern.erase(std::remove(pattern.begin(), pattern.end(), ' '), pattern.end());
        std::string expected = zeros + pattern + zeros;
        // Reads exactly as many steps as the card has bits, so that the next three reads land on
        // the end marker.
        EXPECT_EQ(ReadBarcode(static_cast<int>(expected.size())), expected);
        EXPECT_EQ(ReadBarcode(3), "111") << "the end marker reads 0 and stays";
        UnloadGame();
    }
}

TEST_F(Barcode157, RefusesOtherTexts) {
    ASSERT_TRUE(Load(k157)) << loaderOutput_;
    // The refusals cover lengths 0, 6, 9 and 14, a letter within an accepted length of 12, and 13
    // digits with a space between them.
    for (const char* text : {"", "123456", "123456789", "12345678901234", "40063813339a", "4006 381333931"})
        EXPECT_FALSE(Mapper157Barcode(text)) << text;
    // Long enough for five reader steps, so a card started by a refused text would have left the
    // idle output of 0.
    Apply(Cycles(5000));
    EXPECT_EQ(CpuRead(0x6000), 0) << "nothing was started";
    // An eight-digit text with its correct check digit is accepted, so the earlier refusals do not
    // block a later card.
    ASSERT_TRUE(Mapper157Barcode("12345670"));
    Apply(Cycles(999));
    EXPECT_EQ(CpuRead(0x6000), 8);
}

}  // namespace
