// The ring buffer between the writer and an audio callback: the writer blocks until its bytes
// fit, the callback drains what is there and pauses playback on an underrun; playback resumes
// only once the writer has filled the ring up again. The host supplies the lock the callback runs
// under, the pause switch and the sleep, so the ring also runs without a device.
#pragma once

#include <cstdint>
#include <memory>

struct AudioRingHost {
    void (*lock)(void* context);
    void (*unlock)(void* context);
    void (*setPaused)(void* context, int paused);
    void (*sleepMilliseconds)(void* context, uint32_t milliseconds);
    void* context;
};

struct AudioRing {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;  // bytes
    uint32_t readPosition = 0;
    uint32_t writePosition = 0;
    uint32_t fill = 0;
    int underrunPaused = 1;  // playback starts paused until the ring fills
    int userPaused = 0;
    uint8_t silence = 0;  // the byte that fills a stream the ring cannot cover
    AudioRingHost host{};
};

// false when size is 0 or the memory cannot be had; the ring is then left empty.
bool InitAudioRing(AudioRing& ring, uint32_t size, uint8_t silence, const AudioRingHost& host);
void FreeAudioRing(AudioRing& ring);

// The callback's side: the caller holds the host's lock, as an audio callback does.
void AudioRingCallback(AudioRing& ring, uint8_t* stream, uint32_t length);

// The writer's side; each takes the host's lock around its work on the ring.
uint32_t AudioRingWrite(AudioRing& ring, const uint8_t* bytes, uint32_t count);
uint32_t AudioRingFree(AudioRing& ring);
int AudioRingPause(AudioRing& ring, int flag);
void AudioRingClear(AudioRing& ring);
