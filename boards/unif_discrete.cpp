// Discrete-logic boards under their UNIF names: one latch each, written anywhere in $8000-$FFFF.
#include <cstddef>
#include <cstring>

#include "boards/unif_boards.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "features/state_sections.h"

namespace {

using OldMapper::old;

struct State {
    uint8_t latch;  // "LATC"
};
State board;

// UNROM and CPROM use the old-style RAM block as their CHR RAM: the 8 KiB work RAM, for CPROM
// followed by the first 8 KiB of the extra RAM (the two lie back to back).
uint8_t* SharedRam() {
    return reinterpret_cast<uint8_t*>(&old.memory);
}
constexpr uint32_t kUnromChrRamSize = sizeof(OldMapper::Memory::workRam);
constexpr uint32_t kCpromChrRamSize = 0x4000;
// The RAM is registered as a CHR chip of its own so that it banks like any other.
constexpr int kChrRamChip = 16;
static_assert(offsetof(OldMapper::Memory, extraRam) == sizeof(OldMapper::Memory::workRam));

void InstallPrgRead() {
    SetReadHandler(0x8000, 0xFFFF, CartRead);
}

int RegisterLatch(CartRecord* record, void (*power)(), void (*restore)(int)) {
    AddStateFields(&board.latch, sizeof board.latch, false, "LATC");
    StateRestoreHook = restore;
    record->power = power;
    return 1;
}

// GNROM: CHR bits 0-1, PRG bits 4-5.
void GnromApply() {
    SetChr8(board.latch & 3);
    SetPrg32(0x8000, (board.latch >> 4) & 3);
}
void GnromWrite(uint16_t, uint8_t value) {
    board.latch = value & 0x33;
    GnromApply();
}
void GnromPower() {
    board.latch = 0;
    GnromApply();
    SetWriteHandler(0x8000, 0xFFFF, GnromWrite);
    InstallPrgRead();
}
void GnromRestore(int) {
    GnromApply();
}

// CNROM: 8 KiB CHR bank in bits 0-1.
void CnromWrite(uint16_t, uint8_t value) {
    board.latch = value & 3;
    SetChr8(board.latch);
}
void CnromPower() {
    board.latch = 0;
    SetPrg16(0x8000, 0);
    SetPrg16(0xC000, 1);
    SetChr8(0);
    SetWriteHandler(0x8000, 0xFFFF, CnromWrite);
    InstallPrgRead();
}
void CnromRestore(int) {
    SetChr8(board.latch);
}

// UNROM: 16 KiB at $8000 from the latch, the last 16 KiB fixed, 8 KiB CHR RAM.
void UnromWrite(uint16_t, uint8_t value) {
    board.latch = value;
    SetPrg16(0x8000, value);
}
void UnromPower() {
    board.latch = 0;
    SetPrg16(0x8000, 0);
    SetPrg16(0xC000, ~0u);
    memset(SharedRam(), 0, kUnromChrRamSize);
    SetChr8r(kChrRamChip, 0);
    SetWriteHandler(0x8000, 0xFFFF, UnromWrite);
    InstallPrgRead();
}
void UnromRestore(int) {
    SetPrg16(0x8000, board.latch);
}

// CPROM: 32 KiB PRG; the first 4 KiB of a 16 KiB CHR RAM fixed at $0000, any 4 KiB of it at $1000.
void CpromApply() {
    SetChr4r(kChrRamChip, 0x0000, 0);
    SetChr4r(kChrRamChip, 0x1000, board.latch & 3);
}
void CpromWrite(uint16_t, uint8_t value) {
    board.latch = value & 3;
    CpromApply();
}
void CpromPower() {
    board.latch = 0;
    SetPrg32(0x8000, 0);
    memset(SharedRam(), 0, kCpromChrRamSize);
    CpromApply();
    SetWriteHandler(0x8000, 0xFFFF, CpromWrite);
    InstallPrgRead();
}
void CpromRestore(int) {
    CpromApply();
}

// MHROM: 32 KiB PRG bank in bits 4-7, 8 KiB CHR bank in the low bits; both masked to one bit.
void MhromApply() {
    SetPrg32(0x8000, (board.latch >> 4) & 0x0F);
    SetChr8(board.latch);
}
void MhromWrite(uint16_t, uint8_t value) {
    board.latch = value;
    MhromApply();
}
void MhromPower() {
    board.latch = 0;
    SetPrg32(0x8000, 0);
    SetChr8(0);
    SetWriteHandler(0x8000, 0xFFFF, MhromWrite);
    InstallPrgRead();
}
void MhromRestore(int) {
    MhromApply();
}

}  // namespace

int UnifGnromInit(CartRecord* record) {
    return RegisterLatch(record, GnromPower, GnromRestore);
}

int UnifCnromInit(CartRecord* record) {
    return RegisterLatch(record, CnromPower, CnromRestore);
}

int UnifUnromInit(CartRecord* record) {
    Cart::cart.prgChips[0].masks[3] &= 7;  // the 74HC161's three PRG bits
    SetupChrChip(kChrRamChip, SharedRam(), kUnromChrRamSize, true);
    RegisterLatch(record, UnromPower, UnromRestore);
    AddStateFields(SharedRam(), kUnromChrRamSize, false, "CHRR");
    return 1;
}

int UnifCpromInit(CartRecord* record) {
    SetupChrChip(kChrRamChip, SharedRam(), kCpromChrRamSize, true);
    RegisterLatch(record, CpromPower, CpromRestore);
    AddStateFields(SharedRam(), kCpromChrRamSize, false, "CHRR");
    return 1;
}

int UnifMhromInit(CartRecord* record) {
    Cart::cart.prgChips[0].masks[4] &= 1;
    Cart::cart.chrChips[0].masks[3] &= 1;
    return RegisterLatch(record, MhromPower, MhromRestore);
}
