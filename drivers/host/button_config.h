// Binding host inputs to emulated buttons and command keys: the blocking form in a small
// "Button Config" window before a game starts, and the in-game form, one step a frame.
// Nothing here touches SDL: the SDL side turns its events into CaptureEvents and supplies the
// window, the event pump and the keyboard state.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/host/input_bindings.h"

struct CaptureEvent {
    enum Kind { kKeyDown, kMouseButton, kJoystickAxis, kJoystickHat, kJoystickButton, kOther } kind;
    uint32_t key;       // key symbol
    bool alt, shift;    // modifiers held with the key
    int device;         // joystick number
    int index;          // mouse button, axis, hat or joystick button number
    int value;          // axis value -32768..32767, or hat directions
    uint64_t identity;  // JoystickIdentity of the joystick
};

namespace ButtonCapture {

constexpr int kStableTests = 10;  // a joystick input must be held this many tests in a row
constexpr int kRestJoysticks = 64;
constexpr int kRestAxes = 64;
constexpr int32_t kRestUnseen = 0x100000;

struct State {
    int alternative;    // 0..3, the one being captured
    int started;        // whose capture was last started, -1 none
    int counter;        // stability tests passed, 0..10
    int deviceButton;   // the next button of ConfigureDevice
    int chosenCommand;  // the command key being rebound in game, -1 while none is chosen

    // Shared with the event filter, which runs where SDL polls its events.
    ButtonConfig buffer;
    int target;
    bool modifiers;
    std::atomic<bool> recorded;
    bool aborted;  // the window was closed: the blocking configuration stops

    int32_t rest[kRestJoysticks][kRestAxes];
};
extern State capture;

}  // namespace ButtonCapture

// What the SDL side supplies. Null entries do nothing.
struct ButtonConfigHost {
    void (*installFilter)(bool on);
    void (*setCaption)(const char* caption);
    bool (*waitForEvents)();        // pump the events, sleep a millisecond; false once the window is closed
    HostInputState (*readInput)();  // the keyboard and joysticks as they are now
    bool (*openWindow)();           // the "Button Config" window; false when it cannot open
    void (*closeWindow)();
};
void SetButtonConfigHost(const ButtonConfigHost& host);

// Called for every host event while a capture is pending; never removes the event.
void CaptureFilter(const CaptureEvent& event);

// Back to the first alternative, nothing started.
void ResetCapture();
// Marks every axis rest value as not yet seen.
void ForgetAxisRests();

// Up to four alternatives into *binding; an input entered twice in a row ends the list. In game
// one step runs per call and `host` is this frame's input; blocking, it waits for the events.
bool ConfigureButton(const char* label, ButtonConfig* binding, bool modifiers, bool inGame, const HostInputState* host);
// Every button of a device (port kinds for a pad port, expansion kinds for the expansion port);
// kinds with nothing to configure finish at once.
bool ConfigureDevice(int kind, bool expansionPort, int number, bool inGame, const HostInputState* host);

// "-inputcfg NAME": gamepad1-4, powerpada/b, hypershot, ftrainer, quizking; others do nothing.
void ConfigureDeviceByName(const char* name);
// "-ckconfig LIST": the command keys named, split at commas and spaces.
void ConfigureCommandKeysByNames(const char* list);
