// Command-line options, the usage text, and the hand-over of settings to the core.
#include "drivers/host/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/ppu_render.h"
#include "drivers/host/input_tables.h"
#include "drivers/host/settings.h"
#include "test_support.h"

using FrontEnd::frontEnd;

namespace {

using test_support::CommandLine;

// Fixture for tests that share the global settings, the option bits and the core. Each test starts
// from reset settings on a running core, feeds words through the command-line code or sets the
// globals directly, then reads the results back from those globals.
class OptionsTest : public testing::Test {
  protected:
    void SetUp() override {
        // A failed start-up is fatal here, so the test body is skipped instead of running on a
        // core that is not up.
        ASSERT_TRUE(InitCore());
        ResetSettings();
    }
    void TearDown() override {
        // The settings are globals that outlive the test object, so they are put back before the
        // core goes down and nothing carries over into the next test.
        ResetSettings();
        ShutdownCore();
    }
    // Takes a whole command line: program name first, game file last. It does not reset anything,
    // so a second call in the same test builds on what the first one stored.
    void Apply(std::initializer_list<const char*> words) {
        CommandLine line(words);
        ApplyCommandLine(line.Count(), line.Arguments());
    }
};

// Every named row of the main table, in order; the nested input options are not listed.
TEST_F(OptionsTest, UsageListsTheNamedOptionsInTableOrder) {
    const char* const kNames[] = {
        "-soundbufsize", "-soundrate",  "-soundq",   "-frameskip", "-ffspeed",   "-sound",  "-soundvol", "-cpalette",
        "-soundrecord",  "-ntsccol",    "-pal",      "-autosave",  "-gg",        "-no8lim", "-snapname", "-nofs",
        "-clipsides",    "-nothrottle", "-slstart",  "-slend",     "-slstartp",  "-slendp", "-opengl",   "-openglip",
        "-stretchx",     "-stretchy",   "-special",  "-specialfs", "-doublebuf", "-bpp",    "-xscale",   "-yscale",
        "-efx",          "-xscalefs",   "-yscalefs", "-efxfs",     "-xres",      "-yres",   "-fs",       "-fnscan",
    };
    // Ties the table to the quote count at the end of the test: adding or removing a name without
    // updating both stops the build.
    static_assert(sizeof kNames / sizeof kNames[0] == 40);
    std::string expected =
        "No command-line arguments specified.\n\n"
        "Usage: ./kestalune [OPTION]... [FILE]\n"
        "Valid options are:  ";
    // A space follows each name, the last one included, so the expected text has a trailing space
    // before the blank line.
    for (const char* name : kNames) expected += std::string("\"") + name + "\" ";
    std::string text = UsageText("./kestalune");
    EXPECT_EQ(text, expected +
                        "\n\nPlease refer to the documentation for option parameters and usage.\n\n"
                        "\"./kestalune --help\" lists every option with its value and what it does.\n");
    size_t quotes = 0;
    for (char c : text) quotes += c == '"';
    EXPECT_EQ(quotes, 2 * 40u + 2) << "each option quoted, and the --help line";
}

// Every option of both tables has a line of its own that starts with its name and its value.
TEST_F(OptionsTest, HelpHasALineForEveryOption) {
    std::string text = HelpText("kestalune");
    int lines = 0;
    for (const OptionEntry* table : {kMainOptions, kInputOptions}) {
        // The end marker is a row with name, nested, target and function all empty. Testing the
        // name alone would stop early at a row that only points to a nested table.
        for (const OptionEntry* row = table; row->name || row->nested || row->target || row->function; ++row) {
            if (!row->name) continue;
            SCOPED_TRACE(row->name);
            // The line start, the indent and the space after the name make the match exact.
            // Without that space, "-sound" could be found in the line of "-soundbufsize".
            size_t at = text.find(std::string("\n  ") + row->name + " ");
            ASSERT_NE(at, std::string::npos) << text;
            size_t end = text.find('\n', at + 1);
            // The distance runs from the newline before the name to the next one. Newline, indent,
            // name and space take the name's length plus 4, so at least 9 more characters must
            // follow.
            EXPECT_GT(end - at, strlen(row->name) + 12) << "a value and a meaning follow the name";
            ++lines;
        }
    }
    // The 40 named rows of the main table plus 5 from the input table.
    EXPECT_EQ(lines, 45);
    EXPECT_NE(text.find("--help"), std::string::npos);
}

TEST_F(OptionsTest, LastOptionBeforeTheGameSetsNothing) {
    frontEnd.soundOn = 0;
    Apply({"kestalune", "-sound", "game.nes"});
    EXPECT_EQ(frontEnd.soundOn, 0) << "the game file is not an option's value";
    Apply({"kestalune", "-sound", "1", "-xscale", "game.nes"});
    EXPECT_EQ(frontEnd.soundOn, 1);
    // 2.5 is the value left by the reset. Reading the file name as a number would have replaced it
    // with 0.
    EXPECT_EQ(frontEnd.xScale, 2.5);
}

TEST_F(OptionsTest, ValuesOfEachKindAreStored) {
    Apply({"kestalune", "-soundrate", "22050", "-xscale", "3.75", "-yscalefs", "1.5", "-slendp", "200", "-fs", "1",
           "-special", "3", "-ffspeed", "7", "game.nes"});
    EXPECT_EQ(frontEnd.soundRate, 22050);
    EXPECT_DOUBLE_EQ(frontEnd.xScale, 3.75);
    EXPECT_DOUBLE_EQ(frontEnd.yScaleFull, 1.5);
    // "-slendp" lands in the PAL element of a per-region array, not in a field of its own.
    EXPECT_EQ(frontEnd.lastLines[FrontEnd::kPal], 200);
    EXPECT_EQ(frontEnd.fullscreen, 1);
    EXPECT_EQ(settings.special, 3);
    EXPECT_EQ(settings.ffspeed, 7);
}

TEST_F(OptionsTest, ValueIsAlsoLookedUpAsAnOption) {
    // "-fs" takes "-pal" as its value (atoi gives 0); "-pal" then takes "1" in its own turn.
    Apply({"kestalune", "-fs", "-pal", "1", "game.nes"});
    EXPECT_EQ(frontEnd.fullscreen, 0);
    EXPECT_EQ(eoptions & kOptionPal, kOptionPal);
}

TEST_F(OptionsTest, BitOptionsSetAndClearTheirOwnBitOnly) {
    struct Case {
        const char* option;
        int mask;
    };
    const Case kCases[] = {
        {"-no8lim", 0x1},      {"-clipsides", 0x8}, {"-snapname", 0x10}, {"-nofs", 0x20},
        {"-nothrottle", 0x40}, {"-gg", 0x80},       {"-pal", 0x100},     {"-autosave", 0x800},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.option);
        // Starts with all 15 low bits set except the one under test, so a change to a neighbour
        // shows too. For "-pal" that is 0x7EFF; "1" must give 0x7FFF and "0" must bring back
        // 0x7EFF.
        eoptions = 0x7FFF & ~c.mask;
        Apply({"kestalune", c.option, "1", "game.nes"});
        EXPECT_EQ(eoptions, 0x7FFF);
        Apply({"kestalune", c.option, "0", "game.nes"});
        EXPECT_EQ(eoptions, 0x7FFF & ~c.mask);
        Apply({"kestalune", c.option, "25", "game.nes"});  // any non-zero number sets it
        EXPECT_EQ(eoptions, 0x7FFF);
    }
}

