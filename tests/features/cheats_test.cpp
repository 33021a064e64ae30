/*
 * Checks the cheat engine and the Game Genie overlay through their public calls. The cheat list,
 * the search's originals and the read handlers are global, so each fixture sets up what its tests
 * need and clears up afterwards. List tests go from a file or AddCheat to the stored entries, then
 * to what the entries do: poke registered RAM or stand in front of a ROM read handler. Search
 * tests take a snapshot, change RAM and look at which addresses remain. The code decoders are
 * plain functions and need no fixture.
 */
#include "features/cheats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/file_io.h"
#include "media/game_path.h"
#include "test_support.h"

namespace {

using test_support::ReadWholeFile;
using test_support::TemporaryDirectory;

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    test_support::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// ReadRom gives this byte at whatever address it is asked for, so a test changes what the ROM
// holds by assigning here, and a read that returns something else must have come from a cheat.
uint8_t romByte = 0x22;
uint8_t ReadRom(uint16_t) {
    return romByte;
}

// Each test starts with an empty list, 2 KiB of RAM registered at $0000 and a ROM read handler
// over $8000-$FFFF.
class CheatsTest : public ::testing::Test {
  protected:
    // The list is emptied first because it is global and may hold entries from elsewhere. RAM and
    // the ROM handler are in place before the hooks are rebuilt, since a substitute stands in
    // front of the handler that is there and gives it back later.
    void SetUp() override {
        SaveCheats(nullptr, true);
        ResetCheatPages();
        memset(ram, 0, sizeof ram);
        AddCheatRam(2, 0x0000, ram);
        SetReadHandler(0x8000, 0xFFFF, ReadRom);
        romByte = 0x22;
        RebuildCheatHooks();
    }
    // With true the list is emptied and its changes are discarded, so no test leaves a cheat file
    // or a hook behind.
    void TearDown() override { SaveCheats(nullptr, true); }

    // Copies the entries in list order, so an index here is also the index that ToggleCheat,
    // GetCheat and DeleteCheat take. The callback captures nothing and reaches the vector through
    // its data pointer; returning true asks for the next entry.
    std::vector<CheatInfo> List() {
        std::vector<CheatInfo> list;
        ListCheats(
            [](int, const CheatInfo& info, void* data) {
                static_cast<std::vector<CheatInfo>*>(data)->push_back(info);
                return true;
            },
            &list);
        return list;
    }

    uint8_t ram[0x800];
    TemporaryDirectory folder;
};

// A line is optional marks, then hex fields, then the name. S makes a read substitute, C announces
// a compare field after the value, and a colon before the address means switched off. So
// "SC:8123:45:67:Lives" is a disabled substitute of $45 at $8123 that acts where the ROM holds
// $67.
TEST_F(CheatsTest, FileLinesLoadAsTheirFieldsSay) {
    struct Case {
        const char* line;
        uint16_t address;
        uint8_t value;
        // An int, because 0 to 255 are all real compare values and -1 has to mean that there is
        // none.
        int compare;
        int type;
        bool enabled;
        const char* name;
    };
    const Case kCases[] = {
        {"SC:8123:45:67:Lives", 0x8123, 0x45, 0x67, kCheatReadSubstitute, false, "Lives"},
        {"0300:09:Health", 0x0300, 0x09, -1, kCheatOldStyle, true, "Health"},
        {":0301:0a:Off", 0x0301, 0x0A, -1, kCheatOldStyle, false, "Off"},
        {"S9000:ab:Read", 0x9000, 0xAB, -1, kCheatReadSubstitute, true, "Read"},
        // Short fields: the name is what follows them, here nothing.
        {"1:2", 0x0001, 0x02, -1, kCheatOldStyle, true, ""},
        {"C1:2:3", 0x0001, 0x02, 0x03, kCheatOldStyle, true, ""},
        // Control characters become spaces; UTF-8 stays as it is.
        {"0302:01:a\tb", 0x0302, 0x01, -1, kCheatOldStyle, true, "a b"},
        {"0303:02:Vie infinie \xC3\x97", 0x0303, 0x02, -1, kCheatOldStyle, true, "Vie infinie \xC3\x97"},
    };
    std::string text;
    // The lines end in CR LF here and in LF in the other tests; neither character may end up in a
    // name, not even as a space.
    for (const Case& c : kCases) text += std::string(c.line) + "\r\n";
    // Lines that do not parse are skipped.
    text += "garbage\n\n0300\nS\nzz:zz:zz\n";
    std::string path = folder.File("list.cht");
    WriteText(path, text);
    LoadCheats(path.c_str());

    std::vector<CheatInfo> list = List();
    // Stops the test on a mismatch, since the loop below uses the list's indexes on kCases. An
    // equal size also shows that the five junk lines added nothing.
    ASSERT_EQ(list.size(), std::size(kCases));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(kCases[i].line);
        EXPECT_EQ(list[i].address, kCases[i].address);
        EXPECT_EQ(list[i].value, kCases[i].value);
        EXPECT_EQ(list[i].compare, kCases[i].compare);
        EXPECT_EQ(list[i].type, kCases[i].type);
        EXPECT_EQ(list[i].enabled, kCases[i].enabled);
        EXPECT_STREQ(list[i].name, kCases[i].name);
    }
}

