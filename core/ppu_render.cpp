#include "core/ppu_render.h"

#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#include <optional>

#include "boards/mmc5.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/cheats.h"

namespace PpuRender {
State render = {};
}
using Ppu::ppu;
using PpuRender::kNoSprite0;
using PpuRender::render;

void (*LineDrawnHook)(uint8_t* pixels, int zero, int from, int to);

namespace {

// Nibble k of an entry holds bit (7 - k) of the plane byte: pixel k of the tile lands in nibble k.
uint32_t patternExpand[256];
uint32_t patternExpandHigh[256];  // the same, doubled, for the high plane
// [attribute bits 0-3][fine X]: nibble k holds the palette (times 4) of pixel k of the window.
uint32_t attributeExpand[16][8];
// The same a byte to a pixel, for the byte shuffle: byte k for pixel k.
uint64_t patternBytes[256];
uint64_t patternBytesHigh[256];
uint64_t attributeBytes[16][8];

constexpr int kLastVisibleDot = 256;
constexpr int kLineEnd = 341;

uint8_t EmphasisTag() {
    uint8_t bits = ppu.mask & 0xE0;
    return bits == 0 ? 0x80 : bits == 0xE0 ? 0xC0 : 0x40;
}

uint8_t ColourMask() {
    return (ppu.mask & 0x01) ? 0x30 : 0x3F;
}

bool Mmc5Active() {
    return Mmc5RenderMode && GameGenieState() != 1;
}

bool SplitOn() {
    return render.mmc5.splitMode & 0x80;
}

// The eight background palette indices (0-15) of the dots of the current 8-dot group.
uint32_t BackgroundWord() {
    uint32_t shift = 16 - ppu.fineX;
    return patternExpand[(render.patternLow >> shift) & 0xFF] |
           patternExpandHigh[(render.patternHigh >> shift) & 0xFF] | attributeExpand[render.attributes & 15][ppu.fineX];
}

void SetTransparentEntries() {
    uint8_t transparent = ppu.paletteRam[0] | 0x40;
    ppu.renderPalette[0] = ppu.renderPalette[4] = ppu.renderPalette[8] = ppu.renderPalette[12] = transparent;
}

template <bool mmc5>
[[gnu::always_inline]] inline void FetchNametable() {
    uint16_t v = ppu.vramAddress;
    if (PpuAddressHook) PpuAddressHook(0x2000 | (v & 0x0FFF));
    render.tilePatternBase = nullptr;
    if (mmc5) {
        const PpuRender::Mmc5View& view = render.mmc5;
        if (SplitOn()) {
            bool rightSide = view.splitMode & 0x40;
            render.tileInSplit = rightSide ? render.splitCounter <= 0 : render.splitCounter > 0;
            render.splitTileColumn = render.splitColumn;
            --render.splitCounter;
            ++render.splitColumn;
            if (render.tileInSplit) {
                render.tileNumber = view.exRam[(render.splitTileColumn | (render.splitRow << 5)) & 0x3FF];
                render.tilePatternBase = view.chrData + (view.splitPage & view.chrMask & 0x3F) * 0x1000;
                return;
            }
        } else if (view.exRamMode == 1) {
            render.exAttributeByte = view.exRam[v & 0x3FF];
            render.tilePatternBase = view.chrData + (render.exAttributeByte & view.chrMask & 0x3F) * 0x1000;
        }
    }
    render.tileNumber = Cart::cart.nametableSlots[(v >> 10) & 3][v & 0x3FF];
}

template <bool mmc5>
[[gnu::always_inline]] inline void FetchAttribute() {
    uint16_t v = ppu.vramAddress;
    uint32_t bits;
    if (mmc5 && SplitOn() && render.tileInSplit) {
        int column = render.splitTileColumn, row = render.splitRow;
        // Columns 32-33 of rows 28-29 would reach one byte past ExRAM; those tiles are never shown.
        uint8_t byte = render.mmc5.exRam[(0x3C0 + column / 4 + (row & 0x1C) * 2) & 0x3FF];
        bits = (byte >> ((column & 2) | ((row & 2) << 1))) & 3;
    } else if (mmc5 && !SplitOn() && render.mmc5.exRamMode == 1) {
        bits = render.exAttributeByte >> 6;
    } else {
        uint8_t byte = Cart::cart.nametableSlots[(v >> 10) & 3][0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
        bits = (byte >> ((v & 2) | ((v >> 4) & 4))) & 3;
    }
    render.attributes |= bits << 4;
    v = (v & 0x1F) == 0x1F ? v ^ 0x041F : v + 1;
    ppu.vramAddress = v;
    if (PpuAddressHook) PpuAddressHook(v & 0x3FFF);
}

template <bool mmc5>
[[gnu::always_inline]] inline uint8_t FetchPattern(uint32_t plane) {
    uint32_t fineY = (ppu.vramAddress >> 12) & 7;
    uint32_t address = ((ppu.ctrl & 0x10) << 8) | (render.tileNumber << 4) | fineY | plane;
    if (PpuAddressHook) PpuAddressHook(address);
    if (mmc5) {
        if (render.tilePatternBase) return render.tilePatternBase[(render.tileNumber << 4) | fineY | plane];
        // With 8 x 8 sprites the chip ignores the background set: the sprite set serves both.
        uint8_t* const* pages = (ppu.ctrl & 0x20) ? Cart::cart.mmc5BackgroundPages : Cart::cart.mmc5SpritePages;
        return pages[address >> 10][address];
    }
    return Cart::cart.patternPages[address >> 10][address];
}

template <bool mmc5>
[[gnu::always_inline]] inline void FetchPatternLow() {
    render.patternLow |= FetchPattern<mmc5>(0);
}

template <bool mmc5>
[[gnu::always_inline]] inline void FetchPatternHighAndShift() {
    render.patternHigh |= FetchPattern<mmc5>(8);
    render.patternLow <<= 8;
    render.patternHigh <<= 8;
    render.attributes >>= 2;
}

uint16_t NextRow(uint16_t v) {
    if ((v & 0x7000) != 0x7000) {
        v += 0x1000;
    } else {
        v &= 0x0FFF;
        int coarseY = (v >> 5) & 31;
        if (coarseY == 29) {
            coarseY = 0;
            v ^= 0x0800;
        } else if (coarseY == 31) {
            coarseY = 0;
        } else {
            ++coarseY;
        }
        v = static_cast<uint16_t>((v & ~0x03E0) | (coarseY << 5));
    }
    return v;
}

void IncrementVertical() {
    ppu.vramAddress = NextRow(ppu.vramAddress);
}

// Dot 262: the horizontal scroll comes back from t (the whole address on the pre-render line).
template <bool mmc5>
[[gnu::always_inline]] inline void ReloadScroll() {
    if (ppu.scanline < 0)
        ppu.vramAddress = ppu.tempAddress;
    else
        ppu.vramAddress = (ppu.vramAddress & 0xFBE0) | (ppu.tempAddress & 0x041F);
    if (mmc5 && SplitOn()) {
        // The split's tiles are fetched from here on for the next line.
        render.splitCounter = render.mmc5.splitMode & 0x1F;
        render.splitColumn = 0;
        int row = (((ppu.scanline + 1) >> 3) + render.mmc5.splitScroll) & 0x1F;
        render.splitRow = row > 29 ? row - 30 : row;
    }
}

// The fetches of the visible part due at dots from to to - 1, all within one 8-dot group, in
// their order within the group.
template <bool mmc5>
[[gnu::always_inline]] inline void FetchDots(int from, int to) {
    int x = from & ~7, first = from - x, last = to - x;
    auto due = [&](int offset) { return first <= offset && offset < last; };
    if (due(1)) FetchNametable<mmc5>();
    if (due(3)) FetchAttribute<mmc5>();
    if (x == 248 && due(4)) IncrementVertical();
    if (due(5)) FetchPatternLow<mmc5>();
    if (due(7)) FetchPatternHighAndShift<mmc5>();
}

// The late dots from to end - 1 of 256-340: the scroll reload at 262 and the first two tiles of
// the next line from 321 on, in their order.
template <bool mmc5>
[[gnu::always_inline]] inline void FetchGroup(int x);

// The next line's first two tiles when no board watches the fetches: the pipeline in locals.
inline void FetchTwoTiles() {
    uint32_t v = ppu.vramAddress, low = render.patternLow, high = render.patternHigh, attributes = render.attributes;
    const uint32_t patternRow = ((ppu.ctrl & 0x10) << 8) | ((v >> 12) & 7);
    uint32_t tile = 0;
    for (int k = 0; k < 2; ++k) {
        const uint8_t* slot = Cart::cart.nametableSlots[(v >> 10) & 3];
        tile = slot[v & 0x3FF];
        uint8_t byte = slot[0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
        attributes |= ((byte >> ((v & 2) | ((v >> 4) & 4))) & 3) << 4;
        v = (v & 0x1F) == 0x1F ? v ^ 0x041F : v + 1;
        const uint32_t address = patternRow | (tile << 4);
        const uint8_t* page = Cart::cart.patternPages[address >> 10];
        low = (low | page[address]) << 8;
        high = (high | page[address + 8]) << 8;
        attributes >>= 2;
    }
    ppu.vramAddress = static_cast<uint16_t>(v);
    render.patternLow = low;
    render.patternHigh = high;
    render.attributes = attributes;
    render.tileNumber = static_cast<uint8_t>(tile);
    render.tilePatternBase = nullptr;
}

template <bool mmc5>
[[gnu::always_inline]] inline void LateFetches(int from, int end) {
    if (from <= 262 && end == kLineEnd) {
        // All of them, as at the end of most lines: the reload, then two whole tiles.
        ReloadScroll<mmc5>();
        if (!mmc5 && !PpuAddressHook) {
            FetchTwoTiles();
            return;
        }
        FetchGroup<mmc5>(321);
        FetchGroup<mmc5>(329);
        return;
    }
    auto due = [&](int dot) { return from <= dot && dot < end; };
    if (due(262)) ReloadScroll<mmc5>();
    for (int start : {321, 329}) {
        if (due(start)) FetchNametable<mmc5>();
        if (due(start + 2)) FetchAttribute<mmc5>();
        if (due(start + 4)) FetchPatternLow<mmc5>();
        if (due(start + 6)) FetchPatternHighAndShift<mmc5>();
    }
}

uint8_t SpriteZeroTest(int dot, uint8_t background) {
    int offset = dot - render.sprite0X;
    if (render.sprite0X != kNoSprite0 && offset >= 0 && offset < 8 && dot < 255 &&
        (render.sprite0Mask & (0x80 >> offset)) && !(background & 0x40)) {
        ppu.status |= kStatusSprite0Hit;
        render.sprite0X = kNoSprite0;
    }
    return background;
}

// The fetches of the 8-dot group at dot x, in their order within the group.
template <bool mmc5>
inline void FetchGroup(int x) {
    FetchNametable<mmc5>();
    FetchAttribute<mmc5>();
    if (x == 248) IncrementVertical();
    FetchPatternLow<mmc5>();
    FetchPatternHighAndShift<mmc5>();
}

// Byte k is $FF when bit 7 - k of the index is set: pixel k of a group lands in memory byte k.
uint64_t planeMask[256];

// The bits of the index in the other order: a sprite's plane bytes flipped across.
uint8_t reversedBits[256];

// Two neighbouring pixels from two palette indices, for the colours the table was built from.
uint8_t colourPairs[256][2];

// GCC turns a shuffle by variable indices into SSSE3's byte shuffle in a function built for it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTALUNE_SHUFFLED_COLOURS 1
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));
#else
#define KESTALUNE_SHUFFLED_COLOURS 0
#endif
uint8_t pairColours[16] = {0xFF};

// Whole groups of eight dots: background, sprites, emphasis and colour mask in one pass. Set up
// after the transparent palette entries; nothing it reads changes while a stretch is drawn.
class GroupPainter {
  public:
    GroupPainter()
        : tag_(EmphasisTag()),
          colourMask_(ColourMask()),
          background_(ppu.bgEnabled),
          clipBackground_(!(ppu.mask & 0x02)),
          sprites_(ppu.spritesEnabled && render.lineHasSprites),
          clipSprites_(!(ppu.mask & 0x04)),
          spriteFirst_(render.spriteLineFirst),
          spriteEnd_(render.spriteLineEnd),
          shift_(16 - ppu.fineX),
          attributeWindow_(&attributeExpand[0][ppu.fineX])
#if KESTALUNE_SHUFFLED_COLOURS
          ,
          attributeBytesWindow_(&attributeBytes[0][ppu.fineX])
#endif
    {
        for (int i = 0; i < 16; ++i) colours_[i] = tag_ | (ppu.renderPalette[i] & colourMask_);
        if (memcmp(colours_, pairColours, sizeof colours_) != 0) {
            memcpy(pairColours, colours_, sizeof colours_);
            for (int i = 0; i < 256; ++i) {
                colourPairs[i][0] = colours_[i & 15];
                colourPairs[i][1] = colours_[i >> 4];
            }
        }
    }

