/*
 * Holds the default bindings and the live table that the poll, the command-line options and the
 * configuration file work on. DefaultBindings assembles the defaults from the key tables at
 * compile time, and ResetInputBindings copies the same result back at run time. Options either
 * choose a slot's device kind or start a capture, while the configuration rows expose whole arrays
 * by address and size. A command key is known by its row number, so names, defaults and the
 * binding array must keep one order.
 */
#include "drivers/host/input_tables.h"

#include <cstring>

#include "core/input_ports.h"
#include "core/log.h"
#include "drivers/host/button_config.h"

using InputTables::Bindings;

namespace {

// The modifier goes above the key symbol: Alt+Return is 0x0100000D, with 13 in the low bits and 1
// in bits 24 and up.
constexpr uint32_t Alt(uint16_t key) {
    return KeyCode(key, kModifierAlt);
}
constexpr uint32_t Shift(uint16_t key) {
    return KeyCode(key, kModifierShift);
}

constexpr uint16_t kNoKey = 0;  // a pad button left unbound

// Keys are 32 bits wide here to leave room for the modifier code. Nothing requires them to be
// unique: F8 is the default of rows 30, 33 and 34, so pressing it holds all three commands, and
// the code acting on them has to tell them apart.
struct CommandKeyRow {
    const char* name;
    uint32_t key;
    uint32_t alternativeKey;  // kNoKey for none
};

// Index, name and default binding; digits and Shift+digits fill 5-24 in DefaultBindings.
constexpr CommandKeyRow kCommandKeyRows[kCommandKeyCount] = {
    /*  0 */ {"save_state", HostKey::F(5), kNoKey},
    /*  1 */ {"load_state", HostKey::F(7), kNoKey},
    /*  2 */ {"save_movide", Shift(HostKey::F(5)), kNoKey},
    /*  3 */ {"load_movie", Shift(HostKey::F(7)), kNoKey},
    /*  4 */ {"cheats", HostKey::F(1), kNoKey},
    /*  5 */ {"0", '0', kNoKey},
    /*  6 */ {"1", '1', kNoKey},
    /*  7 */ {"2", '2', kNoKey},
    /*  8 */ {"3", '3', kNoKey},
    /*  9 */ {"4", '4', kNoKey},
    /* 10 */ {"5", '5', kNoKey},
    /* 11 */ {"6", '6', kNoKey},
    /* 12 */ {"7", '7', kNoKey},
    /* 13 */ {"8", '8', kNoKey},
    /* 14 */ {"9", '9', kNoKey},
    /* 15 */ {"m0", Shift('0'), kNoKey},
    /* 16 */ {"m1", Shift('1'), kNoKey},
    /* 17 */ {"m2", Shift('2'), kNoKey},
    /* 18 */ {"m3", Shift('3'), kNoKey},
    /* 19 */ {"m4", Shift('4'), kNoKey},
    /* 20 */ {"m5", Shift('5'), kNoKey},
    /* 21 */ {"m6", Shift('6'), kNoKey},
    /* 22 */ {"m7", Shift('7'), kNoKey},
    /* 23 */ {"m8", Shift('8'), kNoKey},
    /* 24 */ {"m9", Shift('9'), kNoKey},
    /* 25 */ {"take_snapshot", HostKey::F(9), kNoKey},
    /* 26 */ {"hide_sprites", HostKey::F(4), kNoKey},
    /* 27 */ {"hide_bg", Shift(HostKey::F(4)), kNoKey},
    /* 28 */ {"toggle_fs", Alt(HostKey::kReturn), kNoKey},
    /* 29 */ {"fast_forward", HostKey::kBackquote, kNoKey},
    /* 30 */ {"insert_coin", HostKey::F(8), kNoKey},
    /* 31 */ {"toggle_dipview", HostKey::F(6), kNoKey},
    /* 32 */ {"select_disk", HostKey::F(6), kNoKey},
    /* 33 */ {"insert_eject_disk", HostKey::F(8), kNoKey},
    /* 34 */ {"activate_barcode", HostKey::F(8), kNoKey},
    /* 35 */ {"toggle_fkb", HostKey::kScrollLock, kNoKey},
    /* 36 */ {"input_config1", HostKey::F(3), kNoKey},
    /* 37 */ {"input_config2", Shift(HostKey::F(3)), kNoKey},
    /* 38 */ {"input_configfc", Alt(HostKey::F(3)), kNoKey},
    /* 39 */ {"input_configc", HostKey::F(2), kNoKey},
    /* 40 */ {"reset", HostKey::F(10), kNoKey},
    /* 41 */ {"power", HostKey::F(11), kNoKey},
    /* 42 */ {"exit", HostKey::F(12), HostKey::kEscape},
    /* 43 */ {"pause", HostKey::kPause, kNoKey},
    /* 44 */ {"frame_advance", HostKey::kBackslash, kNoKey},
};

// Pad 1: A, B, SELECT, START, UP, DOWN, LEFT, RIGHT, each with a second key on the main keyboard
// for keyboards without a keypad; the rapid buttons are unbound.
constexpr uint16_t kPad1Keys[8] = {
    HostKey::kKeypad3, HostKey::kKeypad2, HostKey::kTab, HostKey::kReturn, 'w', 'z', 'a', 's',
};
// Matched with kPad1Keys by position: button 0 answers to keypad 3 or to k, button 4 to w or to
// the up arrow.
constexpr uint16_t kPad1SecondKeys[8] = {
    'k', 'j', 'g', 'h', HostKey::kUp, HostKey::kDown, HostKey::kLeft, HostKey::kRight,
};

// The power pad and the Family Trainer mat share one layout: three rows of four.
constexpr uint16_t kMatKeys[12] = {'o', 'p', '[', ']', 'k', 'l', ';', '\'', 'm', ',', '.', '/'};
// The expansion tables may overlap, because the expansion slot holds one kind at a time: q is the
// first key of the quiz, Hyper Shot, mahjong and serial reader tables alike.
constexpr uint16_t kQuizKingKeys[kQuizKingButtons] = {'q', 'w', 'e', 'r', 't', 'y'};
constexpr uint16_t kHyperShotKeys[kHyperShotButtons] = {'q', 'w', 'e', 'r'};
constexpr uint16_t kMahjongKeys[kMahjongButtons] = {
    'q', 'w', 'e', 'r', 't', 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', 'z', 'x', 'c', 'v', 'b', 'n', 'm',
};
constexpr uint16_t kSerialReaderKeys[kSerialReaderButtons] = {'q', 'w', 'e', 'r', 't', 'y', 'u', 'i'};

// The Family Keyboard's keys, in the key order of the keyboard device.
// clang-format off
constexpr uint16_t kKeyboardKeys[kFamilyKeyboardKeys] = {
    HostKey::F(1), HostKey::F(2), HostKey::F(3), HostKey::F(4),
    HostKey::F(5), HostKey::F(6), HostKey::F(7), HostKey::F(8),
    '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', HostKey::kMinus, HostKey::kEquals, '\\', HostKey::kBackspace,
    HostKey::kEscape, 'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', HostKey::kBackquote, '[', HostKey::kReturn,
    HostKey::kLeftControl, 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', ']',
    HostKey::kInsert, HostKey::kLeftShift, 'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/',
    HostKey::kRightAlt, HostKey::kRightShift, HostKey::kLeftAlt, HostKey::kSpace,
    HostKey::kDelete, HostKey::kEnd, HostKey::kPageDown,
    HostKey::kUp, HostKey::kLeft, HostKey::kRight, HostKey::kDown,
};
// clang-format on