// The text is already in the form the writer uses: lower-case hex, four address digits, two value
// digits and LF. That is why it can be compared byte for byte; a short line such as "1:2" would
// load but not come back the same.
TEST_F(CheatsTest, SavedListReadsBackTheSame) {
    const std::string text =
        "SC:8123:45:67:Lives\n"
        "0300:09:Health\n"
        ":0301:0a:Off\n"
        "S9000:ab:Read\n"
        "0303:02:Vie infinie \xC3\x97\n";
    std::string first = folder.File("first.cht"), second = folder.File("second.cht");
    WriteText(first, text);
    LoadCheats(first.c_str());
    // A save to a path given by the caller writes the file even though nothing was edited since
    // the load, unlike a save to the game's own file.
    SaveCheats(second.c_str());
    EXPECT_EQ(ReadText(second), text);
    EXPECT_EQ(CheatCount(), 0) << "saving empties the list";
}

TEST_F(CheatsTest, CutAndOverlongLinesLoadWithoutGarbage) {
    std::string path = folder.File("cut.cht");
    // An over-long line counts once; the file ends in the middle of a field.
    WriteText(path, "0300:01:" + std::string(5000, 'x') + "\n0301:02:Next\n0302:0");
    LoadCheats(path.c_str());
    std::vector<CheatInfo> list = List();
    ASSERT_EQ(list.size(), 3u);
    // The first 2047 characters of the line are kept, and "0300:01:" takes 8 of them, which leaves
    // 2039 for the name. The rest of the 5008 characters must not turn into another entry.
    EXPECT_EQ(strlen(list[0].name), 2047u - 8u);
    EXPECT_STREQ(list[1].name, "Next");
    // The last line, "0302:0", has neither a second value digit nor a closing colon, yet it counts
    // as an entry because an address and a value can be read from it.
    EXPECT_EQ(list[2].address, 0x0302);
    EXPECT_EQ(list[2].value, 0);
}