    bool Background() const {
        return background_;
    }
    // The whole groups sprites may show in: from first to end - 1 (first >= end when none).
    int SpriteGroupsFirst() const {
        return !sprites_ ? kLastVisibleDot : clipSprites_ && spriteFirst_ < 8 ? 8 : spriteFirst_ & ~7;
    }
    int SpriteGroupsEnd() const {
        return sprites_ ? spriteEnd_ : 0;
    }

    // The group at dot x (a multiple of 8) from the pipeline as it stands before the group's fetches,
    // pixel k to out[k]. Only dots first to last - 1 are due: the sprite-0 test looks at those.
    // kShuffle: the caller is built for SSSE3, whose byte shuffle looks up all eight colours at once.
    // kSprites: kCheck looks whether sprites may show in the group, kNone and kAll are told.
    enum Sprites { kCheck, kNone, kAll };
    // kBackgroundOn: the caller knows the background is on.
    template <bool kShuffle = false, Sprites kSprites = kCheck, bool kBackgroundOn = false>
    [[gnu::always_inline]] void Draw(uint8_t* out, int x, uint32_t low, uint32_t high, uint32_t attributes,
                                     int first = 0, int last = 8) const {
        const bool shown = (kBackgroundOn || background_) && (x > 0 || !clipBackground_);
        if (shown) {
#if KESTALUNE_SHUFFLED_COLOURS
            if constexpr (kShuffle) {
                // Byte k is the palette index of pixel k.
                Words2 wide = {patternBytes[(low >> shift_) & 0xFF] | patternBytesHigh[(high >> shift_) & 0xFF] |
                                   attributeBytesWindow_[(attributes & 15) * 8],
                               0};
                Bytes16 colours;
                memcpy(&colours, colours_, sizeof colours);
                Bytes16 pixels = __builtin_shuffle(colours, (Bytes16)wide);
                memcpy(out, &pixels, 8);
            } else
#endif
            {
                uint32_t word = patternExpand[(low >> shift_) & 0xFF] | patternExpandHigh[(high >> shift_) & 0xFF] |
                                attributeWindow_[(attributes & 15) * 8];
                for (int k = 0; k < 8; k += 2) memcpy(out + k, colourPairs[(word >> (k * 4)) & 0xFF], 2);
            }
        } else {
            memset(out, colours_[0], 8);
        }
        if constexpr (kSprites == kNone) return;
        if (kSprites == kCheck && (!sprites_ || (x == 0 && clipSprites_) || x + 8 <= spriteFirst_ || x >= spriteEnd_))
            return;
        // Bit 7 - k: pixel k of the group shows the background, not the backdrop.
        const uint32_t opaque = shown ? ((low | high) >> shift_) & 0xFF : 0;
        int sprite0 = render.sprite0X;
        if (sprite0 != kNoSprite0 && x + 8 > sprite0 && x < sprite0 + 8) {
            for (int k = first; k < last; ++k) {
                int dot = x + k, offset = dot - sprite0;
                if (offset >= 0 && offset < 8 && dot < 255 && (render.sprite0Mask & (0x80 >> offset)) &&
                    (opaque & (0x80 >> k))) {
                    ppu.status |= kStatusSprite0Hit;
                    render.sprite0X = kNoSprite0;
                    break;
                }
            }
        }
        // All eight at once, a byte each: a sprite pixel shows unless absent (bit 7) or behind
        // (bit 6) an opaque background pixel.
        constexpr uint64_t kLow = 0x0101010101010101ull;
        uint64_t sprites, pixels;
        memcpy(&sprites, render.spriteLine + x, 8);
        memcpy(&pixels, out, 8);
        uint64_t absent = ((sprites >> 7) & kLow) * 0xFF, behind = ((sprites >> 6) & kLow) * 0xFF;
        uint64_t shows = ~(absent | (behind & planeMask[opaque]));
        uint64_t colours = (sprites & (colourMask_ * kLow)) | (tag_ * kLow);
        pixels = (pixels & ~shows) | (colours & shows);
        memcpy(out, &pixels, 8);
    }

