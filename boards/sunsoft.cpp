/*
 * Handles banking, mirroring and interrupts for boards 67, 68 and 69, which keep their registers
 * in the old framework's shared mapper bytes. Each power function installs a write handler that
 * decodes the address and maps banks at once. Boards 67 and 69 share a cycle hook that counts down
 * to an interrupt, while 68 can show CHR banks as nametables. Restore functions rebuild the $6000
 * window of 69 and the CHR nametables of 68 from those bytes.
 */
#include "boards/sunsoft.h"

#include "boards/mapper_framework.h"
#include "boards/namco.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"
#include "sound/expansion_chips.h"

using OldMapper::old;

namespace {

uint8_t& Byte(int index) {
    return old.memory.mapperBytes[index];
}

// V & 3 → vertical, horizontal, single-screen 0, single-screen 1.
void FourWayMirroring(uint8_t value) {
    switch (value & 3) {
        case 0: OldSetMirroring(1); break;
        case 1: OldSetMirroring(0); break;
        default: OldSetOneScreen((value & 3) - 2); break;
    }
}

// Down-counting timer of 67 and 69: reaching 0 or below asserts once and stops.
void DownCounterCycles(int cycles) {
    // After firing, the timer stays off until the board's control register enables it again. It
    // may overshoot: 5 less two steps of 3 gives -1, which still counts as reached.
    if (!old.irqEnable) return;
    old.irqCounter -= cycles;
    if (old.irqCounter <= 0) {
        IrqAssert(kIrqBoard);
        old.irqEnable = 0;
        old.irqCounter = 0xFFFF;
    }
}

void SetCounterByte(int high, uint8_t value) {
    int shift = high ? 8 : 0;
    // Replaces one byte and keeps the other: 0x1234 with a high byte of 0xAB becomes 0xAB34. The
    // mask holds the kept part to 16 bits.
    old.irqCounter = static_cast<int32_t>((static_cast<uint32_t>(old.irqCounter) & ~(0xFFu << shift) & 0xFFFF) |
                                          (static_cast<uint32_t>(value) << shift));
}

// ---- 69: FME-07. Byte 0 the command, byte 1 the $6000 register ----

constexpr uint8_t kRamSelect = 0x40;
constexpr uint8_t kRamEnable = 0x80;

void Map6000() {
    uint8_t area = Byte(1);
    if (area & kRamSelect)
        SetPrg8r(1, 0x6000, 0);
    else
        SetPrg8(0x6000, area & 0x3F);
}

uint8_t Mapper69Read6000(uint16_t address) {
    // A register of 0x05 reads PRG bank 5 and 0xC0 reads the RAM. 0x40 selects RAM without
    // enabling it, so the read returns the value left on the data bus.
    uint8_t area = Byte(1);
    if (!(area & kRamSelect)) return CartRead(address);
    if (area & kRamEnable) return old.memory.workRam[address - 0x6000];
    return Cpu::cpu.dataBus;
}

void Mapper69Write6000(uint16_t address, uint8_t value) {
    if ((Byte(1) & (kRamSelect | kRamEnable)) == (kRamSelect | kRamEnable))
        old.memory.workRam[address - 0x6000] = value;
}

void Mapper69Data(uint8_t value) {
    uint8_t command = Byte(0) & 0x0F;
    if (command < 8) {
        OldSetChr1(static_cast<uint32_t>(command) * 0x400, value);
    } else if (command == 8) {
        Byte(1) = value;
        Map6000();
    } else if (command < 12) {
        OldSetPrg8(0x8000 + static_cast<uint32_t>(command - 9) * 0x2000, value);
    } else if (command == 12) {
        FourWayMirroring(value);
    } else if (command == 13) {
        old.irqEnable = value ? 1 : 0;
        IrqRelease(kIrqBoard);
    } else {
        // Command 14 writes the low byte and 15 the high byte.
        SetCounterByte(command == 15, value);
        IrqRelease(kIrqBoard);
    }
}

void Mapper69Write(uint16_t address, uint8_t value) {
    if (address < 0xA000)
        Byte(0) = value;
    else if (address < 0xC000)
        Mapper69Data(value);
    else if (address < 0xE000)
        Fme07SoundSelect(address, value);
    else
        Fme07SoundWrite(address, value);
}

void Mapper69Restore(int) {
    Map6000();
}

// ---- 67: Sunsoft-3. Byte 0 the counter write toggle ----

void Mapper67Write(uint16_t address, uint8_t value) {
    switch (address & 0xF800) {
        case 0x8800: OldSetChr2(0x0000, value); break;
        case 0x9800: OldSetChr2(0x0800, value); break;
        case 0xA800: OldSetChr2(0x1000, value); break;
        case 0xB800: OldSetChr2(0x1800, value); break;
        case 0xC000:
        case 0xC800:
            // A toggle of 0 means the high byte is due, so writes of 0x12 and 0x34 load 0x1234.
            SetCounterByte(Byte(0) == 0, value);  // high byte first
            Byte(0) ^= 1;
            break;
        case 0xD800:
            // Makes the next counter write start with the high byte again.
            Byte(0) = 0;
            old.irqEnable = value & 0x10;
            IrqRelease(kIrqBoard);
            break;
        case 0xE800: FourWayMirroring(value); break;
        case 0xF800: OldSetPrg16(0x8000, value); break;
        default: break;
    }
}

// ---- 68: Sunsoft-4. Bytes 0 and 1 the nametable registers, byte 2 the control ----

constexpr uint8_t kChrNametables = 0x10;

void Mapper68Nametables() {
    uint8_t control = Byte(2);
    if (!(control & kChrNametables)) {
        FourWayMirroring(control);
        return;
    }
    // Which register, 0 or 1, backs each slot. The rows follow FourWayMirroring's order: vertical,
    // horizontal, then either register alone.
    static constexpr int kArrangement[4][4] = {{0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    for (int slot = 0; slot < 4; ++slot) {
        // Nametable banks have bit 7 forced on, so a value of 5 uses CHR bank 0x85, wrapped to the
        // chip.
        uint8_t bank = Byte(kArrangement[control & 3][slot]) | 0x80;
        SetNametableSlot(ChrKiBForNametable(bank), false, slot);
    }
}

void Mapper68Write(uint16_t address, uint8_t value) {
    switch (address & 0xF000) {
        case 0x8000:
        case 0x9000:
        case 0xA000:
        case 0xB000: OldSetChr2(((address & 0xF000) - 0x8000) / 2, value); break;
        case 0xC000:
        case 0xD000:
            Byte((address >> 12) & 1) = value;
            // The value is stored in either mode but shown only while CHR nametables are on;
            // turning them on later picks it up.
            if (Byte(2) & kChrNametables) Mapper68Nametables();
            break;
        case 0xE000:
            Byte(2) = value;
            Mapper68Nametables();
            break;
        case 0xF000: OldSetPrg16(0x8000, value); break;
        default: break;
    }
}

void Mapper68Restore(int) {
    if (Byte(2) & kChrNametables) Mapper68Nametables();
}

}  // namespace

void Mapper67Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper67Write);
    CpuCycleHook = DownCounterCycles;
}

void Mapper68Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper68Write);
    old.restore = Mapper68Restore;
}

void Mapper69Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper69Write);
    SetReadHandler(0x6000, 0x7FFF, Mapper69Read6000);
    SetWriteHandler(0x6000, 0x7FFF, Mapper69Write6000);
    Map6000();
    CpuCycleHook = DownCounterCycles;
    old.restore = Mapper69Restore;
    Fme07SoundPower();
}
