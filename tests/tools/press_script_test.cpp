// The --press option of the headless runner.
#include "tools/press_script.h"

#include <gtest/gtest.h>

#include "core/input_ports.h"

#include <string>
#include <vector>

namespace {

// One frame number and the complete button byte expected there, so a button that should be up is
// checked as well as one that is down.
struct Probe {
    long frame;
    uint8_t buttons;
};

TEST(PressScript, ParsesRangesAndButtonsIntoPadOneBytes) {
    struct Case {
        const char* text;
        std::vector<PressRange> ranges;
        std::vector<Probe> probes;
    };
    // The bits from the lowest up are A, B, Select, Start, Up, Down, Left and Right, so a+right is
    // 0x01 | 0x80 = 0x81. Both ends of a range are included, and overlapping ranges add up: at
    // frame 15 the third script holds 0x01 | 0x02 | 0x10 = 0x13, and at 16 the single-frame Up is
    // gone, leaving 0x03.
    const Case kCases[] = {
        {"60-65:start,120:a+right",
         {{60, 65, 0x08}, {120, 120, 0x81}},
         {{59, 0}, {60, 0x08}, {65, 0x08}, {66, 0}, {119, 0}, {120, 0x81}, {121, 0}}},
        {"0:A+B+Select+START+Up+DOWN+left+Right", {{0, 0, 0xFF}}, {{0, 0xFF}, {1, 0}}},
        {"10-20:a,15-30:b,15:up",
         {{10, 20, 0x01}, {15, 30, 0x02}, {15, 15, 0x10}},
         {{9, 0}, {10, 0x01}, {15, 0x13}, {16, 0x03}, {21, 0x02}, {30, 0x02}, {31, 0}}},
        {"5:a+a", {{5, 5, 0x01}}, {{5, 0x01}}},
        {"007-008:down", {{7, 8, 0x20}}, {{7, 0x20}, {8, 0x20}, {-1, 0}}},
        {"100000000:select", {{kMaxPressFrame, kMaxPressFrame, 0x04}}, {{kMaxPressFrame, 0x04}}},
    };
    for (const Case& c : kCases) {
        PressScript script;
        std::string error;
        ASSERT_TRUE(ParsePressScript(c.text, &script, &error)) << c.text << ": " << error;
        // The sizes must agree before the loop below indexes both lists with the same i.
        ASSERT_EQ(script.ranges.size(), c.ranges.size()) << c.text;
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(script.ranges[i].first, c.ranges[i].first) << c.text << " range " << i;
            EXPECT_EQ(script.ranges[i].last, c.ranges[i].last) << c.text << " range " << i;
            EXPECT_EQ(script.ranges[i].buttons, c.ranges[i].buttons) << c.text << " range " << i;
        }
        // Probes sit just outside and on the edges of the ranges, where an off-by-one error would
        // show. Frames outside every range, even -1, give 0.
        for (const Probe& p : c.probes)
            EXPECT_EQ(PadButtonsAt(script, p.frame), p.buttons) << c.text << " frame " << p.frame;
    }
}

TEST(PressScript, BadSpecificationsNameTheirFaultAndChangeNothing) {
    struct Case {
        const char* text;
        const char* message;  // the whole error text
    };
    // Items count from 1, and an empty one keeps its number, so a trailing comma makes item 2
    // empty. An item is cut at its first ':' and its frames at their first '-', which is why
    // "1-2-3" complains about "2-3" and "1:a:b" about the button "a:b". Signs and spaces are not
    // part of a number, and one too long for any integer type is still reported as too large.
    const Case kCases[] = {
        {"", "press item 1 is empty"},
        {"60:a,", "press item 2 is empty"},
        {",60:a", "press item 1 is empty"},
        {"60:a,,70:b", "press item 2 is empty"},
        {"60", "press item 1 \"60\": ':' and the buttons are missing"},
        {"60:", "press item 1 \"60:\": no buttons after ':'"},
        {":a", "press item 1 \":a\": a frame number is missing"},
        {"-5:a", "press item 1 \"-5:a\": a frame number is missing"},
        {"5-:a", "press item 1 \"5-:a\": a frame number is missing"},
        {"x:a", "press item 1 \"x:a\": \"x\" is not a frame number"},
        {"1-2-3:a", "press item 1 \"1-2-3:a\": \"2-3\" is not a frame number"},
        {" 5:a", "press item 1 \" 5:a\": \" 5\" is not a frame number"},
        {"+5:a", "press item 1 \"+5:a\": \"+5\" is not a frame number"},
        {"10-3:a", "press item 1 \"10-3:a\": the range ends at 3, before it starts at 10"},
        {"1:a,120:jump",
         "press item 2 \"120:jump\": unknown button \"jump\" (known: a b select start up down left right)"},
        {"1:a ", "press item 1 \"1:a \": unknown button \"a \" (known: a b select start up down left right)"},
        {"1:a++b", "press item 1 \"1:a++b\": a button name is missing around '+'"},
        {"1:+a", "press item 1 \"1:+a\": a button name is missing around '+'"},
        {"1:a+", "press item 1 \"1:a+\": a button name is missing around '+'"},
        {"1:a:b", "press item 1 \"1:a:b\": unknown button \"a:b\" (known: a b select start up down left right)"},
        {"100000001:a", "press item 1 \"100000001:a\": frame \"100000001\" is too large (at most 100000000)"},
        {"5-99999999999999999999999:a",
         "press item 1 \"5-99999999999999999999999:a\": frame \"99999999999999999999999\" is too large (at most "
         "100000000)"},
    };
    for (const Case& c : kCases) {
        PressScript script;
        // This range is a marker that must survive each refusal. It matters most for texts such as
        // "1:a,120:jump", whose first item is good: what was read before the fault must not reach
        // the caller's script.
        script.ranges.push_back({1, 2, 0x40});
        std::string error;
        EXPECT_FALSE(ParsePressScript(c.text, &script, &error)) << c.text;
        // The whole text is compared, not a part of it, so any change of wording in the parser has
        // to be made here too.
        EXPECT_EQ(error, c.message) << c.text;
        ASSERT_EQ(script.ranges.size(), 1u) << c.text;
        EXPECT_EQ(script.ranges[0].buttons, 0x40) << c.text;
    }
}

