/*
 * Drives the button-binding code with a fake keyboard and joystick and checks the bindings that
 * come out. Two paths are taken: a blocking one, where ConfigureButton gets no state and draws
 * queued events through WaitForEvents, and an in-game one, where RunInGame calls it once a frame
 * and the test applies events between the calls. On both, Apply changes the held state and then
 * passes the event to CaptureFilter, so the two agree. The host callbacks are plain functions and
 * find the running test's FakeHost through a global pointer, which SetUp sets and TearDown clears.
 * The last test goes without the fixture and runs the whole core instead.
 */
#include "drivers/host/button_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "core/input_ports.h"
#include "drivers/host/input.h"
#include "drivers/host/input_tables.h"
#include "input_fixture.h"

namespace {

// The host as the capture sees it: keys and one joystick, and the events a blocking capture
// waits for, each applied to the held state as it arrives.
struct FakeHost {
    uint8_t keys[kKeyStateEntries] = {};
    bool buttons[16] = {};
    int axes[4] = {};
    std::deque<CaptureEvent> events;
    int waits = 0;
    bool closed = false;
};
// The callbacks take no context argument, so this pointer is their way to the host. It must point
// at a live FakeHost whenever one of them runs.
FakeHost* fake;

bool IsOpen(int device) {
    return device == 0;
}
int Axis(int device, int axis) {
    // An axis past the four in the array reads as centred, so a caller that scans further stays in
    // bounds.
    return device == 0 && axis < 4 ? fake->axes[axis] : 0;
}
uint8_t Hat(int, int) {
    return 0;
}
bool Button(int device, int button) {
    return device == 0 && button < 16 && fake->buttons[button];
}
constexpr JoystickReader kReader = {IsOpen, Axis, Hat, Button};

HostInputState State() {
    // The state refers to the arrays in the fake host and holds no copy, so later changes to the
    // keys show through it.
    return {fake->keys, kKeyStateEntries, &kReader};
}

CaptureEvent Key(uint32_t key, bool shift = false, bool alt = false) {
    CaptureEvent event{};
    event.kind = CaptureEvent::kKeyDown;
    event.key = key;
    event.shift = shift;
    event.alt = alt;
    return event;
}
CaptureEvent JoystickButton(int button) {
    CaptureEvent event{};
    event.kind = CaptureEvent::kJoystickButton;
    event.index = button;
    // An arbitrary value that is not zero, so a test can see that the identity was carried into
    // the binding.
    event.identity = 0x1234;
    return event;
}
CaptureEvent JoystickAxis(int axis, int value) {
    CaptureEvent event{};
    event.kind = CaptureEvent::kJoystickAxis;
    event.index = axis;
    event.value = value;
    return event;
}

// A key event also leaves the key down, as SDL's state would show it.
void Apply(const CaptureEvent& event) {
    // The low 16 bits of the key number index the key state; higher bits are dropped. The state
    // changes before CaptureFilter runs below, so the event never arrives ahead of the input it
    // reports.
    if (event.kind == CaptureEvent::kKeyDown) fake->keys[event.key & 0xFFFF] = 1;
    if (event.kind == CaptureEvent::kJoystickButton) fake->buttons[event.index] = true;
    if (event.kind == CaptureEvent::kJoystickAxis) fake->axes[event.index] = event.value;
    CaptureFilter(event);
}

bool WaitForEvents() {
    ++fake->waits;
    // An empty queue plays the part of a closed window. The limit of 10000 waits turns a capture
    // that never finishes into a failed test instead of a hang.
    if (fake->events.empty() || fake->waits > 10000) {
        fake->closed = true;
        return false;  // the window was closed
    }
    CaptureEvent event = fake->events.front();
    fake->events.pop_front();
    Apply(event);
    return true;
}

bool OpenWindow() {
    return true;
}
void CloseWindow() {}

class ButtonConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the callbacks are registered, because they dereference it. The resets that
        // follow clear capture progress, axis rests and bindings, which live outside the fixture
        // and would otherwise carry over from the test before.
        fake = &host;
        SetButtonConfigHost({nullptr, nullptr, WaitForEvents, State, OpenWindow, CloseWindow});
        ResetCapture();
        ForgetAxisRests();
        ResetInputBindings();
    }
    void TearDown() override {
        // The callbacks are taken out first, so none is still registered when the pointer they use
        // becomes null.
        SetButtonConfigHost({});
        fake = nullptr;
    }

    // In game: one call a frame, with `between` run before each frame's call.
    int RunInGame(ButtonConfig* binding, bool modifiers, const std::function<void(int)>& between, int frames = 200) {
        for (int frame = 0; frame < frames; ++frame) {
            between(frame);
            HostInputState state = State();
            // The result is the frame whose call finished the capture: an event applied before
            // frame 6 that ends it at once gives 6. When the frames run out, the -1 below tells
            // the test that nothing was completed.
            if (ConfigureButton("Test", binding, modifiers, true, &state)) return frame;
        }
        return -1;
    }
    void Release() {
        // Keys and buttons go up, but the axes keep their values; a test lets go of an axis by
        // applying an event with value 0.
        memset(host.keys, 0, sizeof host.keys);
        memset(host.buttons, 0, sizeof host.buttons);
    }

    FakeHost host;
};