  private:
    uint8_t colours_[16];
    const uint8_t tag_, colourMask_;
    const bool background_, clipBackground_, sprites_, clipSprites_;
    const int spriteFirst_, spriteEnd_;
    const uint32_t shift_;
    const uint32_t* const attributeWindow_;
#if KESTALUNE_SHUFFLED_COLOURS
    const uint64_t* const attributeBytesWindow_;
#endif
};

// Whole groups from dot from to dot to that show no background: the backdrop, and the sprites
// only where they may show.
[[gnu::noinline]] void DrawBackdropGroups(const GroupPainter& painter, int from, int to) {
    uint8_t* pixels = render.linePixels;
    const int spritesFirst = painter.SpriteGroupsFirst(), spritesEnd = painter.SpriteGroupsEnd();
    const int plainEnd = spritesFirst < to ? spritesFirst : to, spriteStop = spritesEnd < to ? spritesEnd : to;
    int x = from;
    for (; x < plainEnd; x += 8) painter.Draw<false, GroupPainter::kNone>(pixels + x, x, 0, 0, 0);
    for (; x < spriteStop; x += 8) painter.Draw<false, GroupPainter::kAll>(pixels + x, x, 0, 0, 0);
    for (; x < to; x += 8) painter.Draw<false, GroupPainter::kNone>(pixels + x, x, 0, 0, 0);
}

// Whole groups from dot from to dot to (multiples of 8, to at most 256) on lines without board
// hooks: the fetch state stays in registers from group to group. On MMC5 lines the split and the
// extended attributes are settled once for the stretch, as nothing changes them while it is drawn.
template <bool mmc5, bool split, bool shuffle>
[[gnu::always_inline]] inline void DrawGroupsWith(const GroupPainter& painter, int from, int to) {
    uint8_t* pixels = render.linePixels;
    const uint32_t patternSet = (ppu.ctrl & 0x10) << 8;
    uint8_t* const* slots = Cart::cart.nametableSlots;
    // With 8 x 8 sprites the MMC5 ignores the background set: the sprite set serves both.
    uint8_t* const* pages = !mmc5               ? Cart::cart.patternPages
                            : (ppu.ctrl & 0x20) ? Cart::cart.mmc5BackgroundPages
                                                : Cart::cart.mmc5SpritePages;
    const PpuRender::Mmc5View& view = render.mmc5;
    const bool splitRight = view.splitMode & 0x40;
    const bool extended = mmc5 && !split && view.exRamMode == 1;
    const uint8_t* const splitPatterns =
        split ? view.chrData + (view.splitPage & view.chrMask & 0x3F) * 0x1000 : nullptr;
    int splitCounter = render.splitCounter, splitColumn = render.splitColumn, splitTileColumn = render.splitTileColumn;
    bool tileInSplit = render.tileInSplit;
    const int splitRowBase = render.splitRow << 5, splitAttributes = 0x3C0 + (render.splitRow & 0x1C) * 2;
    const uint32_t splitAttributeShift = (render.splitRow & 2) << 1;
    // Coarse and fine Y stay put until dot 252: only the column and the nametable move.
    uint32_t v = ppu.vramAddress, column = v & 0x1F;
    uint32_t low = render.patternLow, high = render.patternHigh, attributes = render.attributes;
    if (!mmc5 && !painter.Background() && from < to - 24) {
        // No background pixel is shown: of the fetches only the last three still reach the
        // pipeline as it is left, the others just move the column on. (On MMC5 lines the split's
        // counters would move too; those lines rarely hide the background.)
        const int skipTo = to - 24;
        DrawBackdropGroups(painter, from, skipTo);
        const uint32_t skipped = static_cast<uint32_t>(skipTo - from) / 8;
        column += skipped;
        if (column >= 32) {
            column -= 32;
            v ^= 0x0400;
        }
        from = skipTo;
    }
    const uint32_t attributeShift = (v >> 4) & 4;
    const uint8_t* tileRow = slots[(v >> 10) & 3] + (v & 0x3E0);
    const uint8_t* attributeRow = slots[(v >> 10) & 3] + (0x3C0 | ((v >> 4) & 0x38));
    const uint8_t* exRamRow = extended ? view.exRam + (v & 0x3E0) : nullptr;
    uint32_t patternRow = patternSet | ((v >> 12) & 7);
    // The four 1 KiB pages of the pattern table in use, each at this line's row: a tile's row is
    // then its page's entry plus 16 times the tile. The row steps only in the line's last group.
    const uint8_t* setRows[4];
    for (uint32_t k = 0; k < 4; ++k) setRows[k] = pages[(patternSet >> 10) + k] + patternRow;
    uint8_t tile = render.tileNumber;
    const uint8_t* tilePatterns = render.tilePatternBase;
#if KESTALUNE_SHUFFLED_COLOURS
    // With the byte shuffle at hand: the attribute bits of all 32 columns of the row at once,
    // in place (times 16) to enter the pipeline.
    alignas(16) uint8_t rowAttributes[32];
    auto spreadAttributes = [&]() __attribute__((always_inline)) {
        if (!shuffle || extended) return;
        Bytes16 bytes = {};
        memcpy(&bytes, attributeRow, 8);
        bytes >>= attributeShift;
        const Bytes16 left = bytes & 3, right = (bytes >> 2) & 3;
        // Columns 4k and 4k + 1 take bits 0-1 of byte k, columns 4k + 2 and 4k + 3 bits 2-3.
        Bytes16 first = __builtin_shufflevector(left, right, 0, 0, 16, 16, 1, 1, 17, 17, 2, 2, 18, 18, 3, 3, 19, 19);
        Bytes16 second = __builtin_shufflevector(left, right, 4, 4, 20, 20, 5, 5, 21, 21, 6, 6, 22, 22, 7, 7, 23, 23);
        first <<= 4;
        second <<= 4;
        memcpy(rowAttributes, &first, 16);
        memcpy(rowAttributes + 16, &second, 16);
    };
#else
    auto spreadAttributes = [] {};
#endif
    // Past column 31 the fetches move on to the next nametable across.
    auto wrap = [&](bool spread) __attribute__((always_inline)) {
        column = 0;
        v ^= 0x0400;
        tileRow = slots[(v >> 10) & 3] + (v & 0x3E0);
        attributeRow = slots[(v >> 10) & 3] + (0x3C0 | ((v >> 4) & 0x38));
        if (spread) spreadAttributes();
    };
    // One group: its pixels, then its fetches. The column's wrap is left to the caller but for
    // the line's last group, which also steps the row. kSpread: the row's attributes are spread.
    // kInSplit: 1 or 0 when the caller knows whether the group is in the split, else -1.
    auto group = [&]<GroupPainter::Sprites kSprites, bool kLast, bool kSpread, int kInSplit = -1>(int x)
        __attribute__((always_inline)) {
        // Off MMC5 a stretch long enough to spread the attributes has the background on: else the
        // groups before the last three went through DrawBackdropGroups.
        painter.Draw<shuffle, kSprites, !mmc5 && kSpread>(pixels + x, x, low, high, attributes);
        bool inSplit = false;
        if (split) {
            inSplit = kInSplit >= 0 ? kInSplit == 1 : splitRight ? splitCounter <= 0 : splitCounter > 0;
            if (inSplit) {
                int tileColumn = splitColumn;
                tile = view.exRam[(tileColumn | splitRowBase) & 0x3FF];
                tilePatterns = splitPatterns;
                // Columns 32-33 of rows 28-29 would reach one byte past ExRAM; those tiles are never shown.
                uint8_t byte = view.exRam[(splitAttributes + tileColumn / 4) & 0x3FF];
                attributes |= ((byte >> ((tileColumn & 2) | splitAttributeShift)) & 3) << 4;
            }
            splitTileColumn = splitColumn;
            --splitCounter;
            ++splitColumn;
        }
        if (!inSplit) {
            tile = tileRow[column];
            if (extended) {
                uint8_t byte = exRamRow[column];
                render.exAttributeByte = byte;
                tilePatterns = view.chrData + (byte & view.chrMask & 0x3F) * 0x1000;
                attributes |= (byte >> 6) << 4;
            } else {
                if (mmc5) tilePatterns = nullptr;
#if KESTALUNE_SHUFFLED_COLOURS
                if constexpr (shuffle && kSpread)
                    attributes |= rowAttributes[column];
                else
#endif
                    attributes |= ((attributeRow[column >> 2] >> ((column & 2) | attributeShift)) & 3) << 4;
            }
        }
        ++column;
        if constexpr (kLast) {
            if (column == 32) wrap(kSpread);
            v = NextRow(static_cast<uint16_t>((v & ~0x1Fu) | column));
            patternRow = patternSet | ((v >> 12) & 7);
        }
        if (mmc5 && tilePatterns) {
            const uint8_t* row = tilePatterns + ((tile << 4) | (patternRow & 7));
            low = (low | row[0]) << 8;
            high = (high | row[8]) << 8;
        } else if (!kLast) {
            const uint8_t* row = setRows[tile >> 6] + (tile << 4);
            low = (low | row[0]) << 8;
            high = (high | row[8]) << 8;
        } else {
            uint32_t address = patternRow | (tile << 4);
            const uint8_t* page = pages[address >> 10];
            low = (low | page[address]) << 8;
            high = (high | page[address + 8]) << 8;
        }
        attributes >>= 2;
        if (split) tileInSplit = inSplit;
    };
    const int spritesFirst = painter.SpriteGroupsFirst(), spritesEnd = painter.SpriteGroupsEnd();
    auto bySprites = [&]<int kInSplit>(int x, int stop) __attribute__((always_inline)) {
        const int plainEnd = spritesFirst < stop ? spritesFirst : stop;
        for (; x < plainEnd; x += 8) group.template operator()<GroupPainter::kNone, false, true, kInSplit>(x);
        const int spriteStop = spritesEnd < stop ? spritesEnd : stop;
        for (; x < spriteStop; x += 8) group.template operator()<GroupPainter::kAll, false, true, kInSplit>(x);
        for (; x < stop; x += 8) group.template operator()<GroupPainter::kNone, false, true, kInSplit>(x);
    };
    auto run = [&](int x, int stop) __attribute__((always_inline)) {
        if constexpr (split) {
            // The split's counter counts down a group at a time: the side changes once, where it reaches 0.
            const int edge = x + (splitCounter > 0 ? splitCounter : 0) * 8, middle = edge < stop ? edge : stop;
            if (splitRight) {
                bySprites.template operator()<0>(x, middle);
                bySprites.template operator()<1>(middle, stop);
            } else {
                bySprites.template operator()<1>(x, middle);
                bySprites.template operator()<0>(middle, stop);
            }
        } else {
            bySprites.template operator()<-1>(x, stop);
        }
    };
    // The line's last group steps the row, so it is done on its own.
    const int bulkEnd = to == kLastVisibleDot ? kLastVisibleDot - 8 : to;
    int x = from;
    if (bulkEnd - x < 48) {
        // A few groups: setting up the stretches below would cost more than it saves.
        for (; x < bulkEnd; x += 8) {
            group.template operator()<GroupPainter::kCheck, false, false>(x);
            if (column == 32) wrap(false);
        }
        if (x < to) group.template operator()<GroupPainter::kCheck, true, false>(x);
    } else {
        spreadAttributes();
        while (x < bulkEnd) {
            const int wrapAt = x + static_cast<int>(32 - column) * 8;
            const int stop = wrapAt < bulkEnd ? wrapAt : bulkEnd;
            run(x, stop);
            x = stop;
            if (column == 32) wrap(true);
        }
        if (x < to) group.template operator()<GroupPainter::kCheck, true, true>(x);
    }
    ppu.vramAddress = static_cast<uint16_t>((v & ~0x1Fu) | column);
    render.patternLow = low;
    render.patternHigh = high;
    render.attributes = attributes;
    render.tileNumber = tile;
    if (mmc5) {
        render.tilePatternBase = tilePatterns;
        render.splitCounter = splitCounter;
        render.splitColumn = splitColumn;
        render.splitTileColumn = splitTileColumn;
        render.tileInSplit = tileInSplit;
    }
}

template <bool mmc5, bool split>
void DrawGroupsOf(const GroupPainter& painter, int from, int to) {
    DrawGroupsWith<mmc5, split, false>(painter, from, to);
}

#if KESTALUNE_SHUFFLED_COLOURS
template <bool mmc5, bool split>
__attribute__((target("ssse3"))) void DrawGroupsShuffled(const GroupPainter& painter, int from, int to) {
    DrawGroupsWith<mmc5, split, true>(painter, from, to);
}
bool HostHasByteShuffle() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}
bool byteShuffle = HostHasByteShuffle();
#endif

