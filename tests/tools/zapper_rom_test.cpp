// The Zapper end to end: testroms/zapper.s draws a white box and reports whether the light
// sensor saw it with the scripted aim inside and outside, and whether the trigger was pulled.
#include <string>

#include "headless_runner.h"
#include "test_support.h"

namespace {

using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

const std::string kZapperRom = KESTALUNE_TESTROM_DIR "/zapper.nes";

TEST(ZapperRom, TheSensorSeesTheBoxOnlyWhenAimedAtItAndTheTriggerIsFelt) {
    struct Case {
        const char* what;
        const char* mouse;  // the ROM watches inside at frames 20-49, outside at 80-109, the trigger at 120-169
        int exitCode;
        const char* text;
    };
    // The box covers pixels 96-159 and lines 96-143.
    const Case kCases[] = {
        {"inside, outside, then a shot", "128,120@0;40,200@60;128,120@115;128,120,1@130;128,120@131", 0,
         "light inside: yes\nlight outside: no\ntrigger: yes\n"},
        {"never aimed at the box", "40,200@0;200,30,1@130", 1, "light inside: no\nlight outside: no\ntrigger: yes\n"},
        {"always on the box, never fired", "100,100@0", 1, "light inside: yes\nlight outside: yes\ntrigger: no\n"},
        {"just past the box's corner", "164,148@0;40,200@60", 1, "light inside: no\nlight outside: no\ntrigger: no\n"},
        {"on the box's corner", "159,143@0;40,200@60;150,100,2@140", 0,
         "light inside: yes\nlight outside: no\ntrigger: yes\n"},
        {"a right-button shot inside", "128,120@0;40,200@60;128,120,2@125", 0,
         "light inside: yes\nlight outside: no\ntrigger: yes\n"},
    };
    test_support::TemporaryDirectory home;
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(
            "--test-rom --frames 300 --input2 zapper --mouse '" + std::string(c.mouse) + "' " + Quote(kZapperRom),
            home);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << c.what << "\n" << run.output;
    }
}

// Without the device the port reads nothing: no light ever, and no trigger.
TEST(ZapperRom, WithThePadPluggedInTheProgramSeesNoGun) {
    test_support::TemporaryDirectory home;
    RunResult run = RunHeadless("--test-rom --frames 300 --mouse '128,120,1@0' " + Quote(kZapperRom), home);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The pad's port line is 0 after its eight bits: bit 3 low reads as light everywhere.
    EXPECT_NE(run.output.find("light outside: yes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("trigger: no"), std::string::npos) << run.output;
}

}  // namespace
