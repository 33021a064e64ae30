#include "features/cheats.h"

#include "core/address_space.h"

// Cheats and the Game Genie arrive with the cheat engine; until then nothing is patched.
void ResetCheatPages() {}
void AddCheatRam(int, uint32_t, uint8_t*) {}
void ApplyRamCheats() {}
void RebuildCheatHooks() {}
void LoadCheats() {}
void SaveCheatsAndFree() {}

int GameGenieState() {
    return 0;
}
void LoadGameGenieRom() {}
void PowerGameGenie() {}
void EndGameGenie() {
    EndShadowing();
}
void FreeGameGenieRom() {}
