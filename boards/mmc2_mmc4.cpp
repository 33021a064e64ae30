// MMC2 (9) and MMC4 (10): each pattern half has two CHR banks, and the PPU fetching a tile at
// $xFD8 or $xFE8 flips that half's latch between them.
#include "boards/asic_misc.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/ppu.h"
#include "media/ines.h"

using OldMapper::old;

namespace {

// Mapper bytes: FD0, FE0, FD1, FE1, then the two latches.
enum : int { kFd0, kFe0, kFd1, kFe1, kLatch0, kLatch1 };

uint8_t& Reg(int index) {
    return old.memory.mapperBytes[index];
}

void ApplyHalf(int half) {
    uint8_t latch = Reg(kLatch0 + half);
    OldSetChr4(half * 0x1000, latch == 0xFD ? Reg(kFd0 + half * 2) : Reg(kFe0 + half * 2));
}

void WriteChr(uint16_t address, uint8_t v) {
    int index = ((address >> 12) - 0xB) & 3;  // $B000 FD0, $C000 FE0, $D000 FD1, $E000 FE1
    Reg(index) = v;
    ApplyHalf(index >> 1);
}

void WriteMirroring(uint16_t, uint8_t v) {
    OldSetMirroringInverted(v & 1);
}

void Write9Prg(uint16_t, uint8_t v) {
    OldSetPrg8(0x8000, v);
}

void Write10Prg(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, v);
}

void Fetch(uint32_t address) {
    address &= 0x3FFF;
    if (address >= 0x2000) return;
    int half = address >> 12;
    uint32_t tile = address & 0x0FF8;
    uint8_t latch;
    if (tile == 0x0FD8)
        latch = 0xFD;
    else if (tile == 0x0FE8)
        latch = 0xFE;
    else
        return;
    if (Reg(kLatch0 + half) == latch) return;
    Reg(kLatch0 + half) = latch;
    ApplyHalf(half);
}

void CommonPower(WriteHandler prgWrite) {
    Reg(kLatch0) = 0xFE;
    Reg(kLatch1) = 0xFE;
    SetWriteHandler(0xA000, 0xAFFF, prgWrite);
    SetWriteHandler(0xB000, 0xEFFF, WriteChr);
    SetWriteHandler(0xF000, 0xFFFF, WriteMirroring);
    PpuAddressHook = Fetch;
    ApplyHalf(0);
    ApplyHalf(1);
}

}  // namespace

void Mapper9Power() {
    uint32_t banks = static_cast<uint32_t>(Ines::ines.prgUnits) * 2;
    OldSetPrg8(0x8000, 0);
    OldSetPrg8(0xA000, banks >= 3 ? banks - 3 : 0);
    CommonPower(Write9Prg);
}

void Mapper10Power() {
    CommonPower(Write10Prg);
}
