// Bindings against host states: keys with and without modifiers, joystick axes, hats and buttons,
// mouse alternatives, damaged bindings, and the joystick identity that bindings are matched by.
#include "drivers/host/input_bindings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

// A stand-in for SDL's joysticks: two open ones and a closed one.
struct FakeJoystick {
    bool open;
    int axes[4];
    uint8_t hats[2];
    bool buttons[8];
};
// The reader callbacks take nothing but numbers, so the state they report has to sit at file
// scope, where tests change it directly. It outlives each test, and the fixture clears it before
// the next one.
FakeJoystick fakeJoysticks[3];

// Of the four callbacks this is the one that checks the device range. The other three index
// fakeJoysticks directly, so they may be called only for devices 0 to 2. Devices outside that
// range count as closed.
bool FakeIsOpen(int device) {
    return device >= 0 && device < 3 && fakeJoysticks[device].open;
}
// An axis number past the fake's four reads as 0, which is centred.
int FakeAxis(int device, int axis) {
    return axis < 4 ? fakeJoysticks[device].axes[axis] : 0;
}
uint8_t FakeHat(int device, int hat) {
    return hat < 2 ? fakeJoysticks[device].hats[hat] : 0;
}
bool FakeButton(int device, int button) {
    return button < 8 && fakeJoysticks[device].buttons[button];
}
constexpr JoystickReader kFakeJoysticks = {FakeIsOpen, FakeAxis, FakeHat, FakeButton};

class HostState {
  public:
    // Keys left out of the list stay 0, which means up. Each listed value is used directly as an
    // index into keys_, so it must be below kKeyStateEntries.
    explicit HostState(std::initializer_list<uint16_t> down = {}) {
        for (uint16_t key : down) keys_[key] = 1;
    }
    // The state is rebuilt on each call so that its pointer refers to this object's own keys_. The
    // returned reference is good only while the HostState lives, which is why the tests keep
    // theirs in a named variable.
    const HostInputState& Get() {
        state_ = {keys_, kKeyStateEntries, &kFakeJoysticks};
        return state_;
    }

  private:
    uint8_t keys_[kKeyStateEntries] = {};
    HostInputState state_{};
};

// Builds a binding with one alternative whose device number is already decided. Its identity stays
// 0, so it suits tests that skip ResolveJoysticks.
ButtonConfig JoystickBinding(uint8_t device, uint32_t code) {
    ButtonConfig binding{};
    binding.kind[0] = kBindJoystick;
    binding.device[0] = device;
    binding.button[0] = code;
    binding.count = 1;
    return binding;
}

class InputBindingsTest : public testing::Test {
  protected:
    void SetUp() override {
        // All-zero bytes mean closed, axes centred, hats centred and buttons up. Joystick 2
        // therefore stays closed once the next line has opened 0 and 1.
        memset(fakeJoysticks, 0, sizeof fakeJoysticks);
        fakeJoysticks[0].open = fakeJoysticks[1].open = true;
    }
};