TEST_F(ButtonConfigTest, AKeyEnteredTwiceEndsTheListAndFourAlternativesEndItWithoutARepeat) {
    ButtonConfig binding{};
    // The first x becomes alternative one and the second, a repeat, ends the list, so the count
    // stays 1.
    host.events = {Key('x'), Key('x')};
    EXPECT_TRUE(ConfigureButton("A", &binding, false, false, nullptr));
    EXPECT_EQ(binding.count, 1u);
    EXPECT_EQ(binding.kind[0], kBindKeyboard);
    EXPECT_EQ(binding.button[0], uint32_t{'x'});

    binding = {};
    host.events = {Key('a'), Key('b'), Key('c'), Key('d')};
    EXPECT_TRUE(ConfigureButton("A", &binding, false, false, nullptr));
    EXPECT_EQ(binding.count, 4u);
    EXPECT_EQ(binding.button[0], uint32_t{'a'});
    EXPECT_EQ(binding.button[3], uint32_t{'d'});
    // A full list must not ask for a fifth event: the queue is empty by then, and one more wait
    // would have set this flag.
    EXPECT_FALSE(host.closed);
}

TEST_F(ButtonConfigTest, InGameOneStepRunsAFrame) {
    ButtonConfig binding{};
    int finished = RunInGame(&binding, false, [&](int frame) {
        // The key is not released between frames 3 and 6, so it is the second event that counts as
        // the repeat, not a change in the held state.
        if (frame == 3) Apply(Key('z'));
        if (frame == 6) Apply(Key('z'));
    });
    EXPECT_EQ(finished, 6);
    EXPECT_EQ(binding.count, 1u);
    EXPECT_EQ(binding.button[0], uint32_t{'z'});
}

TEST_F(ButtonConfigTest, AJoystickInputMustBeHeldForTenTests) {
    ButtonConfig binding{};
    testing::internal::CaptureStdout();
    // Pressed at frame 2 and let go at frame 5: a jitter failure, then captured again at frame 20
    // and held; the same button again ends the list.
    int finished = RunInGame(&binding, false, [&](int frame) {
        if (frame == 2) Apply(JoystickButton(3));
        if (frame == 5) Release();
        if (frame == 20) Apply(JoystickButton(3));
        // The button has been held since frame 20, well past the ten tests, so it is captured by
        // now. Releasing and pressing it again supplies the repeat.
        if (frame == 40) {
            Release();
            Apply(JoystickButton(3));
        }
    });
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Jitter failure!"), std::string::npos) << printed;
    // The repeat has to be held as well, so the list cannot end in frame 40 itself.
    EXPECT_GT(finished, 40);
    EXPECT_EQ(binding.count, 1u);
    EXPECT_EQ(binding.kind[0], kBindJoystick);
    EXPECT_EQ(binding.button[0], 3u);
    EXPECT_EQ(binding.identity[0], 0x1234u);
}