template <bool mmc5, bool split>
void DrawGroupsOfEither(const GroupPainter& painter, int from, int to) {
#if KESTALUNE_SHUFFLED_COLOURS
    if (byteShuffle) {
        DrawGroupsShuffled<mmc5, split>(painter, from, to);
        return;
    }
#endif
    DrawGroupsOf<mmc5, split>(painter, from, to);
}

template <bool mmc5>
void DrawGroups(const GroupPainter& painter, int from, int to) {
    // The MMC5's split is settled for the stretch: lines without it keep the plain loop's shape.
    if (mmc5 && SplitOn())
        DrawGroupsOfEither<true, true>(painter, from, to);
    else
        DrawGroupsOfEither<mmc5, false>(painter, from, to);
}

// Dots from to stop - 1 of one group, at most eight: the group is drawn whole aside and those
// dots copied.
[[gnu::always_inline]] inline void DrawPartGroup(const GroupPainter& painter, int from, int stop) {
    int x = from & ~7, count = stop - from;
    uint8_t group[8];
    painter.Draw(group, x, render.patternLow, render.patternHigh, render.attributes, from - x, stop - x);
    uint8_t* pixels = render.linePixels + from;
    if (count >= 4) {
        // 4 to 8 bytes: two 4-byte copies that overlap, no call.
        memcpy(pixels, group + (from - x), 4);
        memcpy(pixels + count - 4, group + (from - x) + count - 4, 4);
    } else {
        for (int k = 0; k < count; ++k) pixels[k] = group[from - x + k];
    }
}

