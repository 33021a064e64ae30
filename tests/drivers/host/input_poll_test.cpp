// The per-frame poll: command-key edges, the commands that act now, the pad word with rapid fire
// and opposite directions, the other devices' data, and the pointer in picture coordinates.
#include "drivers/host/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/input_ports.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "drivers/host/pacing.h"
#include "drivers/host/settings.h"
#include "features/overlay.h"
#include "features/vs_unisystem.h"
#include "input_fixture.h"

using InputMapping::mapping;
using InputTables::bindings;
using Overlay::overlay;
using Pacing::pacing;

namespace {

using Keys = std::initializer_list<uint16_t>;

constexpr uint16_t kShift = HostKey::kLeftShift;

// What the stub actions below record. The poll calls them as plain functions with no argument for
// a test object, so their results have to live outside the fixture.
struct Calls {
    int fullscreen;
    int closeGame;
    std::vector<bool> grabs;
    int mouseReads;
    HostMouse mouse;
};
// SetUp resets this to an empty value, so the counts and the list of grabs start from nothing in
// each test of the fixture.
Calls calls;

void CountFullscreen() {
    ++calls.fullscreen;
}
void CountCloseGame() {
    ++calls.closeGame;
}
void RecordGrab(bool grab) {
    calls.grabs.push_back(grab);
}
// Counts its calls as well as answering, so a test can tell a poll that asked for the pointer from
// one that left it alone.
HostMouse FakeMouse() {
    ++calls.mouseReads;
    return calls.mouse;
}

class InputPollTest : public testing::Test {
  protected:
    // The core comes first, and a failed start ends SetUp there. UseConfiguredInputKinds has to
    // follow the reset of the bindings, because it takes the active kinds from them: a gamepad on
    // both ports and nothing on the expansion port. The layer mask and the Vs. state are globals
    // outside the input code, so they are cleared here by hand.
    void SetUp() override {
        ASSERT_TRUE(StartCoreWithDefaultInput());
        SetInputActions({CountFullscreen, CountCloseGame, RecordGrab});
        calls = {};
        UseConfiguredInputKinds();
        Ppu::ppu.hideLayers = 0;
        Vs::vs = {};
    }
    // Puts back every global a test may have changed, message and actions included, before the
    // core is shut down, so that the next test does not depend on this one.
    void TearDown() override {
        SetInputActions({});
        ResetInputBindings();
        ResetInputMapping();
        Ppu::ppu.hideLayers = 0;
        Vs::vs = {};
        ClearMessage();
        ResetSettings();
        ShutdownCore();
    }

    // One frame with exactly these keys down.
    void Poll(Keys down) {
        HostInput host = Host(down);
        PollInputFrom(host);
    }
    // The returned state points at keys_ and holds no copy, so a later call changes what an
    // earlier HostInput sees. Use each one before building the next. Clearing the array first is
    // what releases the keys of the frame before.
    HostInput Host(Keys down) {
        memset(keys_, 0, sizeof keys_);
        for (uint16_t key : down) keys_[key] = 1;
        HostInput host{};
        host.state = {keys_, kKeyStateEntries, nullptr};
        host.readMouse = FakeMouse;
        return host;
    }
    // Asks for one command without running a whole poll. The command's held state outlives the
    // call, so successive calls act as successive frames.
    bool Pressed(int command, Keys down) {
        HostInput host = Host(down);
        return CommandPressed(command, host.state);
    }
    // Sets just the active kinds, from which the poll chooses what to read. The core's ports are
    // not touched, so these tests look at the data in mapping and not at what the console reads.
    void Plug(int port1, int port2, int expansion) {
        mapping.activeKinds[kInputSlotPort1] = port1;
        mapping.activeKinds[kInputSlotPort2] = port2;
        mapping.activeKinds[kInputSlotExpansion] = expansion;
    }
    // A message counts as shown while its timer runs; with the timer at zero the result is empty,
    // whatever text is still stored.
    std::string Message() const { return overlay.message.timer ? overlay.message.text : ""; }

