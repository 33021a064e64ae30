// The SDL audio back end: a ring buffer drained by SDL's audio callback under SDL's audio lock.
#pragma once

#include <cstdint>

#include "drivers/audio/sound_output.h"

constexpr uint32_t kSdlDeviceFrames = 512;  // sample frames per device buffer asked for
constexpr uint32_t kSdlDefaultMilliseconds = 100;
constexpr uint32_t kSdlMaxMilliseconds = 1000;  // "soundbufsize" comes from options and the config

// The granted SDL sample format as a type code and byte-order flag; false for a format the
// library cannot write.
bool MapSdlFormat(uint16_t sdlFormat, SampleFormat& format);

struct SdlRingSize {
    uint32_t milliseconds;   // in force, after the default and the clamp
    uint32_t frames;         // ring frames
    uint32_t latencyFrames;  // ring plus two device buffers
};
// The ring for a buffer length (0 for the default) at a rate with the granted device buffer.
SdlRingSize ComputeSdlRingSize(uint32_t rate, uint32_t milliseconds, uint32_t deviceFrames);

bool OpenSdlAudio(SoundDevice& device, SampleFormat& format, BufferSpec& buffer);
