// SDL's side of the input mapping: the keyboard, joystick and mouse states, and the joysticks.
#pragma once

#include <cstdint>

#include "drivers/host/input_bindings.h"

// The keyboard state copied from SDL now, with the joysticks' reader.
HostInputState CurrentHostInput();
// Once a frame on the emulation thread: reads SDL's states and runs the input poll.
void PollInput();
// After a game has opened and the joysticks have: plugs the devices in (drivers/host/input.h).
void SetupInputDevices();

// Opens up to 32 joysticks; always succeeds, with none when SDL finds none.
bool OpenJoysticks();
bool JoysticksOpen();
// Closes them, when they were opened.
void CloseJoysticks();
// The identity of open joystick n, 0 when it is not open.
uint64_t JoystickIdentity(int n);
