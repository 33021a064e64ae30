#include "drivers/host/main_loop.h"

#include <SDL.h>
#include <SDL_thread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/machine.h"
#include "drivers/host/pacing.h"
#include "drivers/host/session.h"
#include "drivers/host/settings.h"
#include "drivers/host/video.h"

using FrontEnd::frontEnd;
using Pacing::pacing;

namespace {

struct Shared {
    SDL_mutex* mutex;
    SDL_Thread* thread;
    uint8_t* frameCopy;  // kFrameBytes
    // 1 while the copy may be overwritten, 0 while it holds a picture not yet presented. Written
    // with release after the copy, read with acquire before it, so the copy itself needs no lock.
    std::atomic<int> frameSlotFree{1};
    int running;            // under the mutex
    int fullscreenRequest;  // under the mutex
    std::atomic<bool> quit{false};
};
Shared shared;

struct Sound {
    bool running;
};
Sound sound;

PaceTime ClockNow() {
    return static_cast<PaceTime>(SDL_GetTicks()) * kPaceUnitsPerMillisecond;
}

void ClockSleep(uint32_t milliseconds) {
    SDL_Delay(milliseconds);
}

constexpr PaceClock kSdlClock = {ClockNow, ClockSleep};

// Main thread, mutex held.
void SwitchFullscreen() {
    StopVideo();
    frontEnd.fullscreen = !frontEnd.fullscreen;
    if (!StartVideo(GameCaption())) {
        frontEnd.fullscreen = !frontEnd.fullscreen;
        StartVideo(GameCaption());
    }
}

}  // namespace

void RunMainLoop() {
    shared.mutex = SDL_CreateMutex();
    shared.frameCopy = static_cast<uint8_t*>(calloc(1, kFrameBytes));
    if (!shared.mutex || !shared.frameCopy) {
        PrintError("%s", Translate("Error allocating memory!"));
        return;
    }
    shared.frameSlotFree.store(1, std::memory_order_release);
    shared.running = 1;
    shared.thread = SDL_CreateThread(EmulationThread, nullptr);
    if (!shared.thread) {
        PrintError("%s", SDL_GetError());
        return;
    }
    for (;;) {
        SDL_mutexP(shared.mutex);
        if (!shared.running) {
            SDL_mutexV(shared.mutex);
            break;
        }
        if (shared.fullscreenRequest) {
            SwitchFullscreen();
            shared.fullscreenRequest = 0;
        }
        PollEvents();
        if (shared.frameSlotFree.load(std::memory_order_acquire) == 0) {
            PresentFrame(shared.frameCopy);
            shared.frameSlotFree.store(1, std::memory_order_release);
        }
        SDL_mutexV(shared.mutex);
        PollEvents();
        SDL_Delay(1);
    }
}

void FinishThreads() {
    if (shared.thread) SDL_WaitThread(shared.thread, nullptr);
    shared.thread = nullptr;
    if (shared.mutex) SDL_DestroyMutex(shared.mutex);
    shared.mutex = nullptr;
    free(shared.frameCopy);
    shared.frameCopy = nullptr;
}

int EmulationThread(void*) {
    while (GameIsOpen()) {
        int skip = NextFrameSkip(pacing.speed, frontEnd.frameSkip);
        EmulatedFrameResult frame = EmulateFrame(skip);
        PaceFrame(frame.picture, frame.sound, frame.soundCount);
        if (shared.quit.load()) CloseGame();
    }
    SDL_mutexP(shared.mutex);
    shared.running = 0;
    SDL_mutexV(shared.mutex);
    return 0;
}

void PaceFrame(uint8_t* picture, const float* samples, int32_t count) {
    (void)samples;
    // Without a sound device the frame's samples go nowhere and the clock paces the frame.
    int written = sound.running ? count : 0;
    bool soundLimited = false;
    bool keep = WaitForFrame(written, soundLimited, (eoptions & kOptionNoThrottle) != 0, kSdlClock);
    if (!keep) picture = nullptr;
    // TODO(input mapping): PollInput (keyboard, joysticks, command keys) is called here once a frame.
    // TODO(overlays): DrawOverlays(picture) goes here, for a drawn picture while a game is open.
    if (picture && shared.frameSlotFree.load(std::memory_order_acquire) == 1) {
        PictureHandedOver();
        memcpy(shared.frameCopy, picture, kFrameBytes);
        shared.frameSlotFree.store(0, std::memory_order_release);
    }
}

void PollEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            shared.quit.store(true);
        else if (event.type == SDL_VIDEOEXPOSE)
            RedrawScreen();
    }
}

void RequestFullscreenToggle() {
    SDL_mutexP(shared.mutex);
    shared.fullscreenRequest = 1;
    SDL_mutexV(shared.mutex);
}

void RequestQuit() {
    shared.quit.store(true);
}

// TODO(sound output): the sound output library (its drivers, devices and blocking writes) is not
// built yet, so sound never starts: the game runs silent and WaitForFrame paces it by the clock.
// Once it exists this opens the device as the "_sound", "soundrate", "soundbufsize", "soundvol"
// and "soundq" settings ask, and its blocking write in PaceFrame becomes the pacing point.
bool StartSound(const GameInfo* game) {
    (void)game;
    if (!frontEnd.soundOn) return false;
    PrintMessage("%s", Translate("\nSound output is not available in this build; the game runs silent.\n"));
    sound.running = false;
    return false;
}

bool StopSound() {
    bool wasRunning = sound.running;
    sound.running = false;
    return wasRunning;
}
