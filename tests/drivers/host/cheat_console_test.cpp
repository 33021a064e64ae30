/*
 * Runs the cheat menu as a user would, with typed lines as input and its printed text as output,
 * then checks both the text and the cheat list. Run feeds one whole session to RunCheatConsole and
 * returns when the menu does. The cheat list, the search results and the RAM outlast a session, so
 * later sessions in a test build on earlier ones. The fixture clears the list around each test and
 * maps a small RAM for the searches and a constant ROM.
 */
#include "drivers/host/cheat_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/address_space.h"
#include "features/cheats.h"

namespace {

uint8_t ReadRom(uint16_t) {
    return 0x22;
}

// The menu fed from a string; what it printed comes back.
class CheatConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list is global, so it is emptied here and again in TearDown; the tests rely on a
        // count that starts at 0.
        SaveCheats(nullptr, true);
        ResetCheatPages();
        memset(ram, 0, sizeof ram);
        // The size given, 2, has to match the 0x800 bytes of the array, because the search reads
        // through this pointer.
        AddCheatRam(2, 0x0000, ram);
        SetReadHandler(0x8000, 0xFFFF, ReadRom);
    }
    void TearDown() override { SaveCheats(nullptr, true); }

    std::string Run(const std::string& typed) {
        // fmemopen may refuse a size of 0, so an empty session reads /dev/null, which ends at
        // once. The const_cast is sound because mode "r" does not write.
        FILE* in =
            typed.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char*>(typed.data()), typed.size(), "r");
        char* printed = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&printed, &size);
        RunCheatConsole(in, out);
        fclose(in);
        // The buffer and size from open_memstream are valid only after a flush or close, so the
        // text is copied after this line. The buffer then belongs to the caller and is freed.
        fclose(out);
        std::string text(printed, size);
        free(printed);
        return text;
    }

    CheatInfo Cheat(int index) {
        CheatInfo info{};
        EXPECT_TRUE(GetCheat(index, &info)) << index;
        return info;
    }

    uint8_t ram[0x800];
};

