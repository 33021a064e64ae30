// Devices end to end through the runner. The Zapper: testroms/zapper.s draws a white box and
// reports whether the light sensor saw it with the scripted aim inside and outside, and whether
// the trigger was pulled. The paddle: the public vaus-test on either port.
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

std::string FrameCrc(const std::string& output) {
    size_t at = output.find("frame crc32 ");
    return at == std::string::npos ? "" : output.substr(at + 12, 8);
}

// The ROM reads the paddle on port 2 or on the Famicom expansion port: the same picture either way,
// and a different one (no markers) with only the pads plugged in.
TEST(ArkanoidRom, ThePaddleDrawsTheSameOnPortTwoAndOnTheExpansionPort) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    test_support::TemporaryDirectory home;
    const std::string script = " --frames 240 --frame-crc --mouse '0,100@0;0,100,1@30;0,100@40;200,100@150' " +
                               Quote(roms + "/vaus-test/vaus-test.nes");
    RunResult port = RunHeadless("--input2 arkanoid" + script, home);
    RunResult expansion = RunHeadless("--fcexp arkanoid" + script, home);
    RunResult pads = RunHeadless(script, home);
    ASSERT_EQ(port.exitCode, 0) << port.output;
    ASSERT_EQ(expansion.exitCode, 0) << expansion.output;
    ASSERT_EQ(pads.exitCode, 0) << pads.output;
    ASSERT_EQ(FrameCrc(port.output).size(), 8u) << port.output;
    EXPECT_EQ(FrameCrc(port.output), FrameCrc(expansion.output));
    EXPECT_NE(FrameCrc(port.output), FrameCrc(pads.output));
}

TEST(DeviceOptions, BadDeviceOptionsExitWithStatusTwoAndSayWhy) {
    struct Case {
        std::string arguments;
        const char* message;
    };
    const Case kCases[] = {
        {"--input1 shadow", "--input1: unknown port device \"shadow\" (known: none gamepad zapper"},
        {"--input2", "--input2 needs a device name"},
        {"--fcexp zapper", "--fcexp: unknown expansion device \"zapper\""},
        {"--mouse", "--mouse needs a list"},
        {"--mouse 1,2", "mouse item 1 \"1,2\": '@' and the frame are missing"},
        {"--device-data 1=x@5", "device data item 1"},
    };
    test_support::TemporaryDirectory home;
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(Quote(kZapperRom) + " " + c.arguments, home);  // a value left out is missing
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

// testroms/port_dump.s strobes once at its frame 10 and shows ten reads of each port (bits 0-4).
TEST(DeviceOptions, ScriptedDeviceDataReachesThePorts) {
    struct Case {
        const char* options;
        const char* port;  // "4016: ..." or "4017: ..."
    };
    const Case kCases[] = {
        {"--press 0-30:a+start", "4016: 01 00 00 01 00 00 00 00 00 00"},
        // Host button 2 is mat bit 0 (bit 3, first read); bit 4 reads 1 from the fifth read on.
        {"--input1 powerpada --device-data 1=0x004@0", "4016: 08 00 00 00 10 10 10 10 18 18"},
        {"--input2 powerpadb --device-data '2=0x001@0;2=0@5;2=0x008@8'", "4017: 10 00 00 00 10 10 10 10 18 18"},
        // The paddle at rest (98) with the button down: bit 3, and the inverted position on bit 4.
        {"--input2 arkanoid --mouse 0,0,1@0", "4017: 18 08 08 18 18 18 08 18 18 18"},
        {"--fcexp hypershot --device-data fc=5@0", "4017: 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a"},
        {"--fcexp fkb --device-data fc=keys:8+36@0", "4017: 18 18 18 18 18 18 18 18 18 18"},
        // The serial reader's byte three times over, least significant bit first on bit 3.
        {"--fcexp serial --device-data fc=0x81@0", "4017: 08 00 00 00 00 00 00 08 08 00"},
        // '1' is $31: a start read, the byte's first read, then its bits inverted on bit 2.
        {"--fcexp barcode --device-data fc=barcode:1@3", "4017: 04 04 00 04 04 04 00 00 04 04"},
        {"--fcexp 4player --press 0-30:a", "4016: 01 00 00 00 00 00 00 00 02 02"},
    };
    test_support::TemporaryDirectory home;
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(
            "--test-rom --frames 60 " + std::string(c.options) + " " + Quote(KESTALUNE_TESTROM_DIR "/port_dump.nes"),
            home);
        EXPECT_EQ(run.exitCode, 0) << c.options << "\n" << run.output;
        EXPECT_NE(run.output.find(c.port), std::string::npos) << c.options << "\n" << run.output;
    }
}

}  // namespace