TEST(PressScript, SurvivesArbitraryBytes) {
    // Every short string over the characters the grammar cares about, plus bytes it does not.
    const char kAlphabet[] = {'0', '9', '-', ':', '+', ',', 'a', 'R', '\0', '\xFF'};
    // A std::string is filled character by character because the alphabet has a zero byte, which
    // would end a C string early.
    std::string text;
    int accepted = 0;
    // Lengths 0 to 4 over ten characters give 1 + 10 + 100 + 1000 + 10000 = 11111 texts. One more
    // length would add 100000.
    for (int length = 0; length <= 4; ++length) {
        int combinations = 1;
        // The array is a list of single characters without a closing zero, so its sizeof is
        // exactly the number of characters, ten.
        for (int i = 0; i < length; ++i) combinations *= sizeof kAlphabet;
        for (int n = 0; n < combinations; ++n) {
            text.clear();
            // The number n is read as base-10 digits, lowest first, each picking a character. For
            // length 3, n = 12 gives digits 2, 1, 0 and the text "-90". The loop runs for the full
            // length, so leading zeros count and each n makes a different text.
            for (int i = 0, rest = n; i < length; ++i, rest /= sizeof kAlphabet)
                text += kAlphabet[rest % sizeof kAlphabet];
            PressScript script;
            std::string error;
            bool ok = ParsePressScript(text, &script, &error);
            // Success and an empty error must go together, so a caller may test either one.
            EXPECT_EQ(ok, error.empty()) << "every refusal explains itself";
            if (ok) {
                ++accepted;
                // Whatever was accepted must hold ranges that run forward, as "9-0:a" is a fault
                // and not an empty range.
                for (const PressRange& r : script.ranges) EXPECT_LE(r.first, r.last);
            }
        }
    }
    // A parser that refused everything would pass the checks above, so at least one text must have
    // been accepted.
    EXPECT_GT(accepted, 0);  // "0:a", "9:a" and the like
}

}  // namespace

namespace {

// The item and frame errors have the same form as those of the press script, with "disk item" in
// front and a command in place of the buttons.
TEST(DiskScript, ParsesFramesAndCommandsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::vector<DiskEvent> events;  // empty: refused
        const char* message;
    };
    // An empty event list marks a text that must be refused, so an accepted case needs at least
    // one event. Command names are read without regard to case, as "0:INSERT" shows.
    const Case kCases[] = {
        {"120:eject,121:select,122:insert",
         {{120, kCommandEjectDisk}, {121, kCommandSelectDisk}, {122, kCommandInsertEjectDisk}},
         ""},
        {"0:INSERT", {{0, kCommandInsertEjectDisk}}, ""},
        {"5:flip", {}, "disk item 1 \"5:flip\": unknown disk command \"flip\" (known: insert eject select)"},
        {"5:eject,,6:eject", {}, "disk item 2 is empty"},
        {"eject", {}, "disk item 1 \"eject\": ':' and the disk command are missing"},
        {"x:eject", {}, "disk item 1 \"x:eject\": \"x\" is not a frame number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        DiskScript script;
        // The marker serves both outcomes: a good text must replace it, not add to it, and a
        // refused one must leave it as it was.
        script.events.push_back({1, kCommandSelectDisk});
        std::string error;
        bool parsed = ParseDiskScript(c.text, &script, &error);
        EXPECT_EQ(parsed, !c.events.empty());
        EXPECT_EQ(error, c.message);
        // After a refusal the script is compared with the marker event put in above, after a
        // success with the events of the case.
        const std::vector<DiskEvent>& expected = parsed ? c.events : std::vector<DiskEvent>{{1, kCommandSelectDisk}};
        // Stopping here on a different size keeps the loop from reading past the end of the parsed
        // events.
        ASSERT_EQ(script.events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(script.events[i].frame, expected[i].frame);
            EXPECT_EQ(script.events[i].command, expected[i].command);
        }
    }
}

}  // namespace
