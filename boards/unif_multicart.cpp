// Multicart and pirate boards known by their UNIF names: two scrambled MMC3 clones (8237, H2288),
// a Mario hack with RAM, two address-latch multicarts and an MMC3 with outer bank registers.
#include <cstdlib>
#include <cstring>

#include "boards/unif_boards.h"
#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"
#include "features/state_sections.h"

namespace {

using OldMapper::old;

constexpr uint32_t kLast = ~0u;  // the last bank of a window, whatever the chip size
// MapPrg ANDs the bank with the chip's mask, so these constants land on the top two banks. With
// sixteen 8 KiB banks, ~0u & 15 is 15 and ~1u & 15 is 14.
constexpr uint32_t kSecondLast = ~1u;
constexpr int kBoardChip = 16;  // the board's own RAM, beside the chips of the UNIF chunks
constexpr uint32_t kChrRamSize = 0x2000;

void InstallPrgRead() {
    SetReadHandler(0x8000, 0xFFFF, CartRead);
}

// ---- 8237: MMC3-like, with a mode register at $5000 and outer CHR bit at $5001.

struct State8237 {
    uint8_t registers[8];  // "REGS"
    uint8_t command;       // "CMD"
    uint8_t armed;         // "CMDI": a $C000 write follows the $A000 one
    uint8_t mode;          // "MAST"
    uint8_t chrMode;       // "CHRM"
    int32_t counter;       // "IRQC"
    uint8_t irqA;          // "IRQA": saved, never used by the board
};
State8237 u8237;

// Mode bit 7 takes PRG away from the MMC3-style registers. With bit 5 also set, bits 1-3 pick a 32
// KiB bank, so 0xA6 gives bank 3. Without bit 5, the low four bits pick a 16 KiB bank shown in
// both halves, so 0x83 puts bank 3 at $8000 and $C000.
void Apply8237Prg() {
    const uint8_t mode = u8237.mode;
    if (mode & 0x80) {
        if (mode & 0x20) {
            SetPrg32(0x8000, (mode >> 1) & 7);
        } else {
            SetPrg16(0x8000, mode & 0x0F);
            SetPrg16(0xC000, mode & 0x0F);
        }
        return;
    }
    // Command bit 6 trades the places of register 2 and the second-last bank. The last bank stays
    // at $E000, so the CPU vectors keep coming from it.
    bool swapped = u8237.command & 0x40;
    SetPrg8(0xA000, u8237.registers[4]);
    SetPrg8(0xE000, kLast);
    SetPrg8(swapped ? 0xC000 : 0x8000, u8237.registers[2]);
    SetPrg8(swapped ? 0x8000 : 0xC000, kSecondLast);
}

void Apply8237Chr() {
    const uint8_t* r = u8237.registers;
    uint32_t x = (u8237.command & 0x80) ? 0x1000 : 0;
    // The registers hold 8 bits and count 1 KiB pages, so the outer bit adds 256 pages. The 2 KiB
    // windows halve the sum after the addition: register value 6 gives (6 + 256) >> 1 = 131.
    uint32_t h = (u8237.chrMode & 4) ? 256 : 0;
    SetChr2(x, (r[0] + h) >> 1);
    SetChr2(x ^ 0x800, (r[3] + h) >> 1);
    SetChr1(0x1000, r[1] + h);
    SetChr1(0x1400, r[5] + h);
    SetChr1(0x1800, r[6] + h);
    SetChr1(0x1C00, r[7] + h);
}

void Write8237(uint16_t address, uint8_t value) {
    // Loading the counter at $F000-$FFFF does not release the line, so a game writes to
    // $E000-$EFFF to acknowledge the interrupt and to $F000 to start the next count.
    if (address >= 0xE000 && address <= 0xEFFF) IrqRelease(kIrqBoard);
    if (address >= 0xF000) u8237.counter = value;
    if (address == 0x5000) {
        u8237.mode = value;
        Apply8237Prg();
        Apply8237Chr();
    } else if (address == 0x5001) {
        u8237.chrMode = value;
        Apply8237Chr();
    } else if (address >= 0x8000 && address <= 0x9FFF) {
        SetMirroring((value & 0x81) ? 0 : 1);
    } else if (address >= 0xA000 && address <= 0xBFFF) {
        u8237.command = value;
        u8237.armed = 1;
        Apply8237Prg();
        Apply8237Chr();
    } else if (address >= 0xC000 && address <= 0xDFFF && u8237.armed) {
        // The index comes from the preceding $A000 write, and clearing armed below lets one value
        // through per index. $A000 = 0x42 then $C000 = 5 stores 5 in register 2; a second $C000
        // write is ignored.
        u8237.registers[u8237.command & 7] = value;
        Apply8237Prg();
        Apply8237Chr();
        u8237.armed = 0;
    }
}

// Raises the interrupt on the call that takes the counter from 1 to 0, so a count of 3 fires on
// the third line. At zero it stays idle until a new count is loaded.
void Scanline8237() {
    if (u8237.counter == 0) return;
    if (--u8237.counter == 0) IrqAssert(kIrqBoard);
}

void Power8237() {
    u8237 = {};
    Apply8237Prg();
    Apply8237Chr();
    SetWriteHandler(0x5000, 0xFFFF, Write8237);
    InstallPrgRead();
}

// A loaded state brings back the registers but not the page tables, so PRG and CHR are mapped
// again from them.
void Restore8237(int) {
    Apply8237Prg();
    Apply8237Chr();
}

// ---- H2288: MMC3-like with scrambled CHR registers and a protection bit at $5000-$5FFF.

struct StateH2288 {
    uint8_t registers[8];
    uint8_t command;
};
StateH2288 h2288;

void ApplyH2288Prg() {
    bool swapped = h2288.command & 0x40;
    SetPrg8(swapped ? 0xC000 : 0x8000, h2288.registers[4]);
    SetPrg8(swapped ? 0x8000 : 0xC000, kSecondLast);
    SetPrg8(0xA000, h2288.registers[5]);
    SetPrg8(0xE000, kLast);
}

void ApplyH2288Chr() {
    const uint8_t* r = h2288.registers;
    // The XOR swaps the two 4 KiB halves. With x at 0x1000 the 2 KiB windows move to $1000 and
    // $1800, and register 1 goes to 0x1000 ^ 0x1400 = $0400.
    uint32_t x = (h2288.command & 0x80) ? 0x1000 : 0;
    SetChr2(x, r[0]);
    SetChr2(x ^ 0x800, r[2]);
    SetChr1(x ^ 0x1000, r[6]);
    SetChr1(x ^ 0x1400, r[1]);
    SetChr1(x ^ 0x1800, r[7]);
    SetChr1(x ^ 0x1C00, r[3]);
}

// Bit 0 reads as 0 at even addresses with A8 set and as 1 elsewhere: $5100 gives 0, while $5101
// and $5000 give 1. The other seven bits come from the data bus.
uint8_t ReadH2288Protection(uint16_t address) {
    uint8_t low = (!(address & 1) && (address & 0x100)) ? 0 : 1;
    return static_cast<uint8_t>((Cpu::cpu.dataBus & 0xFE) | low);
}

void IgnoreWrite(uint16_t, uint8_t) {}

void WriteH2288(uint16_t address, uint8_t value) {
    // The mask keeps A13-A15 and A0, so a register repeats through its 8 KiB range: $9FFE acts as
    // $8000. Writes from $C000 up match no case.
    switch (address & 0xE001) {
        case 0x8000:
            h2288.command = value;
            ApplyH2288Prg();
            ApplyH2288Chr();
            break;
        case 0x8001: {
            int index = h2288.command & 7;
            h2288.registers[index] = value;
            if (index == 4 || index == 5)
                ApplyH2288Prg();
            else
                ApplyH2288Chr();
            break;
        }
        case 0xA000: SetMirroring((value & 1) ^ 1); break;
        default: break;
    }
}

void PowerH2288() {
    h2288 = {};
    h2288.registers[5] = 1;
    ApplyH2288Prg();
    ApplyH2288Chr();
    SetReadHandler(0x5000, 0x5FFF, ReadH2288Protection);
    SetWriteHandler(0x5000, 0x5FFF, IgnoreWrite);
    SetWriteHandler(0x8000, 0xFFFF, WriteH2288);
    InstallPrgRead();
}

void RestoreH2288(int) {
    ApplyH2288Prg();
    ApplyH2288Chr();
}

// ---- MARIO1-MALEE2: 2 KiB of RAM at $7000, 2 KiB of the second PRG chunk at $6000.

constexpr uint32_t kMarioRamSize = 0x800;

// The board has no bank register, so this mapping holds from power-on and a loaded state has just
// the RAM contents to bring back.
void PowerMario() {
    memset(old.memory.workRam, 0, kMarioRamSize);
    SetPrg2r(kBoardChip, 0x7000, 0);
    SetReadHandler(0x7000, 0x77FF, CartRead);
    SetWriteHandler(0x7000, 0x77FF, CartWrite);
    SetPrg2r(1, 0x6000, 0);
    // The second chunk may be missing: its window then reads the data bus.
    SetReadHandler(0x6000, 0x67FF, CartReadOpenBus);
    SetPrg32(0x8000, 0);
    SetChr8(0);
    InstallPrgRead();
}

// ---- NovelDiamond9999999in1: the low byte of the address written is the latch.

uint8_t novelLatch;  // "L1"

// PRG and CHR share the low latch bits. A write to $8005 latches 5, which selects 32 KiB PRG bank
// 5 & 3 = 1 together with CHR bank 5.
void ApplyNovel() {
    SetPrg32(0x8000, novelLatch & 3);
    SetChr8(novelLatch & 7);
}

void WriteNovel(uint16_t address, uint8_t) {
    novelLatch = static_cast<uint8_t>(address);
    ApplyNovel();
}

void PowerNovel() {
    novelLatch = 0;
    ApplyNovel();
    SetWriteHandler(0x8000, 0xFFFF, WriteNovel);
    InstallPrgRead();
}

void RestoreNovel(int) {
    ApplyNovel();
}

// ---- Supervision16in1: an outer register at $6000 that locks itself, an inner one at $8000.

struct StateSupervision {
    uint8_t outer;  // "L1": bits 0-1 game, 2-3 PRG chunk, 4 lock and 16 KiB mode, 5 mirroring
    uint8_t inner;  // "L2"
    uint8_t* chrRam;
};
StateSupervision supervision;

constexpr int kSupervisionMenuChip = 4;

// A game owns 128 KiB of its chip. Outer 0x16 means chip 1, game 2: $6000 shows 8 KiB bank 2 * 16
// + 15 = 47, $C000 shows 16 KiB bank 2 * 8 + 7 = 23, and inner 3 puts bank 16 + 3 = 19 at $8000.
// Until bit 4 is set, the menu chip fills $8000-$FFFF instead.
void ApplySupervision() {
    uint8_t r0 = supervision.outer;
    int chip = (r0 >> 2) & 3;
    SetPrg8r(chip, 0x6000, (r0 & 3) * 16 + 15);
    if (r0 & 0x10) {
        SetPrg16r(chip, 0x8000, ((r0 << 3) & 0x18) + (supervision.inner & 7));
        SetPrg16r(chip, 0xC000, (r0 & 3) * 8 + 7);
    } else {
        SetPrg32r(kSupervisionMenuChip, 0x8000, 0);
    }
    SetMirroring((r0 & 0x20) ? 0 : 1);
}

void WriteSupervisionOuter(uint16_t, uint8_t value) {
    // Once bit 4 is stored, later writes are dropped until power-on or a loaded state replaces the
    // register, so a running game cannot switch itself out of its block.
    if (!(supervision.outer & 0x10)) supervision.outer = value;
    ApplySupervision();
}

void WriteSupervisionInner(uint16_t, uint8_t value) {
    supervision.inner = value;
    ApplySupervision();
}

void PowerSupervision() {
    // The fields are cleared one by one because chrRam must survive; assigning an empty struct
    // would lose the block allocated at init.
    supervision.outer = supervision.inner = 0;
    memset(supervision.chrRam, 0, kChrRamSize);
    SetChr8r(kBoardChip, 0);
    ApplySupervision();
    SetWriteHandler(0x6000, 0x7FFF, WriteSupervisionOuter);
    SetWriteHandler(0x8000, 0xFFFF, WriteSupervisionInner);
    // Chunks the file lacks read as the data bus.
    SetReadHandler(0x6000, 0xFFFF, CartReadOpenBus);
}

void RestoreSupervision(int) {
    ApplySupervision();
}

void CloseSupervision() {
    free(supervision.chrRam);
    supervision.chrRam = nullptr;
}

// ---- Super24in1SC03: MMC3 registers with outer PRG and CHR banks and a size register.

struct StateSuper24 {
    uint8_t registers[8];  // "DREG"
    uint8_t command;
    // Signed because -1 marks a finished count, at which ScanlineSuper24 rests.
    int32_t counter;  // "IRQC"
    int32_t latch;    // "IQL1"
    uint8_t enabled;  // "IRQA"
    // Set by $C001 or when the interrupt fires, and cleared by a counted line that does not fire.
    // While it is set, $C000 and $E001 also load the counter.
    uint8_t reloadPending;
    uint8_t size;      // "SIZA": bits 0-2 the PRG mask, bit 5 CHR RAM
    uint8_t prgOuter;  // "BIG1"
    uint8_t chrOuter;  // "BIG2"
    uint8_t* chrRam;
};
StateSuper24 super24;

// Indexed by size bits 0-2 and applied to 8 KiB bank numbers: 63 leaves a game 512 KiB, 15 leaves
// 128 KiB and 0 leaves one bank.
constexpr uint8_t kSuper24PrgMasks[8] = {63, 31, 15, 1, 3, 0, 0, 0};

// The outer register counts 16 KiB steps, hence the doubling, and the chip number changes every 64
// banks. At power-on the mask is 3 and the outer value 159, so 0xFF becomes 3 + 318 = 321: chip 5,
// and bank 1 within it if the chip holds 512 KiB.
void MapSuper24Prg(uint32_t address, uint32_t value) {
    uint32_t bank = (value & kSuper24PrgMasks[super24.size & 7]) + super24.prgOuter * 2;
    SetPrg8r((bank >> 6) & 0x0F, address, bank);
}

// The outer register counts 8 KiB steps, which is eight pages here and four in MapSuper24Chr2, and
// the chip number changes every 512 KiB. Outer 65 with value 3 gives 523: chip 1, page 11 of a 512
// KiB chip.
void MapSuper24Chr1(uint32_t address, uint32_t value) {
    uint32_t bank = value + super24.chrOuter * 8;
    SetChr1r((bank >> 9) & 0x0F, address, bank);
}

void MapSuper24Chr2(uint32_t address, uint32_t value) {
    uint32_t bank = value + super24.chrOuter * 4;
    SetChr2r((bank >> 8) & 0x0F, address, bank);
}

void ApplySuper24Prg() {
    bool swapped = super24.command & 0x40;
    MapSuper24Prg(swapped ? 0xC000 : 0x8000, super24.registers[6]);
    MapSuper24Prg(0xA000, super24.registers[7]);
    // These constants go through the size mask too, so they pick the last two banks of the game's
    // block, not of the chip: 14 and 15 when the mask is 15 and the outer value 0.
    MapSuper24Prg(swapped ? 0x8000 : 0xC000, 0xFE);
    MapSuper24Prg(0xE000, 0xFF);
}

void ApplySuper24Chr() {
    if (super24.size & 0x20) {
        SetChr8r(kBoardChip, 0);
        return;
    }
    const uint8_t* r = super24.registers;
    uint32_t x = (super24.command & 0x80) ? 0x1000 : 0;
    MapSuper24Chr2(x, r[0] >> 1);
    MapSuper24Chr2(x ^ 0x800, r[1] >> 1);
    for (int i = 0; i < 4; ++i) MapSuper24Chr1((x ^ 0x1000) + i * 0x400, r[2 + i]);
}

void WriteSuper24Outer(uint16_t address, uint8_t value) {
    switch (address) {
        case 0x5FF0:
            super24.size = value;
            ApplySuper24Prg();
            ApplySuper24Chr();
            break;
        case 0x5FF1:
            super24.prgOuter = value;
            ApplySuper24Prg();
            break;
        case 0x5FF2:
            super24.chrOuter = value;
            ApplySuper24Chr();
            break;
        default: break;
    }
}

void WriteSuper24(uint16_t address, uint8_t value) {
    switch (address & 0xE001) {
        case 0x8000:
            super24.command = value;
            ApplySuper24Prg();
            ApplySuper24Chr();
            break;
        case 0x8001:
            super24.registers[super24.command & 7] = value;
            ApplySuper24Prg();
            ApplySuper24Chr();
            break;
        case 0xA000: SetMirroring((value & 1) ^ 1); break;
        case 0xC000:
            super24.latch = value;
            if (super24.reloadPending) super24.counter = value;
            break;
        case 0xC001:
            super24.reloadPending = 1;
            super24.counter = super24.latch;
            break;
        case 0xE000:
            super24.enabled = 0;
            IrqRelease(kIrqBoard);
            break;
        case 0xE001:
            super24.enabled = 1;
            if (super24.reloadPending) super24.counter = super24.latch;
            break;
        default: break;
    }
}

// The interrupt comes on the line that takes the counter below zero, so a latch of 3 fires on the
// fourth call. With interrupts disabled the count still runs out, but silently. Either way the
// counter waits at -1 for a register write to reload it.
void ScanlineSuper24() {
    if (super24.counter < 0) return;
    --super24.counter;
    if (super24.counter < 0 && super24.enabled) {
        super24.reloadPending = 1;
        IrqAssert(kIrqBoard);
    } else {
        super24.reloadPending = 0;
    }
}

void PowerSuper24() {
    memset(super24.registers, 0, sizeof super24.registers);
    super24.registers[7] = 1;
    super24.command = 0;
    super24.counter = super24.latch = 0;
    super24.enabled = super24.reloadPending = 0;
    // 36 has bit 5 set, so CHR RAM is on, and its low bits are 4, which select PRG mask 3, a 32
    // KiB block.
    super24.size = 36;
    super24.prgOuter = 159;
    super24.chrOuter = 0;
    memset(super24.chrRam, 0, kChrRamSize);
    ApplySuper24Prg();
    ApplySuper24Chr();
    SetWriteHandler(0x5FF0, 0x5FF2, WriteSuper24Outer);
    SetWriteHandler(0x8000, 0xFFFF, WriteSuper24);
    // Chunks the file lacks read as the data bus.
    SetReadHandler(0x8000, 0xFFFF, CartReadOpenBus);
}

void RestoreSuper24(int) {
    ApplySuper24Prg();
    ApplySuper24Chr();
}

void CloseSuper24() {
    free(super24.chrRam);
    super24.chrRam = nullptr;
}

// A failed allocation registers no chip, and the init functions return 0 before they install
// hooks. The chip is exactly one 8 KiB bank, so bank 0 fills the pattern area.
uint8_t* AllocateChrRam() {
    uint8_t* ram = static_cast<uint8_t*>(CheckedAlloc(kChrRamSize));
    if (ram) SetupChrChip(kBoardChip, ram, kChrRamSize, true);
    return ram;
}

}  // namespace