// Dots from to visibleEnd - 1 of the visible part.
template <bool mmc5>
[[gnu::always_inline]] inline void DrawVisibleDots(int from, int visibleEnd) {
    uint8_t* pixels = render.linePixels;
    uint8_t tag = EmphasisTag(), colourMask = ColourMask();
    // Nothing below changes the enables or the mask; the pipeline only shifts at dot 7 of a group.
    const bool background = ppu.bgEnabled, sprites = ppu.spritesEnabled;
    const bool clipBackground = !(ppu.mask & 0x02), clipSprites = !(ppu.mask & 0x04);
    const uint8_t* palette = ppu.renderPalette;
    const bool hooked = PpuAddressHook;
    std::optional<GroupPainter> painter;
    // A group at a time; the pipeline shifts only at the group's last dot, after its pixel is drawn.
    for (int dot = from; dot < visibleEnd;) {
        int x = dot & ~7, stop = x + 8 < visibleEnd ? x + 8 : visibleEnd;
        if (dot == x && stop == x + 8) {
            // Whole groups: their pixels come from the pipeline as it was at their first dot.
            if (!painter) painter.emplace();
            if (!hooked) {
                int to = visibleEnd & ~7;
                DrawGroups<mmc5>(*painter, dot, to);
                dot = to;
                continue;
            }
            painter->Draw(pixels + dot, dot, render.patternLow, render.patternHigh, render.attributes);
            FetchGroup<mmc5>(dot);
            dot += 8;
            continue;
        }
        if (stop - dot >= 4) {
            // Most of a group: drawn whole aside, its due dots copied.
            if (!painter) painter.emplace();
            DrawPartGroup(*painter, dot, stop);
        } else {
            uint32_t word = BackgroundWord();
            for (int d = dot; d < stop; ++d) {
                uint8_t pixel = palette[0];
                if (background && (!clipBackground || d > 7)) pixel = palette[(word >> ((d & 7) * 4)) & 15];
                if (sprites && (!clipSprites || d > 7)) {
                    SpriteZeroTest(d, pixel);
                    uint8_t sprite = render.spriteLine[d];
                    if (!(sprite & 0x80) && (!(sprite & 0x40) || (pixel & 0x40))) pixel = sprite;
                }
                pixels[d] = tag | (pixel & colourMask);
            }
        }
        FetchDots<mmc5>(dot, stop);
        dot = stop;
    }
}