TEST_F(OptionsTest, StringOptionsHoldAFreshCopyAndFreeTheOldOne) {
    Apply({"kestalune", "-cpalette", "first.pal", "game.nes"});
    ASSERT_NE(frontEnd.customPalette, nullptr);
    EXPECT_STREQ(frontEnd.customPalette, "first.pal");
    // Under AddressSanitizer a copy that was not freed shows up as a leak.
    CommandLine line({"kestalune", "-cpalette", "second.pal", "-soundrecord", "out.wav", "game.nes"});
    // Called without Apply so that the argument array is still alive for the pointer comparison
    // below.
    ApplyCommandLine(line.Count(), line.Arguments());
    EXPECT_STREQ(frontEnd.customPalette, "second.pal");
    EXPECT_NE(frontEnd.customPalette, line.Arguments()[2]) << "a copy, not the argument itself";
    EXPECT_STREQ(frontEnd.soundRecordFile, "out.wav");
}

TEST_F(OptionsTest, CustomPaletteZeroForgetsARememberedFile) {
    // The field owns a heap string that the option code releases, so a literal must not be stored
    // here.
    frontEnd.customPalette = strdup("remembered.pal");
    Apply({"kestalune", "-cpalette", "0", "game.nes"});
    EXPECT_EQ(frontEnd.customPalette, nullptr);
    // The option has just cleared the field, so this assignment does not lose an earlier copy.
    frontEnd.customPalette = strdup("remembered.pal");
    Apply({"kestalune", "game.nes"});
    EXPECT_STREQ(frontEnd.customPalette, "remembered.pal") << "only the game file: the file stays";
}

TEST_F(OptionsTest, UnknownWordsAndOutOfRangeNumbersAreHarmless) {
    Apply({"kestalune", "-nosuchoption", "5", "-soundrate", "99999999999999", "-xres", "abc", "game.nes"});
    // A number too large for an int is held at the largest one, 2^31 - 1, instead of wrapping
    // round.
    EXPECT_EQ(frontEnd.soundRate, 2147483647);
    EXPECT_EQ(frontEnd.fullscreenWidth, 0);
}

