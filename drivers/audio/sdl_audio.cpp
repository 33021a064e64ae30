/*
 * Opens SDL's audio device, sizes a ring buffer to what SDL granted and adapts the ring to the
 * operation table the sound library calls. Samples go from RawWrite into the ring and leave it on
 * SDL's audio thread through RingCallback, with SDL's audio lock between the two sides.
 * OpenSdlAudio writes to the caller's format, buffer and device only after its last step that can
 * fail. A process-wide flag then refuses further opens until Close resets it.
 */
#include "drivers/audio/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <new>

#include "drivers/audio/audio_ring.h"

namespace {

// Owned by the device through backEndState after a successful open. SDL holds the same pointer as
// callback data, so it has to outlive the open SDL device.
struct SdlAudioState {
    AudioRing ring;
    bool quitAudio;  // the audio subsystem was started for this device
};

// SDL 1.2 has one audio device per process; a second open must not disturb the first.
bool deviceOpen = false;

void LockSdlAudio(void*) {
    SDL_LockAudio();
}
void UnlockSdlAudio(void*) {
    SDL_UnlockAudio();
}
void PauseSdlAudio(void*, int paused) {
    SDL_PauseAudio(paused);
}
void SleepSdl(void*, uint32_t milliseconds) {
    SDL_Delay(milliseconds);
}
// SDL's audio calls act on its one open device, so no context is needed and the pointer stays
// null.
constexpr AudioRingHost kSdlRingHost = {LockSdlAudio, UnlockSdlAudio, PauseSdlAudio, SleepSdl, nullptr};

// SDL's audio thread, with SDL's audio lock held.
void RingCallback(void* user, Uint8* stream, int length) {
    // A negative length would turn into a huge count in the unsigned cast.
    if (length <= 0) return;
    AudioRingCallback(static_cast<SdlAudioState*>(user)->ring, stream, static_cast<uint32_t>(length));
}

// Valid from a successful open until Close, which sets the pointer to null.
SdlAudioState& State(SoundDevice& device) {
    return *static_cast<SdlAudioState*>(device.backEndState);
}

int Pause(SoundDevice& device, int flag) {
    return AudioRingPause(State(device).ring, flag);
}
void Clear(SoundDevice& device) {
    AudioRingClear(State(device).ring);
}
uint32_t RawWrite(SoundDevice& device, const uint8_t* bytes, uint32_t count) {
    return AudioRingWrite(State(device).ring, bytes, count);
}
uint32_t RawFree(SoundDevice& device) {
    return AudioRingFree(State(device).ring);
}

// Only the audio subsystem is ours: the window and the rest of SDL outlive the sound device.
void QuitAudio(bool quit) {
    if (quit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Close(SoundDevice& device) {
    // Closing comes first because it ends the callbacks; deleting the state earlier would free the
    // ring while the audio thread could still be reading it.
    SDL_CloseAudio();
    // Read before the delete, since the flag lives in the state being freed.
    bool quit = State(device).quitAudio;
    delete &State(device);
    device.backEndState = nullptr;
    deviceOpen = false;
    QuitAudio(quit);
}

constexpr SoundBackEnd kSdlBackEnd = {Pause, Clear, RawWrite, RawFree, Close};

void ReportSdlError() {
    SoundOutputLog(SDL_GetError());
}

}  // namespace

// Sets type and reversed only; on false the format is unchanged.
bool MapSdlFormat(uint16_t sdlFormat, SampleFormat& format) {
    switch (sdlFormat) {
        case AUDIO_U8:
            format.type = kSampleU8;
            format.reversed = 0;
            return true;
        case AUDIO_S8:
            format.type = kSampleS8;
            format.reversed = 0;
            return true;
        case AUDIO_S16LSB:
        case AUDIO_S16MSB:
            format.type = kSampleS16;
            // AUDIO_S16SYS is whichever of the two orders the host uses, so on a little-endian
            // host the MSB format sets the flag and the LSB format clears it.
            format.reversed = sdlFormat != AUDIO_S16SYS;
            return true;
        case AUDIO_U16LSB:
        case AUDIO_U16MSB:
            format.type = kSampleU16;
            format.reversed = sdlFormat != AUDIO_U16SYS;
            return true;
    }
    return false;
}

SdlRingSize ComputeSdlRingSize(uint32_t rate, uint32_t milliseconds, uint32_t deviceFrames) {
    if (milliseconds == 0) milliseconds = kSdlDefaultMilliseconds;
    milliseconds = std::min(milliseconds, kSdlMaxMilliseconds);
    // The two device buffers count towards the requested length, so the ring gets the rest: 44100
    // Hz, 100 ms and 512 frames give 4410 - 1024 = 3386. The sum is signed because short lengths
    // go negative: 10 ms gives 441 - 1024 = -583, raised to 512 on the next line, for a latency of
    // 1536.
    int64_t frames = static_cast<int64_t>(rate) * milliseconds / 1000 - 2 * static_cast<int64_t>(deviceFrames);
    frames = std::max<int64_t>(frames, deviceFrames);
    int64_t latency = frames + 2 * static_cast<int64_t>(deviceFrames);
    return {milliseconds, static_cast<uint32_t>(std::min<int64_t>(frames, UINT32_MAX)),
            static_cast<uint32_t>(std::min<int64_t>(latency, UINT32_MAX))};
}

bool OpenSdlAudio(SoundDevice& device, SampleFormat& format, BufferSpec& buffer) {
    if (deviceOpen) {
        SoundOutputLog("The SDL audio device is already open.");
        return false;
    }
    // Asked before the init call, as afterwards the subsystem would count as running either way.
    // It keeps a later QuitAudio from shutting down audio that something else had started.
    const bool quitAudio = SDL_WasInit(SDL_INIT_AUDIO) == 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        ReportSdlError();
        QuitAudio(quitAudio);
        return false;
    }
    auto* state = new (std::nothrow) SdlAudioState;
    if (!state) {
        SoundOutputLog("Out of memory opening SDL audio.");
        QuitAudio(quitAudio);
        return false;
    }
    state->quitAudio = quitAudio;
    // Playback is paused until the ring first fills; the callback only sees an empty ring before.
    InitAudioRing(state->ring, 0, 0, kSdlRingHost);

    SDL_AudioSpec desired{};
    SDL_AudioSpec granted{};
    // The limits keep the narrowing casts from wrapping; 256 channels, for instance, would become
    // 0.
    desired.freq = static_cast<int>(std::min<uint32_t>(format.rate, INT32_MAX));
    desired.format = AUDIO_S16LSB;
    desired.channels = static_cast<Uint8>(std::min<uint32_t>(format.channels, 255));
    desired.samples = kSdlDeviceFrames;
    desired.callback = RingCallback;
    desired.userdata = state;
    // Because granted is passed, SDL may hand back another format, rate or buffer size than asked
    // for, so the steps below work from granted and not from desired.
    if (SDL_OpenAudio(&desired, &granted) < 0) {
        ReportSdlError();
        delete state;
        QuitAudio(quitAudio);
        return false;
    }

    // The way out for failures once SDL's device is open: close it before deleting the state its
    // callback uses. It returns false so that callers can return its result.
    auto fail = [&](const char* reason) {
        SoundOutputLog(reason);
        SDL_CloseAudio();
        delete state;
        QuitAudio(quitAudio);
        return false;
    };
    // Worked out in a copy, so a failure below leaves the caller's request as it was.
    SampleFormat got = format;
    got.channels = granted.channels;
    got.rate = granted.freq > 0 ? static_cast<uint32_t>(granted.freq) : 0;
    if (!MapSdlFormat(granted.format, got)) return fail("SDL granted a sample format that cannot be written.");
    if (got.channels < 1 || got.channels > 2) return fail("SDL granted a channel count other than 1 or 2.");
    if (got.rate == 0 || granted.samples == 0) return fail("SDL granted no usable sample rate or buffer.");

    SdlRingSize ring = ComputeSdlRingSize(got.rate, buffer.milliseconds, granted.samples);
    // 64 bits, because the frame count alone may reach the 32-bit limit; the size is compared with
    // that limit before it is narrowed. 3386 stereo S16 frames take 13544 bytes.
    uint64_t ringBytes = static_cast<uint64_t>(ring.frames) * got.channels * SampleBytes(got.type);
    // The callback is already registered, so the empty ring is replaced under the lock it runs
    // with.
    SDL_LockAudio();
    bool allocated = ringBytes <= UINT32_MAX &&
                     InitAudioRing(state->ring, static_cast<uint32_t>(ringBytes), granted.silence, kSdlRingHost);
    SDL_UnlockAudio();
    if (!allocated) return fail("Out of memory for the sound ring buffer.");

    format = got;
    buffer.milliseconds = ring.milliseconds;
    buffer.frames = ring.frames;
    buffer.latencyFrames = ring.latencyFrames;
    device.backEnd = &kSdlBackEnd;
    device.backEndState = state;
    deviceOpen = true;
    return true;
}
