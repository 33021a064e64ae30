#include "core/ppu.h"

#include <cstring>

#include "core/machine.h"

namespace Ppu {
State ppu;
}
using Ppu::ppu;

void (*PpuAddressHook)(uint32_t address);
void (*ScanlineHook)();
void (*ScanlineLateHook)();
int Mmc5RenderMode;

void ResetPpu() {
    ppu.tempAddress = ppu.vramAddress = 0;
    ppu.oamAddress = ppu.status = ppu.mask = ppu.ctrl = 0;
    ppu.readBuffer = ppu.oamLowLatch = ppu.ppuLatch = ppu.writeToggle = 0;
    ppu.oddFrame = 0;
    ppu.warmupFrames = 2;
}

// The register handlers arrive with the picture unit; power-on clears the memories.
void PowerPpu() {
    memset(ppu.nametableRam, 0, sizeof ppu.nametableRam);
    memset(ppu.paletteRam, 0, sizeof ppu.paletteRam);
    memset(ppu.renderPalette, 0, sizeof ppu.renderPalette);
    memset(ppu.oam, 0, sizeof ppu.oam);
    ResetPpu();
}

void SetPpuRegion(int pal) {
    ppu.linesPerFrame = pal ? 312 : 262;
    coreSettings.firstLine = pal ? coreSettings.palFirstLine : coreSettings.ntscFirstLine;
    coreSettings.lastLine = pal ? coreSettings.palLastLine : coreSettings.ntscLastLine;
}

void PpuLineUpdate() {}

void TogglePpuLayers(int sprites, int background) {
    if (sprites == 2) ppu.hideLayers ^= 1;
    if (background == 2) ppu.hideLayers ^= 2;
    ppu.bgEnabled = (ppu.mask & 0x08) && !(ppu.hideLayers & 2);
    ppu.spritesEnabled = (ppu.mask & 0x10) && !(ppu.hideLayers & 1);
}

void PpuBeforeSave() {
    ppu.savedVramAddress = ppu.vramAddress;
    ppu.savedTempAddress = ppu.tempAddress;
}

void PpuAfterLoad() {
    ppu.vramAddress = ppu.savedVramAddress & 0x7FFF;
    ppu.tempAddress = ppu.savedTempAddress & 0x7FFF;
    ppu.fineX &= 7;
    ppu.writeToggle &= 1;
    for (int i = 0; i < 32; ++i) ppu.renderPalette[i] = ppu.paletteRam[i] &= 0x3F;
    TogglePpuLayers(-1, -1);
}