TEST_F(OptionsTest, GivenFlagAndFunctionRows) {
    // Static because the lambda in the table has to convert to a plain function pointer and so
    // cannot capture a local.
    static std::string received;
    int given = 0;
    int value = 0;
    const OptionEntry nested[] = {
        {"-call", nullptr, nullptr, nullptr, [](const char* text) { received = text; }, kOptionFunction},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    };
    const OptionEntry table[] = {
        {"-flag", nullptr, &given, &value, nullptr, kOptionInteger},
        {nullptr, nested, nullptr, nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    };
    CommandLine line({"-call", "hello", "-flag", "9"});
    // The words hold no program name and no game file: parsing starts at the first word, and the
    // final pair is still read in full.
    ParseOptions(line.Count(), line.Arguments(), table);
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(given, 1);
    EXPECT_EQ(value, 9);
}

TEST_F(OptionsTest, ApplySettingsClampsAndHandsTheCoreItsSettings) {
    struct Case {
        // Inputs first, then the expected results in the same order. Speed is held to 1..10. A
        // first line outside 0..239 becomes 0; a last line above 239 or below the first becomes
        // 239, while equal lines are kept.
        int ffspeed, first, last, palFirst, palLast;
        int wantFfspeed, wantFirst, wantLast, wantPalFirst, wantPalLast;
    };
    const Case kCases[] = {
        {4, 8, 231, 0, 239, 4, 8, 231, 0, 239},
        {0, -8, 231, 250, 5, 1, 0, 231, 0, 5},
        // The first line is clamped before the last is compared with it.
        {25, 250, 5, 8, 5, 10, 0, 5, 8, 239},
        {-3, 8, 5, 0, 300, 1, 8, 239, 0, 239},
        {10, 239, 239, -1, -1, 10, 239, 239, 0, 239},
        {4, 250, 231, 240, 239, 4, 0, 231, 0, 239},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "ffspeed " << c.ffspeed << " lines " << c.first << ".." << c.last);
        settings.ffspeed = c.ffspeed;
        frontEnd.firstLines[0] = c.first;
        frontEnd.lastLines[0] = c.last;
        frontEnd.firstLines[1] = c.palFirst;
        frontEnd.lastLines[1] = c.palLast;
        ApplySettings();
        // The speed is corrected in place, whereas the line ranges are checked in the core's own
        // settings.
        EXPECT_EQ(settings.ffspeed, c.wantFfspeed);
        EXPECT_EQ(coreSettings.ntscFirstLine, c.wantFirst);
        EXPECT_EQ(coreSettings.ntscLastLine, c.wantLast);
        EXPECT_EQ(coreSettings.palFirstLine, c.wantPalFirst);
        EXPECT_EQ(coreSettings.palLastLine, c.wantPalLast);
    }
    eoptions = kOptionPal | kOptionGameGenie | kOptionNoSpriteLimit | kOptionSnapshotGameName;
    ApplySettings();
    EXPECT_EQ(coreSettings.palPreference, 1);
    EXPECT_EQ(coreSettings.gameGenieEnabled, 1);
    EXPECT_EQ(coreSettings.snapshotNamesWithGame, 1);
    EXPECT_EQ(PpuRender::render.spriteLimit, 64);
    // Clearing the bits on the same core shows that each setting is written both ways, not just
    // switched on.
    eoptions = 0;
    ApplySettings();
    EXPECT_EQ(coreSettings.palPreference, 0);
    EXPECT_EQ(coreSettings.gameGenieEnabled, 0);
    EXPECT_EQ(coreSettings.snapshotNamesWithGame, 0);
    EXPECT_EQ(PpuRender::render.spriteLimit, 8);
}

TEST_F(OptionsTest, RegionFromTheFileName) {
    // With fnscan on, a region tag in the name outranks the PAL bit. With it off, or with no tag
    // found, the PAL bit decides.
    struct Case {
        const char* path;
        int fnscan;
        int palBit;
        int want;
    };
    const Case kCases[] = {
        {"games/Quest (E).nes", 1, 0, FrontEnd::kPal},
        {"games/Quest (U).nes", 1, kOptionPal, FrontEnd::kNtsc},
        {"games/Quest (J).nes", 1, kOptionPal, FrontEnd::kNtsc},
        {"games/Quest (U) (E).nes", 1, 0, FrontEnd::kNtsc},  // "(U)" and "(J)" are looked for first
        {"games/Quest (E).nes", 0, 0, FrontEnd::kNtsc},
        {"games/Quest (U).nes", 0, kOptionPal, FrontEnd::kPal},
        {"games/Quest (e).nes", 1, 0, FrontEnd::kNtsc},  // case matters
        {"games/Quest.nes", 1, kOptionPal, FrontEnd::kPal},
        {"games/Quest.nes", 1, 0, FrontEnd::kNtsc},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        settings.fnscan = c.fnscan;
        // Replaces the whole option word, so no bit from the previous case can affect the choice.
        eoptions = c.palBit;
        EXPECT_EQ(ChooseRegion(c.path), c.want);
    }
}

}  // namespace