template <bool mmc5>
void DrawDots(int from, int end) {
    if (from < kLastVisibleDot) DrawVisibleDots<mmc5>(from, end < kLastVisibleDot ? end : kLastVisibleDot);
    // Past the visible part only these dots do anything.
    if (end > 262 && from <= 335) LateFetches<mmc5>(from, end);
}

// The rest of the visible part once the CPU has run past it, for lines without board hooks.
template <bool mmc5>
void DrawRestOfLine() {
    render.rendering = true;
    int from = render.renderedUpTo;
    SetTransparentEntries();
    const GroupPainter painter;
    if (from & 7) {
        // The rest of a group already begun, handed to the light sensor as a part of its own.
        int groupEnd = (from + 7) & ~7;
        DrawPartGroup(painter, from, groupEnd);
        FetchDots<mmc5>(from, groupEnd);
        if (LineDrawnHook) LineDrawnHook(render.linePixels, 0, from, groupEnd);
        from = render.renderedUpTo = groupEnd;
    }
    DrawGroups<mmc5>(painter, from, kLastVisibleDot);
    if (LineDrawnHook) LineDrawnHook(render.linePixels, 0, from, kLastVisibleDot);
    render.renderedUpTo = kLastVisibleDot;
    render.rendering = false;
}

void FinishVisiblePart() {
    if (render.renderedUpTo > 239) {
        PpuLineUpdate();
        return;
    }
    if (render.forceDotPath || !Ppu::MaskRenderingEnabled() || PpuAddressHook) {
        if (render.renderedUpTo & 7) RenderLineUpTo((render.renderedUpTo + 7) & ~7);
        RenderLineUpTo(kLastVisibleDot);
    } else if (Mmc5Active())
        DrawRestOfLine<true>();
    else
        DrawRestOfLine<false>();
}

