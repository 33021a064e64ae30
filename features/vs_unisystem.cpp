#include "features/vs_unisystem.h"

namespace Vs {
State vs;
}  // namespace Vs

using Vs::vs;

// The protection devices and PPU variants arrive with the VS. game table.
void PowerVs() {
    vs.coinCountdown = 0;
}

// The VS. game table arrives later: until then no image is a VS. game.
bool VsLookup(uint64_t, int*, int*) {
    return false;
}
void AddVsStateFields() {}

void SwapVsPads(uint8_t* pad1, uint8_t* pad2) {
    if (!(vs.rowFlags & Vs::kVsSwappedPads)) return;
    constexpr uint8_t kStaysWithPad = 0x0C;  // SELECT and START
    uint8_t one = *pad1, two = *pad2;
    *pad1 = static_cast<uint8_t>((one & kStaysWithPad) | (two & ~kStaysWithPad));
    *pad2 = static_cast<uint8_t>((two & kStaysWithPad) | (one & ~kStaysWithPad));
}
