// Bad values from the command line or the configuration file never lock the program out: they are
// named in a message and replaced, so what is written back at exit is a value that works.
#include "drivers/host/setting_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/machine.h"
#include "drivers/host/options.h"
#include "drivers/host/settings.h"
#include "test_support.h"

using FrontEnd::frontEnd;

namespace {

using test_support::CommandLine;

// Tests that need kept values write them straight into the global settings, as if the
// configuration file had left them there, then call Start. The globals are reset before and after
// each test so that no value leaks into the next one.
class SettingChecksTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        ResetSettings();
        // Taken straight after the reset and before a test changes anything, because
        // CheckKeptSettings falls back on these values.
        defaults_ = CaptureSettings();
    }
    void TearDown() override {
        ResetSettings();
        ShutdownCore();
    }
    // The start-up's order: what the file left is checked and kept, then the command line is
    // applied and checked against it. Returns what was printed.
    std::string Start(std::vector<const char*> words, CommandLineReport* report = nullptr) {
        testing::internal::CaptureStdout();
        CheckKeptSettings(defaults_, true, "game.nes");
        // The copy is taken once the kept values are repaired and before the command line changes
        // them, so a refused command line falls back on values that work, and KeptSettingsLine can
        // compare the copy with the defaults.
        kept_ = CaptureSettings();
        std::vector<const char*> line = {"kestalune"};
        line.insert(line.end(), words.begin(), words.end());
        line.push_back("game.nes");
        CommandLine arguments(line);
        CommandLineReport given = ApplyCommandLine(arguments.Count(), arguments.Arguments());
        CheckGivenSettings(kept_, given, true, "game.nes");
        if (report) *report = given;
        return testing::internal::GetCapturedStdout();
    }
    SettingValues defaults_, kept_;
};

TEST_F(SettingChecksTest, CommandLineValuesOutOfRangeAreNotTaken) {
    // The message is a part of the expected output, and an empty one means that nothing may be
    // printed. The value is read through a function after Start has run; double holds both the
    // scales and the whole numbers.
    struct Case {
        std::vector<const char*> words;
        const char* message;
        double (*read)();
        double want;
    };
    // A number out of range may end at the nearest limit (-soundvol 2000000000 gives 1000) or at
    // another value (-special 9 gives 0, not 8). A word that is not wholly a number leaves the
    // setting alone, so 12x keeps the volume at 100. Two cases add two settings into one number:
    // 12.5 is 2.5 plus 10 × 1, which proves that -opengl 0 was taken back along with the scale,
    // and 253.5 is 3.5 + 250.
    const Case kCases[] = {
        {{"-xscale", "0"},
         "Option -xscale 0 is out of range (0.1 to 64); 2.5 is used.",
         [] { return frontEnd.xScale; },
         2.5},
        {{"-xscale", "abc"},
         "Option \"-xscale\": \"abc\" is not a number; it is ignored.",
         [] { return frontEnd.xScale; },
         2.5},
        {{"-yscalefs", "nan"},
         "Option \"-yscalefs\": \"nan\" is not a number",
         [] { return frontEnd.yScaleFull; },
         2.0},
        {{"-soundvol", "2000000000"},
         "Option -soundvol 2000000000 is out of range (0 to 1000); 1000 is used.",
         [] { return double(frontEnd.soundVolume); },
         1000},
        {{"-frameskip", "2147483647"},
         "Option -frameskip 2147483647 is out of range (0 to 60); 60 is used.",
         [] { return double(frontEnd.frameSkip); },
         60},
        {{"-soundbufsize", "-5"},
         "Option -soundbufsize -5 is out of range (1 to 1000); 1 is used.",
         [] { return double(frontEnd.soundBufferMs); },
         1},
        {{"-bpp", "12"},
         "Option -bpp 12 is out of range (8 to 32); 8 is used.",
         [] { return double(frontEnd.bitsPerPixel); },
         8},
        {{"-special", "9"},
         "Option -special 9 is out of range (0 to 8); 0 is used.",
         [] { return double(settings.special); },
         0},
        {{"-soundvol", "12x"},
         "Option \"-soundvol\": \"12x\" is not a number",
         [] { return double(frontEnd.soundVolume); },
         100},
        // Without OpenGL the scale is a whole number: 0.5 gives no picture at all.
        {{"-opengl", "0", "-xscale", "0.5"},
         "The options -opengl 0 -xscale 0.5 make no picture (xscale out of bounds.); the kept values are used.",
         [] { return frontEnd.xScale + 10 * frontEnd.openGl; },
         12.5},
        // Values in range are taken as given.
        {{"-xscale", "3.5", "-soundvol", "250"}, "", [] { return frontEnd.xScale + frontEnd.soundVolume; }, 253.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.words[0] + std::string(" ") + c.words[1]);
        // SetUp runs once for the whole table, so without this the values left by one case would
        // be the kept settings of the next.
        ResetSettings();
        std::string printed = Start(c.words);
        // Searching for an empty text succeeds in any output, so the silent case needs an exact
        // comparison.
        if (*c.message)
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
        EXPECT_DOUBLE_EQ(c.read(), c.want);
    }
}

