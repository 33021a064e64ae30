/*
 * Carries audio bytes from a blocking writer to a playback callback through a circular buffer.
 * Playback starts paused and resumes when a write finds the ring full with bytes left over; a
 * callback that runs short pads with silence and pauses it again. The fill count tells a full ring
 * from an empty one, since the two positions are equal in both cases.
 */
#include "drivers/audio/audio_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct RingLock {
    explicit RingLock(AudioRing& ring) : host(ring.host) { host.lock(host.context); }
    ~RingLock() { host.unlock(host.context); }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;
    const AudioRingHost& host;
};

}  // namespace

bool InitAudioRing(AudioRing& ring, uint32_t size, uint8_t silence, const AudioRingHost& host) {
    // Resetting first leaves size at 0 if setup fails, which makes later writes return 0.
    FreeAudioRing(ring);
    ring.host = host;
    ring.silence = silence;
    if (size == 0) return false;
    ring.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!ring.bytes) return false;
    ring.size = size;
    return true;
}

void FreeAudioRing(AudioRing& ring) {
    ring.bytes.reset();
    ring.size = ring.readPosition = ring.writePosition = ring.fill = 0;
    ring.underrunPaused = 1;
    ring.userPaused = 0;
}

// Takes no lock itself, so the caller must keep the locking functions out meanwhile.
void AudioRingCallback(AudioRing& ring, uint8_t* stream, uint32_t length) {
    uint32_t n = std::min(length, ring.fill);
    if (n < length) {
        ring.host.setPaused(ring.host.context, 1);
        ring.underrunPaused = 1;
        std::memset(stream + n, ring.silence, length - n);
    }
    // Copies in two parts at the wrap: size 8, position 6 and n 5 give 2 bytes, then 3 from the
    // start, ending at position 3.
    uint32_t first = std::min(n, ring.size - ring.readPosition);
    if (first) std::memcpy(stream, ring.bytes.get() + ring.readPosition, first);
    if (n > first) std::memcpy(stream + first, ring.bytes.get(), n - first);
    // A freed ring has size 0, and the modulo would divide by zero.
    if (ring.size) ring.readPosition = (ring.readPosition + n) % ring.size;
    ring.fill -= n;
}

uint32_t AudioRingWrite(AudioRing& ring, const uint8_t* bytes, uint32_t count) {
    if (ring.size == 0) return 0;
    uint32_t remaining = count;
    for (;;) {
        bool resume = false;
        int userPaused = 0;
        {
            RingLock lock(ring);
            uint32_t n = std::min(remaining, ring.size - ring.fill);
            uint32_t first = std::min(n, ring.size - ring.writePosition);
            if (first) std::memcpy(ring.bytes.get() + ring.writePosition, bytes, first);
            if (n > first) std::memcpy(ring.bytes.get(), bytes + first, n - first);
            ring.writePosition = (ring.writePosition + n) % ring.size;
            ring.fill += n;
            bytes += n;
            remaining -= n;
            // Still bytes left means the ring is full: time to let playback run again.
            if (remaining && ring.underrunPaused) {
                ring.underrunPaused = 0;
                resume = true;
            }
            userPaused = ring.userPaused;
        }
        // A write that exactly fills the ring ends here without resuming playback.
        if (!remaining) return count;
        // Passing the user's flag keeps a requested pause in force.
        if (resume) ring.host.setPaused(ring.host.context, userPaused);
        // Sleeps with the lock released so the callback can drain the ring.
        ring.host.sleepMilliseconds(ring.host.context, 1);
    }
}

uint32_t AudioRingFree(AudioRing& ring) {
    RingLock lock(ring);
    return ring.size - ring.fill;
}

int AudioRingPause(AudioRing& ring, int flag) {
    RingLock lock(ring);
    ring.userPaused = flag;
    // Clearing the user's pause doesn't start playback while the underrun pause holds.
    ring.host.setPaused(ring.host.context, ring.underrunPaused || flag);
    return flag;
}

void AudioRingClear(AudioRing& ring) {
    RingLock lock(ring);
    ring.host.setPaused(ring.host.context, 1);
    ring.underrunPaused = 1;
    ring.fill = ring.readPosition = ring.writePosition = 0;
}