TEST_F(CheatConsoleTest, AddListToggleModifyAndDelete) {
    // The session reads: New Cheats, add, name, address, value, confirm, then x twice to leave the
    // inner and the outer menu.
    std::string printed = Run("2\n1\nLives\n$0300\n9\ny\nx\nx\n");
    EXPECT_NE(printed.find("Add cheat \"Lives\" for address $0300 with value 009?(Y/N)[N]: "), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Cheat added."), std::string::npos);
    ASSERT_EQ(CheatCount(), 1);
    EXPECT_EQ(Cheat(0).address, 0x0300);
    EXPECT_EQ(Cheat(0).value, 9);
    EXPECT_EQ(Cheat(0).type, kCheatOldStyle);

    printed = Run("1\n1\nt\nx\n");
    EXPECT_NE(printed.find(" 1) *   $0300:009     - Lives\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Cheat 1 disabled."), std::string::npos) << printed;
    EXPECT_FALSE(Cheat(0).enabled);

    // Name kept, address and value new, compare 1000 refused, type 1, enabled.
    printed = Run("1\n1\nm\n\n301\n12\n1000\n1\ny\nx\n");
    EXPECT_NE(printed.find("Name [Lives]: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Compare [ -1]: "), std::string::npos) << printed;
    CheatInfo info = Cheat(0);
    EXPECT_STREQ(info.name, "Lives");
    EXPECT_EQ(info.address, 0x0301);
    EXPECT_EQ(info.value, 12);
    EXPECT_EQ(info.compare, -1);
    EXPECT_EQ(info.type, kCheatReadSubstitute);
    EXPECT_TRUE(info.enabled);

    printed = Run("1\n1\nd\nx\n");
    // The S marks the read-substitute type chosen above; the old-style line earlier had a blank
    // there.
    EXPECT_NE(printed.find(" 1) * S $0301:012     - Lives\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Cheat has been deleted."), std::string::npos);
    EXPECT_EQ(CheatCount(), 0);
}

TEST_F(CheatConsoleTest, MenusTakeOnlyTheirOwnNumbers) {
    std::string printed = Run("0\n3\nfoo\n\nd\nx\n");
    size_t invalid = 0;
    for (size_t at = printed.find("Invalid command."); at != std::string::npos;
         at = printed.find("Invalid command.", at + 1))
        ++invalid;
    // These are 0, 3 and foo. The empty line and the d in lower case are not counted as errors.
    EXPECT_EQ(invalid, 3u) << printed;
    EXPECT_NE(printed.find("1) List Cheats\n2) New Cheats...\nD) Display Menu\nX) Return to Previous\n"),
              std::string::npos);
}

TEST_F(CheatConsoleTest, TwentyCheatsListInPagesOfSixteen) {
    for (int i = 0; i < 20; ++i) AddCheat(("c" + std::to_string(i + 1)).c_str(), 0x0300 + i, 0, -1, kCheatOldStyle);
    // Enter at the page prompt, then 2 on the second page: the eighteenth cheat.
    std::string printed = Run("1\n\n2\nt\nx\n");
    EXPECT_NE(printed.find(" 4) *   $0313:000     - c20\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Cheat 18 disabled."), std::string::npos) << printed;
    EXPECT_FALSE(Cheat(17).enabled);
    // A number on the first page's prompt chooses there; S stops with nothing chosen.
    printed = Run("1\n3\nt\n1\ns\nx\n");
    EXPECT_NE(printed.find("Cheat 3 disabled."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Cheat 1 "), std::string::npos) << printed;
}

TEST_F(CheatConsoleTest, GameGenieAndProActionReplayCodes) {
    std::string printed = Run("2\n7\nEight\nAAAAAEAA\ny\n7\nFive\nAAAAA\ny\n8\nPar\n00001234\ny\nx\nx\n");
    EXPECT_NE(printed.find("Add cheat \"Eight\" for code \"AAAAAEAA\"?"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Invalid Game Genie code."), std::string::npos) << printed;
    // The five-letter code was refused and added nothing, which leaves the other two as cheats 0
    // and 1.
    ASSERT_EQ(CheatCount(), 2);
    EXPECT_EQ(Cheat(0).address, 0x8000);
    EXPECT_EQ(Cheat(0).compare, 0x08);
    EXPECT_EQ(Cheat(0).type, kCheatReadSubstitute);
    EXPECT_EQ(Cheat(1).address, 0x3491);
    EXPECT_EQ(Cheat(1).type, kCheatReadSubstitute);
}

TEST_F(CheatConsoleTest, SearchThenAddACheatFromTheResults) {
    ram[0x10] = 5;
    // Takes the values the later filter compares with, so it must run while the byte still holds
    // 5.
    std::string printed = Run("2\n2\nx\nx\n");
    EXPECT_NE(printed.find("Done."), std::string::npos);
    ram[0x10] = 3;
    // Filter 5 (decreased), then the results: one address, chosen, added.
    printed = Run("2\n3\n5\n6\n1\nHealth\n\n7\ny\nx\nx\n");
    EXPECT_NE(printed.find("Search completed."), std::string::npos) << printed;
    EXPECT_NE(printed.find(" 1 results:\n"), std::string::npos) << printed;
    // The columns are the address, the value before and the value now.
    EXPECT_NE(printed.find(" 1) $0010:005:003\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Address [$0010]: "), std::string::npos) << printed;
    ASSERT_EQ(CheatCount(), 1);
    EXPECT_EQ(Cheat(0).address, 0x0010);
    EXPECT_EQ(Cheat(0).value, 7);

    // Enter at the filter prompt takes the remembered one; a new search finds nothing.
    ram[0x10] = 6;
    // The byte has gone up to 6, so the remembered "decreased" filter drops the one address that
    // was left.
    printed = Run("2\n3\n\n6\nx\nx\n");
    EXPECT_NE(printed.find("\nSelection [5]> "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" 0 results:\n"), std::string::npos) << printed;
}

TEST_F(CheatConsoleTest, TheEndOfInputAtAnyPromptLeavesTheMenu) {
    // Every prefix of a session that visits every prompt: the menu must return each time.
    for (int i = 0; i < 20; ++i) AddCheat("c", 0x0300 + i, 0, -1, kCheatOldStyle);
    const std::string session =
        "1\n\n2\nm\nName\n$0301\n5\n3\n1\ny\n"
        "2\n1\nA\n$0302\n4\ny\n2\n3\nd\n1\n7\n8\n6\n1\nB\n\n\ny\n7\nG\nAAAAAA\ny\n8\nP\n00000000\ny\nx\nx\n";
    // The upper bound is included, so the complete session runs too. A prompt that asked again at
    // the end of input would hang here.
    for (size_t cut = 0; cut <= session.size(); ++cut) {
        SCOPED_TRACE(cut);
        Run(session.substr(0, cut));
    }
    // Cheats added by one prefix remain for the next, so only a lower bound can be stated.
    EXPECT_GE(CheatCount(), 20);
}

TEST_F(CheatConsoleTest, LettersWhereNumbersGoKeepTheDefaults) {
    AddCheat("Lives", 0x0300, 9, -1, kCheatOldStyle);
    // Modify with letters for the address, value, compare and type: all as they were.
    std::string printed = Run("1\n1\nm\n\nzz\nnine\nabc\nxyz\n?\nx\n");
    CheatInfo info = Cheat(0);
    EXPECT_EQ(info.address, 0x0300);
    EXPECT_EQ(info.value, 9);
    EXPECT_EQ(info.compare, -1);
    EXPECT_EQ(info.type, kCheatOldStyle);
    EXPECT_TRUE(info.enabled);
    // An address of more than four digits takes the first four; a value past 255 its low byte.
    printed = Run("2\n1\nBig\n$123456\n300\ny\nx\nx\n");
    ASSERT_EQ(CheatCount(), 2);
    EXPECT_EQ(Cheat(1).address, 0x1234);
    // 300 is 0x12C, so 0x2C, or 44, is kept.
    EXPECT_EQ(Cheat(1).value, 300 & 0xFF);
}

}  // namespace
