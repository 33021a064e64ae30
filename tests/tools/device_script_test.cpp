// The runner's controller options: --input1/--input2/--fcexp names, --mouse and --device-data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input_devices.h"
#include "tools/press_script.h"

namespace {

// Each row goes to one of two parsers, picked by its expansion flag, because the same name can be
// valid for one and refused by the other: "zapper" is known only as a port device, "shadow" only
// as an expansion device, and "arkanoid" is in both with a different constant. Matching is exact,
// so "Zapper" and "none " with its trailing space are refused.
TEST(DeviceScript, DeviceNamesAreTheDesktopsAndUnknownOnesAreRefused) {
    struct Case {
        bool expansion;
        const char* name;
        int kind;  // -1: refused
    };
    const Case kCases[] = {
        {false, "none", kPortNone},
        {false, "gamepad", kPortGamepad},
        {false, "zapper", kPortZapper},
        {false, "powerpada", kPortPowerPadA},
        {false, "powerpadb", kPortPowerPadB},
        {false, "arkanoid", kPortArkanoid},
        {false, "shadow", -1},
        {false, "", -1},
        {true, "arkanoid", kExpansionArkanoid},
        {true, "shadow", kExpansionShadowGun},
        {true, "4player", kExpansionFourPlayer},
        {true, "fkb", kExpansionKeyboard},
        {true, "hypershot", kExpansionHyperShot},
        {true, "mahjong", kExpansionMahjong},
        {true, "quizking", kExpansionQuizKing},
        {true, "ftrainera", kExpansionFamilyTrainerA},
        {true, "ftrainerb", kExpansionFamilyTrainerB},
        {true, "oekakids", kExpansionOekaKids},
        {true, "barcode", kExpansionBarcode},
        {true, "serial", kExpansionSerialReader},
        {true, "zapper", -1},
        {true, "none ", -1},
        {false, "Zapper", -1},
    };
    for (const Case& c : kCases) {
        // A marker that no row expects as a kind: finding 77 afterwards proves that a refused name
        // left the output alone.
        int kind = 77;
        std::string error;
        bool known =
            c.expansion ? ParseExpansionKindName(c.name, &kind, &error) : ParsePortKindName(c.name, &kind, &error);
        // The sign of the expected kind decides whether the name should be known, so a row's
        // device constant must not be negative.
        EXPECT_EQ(known, c.kind >= 0) << c.name;
        EXPECT_EQ(kind, c.kind >= 0 ? c.kind : 77) << c.name;
        if (!known) {
            EXPECT_NE(error.find("known: none"), std::string::npos) << error;
        }
    }
}

TEST(DeviceScript, MouseEventsCarryPositionButtonsAndFrame) {
    DeviceScript script;
    std::string error;
    ASSERT_TRUE(ParseMouseScript("120,100@0;-4,300,3@30", &script, &error)) << error;
    ASSERT_TRUE(ParseMouseScript("5,6,1@7", &script, &error)) << error;  // a second option adds to the first
    ASSERT_EQ(script.mouse.size(), 3u);
    // MouseEvent is written frame first, while the script text puts the frame last. Events stay in
    // the order given, across options too, and are not sorted by frame: the one for frame 30 comes
    // before the one for frame 7.
    const MouseEvent expected[] = {{0, 120, 100, 0}, {30, -4, 300, 3}, {7, 5, 6, 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(script.mouse[i].frame, expected[i].frame) << i;
        EXPECT_EQ(script.mouse[i].x, expected[i].x) << i;
        EXPECT_EQ(script.mouse[i].y, expected[i].y) << i;
        EXPECT_EQ(script.mouse[i].buttons, expected[i].buttons) << i;
    }
}

// One list mixes every form of item: words in hexadecimal and in decimal, key lists joined by plus
// signs, and a barcode. The expansion target is accepted as "fc" and as "FC", and the item for
// frame 0 stays last, as typed.
TEST(DeviceScript, DeviceDataTakesWordsKeysAndBarcodes) {
    DeviceScript script;
    std::string error;
    ASSERT_TRUE(
        ParseDeviceDataScript("1=0x801@10;fc=keys:1+37+72@20;FC=barcode:4901234567894@40;2=4095@0", &script, &error))
        << error;
    ASSERT_EQ(script.data.size(), 4u);
    EXPECT_EQ(script.data[0].target, kDataPort1);
    EXPECT_EQ(script.data[0].kind, DeviceDataEvent::kWord);
    EXPECT_EQ(script.data[0].word, 0x801u);
    EXPECT_EQ(script.data[0].frame, 10);
    EXPECT_EQ(script.data[1].target, kDataExpansion);
    EXPECT_EQ(script.data[1].kind, DeviceDataEvent::kKeys);
    EXPECT_EQ(script.data[1].keys, (std::vector<int>{1, 37, 72}));
    EXPECT_EQ(script.data[2].kind, DeviceDataEvent::kBarcode);
    EXPECT_EQ(script.data[2].barcode, "4901234567894");
    EXPECT_EQ(script.data[2].frame, 40);
    EXPECT_EQ(script.data[3].target, kDataPort2);
    EXPECT_EQ(script.data[3].word, 4095u);
}

TEST(DeviceScript, BadItemsNameTheirFaultAndChangeNothing) {
    struct Case {
        bool mouse;
        const char* text;
        const char* message;  // part of the error text
    };
    // Several rows sit just past a limit: 4294967296 is 2 to the 32nd, one more than a word holds,
    // key 73 follows the last key 72, and the first barcode has 14 digits where 13 are allowed.
    // Items are counted from 1, and the gap between two semicolons counts as item 2.
    const Case kCases[] = {
        {true, "", "mouse item 1 is empty"},
        {true, "1,2", "'@' and the frame are missing"},
        {true, "1@5", "X,Y or X,Y,BUTTONS"},
        {true, "1,2,3,4@5", "X,Y or X,Y,BUTTONS"},
        {true, "1,2,4@5", "are not 0-3"},
        {true, "a,2@5", "\"a\" is not a coordinate"},
        {true, "1,99999999@5", "is not a coordinate"},
        {true, "1,2@x", "is not a frame number"},
        {true, "1,2@1;;3,4@5", "mouse item 2 is empty"},
        {false, "1=5", "'@' and the frame are missing"},
        {false, "5@5", "'=' is missing"},
        {false, "3=5@5", "unknown target \"3\""},
        {false, "1=0x@5", "is not a 32-bit number"},
        {false, "1=0x123456789@5", "is not a 32-bit number"},
        {false, "1=4294967296@5", "more than 32 bits"},
        {false, "1=12ab@5", "is not a 32-bit number"},
        {false, "fc=keys:0@5", "not a key number 1-72"},
        {false, "fc=keys:73@5", "not a key number 1-72"},
        {false, "fc=keys:1++2@5", "not a key number 1-72"},
        {false, "fc=barcode:12345678901234@5", "1 to 13 digits"},
        {false, "fc=barcode:12a4@5", "1 to 13 digits"},
        {false, "fc=barcode:@5", "1 to 13 digits"},
    };
    for (const Case& c : kCases) {
        DeviceScript script;
        // An event from an earlier option, which a failed parse must keep. In "1,2@1;;3,4@5" the
        // first item is good, yet it must not be added either, so the size has to stay 1.
        script.mouse.push_back({1, 2, 3, 0});
        std::string error;
        bool parsed =
            c.mouse ? ParseMouseScript(c.text, &script, &error) : ParseDeviceDataScript(c.text, &script, &error);
        EXPECT_FALSE(parsed) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(script.mouse.size(), 1u) << c.text;
        EXPECT_TRUE(script.data.empty()) << c.text;
    }
}

// Every short string over the characters the grammars care about: a clear answer, no crash, and
// whatever is accepted lies within the ranges the runner indexes with.
TEST(DeviceScript, SurvivesArbitraryBytes) {
    // A braced list of characters has no terminating zero, so sizeof is exactly the 10 choices.
    // '\xFF' is negative where char is signed, which would upset code that uses a character as an
    // index.
    const char kAlphabet[] = {'1', '7', '-', ',', '@', '=', ';', 'f', ':', '\xFF'};
    int accepted[2] = {};
    for (int length = 0; length <= 5; ++length) {
        int combinations = 1;
        // Ten to the power of length; length 0 leaves 1, so the empty string is tried once. Up to
        // length 5 that makes 111111 strings, each given to both parsers.
        for (int i = 0; i < length; ++i) combinations *= sizeof kAlphabet;
        for (int n = 0; n < combinations; ++n) {
            std::string text;
            // Reads n as a base-10 number, lowest digit first, each digit picking a character: n =
            // 12 at length 3 gives digits 2, 1, 0 and the text "-71".
            for (int i = 0, rest = n; i < length; ++i, rest /= sizeof kAlphabet)
                text += kAlphabet[rest % sizeof kAlphabet];
            for (int mouse = 0; mouse < 2; ++mouse) {
                DeviceScript script;
                std::string error;
                bool ok =
                    mouse ? ParseMouseScript(text, &script, &error) : ParseDeviceDataScript(text, &script, &error);
                // Works both ways: a refusal must set the error, and a success must leave it
                // empty.
                EXPECT_EQ(ok, error.empty()) << "every refusal explains itself: " << text;
                if (!ok) continue;
                ++accepted[mouse];
                for (const MouseEvent& event : script.mouse) EXPECT_LE(event.buttons, 3);
                for (const DeviceDataEvent& event : script.data) {
                    EXPECT_GE(event.target, kDataPort1);
                    EXPECT_LE(event.target, kDataExpansion);
                }
            }
        }
    }
    // Index 0 counts the device data parser and index 1 the mouse parser. Without these checks the
    // test would also pass if every string were refused. The examples need all five characters, so
    // a lower length limit would lose them.
    EXPECT_GT(accepted[0], 0);  // "1=7@1" and the like
    EXPECT_GT(accepted[1], 0);  // "1,7@1"
}

}  // namespace
