// The stored bindings: command keys and device defaults, their records in the configuration file,
// and the input options that choose the devices plugged into the ports.
#include "drivers/host/input_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "drivers/host/config.h"
#include "drivers/host/input.h"
#include "drivers/host/settings.h"
#include "input_fixture.h"
#include "test_support.h"

using InputMapping::mapping;
using InputPorts::input;
using InputTables::bindings;
using test_support::ReadWholeFile;
using test_support::TemporaryDirectory;
using test_support::WriteWholeFile;

namespace {

// The modifier sits above the 16-bit key symbol in one word, so Shift+F5 and F5 are different
// values and compare as different bindings.
constexpr uint32_t Shift(uint16_t key) {
    return KeyCode(key, kModifierShift);
}
constexpr uint32_t Alt(uint16_t key) {
    return KeyCode(key, kModifierAlt);
}

// A record's name and the length of its data, without the data.
struct Record {
    std::string name;
    int32_t length;
};

// Walks a whole configuration file. A record is a name ending in a zero byte, a 32-bit
// little-endian length and that many bytes of data. The length does not count the name or itself:
// "CKeys" with 16384 bytes of data moves the position on by 6 + 4 + 16384. The file must consist
// of complete records, as SaveConfig writes them.
std::vector<Record> Records(const std::vector<uint8_t>& file) {
    std::vector<Record> records;
    size_t position = 0;
    while (position + 1 < file.size()) {
        std::string name(reinterpret_cast<const char*>(file.data() + position));
        position += name.size() + 1;
        int32_t length = static_cast<int32_t>(LoadLE32(file.data() + position));
        position += 4 + static_cast<size_t>(length);
        records.push_back({name, length});
    }
    return records;
}

// Writes one record in the layout that Records reads, at the end of the file. The length is taken
// as given, so a test can write a size the loader does not expect, provided data holds that many
// bytes.
void AppendRecord(std::vector<uint8_t>* file, const std::string& name, const void* data, int32_t length) {
    file->insert(file->end(), name.begin(), name.end());
    file->push_back(0);
    uint8_t bytes[4];
    StoreLE32(bytes, static_cast<uint32_t>(length));
    file->insert(file->end(), bytes, bytes + 4);
    const uint8_t* raw = static_cast<const uint8_t*>(data);
    file->insert(file->end(), raw, raw + length);
}

using test_support::CommandLine;

class InputTablesTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(StartCoreWithDefaultInput()); }
    // The devices are taken out while the core still runs, because the core's ports keep pointers
    // to the data areas in mapping. The four-player switch is also core state and is set back by
    // hand.
    void TearDown() override {
        ResetInputBindings();
        ResetInputMapping();
        SetPortDevice(0, kPortNone, nullptr, 0);
        SetPortDevice(1, kPortNone, nullptr, 0);
        SetExpansionDevice(kExpansionNone, nullptr, 0);
        SetFourPlayerOff(0);
        ResetSettings();
        ShutdownCore();
    }
    // Runs the real option parser. The words include the program's name at the front and the
    // game's at the end, as on a command line. The options act on top of what earlier calls in the
    // same test have set.
    void Apply(std::initializer_list<const char*> words) {
        CommandLine line(words);
        ApplyCommandLine(line.Count(), line.Arguments());
    }
};