template <int N>
constexpr void FillKeys(ButtonConfig (&table)[N], const uint16_t (&keys)[N]) {
    // N is deduced from both arrays, so a key table whose length differs from its button array
    // does not compile. Each button gets a single alternative.
    for (int i = 0; i < N; ++i) table[i] = KeyBinding(keys[i]);
}

constexpr ButtonConfig DefaultCommandKey(int index) {
    const CommandKeyRow& row = kCommandKeyRows[index];
    // A row without a second key must use the one-key form. The two-key form would set count to 2
    // and leave key symbol 0 as a live alternative.
    return row.alternativeKey == kNoKey ? KeyBinding(row.key) : KeyBinding(row.key, row.alternativeKey);
}

constexpr Bindings DefaultBindings() {
    // Zeroing gives every binding count 0, which means unbound. Whatever is not filled below stays
    // that way: the game pads after the first, and the first pad's buttons past the eighth.
    Bindings defaults{};
    for (int i = 0; i < kCommandKeyCount; ++i) defaults.commandKeys[i] = DefaultCommandKey(i);
    defaults.configuredKinds[kInputSlotPort1] = kPortGamepad;
    defaults.configuredKinds[kInputSlotPort2] = kPortGamepad;
    defaults.configuredKinds[kInputSlotExpansion] = kExpansionNone;
    for (int button = 0; button < 8; ++button)
        defaults.gamePads[0][button] = KeyBinding(kPad1Keys[button], kPad1SecondKeys[button]);
    // Every power pad receives the same twelve keys, so two plugged in together react to the same
    // key until one is bound differently.
    for (auto& powerPad : defaults.powerPads) FillKeys(powerPad, kMatKeys);
    FillKeys(defaults.quizKing, kQuizKingKeys);
    FillKeys(defaults.familyTrainer, kMatKeys);
    FillKeys(defaults.hyperShot, kHyperShotKeys);
    FillKeys(defaults.mahjong, kMahjongKeys);
    FillKeys(defaults.familyKeyboard, kKeyboardKeys);
    FillKeys(defaults.serialReader, kSerialReaderKeys);
    return defaults;
}

