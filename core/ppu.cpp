/*
 * Implements the CPU's view of the picture unit: the eight registers at $2000-$2007, mirrored up
 * to $3FFF, and sprite DMA at $4014. PowerPpu installs the handlers, which all work on the shared
 * ppu state. Drawing lags behind the CPU, so a handler that changes what the line shows calls
 * PpuLineUpdate first, and dots already passed are drawn with the old values. For save states,
 * PpuBeforeSave must run before the fields are written and PpuAfterLoad after they are read.
 */
#include "core/ppu.h"

#include <cstddef>
#include <cstring>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu_render.h"
#include "features/state_sections.h"

namespace Ppu {
State ppu;
}
using Ppu::ppu;

void (*PpuAddressHook)(uint32_t address);
void (*ScanlineHook)();
void (*ScanlineLateHook)();
int Mmc5RenderMode;

static_assert(offsetof(Ppu::State, mask) == offsetof(Ppu::State, ctrl) + 1 &&
                  offsetof(Ppu::State, status) == offsetof(Ppu::State, ctrl) + 2 &&
                  offsetof(Ppu::State, oamAddress) == offsetof(Ppu::State, ctrl) + 3,
              "PPUR saves the four registers as one block");

// The live VRAM and temporary addresses are not listed, only the saved copies that PpuBeforeSave
// fills. renderPalette is absent too, because PpuAfterLoad rebuilds it from PRAM.
StateField ppuStateFields[] = {
    Field(ppu.nametableRam, sizeof ppu.nametableRam, "NTAR"),
    Field(ppu.paletteRam, sizeof ppu.paletteRam, "PRAM"),
    Field(ppu.oam, sizeof ppu.oam, "SPRA"),
    Field(&ppu.ctrl, 4, "PPUR"),
    Field(&ppu.oddFrame, 1, "KOOK"),
    Field(&ppu.warmupFrames, 1, "DEAD"),
    Field(&ppu.oamLowLatch, 1, "PSPL"),
    Field(&ppu.fineX, 1, "XOFF"),
    Field(&ppu.writeToggle, 1, "VTOG"),
    Field(&ppu.savedVramAddress, 2 | kStateMultiByte, "RADD"),
    Field(&ppu.savedTempAddress, 2 | kStateMultiByte, "TADD"),
    Field(&ppu.readBuffer, 1, "VBUF"),
    Field(&ppu.ppuLatch, 1, "PGEN"),
    // The palette entry shown while rendering is off: the last one the address pointed into.
    Field(&ppu.backdropIndex, 1, "BDRP"),
    EndOfFields(),
};