TEST_F(InputTablesTest, TheFortyFiveCommandKeysWithTheirDefaults) {
    struct Case {
        int index;
        const char* name;
        uint32_t key;
        uint32_t alternativeKey;  // 0: a single key
    };
    // The index is the command's place in the stored table, so changing the order would give the
    // bindings in existing files to other commands. Some keys appear more than once: F6 is both
    // the DIP view and the disk choice, and F8 is the coin, the disk and the barcode. Which one
    // acts depends on the game and the devices, not on this table.
    const Case kCases[] = {
        {0, "save_state", HostKey::F(5), 0},
        {1, "load_state", HostKey::F(7), 0},
        {2, "save_movide", Shift(HostKey::F(5)), 0},
        {3, "load_movie", Shift(HostKey::F(7)), 0},
        {4, "cheats", HostKey::F(1), 0},
        {5, "0", '0', 0},
        {6, "1", '1', 0},
        {7, "2", '2', 0},
        {8, "3", '3', 0},
        {9, "4", '4', 0},
        {10, "5", '5', 0},
        {11, "6", '6', 0},
        {12, "7", '7', 0},
        {13, "8", '8', 0},
        {14, "9", '9', 0},
        {15, "m0", Shift('0'), 0},
        {16, "m1", Shift('1'), 0},
        {17, "m2", Shift('2'), 0},
        {18, "m3", Shift('3'), 0},
        {19, "m4", Shift('4'), 0},
        {20, "m5", Shift('5'), 0},
        {21, "m6", Shift('6'), 0},
        {22, "m7", Shift('7'), 0},
        {23, "m8", Shift('8'), 0},
        {24, "m9", Shift('9'), 0},
        {25, "take_snapshot", HostKey::F(9), 0},
        {26, "hide_sprites", HostKey::F(4), 0},
        {27, "hide_bg", Shift(HostKey::F(4)), 0},
        {28, "toggle_fs", Alt(HostKey::kReturn), 0},
        {29, "fast_forward", HostKey::kBackquote, 0},
        {30, "insert_coin", HostKey::F(8), 0},
        {31, "toggle_dipview", HostKey::F(6), 0},
        {32, "select_disk", HostKey::F(6), 0},
        {33, "insert_eject_disk", HostKey::F(8), 0},
        {34, "activate_barcode", HostKey::F(8), 0},
        {35, "toggle_fkb", HostKey::kScrollLock, 0},
        {36, "input_config1", HostKey::F(3), 0},
        {37, "input_config2", Shift(HostKey::F(3)), 0},
        {38, "input_configfc", Alt(HostKey::F(3)), 0},
        {39, "input_configc", HostKey::F(2), 0},
        {40, "reset", HostKey::F(10), 0},
        {41, "power", HostKey::F(11), 0},
        {42, "exit", HostKey::F(12), HostKey::kEscape},
        {43, "pause", HostKey::kPause, 0},
        {44, "frame_advance", HostKey::kBackslash, 0},
    };
    // Ties the list to the real count, so a command added without a row here makes the test fail
    // instead of going unchecked.
    ASSERT_EQ(std::size(kCases), static_cast<size_t>(kCommandKeyCount));
    ASSERT_EQ(kCommandKeyCount, 45);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(CommandKeyName(c.index), nullptr);
        EXPECT_STREQ(CommandKeyName(c.index), c.name);
        // Name to index and index to name must agree, since a command is looked up by name from
        // the command line and by index in the table.
        EXPECT_EQ(CommandKeyFromName(c.name), c.index);
        const ButtonConfig& binding = bindings.commandKeys[c.index];
        // Only the exit command has two keys; a zero in the last column stands for a count of 1.
        EXPECT_EQ(binding.count, c.alternativeKey ? 2u : 1u);
        EXPECT_EQ(binding.kind[0], kBindKeyboard);
        EXPECT_EQ(binding.button[0], c.key);
        if (c.alternativeKey) {
            EXPECT_EQ(binding.kind[1], kBindKeyboard);
            EXPECT_EQ(binding.button[1], c.alternativeKey);
        }
    }
    // 45 is the first index past the last command and -1 the one before the first; both give null,
    // not a neighbour's name.
    EXPECT_EQ(CommandKeyName(45), nullptr);
    EXPECT_EQ(CommandKeyName(-1), nullptr);
    EXPECT_EQ(CommandKeyFromName("save_movie"), -1) << "the stored name keeps its old spelling";
    // The table has more slots than commands. The spare ones must be empty, or a command added
    // later would start with a binding nobody chose.
    for (int index = kCommandKeyCount; index < kCommandKeySlots; ++index)
        EXPECT_EQ(bindings.commandKeys[index].count, 0u) << "unnamed slot " << index;
}

