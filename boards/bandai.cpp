/*
 * Drives a family of boards that share mirroring and a down-counting interrupt timer through
 * WriteControl, while bank registers are decoded per board. Each power routine installs the
 * handlers, and all but 159's also set the CPU cycle hook that runs the timer. Mapper 157 adds a
 * barcode reader: Mapper157Barcode turns digits into a list of modules, Cycles157 plays them out
 * as CPU time passes, and Read157 returns the current level. Powering 157 empties the reader, so a
 * card has to be swiped after that.
 */
#include "boards/bandai.h"

#include <cstdint>
#include <vector>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/machine.h"

using OldMapper::old;

namespace {

// 153: R0-R7 and the PRG register live in the shared mapper bytes.
constexpr int kPrgRegister153 = 8;

// The 157 reader shifts one bit out every 1000 CPU cycles, inverted, on data bit 3.
constexpr int kCyclesPerBarcodeBit = 1000;
// Modules are stored as 0 or 1, so this value cannot be mistaken for one.
constexpr uint8_t kBarcodeEnd = 0xFF;

// The position comes to rest on the end marker, which keeps it inside the list however long the
// game runs on.
struct BarcodeReader {
    std::vector<uint8_t> bits;  // empty: no card swiped yet
    size_t position;
    int cycles;
    uint8_t output;  // what $6000-$7FFF read
};
BarcodeReader reader;

uint8_t& MapperByte(int index) {
    return old.memory.mapperBytes[index];
}

void Apply153Prg() {
    // Bit 0 of R0 selects a group of sixteen 16 KiB banks, and $C000 stays on the last bank of
    // that group. With R0 = 1 and the PRG register at 3, $8000 shows bank 19 and $C000 bank 31.
    uint32_t outer = (MapperByte(0) & 1) * 16;
    OldSetPrg16(0x8000, (MapperByte(kPrgRegister153) & 0x0F) + outer);
    OldSetPrg16(0xC000, outer + 15);
}

// Registers 9-12, common to the whole family.
void WriteControl(int reg, uint8_t v) {
    switch (reg) {
        case 9:
            switch (v & 3) {
                case 0: OldSetMirroring(1); break;
                case 1: OldSetMirroring(0); break;
                case 2: OldSetOneScreen(0); break;
                case 3: OldSetOneScreen(1); break;
            }
            break;
        case 10:
            // A write here acknowledges the interrupt and reloads the counter, even when it
            // disables the timer. Registers 11 and 12 change just the latch, so a new period takes
            // effect at the next write to register 10.
            IrqRelease(kIrqBoard);
            old.irqEnable = v & 1;
            old.irqCounter = old.irqLatch;
            break;
        case 11: old.irqLatch = (old.irqLatch & 0xFF00) | v; break;
        case 12: old.irqLatch = (old.irqLatch & 0x00FF) | (v << 8); break;
    }
}

void WriteFcg(uint16_t a, uint8_t v) {
    // Only the low four address bits are decoded, so the registers repeat every 16 bytes.
    int reg = a & 0x0F;
    if (reg < 8)
        OldSetChr1((reg & 7) * 0x400, v);
    else if (reg == 8)
        OldSetPrg16(0x8000, v);
    else
        WriteControl(reg, v);
}

void Write153(uint16_t a, uint8_t v) {
    int reg = a & 0x0F;
    if (reg <= kPrgRegister153) {
        MapperByte(reg) = v;
        Apply153Prg();
    } else {
        WriteControl(reg, v);
    }
}

// The 16-bit counter runs down while enabled; passing below 0 fires once and parks it at 0xFFFF.
void CountDown(int cycles) {
    if (!old.irqEnable) return;
    // The subtraction is done in 64 bits so that it cannot overflow. Reaching 0 exactly does not
    // fire: a count of 100 survives 100 cycles and the next one triggers it.
    int64_t counter = static_cast<int64_t>(old.irqCounter) - cycles;
    if (counter < 0) {
        IrqAssert(kIrqBoard);
        old.irqEnable = 0;
        counter = 0xFFFF;
    }
    old.irqCounter = static_cast<int32_t>(counter);
}

void Cycles157(int cycles) {
    CountDown(cycles);
    if (reader.bits.empty()) return;
    reader.cycles += cycles;
    // One call may span several bits, and the remainder carries over: 990 + 25 cycles shift out
    // one bit and leave 15.
    while (reader.cycles >= kCyclesPerBarcodeBit) {
        reader.cycles -= kCyclesPerBarcodeBit;
        uint8_t bit = reader.bits[reader.position];
        // At the end the position no longer moves, so the output stays 0 until another card is
        // swiped.
        if (bit == kBarcodeEnd) {
            reader.output = 0;
        } else {
            // A module of 0 reads as 8 and a module of 1 as 0.
            reader.output = static_cast<uint8_t>((bit ^ 1) << 3);
            ++reader.position;
        }
    }
}

uint8_t Read157(uint16_t) {
    return reader.output;
}

// EAN code tables, seven modules each, most significant bit first.
constexpr uint8_t kLeftOdd[10] = {0x0D, 0x19, 0x13, 0x3D, 0x23, 0x31, 0x2F, 0x3B, 0x37, 0x0B};
constexpr uint8_t kLeftEven[10] = {0x27, 0x33, 0x1B, 0x21, 0x1D, 0x39, 0x05, 0x11, 0x09, 0x17};
constexpr uint8_t kRight[10] = {0x72, 0x66, 0x6C, 0x42, 0x5C, 0x4E, 0x50, 0x44, 0x48, 0x74};
// EAN-13: which of digits 2-7 use the even left-hand codes (bit 5 = digit 2), by the first digit.
constexpr uint8_t kEvenParity[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};

void PushBits(std::vector<uint8_t>& bits, uint32_t pattern, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((pattern >> i) & 1));
}