TEST_F(CheatsTest, FailedSaveKeepsTheOldFileAndSaysSo) {
    std::string path = folder.File("keep.cht");
    WriteText(path, "0300:09:Health\n");
    LoadCheats(path.c_str());
    // Makes the list differ from the file, so that a write that got through, whole or in part,
    // would show in the final comparison.
    AddCheat("More", 0x0301, 0x05, -1, kCheatOldStyle);
    FailAtomicWritesAfter(4);
    testing::internal::CaptureStdout();
    SaveCheats(path.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    // Switched back before the checks, because the setting is global and would make later saves
    // fail too.
    FailAtomicWritesAfter(-1);
    EXPECT_NE(printed.find("Error saving cheats."), std::string::npos) << printed;
    EXPECT_EQ(ReadText(path), "0300:09:Health\n");
}

TEST_F(CheatsTest, TheGamesFileIsWrittenOnlyWhenChangedAndDeletedWhenEmptied) {
    SetBaseDirectory(folder.Path().c_str());
    std::filesystem::create_directories(folder.File("cheats"));
    std::string game = folder.File("game.nes");
    // Only the name matters, and game.nes is never created. The split must come before
    // ComposePath, which builds cheats/game.cht from the base directory and this name.
    SplitGamePath(game.c_str());
    std::string path = ComposePath(kPathCheats, 0, nullptr);
    ASSERT_EQ(path, folder.File("cheats/game.cht"));

    WriteText(path, "0300:09:Health\n");
    LoadCheats();
    SaveCheats();  // unchanged: not rewritten
    EXPECT_EQ(ReadText(path), "0300:09:Health\n");

    // Saving empties the list, also when it writes nothing or discards the changes, so each step
    // has to load the file again before it edits entry 0.
    LoadCheats();
    ToggleCheat(0);
    SaveCheats(nullptr, true);  // discarded
    EXPECT_EQ(ReadText(path), "0300:09:Health\n");

    LoadCheats();
    ToggleCheat(0);
    SaveCheats();
    // Switching the entry off shows as the leading colon; the rest of the line stays the same.
    EXPECT_EQ(ReadText(path), ":0300:09:Health\n");

    LoadCheats();
    EXPECT_TRUE(DeleteCheat(0));
    SaveCheats();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Of the four entries only the first may write: the second is switched off, the third has no RAM
// behind its address, and the fourth acts on reads instead. RAM is registered at $0000, so an
// index into ram is the address itself.
TEST_F(CheatsTest, RamCheatsPokeEveryFrameOnlyInRegisteredRam) {
    AddCheat("Lives", 0x0300, 9, -1, kCheatOldStyle);
    AddCheat("Off", 0x0301, 7, -1, kCheatOldStyle);
    ToggleCheat(1);
    AddCheat("Nowhere", 0x6000, 5, -1, kCheatOldStyle);  // no RAM registered there
    AddCheat("Read", 0x0302, 4, -1, kCheatReadSubstitute);
    ApplyRamCheats();
    EXPECT_EQ(ram[0x300], 9);
    EXPECT_EQ(ram[0x301], 0);
    EXPECT_EQ(ram[0x302], 0);
    // Stands for the game overwriting the value; the next pass has to put 9 back, so a poke is not
    // a one-time write.
    ram[0x300] = 1;
    ApplyRamCheats();
    EXPECT_EQ(ram[0x300], 9);
}

TEST_F(CheatsTest, RamPagesPastTheMapAreNotRegistered) {
    // Static because its pages stay registered when the test returns: they are reset in SetUp, not
    // in TearDown.
    static uint8_t top[8 * 0x400];
    memset(top, 0x5A, sizeof top);
    AddCheatRam(8, 0xF000, top);  // only $F000-$FFFF fits
    ResetSearch();
    // The 2048 bytes registered by SetUp plus the four 1 KiB pages from $F000 to $FFFF make 6144.
    // The other four pages would lie at $10000 and above, and must not wrap round to $0000.
    EXPECT_EQ(CountSearchResults(), 0x800 + 0x1000);
}

TEST_F(CheatsTest, ReadSubstitutesFollowTheirCompareValue) {
    struct Case {
        const char* what;
        int compare;
        uint8_t romValue;
        uint8_t expected;
    };
    const Case kCases[] = {
        {"no compare", -1, 0x22, 0x99},
        {"compare matches", 0x22, 0x22, 0x99},
        {"compare differs", 0x44, 0x22, 0x22},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Without this the cheat of the first case, which has no compare, would still be first on
        // $9001 and would answer $99 in the last case too.
        SaveCheats(nullptr, true);
        romByte = c.romValue;
        AddCheat("x", 0x9001, 0x99, c.compare, kCheatReadSubstitute);
        // Fetches the handler installed at this moment and calls it, so the check covers both the
        // hook and what it returns.
        EXPECT_EQ(GetReadHandler(0x9001)(0x9001), c.expected);
        EXPECT_EQ(GetReadHandler(0x9002)(0x9002), c.romValue) << "the next address is untouched";
    }
    SaveCheats(nullptr, true);
    EXPECT_EQ(GetReadHandler(0x9001), ReadRom) << "emptying the list restores the handler";
}

TEST_F(CheatsTest, OnlyTheFirstOfTwoSubstitutesOnOneAddressActs) {
    AddCheat("first", 0x9000, 0x01, -1, kCheatReadSubstitute);
    AddCheat("second", 0x9000, 0x02, -1, kCheatReadSubstitute);
    EXPECT_EQ(GetReadHandler(0x9000)(0x9000), 0x01);
    ToggleCheat(0);
    EXPECT_EQ(GetReadHandler(0x9000)(0x9000), 0x02);
    ToggleCheat(1);
    // With both entries off the very same function pointer is back, not a hook that merely passes
    // the read on.
    EXPECT_EQ(GetReadHandler(0x9000), ReadRom);
}

TEST_F(CheatsTest, EditsChangeOnlyWhatTheyName) {
    AddCheat("Lives", 0x0300, 9, -1, kCheatOldStyle);
    // The arguments after the index are name, address, value, compare, enabled and type. A null
    // name and the -1 given for address, value and enabled leave those as they are, while type 1
    // turns the poke into a read substitute.
    EXPECT_TRUE(ModifyCheat(0, nullptr, -1, -1, 0x12, -1, 1));
    CheatInfo info;
    ASSERT_TRUE(GetCheat(0, &info));
    EXPECT_STREQ(info.name, "Lives");
    EXPECT_EQ(info.address, 0x0300);
    EXPECT_EQ(info.value, 9);
    EXPECT_EQ(info.compare, 0x12);
    EXPECT_EQ(info.type, kCheatReadSubstitute);
    EXPECT_TRUE(info.enabled);
    // A compare that would not fit the file keeps the old one.
    EXPECT_TRUE(ModifyCheat(0, "Lives 2", 0x0301, 3, 1000, 0, 0));
    ASSERT_TRUE(GetCheat(0, &info));
    EXPECT_STREQ(info.name, "Lives 2");
    EXPECT_EQ(info.address, 0x0301);
    EXPECT_EQ(info.compare, 0x12);
    EXPECT_FALSE(info.enabled);
    // Past the end: nothing.
    EXPECT_FALSE(ModifyCheat(1, "x", 1, 1, 1, 1, 1));
    EXPECT_FALSE(DeleteCheat(1));
    EXPECT_EQ(ToggleCheat(1), -1);
    EXPECT_FALSE(GetCheat(-1, &info));
}

TEST(GameGenieCodes, DecodeAsTheLettersSay) {
    struct Case {
        const char* code;
        uint16_t address;
        uint8_t value;
        int compare;
    };
    // Each letter is four bits: A is 0, P is 1, Z is 2, E is 8, U is 11 and N is 15. In UZAPAE, U
    // gives value bits $83, Z gives $20 and the last E gives $08, together $AB; P in letter 3 adds
    // $1000 to $8000, which makes $9000.
    const Case kCases[] = {
        {"AAAAAA", 0x8000, 0x00, -1},     {"NNNNNN", 0xFFFF, 0xFF, -1},
        {"NNNNNNNN", 0xFFFF, 0xFF, 0xFF}, {"PAAAAA", 0x8000, 0x01, -1},  // letter 0, low bits: value bits 0-2
        {"EAAAAA", 0x8000, 0x80, -1},                                    // letter 0, bit 3: value bit 7
        {"APAAAA", 0x8000, 0x10, -1},                                    // letter 1, low bits: value bits 4-6
        {"AEAAAA", 0x8080, 0x00, -1},                                    // letter 1, bit 3: address bit 7
        {"AAEAAA", 0x8000, 0x00, -1},                                    // letter 2, bit 3: not used
        {"AAAEAA", 0x8008, 0x00, -1},                                    // letter 3, bit 3: address bit 3
        {"AAAAEA", 0x8800, 0x00, -1},                                    // letter 4, bit 3: address bit 11
        {"AAAAAE", 0x8000, 0x08, -1},      // letter 5, bit 3: value bit 3 in a 6-letter code
        {"AAAAAEAA", 0x8000, 0x00, 0x08},  // ... but compare bit 3 in an 8-letter one
        {"AAAAAAAE", 0x8000, 0x08, 0x00},  // letter 7, bit 3: value bit 3
        {"UZAPAE", 0x9000, 0xAB, -1},     {"uzapae", 0x9000, 0xAB, -1},  // either case
        {"A1AAAA", 0x8000, 0x00, -1},                                    // other characters count as A
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        uint16_t address = 0;
        uint8_t value = 0;
        // Starts at 0 rather than -1, so a six-letter code passes only if the decoder itself
        // writes the -1.
        int compare = 0;
        ASSERT_TRUE(DecodeGameGenie(c.code, &address, &value, &compare));
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(compare, c.compare);
    }
    // Lengths 0, 5, 7 and 9 surround the two valid ones, 6 and 8.
    for (const char* bad : {"", "AAAAA", "AAAAAAA", "AAAAAAAAA"}) {
        uint16_t address;
        uint8_t value;
        int compare;
        EXPECT_FALSE(DecodeGameGenie(bad, &address, &value, &compare)) << bad;
    }
}

TEST(GameGenieCodes, EncodingDecodesBack) {
    // Eight letters and the closing zero, the longest result the encoder gives.
    char code[9];
    ASSERT_TRUE(EncodeGameGenie(0x9000, 0xAB, -1, code));
    EXPECT_STREQ(code, "UZAPAE");
    ASSERT_TRUE(EncodeGameGenie(0x8000, 0x00, 0x00, code));
    EXPECT_STREQ(code, "AAEAAAAA") << "an 8-letter code marks itself in letter 2";
    EXPECT_FALSE(EncodeGameGenie(0x7FFF, 0, -1, code)) << "codes reach $8000-$FFFF only";
    EXPECT_FALSE(EncodeGameGenie(0x8000, 0, 256, code));
    // The multiplication spreads the seeds over 32 bits, and separate bit ranges give address,
    // value and compare. Seed 1 becomes $9E3779B1: address $F9B1, value $6E, compare $3C. Each
    // third seed has no compare, so both code lengths are covered, and the same failing codes come
    // up on every run.
    for (uint32_t seed = 1; seed < 3000; ++seed) {
        uint32_t mixed = seed * 2654435761u;
        uint16_t address = static_cast<uint16_t>(0x8000 | (mixed & 0x7FFF));
        uint8_t value = static_cast<uint8_t>(mixed >> 15);
        int compare = seed % 3 ? static_cast<int>((mixed >> 23) & 0xFF) : -1;
        ASSERT_TRUE(EncodeGameGenie(address, value, compare, code));
        uint16_t decodedAddress;
        uint8_t decodedValue;
        int decodedCompare;
        ASSERT_TRUE(DecodeGameGenie(code, &decodedAddress, &decodedValue, &decodedCompare));
        ASSERT_EQ(decodedAddress, address) << code;
        ASSERT_EQ(decodedValue, value) << code;
        ASSERT_EQ(decodedCompare, compare) << code;
    }
}

TEST(ProActionReplayCodes, DecodeEightHexDigits) {
    struct Case {
        const char* code;
        uint16_t address;
        int type;
    };
    // The last two digits are the address's high byte, and the two before them plus $7F give the
    // low part: for 00001234, $12 + $7F = $91 under $34 makes $3491. In 0000FF00 the sum is $17E,
    // which carries past the low byte. The zero-page result $007F becomes a RAM poke, the higher
    // ones read substitutes.
    const Case kCases[] = {
        {"00001234", 0x3491, kCheatReadSubstitute},
        {"ffff0000", 0x007F, kCheatOldStyle},
        {"0000FF00", 0x017E, kCheatReadSubstitute},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        uint16_t address;
        // These start at values the decoder must replace: 0, -1 and a real type are expected.
        uint8_t value = 1;
        int compare = 0, type = -1;
        ASSERT_TRUE(DecodeProActionReplay(c.code, &address, &value, &compare, &type));
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(compare, -1);
        EXPECT_EQ(type, c.type);
    }
    // Seven digits, nine digits, a letter that is not hex, and a sign, which the C library's
    // number parsing would accept if only the length were checked.
    for (const char* bad : {"0000000", "000000000", "0000000G", "-0000001"}) {
        uint16_t address;
        uint8_t value;
        int compare, type;
        EXPECT_FALSE(DecodeProActionReplay(bad, &address, &value, &compare, &type)) << bad;
    }
}

TEST_F(CheatsTest, SearchKeepsTheAddressesThatFitItsTest) {
    // RAM $10-$14 start at 10 20 30 40 50 and become 10 25 28 40 51; every other byte stays 0.
    struct Case {
        int kind;
        uint8_t first, second;
        std::vector<uint16_t> kept;  // among $10-$14
        bool allOthersKept;          // the unchanged zero bytes elsewhere
    };
    // The difference ignores its sign: 30 going to 28 counts as 2. The zeros elsewhere did not
    // change, so they pass a difference of 0, or original 0 with current 0, but not a search for
    // change.
    const Case kCases[] = {
        {kSearchOriginalAndCurrent, 20, 25, {0x11}, false},
        {kSearchOriginalAndCurrent, 0, 0, {}, true},
        {kSearchOriginalAndDifference, 30, 2, {0x12}, false},
        {kSearchDifference, 5, 5, {0x11}, false},
        {kSearchDifference, 0, 0, {0x10, 0x13}, true},
        {kSearchChanged, 0, 0, {0x11, 0x12, 0x14}, false},
        {kSearchDecreased, 0, 0, {0x12}, false},
        {kSearchIncreased, 0, 0, {0x11, 0x14}, false},
    };
    const uint8_t before[5] = {10, 20, 30, 40, 50}, after[5] = {10, 25, 28, 40, 51};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kind);
        memset(ram, 0, sizeof ram);
        memcpy(ram + 0x10, before, 5);
        // Takes the "before" bytes as originals, so it has to stand between the two copies. It
        // also brings back the addresses that the previous case excluded.
        ResetSearch();
        memcpy(ram + 0x10, after, 5);
        SearchCheats(c.kind, c.first, c.second);
        std::vector<uint16_t> kept;
        ListSearchResults(
            [](uint16_t address, uint8_t, uint8_t, void* data) {
                if (address >= 0x10 && address <= 0x14) static_cast<std::vector<uint16_t>*>(data)->push_back(address);
                return true;
            },
            &kept);
        EXPECT_EQ(kept, c.kept);
        // The listing above looks at five addresses only; the total catches a wrong result among
        // the other 2043. Difference 0, for example, keeps 2 + 2043 = 2045.
        EXPECT_EQ(CountSearchResults(), static_cast<int>(c.kept.size()) + (c.allOthersKept ? 0x800 - 5 : 0));
    }
}

