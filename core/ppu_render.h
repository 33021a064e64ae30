// The PPU's picture: one scanline at a time, interleaved with the CPU.
#pragma once

#include <cstdint>

namespace PpuRender {

struct State {
    int preparedSpriteCount;  // sprites prepared for the next line
    bool lineHasSprites;
    int spriteLimit;  // 8, or 64 with the limit lifted
};
extern State render;

}  // namespace PpuRender

// Light-sensing devices watch the pixels as they are drawn: (row pixels, 0, from, to).
extern void (*LineDrawnHook)(uint8_t* pixels, int zero, int from, int to);

void InitPpuTables();
// Emulates the current scanline for 341 dots and advances it.
void RenderScanline();
void RenderLineUpTo(int dot);
void SetSpriteLimit(bool unlimited);
