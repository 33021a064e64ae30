// The PPU's picture: one scanline at a time, interleaved with the CPU.
#pragma once

#include <cstdint>

namespace PpuRender {

constexpr int kNoSprite0 = 256;

// What an MMC5 board hands the renderer for extended attributes and the vertical split.
struct Mmc5View {
    uint8_t* exRam;    // 1 KiB
    uint8_t* chrData;  // whole CHR chip
    uint32_t chrMask;  // 4 KiB bank mask of the chip
    uint8_t exRamMode;
    uint8_t splitMode;    // bit 7 on, bit 6 right side, bits 0-4 tile count
    uint8_t splitScroll;  // in tiles
    uint8_t splitPage;    // 4 KiB CHR page of the split
};

struct State {
    // Background pipeline: displayed tile in bits 16-23, next tile in bits 8-15.
    uint32_t patternLow, patternHigh;
    uint32_t attributes;  // bits 0-1 displayed tile, 2-3 next, new tile enters at 4-5
    uint8_t tileNumber;
    // MMC5 per-tile fetch results.
    const uint8_t* tilePatternBase;  // null: the normal pattern pages apply
    uint8_t exAttributeByte;
    int splitCounter, splitColumn, splitRow, splitTileColumn;
    bool tileInSplit;
    int renderedUpTo;     // dot 0-341 up to which the current line is processed
    uint8_t* linePixels;  // row being drawn; null outside the scanline routine
    bool rendering;       // re-entry guard of RenderLineUpTo

    // Sprites prepared for the next line: pattern low, pattern high, attributes, X.
    uint8_t prepared[64][4];
    int preparedSpriteCount;
    bool sprite0Prepared;
    bool lineHasSprites;
    int spriteLimit;  // 8, or 64 with the limit lifted
    // $80 no sprite pixel; else colour, with bit 6 when behind the background. Room past 255.
    uint8_t spriteLine[256 + 8];
    int spriteLineFirst, spriteLineEnd;  // dots the prepared sprites cover
    // Once set up, spriteLine holds $80 but for dots spriteLineDirtyFirst to spriteLineDirtyEnd - 1.
    bool spriteLineSetUp;
    int spriteLineDirtyFirst, spriteLineDirtyEnd;
    int sprite0X;         // kNoSprite0 once no hit is possible on this line
    uint8_t sprite0Mask;  // opaque pixels, bit 7 leftmost on screen

    bool forceDotPath;  // tests: draw every line through the dot renderer
    Mmc5View mmc5;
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
// Whole groups take their eight colours with the host's byte shuffle (SSSE3) where it has one;
// on by default. Both ways draw the same pixels.
void SetByteShuffle(bool on);
// A board, a light sensor or the Game Genie's code screen watches when the dots are drawn, not
// only what they show.
bool CatchUpTimed();
// A sprite-0 hit may still happen in the part of the current line not yet drawn.
bool Sprite0HitPending();