    uint8_t keys_[kKeyStateEntries];
};

TEST_F(InputPollTest, HoldingAKeyPressesItsCommandOnce) {
    const uint16_t f5 = HostKey::F(5);
    struct Frame {
        Keys down;
        bool pressed;
    };
    // Press, two frames of holding, release, a new press, then the same hold with another key
    // added. The last frame shows that an unrelated key neither blocks the command nor makes a new
    // press of it.
    const Frame kFrames[] = {
        {{f5}, true}, {{f5}, false}, {{f5}, false}, {{}, false}, {{f5}, true}, {{f5, 'a'}, false},
    };
    int frame = 0;
    for (const Frame& f : kFrames) EXPECT_EQ(Pressed(kCommandKeySaveState, f.down), f.pressed) << "frame " << frame++;
}

TEST_F(InputPollTest, ShiftF5IsTheMovieKeyNotTheStateKey) {
    EXPECT_TRUE(Pressed(kCommandKeySaveMovie, {kShift, HostKey::F(5)}));
    // The modifiers must match exactly: F5 is down here too, but with Shift it does not count for
    // the binding of F5 alone.
    EXPECT_FALSE(Pressed(kCommandKeySaveState, {kShift, HostKey::F(5)}));
    // Letting Shift go while F5 stays down is a fresh press of F5 alone.
    EXPECT_TRUE(Pressed(kCommandKeySaveState, {HostKey::F(5)}));
    EXPECT_FALSE(Pressed(kCommandKeySaveMovie, {HostKey::F(5)}));
}

TEST_F(InputPollTest, OppositeDirectionsCancelEachOther) {
    // Pad 2 on keys of its own, to see the second byte as well.
    const uint16_t kPad2[8] = {'u', 'i', 'o', 'p', 'y', 'n', 'b', 'm'};
    // The other pads have no default keys. The order is that of the pad's bits: A, B, SELECT,
    // START, UP, DOWN, LEFT, RIGHT, so 'u' is A and 'm' is RIGHT.
    for (int button = 0; button < 8; ++button) bindings.gamePads[1][button] = KeyBinding(kPad2[button]);
    struct Case {
        const char* what;
        Keys down;
        uint32_t padWord;
    };
    // Pad 1 is the low byte of the word and pad 2 the next one. Only the opposed pair is dropped:
    // LEFT, RIGHT and A leave kPadA. Cancelling works on each pad by itself, so pad 1 RIGHT with
    // pad 2 LEFT both stay, and it comes after a button's two keys are merged, so the arrow LEFT
    // cancels 's'.
    const Case kCases[] = {
        {"UP alone", {'w'}, kPadUp},
        {"LEFT and RIGHT", {'a', 's'}, 0},
        {"LEFT, RIGHT and A", {'a', 's', HostKey::kKeypad3}, kPadA},
        {"UP and DOWN", {'w', 'z'}, 0},
        {"all four directions", {'w', 'z', 'a', 's'}, 0},
        {"UP and LEFT", {'w', 'a'}, kPadUp | kPadLeft},
        {"START and SELECT", {HostKey::kReturn, HostKey::kTab}, kPadStart | kPadSelect},
        {"pad 2 LEFT and RIGHT, pad 1 DOWN", {'b', 'm', 'z'}, kPadDown},
        {"pad 2 RIGHT and B", {'m', 'i'}, (kPadRight | kPadB) << 8},
        {"pad 1 RIGHT, pad 2 LEFT", {'s', 'b'}, kPadRight | kPadLeft << 8},
        {"pad 1 on its second keys", {'k', 'g', HostKey::kUp}, kPadA | kPadSelect | kPadUp},
        {"second LEFT with first RIGHT", {HostKey::kLeft, 's'}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Poll(c.down);
        EXPECT_EQ(mapping.padWord, c.padWord);
    }
}

TEST_F(InputPollTest, RapidFirePressesEverySecondFrame) {
    bindings.gamePads[0][kPadBindRapidA] = KeyBinding('u');
    // Index 2 is pad 3, whose buttons stand in bits 16 to 23 of the word.
    bindings.gamePads[2][kPadBindRapidB] = KeyBinding('i');
    std::vector<uint32_t> words;
    for (int frame = 0; frame < 6; ++frame) {
        // Both keys stay down for all six frames; the changes in the recorded words come from the
        // rapid-fire phase alone.
        Poll({'u', 'i'});
        words.push_back(mapping.padWord);
    }
    const uint32_t on = kPadA | kPadB << 16;  // pad 1 A, pad 3 B
    // Both pads share one phase, so they go on and off together. After the reset of the mapping
    // the first frame is a pressed one.
    EXPECT_EQ(words, (std::vector<uint32_t>{on, 0, on, 0, on, 0}));
    // The plain button beside it holds steadily.
    for (int frame = 0; frame < 2; ++frame) {
        // The rapid-fire key is still down, so one of these two frames falls in its off phase; the
        // plain A key has to fill it.
        Poll({'u', HostKey::kKeypad3});
        EXPECT_EQ(mapping.padWord & kPadA, kPadA) << "frame " << frame;
    }
}

TEST_F(InputPollTest, PadsAreReadOnlyWhileAPortHoldsOne) {
    Plug(kPortZapper, kPortNone, kExpansionNone);
    mapping.padWord = 0;
    // 'w' is pad 1's UP and would set a bit if the pads were read.
    Poll({'w'});
    EXPECT_EQ(mapping.padWord, 0u);
    EXPECT_EQ(mapping.rapidFirePhase, 0) << "the phase runs with the pads";
    Plug(kPortNone, kPortGamepad, kExpansionNone);
    Poll({'w'});
    EXPECT_EQ(mapping.padWord, kPadUp) << "pad 1's bindings feed the word whichever port has a pad";
}

TEST_F(InputPollTest, FastForwardFollowsTheHeldKey) {
    // The held key should give this speed, and letting it go should give 1.
    settings.ffspeed = 4;
    SetSpeed(1);
    Poll({HostKey::kBackquote});
    EXPECT_EQ(pacing.speed, 4);
    // Only a change of the held state sets the speed again.
    pacing.speed = 7;
    Poll({HostKey::kBackquote});
    // 7 is neither the normal nor the fast speed, so finding it intact proves that a frame of
    // plain holding writes nothing.
    EXPECT_EQ(pacing.speed, 7);
    Poll({});
    EXPECT_EQ(pacing.speed, 1);
    Poll({HostKey::kBackquote, kShift});
    EXPECT_EQ(pacing.speed, 1) << "the key is bound without modifiers";
}

TEST_F(InputPollTest, LayerFullscreenAndExitCommands) {
    Poll({HostKey::F(4)});
    Poll({HostKey::F(4)});
    EXPECT_EQ(Ppu::ppu.hideLayers, 1) << "held for two frames, toggled once";
    Poll({kShift, HostKey::F(4)});
    // F4 flips bit 0 and Shift+F4 flips bit 1, so 1 becomes 3. F4 has been down since the frames
    // before, but with Shift it belongs to another command, for which this is a first press.
    EXPECT_EQ(Ppu::ppu.hideLayers, 3);
    Poll({HostKey::kReturn});
    EXPECT_EQ(calls.fullscreen, 0) << "Return alone is pad 1's START";
    // Return is already down from the last frame; adding Alt completes the binding, and that
    // counts as the press. The right Alt key serves as the modifier.
    Poll({HostKey::kRightAlt, HostKey::kReturn});
    EXPECT_EQ(calls.fullscreen, 1);

    // The frames with Return have left START in the word. It must be cleared, or the check below
    // could not tell an old value from a new one.
    mapping.padWord = 0;
    Poll({HostKey::kEscape, 'w'});
    EXPECT_EQ(calls.closeGame, 1);
    EXPECT_EQ(mapping.padWord, 0u) << "nothing more is read for a closed game";
    // F12 is the other key of the same command. It goes down in the very frame Escape comes up, so
    // the command is held without a gap and is not pressed again: the edge belongs to the command,
    // not to the key.
    Poll({HostKey::F(12)});
    EXPECT_EQ(calls.closeGame, 1) << "Escape still held keeps the command held";
}

TEST_F(InputPollTest, VsDipSwitchesTakeTheDigitKeys) {
    // F8 and F6 are each bound to several commands; the kind of game decides that they mean the
    // coin and the DIP view here.
    mapping.gameKind = kGameVsUnisystem;
    Poll({HostKey::F(8)});
    EXPECT_EQ(Vs::vs.coinCountdown, 6);
    Poll({HostKey::F(6)});
    ASSERT_TRUE(mapping.dipView);
    Poll({'3'});
    EXPECT_EQ(Vs::vs.dipSwitches, 0x04) << "key 3 is DIP switch 3, bit 2";
    Poll({'1', '8'});
    // Each digit flips its own bit: 0x04 from before, 0x01 for key 1 and 0x80 for key 8 give 0x85.
    EXPECT_EQ(Vs::vs.dipSwitches, 0x85);
    Poll({'0', '9'});
    EXPECT_EQ(Vs::vs.dipSwitches, 0x85) << "0 and 9 are no switches";
    Poll({HostKey::F(6)});
    EXPECT_FALSE(mapping.dipView);
    Poll({'3'});
    // Key 3 was up in between, so this is a fresh press; were the view still on, it would flip bit
    // 2 and leave 0x81.
    EXPECT_EQ(Vs::vs.dipSwitches, 0x85) << "with the view off, 3 is a state slot again";
}

TEST_F(InputPollTest, BarcodeEntryCollectsAtMostThirteenDigits) {
    Plug(kPortGamepad, kPortGamepad, kExpansionBarcode);
    Poll({HostKey::F(8)});
    ASSERT_TRUE(mapping.barcodeEntry);
    EXPECT_EQ(Message(), "Enter Barcode");
    const char kTyped[] = "49012345678901";  // fourteen digits
    for (const char* digit = kTyped; *digit; ++digit) {
        // Each digit gets a frame down and a frame up, so each one is a press of its own.
        Poll({static_cast<uint16_t>(*digit)});
        Poll({});
    }
    EXPECT_STREQ(mapping.barcodeText, "4901234567890");
    EXPECT_EQ(Message(), "Barcode: 4901234567890");
    // Typing fills barcodeText alone. The reader's own record is filled and marked ready when F8
    // closes the entry.
    EXPECT_EQ(mapping.barcode.ready, 0);
    Poll({HostKey::F(8)});
    EXPECT_FALSE(mapping.barcodeEntry);
    EXPECT_EQ(Message(), "Barcode Entered");
    EXPECT_EQ(mapping.barcode.ready, 1);
    EXPECT_STREQ(mapping.barcode.text, "4901234567890");

    // A new entry starts from an empty text.
    Poll({});
    // The empty frame before this one releases F8, which was still down from closing the entry;
    // without it there would be no new press.
    Poll({HostKey::F(8)});
    Poll({'7'});
    EXPECT_STREQ(mapping.barcodeText, "7");
}

TEST_F(InputPollTest, BarcodeEntryNeedsAReader) {
    Poll({HostKey::F(8)});
    EXPECT_FALSE(mapping.barcodeEntry);
    mapping.inputHint = 1;  // a board that reads barcodes itself
    Poll({});
    Poll({HostKey::F(8)});
    EXPECT_TRUE(mapping.barcodeEntry);
    mapping.inputHint = 0;
    // The reader goes away in the middle of an entry. This poll ends the entry, and the digit
    // typed in the same frame is not kept.
    Poll({'5'});
    EXPECT_FALSE(mapping.barcodeEntry) << "without a reader the entry ends";
    EXPECT_STREQ(mapping.barcodeText, "");
}

TEST_F(InputPollTest, FamilyKeyboardTakesTheWholeKeyboard) {
    Plug(kPortGamepad, kPortGamepad, kExpansionKeyboard);
    Poll({HostKey::kScrollLock});
    ASSERT_TRUE(mapping.familyKeyboardOn);
    EXPECT_EQ(Message(), "Family Keyboard enabled.");
    EXPECT_EQ(calls.grabs, std::vector<bool>{true});

    // F4 is both a command key and a key of the emulated keyboard, and 'w' is both pad 1's UP and
    // a keyboard key, so one frame tests all three readers.
    Poll({HostKey::F(4), 'q', 'w', HostKey::kEnd});
    EXPECT_EQ(Ppu::ppu.hideLayers, 0) << "no command runs while the keyboard is emulated";
    uint8_t expected[kFamilyKeyboardKeys] = {};
    // The positions are those of the default key table: F1 to F8 are 0 to 7, Q and W are 23 and
    // 24, End is 66.
    expected[3] = expected[23] = expected[24] = expected[66] = 1;  // F4, Q, W, End
    EXPECT_EQ(memcmp(mapping.familyKeyboardKeys, expected, sizeof expected), 0);
    EXPECT_EQ(mapping.padWord, kPadUp) << "the pads are still read";

    // Scroll Lock is the one command that must still work in this mode, or it could not be left.
    // 'q' stays down to show that its entry is cleared all the same.
    Poll({HostKey::kScrollLock, 'q'});
    EXPECT_FALSE(mapping.familyKeyboardOn);
    EXPECT_EQ(Message(), "Family Keyboard disabled.");
    EXPECT_EQ(calls.grabs, (std::vector<bool>{true, false}));
    uint8_t none[kFamilyKeyboardKeys] = {};
    EXPECT_EQ(memcmp(mapping.familyKeyboardKeys, none, sizeof none), 0) << "no key stays down once switched off";

    Plug(kPortGamepad, kPortGamepad, kExpansionNone);
    // Releases Scroll Lock, so that the next frame is a real press and the refusal is due to the
    // device.
    Poll({});
    Poll({HostKey::kScrollLock});
    EXPECT_FALSE(mapping.familyKeyboardOn) << "only with the keyboard plugged in";
}

TEST_F(InputPollTest, ConfigurationModeHoldsTheCommandsUntilItEnds) {
    mapping.configurationMode = InputMapping::kConfigurePort1;
    Poll({HostKey::F(4)});
    EXPECT_EQ(Ppu::ppu.hideLayers, 0);
    // F3 is the command that configures port 1, the mode set above; pressing it again ends the
    // mode.
    Poll({HostKey::F(3)});
    EXPECT_EQ(mapping.configurationMode, InputMapping::kConfigureNone);
    Poll({HostKey::F(4)});
    EXPECT_EQ(Ppu::ppu.hideLayers, 1);
}

TEST_F(InputPollTest, OtherDevicesGiveTheirWords) {
    struct Case {
        const char* what;
        int port1, port2, expansion;
        Keys down;
        uint32_t powerPad1, powerPad2, expansionWord;
    };
    // Bit n of a word is the device's binding n. On the mat 'o' is 0 and '/' is 11, which gives
    // 0x801; in mahjong 'q' is 0 and 'm' is 20, which gives 0x100001. Both power pads have the
    // same default keys, so one 'p' sets bit 1 in both words.
    const Case kCases[] = {
        {"power pad on port 2", kPortGamepad, kPortPowerPadB, kExpansionNone, {'o', '/'}, 0, 0x801, 0},
        {"power pads on both", kPortPowerPadA, kPortPowerPadA, kExpansionNone, {'p'}, 0x002, 0x002, 0},
        {"quiz king", kPortGamepad, kPortGamepad, kExpansionQuizKing, {'q', 'y'}, 0, 0, 0x21},
        {"hyper shot", kPortGamepad, kPortGamepad, kExpansionHyperShot, {'w', 'r'}, 0, 0, 0xA},
        {"mahjong", kPortGamepad, kPortGamepad, kExpansionMahjong, {'q', 'm'}, 0, 0, 0x100001},
        {"family trainer", kPortGamepad, kPortGamepad, kExpansionFamilyTrainerB, {'[', 'm'}, 0, 0, 0x104},
        {"serial reader", kPortGamepad, kPortGamepad, kExpansionSerialReader, {'i'}, 0, 0, 0x80},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a word whose device is not plugged in must read zero and
        // cannot show the last case's keys.
        mapping.powerPadWords[0] = mapping.powerPadWords[1] = 0;
        mapping.expansionWord = 0;
        Plug(c.port1, c.port2, c.expansion);
        Poll(c.down);
        EXPECT_EQ(mapping.powerPadWords[0], c.powerPad1);
        EXPECT_EQ(mapping.powerPadWords[1], c.powerPad2);
        EXPECT_EQ(mapping.expansionWord, c.expansionWord);
    }
}

TEST_F(InputPollTest, PointerIsReadOnlyForPointingDevices) {
    calls.mouse = {300, 100, true, true, 2.0, 2.0};
    Poll({});
    EXPECT_EQ(calls.mouseReads, 0);
    Plug(kPortGamepad, kPortZapper, kExpansionNone);
    Poll({});
    EXPECT_EQ(calls.mouseReads, 1);
    EXPECT_EQ(mapping.mouse.x, 150);
    // The height in the window, 100, is halved by the scale to 50 and then counted from the first
    // line drawn, which depends on the settings.
    EXPECT_EQ(mapping.mouse.y, 50 + GetRenderedLines().firstLine);
    EXPECT_EQ(mapping.mouse.buttons, 3);
    for (int expansion : {kExpansionArkanoid, kExpansionShadowGun, kExpansionOekaKids}) {
        Plug(kPortGamepad, kPortGamepad, expansion);
        Poll({});
    }
    // One read from the zapper frame and one for each of the three expansion devices.
    EXPECT_EQ(calls.mouseReads, 4);
}

TEST(MouseToPicture, ScalesClipsAndStaysInsideThePicture) {
    struct Case {
        const char* what;
        HostMouse mouse;
        bool clipSides;
        int firstLine;
        MouseRecord want;
    };
    const Case kCases[] = {
        {"window at 2x", {101, 51, true, false, 2.0, 2.0}, false, 8, {50, 33, 1}},
        {"fractional scale truncates", {639, 447, false, true, 2.5, 2.0}, false, 8, {255, 231, 2}},
        {"clipped sides add 8", {100, 0, false, false, 2.0, 2.0}, true, 0, {58, 0, 0}},
        {"bottom edge of the window", {0, 480, false, false, 2.0, 2.0}, false, 8, {0, 239, 0}},
        {"far right of a full screen", {1900, 1000, true, true, 2.0, 2.0}, true, 8, {255, 239, 3}},
        {"left of a centred picture", {-40, -10, false, false, 2.0, 2.0}, false, 0, {0, 0, 0}},
        {"no scale", {10, 10, false, false, 0.0, 0.0}, false, 0, {10, 10, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MouseRecord record = MouseToPicture(c.mouse, c.clipSides, c.firstLine);
        EXPECT_EQ(record.x, c.want.x);
        EXPECT_EQ(record.y, c.want.y);
        EXPECT_EQ(record.buttons, c.want.buttons);
    }
}

// A damaged configuration: a command key with nine alternatives and a key code far past the
// keyboard, and device kinds no device has. One frame must read nothing out of bounds.
TEST_F(InputPollTest, DamagedConfigurationPollsSafely) {
    ButtonConfig& save = bindings.commandKeys[kCommandKeySaveState];
    save.count = 9;
    save.button[0] = 0xFFFF;
    save.kind[1] = kBindJoystick;
    save.device[1] = 200;
    // The count is absurd but the bindings themselves are intact, so 'w' must still give UP at the
    // end.
    bindings.gamePads[0][kPadBindUp].count = 0xFFFFFFFF;
    bindings.configuredKinds[0] = 77;
    bindings.configuredKinds[1] = 1;
    bindings.configuredKinds[2] = 99;
    UseConfiguredInputKinds();
    // 77 and 99 become "none" each in its own slot; the valid kind between them is kept.
    EXPECT_EQ(mapping.activeKinds[0], kPortNone);
    EXPECT_EQ(mapping.activeKinds[1], kPortGamepad);
    EXPECT_EQ(mapping.activeKinds[2], kExpansionNone);
    SetupInputDevices(nullptr, 0);
    Poll({'w', HostKey::F(5)});
    // The first binding was overwritten and the second now names a joystick button, so F5 does not
    // reach this command.
    EXPECT_FALSE(CommandPressed(kCommandKeySaveState, Host({HostKey::F(5)}).state));
    EXPECT_EQ(mapping.padWord, kPadUp);
    // This test plugged devices into the core, which the fixture's TearDown does not undo, so it
    // takes them out itself.
    SetPortDevice(0, kPortNone, nullptr, 0);
    SetPortDevice(1, kPortNone, nullptr, 0);
}

}  // namespace