TEST_F(ButtonConfigTest, AnAxisIsCapturedOnlyAfterItsRestWasSeen) {
    ButtonConfig binding{};
    bool recordedFarFirst = false;
    // With the rest at 200, the 8000 of frame 4 is 7800 away and ignored, while the -20000 of
    // frame 5 is 20200 away and counts as a push. Frame 30 brings the axis back so that frame 31
    // can push it a second time.
    int finished = RunInGame(&binding, false, [&](int frame) {
        if (frame == 1) Apply(JoystickAxis(1, 30000));  // first seen far out: only noted as not at rest
        // Read at the start of frame 2, when the call of frame 1 has already dealt with the
        // far-out value.
        if (frame == 2) recordedFarFirst = ButtonCapture::capture.recorded.load();
        if (frame == 3) Apply(JoystickAxis(1, 200));     // the rest
        if (frame == 4) Apply(JoystickAxis(1, 8000));    // noise: within 8191 of the rest
        if (frame == 5) Apply(JoystickAxis(1, -20000));  // pushed
        if (frame == 30) Apply(JoystickAxis(1, 0));
        if (frame == 31) Apply(JoystickAxis(1, -20000));  // the same direction again
    });
    EXPECT_FALSE(recordedFarFirst);
    EXPECT_GT(finished, 31);
    EXPECT_EQ(binding.count, 1u);
    EXPECT_EQ(binding.kind[0], kBindJoystick);
    // The code holds the axis and its direction; true stands for the negative side, as the axis
    // was pushed to -20000.
    EXPECT_EQ(binding.button[0], AxisCode(1, true));
}

TEST_F(ButtonConfigTest, ANoisyAxisIsNeverBound) {
    // Starts with a key bound, so the comparison at the end shows that an unfinished capture
    // leaves the caller's binding untouched.
    ButtonConfig binding = KeyBinding('k');
    ButtonConfig before = binding;
    // Frame 0 gives 0, which becomes the rest. Later values swing from side to side but stay below
    // 8000 in size, such as -7954 in frame 82, so none gets 8191 away from it.
    int finished = RunInGame(&binding, false,
                             [&](int frame) { Apply(JoystickAxis(0, (frame % 2 ? 1 : -1) * (frame * 97 % 8000))); });
    EXPECT_EQ(finished, -1);
    EXPECT_EQ(memcmp(&binding, &before, sizeof binding), 0) << "nothing taken back";
}

TEST_F(ButtonConfigTest, CommandKeysRecordTheirModifiersButNotAModifierAlone) {
    ButtonConfig binding{};
    host.keys[HostKey::kLeftShift] = 1;
    // The Shift event comes first and must be passed over. F5 with Shift then arrives twice, which
    // binds it and ends the list.
    host.events = {Key(HostKey::kLeftShift, true), Key(HostKey::F(5), true), Key(HostKey::F(5), true)};
    EXPECT_TRUE(ConfigureButton("save_state", &binding, true, false, nullptr));
    EXPECT_EQ(binding.count, 1u);
    EXPECT_EQ(binding.button[0], KeyCode(HostKey::F(5), kModifierShift));
}

TEST_F(ButtonConfigTest, DevicesByName) {
    struct Case {
        const char* name;
        ButtonConfig* first;  // the first binding the name configures
        int buttons;
    };
    // Device names count from 1 or from a, the arrays from 0: "gamepad2" is gamePads[1]. The
    // capitals of "GamePad4" check that case does not matter.
    auto& b = InputTables::bindings;
    const Case kCases[] = {
        {"gamepad2", &b.gamePads[1][0], kPadBindings},       {"GamePad4", &b.gamePads[3][0], kPadBindings},
        {"powerpada", &b.powerPads[0][0], kPowerPadButtons}, {"powerpadb", &b.powerPads[1][0], kPowerPadButtons},
        {"hypershot", &b.hyperShot[0], kHyperShotButtons},   {"ftrainer", &b.familyTrainer[0], kFamilyTrainerButtons},
        {"quizking", &b.quizKing[0], kQuizKingButtons},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetInputBindings();
        host.events.clear();
        for (int button = 0; button < c.buttons; ++button) {
            // Two events for each button, the second ending its list. With a letter of its own per
            // button, a binding stored in the wrong place shows up below.
            host.events.push_back(Key(static_cast<uint32_t>('a' + button)));
            host.events.push_back(Key(static_cast<uint32_t>('a' + button)));
        }
        ConfigureDeviceByName(c.name);
        EXPECT_TRUE(host.events.empty());
        for (int button = 0; button < c.buttons; ++button) {
            EXPECT_EQ(c.first[button].count, 1u) << button;
            EXPECT_EQ(c.first[button].button[0], static_cast<uint32_t>('a' + button)) << button;
        }
    }
    ResetInputBindings();
    InputTables::Bindings before = InputTables::bindings;
    host.events = {Key('a'), Key('a')};
    ConfigureDeviceByName("joystick");
    EXPECT_EQ(host.events.size(), 2u) << "an unknown name does nothing";
    EXPECT_EQ(memcmp(&before, &InputTables::bindings, sizeof before), 0);
}