TEST_F(SettingChecksTest, BadKeptValuesFallBackToTheirDefaultsWithAMessage) {
    frontEnd.xScale = 0;
    frontEnd.soundVolume = 715827883;  // times three overflows a 32-bit integer
    settings.specialfs = -1;
    frontEnd.soundRate = 22050;  // in range: stays
    std::string printed = Start({});
    EXPECT_NE(printed.find("The kept setting -xscale 0 is out of range (0.1 to 64); 2.5 is used."), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("The kept setting -soundvol 715827883 is out of range (0 to 1000); 1000 is used."),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("The kept setting -specialfs -1 is out of range (0 to 8); 0 is used."), std::string::npos)
        << printed;
    EXPECT_DOUBLE_EQ(frontEnd.xScale, 2.5);
    // The volume stops at the upper limit of its range, not at the 100 it has after a reset.
    EXPECT_EQ(frontEnd.soundVolume, 1000);
    EXPECT_EQ(settings.specialfs, 0);
    EXPECT_EQ(frontEnd.soundRate, 22050);
}

TEST_F(SettingChecksTest, KeptVideoSettingsThatMakeNoPictureGoBackToTheDefaults) {
    // Each value alone is in range, but a full screen of 320 pixels cannot hold 256 × 2.5.
    frontEnd.fullscreen = 1;
    frontEnd.fullscreenWidth = 320;
    // Without OpenGL the scale is cut to a whole number, but even 256 × 2 = 512 pixels are wider
    // than 320.
    frontEnd.openGl = 0;
    std::string printed = Start({});
    EXPECT_NE(printed.find("The kept settings -opengl 0 -xres 320 -fs 1 make no picture (xscale out of bounds.); "
                           "their defaults are used."),
              std::string::npos)
        << printed;
    EXPECT_EQ(frontEnd.fullscreen, 0);
    EXPECT_EQ(frontEnd.fullscreenWidth, 640);
    EXPECT_EQ(frontEnd.openGl, 1);
}

TEST_F(SettingChecksTest, UnknownOptionsAndMissingValuesAreWarnedAbout) {
    CommandLineReport report;
    // The line ends in -sound game.nes: the last word stays the game and is not taken as the value
    // of -sound.
    std::string printed = Start({"-bogus", "-pal", "1", "-sound"}, &report);
    EXPECT_NE(printed.find("Unknown option \"-bogus\"; it is ignored."), std::string::npos) << printed;
    EXPECT_NE(printed.find("Option \"-sound\" needs a value; it is ignored."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("\"-pal\""), std::string::npos) << printed;
    // Only the option that was applied is reported as given. KeptSettingsLine gets this report to
    // leave out what the command line set.
    EXPECT_EQ(report.given, std::vector<std::string>{"-pal"});
    EXPECT_TRUE(eoptions & kOptionPal);
    // The value of an option is not an unknown option, even when it looks like one.
    printed = Start({"-slstart", "-8", "-input1", "zapper"});
    EXPECT_EQ(printed, "");
}

TEST_F(SettingChecksTest, TheKeptSettingsInForceAreNamedOnOneLine) {
    eoptions |= kOptionPal;
    frontEnd.xScale = 3;
    frontEnd.customPalette = strdup("my.pal");
    CommandLineReport report;
    Start({"-xscale", "4"}, &report);
    // The scale kept as 3 is missing because the command line gave -xscale itself; the palette and
    // PAL still come from the kept settings.
    EXPECT_EQ(KeptSettingsLine(defaults_, kept_, report), "Kept settings in force: -cpalette my.pal -pal 1\n");
    ResetSettings();
    Start({}, &report);
    EXPECT_EQ(KeptSettingsLine(defaults_, kept_, report), "") << "nothing kept, nothing said";
}

}  // namespace