TEST_F(CheatsTest, OnlyTheIncreaseSearchTakesTheCurrentValuesAsOriginals) {
    struct Seen {
        uint8_t original, current;
    };
    auto seenAt0x10 = [] {
        // An excluded address is not listed and leaves these zeros, which match neither the 5 nor
        // the 9 expected below.
        Seen seen{0, 0};
        ListSearchResults(
            [](uint16_t address, uint8_t original, uint8_t current, void* data) {
                if (address == 0x10) *static_cast<Seen*>(data) = {original, current};
                return true;
            },
            &seen);
        return seen;
    };
    ram[0x10] = 5;
    ResetSearch();
    ram[0x10] = 3;
    SearchCheats(kSearchDecreased, 0, 0);
    EXPECT_EQ(seenAt0x10().original, 5);
    // Makes the whole RAM take part again, so the single result after the next search means that
    // the search itself dropped the 2047 unchanged bytes.
    UnhideExcluded();
    ram[0x10] = 9;
    SearchCheats(kSearchIncreased, 0, 0);
    EXPECT_EQ(seenAt0x10().original, 9);
    EXPECT_EQ(CountSearchResults(), 1);
    UnhideExcluded();
    EXPECT_EQ(CountSearchResults(), 0x800);
}

TEST_F(CheatsTest, NumberedSearchResultsListOnlyTheirRange) {
    ResetSearch();
    std::vector<uint16_t> listed;
    ListSearchResults(
        5, 7,
        [](uint16_t address, uint8_t, uint8_t, void* data) {
            static_cast<std::vector<uint16_t>*>(data)->push_back(address);
            return true;
        },
        &listed);
    // Both ends of the range count, and numbering starts at 0. Right after a reset no byte is
    // excluded, so result number 5 is address $0005.
    EXPECT_EQ(listed, (std::vector<uint16_t>{5, 6, 7}));
}

