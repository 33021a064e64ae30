// The headless runner's scripted cheats: "--cheat [S]ADDR:VAL[:CMP]" and "--gg CODE".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct CheatOption {
    uint16_t address;
    uint8_t value;
    int compare;  // -1: none
    int type;     // kCheatOldStyle or kCheatReadSubstitute
};

// Hexadecimal fields. A leading "S", a compare value or an address in $8000-$FFFF (cartridge
// space, where a RAM poke would do nothing) make a read substitute; otherwise the value is
// poked into RAM every frame. On failure *error names the bad part.
bool ParseCheatOption(std::string_view text, CheatOption* cheat, std::string* error);
// 6 or 8 Game Genie letters; the code becomes a read substitute, as a code entered in the menu.
bool ParseGameGenieOption(std::string_view text, CheatOption* cheat, std::string* error);
