// RAM cheats, read substitutes, Game Genie codes and the overlay that runs the Game Genie program,
// and the RAM search that finds new cheats.
#pragma once

#include <cstdint>

// Cheat kinds.
constexpr int kCheatOldStyle = 0;        // the value is written into RAM once per frame
constexpr int kCheatReadSubstitute = 1;  // reads of the address return the value

// The RAM behind the CPU address space, by 1 KiB page, for the RAM cheats and the search.
// Cleared at every power-on; pages past the end of the 64 KiB map are not registered.
void ResetCheatPages();
void AddCheatRam(int pageCount, uint32_t address, uint8_t* memory);

// Called before every frame, unless the Game Genie code screen runs.
void ApplyRamCheats();
// Reinstalls the read-substitute handlers from the list; after every list change and at power-on.
void RebuildCheatHooks();

// The list, kept in insertion order; indexes count from 0. With no file, the game's cheat file.
void LoadCheats(const char* file = nullptr);
// Writes the list when a file is given or the list changed (unless discarded), through the atomic
// writer; an empty list deletes the game's cheat file. The list is emptied afterwards.
void SaveCheats(const char* file = nullptr, bool discard = false);
bool AddCheat(const char* name, uint16_t address, uint8_t value, int compare, int type);
bool DeleteCheat(int index);
// Name null, address, value and enabled -1 keep what the cheat has; compare and type always set.
bool ModifyCheat(int index, const char* name, int address, int value, int compare, int enabled, int type);
// The new state, or -1 for an index past the end.
int ToggleCheat(int index);
struct CheatInfo {
    const char* name;
    uint16_t address;
    uint8_t value;
    int compare;  // -1: none
    bool enabled;
    int type;
};
bool GetCheat(int index, CheatInfo* info);
int CheatCount();
// Stops when the callback returns false.
void ListCheats(bool (*callback)(int index, const CheatInfo& info, void* data), void* data);

// "APZLGITYEOXUKSVN": 6 letters (no compare) or 8 letters. Any other length fails.
bool DecodeGameGenie(const char* text, uint16_t* address, uint8_t* value, int* compare);
// The 6- or 8-letter code of a patch of $8000-$FFFF; false for an address below $8000.
bool EncodeGameGenie(uint16_t address, uint8_t value, int compare, char code[9]);
// Exactly 8 hexadecimal digits.
bool DecodeProActionReplay(const char* text, uint16_t* address, uint8_t* value, int* compare, int* type);

// The search: candidates are the addresses of registered RAM.
enum CheatSearchKind {
    kSearchOriginalAndCurrent = 0,     // O==V1 && C==V2
    kSearchOriginalAndDifference = 1,  // O==V1 && |O-C|==V2
    kSearchDifference = 2,             // |O-C|==V2
    kSearchChanged = 3,                // O!=C
    kSearchDecreased = 4,
    kSearchIncreased = 5,  // then the originals become the current values
};
void ResetSearch();
void SearchCheats(int kind, uint8_t first, uint8_t second);
void SetOriginalToCurrent();
void UnhideExcluded();
int CountSearchResults();
using SearchResultCallback = bool (*)(uint16_t address, uint8_t original, uint8_t current, void* data);
void ListSearchResults(SearchResultCallback callback, void* data);
// Only the candidates numbered first..last (from 0).
void ListSearchResults(int first, int last, SearchResultCallback callback, void* data);

// Game Genie: 0 none, 1 code screen running, 2 game running.
int GameGenieState();
void LoadGameGenieRom();
void PowerGameGenie();
void EndGameGenie();
void FreeGameGenieRom();