void BuildSpriteLine() {
    if (!render.spriteLineSetUp) {
        memset(render.spriteLine, 0x80, sizeof render.spriteLine);
        render.spriteLineSetUp = true;
    } else if (render.spriteLineDirtyEnd > render.spriteLineDirtyFirst) {
        // Only what the last line's sprites wrote needs clearing.
        memset(render.spriteLine + render.spriteLineDirtyFirst, 0x80,
               render.spriteLineDirtyEnd - render.spriteLineDirtyFirst);
    }
    render.spriteLineDirtyFirst = render.spriteLineDirtyEnd = 0;
    render.sprite0X = kNoSprite0;
    render.lineHasSprites = false;
    render.spriteLineFirst = render.spriteLineEnd = 0;
    if (!ppu.spritesEnabled || render.preparedSpriteCount == 0) return;
    render.lineHasSprites = true;
    render.spriteLineFirst = 256;
    // Last to first, so the lowest-numbered sprite ends up on top, its priority bit included.
    for (int i = render.preparedSpriteCount - 1; i >= 0; --i) {
        const uint8_t* sprite = render.prepared[i];
        uint8_t low = sprite[0], high = sprite[1], attributes = sprite[2];
        int x = sprite[3];
        if (x < render.spriteLineFirst) render.spriteLineFirst = x;
        if (x + 8 > render.spriteLineEnd) render.spriteLineEnd = x + 8;
        const uint8_t* colours = ppu.paletteRam + 0x10 + ((attributes & 3) << 2);
        uint8_t behind = (attributes & 0x20) ? 0x40 : 0;
        if (attributes & 0x40) {
            low = reversedBits[low];
            high = reversedBits[high];
        }
        // The eight pixels at once, a byte each, in screen order.
        constexpr uint64_t kLow = 0x0101010101010101ull;
        uint64_t lowMask = planeMask[low], highMask = planeMask[high], line;
        uint64_t pixels = (lowMask & ~highMask & ((colours[1] | behind) * kLow)) |
                          (~lowMask & highMask & ((colours[2] | behind) * kLow)) |
                          (lowMask & highMask & ((colours[3] | behind) * kLow));
        uint64_t opaque = lowMask | highMask;
        memcpy(&line, render.spriteLine + x, 8);
        line = (line & ~opaque) | pixels;
        memcpy(render.spriteLine + x, &line, 8);
    }
    render.spriteLineDirtyFirst = render.spriteLineFirst;
    render.spriteLineDirtyEnd = render.spriteLineEnd;
    if (render.sprite0Prepared && !(ppu.status & kStatusSprite0Hit)) {
        const uint8_t* sprite = render.prepared[0];
        uint8_t opaque = sprite[0] | sprite[1];
        if (sprite[2] & 0x40) opaque = reversedBits[opaque];
        render.sprite0X = sprite[3];
        render.sprite0Mask = opaque;
    }
}

// Bit n set when sprite n's Y puts line within its height: 0 <= line - Y < height.
uint64_t CoveringSprites(int line, uint32_t height) {
#if defined(__x86_64__)
    // Eight sprites to a register, each Y in a 16-bit lane: line - Y wraps as the 16-bit
    // difference does, and it is below the height when taking height - 1 from it leaves 0.
    const __m128i lineWide = _mm_set1_epi16(static_cast<int16_t>(line));
    const __m128i lastRow = _mm_set1_epi16(static_cast<int16_t>(height - 1));
    const __m128i lowByte = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
    const auto* oam = reinterpret_cast<const __m128i*>(ppu.oam);
    uint64_t covers = 0;
    for (int n = 0; n < 64; n += 16) {
        __m128i in[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i* at = oam + (n + 8 * half) / 4;
            __m128i low = _mm_and_si128(_mm_loadu_si128(at), lowByte);
            __m128i high = _mm_and_si128(_mm_loadu_si128(at + 1), lowByte);
            __m128i row = _mm_sub_epi16(lineWide, _mm_packs_epi32(low, high));
            in[half] = _mm_cmpeq_epi16(_mm_subs_epu16(row, lastRow), zero);
        }
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(in[0], in[1])));
        covers |= static_cast<uint64_t>(bits) << n;
    }
    return covers;
#else
    uint64_t covers = 0;
    for (int n = 0; n < 64; ++n)
        if (static_cast<uint16_t>(line - ppu.oam[n * 4]) < height) covers |= uint64_t{1} << n;
    return covers;
#endif
}

// Dot 256 of line L: the sprites of line L + 1, their patterns fetched now.
void EvaluateSprites(int line) {
    render.sprite0X = kNoSprite0;
    uint32_t height = (ppu.ctrl & 0x20) ? 16 : 8;
    uint8_t* const* pages = Mmc5Active() ? Cart::cart.mmc5SpritePages : Cart::cart.patternPages;
    uint32_t addresses[8];
    int count = 0;
    render.sprite0Prepared = false;
    // A bit per sprite that covers the line, worked out for all 64 in one straight loop.
    uint64_t covers = CoveringSprites(line, height);
    auto take = [&](int n) {
        const uint8_t* sprite = ppu.oam + n * 4;
        uint32_t row = static_cast<uint32_t>(line - sprite[0]);
        if (count == render.spriteLimit) {
            ppu.status |= kStatusOverflow;
            return false;
        }
        if (sprite[2] & 0x80) row = height - 1 - row;
        uint32_t address;
        if (height == 8)
            address = (sprite[1] << 4) + row + ((ppu.ctrl & 0x08) << 9);
        else
            address = ((sprite[1] & 1) << 12) + ((sprite[1] & 0xFE) << 4) + row + (row >= 8 ? 8 : 0);
        uint8_t* entry = render.prepared[count];
        entry[0] = pages[address >> 10][address];
        entry[1] = pages[(address + 8) >> 10][address + 8];
        entry[2] = sprite[2];
        entry[3] = sprite[3];
        if (count < 8) addresses[count] = address;
        if (n == 0) render.sprite0Prepared = true;
        ++count;
        return true;
    };
    // Lowest bit first: the sprites are taken in OAM order.
    for (; covers; covers &= covers - 1)
        if (!take(__builtin_ctzll(covers))) break;
    if (count > 8) ppu.status |= kStatusOverflow;
    render.preparedSpriteCount = count;
    if (PpuAddressHook) {
        uint32_t base = height == 8 ? (ppu.ctrl & 0x08) << 9 : 0;
        for (int i = 0; i < 8; ++i) {
            PpuAddressHook(0x2000);
            PpuAddressHook(i < count ? addresses[i] : base);
        }
    }
}