TEST_F(InputTablesTest, DeviceDefaults) {
    EXPECT_EQ(bindings.configuredKinds[kInputSlotPort1], kPortGamepad);
    EXPECT_EQ(bindings.configuredKinds[kInputSlotPort2], kPortGamepad);
    EXPECT_EQ(bindings.configuredKinds[kInputSlotExpansion], kExpansionNone);

    struct PadKeys {
        uint32_t first, second;  // 0: unbound
    };
    // The order is A, B, SELECT, START, UP, DOWN, LEFT, RIGHT and then the two rapid-fire buttons,
    // which have no default key.
    const PadKeys kPad1[kPadBindings] = {
        {HostKey::kKeypad3, 'k'},
        {HostKey::kKeypad2, 'j'},
        {HostKey::kTab, 'g'},
        {HostKey::kReturn, 'h'},
        {'w', HostKey::kUp},
        {'z', HostKey::kDown},
        {'a', HostKey::kLeft},
        {'s', HostKey::kRight},
        {0, 0},
        {0, 0},
    };
    for (int button = 0; button < kPadBindings; ++button) {
        SCOPED_TRACE(testing::Message() << "pad 1 button " << button);
        const ButtonConfig& binding = bindings.gamePads[0][button];
        // A button has either both keys or none, so the first key alone decides which count is
        // expected.
        EXPECT_EQ(binding.count, kPad1[button].first ? 2u : 0u);
        if (kPad1[button].first) {
            EXPECT_EQ(binding.kind[0], kBindKeyboard);
            EXPECT_EQ(binding.button[0], kPad1[button].first);
            EXPECT_EQ(binding.kind[1], kBindKeyboard);
            EXPECT_EQ(binding.button[1], kPad1[button].second);
        }
    }
    // Pads 2 to 4 start unbound, rapid fire included; the user has to configure them.
    for (int pad = 1; pad < kPads; ++pad)
        for (const ButtonConfig& button : bindings.gamePads[pad]) EXPECT_EQ(button.count, 0u) << "pad " << pad + 1;

    // One device's binding array beside the keys it should hold, so that arrays of different
    // lengths can go through one loop. The array's length is not known through the pointer; the
    // key list sets how far the loop goes.
    struct Table {
        const char* what;
        const ButtonConfig* bindings;
        std::vector<uint32_t> keys;
    };
    // Twelve buttons as three rows of four keys. Both power pads and the family trainer use the
    // same keys.
    const std::vector<uint32_t> kMat = {'o', 'p', '[', ']', 'k', 'l', ';', '\'', 'm', ',', '.', '/'};
    const Table kTables[] = {
        {"power pad 1", bindings.powerPads[0], kMat},
        {"power pad 2", bindings.powerPads[1], kMat},
        {"family trainer", bindings.familyTrainer, kMat},
        {"quiz king", bindings.quizKing, {'q', 'w', 'e', 'r', 't', 'y'}},
        {"hyper shot", bindings.hyperShot, {'q', 'w', 'e', 'r'}},
        {"mahjong", bindings.mahjong, {'q', 'w', 'e', 'r', 't', 'a', 's', 'd', 'f', 'g', 'h',
                                       'j', 'k', 'l', 'z', 'x', 'c', 'v', 'b', 'n', 'm'}},
        {"serial reader", bindings.serialReader, {'q', 'w', 'e', 'r', 't', 'y', 'u', 'i'}},
        {"family keyboard",
         bindings.familyKeyboard,
         {HostKey::F(1),
          HostKey::F(2),
          HostKey::F(3),
          HostKey::F(4),
          HostKey::F(5),
          HostKey::F(6),
          HostKey::F(7),
          HostKey::F(8),
          '1',
          '2',
          '3',
          '4',
          '5',
          '6',
          '7',
          '8',
          '9',
          '0',
          '-',
          '=',
          '\\',
          HostKey::kBackspace,
          HostKey::kEscape,
          'q',
          'w',
          'e',
          'r',
          't',
          'y',
          'u',
          'i',
          'o',
          'p',
          '`',
          '[',
          HostKey::kReturn,
          HostKey::kLeftControl,
          'a',
          's',
          'd',
          'f',
          'g',
          'h',
          'j',
          'k',
          'l',
          ';',
          '\'',
          ']',
          HostKey::kInsert,
          HostKey::kLeftShift,
          'z',
          'x',
          'c',
          'v',
          'b',
          'n',
          'm',
          ',',
          '.',
          '/',
          HostKey::kRightAlt,
          HostKey::kRightShift,
          HostKey::kLeftAlt,
          ' ',
          HostKey::kDelete,
          HostKey::kEnd,
          HostKey::kPageDown,
          HostKey::kUp,
          HostKey::kLeft,
          HostKey::kRight,
          HostKey::kDown}},
    };
    for (const Table& table : kTables) {
        SCOPED_TRACE(table.what);
        // Goes as far as the expected list, so a list that is too short would leave buttons
        // unchecked.
        for (size_t i = 0; i < table.keys.size(); ++i) {
            EXPECT_EQ(table.bindings[i].count, 1u) << "button " << i;
            EXPECT_EQ(table.bindings[i].kind[0], kBindKeyboard) << "button " << i;
            EXPECT_EQ(table.bindings[i].button[0], table.keys[i]) << "button " << i;
        }
    }
    // Entry 7 is the family keyboard, the longest list. Comparing its length with the real size
    // shows that the loop above covered every key. A table put in before it would move this index.
    EXPECT_EQ(kTables[7].keys.size(), static_cast<size_t>(kFamilyKeyboardKeys));
}