TEST_F(InputBindingsTest, CommandKeysNeedTheirExactModifiers) {
    struct Case {
        const char* what;
        uint32_t code;
        // The list does not own its keys. The array behind it lives as long as kCases, because the
        // braces there initialise it in place; a Case copied out of that scope would be left
        // dangling.
        std::initializer_list<uint16_t> down;
        bool held;
    };
    const uint16_t f5 = HostKey::F(5);
    const Case kCases[] = {
        {"F5 alone", KeyCode(f5), {f5}, true},
        {"F5 with Shift is not F5", KeyCode(f5), {f5, HostKey::kLeftShift}, false},
        {"Shift+F5 with left Shift", KeyCode(f5, kModifierShift), {f5, HostKey::kLeftShift}, true},
        {"Shift+F5 with right Shift", KeyCode(f5, kModifierShift), {f5, HostKey::kRightShift}, true},
        {"Shift+F5 without Shift", KeyCode(f5, kModifierShift), {f5}, false},
        {"Shift+F5 with Shift and Alt",
         KeyCode(f5, kModifierShift),
         {f5, HostKey::kLeftShift, HostKey::kRightAlt},
         false},
        {"Alt+Return with right Alt",
         KeyCode(HostKey::kReturn, kModifierAlt),
         {HostKey::kReturn, HostKey::kRightAlt},
         true},
        {"Shift+Alt+F3",
         KeyCode(HostKey::F(3), kModifierShiftAlt),
         {HostKey::F(3), HostKey::kLeftAlt, HostKey::kLeftShift},
         true},
        {"Control does not count as a modifier", KeyCode(f5), {f5, HostKey::kLeftControl}, true},
        {"key up", KeyCode(f5), {HostKey::F(6)}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new keyboard for each row keeps keys held in one case from reaching the next.
        HostState host(c.down);
        EXPECT_EQ(CommandHeld(KeyBinding(c.code), host.Get()), c.held);
    }
}

TEST_F(InputBindingsTest, ButtonsIgnoreModifiersAndTakeTheWholeCodeAsTheKey) {
    HostState shifted({'w', HostKey::kLeftShift, HostKey::kLeftAlt});
    EXPECT_TRUE(ButtonPressed(KeyBinding('w'), shifted.Get()));
    // The same keyboard and the same code give opposite answers: a command without modifier bits
    // is refused while Shift or Alt is down, but a button is not.
    EXPECT_FALSE(CommandHeld(KeyBinding('w'), shifted.Get()));
    // A code with modifier bits names no key at all for a button.
    HostState plain({'w'});
    EXPECT_FALSE(ButtonPressed(KeyBinding(KeyCode('w', kModifierShift)), plain.Get()));
}

TEST_F(InputBindingsTest, AnyAlternativeInUseCounts) {
    ButtonConfig exitKeys = KeyBinding(HostKey::F(12), HostKey::kEscape);
    HostState escape({HostKey::kEscape});
    EXPECT_TRUE(CommandHeld(exitKeys, escape.Get()));
    exitKeys.count = 1;  // the second alternative is no longer in use
    EXPECT_FALSE(CommandHeld(exitKeys, escape.Get()));
    ButtonConfig unbound{};
    EXPECT_FALSE(ButtonPressed(unbound, escape.Get()));

    ButtonConfig mixed = KeyBinding('a');
    mixed.kind[1] = kBindJoystick;
    mixed.device[1] = 1;
    mixed.button[1] = 3;
    mixed.count = 2;
    fakeJoysticks[1].buttons[3] = true;
    // No key is down, so the 'a' alternative fails and only button 3 on joystick 1 can make the
    // result true.
    HostState nothing;
    EXPECT_TRUE(ButtonPressed(mixed, nothing.Get()));
}

TEST_F(InputBindingsTest, JoystickAxesHatsAndButtons) {
    struct Case {
        const char* what;
        uint8_t device;
        uint32_t code;
        int axis1;
        uint8_t hat0;
        bool button5;
        bool held;
    };
    // The two directions have different thresholds, and the rows pin both sides of each: positive
    // starts at 16363, negative at -16383. A reading of -16382 is thus still unpushed, although
    // 16382 in the positive direction would count.
    const Case kCases[] = {
        {"axis +16362 is not pushed", 0, AxisCode(1, false), 16362, 0, false, false},
        {"axis +16363 is pushed", 0, AxisCode(1, false), 16363, 0, false, true},
        {"axis -16382 is not pushed", 0, AxisCode(1, true), -16382, 0, false, false},
        {"axis -16383 is pushed", 0, AxisCode(1, true), -16383, 0, false, true},
        {"the other direction of a pushed axis", 0, AxisCode(1, true), 32767, 0, false, false},
        {"hat up+left shares up", 0, HatCode(0, kHatUp), 0, kHatUp | kHatLeft, false, true},
        {"hat down is not up", 0, HatCode(0, kHatUp), 0, kHatDown, false, false},
        {"hat centred", 0, HatCode(0, kHatRight), 0, 0, false, false},
        {"button down", 0, 5, 0, 0, true, true},
        {"button up", 0, 5, 0, 0, false, false},
        {"a closed joystick reads nothing", 2, 5, 0, 0, true, false},
        {"an unplugged joystick's alternative", kNoJoystick, 5, 0, 0, true, false},
        {"device numbers from 32 on are never tested", 32, 5, 0, 0, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // All three joysticks get the same readings, so button 5 is down on the closed one too.
        // Only its closed state can make that row false.
        for (FakeJoystick& joystick : fakeJoysticks) {
            joystick.axes[1] = c.axis1;
            joystick.hats[0] = c.hat0;
            joystick.buttons[5] = c.button5;
        }
        fakeJoysticks[2].open = false;
        HostState host;
        EXPECT_EQ(ButtonPressed(JoystickBinding(c.device, c.code), host.Get()), c.held);
        // Modifiers play no part in joystick codes, so both functions must agree on every row.
        EXPECT_EQ(CommandHeld(JoystickBinding(c.device, c.code), host.Get()), c.held);
    }
}

TEST_F(InputBindingsTest, MouseAlternativesAreNeverPolled) {
    ButtonConfig binding{};
    binding.kind[0] = kBindMouse;
    binding.button[0] = 1;
    binding.count = 1;
    // Neither key 1 nor joystick button 1 stands in for mouse button 1.
    HostState keyOne({1});
    // The binding's device is 0, an open joystick, so this button and the key above would both
    // match if the kind were ignored.
    fakeJoysticks[0].buttons[1] = true;
    EXPECT_FALSE(ButtonPressed(binding, keyOne.Get()));
    EXPECT_FALSE(CommandHeld(binding, keyOne.Get()));
}

// A hand-edited or damaged configuration file: codes past the keyboard array, counts past four.
TEST_F(InputBindingsTest, DamagedBindingsReadNothingOutOfBounds) {
    uint8_t keys[kKeyStateEntries];
    // With every key down, a false result can't come from a key that happens to be up; it has to
    // come from a range or kind check.
    memset(keys, 1, sizeof keys);
    HostInputState allDown = {keys, kKeyStateEntries, nullptr};
    ButtonConfig farKey = KeyBinding(0xFFFF);
    farKey.count = 9;
    farKey.kind[1] = farKey.kind[2] = farKey.kind[3] = 7;  // no such kind
    EXPECT_FALSE(CommandHeld(farKey, allDown));
    EXPECT_FALSE(ButtonPressed(KeyBinding(kKeyStateEntries), allDown));
    // The highest valid index still works, which fixes the limit at exactly kKeyStateEntries.
    EXPECT_TRUE(ButtonPressed(KeyBinding(kKeyStateEntries - 1), allDown));
    // A shorter copy of the keyboard than the binding's key.
    HostInputState shortCopy = {keys, 100, nullptr};
    // 'q' is 113, inside the full keyboard but past the 100 entries given here, so the limit must
    // come from the state passed in and not from the constant.
    EXPECT_FALSE(ButtonPressed(KeyBinding('q'), shortCopy));
    EXPECT_FALSE(ButtonPressed(JoystickBinding(0, 1), shortCopy)) << "no joystick reader";
}

TEST(JoystickIdentity, MatchesTheDigestOfTheCounts) {
    struct Case {
        int axes, balls, hats, buttons;
        // Compared at full width: 0x9567553f has bit 31 set, so its upper half is all ones, while
        // the other two values have that bit clear and an upper half of zero.
        uint64_t identity;
    };
    // Folded from the MD5 of the four counts as little-endian words; the first has a byte 3 of
    // 0x82 or more in its fold and so shows the sign extension.
    const Case kCases[] = {
        {6, 0, 1, 12, 0xffffffff9567553fULL},
        {2, 0, 0, 4, 0x36b75461ULL},
        {0, 0, 0, 0, 0x28736f4ULL},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.axes << " axes, " << c.buttons << " buttons");
        EXPECT_EQ(JoystickIdentity(c.axes, c.balls, c.hats, c.buttons), c.identity);
    }
    // One button more is enough to give another identity.
    EXPECT_NE(JoystickIdentity(6, 0, 1, 12), JoystickIdentity(6, 0, 1, 13));
}

TEST(JoystickIdentity, BindingsFollowTheirJoystickToItsNumberNow) {
    const uint64_t pad = JoystickIdentity(2, 0, 1, 10);
    const uint64_t stick = JoystickIdentity(4, 0, 0, 2);
    const uint64_t wheel = JoystickIdentity(3, 0, 0, 6);
    ButtonConfig bindings[2] = {};
    bindings[0].count = 3;
    bindings[0].kind[0] = kBindJoystick;
    // Only the identity is filled in; the device number is left for ResolveJoysticks to write.
    bindings[0].identity[0] = stick;
    bindings[0].kind[1] = kBindKeyboard;
    bindings[0].button[1] = 'a';
    bindings[0].kind[2] = kBindJoystick;
    bindings[0].identity[2] = wheel;
    bindings[1].count = 1;
    bindings[1].kind[0] = kBindJoystick;
    bindings[1].identity[0] = pad;

    // The pad is plugged in twice: the lower number wins. The wheel is gone.
    const uint64_t open[3] = {stick, pad, pad};
    // A joystick's position in the list becomes its device number: stick is 0 and the pads are 1
    // and 2.
    ResolveJoysticks(bindings, 2, open, 3);
    EXPECT_EQ(bindings[0].device[0], 0);
    EXPECT_EQ(bindings[0].device[1], 0) << "keys keep device 0";
    EXPECT_EQ(bindings[0].device[2], kNoJoystick);
    EXPECT_EQ(bindings[1].device[0], 1);

    const uint64_t swapped[2] = {pad, stick};
    // The same bindings are resolved again, so the first pass must have kept their identities.
    // Stick moves from 0 to 1 and pad from 1 to 0.
    ResolveJoysticks(bindings, 2, swapped, 2);
    EXPECT_EQ(bindings[0].device[0], 1);
    EXPECT_EQ(bindings[1].device[0], 0);

    // An empty list may be passed as null with a count of 0. Device numbers from the previous pass
    // must not survive it.
    ResolveJoysticks(bindings, 2, nullptr, 0);
    EXPECT_EQ(bindings[0].device[0], kNoJoystick);
    EXPECT_EQ(bindings[1].device[0], kNoJoystick);
}

}  // namespace
