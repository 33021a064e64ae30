/*
 * Feeds the input poll from SDL 1.2: PollInput copies the keyboard into a fixed array, pairs it
 * with the joystick callbacks and passes along a mouse reader for the poll to call. The callbacks
 * and the identities used to resolve bindings come from one joystick table, filled by
 * OpenJoysticks and emptied by CloseJoysticks. Joysticks must therefore be opened before
 * SetupInputDevices, or the joystick bindings find no identity to match.
 */
#include "drivers/host/input_sdl.h"

#include <SDL.h>

#include <cstring>

#include "core/machine.h"
#include "drivers/host/input.h"
#include "drivers/host/main_loop.h"
#include "drivers/host/session.h"
#include "drivers/host/settings.h"
#include "drivers/host/video_mode.h"

// The bindings name keys by SDL 1.2's symbols without including SDL.
static_assert(SDLK_LAST < kKeyStateEntries);
static_assert(HostKey::kBackspace == SDLK_BACKSPACE && HostKey::kTab == SDLK_TAB && HostKey::kReturn == SDLK_RETURN);
static_assert(HostKey::kEscape == SDLK_ESCAPE && HostKey::kSpace == SDLK_SPACE && HostKey::kMinus == SDLK_MINUS);
static_assert(HostKey::kEquals == SDLK_EQUALS && HostKey::kBackquote == SDLK_BACKQUOTE);
static_assert(HostKey::kPause == SDLK_PAUSE && HostKey::kBackslash == SDLK_BACKSLASH);
static_assert(HostKey::kDelete == SDLK_DELETE && HostKey::kKeypad2 == SDLK_KP2 && HostKey::kKeypad3 == SDLK_KP3);
static_assert(HostKey::kKeypadMinus == SDLK_KP_MINUS && HostKey::kKeypadPlus == SDLK_KP_PLUS);
static_assert(HostKey::kUp == SDLK_UP && HostKey::kDown == SDLK_DOWN && HostKey::kRight == SDLK_RIGHT &&
              HostKey::kLeft == SDLK_LEFT);
static_assert(HostKey::kInsert == SDLK_INSERT && HostKey::kEnd == SDLK_END && HostKey::kPageDown == SDLK_PAGEDOWN);
static_assert(HostKey::kF1 == SDLK_F1 && HostKey::F(5) == SDLK_F5 && HostKey::kF12 == SDLK_F12);
static_assert(HostKey::kScrollLock == SDLK_SCROLLOCK);
static_assert(HostKey::kRightShift == SDLK_RSHIFT && HostKey::kLeftShift == SDLK_LSHIFT);
static_assert(HostKey::kRightControl == SDLK_RCTRL && HostKey::kLeftControl == SDLK_LCTRL);
static_assert(HostKey::kRightAlt == SDLK_RALT && HostKey::kLeftAlt == SDLK_LALT);
static_assert('q' == SDLK_q && '[' == SDLK_LEFTBRACKET && '\'' == SDLK_QUOTE && '/' == SDLK_SLASH && '0' == SDLK_0);