// A keyboard without a keypad plays too: every button of pad 1 has a second key, on the main
// keyboard. No second key is a command key with any modifier, nor one of the keys the poll reads
// itself (the palette adjustment's minus, equals and keypad keys); the first keys are no command
// key without modifiers (Return is START, Alt+Return the full-screen switch).
TEST_F(InputTablesTest, EveryPad1ButtonHasASecondKeyThatNoCommandUses) {
    constexpr uint16_t kKeypadFirst = 256, kKeypadLast = 272;  // SDL's keypad symbols, Enter and "=" included
    const std::vector<uint32_t> kPollKeys = {HostKey::kMinus, HostKey::kEquals, HostKey::kKeypadMinus,
                                             HostKey::kKeypadPlus};
    // Two lists, because the two keys of a button are held to different rules. A command on
    // Shift+F5 puts F5 in the first list and nothing in the second. Both start with the keys the
    // poll reads by itself, which no binding would reveal.
    std::vector<uint32_t> anyModifier = kPollKeys, plain = kPollKeys;
    for (int command = 0; command < kCommandKeyCount; ++command) {
        const ButtonConfig& binding = bindings.commandKeys[command];
        for (uint32_t i = 0; i < binding.count; ++i) {
            if (binding.kind[i] != kBindKeyboard) continue;
            // Drops the modifier and keeps the key symbol, so a second pad key is refused even if
            // a command uses it only together with Shift or Alt.
            anyModifier.push_back(binding.button[i] & 0xFFFF);
            // Takes the bindings that have no modifier. Alt+Return is left out here, which is why
            // Return may be START.
            if (binding.button[i] >> kModifierShiftBits == kModifierNone) plain.push_back(binding.button[i]);
        }
    }
    // The loop must have found at least one plain command key; otherwise the counts of zero below
    // would prove very little.
    ASSERT_GT(plain.size(), kPollKeys.size());
    auto count = [](const std::vector<uint32_t>& keys, uint32_t key) {
        return std::count(keys.begin(), keys.end(), key);
    };
    // The eight real buttons. The two rapid-fire bindings after them have no keys by default and
    // are left out.
    for (int button = kPadBindA; button <= kPadBindRight; ++button) {
        SCOPED_TRACE(testing::Message() << "pad 1 button " << button);
        const ButtonConfig& binding = bindings.gamePads[0][button];
        ASSERT_EQ(binding.count, 2u);
        EXPECT_EQ(binding.kind[0], kBindKeyboard);
        EXPECT_EQ(binding.kind[1], kBindKeyboard);
        uint32_t first = binding.button[0], second = binding.button[1];
        EXPECT_NE(first, second);
        EXPECT_FALSE(second >= kKeypadFirst && second <= kKeypadLast) << "on the keypad: " << second;
        EXPECT_EQ(count(anyModifier, second), 0) << "key " << second << " is a command's";
        EXPECT_EQ(count(plain, first), 0) << "key " << first << " is a command's";
        for (int other = kPadBindA; other <= kPadBindRight; ++other) {
            if (other == button) continue;
            const ButtonConfig& theirs = bindings.gamePads[0][other];
            // Both keys of this button against both keys of the other, so a first key may not turn
            // up as another button's second key either.
            for (uint32_t i = 0; i < 2; ++i) {
                EXPECT_NE(binding.button[i], theirs.button[0]) << "shared with button " << other;
                EXPECT_NE(binding.button[i], theirs.button[1]) << "shared with button " << other;
            }
        }
    }
}

