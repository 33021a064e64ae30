// VS. Unisystem arcade hardware.
#pragma once

#include <cstdint>

namespace Vs {

struct State {
    uint8_t dipSwitches;    // bit n is switch n + 1; survives resets and power cycles
    uint8_t coinCountdown;  // frames during which the coin slot still reads as active
    uint8_t rowFlags;       // flags of the matched game-table row, 0 for none; not saved
};
extern State vs;

// Row flag: pads 1 and 2 are wired the other way round, except SELECT and START.
constexpr uint8_t kVsSwappedPads = 0x02;

}  // namespace Vs

void PowerVs();

// Looks a game up by MD5Key64 of digest bytes 0-7. On a match: sets *mapper and *mirroring for
// the loader, makes the game a VS. Unisystem game and returns true; otherwise changes nothing.
bool VsLookup(uint64_t key, int* mapper, int* mirroring);
// The DIP switch, coin and protection fields of a VS. Unisystem game.
void AddVsStateFields();
// Once a frame from the input ports: undoes the cabinet's crossed wiring of pads 1 and 2.
void SwapVsPads(uint8_t* pad1, uint8_t* pad2);
