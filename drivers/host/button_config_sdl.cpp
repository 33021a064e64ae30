// SDL's side of the button configuration: its events into captures, the "Button Config" window,
// the event pump of the blocking form.
#include <SDL.h>

#include "core/log.h"
#include "drivers/host/button_config.h"
#include "drivers/host/input_sdl.h"
#include "drivers/host/session.h"
#include "drivers/host/video.h"

namespace {

// What the window's opening shut down, to bring it back when it closes.
struct SavedSides {
    bool video;
    bool joysticks;
};
SavedSides saved;
bool windowOpen;

CaptureEvent FromSdl(const SDL_Event& event) {
    CaptureEvent capture{};
    capture.kind = CaptureEvent::kOther;
    switch (event.type) {
        case SDL_KEYDOWN:
            capture.kind = CaptureEvent::kKeyDown;
            capture.key = event.key.keysym.sym;
            capture.alt = (event.key.keysym.mod & KMOD_ALT) != 0;
            capture.shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            break;
        case SDL_MOUSEBUTTONDOWN:
            capture.kind = CaptureEvent::kMouseButton;
            capture.index = event.button.button;
            break;
        case SDL_JOYAXISMOTION:
            capture.kind = CaptureEvent::kJoystickAxis;
            capture.device = event.jaxis.which;
            capture.index = event.jaxis.axis;
            capture.value = event.jaxis.value;
            break;
        case SDL_JOYHATMOTION:
            capture.kind = CaptureEvent::kJoystickHat;
            capture.device = event.jhat.which;
            capture.index = event.jhat.hat;
            capture.value = event.jhat.value;
            break;
        case SDL_JOYBUTTONDOWN:
            capture.kind = CaptureEvent::kJoystickButton;
            capture.device = event.jbutton.which;
            capture.index = event.jbutton.button;
            break;
        default: break;
    }
    if (capture.kind == CaptureEvent::kJoystickAxis || capture.kind == CaptureEvent::kJoystickHat ||
        capture.kind == CaptureEvent::kJoystickButton)
        capture.identity = JoystickIdentity(capture.device);
    return capture;
}

// Sees every event as SDL queues it and keeps it in the queue.
int Filter(const SDL_Event* event) {
    CaptureFilter(FromSdl(*event));
    return 1;
}

void InstallFilter(bool on) {
    SDL_SetEventFilter(on ? Filter : nullptr);
}

void SetCaption(const char* caption) {
    SDL_WM_SetCaption(caption, caption);
}

// The window's events are drained here; closing it ends the configuration.
bool WaitForEvents() {
    SDL_Event event;
    bool open = true;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_QUIT) open = false;
    SDL_Delay(1);
    return open;
}

bool OpenWindow() {
    saved.video = StopVideo();
    saved.joysticks = JoysticksOpen();
    CloseJoysticks();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == -1) {
        PrintError("%s", SDL_GetError());
        return false;
    }
    if (!SDL_SetVideoMode(300, 1, 8, 0)) {
        PrintError("%s", SDL_GetError());
        return false;
    }
    SDL_WM_SetCaption("Button Config", "Button Config");
    OpenJoysticks();
    windowOpen = true;
    return true;
}

void CloseWindow() {
    if (!windowOpen) return;
    windowOpen = false;
    CloseJoysticks();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The program goes on with its window: video's side of SDL is wanted again either way.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == -1) PrintError("%s", SDL_GetError());
    if (saved.video) StartVideo(GameCaption());
    if (saved.joysticks) OpenJoysticks();
}

constexpr ButtonConfigHost kSdlButtonConfig = {InstallFilter,    SetCaption, WaitForEvents,
                                               CurrentHostInput, OpenWindow, CloseWindow};

// The option functions run before main's body reaches the game: the host is in place first.
const bool kInstalled = [] {
    SetButtonConfigHost(kSdlButtonConfig);
    return true;
}();

}  // namespace