// A file written before the pause keys existed holds empty bindings in their slots: they take
// their defaults, while every binding the file does hold stays as it was.
TEST_F(InputTablesTest, OlderFileWithoutThePauseKeysGetsTheirDefaults) {
    struct Case {
        const char* what;
        bool pauseStored;
    };
    // The second case has a pause key in the file but no frame-advance key, which shows that the
    // slots are filled one by one and not as a pair.
    const Case kCases[] = {{"older file", false}, {"pause rebound to P", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Every slot starts as an empty binding with a count of 0, and so do the ones that are not
        // filled below.
        std::vector<ButtonConfig> stored(kCommandKeySlots);
        // Commands 0 to 42 are those up to "exit". Pause and frame advance, 43 and 44, stay empty
        // as in an older file.
        for (int command = 0; command < 43; ++command) stored[command] = bindings.commandKeys[command];
        // F6 in place of the default F5, so a file's binding that was replaced by its default
        // would show.
        stored[kCommandKeySaveState] = KeyBinding(HostKey::F(6));
        if (c.pauseStored) stored[kCommandKeyPause] = KeyBinding('p');
        std::vector<uint8_t> file;
        // The record has the full size of the table. What makes the file old is the empty slots,
        // not a shorter record, which the loader would refuse.
        AppendRecord(&file, "CKeys", stored.data(), static_cast<int32_t>(stored.size() * sizeof(ButtonConfig)));
        TemporaryDirectory directory;
        ASSERT_FALSE(directory.Path().empty());
        std::string path = directory.File("kestalune.cfg");
        WriteWholeFile(path, file);

        // Each round starts from the defaults. Without this, the second case would begin with the
        // bindings left by the first.
        ResetInputBindings();
        LoadConfig(path.c_str(), kMainConfig);
        EXPECT_EQ(bindings.commandKeys[kCommandKeyFrameAdvance].count, 0u) << "the file is read as it is";
        // This is the step that fills the empty slots, after the file has been read. LoadConfig
        // alone leaves them empty, as the line above shows.
        SetupInputDevices(nullptr, 0);
        EXPECT_EQ(bindings.commandKeys[kCommandKeySaveState].button[0], HostKey::F(6));
        EXPECT_EQ(bindings.commandKeys[kCommandKeySaveState].count, 1u);
        EXPECT_EQ(bindings.commandKeys[kCommandKeyPause].count, 1u);
        EXPECT_EQ(bindings.commandKeys[kCommandKeyPause].button[0], c.pauseStored ? 'p' : HostKey::kPause);
        EXPECT_EQ(bindings.commandKeys[kCommandKeyFrameAdvance].count, 1u);
        EXPECT_EQ(bindings.commandKeys[kCommandKeyFrameAdvance].button[0], HostKey::kBackslash);
        // Slot 45, the first one without a command: filling in defaults must not run past the
        // named commands.
        EXPECT_EQ(bindings.commandKeys[kCommandKeyPause + 2].count, 0u) << "unnamed slots stay empty";
    }
}

// The input keys sit between "erendlinev" and "_stretchx", in their order, each of its full size.
TEST_F(InputTablesTest, RecordsStandInTheirPlaceWithTheirSizes) {
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.Path().empty());
    std::string path = ConfigPath(directory.Path());
    ASSERT_TRUE(SaveConfig(path.c_str(), kMainConfig));
    // A binding takes 64 bytes, so the sizes follow from the tables: 256 command slots give 16384,
    // four pads of ten buttons 2560, two mats of twelve 1536, and 72 keyboard keys 4608.
    // "UsrInputType" is three 32-bit kinds. The loader compares sizes, so a change in one of them
    // would make it pass over that record in existing files.
    const Record kExpected[] = {
        {"erendlinev", 8},        {"CKeys", 16384},         {"UsrInputType", 12},      {"powerpadsc", 1536},
        {"QuizKingButtons", 384}, {"FTrainerButtons", 768}, {"HyperShotButtons", 256}, {"MahjongButtons", 1344},
        {"GamePadConfig", 2560},  {"fkbmap", 4608},         {"_stretchx", 4},
    };
    std::vector<Record> records = Records(ReadWholeFile(path));
    size_t first = 0;
    while (first < records.size() && records[first].name != "erendlinev") ++first;
    // This also stops the test if "erendlinev" was not found: first is then the number of records,
    // and the sum is too large. The loop below can therefore index without a check.
    ASSERT_LE(first + std::size(kExpected), records.size());
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        EXPECT_EQ(records[first + i].name, kExpected[i].name);
        EXPECT_EQ(records[first + i].length, kExpected[i].length) << kExpected[i].name;
    }
}

TEST_F(InputTablesTest, BindingsRoundTripThroughTheFile) {
    // A table's address in bindings and its size. The address stays valid across the reset and the
    // load, as both work on the same global object.
    struct Stored {
        void* table;
        size_t size;
    };
    const Stored kStored[] = {
        {bindings.commandKeys, sizeof bindings.commandKeys},
        {bindings.configuredKinds, sizeof bindings.configuredKinds},
        {bindings.powerPads, sizeof bindings.powerPads},
        {bindings.quizKing, sizeof bindings.quizKing},
        {bindings.familyTrainer, sizeof bindings.familyTrainer},
        {bindings.hyperShot, sizeof bindings.hyperShot},
        {bindings.mahjong, sizeof bindings.mahjong},
        {bindings.gamePads, sizeof bindings.gamePads},
        {bindings.familyKeyboard, sizeof bindings.familyKeyboard},
    };
    // Every byte of every stored table takes a value of its own, identities and spare words included.
    std::vector<std::vector<uint8_t>> changed;
    int seed = 0;
    for (const Stored& stored : kStored) {
        uint8_t* bytes = static_cast<uint8_t*>(stored.table);
        // The step of 7 gives 256 different values before it repeats, so a shifted table is
        // noticed. The seed adds 11 for each table, so a swapped one is noticed too: the first
        // table begins 3, 10, 17 and the second 14, 21, 28.
        for (size_t i = 0; i < stored.size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3 + seed);
        // A copy of its own, because the reset below overwrites the tables themselves.
        changed.emplace_back(bytes, bytes + stored.size);
        seed += 11;
    }

    TemporaryDirectory directory;
    ASSERT_FALSE(directory.Path().empty());
    std::string path = ConfigPath(directory.Path());
    ASSERT_TRUE(SaveConfig(path.c_str(), kMainConfig));
    ResetInputBindings();
    // Entry 7 is the gamepads. If the reset had changed nothing, the comparison after loading
    // would succeed even without a file.
    ASSERT_NE(memcmp(bindings.gamePads, changed[7].data(), changed[7].size()), 0);
    LoadConfig(path.c_str(), kMainConfig);
    for (size_t i = 0; i < std::size(kStored); ++i)
        EXPECT_EQ(memcmp(kStored[i].table, changed[i].data(), kStored[i].size), 0) << "table " << i;
}