void SetConfiguredKind(int slot, int kind) {
    // A negative kind from the name lookup leaves the slot alone, so an unusable name on the
    // command line keeps the kind chosen earlier or the default.
    if (kind >= 0) InputTables::bindings.configuredKinds[slot] = kind;
}

// An option function receives only the option's value, not which option it was, so each slot needs
// its own function.
void SetPort1(const char* name) {
    SetConfiguredKind(kInputSlotPort1, PortKindFromName(name));
}
void SetPort2(const char* name) {
    SetConfiguredKind(kInputSlotPort2, PortKindFromName(name));
}
// Expansion devices are looked up by a different function from the port devices, so the two sets
// of names and kinds must not be mixed.
void SetExpansion(const char* name) {
    SetConfiguredKind(kInputSlotExpansion, ExpansionKindFromName(name));
}

// Both capture blocking, before the game is opened.
void ConfigureDeviceOption(const char* value) {
    ConfigureDeviceByName(value);
}
void ConfigureCommandKeysOption(const char* value) {
    ConfigureCommandKeysByNames(value);
}

constexpr OptionEntry Function(const char* name, OptionFunction function) {
    return {name, nullptr, nullptr, nullptr, function, kOptionFunction};
}

// Given the address of a whole array, T is the array type and the size covers all its elements.
// The twelve Family Trainer buttons at 64 bytes each make a row of 768 bytes.
template <typename T>
constexpr ConfigEntry Row(const char* name, T* variable) {
    return {name, variable, static_cast<int>(sizeof(T))};
}

}  // namespace

namespace InputTables {
// constinit makes the build fail if the defaults can no longer be computed at compile time. The
// table is thus complete before any run-time initialiser in the program could read it.
constinit Bindings bindings = DefaultBindings();
}

const char* CommandKeyName(int index) {
    return index >= 0 && index < kCommandKeyCount ? kCommandKeyRows[index].name : nullptr;
}

int CommandKeyFromName(const char* name) {
    // The match is exact, including case, and name must not be null. The result is the row number,
    // which is also the index into commandKeys.
    for (int i = 0; i < kCommandKeyCount; ++i)
        if (strcmp(kCommandKeyRows[i].name, name) == 0) return i;
    return -1;
}

void ResetInputBindings() {
    // This replaces the device kinds as well as the keys, and drops every captured joystick
    // binding.
    InputTables::bindings = DefaultBindings();
}

void BindUnboundCommandKeys() {
    for (int i = 0; i < kCommandKeyCount; ++i) {
        ButtonConfig& binding = InputTables::bindings.commandKeys[i];
        // Only a binding with no alternatives is filled in. One that holds just a joystick button
        // has count 1 and is kept as it is.
        if (binding.count == 0) binding = DefaultCommandKey(i);
    }
}

// The row of nulls marks the end of the table, so new options belong above it.
const OptionEntry kInputOptions[] = {
    Function("-inputcfg", ConfigureDeviceOption),
    Function("-fcexp", SetExpansion),
    Function("-input1", SetPort1),
    Function("-input2", SetPort2),
    Function("-ckconfig", ConfigureCommandKeysOption),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// The rows point into the live table, so anything written through them takes effect there
// directly. Changing an array's length or the layout of ButtonConfig also changes the size of its
// row.
const ConfigEntry kInputConfig[] = {
    Row("CKeys", &InputTables::bindings.commandKeys),
    Row("UsrInputType", &InputTables::bindings.configuredKinds),
    Row("powerpadsc", &InputTables::bindings.powerPads),
    Row("QuizKingButtons", &InputTables::bindings.quizKing),
    Row("FTrainerButtons", &InputTables::bindings.familyTrainer),
    Row("HyperShotButtons", &InputTables::bindings.hyperShot),
    Row("MahjongButtons", &InputTables::bindings.mahjong),
    Row("GamePadConfig", &InputTables::bindings.gamePads),
    Row("fkbmap", &InputTables::bindings.familyKeyboard),
    {nullptr, nullptr, 0},
};
