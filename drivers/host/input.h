// The per-frame input poll: command keys, and the emulated controllers' state from the host's keys,
// joysticks and mouse, left in the data areas the core's ports read. The host hands its state in,
// so none of this touches SDL (drivers/host/input_sdl.h reads SDL's).
#pragma once

#include <cstdint>

#include "core/input_devices.h"
#include "drivers/host/input_bindings.h"
#include "drivers/host/input_tables.h"

struct GameInfo;

// The pointer in window pixels, its buttons, and the scale of the picture on screen.
struct HostMouse {
    int x, y;
    bool left, right;
    double xScale, yScale;
};

struct HostInput {
    HostInputState state;
    HostMouse (*readMouse)();  // asked only while a pointing device is plugged in; may be null
};

// Commands that act on the host rather than the console; any may be null.
struct InputActions {
    void (*toggleFullscreen)();
    void (*closeGame)();
    void (*grabInput)(bool grab);  // the Family Keyboard takes the whole keyboard
};

namespace InputMapping {

enum ConfigurationMode : int {
    kConfigureNone = 0,
    kConfigurePort1 = 1,
    kConfigurePort2 = 2,
    kConfigureExpansion = 3,
    kConfigureCommandKey = 4,
};

struct State {
    int activeKinds[kInputSlots];  // the devices plugged in now
    int gameKind;                  // GameKind of the open game
    int inputHint;                 // 1: the board reads typed barcodes
    uint8_t commandWasHeld[kCommandKeySlots];
    int rapidFirePhase;  // rapid A and B press in phase 1
    bool fastForwardHeld;
    bool familyKeyboardOn;  // the host keyboard is the emulated one; commands are off
    bool barcodeEntry;
    char barcodeText[kBarcodeDigits + 1];
    bool dipView;
    int configurationMode;
    InputActions actions;

    // The data areas handed to the core's ports.
    uint32_t padWord;  // pads 1-4 in bytes 0-3
    uint32_t powerPadWords[2];
    MouseRecord mouse;
    uint8_t familyKeyboardKeys[kFamilyKeyboardKeys];  // 1 while pressed
    uint32_t expansionWord;                           // Hyper Shot, mahjong, quiz, trainer and serial reader buttons
    BarcodeBlock barcode;
};
extern State mapping;

}  // namespace InputMapping

// Back to the state before the first game (the actions are kept).
void ResetInputMapping();
void SetInputActions(const InputActions& actions);

// The configured kinds become the active ones: at start-up and after a game closes.
void UseConfiguredInputKinds();
// At game open: the configured kinds, overridden by the game's preferred devices where it names one.
void ChooseInputKindsForGame(const GameInfo* game);

// True on the poll where the command's binding becomes held (with its exact modifiers).
bool CommandPressed(int index, const HostInputState& host);

// One frame's poll: configuration modes, the Family Keyboard switch, the command keys, the devices.
void PollInputFrom(const HostInput& host);

// Plugs the active kinds into the core's ports with their data, sets the four-player switch, and
// points every joystick binding at the open joystick it was captured on.
void SetupInputDevices(const uint64_t* openJoystickIdentities, int openJoystickCount);

// The pointer in picture coordinates, kept inside the 256 x 240 picture.
MouseRecord MouseToPicture(const HostMouse& mouse, bool clipSides, int firstLine);