TEST_F(InputTablesTest, RecordOfTheWrongSizeKeepsTheDefaults) {
    std::vector<uint8_t> file;
    // One binding short of the full table, and all zero. Had the loader copied it, pad 1's A
    // button would have lost its keys.
    ButtonConfig shortPads[kPads * kPadBindings - 1] = {};
    AppendRecord(&file, "GamePadConfig", shortPads, sizeof shortPads);
    int32_t twoKinds[2] = {kPortZapper, kPortZapper};
    // Two kinds where the table has three. A good record with the same name follows, so the loader
    // must refuse this one, step over its data by the stored length and go on reading.
    AppendRecord(&file, "UsrInputType", twoKinds, sizeof twoKinds);
    int32_t kinds[3] = {kPortArkanoid, kPortNone, kExpansionMahjong};
    AppendRecord(&file, "UsrInputType", kinds, sizeof kinds);
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.Path().empty());
    std::string path = directory.File("kestalune.cfg");
    WriteWholeFile(path, file);
    LoadConfig(path.c_str(), kMainConfig);
    // The default keys of A are intact, so the short record was not copied even in part.
    EXPECT_EQ(bindings.gamePads[0][kPadBindA].button[0], HostKey::kKeypad3);
    EXPECT_EQ(bindings.gamePads[0][kPadBindA].button[1], 'k');
    EXPECT_EQ(bindings.gamePads[0][kPadBindA].count, 2u);
    EXPECT_EQ(bindings.configuredKinds[0], kPortArkanoid) << "the record of the right size is taken";
    EXPECT_EQ(bindings.configuredKinds[1], kPortNone);
    EXPECT_EQ(bindings.configuredKinds[2], kExpansionMahjong);
}

TEST_F(InputTablesTest, InputOptionsChooseThePortDevices) {
    struct Case {
        const char* input1;
        const char* input2;
        const char* fcexp;
        int port1, port2, expansion;
    };
    // One row of option words and the kinds they stand for. Each row gives all three options, so
    // nothing is carried over from the row before.
    const Case kCases[] = {
        {"gamepad", "gamepad", "none", kPortGamepad, kPortGamepad, kExpansionNone},
        {"zapper", "none", "4player", kPortZapper, kPortNone, kExpansionFourPlayer},
        {"powerpada", "powerpadb", "fkb", kPortPowerPadA, kPortPowerPadB, kExpansionKeyboard},
        {"arkanoid", "zapper", "arkanoid", kPortArkanoid, kPortZapper, kExpansionArkanoid},
        {"none", "arkanoid", "shadow", kPortNone, kPortArkanoid, kExpansionShadowGun},
        {"gamepad", "gamepad", "hypershot", kPortGamepad, kPortGamepad, kExpansionHyperShot},
        {"gamepad", "gamepad", "mahjong", kPortGamepad, kPortGamepad, kExpansionMahjong},
        {"gamepad", "gamepad", "quizking", kPortGamepad, kPortGamepad, kExpansionQuizKing},
        {"gamepad", "gamepad", "ftrainera", kPortGamepad, kPortGamepad, kExpansionFamilyTrainerA},
        {"gamepad", "gamepad", "ftrainerb", kPortGamepad, kPortGamepad, kExpansionFamilyTrainerB},
        {"gamepad", "gamepad", "oekakids", kPortGamepad, kPortGamepad, kExpansionOekaKids},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.input1 << " " << c.input2 << " " << c.fcexp);
        Apply({"kestalune", "-input1", c.input1, "-input2", c.input2, "-fcexp", c.fcexp, "game.nes"});
        EXPECT_EQ(bindings.configuredKinds[kInputSlotPort1], c.port1);
        EXPECT_EQ(bindings.configuredKinds[kInputSlotPort2], c.port2);
        EXPECT_EQ(bindings.configuredKinds[kInputSlotExpansion], c.expansion);
        // The option changes the configured kinds alone. This call makes them the active ones, and
        // the next plugs those into the core, where the last three checks look for them.
        UseConfiguredInputKinds();
        SetupInputDevices(nullptr, 0);
        EXPECT_EQ(input.portKind[0], c.port1);
        EXPECT_EQ(input.portKind[1], c.port2);
        EXPECT_EQ(input.expansionKind, c.expansion);
    }
}

