// Cheats from the runner's command line and the Game Genie overlay, end to end on our cheat
// target: it reports "L=ll R=rr S=ss", the lives left after three frames of losing one each
// (a RAM cheat shows as its value less one) and the bytes it reads at $9000 ($11) and $9001 ($22).
#include <filesystem>
#include <string>

#include "features/cheats.h"
#include "headless_runner.h"
#include "test_support.h"
#include "tools/cheat_option.h"

namespace {

using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

constexpr int kTimeLimitSeconds = 60;
const char kTarget[] = KESTALUNE_TESTROM_DIR "/cheat_target.nes";

class CheatRun : public testing::Test {
  protected:
    RunResult Run(const std::string& arguments) const {
        return RunHeadless("--test-rom --frames 60 " + arguments + " " + Quote(kTarget), home_, kTimeLimitSeconds);
    }
    std::string CheatFolder() const { return home_.File(".kestalune/cheats"); }
    test_support::TemporaryDirectory home_;
};

TEST_F(CheatRun, ScriptedCheatsActAndAreNeverSaved) {
    struct Case {
        const char* arguments;
        const char* report;
    };
    const Case kCases[] = {
        {"", "L=00 R=11 S=22"},
        {"--cheat 0300:09", "L=08 R=11 S=22"},     // the RAM cheat holds the lives
        {"--cheat 9000:ab", "L=00 R=ab S=22"},     // ROM address: a read substitute
        {"--cheat 9001:33:22", "L=00 R=11 S=33"},  // compare matches
        {"--cheat 9001:33:44", "L=00 R=11 S=22"},  // compare differs
        {"--cheat S0300:07", "L=07 R=11 S=22"},    // reads of RAM return it too
        {"--gg UZAPAE", "L=00 R=ab S=22"},         // $9000 = $AB
        {"--cheat 0300:09 --gg uzapae --cheat 9001:01", "L=08 R=ab S=01"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        RunResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(c.report), std::string::npos) << result.output;
    }
    EXPECT_TRUE(!std::filesystem::exists(CheatFolder()) || std::filesystem::is_empty(CheatFolder()))
        << "a run's cheats are not written into the game's cheat file";
}

TEST_F(CheatRun, TheGamesCheatFileIsReadAndKept) {
    std::filesystem::create_directories(CheatFolder());
    std::string file = CheatFolder() + "/cheat_target.cht";
    test_support::WriteWholeFile(file, {'0', '3', '0', '0', ':', '0', '5', ':', 'L', '\n'});
    RunResult result = Run("--cheat 9000:01");
    EXPECT_NE(result.output.find("L=04 R=01 S=22"), std::string::npos) << result.output;
    EXPECT_EQ(test_support::ReadWholeFile(file).size(), 10u);
}

TEST_F(CheatRun, BadCheatOptionsAreRefusedByName) {
    for (const char* bad : {"--cheat 300", "--cheat 03000:09", "--cheat 0300:123", "--cheat 0300:09:", "--cheat x:1",
                            "--gg AAAAA", "--gg AAAAAAA", "--gg AAAAA1", "--cheat"}) {
        SCOPED_TRACE(bad);
        RunResult result = Run(bad);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(std::string(bad).substr(0, 5)), std::string::npos) << result.output;
    }
}

TEST(CheatOptions, FieldsAndKinds) {
    struct Case {
        const char* text;
        uint16_t address;
        uint8_t value;
        int compare;
        int type;
    };
    const Case kCases[] = {
        {"0300:09", 0x0300, 0x09, -1, kCheatOldStyle},       {"6000:ff", 0x6000, 0xFF, -1, kCheatOldStyle},
        {"s6000:1", 0x6000, 0x01, -1, kCheatReadSubstitute}, {"8000:0", 0x8000, 0x00, -1, kCheatReadSubstitute},
        {"1:2:3", 0x0001, 0x02, 0x03, kCheatReadSubstitute},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CheatOption cheat{};
        std::string error;
        ASSERT_TRUE(ParseCheatOption(c.text, &cheat, &error)) << error;
        EXPECT_EQ(cheat.address, c.address);
        EXPECT_EQ(cheat.value, c.value);
        EXPECT_EQ(cheat.compare, c.compare);
        EXPECT_EQ(cheat.type, c.type);
    }
}

// The stand-in Game Genie program enters $9000 -> $AB (always) and $9001 -> $CD (when $22 is
// read there), and a third code it leaves disabled.
TEST_F(CheatRun, TheGameGenieCodesEnteredOnItsScreenActInTheGame) {
    std::filesystem::create_directories(home_.File(".kestalune"));
    std::filesystem::copy_file(KESTALUNE_TESTROM_DIR "/gg_standin.rom", home_.File(".kestalune/gg.rom"));
    RunResult result = Run("--game-genie");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("L=00 R=ab S=cd"), std::string::npos) << result.output;

    // The codes sit on top of the run's own cheats.
    result = Run("--game-genie --cheat 0300:09");
    EXPECT_NE(result.output.find("L=08 R=ab S=cd"), std::string::npos) << result.output;

    // A state cannot be saved while the code screen runs.
    result = Run("--game-genie --save-state " + Quote(home_.File("screen.kls")) + "@1");
    EXPECT_NE(result.output.find("cannot save the state while the Game Genie code screen runs"), std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(home_.File("screen.kls")));
}

TEST_F(CheatRun, WithoutTheGameGenieFileTheGameStartsAndTheFileIsNamed) {
    RunResult result = Run("--game-genie");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Error opening Game Genie ROM image!"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(home_.File(".kestalune/gg.rom")), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("L=00 R=11 S=22"), std::string::npos) << result.output;
}

}  // namespace