int Unl8237Init(CartRecord* record) {
    AddStateFields(u8237.registers, sizeof u8237.registers, false, "REGS");
    AddStateFields(&u8237.command, sizeof u8237.command, false, "CMD");
    AddStateFields(&u8237.armed, sizeof u8237.armed, false, "CMDI");
    AddStateFields(&u8237.mode, sizeof u8237.mode, false, "MAST");
    AddStateFields(&u8237.chrMode, sizeof u8237.chrMode, false, "CHRM");
    AddStateFields(&u8237.counter, sizeof u8237.counter, true, "IRQC");
    AddStateFields(&u8237.irqA, sizeof u8237.irqA, false, "IRQA");
    ScanlineHook = Scanline8237;
    StateRestoreHook = Restore8237;
    record->power = Power8237;
    return 1;
}

int H2288Init(CartRecord* record) {
    StateRestoreHook = RestoreH2288;
    record->power = PowerH2288;
    return 1;
}

int Mario1Malee2Init(CartRecord* record) {
    SetupPrgChip(kBoardChip, old.memory.workRam, kMarioRamSize, true);
    AddStateFields(old.memory.workRam, kMarioRamSize, false, "RAM");
    record->power = PowerMario;
    return 1;
}

int NovelDiamondInit(CartRecord* record) {
    AddStateFields(&novelLatch, sizeof novelLatch, false, "L1");
    StateRestoreHook = RestoreNovel;
    record->power = PowerNovel;
    return 1;
}