// The address and the extra value each device is expected to get in its slot.
TEST_F(InputTablesTest, EachDeviceGetsItsDataArea) {
    struct Case {
        int port1, port2, expansion;
        const void* data1;
        int extra1;
        const void* data2;
        const void* expansionData;
        int expansionExtra;
    };
    // Both gamepads share the one pad word, and the pointing devices share the one mouse record.
    // The power pads have a word for each port, chosen by the port and not by the model: pad B on
    // port 1 gets word 0. The light guns and the drawing tablet get 1 as the extra value, the
    // paddle gets 0, and the four-player adapter gets no area of its own.
    const Case kCases[] = {
        {kPortGamepad, kPortGamepad, kExpansionNone, &mapping.padWord, 0, &mapping.padWord, nullptr, 0},
        {kPortZapper, kPortArkanoid, kExpansionShadowGun, &mapping.mouse, 1, &mapping.mouse, &mapping.mouse, 1},
        {kPortPowerPadA, kPortPowerPadB, kExpansionKeyboard, &mapping.powerPadWords[0], 0, &mapping.powerPadWords[1],
         mapping.familyKeyboardKeys, 0},
        {kPortPowerPadB, kPortNone, kExpansionArkanoid, &mapping.powerPadWords[0], 0, nullptr, &mapping.mouse, 0},
        {kPortNone, kPortGamepad, kExpansionOekaKids, nullptr, 0, &mapping.padWord, &mapping.mouse, 1},
        {kPortGamepad, kPortGamepad, kExpansionQuizKing, &mapping.padWord, 0, &mapping.padWord, &mapping.expansionWord,
         0},
        {kPortGamepad, kPortGamepad, kExpansionBarcode, &mapping.padWord, 0, &mapping.padWord, &mapping.barcode, 0},
        {kPortGamepad, kPortGamepad, kExpansionFourPlayer, &mapping.padWord, 0, &mapping.padWord, nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.port1 << " " << c.port2 << " " << c.expansion);
        // Set directly, because the configured kinds play no part here: SetupInputDevices goes by
        // the active ones.
        mapping.activeKinds[0] = c.port1;
        mapping.activeKinds[1] = c.port2;
        mapping.activeKinds[2] = c.expansion;
        SetupInputDevices(nullptr, 0);
        // The pointers themselves are compared, not what they point to: the core has to read the
        // very memory the poll writes.
        EXPECT_EQ(input.portData[0], c.data1);
        EXPECT_EQ(input.portExtra[0], c.extra1);
        EXPECT_EQ(input.portData[1], c.data2);
        EXPECT_EQ(input.expansionData, c.expansionData);
        EXPECT_EQ(input.expansionExtra, c.expansionExtra);
    }
}

// The pad word reaches the console's shift registers: pads 1 and 3 on port 1, 2 and 4 on port 2.
TEST_F(InputTablesTest, PadWordReachesThePorts) {
    UseConfiguredInputKinds();
    SetupInputDevices(nullptr, 0);
    // A different single bit in each byte, so that two pads changed round, or one read twice,
    // would show.
    mapping.padWord = 0x08040201;
    // Splits the word from the lowest byte upwards: 0x01 to pad 1, 0x02 to pad 2, 0x04 to pad 3
    // and 0x08 to pad 4.
    UpdateInput();
    EXPECT_EQ(input.pads[0], 0x01);
    EXPECT_EQ(input.pads[1], 0x02);
    EXPECT_EQ(input.pads[2], 0x04);
    EXPECT_EQ(input.pads[3], 0x08);
}

