// RAM cheats, read substitutes and the Game Genie overlay.
#pragma once

#include <cstdint>

void ResetCheatPages();
void AddCheatRam(int pageCount, uint32_t address, uint8_t* memory);
void ApplyRamCheats();
void RebuildCheatHooks();
void LoadCheats();
void SaveCheatsAndFree();

// Game Genie: 0 none, 1 code screen running, 2 game running.
int GameGenieState();
void LoadGameGenieRom();
void PowerGameGenie();
void EndGameGenie();
void FreeGameGenieRom();
