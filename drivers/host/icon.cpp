/*
 * Turns a drawing made of text rows into 32-bit pixels while compiling. ExpandArt looks up each
 * letter through Pixel and fills one row-major array, and IconPixels returns a pointer to that
 * constant array, which lasts as long as the program and must not be freed.
 */
#include "drivers/host/icon.h"

#include <array>

namespace {

// A pale crescent moon and three stars on a night-blue tile with rounded corners.
// . clear   e edge   b sky   m moon   y moon's rim   s star
constexpr const char* kIconArt[kIconSize] = {
    "......eeeeeeeeeeeeeeeeeeee......", "...eeebbbbbbbbbbbbbbbbbbbbeee...", "..ebbbbbbbbbbbbbbbbbbbbbbbbbbe..",
    ".ebbbbbbbbbbbbbbbbbbbbbbbbbbbbe.", ".ebbbbbbbbbbbbbbbbbbbbbbbbbbbbe.", ".ebbbbbsbbbbbbbbbbbbbbbbbbsbbbe.",
    "ebbbbbsssbbyyybbbbbbbbbbbsssbbbe", "ebbbbbbsbyymmbbbbbbbbbbbbbsbbbbe", "ebbbbbbbyymmbbbbbbbbbbbbbbbbbbbe",
    "ebbbbbbymmmmbbbbbbbbbbbbbbbbbbbe", "ebbbbbyymmmmbbbbbbbbbbbbbbbbbbbe", "ebbbbbymmmmmbbbbbbbbbbbbbbbbbbbe",
    "ebbbbymmmmmbbbbbbbbbbbbbbbbbbbbe", "ebbbbymmmmmmbbbbbbbbbbbbbbbbbbbe", "ebbbbymmmmmmbbbbbbbbbbbbbbbbbbbe",
    "ebbbbymmmmmmbbbbbbbbbbbbbbbbbbbe", "ebbbbymmmmmmbbbbbbbbbbbbbbbbbbbe", "ebbbbymmmmmmmbbbbbbbbbbbbbbbbbbe",
    "ebbbbymmmmmmmmbbbbbbbbbbbbbbbbbe", "ebbbbymmmmmmmmmbbbbbbbbbbbbbbbbe", "ebbbbbymmmmmmmmmmbbbbbbybbbbbbbe",
    "ebbbbbyymmmmmmmmmmmmmmyybbbbbbbe", "ebbbbbbymmmmmmmmmmmmmmybbsbbbbbe", "ebbbbbbbyymmmmmmmmmmyybbsssbbbbe",
    "ebbbbbbbbyymmmmmmmmyybbbbsbbbbbe", "ebbbbbbbbbbyyyyyyyybbbbbbbbbbbbe", ".ebbbbbbbbbbbbbbbbbbbbbbbbbbbbe.",
    ".ebbbbbbbbbbbbbbbbbbbbbbbbbbbbe.", ".ebbbbbbbbbbbbbbbbbbbbbbbbbbbbe.", "..ebbbbbbbbbbbbbbbbbbbbbbbbbbe..",
    "...eeebbbbbbbbbbbbbbbbbbbbeee...", "......eeeeeeeeeeeeeeeeeeee......",
};

constexpr uint32_t Pixel(char code) {
    // 0xAABBGGRR: red in the lowest byte, alpha in the highest.
    switch (code) {
        // Reads as alpha FF, blue 40, green 20, red 0F.
        case 'e': return 0xFF40200Fu;
        case 'b': return 0xFF4A2A1Bu;
        case 'm': return 0xFFC8F0F8u;
        case 'y': return 0xFF60D8F0u;
        case 's': return 0xFFFFFFFFu;
        // Covers '.' and any unlisted letter, so a mistyped letter becomes a transparent hole, not
        // an error.
        default: return 0x00000000u;
    }
}

constexpr std::array<uint32_t, kIconSize * kIconSize> ExpandArt() {
    std::array<uint32_t, kIconSize * kIconSize> pixels{};
    // Rows lie one after another: x 3 in row 2 lands at 2 * 32 + 3 = 67.
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) pixels[y * kIconSize + x] = Pixel(kIconArt[y][x]);
    return pixels;
}

constexpr std::array<uint32_t, kIconSize* kIconSize> kIcon = ExpandArt();
// 32 * 32 pixels of 4 bytes, with no padding.
static_assert(sizeof kIcon == 4096);

}  // namespace

const uint32_t* IconPixels() {
    return kIcon.data();
}
