/*
 * Copies pictures of 8-bit palette indices to a target, enlarged by whole factors, either as
 * indices or as pixels of 2 to 4 bytes. For pixels, SetupBlitter picks the scaler and allocates
 * its buffers, BuildColourLookup fills the lookup from a palette, and BlitConverted then draws;
 * BlitIndexed needs no setup. The Scale2x and Scale3x kinds enlarge the indices and look up
 * colours afterwards, while the other scalers enlarge a 565 picture that the lookup made first.
 * The setup lives in one global state, so a new one replaces the last.
 */
#include "drivers/common/blitter.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "drivers/common/hq_scalers.h"
#include "drivers/common/sai_scalers.h"
#include "drivers/common/scale2x.h"

// The pair lookup stores the first of two pixels in the low half of a word that is then written
// to memory as it is.
static_assert(std::endian::native == std::endian::little, "the pair lookup assumes a little-endian host");

namespace Blitter {

// Where a colour component of 8 bits goes in a target pixel: dropped low bits, then position.
struct ChannelPacking {
    int shift = 0;
    int loss = 0;
};

// Owns its buffers, which FreeBlitter releases. A null lookup means that no setup is in force, and
// BuildColourLookup and BlitConverted then do nothing.
struct State {
    int bytesPerPixel = 0;  // of what the lookup produces: 2 for hq, whatever the target is
    ChannelPacking red, green, blue;
    int effects = 0;
    int kind = kScalerNone;
    uint32_t* lookup = nullptr;
    // 65536 when an entry is chosen by two indices (pixel pairs or colour bleed), otherwise 256.
    size_t lookupEntries = 0;
    uint8_t* indexed = nullptr;         // Scale2x / Scale3x output, 256 x 240 times the factor
    uint16_t* picture565 = nullptr;     // 256 x 240, for kinds 1, 2 and 5 to 8
    uint8_t* hqIntermediate = nullptr;  // 32-bit hq output when the target is narrower
    HqTables hqTables;
    // The real target's pixel size for the hq kinds, since bytesPerPixel then describes the 565
    // picture.
    int hqTargetBytes = 0;
    ChannelPacking hqRed, hqGreen, hqBlue;  // for 0x00RRGGBB values, the 2-byte case shifted by 16 and 8
};

State blitter;

}  // namespace Blitter