// The overlay without a game: its image from the base folder, then the power-on set-up.
class GameGenieTest : public ::testing::Test {
  protected:
    void SetUp() override { SetBaseDirectory(folder.Path().c_str()); }
    // Closes the overlay before its image is freed. It runs after a failed ASSERT as well, so the
    // next test does not start with the overlay open.
    void TearDown() override {
        EndGameGenie();
        FreeGameGenieRom();
    }
    void InstallStandIn() {
        std::filesystem::copy_file(KESTALUNE_TESTROM_DIR "/gg_standin.rom", folder.File("gg.rom"));
    }
    TemporaryDirectory folder;
};

TEST_F(GameGenieTest, AMissingOrShortImageIsNamedAndTheGameRunsWithout) {
    testing::internal::CaptureStdout();
    LoadGameGenieRom();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error opening Game Genie ROM image!"), std::string::npos) << printed;
    EXPECT_NE(printed.find(folder.File("gg.rom")), std::string::npos) << "names where it looks: " << printed;
    EXPECT_EQ(GameGenieState(), 0);

    for (size_t size : {0u, 16u, 100u, 4096u + 16u}) {
        InstallStandIn();
        std::filesystem::resize_file(folder.File("gg.rom"), size);
        testing::internal::CaptureStdout();
        LoadGameGenieRom();
        printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Error reading from Game Genie ROM image!"), std::string::npos) << size;
        EXPECT_EQ(GameGenieState(), 0) << size;
        // copy_file throws when the target exists, so the cut file must go before the next round
        // installs a fresh one.
        std::filesystem::remove(folder.File("gg.rom"));
    }
}

