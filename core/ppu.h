// The picture processor as the CPU sees it: registers, memories, timing and the board hooks.
#pragma once

#include <cstdint>

namespace Ppu {

struct State {
    uint8_t nametableRam[0x800];
    uint8_t paletteRam[32];
    uint8_t renderPalette[32];  // what the background renderer reads
    uint8_t oam[256];           // 64 sprites: Y, tile, attributes, X

    uint8_t ctrl;    // $2000
    uint8_t mask;    // $2001
    uint8_t status;  // $2002: bit 7 vblank, 6 sprite-0 hit, 5 overflow
    uint8_t oamAddress;
    uint8_t oamLowLatch;
    uint16_t vramAddress;  // v
    uint16_t tempAddress;  // t
    uint8_t fineX;
    uint8_t writeToggle;
    uint8_t readBuffer;
    uint8_t ppuLatch;
    uint8_t backdropIndex;
    uint8_t oddFrame;
    uint8_t warmupFrames;
    uint8_t hideLayers;  // bit 0 sprites, bit 1 background
    bool bgEnabled, spritesEnabled;
    int linesPerFrame;
    int scanline;  // -1 pre-render, 0-239 visible, 240 after
    uint32_t lineStart;
    uint8_t currentEmphasis;
    uint32_t emphasisLineCounts[8];
    // The 16-bit addresses as saved in states.
    uint16_t savedVramAddress, savedTempAddress;
};
extern State ppu;

inline bool NmiEnabled() {
    return ppu.ctrl & 0x80;
}
inline bool VblankFlag() {
    return ppu.status & 0x80;
}
// Effective enables: what is drawn, after the user's hidden layers.
inline bool RenderingEnabled() {
    return ppu.bgEnabled || ppu.spritesEnabled;
}
// PPUMASK's own enables: what drives fetches, sprite evaluation and the board hooks.
inline bool MaskRenderingEnabled() {
    return ppu.mask & 0x18;
}

}  // namespace Ppu

constexpr uint8_t kStatusVblank = 0x80;
constexpr uint8_t kStatusSprite0Hit = 0x40;
constexpr uint8_t kStatusOverflow = 0x20;

// Hooks of the loaded board, cleared at every load.
extern void (*PpuAddressHook)(uint32_t address);
extern void (*ScanlineHook)();
extern void (*ScanlineLateHook)();
extern int Mmc5RenderMode;

struct StateField;
// Section 3 of a save state.
extern StateField ppuStateFields[];

void PowerPpu();
void ResetPpu();
void SetPpuRegion(int pal);
void PpuLineUpdate();
void TogglePpuLayers(int sprites, int background);
void PpuBeforeSave();
void PpuAfterLoad();
