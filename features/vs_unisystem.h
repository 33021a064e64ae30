// VS. Unisystem arcade hardware: recognition of the known games, the board differences installed
// at power-on, the DIP switches, the coin slot and the DIP switch display.
#pragma once

#include <cstdint>

namespace Vs {

struct State {
    uint8_t dipSwitches;      // bit n is switch n + 1; survives resets and power cycles
    uint8_t coinCountdown;    // frames during which the coin slot still reads as active
    uint8_t protectionIndex;  // the protection device's read counter
    uint8_t rowFlags;         // flags of the matched game-table row, 0 for none; not saved
    int row;                  // the matched row, -1 for none; not saved
    bool dipView;             // the DIP switch display is on; not saved
};
extern State vs;

// Row flags.
constexpr uint8_t kVsLightGun = 0x01;     // zapper on port 1, nothing on port 2
constexpr uint8_t kVsSwappedPads = 0x02;  // pads 1 and 2 wired the other way round, but SELECT and START
constexpr uint8_t kVsDipDefault = 0x10;   // the row's DIP byte applies at load

struct GameRow {
    const char* title;
    uint64_t key;  // MD5Key64 of digest bytes 0-7
    int mapper;
    int mirroring;
    int ppuType;  // 1-4: VS. palette 1-4; 6-9 swap $2000/$2001; 7-9 identify themselves at $2002
    uint8_t flags;
    uint8_t dipDefault;
};
extern const GameRow kVsGameTable[];
extern const int kVsGameCount;

}  // namespace Vs

// Looks a game up by MD5Key64 of digest bytes 0-7. On a match: sets *mapper and *mirroring for
// the loader, makes the game a VS. Unisystem game and returns true; otherwise changes nothing.
bool VsLookup(uint64_t key, int* mapper, int* mirroring);
// After the game's own power-on: the coin and protection counters, the protection devices and
// the PPU variant's registers.
void PowerVs();
// The DIP switch, coin and protection fields of a VS. Unisystem game.
void AddVsStateFields();
// Once a frame from the input ports: undoes the cabinet's crossed wiring of pads 1 and 2.
void SwapVsPads(uint8_t* pad1, uint8_t* pad2);
void ToggleDipView();
// The eight switches in a box at the top right of the picture, while the view is on.
void DrawDipSwitches(uint8_t* picture);