namespace {

using Blitter::blitter;
using Blitter::ChannelPacking;

constexpr uint32_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;
constexpr int kPicture565Pitch = 256;  // pixels

ChannelPacking PackingOf(uint32_t mask) {
    // Mask 0xF800 gives shift 11 and loss 8 - 5 = 3. An empty mask is tested for because
    // countr_zero would return 32; its loss of 8 then drops the whole component.
    return {mask ? std::countr_zero(mask) : 0, 8 - std::popcount(mask)};
}

// Shifts right by count, or left by a negative count; everything shifted out is gone.
uint32_t ShiftDown(uint32_t value, int count) {
    // C++ leaves shifts by 32 or more undefined, so they are answered here.
    if (count >= 32 || count <= -32) return 0;
    return count >= 0 ? value >> count : value << -count;
}

// A red of 200 with loss 3 and shift 11 becomes 25, then 25 << 11 = 0xC800.
uint32_t Pack(uint32_t component, const ChannelPacking& packing) {
    return ShiftDown(ShiftDown(component, packing.loss), -packing.shift);
}

uint32_t PackColour(uint32_t red, uint32_t green, uint32_t blue) {
    return Pack(red, blitter.red) | Pack(green, blitter.green) | Pack(blue, blitter.blue);
}

// 3 and 4 byte targets keep every bit of the component.
uint32_t PlaceColour(uint32_t red, uint32_t green, uint32_t blue) {
    return ShiftDown(red, -blitter.red.shift) | ShiftDown(green, -blitter.green.shift) |
           ShiftDown(blue, -blitter.blue.shift);
}

// The 2-byte case keeps only the low half of pixel, so an entry of the pair lookup can be passed
// in to write its first pixel. The 3-byte case goes byte by byte, because a 4-byte copy would
// spill into the next pixel or past the end of the row.
void WritePixel(uint8_t* at, uint32_t pixel, int bytes) {
    switch (bytes) {
        case 2: {
            const uint16_t narrow = static_cast<uint16_t>(pixel);
            memcpy(at, &narrow, 2);
            break;
        }
        case 3:
            at[0] = static_cast<uint8_t>(pixel);
            at[1] = static_cast<uint8_t>(pixel >> 8);
            at[2] = static_cast<uint8_t>(pixel >> 16);
            break;
        default: memcpy(at, &pixel, 4); break;
    }
}

// Changes the caller's width and height in place. The limits are the ones the intermediate buffers
// are sized by, so a larger picture is cut off at the right and bottom instead of overrunning
// them.
bool ClampArea(const uint8_t* source, const uint8_t* destination, int& width, int& height) {
    if (!source || !destination || width <= 0 || height <= 0) return false;
    if (width > kBlitterMaxWidth) width = kBlitterMaxWidth;
    if (height > kBlitterMaxHeight) height = kBlitterMaxHeight;
    return true;
}

// With scanlines, half the rows rounded down are left out: of 2 rows 1 is drawn, of 3 rows 2, and
// a scale of 1 keeps its row. The rows left out are not blackened; the target keeps what it had
// there.
int DrawnRowsPerLine(int yScale, int effects) {
    return (effects & kEffectScanlines) ? yScale - yScale / 2 : yScale;
}

// One row of indices through the lookup, one output pixel per index; two at a time for 2 bytes.
void LookUpRow(const uint8_t* row, uint8_t* out, int width) {
    const uint32_t* lookup = blitter.lookup;
    const int bytes = blitter.bytesPerPixel;
    int x = 0;
    if (bytes == 2) {
        for (; x + 1 < width; x += 2) {
            // The left index is the low byte and the right one the high byte, matching how
            // BuildColourLookup lays out its pairs. Bleed entries have another layout but don't
            // get here: SetUp clears the effects for the scaler kinds, and ConvertIndices uses its
            // own loop for bleed.
            const uint32_t pair = lookup[row[x] | row[x + 1] << 8];
            memcpy(out + 2 * x, &pair, 4);
        }
        // The last pixel of an odd width has no partner. The entry for its index paired with 0
        // holds the right colour in the low half, and WritePixel drops the rest.
        if (x < width) WritePixel(out + 2 * x, lookup[row[x]], 2);
        return;
    }
    for (; x < width; ++x) WritePixel(out + bytes * x, lookup[row[x]], bytes);
}

// The lookup step of kind 0 (and of the 565 picture for the others), with the effects.
void ConvertIndices(const uint8_t* source, uint8_t* destination, int width, int height, int pitch, int xScale,
                    int yScale, int effects) {
    const bool bleed = effects & kEffectColourBleed;
    // Scanlines need no test here, as they change nothing at a vertical scale of 1.
    if (!bleed && xScale == 1 && yScale == 1) {
        for (int y = 0; y < height; ++y) LookUpRow(source + y * kBlitterSourcePitch, destination + y * pitch, width);
        return;
    }
    const int bytes = blitter.bytesPerPixel;
    const int drawnRows = DrawnRowsPerLine(yScale, effects);
    const size_t rowBytes = static_cast<size_t>(width) * xScale * bytes;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = source + y * kBlitterSourcePitch;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * yScale * pitch;
        uint8_t* at = out;
        uint32_t previous = 0;  // a row starts by blending with palette entry 0
        for (int x = 0; x < width; ++x) {
            // With bleed the left neighbour's index forms the high byte: index 9 after index 5
            // reads entry 9 + 5 * 256 = 1289. Without it, a 2-byte target reads the pair with 0
            // and uses its low half.
            const uint32_t pixel = bleed ? blitter.lookup[row[x] | previous << 8] : blitter.lookup[row[x]];
            previous = row[x];
            for (int repeat = 0; repeat < xScale; ++repeat, at += bytes) WritePixel(at, pixel, bytes);
        }
        // The finished first row is copied down, so the lookup runs once per source row.
        for (int copy = 1; copy < drawnRows; ++copy) memcpy(out + static_cast<ptrdiff_t>(copy) * pitch, out, rowBytes);
    }
}

void DoublePicture565(uint8_t* destination, int width, int height, int pitch) {
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = blitter.picture565 + y * kPicture565Pitch;
        uint8_t* out = destination + static_cast<ptrdiff_t>(2 * y) * pitch;
        for (int x = 0; x < width; ++x) {
            WritePixel(out + 4 * x, row[x], 2);
            WritePixel(out + 4 * x + 2, row[x], 2);
        }
        // Each source pixel became two of 2 bytes, hence 4 bytes per source pixel in the row
        // copied.
        memcpy(out + pitch, out, static_cast<size_t>(width) * 4);
    }
}