namespace {

// The open flag records that OpenJoysticks has run, even if it found nothing. Entries below count
// may still hold a null handle where SDL could not open the device; their identity is then 0.
struct Joysticks {
    bool open;
    int count;
    SDL_Joystick* handles[kMostJoysticks];
    uint64_t identities[kMostJoysticks];
};
Joysticks joysticks;

// The copy of SDL's keyboard state the poll reads; SDL's own array may be shorter.
uint8_t keyState[kKeyStateEntries];

// Whether the screen was set up through OpenGL, which keeps fractional scales.
bool openGlScreen;

// The shared guard of the readers below: a number out of range and a joystick that failed to open
// both come back as null.
SDL_Joystick* Handle(int device) {
    return device >= 0 && device < joysticks.count ? joysticks.handles[device] : nullptr;
}

bool IsOpen(int device) {
    return Handle(device) != nullptr;
}

int Axis(int device, int axis) {
    SDL_Joystick* handle = Handle(device);
    // A missing axis reads 0, which lies between the two push thresholds and so never counts as a
    // direction held.
    return handle && axis < SDL_JoystickNumAxes(handle) ? SDL_JoystickGetAxis(handle, axis) : 0;
}

uint8_t Hat(int device, int hat) {
    SDL_Joystick* handle = Handle(device);
    return handle && hat < SDL_JoystickNumHats(handle) ? SDL_JoystickGetHat(handle, hat) : 0;
}

bool Button(int device, int button) {
    SDL_Joystick* handle = Handle(device);
    return handle && button < SDL_JoystickNumButtons(handle) && SDL_JoystickGetButton(handle, button);
}

// The order must follow the members of JoystickReader, since the entries are matched by position.
constexpr JoystickReader kSdlJoysticks = {IsOpen, Axis, Hat, Button};

HostMouse ReadMouse() {
    HostMouse mouse{};
    Uint8 buttons = SDL_GetMouseState(&mouse.x, &mouse.y);
    mouse.left = (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
    mouse.right = (buttons & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0;
    // The scale of the mode the settings ask for, which is the one the screen was set to.
    RenderedLines lines = GetRenderedLines();
    // openGlScreen is refreshed only by SetupInputDevices, so the scale relies on that call having
    // seen the current screen.
    VideoMode mode = ComputeVideoMode(VideoRequestFromSettings(openGlScreen, lines.firstLine, lines.lastLine));
    mouse.xScale = mode.xScale;
    mouse.yScale = mode.yScale;
    return mouse;
}

void GrabInput(bool grab) {
    SDL_WM_GrabInput(grab ? SDL_GRAB_ON : SDL_GRAB_OFF);
}

constexpr InputActions kSdlActions = {RequestFullscreenToggle, CloseGame, GrabInput};

}  // namespace

HostInputState CurrentHostInput() {
    int count = 0;
    const Uint8* keys = SDL_GetKeyState(&count);
    if (!keys || count < 0) count = 0;
    if (count > kKeyStateEntries) count = kKeyStateEntries;
    if (count) memcpy(keyState, keys, static_cast<size_t>(count));
    // Keys SDL did not report must read as released, not keep their state from an earlier copy.
    // With 323 entries reported, only entry 323 is cleared; with none, the whole array is.
    memset(keyState + count, 0, sizeof keyState - static_cast<size_t>(count));
    // The result points at the static array, so the next call overwrites what an earlier result
    // shows.
    return {keyState, kKeyStateEntries, &kSdlJoysticks};
}

void PollInput() {
    HostInput host{};
    host.state = CurrentHostInput();
    host.readMouse = ReadMouse;
    PollInputFrom(host);
}

void SetupInputDevices() {
    SetInputActions(kSdlActions);
    SDL_Surface* screen = SDL_GetVideoSurface();
    openGlScreen = screen && (screen->flags & SDL_OPENGL);
    SetupInputDevices(joysticks.identities, joysticks.count);
}

bool OpenJoysticks() {
    if (joysticks.open) return true;
    joysticks = {};
    // Set before SDL is started, so a failed start is remembered and later calls return at once
    // until CloseJoysticks clears it.
    joysticks.open = true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == -1) return true;  // no joysticks, which is fine
    int available = SDL_NumJoysticks();
    // Limited to the size of the table: 40 joysticks give 32, and a negative error result gives 0.
    joysticks.count = available < kMostJoysticks ? (available > 0 ? available : 0) : kMostJoysticks;
    for (int n = 0; n < joysticks.count; ++n) {
        joysticks.handles[n] = SDL_JoystickOpen(n);
        // JoystickIdentity looks the joystick up through Handle, so both count and this handle
        // must already be stored.
        joysticks.identities[n] = JoystickIdentity(n);
    }
    return true;
}

bool JoysticksOpen() {
    return joysticks.open;
}

void CloseJoysticks() {
    if (!joysticks.open) return;
    for (int n = 0; n < joysticks.count; ++n)
        if (joysticks.handles[n]) SDL_JoystickClose(joysticks.handles[n]);
    // Emptied at once, so the reader callbacks report every joystick as not open instead of using
    // closed handles.
    joysticks = {};
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

uint64_t JoystickIdentity(int n) {
    SDL_Joystick* handle = Handle(n);
    if (!handle) return 0;
    return JoystickIdentity(SDL_JoystickNumAxes(handle), SDL_JoystickNumBalls(handle), SDL_JoystickNumHats(handle),
                            SDL_JoystickNumButtons(handle));
}