// The EAN check digit of the first `count` digits: weights 3 and 1 from the right.
int CheckDigit(const std::string& digits, size_t count) {
    int sum = 0;
    // The last digit counted has weight 3. For 1234567 the sum is 21 + 6 + 15 + 4 + 9 + 2 + 3 =
    // 60; the second modulo then turns 10 into 0.
    for (size_t i = 0; i < count; ++i) sum += (digits[i] - '0') * ((count - i) % 2 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

}  // namespace

bool Mapper157Barcode(const std::string& digits) {
    size_t length = digits.size();
    if (length != 7 && length != 8 && length != 12 && length != 13) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    auto digit = [&digits](size_t i) { return digits[i] - '0'; };
    // The pattern is built in a local list and handed over at the end, after the input has been
    // checked, so rejected digits leave the current card in place.
    std::vector<uint8_t> bits;
    // 32 blank modules lead in and another 32 follow the code. A 13-digit card is thus 95 + 64 =
    // 159 modules, or 159000 CPU cycles.
    PushBits(bits, 0, 32);
    PushBits(bits, 0b101, 3);
    if (length >= 12) {
        int first = digit(0);
        for (size_t i = 1; i <= 6; ++i) {
            // The first digit gets no bars of its own; it shows only in which code set each of the
            // next six uses. For 1 the mask is 0x0B, so the digits at indexes 3, 5 and 6 take the
            // even codes.
            bool even = (kEvenParity[first] >> (6 - i)) & 1;
            PushBits(bits, even ? kLeftEven[digit(i)] : kLeftOdd[digit(i)], 7);
        }
        PushBits(bits, 0b01010, 5);
        for (size_t i = 7; i <= 11; ++i) PushBits(bits, kRight[digit(i)], 7);
        // Twelve digits are summed whether or not a thirteenth was given, so the caller's own
        // check digit is never read.
        PushBits(bits, kRight[CheckDigit(digits, 12)], 7);
    } else {
        for (size_t i = 0; i <= 3; ++i) PushBits(bits, kLeftOdd[digit(i)], 7);
        PushBits(bits, 0b01010, 5);
        for (size_t i = 4; i <= 6; ++i) PushBits(bits, kRight[digit(i)], 7);
        PushBits(bits, kRight[CheckDigit(digits, 7)], 7);
    }
    PushBits(bits, 0b101, 3);
    PushBits(bits, 0, 32);
    bits.push_back(kBarcodeEnd);
    reader.bits = std::move(bits);
    reader.position = 0;
    reader.cycles = 0;
    // This is the level of a blank module, so the port already shows the lead-in before the first
    // 1000 cycles have passed.
    reader.output = 8;
    return true;
}

void Mapper16Power() {
    SetWriteHandler(0x6000, 0xFFFF, WriteFcg);
    CpuCycleHook = CountDown;
}

void Mapper153Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write153);
    // Maps both PRG halves from the mapper bytes at once, without waiting for the first register
    // write.
    Apply153Prg();
    CpuCycleHook = CountDown;
}

void Mapper157Power() {
    SetWriteHandler(0x6000, 0xFFFF, WriteFcg);
    SetReadHandler(0x6000, 0x7FFF, Read157);
    // Drops a card from before power-on; with no bits, Cycles157 runs the timer alone and the port
    // reads 0.
    reader = {};
    CpuCycleHook = Cycles157;
    if (gameInfo) gameInfo->inputHint = 1;
}

void Mapper159Power() {
    SetWriteHandler(0x8000, 0xFFFF, [](uint16_t, uint8_t) {});
}