// 0x00RRGGBB hq output to a 2 or 3 byte target.
void ConvertHqOutput(uint8_t* destination, int width, int height, int pitch) {
    const int factor = ScalerFactor(blitter.kind);
    // Has to equal the pitch BlitConverted passes to the hq scaler: rows are spaced for the full
    // width even when the picture is narrower.
    const int intermediatePitch = kBlitterMaxWidth * factor * 4;
    const int bytes = blitter.hqTargetBytes;
    for (int y = 0; y < height * factor; ++y) {
        const uint8_t* row = blitter.hqIntermediate + y * intermediatePitch;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < width * factor; ++x) {
            uint32_t value;
            memcpy(&value, row + 4 * x, 4);
            if (bytes == 2) {
                // The losses for red and green include the field's position, so one shift both
                // moves the field down and drops its low bits. With a 565 target, red 0xC80000 >>
                // 19 is 25, then 25 << 11 = 0xC800. A 3-byte target skips this and gets the value
                // as it is, blue byte first.
                value = ShiftDown(ShiftDown(value & 0xFF0000, blitter.hqRed.loss), -blitter.hqRed.shift) |
                        ShiftDown(ShiftDown(value & 0x00FF00, blitter.hqGreen.loss), -blitter.hqGreen.shift) |
                        ShiftDown(ShiftDown(value & 0x0000FF, blitter.hqBlue.loss), -blitter.hqBlue.shift);
            }
            WritePixel(out + bytes * x, value, bytes);
        }
    }
}

// The size is in bytes, not elements. The block is stored straight into the state, where
// FreeBlitter finds it even if a later step fails.
template <typename T>
bool Allocate(T*& block, size_t bytes) {
    block = static_cast<T*>(CheckedAlloc(bytes));
    return block != nullptr;
}

// Expects a freshly reset state, because it overwrites the pointers without freeing them. On
// false, blocks allocated so far remain in the state for SetupBlitter to release.
bool SetUp(int bytesPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int effects, int kind) {
    if (bytesPerPixel < 2 || bytesPerPixel > 4) return false;
    const int factor = ScalerFactor(kind);
    const size_t pictureArea = static_cast<size_t>(kBlitterMaxWidth) * kBlitterMaxHeight;
    const size_t scaledArea = pictureArea * factor * factor;
    // Effects belong to the unscaled kind alone. Clearing them also ensures that 2-byte lookups
    // for the scalers hold pairs, which LookUpRow depends on.
    if (kind != kScalerNone) effects = 0;

    if (kind == kScalerHq2x || kind == kScalerHq3x) {
        blitter.hqTargetBytes = bytesPerPixel;
        blitter.hqRed = PackingOf(redMask);
        blitter.hqGreen = PackingOf(greenMask);
        blitter.hqBlue = PackingOf(blueMask);
        if (bytesPerPixel == 2) {
            // They apply to the fields of a 0x00RRGGBB value.
            blitter.hqRed.loss += 16;
            blitter.hqGreen.loss += 8;
        }
        // A 4-byte target takes the scaler's output directly and needs no intermediate picture.
        if (bytesPerPixel != 4 && !Allocate(blitter.hqIntermediate, scaledArea * 4)) return false;
        if (!InitHqTables(blitter.hqTables)) return false;
        if (!Allocate(blitter.picture565, pictureArea * 2)) return false;
        // From here on the setup continues as for a 565 target, so that the lookup produces the
        // picture the hq scalers read. The real target is already recorded in the hq fields.
        bytesPerPixel = 2;
        redMask = kRed565;
        greenMask = kGreen565;
        blueMask = kBlue565;
    }
    if ((kind == kScalerScale2x || kind == kScalerScale3x) && !Allocate(blitter.indexed, scaledArea)) return false;
    if (kind >= kScaler2xSaI && kind <= kScalerDouble) {
        // These write 565 words straight into the target.
        if (bytesPerPixel != 2) return false;
        if (!Allocate(blitter.picture565, pictureArea * 2)) return false;
    }

    blitter.kind = kind;
    blitter.bytesPerPixel = bytesPerPixel;
    blitter.effects = effects & (kEffectScanlines | kEffectColourBleed);
    // The 2-byte lookup holds one entry for each pair of indices, which lets a row be written two
    // pixels at a time at the cost of 256 KiB.
    blitter.lookupEntries = ((blitter.effects & kEffectColourBleed) || bytesPerPixel == 2) ? 65536 : 256;
    if (!Allocate(blitter.lookup, blitter.lookupEntries * sizeof(uint32_t))) return false;
    blitter.red = PackingOf(redMask);
    blitter.green = PackingOf(greenMask);
    blitter.blue = PackingOf(blueMask);
    return true;
}

}  // namespace