// Board hooks see background at $1000 with 8x8 sprites at $1000 as the layout without A12 rises.
bool HookLayoutClocks() {
    return (ppu.ctrl & 0x38) != 0x18;
}

}  // namespace

void InitPpuTables() {
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t word = 0;
        for (int k = 0; k < 8; ++k) word |= ((b >> (7 - k)) & 1u) << (4 * k);
        patternExpand[b] = word;
        patternExpandHigh[b] = word << 1;
        uint64_t bytes = 0;
        for (int k = 0; k < 8; ++k) bytes |= static_cast<uint64_t>((b >> (7 - k)) & 1u) << (8 * k);
        patternBytes[b] = bytes;
        patternBytesHigh[b] = bytes << 1;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t bytes[8];
        for (int k = 0; k < 8; ++k) bytes[k] = ((b >> (7 - k)) & 1) ? 0xFF : 0x00;
        memcpy(&planeMask[b], bytes, 8);
        uint8_t reversed = 0;
        for (int k = 0; k < 8; ++k) reversed |= static_cast<uint8_t>(((b >> k) & 1) << (7 - k));
        reversedBits[b] = reversed;
    }
    for (uint32_t attribute = 0; attribute < 16; ++attribute) {
        for (uint32_t fineX = 0; fineX < 8; ++fineX) {
            uint32_t word = 0;
            for (uint32_t k = 0; k < 8; ++k) word |= ((attribute >> (2 * ((fineX + k) >> 3))) & 3u) << 2 << (4 * k);
            attributeExpand[attribute][fineX] = word;
            uint64_t bytes = 0;
            for (uint32_t k = 0; k < 8; ++k) bytes |= static_cast<uint64_t>((word >> (4 * k)) & 15) << (8 * k);
            attributeBytes[attribute][fineX] = bytes;
        }
    }
    if (render.spriteLimit == 0) render.spriteLimit = 8;
}

void RenderScanline() {
    int line = ppu.scanline;
    BuildSpriteLine();
    render.linePixels = frameBuffer + (line < 0 ? 0 : line) * 256;
    render.renderedUpTo = line < 0 ? kLastVisibleDot : 0;
    ppu.lineStart = cycleTimestamp * kMasterPerCpuCycle + static_cast<uint32_t>(Cpu::cpu.clockBudget);
    // The dots the CPU has already run into are drawn now only when the MMC5's line clock may
    // change what they show, a board or a light sensor times their fetches or pixels, or the Game
    // Genie's code screen may hand the patterns back without a catch-up; every other change draws
    // up to itself first, so the next catch-up shows them the same.
    const bool mmc5Clock = line >= 0 && Mmc5RenderMode && Ppu::MaskRenderingEnabled();
    if (mmc5Clock || CatchUpTimed()) PpuLineUpdate();
    if (mmc5Clock) Mmc5ClockScanline(line);

    RunCpu(256);
    FinishVisiblePart();
    if (Ppu::MaskRenderingEnabled()) EvaluateSprites(line);

    if (ScanlineHook && Ppu::MaskRenderingEnabled() && HookLayoutClocks()) {
        RunCpu(10);
        ScanlineHook();
        RunCpu(59);
    } else {
        RunCpu(69);
        if (ScanlineHook && Ppu::MaskRenderingEnabled() && HookLayoutClocks()) ScanlineHook();
    }
    if (ScanlineLateHook && Ppu::MaskRenderingEnabled()) ScanlineLateHook();

    RunCpu(16);
    RenderLineUpTo(kLineEnd);
    render.linePixels = nullptr;
    ++ppu.scanline;
}

void RenderLineUpTo(int end) {
    if (render.rendering || !render.linePixels) return;
    if (end > kLineEnd) end = kLineEnd;
    int from = render.renderedUpTo;
    if (end <= from) return;
    render.rendering = true;
    if (!Ppu::MaskRenderingEnabled()) {
        // Rendering off: the backdrop, or the palette entry the VRAM address points into.
        uint8_t fill = EmphasisTag() | ppu.paletteRam[ppu.backdropIndex];
        if (from < kLastVisibleDot)
            memset(render.linePixels + from, fill, (end < kLastVisibleDot ? end : kLastVisibleDot) - from);
    } else {
        SetTransparentEntries();
        if (Mmc5Active())
            DrawDots<true>(from, end);
        else
            DrawDots<false>(from, end);
    }
    if (LineDrawnHook && from < kLastVisibleDot)
        LineDrawnHook(render.linePixels, 0, from, end < kLastVisibleDot ? end : kLastVisibleDot);
    render.renderedUpTo = end;
    render.rendering = false;
}

void SetSpriteLimit(bool unlimited) {
    render.spriteLimit = unlimited ? 64 : 8;
}

bool CatchUpTimed() {
    return PpuAddressHook || LineDrawnHook || GameGenieState() == 1;
}

bool Sprite0HitPending() {
    return render.linePixels && ppu.spritesEnabled && render.sprite0X != kNoSprite0 &&
           render.renderedUpTo < render.sprite0X + 8;
}

void SetByteShuffle(bool on) {
#if KESTALUNE_SHUFFLED_COLOURS
    byteShuffle = on && HostHasByteShuffle();
#else
    (void)on;
#endif
}
