// MMC3: 8 KiB PRG and 1/2 KiB CHR banks, mirroring and the scanline counter, on iNES 4 and the
// T*ROM and HKROM boards.
#pragma once

#include "boards/mapper_framework.h"

int Mmc3Init(CartRecord* record);  // iNES 4
int TeromInit(CartRecord* record);
int Tr1romInit(CartRecord* record);  // also TFROM
int TgromInit(CartRecord* record);
int TkromInit(CartRecord* record);
int TlromInit(CartRecord* record);  // also TVROM
int TsromInit(CartRecord* record);
int TlsromInit(CartRecord* record);
int TksromInit(CartRecord* record);
int TqromInit(CartRecord* record);
int HkromInit(CartRecord* record);

// The core as the variant boards (boards/mmc3_variants.cpp) build on it.
namespace Mmc3 {

// Every bank the core maps goes through these, so a variant can add outer bank bits or route
// CHR elsewhere. Address: CPU address of an 8 KiB window, or PPU address of a 1 KiB page.
using PrgWrap = void (*)(uint32_t address, uint32_t bank);
using ChrWrap = void (*)(uint32_t address, uint32_t bank);
using MirroringWrap = void (*)(uint8_t value);

constexpr int kExtraRegisterCount = 5;
// The board's own memory beside the cartridge's chips: PRG chip of the work RAM, CHR chip of a
// variant's extra CHR RAM.
constexpr int kBoardChip = 16;

struct State {
    // Saved in states.
    uint8_t regs[8];     // R0-R7: R0, R1 2 KiB CHR; R2-R5 1 KiB CHR; R6, R7 8 KiB PRG
    uint8_t unusedMode;  // kept in states, never read
    uint8_t command;     // $8000: bits 0-2 the register $8001 writes, bit 6 PRG mode, bit 7 CHR mode
    uint8_t mirroring;   // $A000 bit 0: 0 vertical, 1 horizontal
    uint8_t a001;        // $A001, stored only: no RAM protection
    uint8_t irqReload;
    uint8_t irqCounter;
    uint8_t irqLatch;
    uint8_t irqEnable;
    uint8_t extra[kExtraRegisterCount];  // the variant's own registers

    PrgWrap prgWrap;
    ChrWrap chrWrap;
    MirroringWrap mirroringWrap;

    uint8_t* workRam;  // null: none
    uint32_t workRamSize;
    bool battery;
    uint8_t* chrRam;  // the board's own 8 KiB CHR RAM (CHR chip 0), or null
};
extern State mmc3;

inline bool PrgModeSwapped(uint8_t command) {
    return command & 0x40;  // R6 at $C000, the second-last bank at $8000
}
inline bool ChrModeSwapped(uint8_t command) {
    return command & 0x80;  // 1 KiB banks at $0000, 2 KiB banks at $1000
}

}  // namespace Mmc3

// Sets the plain wraps, allocates the work RAM ("WRAM", the battery area when battery-backed) and
// the board CHR RAM ("CHRR"), registers the core's fields, installs the power, reset and close
// hooks, the scanline hook chosen by the CRC-32 and the restore hook. Returns 0 after a failed
// allocation, having freed what it allocated.
int Mmc3CommonInit(CartRecord* record, int workRamKiB, bool boardChrRam, bool battery);
// Registers the variant's first `length` extra registers as "EXPR".
void Mmc3AddExtraState(int length);

void Mmc3PlainPrgWrap(uint32_t address, uint32_t bank);
void Mmc3PlainChrWrap(uint32_t address, uint32_t bank);
void Mmc3PlainMirroringWrap(uint8_t value);

// Re-map every PRG window or CHR page for a bank-select value, through the wraps.
void Mmc3UpdatePrg(uint8_t command);
void Mmc3UpdateChr(uint8_t command);

// The core's handlers: $8000-$BFFF and $C000-$FFFF, both decoded by address & $E001.
void Mmc3WriteBankRegister(uint16_t address, uint8_t value);
void Mmc3WriteIrqRegister(uint16_t address, uint8_t value);
// One scanline of the interrupt counter.
void Mmc3ClockIrq();

// The core's hooks, for variants that add to them.
void Mmc3Power();
void Mmc3Reset();  // the register reset: command, IRQ, R0-R7, then all banks
void Mmc3Close();
void Mmc3Restore(int version);