int NormaliseScalerKind(int kind) {
    // Unknown kinds fall back to no scaling rather than failing.
    return kind >= kScalerNone && kind <= kScalerDouble ? kind : kScalerNone;
}

int ScalerFactor(int kind) {
    switch (NormaliseScalerKind(kind)) {
        case kScalerNone: return 1;
        case kScalerHq3x:
        case kScalerScale3x: return 3;
        default: return 2;
    }
}

// The old setup is freed first, so a failure leaves none in force and BlitConverted draws nothing.
// After a success the new lookup still has to be filled by BuildColourLookup.
bool SetupBlitter(int bytesPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int effects, int kind) {
    FreeBlitter();
    if (SetUp(bytesPerPixel, redMask, greenMask, blueMask, effects, NormaliseScalerKind(kind))) return true;
    FreeBlitter();
    return false;
}

// Works on a half-finished setup too, since free ignores null. The reset clears the pointers, so a
// repeated call does not free a block twice.
void FreeBlitter() {
    free(blitter.lookup);
    free(blitter.indexed);
    free(blitter.hqIntermediate);
    free(blitter.picture565);
    FreeHqTables(blitter.hqTables);
    blitter = Blitter::State{};
}

// Reads 256 colours of 4 bytes each: red, green, blue and a byte that is not used. The colours are
// baked into the lookup, so a changed palette shows only after another call.
void BuildColourLookup(const uint8_t* palette) {
    if (!blitter.lookup || !palette) return;
    const auto component = [palette](uint32_t index, int channel) -> uint32_t { return palette[index * 4 + channel]; };
    const bool bleed = blitter.effects & kEffectColourBleed;
    const bool narrow = blitter.bytesPerPixel == 2;
    for (uint32_t entry = 0; entry < blitter.lookupEntries; ++entry) {
        // In a pair table the high byte is the pixel to the right, whatever the name says; it is
        // the pixel before only for bleed. With 256 entries it is 0 throughout.
        const uint32_t current = entry & 0xFF, previous = entry >> 8;
        // A component of 200 followed by one of 100 gives (200 + 400) / 5 = 120 for red or green,
        // and (200 + 900) / 10 = 110 for blue.
        if (bleed) {
            // The previous pixel's colour lingers to the right: a fifth of red and green, a tenth of blue.
            const uint32_t red = (component(previous, 0) + 4 * component(current, 0)) / 5;
            const uint32_t green = (component(previous, 1) + 4 * component(current, 1)) / 5;
            const uint32_t blue = (component(previous, 2) + 9 * component(current, 2)) / 10;
            blitter.lookup[entry] = narrow ? PackColour(red, green, blue) : PlaceColour(red, green, blue);
        } else if (narrow) {
            const uint32_t first = PackColour(component(current, 0), component(current, 1), component(current, 2));
            const uint32_t second = PackColour(component(previous, 0), component(previous, 1), component(previous, 2));
            // On a little-endian host the low half lands at the lower address, so the left pixel
            // has to be there.
            blitter.lookup[entry] = (first & 0xFFFF) | (second & 0xFFFF) << 16;
        } else {
            blitter.lookup[entry] = PlaceColour(component(current, 0), component(current, 1), component(current, 2));
        }
    }
}

