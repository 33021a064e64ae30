#include "drivers/host/main_loop.h"

#include <SDL.h>
#include <SDL_thread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/machine.h"
#include "drivers/audio/sound_output.h"
#include "drivers/host/input_sdl.h"
#include "drivers/host/pacing.h"
#include "drivers/host/pause.h"
#include "drivers/host/session.h"
#include "drivers/host/settings.h"
#include "drivers/host/video.h"
#include "features/overlay.h"
#include "sound/sound_pipeline.h"

using FrontEnd::frontEnd;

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
    bool held;            // the device is paused along with the emulation
    SoundOutput* output;  // the library instance while sound is up
    SoundDevice* device;
};
Sound sound;

PaceTime ClockNow() {
    return static_cast<PaceTime>(SDL_GetTicks()) * kPaceUnitsPerMillisecond;
}

void ClockSleep(uint32_t milliseconds) {
    SDL_Delay(milliseconds);
}

constexpr PaceClock kSdlClock = {ClockNow, ClockSleep};

// About one frame: the keys are read and the messages count down at the usual pace.
constexpr uint32_t kPausedPassMilliseconds = 16;

// Emulation thread, while paused: nothing is emulated and no sound is written.
void WaitWhilePaused() {
    ClockSleep(kPausedPassMilliseconds);
    PollInput();
    // Asked only while the slot is free, so no change is lost to a full slot.
    if (shared.frameSlotFree.load(std::memory_order_acquire) == 1) {
        if (const uint8_t* picture = NextPausedPicture()) {
            memcpy(shared.frameCopy, picture, kFrameBytes);
            shared.frameSlotFree.store(0, std::memory_order_release);
        }
    }
    // The frame after the pause is timed from now, not from before it.
    RestartFrameClock(ClockNow());
}

constexpr EmulationSteps kEmulationSteps = {PaceFrame, WaitWhilePaused};

// The device stops at once with the emulation instead of playing out its buffer.
void HoldSoundWhilePaused() {
    bool paused = EmulationPaused();
    if (!sound.running || paused == sound.held) return;
    PauseSound(*sound.device, paused ? 1 : 0);
    sound.held = paused;
}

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
        RunEmulationPass(kEmulationSteps, frontEnd.frameSkip);
        HoldSoundWhilePaused();
        if (shared.quit.load()) CloseGame();
    }
    SDL_mutexP(shared.mutex);
    shared.running = 0;
    SDL_mutexV(shared.mutex);
    return 0;
}

void PaceFrame(uint8_t* picture, const float* samples, int32_t count) {
    // With sound on, the blocking write is what paces the frame; without it the clock does. A frame
    // advanced while paused stays silent and keeps its picture however long it took.
    bool paused = EmulationPaused();
    int written = 0;
    bool soundLimited = false;
    if (sound.running && count > 0 && !paused) {
        uint32_t room = SoundFreeFrames(*sound.device);
        soundLimited = static_cast<double>(count) >= 0.95 * room;
        SoundWrite(*sound.device, samples, static_cast<uint32_t>(count));
        written = count;
    }
    bool keep = WaitForFrame(written, soundLimited, (eoptions & kOptionNoThrottle) != 0, kSdlClock);
    KeepPicture(picture);
    if (!keep && !paused) picture = nullptr;
    PollInput();
    if (picture && gameInfo) DrawOverlays(picture);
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

bool StartSound(const GameInfo* game) {
    if (!frontEnd.soundOn) return false;
    SetSoundVolume(frontEnd.soundVolume);
    SetSoundQuality(frontEnd.soundQuality);
    sound.output = CreateSoundOutput();
    if (!sound.output) return false;
    std::unique_ptr<SoundDriverInfo[]> drivers = ListSoundDrivers(*sound.output);
    uint32_t channels = game && game->soundChannels > 0 ? static_cast<uint32_t>(game->soundChannels) : 1;
    uint32_t rate = game && game->soundRate > 0
                        ? static_cast<uint32_t>(game->soundRate)
                        : static_cast<uint32_t>(frontEnd.soundRate > 0 ? frontEnd.soundRate : 0);
    SampleFormat request = {kSampleFloat, channels, rate, 0};
    BufferSpec buffer = {static_cast<uint32_t>(frontEnd.soundBufferMs > 0 ? frontEnd.soundBufferMs : 0), 0, 0};

    PrintMessage("%s", Translate("\nInitializing sound...\n"));
    ChangeLogIndent(1);
    PrintMessage(Translate("Using \"%s\" audio driver:"), drivers[0].name ? drivers[0].name : "");
    ChangeLogIndent(1);
    sound.device = drivers[0].name ? OpenSoundDevice(*sound.output, request, buffer, drivers[0].id) : nullptr;
    if (!sound.device) {
        PrintError("%s", Translate("Error opening a sound device."));
        DestroySoundOutput(sound.output);
        sound.output = nullptr;
        ChangeLogIndent(-2);
        return false;
    }
    if (request.rate < 8192 || request.rate > 96000) {
        PrintError("%s", Translate("Set rate is out of range [8192-96000]"));
        StopSound();
        ChangeLogIndent(-2);
        return false;
    }
    PrintMessage(Translate("\nBits: %u\nRate: %u\nChannels: %u\nByte order: CPU %s\nBuffer size: %u sample "
                           "frames(%f ms)\n"),
                 request.type / 16 * 8, request.rate, request.channels, request.reversed ? "Reversed" : "Native",
                 buffer.frames, buffer.frames * 1000.0 / request.rate);
    SetSoundFormat(*sound.device, {kSampleFloat, channels, request.rate, 0});
    SetSoundRate(static_cast<int>(request.rate));
    ChangeLogIndent(-2);
    sound.running = true;
    return true;
}

bool StopSound() {
    SetSoundRate(0);
    bool wasOpen = sound.device != nullptr;
    CloseSoundDevice(sound.device);
    if (sound.output) DestroySoundOutput(sound.output);
    sound = {};
    return wasOpen;
}