namespace {

constexpr int kDotsPerLine = 341;

Dot CurrentDot() {
    // The signed cast turns a time before the line's start into a negative number, which the next
    // test maps to dot 0.
    int32_t elapsed = static_cast<int32_t>(cycleTimestamp * kMasterPerCpuCycle - ppu.lineStart);
    if (elapsed <= 0) return 0;
    // A dot lasts 16 master clocks, or 15 on PAL: 160 elapsed clocks are dot 10 either way. The
    // result is capped at 341, the end of the line.
    Dot dot = elapsed / (isPal ? 15 : 16);
    return dot > kDotsPerLine ? kDotsPerLine : dot;
}

// Must follow every change to mask or hideLayers, since the enables are derived from both. Bit 0
// of hideLayers hides sprites and bit 1 the background.
void UpdateEnables() {
    ppu.bgEnabled = (ppu.mask & 0x08) && !(ppu.hideLayers & 2);
    ppu.spritesEnabled = (ppu.mask & 0x10) && !(ppu.hideLayers & 1);
}

// A CPU-side address change into $3F00-$3FFF picks the colour shown while rendering is off.
void TrackBackdrop() {
    // Keeps only bits 2-3, so $3F1D selects entry $0C, the first colour of its group of four.
    if ((ppu.vramAddress & 0x3F00) == 0x3F00) ppu.backdropIndex = ppu.vramAddress & 0x0C;
}

// Advances by one row of 32 tiles or by one byte, wrapping within 15 bits, while the hook gets the
// 14-bit bus address.
void StepVramAddress() {
    ppu.vramAddress = (ppu.vramAddress + ((ppu.ctrl & 0x04) ? 32 : 1)) & 0x7FFF;
    TrackBackdrop();
    if (PpuAddressHook) PpuAddressHook(ppu.vramAddress & 0x3FFF);
}

uint8_t ReadLatch(uint16_t) {
    PpuLineUpdate();
    return ppu.ppuLatch;
}

uint8_t ReadStatus(uint16_t) {
    // Polling loops are common: draw only when the hit may have happened by now.
    if (Sprite0HitPending() && CurrentDot() > PpuRender::render.sprite0X) PpuLineUpdate();
    // Only the top three bits are status; the rest come from the latch, so $C0 with latch $3F
    // reads $DF.
    uint8_t result = (ppu.status & 0xE0) | (ppu.ppuLatch & 0x1F);
    ppu.status &= static_cast<uint8_t>(~kStatusVblank);
    // The next write to $2005 or $2006 counts as the first of its pair again.
    ppu.writeToggle = 0;
    ppu.ppuLatch = result;
    return result;
}

// Sprite memory is write-only here; the bus shows the evaluation's idle value.
uint8_t ReadOamData(uint16_t) {
    Dot dot = CurrentDot();
    return dot >= 321 && dot <= 339 ? 0x00 : 0xFF;
}

uint8_t ReadData(uint16_t) {
    PpuLineUpdate();
    // Returns the byte fetched by the previous read; this read's own fetch goes into the buffer
    // for the next one.
    uint8_t result = ppu.readBuffer;
    uint32_t address = ppu.vramAddress & 0x3FFF;
    // Runs before the fetch, so a bank change made by the hook applies to this access.
    if (PpuAddressHook) PpuAddressHook(address);
    ppu.ppuLatch = result;
    // Palette addresses refill from the nametable underneath; palette RAM is never returned.
    if (address < 0x2000)
        ppu.readBuffer = Cart::cart.patternPages[address >> 10][address];
    else
        ppu.readBuffer = Cart::cart.nametableSlots[(address >> 10) & 3][address & 0x3FF];
    StepVramAddress();
    return result;
}

void WriteControl(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    PpuLineUpdate();
    // Enabling NMI while the vblank flag is still set raises one at once. The old ctrl is needed
    // to detect the 0 to 1 change, so this comes before the assignment.
    if ((value & 0x80) && !(ppu.ctrl & 0x80) && (ppu.status & kStatusVblank)) TriggerNmiDelayed();
    ppu.ctrl = value;
    ppu.tempAddress = (ppu.tempAddress & 0x73FF) | ((value & 3) << 10);
}

void WriteMask(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    // Clearing the emphasis bits keeps the last nonzero value: $A0 stores 5, and a later $00
    // leaves it at 5.
    if (value & 0xE0) ppu.currentEmphasis = value >> 5;
    // The same value again changes nothing the line shows, nor the enables worked out from it:
    // the next catch-up draws these dots alike.
    if (value == ppu.mask && !CatchUpTimed()) return;
    PpuLineUpdate();
    ppu.mask = value;
    UpdateEnables();
}

void WriteLatchOnly(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
}

void WriteOamAddress(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    ppu.oamAddress = value;
    ppu.oamLowLatch = value & 7;
}

void WriteOamData(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    // Until the latch reaches 8, bytes go to the first eight cells whatever the address. After $10
    // is written to $2003, eight bytes land in cells 0-7 while the address moves on to $18, where
    // the ninth is stored.
    if (ppu.oamLowLatch < 8)
        ppu.oam[ppu.oamLowLatch] = value;
    else if (ppu.oamAddress >= 8)
        ppu.oam[ppu.oamAddress] = value;
    ++ppu.oamAddress;
    ++ppu.oamLowLatch;
}

void WriteScroll(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    PpuLineUpdate();
    if (!ppu.writeToggle) {
        ppu.tempAddress = (ppu.tempAddress & 0x7FE0) | (value >> 3);
        ppu.fineX = value & 7;
    } else {
        ppu.tempAddress = (ppu.tempAddress & 0x0C1F) | ((value & 0xF8) << 2) | ((value & 7) << 12);
    }
    ppu.writeToggle ^= 1;
}

void WriteAddress(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    PpuLineUpdate();
    if (!ppu.writeToggle) {
        // Only the temporary address changes here; vramAddress follows on the second write, so $21
        // then $08 moves it straight to $2108.
        ppu.tempAddress = ((value & 0x3F) << 8) | (ppu.tempAddress & 0xFF);
    } else {
        ppu.tempAddress = (ppu.tempAddress & 0xFF00) | value;
        ppu.vramAddress = ppu.tempAddress;
        TrackBackdrop();
        if (PpuAddressHook) PpuAddressHook(ppu.vramAddress);
    }
    ppu.writeToggle ^= 1;
}

void WriteData(uint16_t, uint8_t value) {
    ppu.ppuLatch = value;
    PpuLineUpdate();
    uint32_t address = ppu.vramAddress & 0x3FFF;
    if (address >= 0x3F00) {
        // $3F10/$3F14/$3F18/$3F1C are the background entries seen from the sprite half.
        uint32_t index = (address & 3) ? (address & 0x1F) : (address & 0x0C);
        ppu.paletteRam[index] = ppu.renderPalette[index] = value & 0x3F;
    } else if (address < 0x2000) {
        // Pattern pages are indexed by the full address, so each pointer must be offset by its
        // page's start; nametable slots take a 10-bit offset. Writes to read-only pages are
        // dropped, but the address still steps.
        if ((Cart::cart.patternWritable >> (address >> 10)) & 1)
            Cart::cart.patternPages[address >> 10][address] = value;
    } else {
        int slot = (address >> 10) & 3;
        if ((Cart::cart.nametableWritable >> slot) & 1) Cart::cart.nametableSlots[slot][address & 0x3FF] = value;
    }
    StepVramAddress();
}

void WriteSpriteDma(uint16_t, uint8_t value) {
    uint16_t base = static_cast<uint16_t>(value << 8);
    // Goes through the $2004 handler, so the copy starts at the current sprite address and follows
    // its latch rule.
    for (int i = 0; i < 256; ++i) WriteCycle(0x2004, ReadCycle(static_cast<uint16_t>(base + i)));
}

constexpr ReadHandler kRegisterReads[8] = {ReadLatch,   ReadLatch, ReadStatus, ReadLatch,
                                           ReadOamData, ReadLatch, ReadLatch,  ReadData};
constexpr WriteHandler kRegisterWrites[8] = {WriteControl, WriteMask,   WriteLatchOnly, WriteOamAddress,
                                             WriteOamData, WriteScroll, WriteAddress,   WriteData};

}  // namespace

