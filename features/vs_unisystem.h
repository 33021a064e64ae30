// VS. Unisystem arcade hardware.
#pragma once

#include <cstdint>

void PowerVs();

// Looks a game up by MD5Key64 of digest bytes 0-7. On a match: sets *mapper and *mirroring for
// the loader, makes the game a VS. Unisystem game and returns true; otherwise changes nothing.
bool VsLookup(uint64_t key, int* mapper, int* mirroring);
// The DIP switch, coin and protection fields of a VS. Unisystem game.
void AddVsStateFields();