TEST_F(GameGenieTest, CodeScreenShowsItsPatternsAndAFailedShadowGivesTheGameBack) {
    InstallStandIn();
    LoadGameGenieRom();
    ASSERT_EQ(GameGenieState(), 1);
    // Static because the global chip and page tables may still point into it after the test ends.
    // The fill of $77 tells the game's patterns from the solid $FF tile of the code screen.
    static uint8_t gameChr[0x2000];
    memset(gameChr, 0x77, sizeof gameChr);
    SetupChrChip(0, gameChr, sizeof gameChr, false);
    SetChr8(0);

    PowerGameGenie();
    EXPECT_EQ(GameGenieState(), 1);
    // Tile 1 of the stand-in is solid, at every page.
    EXPECT_EQ(Cart::cart.patternPages[0][0x10], 0xFF);
    // A page pointer is indexed with the full pattern address, not with an offset in its 1 KiB:
    // $1410 lies in page 5, and is byte $10 of it, where tile 1 starts at 16 bytes a tile.
    EXPECT_EQ(Cart::cart.patternPages[5][0x1410], 0xFF);
    SetChr8(0);  // the game's banking goes to the shadow table meanwhile
    EXPECT_EQ(Cart::cart.patternPages[0][0x10], 0xFF);
    EndGameGenie();
    EXPECT_EQ(Cart::cart.patternPages[0][0x10], 0x77) << "closing gives the game's patterns back";

    LoadGameGenieRom();
    FailAllocationAfter(1);  // the shadow tables
    PowerGameGenie();
    FailAllocationAfter(0);
    // State 2 instead of 1 tells that the overlay gave up. The active table must then be the real
    // one, or the game's later banking would go to a shadow that does not exist.
    EXPECT_EQ(GameGenieState(), 2);
    EXPECT_EQ(Cart::cart.activePatternPages, Cart::cart.patternPages);
    EXPECT_EQ(Cart::cart.patternPages[0][0x10], 0x77);
    EXPECT_EQ(GetReadHandler(0x8000), DefaultRead) << "the Game Genie's handlers are gone";
}

}  // namespace