// Leaves nametable, palette and sprite memory alone; only PowerPpu clears those.
void ResetPpu() {
    ppu.tempAddress = ppu.vramAddress = 0;
    ppu.oamAddress = ppu.status = ppu.mask = ppu.ctrl = 0;
    ppu.readBuffer = ppu.oamLowLatch = ppu.ppuLatch = ppu.writeToggle = 0;
    ppu.oddFrame = 0;
    ppu.warmupFrames = 2;
    UpdateEnables();
}

void PowerPpu() {
    memset(ppu.nametableRam, 0, sizeof ppu.nametableRam);
    memset(ppu.paletteRam, 0, sizeof ppu.paletteRam);
    memset(ppu.renderPalette, 0, sizeof ppu.renderPalette);
    memset(ppu.oam, 0, sizeof ppu.oam);
    ResetPpu();
    for (int address = 0x2000; address < 0x4000; address += 8) {
        for (int reg = 0; reg < 8; ++reg) {
            SetReadHandler(address + reg, address + reg, kRegisterReads[reg]);
            SetWriteHandler(address + reg, address + reg, kRegisterWrites[reg]);
        }
    }
    SetWriteHandler(0x4014, 0x4014, WriteSpriteDma);
}

// The per-region limits stay untouched, so switching back restores them.
void SetPpuRegion(int pal) {
    ppu.linesPerFrame = pal ? 312 : 262;
    coreSettings.firstLine = pal ? coreSettings.palFirstLine : coreSettings.ntscFirstLine;
    coreSettings.lastLine = pal ? coreSettings.palLastLine : coreSettings.ntscLastLine;
}

void PpuLineUpdate() {
    // Does nothing while no line buffer is set, so handlers may call it at any time.
    if (PpuRender::render.linePixels) RenderLineUpTo(CurrentDot());
}

// An argument of 2 flips that layer; other values leave it as it is.
void TogglePpuLayers(int sprites, int background) {
    if (sprites == 2) ppu.hideLayers ^= 1;
    if (background == 2) ppu.hideLayers ^= 2;
    UpdateEnables();
}

void PpuBeforeSave() {
    ppu.savedVramAddress = ppu.vramAddress;
    ppu.savedTempAddress = ppu.tempAddress;
}

// A state file is outside input: every restored value that indexes, shifts or counts is
// brought back into the range the registers can produce.
void PpuAfterLoad() {
    ppu.vramAddress = ppu.savedVramAddress & 0x7FFF;
    ppu.tempAddress = ppu.savedTempAddress & 0x7FFF;
    ppu.fineX &= 7;
    ppu.writeToggle &= 1;
    ppu.oddFrame &= 1;
    if (ppu.warmupFrames > 2) ppu.warmupFrames = 2;
    ppu.backdropIndex &= 0x1F;
    // Masks the stored palette in place, then copies it, so $FF becomes $3F in both arrays.
    for (int i = 0; i < 32; ++i) ppu.renderPalette[i] = ppu.paletteRam[i] &= 0x3F;
    UpdateEnables();
}