TEST_F(ButtonConfigTest, CommandKeysByNameAndAClosedWindowKeepsTheRest) {
    host.events = {Key('p'), Key('p'), Key('o', false, true), Key('o', false, true)};
    // The unknown name, the empty entry and the space before "pause" must use up no events;
    // otherwise the two pairs would reach the wrong commands.
    ConfigureCommandKeysByNames("nonsense, pause,,frame_advance");
    EXPECT_EQ(InputTables::bindings.commandKeys[kCommandKeyPause].button[0], uint32_t{'p'});
    EXPECT_EQ(InputTables::bindings.commandKeys[kCommandKeyFrameAdvance].button[0], KeyCode('o', kModifierAlt));

    // The window closes during the second pad button: the first is bound, the others are as they were.
    ResetInputBindings();
    ButtonConfig second = InputTables::bindings.gamePads[0][1];
    // Enough for the first button alone. The wait for the second finds the queue empty and reports
    // the window closed.
    host.events = {Key('q'), Key('q')};
    ConfigureDeviceByName("gamepad1");
    EXPECT_TRUE(host.closed);
    EXPECT_EQ(InputTables::bindings.gamePads[0][0].button[0], uint32_t{'q'});
    EXPECT_EQ(memcmp(&InputTables::bindings.gamePads[0][1], &second, sizeof second), 0);
}

TEST_F(ButtonConfigTest, PortKindsAndExpansionKindsAreNotMixedUp) {
    // Port kind 5 is the Arkanoid paddle, expansion kind 1 the Famicom one: nothing to bind.
    host.events = {Key('a'), Key('a')};
    // The flag tells port kinds from expansion kinds, whose numbers overlap. Success with both
    // events still queued shows that no capture was started.
    EXPECT_TRUE(ConfigureDevice(kPortArkanoid, false, 0, false, nullptr));
    EXPECT_TRUE(ConfigureDevice(kExpansionArkanoid, true, 0, false, nullptr));
    EXPECT_EQ(host.events.size(), 2u);
}

// In play: the rebinding key, then the command's own key chooses it, then its new key twice.
TEST(CommandKeyRebinding, TheChosenCommandTakesTheNewKeyWithoutFiringIt) {
    ASSERT_TRUE(StartCoreWithDefaultInput());
    // No host callbacks are needed here: the capture goes forward with the polls and with the
    // events handed to CaptureFilter.
    SetButtonConfigHost({});
    uint8_t keys[kKeyStateEntries];
    auto poll = [&](std::initializer_list<uint16_t> down) { PollWithKeys(keys, down); };
    poll({HostKey::F(2)});
    EXPECT_EQ(InputMapping::mapping.configurationMode, InputMapping::kConfigureCommandKey);
    poll({});
    // F5 is the key save_state has by default, which is how the command is picked. It stays down
    // for a second poll and must not be taken as the new key.
    poll({HostKey::F(5)});  // save_state is the one to bind
    poll({HostKey::F(5)});
    CaptureFilter(Key('u'));
    poll({'u'});
    poll({});
    CaptureFilter(Key('u'));
    poll({'u'});
    EXPECT_EQ(InputMapping::mapping.configurationMode, InputMapping::kConfigureNone);
    const ButtonConfig& bound = InputTables::bindings.commandKeys[kCommandKeySaveState];
    EXPECT_EQ(bound.count, 1u);
    EXPECT_EQ(bound.button[0], uint32_t{'u'});

    HostInputState state = {keys, kKeyStateEntries, nullptr};
    // The command must see its key up once before it can fire, so the press that ended the
    // rebinding does nothing. The cleared keys below supply that release, and the next press
    // fires.
    EXPECT_FALSE(CommandPressed(kCommandKeySaveState, state)) << "the key still down does not fire";
    memset(keys, 0, sizeof keys);
    EXPECT_FALSE(CommandPressed(kCommandKeySaveState, state));
    keys['u'] = 1;
    EXPECT_TRUE(CommandPressed(kCommandKeySaveState, state));
    ResetInputBindings();
    ResetInputMapping();
    ShutdownCore();
}

}  // namespace