// Writes indices, not colours, and uses nothing from the setup. Only the scanline effect counts
// here, and the Scale2x and Scale3x kinds ignore that as well.
void BlitIndexed(const uint8_t* source, uint8_t* destination, int width, int height, int destinationPitch, int xScale,
                 int yScale, int effects, int kind) {
    if (!ClampArea(source, destination, width, height)) return;
    kind = NormaliseScalerKind(kind);
    if (kind == kScalerScale2x || kind == kScalerScale3x) {
        const int factor = ScalerFactor(kind);
        // These scalers have a fixed factor, so with another scale nothing is drawn.
        if (xScale != factor || yScale != factor) return;
        if (kind == kScalerScale2x)
            Scale2x(source, kBlitterSourcePitch, destination, destinationPitch, width, height);
        else
            Scale3x(source, kBlitterSourcePitch, destination, destinationPitch, width, height);
        return;
    }
    if (xScale <= 0 || yScale <= 0) return;
    if (xScale == 1 && yScale == 1) {
        for (int y = 0; y < height; ++y)
            memcpy(destination + static_cast<ptrdiff_t>(y) * destinationPitch, source + y * kBlitterSourcePitch,
                   static_cast<size_t>(width));
        return;
    }
    const int drawnRows = DrawnRowsPerLine(yScale, effects);
    const size_t rowBytes = static_cast<size_t>(width) * xScale;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = source + y * kBlitterSourcePitch;
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * yScale * destinationPitch;
        // One byte per pixel, so repeating an index across is a plain fill.
        for (int x = 0; x < width; ++x) memset(out + x * xScale, row[x], static_cast<size_t>(xScale));
        for (int copy = 1; copy < drawnRows; ++copy)
            memcpy(out + static_cast<ptrdiff_t>(copy) * destinationPitch, out, rowBytes);
    }
}

void BlitConverted(const uint8_t* source, uint8_t* destination, int width, int height, int destinationPitch, int xScale,
                   int yScale) {
    if (!blitter.lookup || !ClampArea(source, destination, width, height)) return;
    // The kind comes from the setup, which allocated the buffers for it. The xScale and yScale
    // arguments matter only for kScalerNone; the scalers use their own factor.
    const int kind = blitter.kind;
    const int factor = ScalerFactor(kind);

    if (kind == kScalerScale2x || kind == kScalerScale3x) {
        const int indexedPitch = kBlitterMaxWidth * factor;
        // Enlarges the indices into the intermediate picture. The factor is passed as both scales
        // because BlitIndexed draws nothing otherwise.
        BlitIndexed(source, blitter.indexed, width, height, indexedPitch, factor, factor, 0, kind);
        for (int y = 0; y < height * factor; ++y)
            LookUpRow(blitter.indexed + y * indexedPitch, destination + static_cast<ptrdiff_t>(y) * destinationPitch,
                      width * factor);
        return;
    }
    if (kind == kScalerNone) {
        if (xScale > 0 && yScale > 0)
            ConvertIndices(source, destination, width, height, destinationPitch, xScale, yScale, blitter.effects);
        return;
    }

    uint8_t* picture = reinterpret_cast<uint8_t*>(blitter.picture565);
    // ConvertIndices takes its pitch in bytes and the scalers take theirs in pixels: 256 pixels
    // are 512 bytes. Scale 1 without effects gives the plain picture they start from.
    ConvertIndices(source, picture, width, height, kPicture565Pitch * 2, 1, 1, 0);
    switch (kind) {
        case kScalerHq2x:
        case kScalerHq3x: {
            const auto scale = kind == kScalerHq2x ? Hq2x : Hq3x;
            // At 4 bytes the hq output goes out unchanged as 0x00RRGGBB, without regard to the
            // masks given at setup.
            if (blitter.hqTargetBytes == 4) {
                scale(blitter.hqTables, blitter.picture565, kPicture565Pitch, destination, destinationPitch, width,
                      height);
            } else {
                scale(blitter.hqTables, blitter.picture565, kPicture565Pitch, blitter.hqIntermediate,
                      kBlitterMaxWidth * factor * 4, width, height);
                ConvertHqOutput(destination, width, height, destinationPitch);
            }
            break;
        }
        case kScaler2xSaI:
            Scale2xSaI(blitter.picture565, kPicture565Pitch, destination, destinationPitch, width, height);
            break;
        case kScalerSuper2xSaI:
            ScaleSuper2xSaI(blitter.picture565, kPicture565Pitch, destination, destinationPitch, width, height);
            break;
        case kScalerSuperEagle:
            ScaleSuperEagle(blitter.picture565, kPicture565Pitch, destination, destinationPitch, width, height);
            break;
        // Only kScalerDouble is left, as SetupBlitter has normalised the kind.
        default: DoublePicture565(destination, width, height, destinationPitch); break;
    }
}