TEST_F(InputTablesTest, UnknownNamesAndTheLastArgumentChangeNothing) {
    // Moves port 1 and the expansion port away from their defaults, so that a fall back to the
    // default can be told from leaving the kind as it was.
    Apply({"kestalune", "-input1", "zapper", "-fcexp", "fkb", "game.nes"});
    // None of these words names a device the options accept, and the last -input2 has just the
    // game's name behind it. The kinds set by the line above must stay.
    Apply({"kestalune", "-input1", "Zapper2", "-input2", "joystick", "-fcexp", "barcode", "-input2", "game.nes"});
    EXPECT_EQ(bindings.configuredKinds[kInputSlotPort1], kPortZapper);
    EXPECT_EQ(bindings.configuredKinds[kInputSlotPort2], kPortGamepad);
    EXPECT_EQ(bindings.configuredKinds[kInputSlotExpansion], kExpansionKeyboard)
        << "the readers are for game records only";
}

// Without a window to capture in, each option asks for its first input and gives up, keeping
// every binding.
TEST_F(InputTablesTest, ButtonConfigurationOptionsStartTheirCaptures) {
    // A copy of all the tables, taken before the options run, for the comparison at the end.
    InputTables::Bindings before = bindings;
    testing::internal::CaptureStdout();
    Apply({"kestalune", "-inputcfg", "gamepad1", "-ckconfig", "save_state", "game.nes"});
    std::string printed = testing::internal::GetCapturedStdout();
    // The prompt names the input being asked for and, in brackets, which of its alternatives: 1 is
    // the first.
    EXPECT_NE(printed.find("GamePad #1: A (1)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("save_state (1)"), std::string::npos) << printed;
    // Compares all the tables at once, so a capture that gave up but cleared or changed a binding
    // somewhere else would be found as well.
    EXPECT_EQ(memcmp(&before, &bindings, sizeof bindings), 0);
}

TEST_F(InputTablesTest, FourPlayerSwitchFollowsNofs) {
    Apply({"kestalune", "-nofs", "1", "game.nes"});
    // The option is stored on the host's side; the core learns of it when the devices are set up,
    // so this call is needed after each change.
    SetupInputDevices(nullptr, 0);
    EXPECT_EQ(input.fourPlayerOff, 1);
    // Switching back to 0 shows that the value is passed on every time and not just when it is on.
    Apply({"kestalune", "-nofs", "0", "game.nes"});
    SetupInputDevices(nullptr, 0);
    EXPECT_EQ(input.fourPlayerOff, 0);
}

TEST_F(InputTablesTest, GameRecordOverridesAndDamagedKinds) {
    GameInfo game{};
    game.port0Device = -1;
    game.port1Device = kPortZapper;
    // A barcode reader cannot be chosen with -fcexp, but a game's record may ask for one.
    game.expansionDevice = kExpansionBarcode;
    game.kind = kGameVsUnisystem;
    game.inputHint = 1;
    // Changes the active kinds and leaves the configured ones alone, which is what makes the
    // return below possible.
    ChooseInputKindsForGame(&game);
    EXPECT_EQ(mapping.activeKinds[0], kPortGamepad) << "-1 keeps the configured device";
    EXPECT_EQ(mapping.activeKinds[1], kPortZapper);
    EXPECT_EQ(mapping.activeKinds[2], kExpansionBarcode);
    EXPECT_EQ(mapping.gameKind, kGameVsUnisystem);
    EXPECT_EQ(mapping.inputHint, 1);
    UseConfiguredInputKinds();
    // The zapper came from the game's record; the configured gamepad was underneath all along.
    EXPECT_EQ(mapping.activeKinds[1], kPortGamepad) << "closing the game goes back to the configured kinds";
    EXPECT_EQ(mapping.activeKinds[2], kExpansionNone);

    // Kinds no device has, from a damaged file or record, plug in nothing.
    bindings.configuredKinds[0] = 77;
    bindings.configuredKinds[2] = 99;
    // The check is made when the kinds are taken over, so a bad number in the configuration does
    // not become active. The good kind of port 2 is kept.
    UseConfiguredInputKinds();
    EXPECT_EQ(mapping.activeKinds[0], kPortNone);
    EXPECT_EQ(mapping.activeKinds[1], kPortGamepad);
    EXPECT_EQ(mapping.activeKinds[2], kExpansionNone);
    game.port1Device = 6;
    game.expansionDevice = 13;
    // The kinds from a game's record pass the same kind of check: 6 is no port device and 13 no
    // expansion device, so both give "none" and not the configured kind.
    ChooseInputKindsForGame(&game);
    EXPECT_EQ(mapping.activeKinds[1], kPortNone);
    EXPECT_EQ(mapping.activeKinds[2], kExpansionNone);
}

}  // namespace
