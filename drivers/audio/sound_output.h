// The sound output library: plays a stream of mono or stereo float samples on the host's sound
// device through one of its back ends, converted to whatever sample format the device granted.
// A write returns only when the back end has taken every frame, which is what paces emulation
// while sound is on. Used from one thread only.
#pragma once

#include <cstdint>
#include <memory>

// Sample type codes: code / 16 is the number of bytes per sample, bit 0 says signed.
constexpr uint32_t kSampleU8 = 0x10;
constexpr uint32_t kSampleS8 = 0x11;
constexpr uint32_t kSampleU16 = 0x20;
constexpr uint32_t kSampleS16 = 0x21;
constexpr uint32_t kSampleFloat = 0x40;  // 0.0 to 1.0, 0.5 is silence

constexpr uint32_t SampleBytes(uint32_t type) {
    return type >> 4;
}
bool IsKnownSampleType(uint32_t type);

struct SampleFormat {
    uint32_t type;
    uint32_t channels;  // 1 or 2
    uint32_t rate;      // sample frames per second
    uint32_t reversed;  // 1: the device's byte order is the opposite of the host's
};

struct BufferSpec {
    uint32_t milliseconds;   // in: requested length, 0 for the back end's default (may be rewritten)
    uint32_t frames;         // out: buffer size in sample frames
    uint32_t latencyFrames;  // out, SDL only: ring plus two device buffers
};

struct SoundDevice;

// The operations a back end installs when it opens.
struct SoundBackEnd {
    int (*pause)(SoundDevice& device, int flag);
    void (*clear)(SoundDevice& device);  // null when the back end has none
    // Blocks until all count bytes (device format) are taken; returns the bytes taken.
    uint32_t (*rawWrite)(SoundDevice& device, const uint8_t* bytes, uint32_t count);
    uint32_t (*rawFree)(SoundDevice& device);  // bytes that fit now without blocking
    void (*close)(SoundDevice& device);        // stops playback and frees the private state
};

constexpr uint32_t kWriteChunkFrames = 2048;
constexpr uint32_t kMaxDeviceFrameBytes = 2 * 4;  // two channels of float

struct SoundDevice {
    SampleFormat deviceFormat;
    SampleFormat callerFormat;
    BufferSpec buffer;
    const SoundBackEnd* backEnd;
    void* backEndState;
    uint8_t scratch[kWriteChunkFrames * kMaxDeviceFrameBytes];  // one converted chunk
};

// A back end's open: may rewrite the request to what the device really uses, fills in the
// BufferSpec outputs and installs backEnd and backEndState. On false nothing is left open.
using SoundOpenRoutine = bool (*)(SoundDevice& device, SampleFormat& format, BufferSpec& buffer);
using SoundDriverRoutine = int (*)(void* argument);

// One row of a driver table; a table ends with an all-zero row.
struct SoundDriver {
    int id;
    const char* name;
    const char* shortName;
    SoundOpenRoutine open;
    SoundDriverRoutine extra;  // optional
};

struct SoundDriverInfo {
    int id;
    const char* name;
    const char* shortName;
};

constexpr int kSoundDriverDirectSound = 16;
constexpr int kSoundDriverSdl = 258;

// Windows lists DirectSound first; elsewhere DirectSound cannot open, so SDL stands alone and the
// front end, which always takes the first driver, gets sound.
extern const SoundDriver kWindowsSoundDrivers[];
extern const SoundDriver kPortableSoundDrivers[];

struct SoundOutput;

// With the table of the platform this is built for.
SoundOutput* CreateSoundOutput();
SoundOutput* CreateSoundOutputWithDrivers(const SoundDriver* table);
// Frees the instance only: devices are closed on their own.
void DestroySoundOutput(SoundOutput* output);

// Every row of the table in order, then a zeroed entry.
std::unique_ptr<SoundDriverInfo[]> ListSoundDrivers(const SoundOutput& output);
// The driver's optional routine; 0 when it has none or there is no such driver.
int CallSoundDriverRoutine(const SoundOutput& output, int driverId, void* argument);

// Opens the driver with this id. request may be rewritten to the device's real format and the
// BufferSpec outputs are filled in. Null when no driver has the id or the back end failed.
SoundDevice* OpenSoundDevice(SoundOutput& output, SampleFormat& request, BufferSpec& buffer, int driverId);

// The format in which write reads the caller's samples: floats in [0, 1] with this channel count
// (a type code equal to the device's, with equal channels, means device-format bytes copied as
// they are). false, leaving the old format, for a channel count other than 1 or 2 or an unknown type.
bool SetSoundFormat(SoundDevice& device, const SampleFormat& format);
// Converts and hands over all frames, blocking while the device is full; returns the frames taken.
uint32_t SoundWrite(SoundDevice& device, const void* samples, uint32_t frames);
uint32_t SoundFreeFrames(SoundDevice& device);
int PauseSound(SoundDevice& device, int flag);
void ClearSound(SoundDevice& device);
// Closes and frees the device; null is ignored.
void CloseSoundDevice(SoundDevice* device);

// Where the library's reports go, one line at a time without its newline; null restores stderr.
void SetSoundOutputLog(void (*sink)(const char* line));
void SoundOutputLog(const char* line);