int Supervision16in1Init(CartRecord* record) {
    supervision.chrRam = AllocateChrRam();
    if (!supervision.chrRam) return 0;
    AddStateFields(&supervision.outer, sizeof supervision.outer, false, "L1");
    AddStateFields(&supervision.inner, sizeof supervision.inner, false, "L2");
    AddStateFields(supervision.chrRam, kChrRamSize, false, "CHRR");
    StateRestoreHook = RestoreSupervision;
    record->power = PowerSupervision;
    record->close = CloseSupervision;
    return 1;
}

int Super24in1Init(CartRecord* record) {
    super24.chrRam = AllocateChrRam();
    if (!super24.chrRam) return 0;
    AddStateFields(super24.registers, sizeof super24.registers, false, "DREG");
    AddStateFields(&super24.counter, sizeof super24.counter, true, "IRQC");
    AddStateFields(&super24.latch, sizeof super24.latch, true, "IQL1");
    AddStateFields(&super24.enabled, sizeof super24.enabled, false, "IRQA");
    AddStateFields(&super24.size, sizeof super24.size, false, "SIZA");
    AddStateFields(&super24.prgOuter, sizeof super24.prgOuter, false, "BIG1");
    AddStateFields(&super24.chrOuter, sizeof super24.chrOuter, false, "BIG2");
    // The state table is given the block's address, so power-on clears this RAM in place and it is
    // freed in the close hook.
    AddStateFields(super24.chrRam, kChrRamSize, false, "CHRR");
    ScanlineHook = ScanlineSuper24;
    StateRestoreHook = RestoreSuper24;
    record->power = PowerSuper24;
    record->close = CloseSuper24;
    return 1;
}
