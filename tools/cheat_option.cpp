/*
 * Turns the text of one cheat option into a CheatOption, either from hexadecimal fields or from
 * Game Genie letters. The field parser keeps a string_view of the text still to be read, and each
 * helper cuts what it accepted off the front, so a chain of && calls walks the text from left to
 * right and stops at the first mismatch. Both public functions return false with *error set when
 * the text does not fit.
 */
#include "tools/cheat_option.h"

#include <cctype>
#include <cstring>

#include "features/cheats.h"

namespace {

// 1 to `digits` hexadecimal digits from the front of *text.
bool TakeHex(std::string_view* text, int digits, unsigned* value) {
    size_t n = 0;
    *value = 0;
    // The digit limit is also the range check: four digits reach at most 0xFFFF and two at most
    // 0xFF, so the casts in ParseCheatOption lose nothing. A fifth address digit stays in the text
    // and fails the colon test.
    while (n < text->size() && n < static_cast<size_t>(digits) && isxdigit(static_cast<unsigned char>((*text)[n]))) {
        char c = static_cast<char>(tolower(static_cast<unsigned char>((*text)[n])));
        *value = *value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++n;
    }
    if (n == 0) return false;
    text->remove_prefix(n);
    return true;
}

bool TakeColon(std::string_view* text) {
    if (text->empty() || text->front() != ':') return false;
    text->remove_prefix(1);
    return true;
}

}  // namespace

bool ParseCheatOption(std::string_view text, CheatOption* cheat, std::string* error) {
    std::string_view rest = text;
    bool substitute = false;
    if (!rest.empty() && (rest.front() == 'S' || rest.front() == 's')) {
        substitute = true;
        rest.remove_prefix(1);
    }
    unsigned address, value, compare = 0;
    bool hasCompare = false;
    bool parsed = TakeHex(&rest, 4, &address) && TakeColon(&rest) && TakeHex(&rest, 2, &value);
    // "9000:ab:12" leaves ":12" here and "0300:09" leaves nothing. Whatever is left has to be one
    // whole compare field.
    if (parsed && !rest.empty()) {
        hasCompare = true;
        parsed = TakeColon(&rest) && TakeHex(&rest, 2, &compare) && rest.empty();
    }
    if (!parsed) {
        *error = "--cheat takes [S]ADDR:VAL[:CMP] in hexadecimal, e.g. 0300:09 or 9000:ab:12, not \"" +
                 std::string(text) + "\"";
        return false;
    }
    cheat->address = static_cast<uint16_t>(address);
    cheat->value = static_cast<uint8_t>(value);
    cheat->compare = hasCompare ? static_cast<int>(compare) : -1;
    cheat->type = substitute || hasCompare || address >= 0x8000 ? kCheatReadSubstitute : kCheatOldStyle;
    return true;
}

bool ParseGameGenieOption(std::string_view text, CheatOption* cheat, std::string* error) {
    std::string code(text);
    bool letters = code.size() == 6 || code.size() == 8;
    // strchr also finds a string's terminating zero, so a zero character needs its own test.
    for (char c : code)
        if (!c || !strchr("APZLGITYEOXUKSVN", toupper(static_cast<unsigned char>(c)))) letters = false;
    if (!letters || !DecodeGameGenie(code.c_str(), &cheat->address, &cheat->value, &cheat->compare)) {
        *error = "--gg takes a Game Genie code of 6 or 8 letters from APZLGITYEOXUKSVN, not \"" + code + "\"";
        return false;
    }
    cheat->type = kCheatReadSubstitute;
    return true;
}
