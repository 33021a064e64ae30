/*
 * Puts one interface over several sound back ends. A driver table supplies the open routine, and
 * the opened device carries a table of operations that the later calls go through. SoundWrite cuts
 * its input into chunks, converts each into the device's scratch buffer and hands it to the back
 * end before starting the next. A device stays usable until CloseSoundDevice and does not refer
 * back to the SoundOutput it was opened from. The log sink is shared by the whole process.
 */
#include "drivers/audio/sound_output.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "drivers/audio/sample_conversion.h"
#include "drivers/audio/sdl_audio.h"
#include "drivers/audio/unavailable_audio.h"

// No DirectSound back end is built: its row keeps its place and reports itself unavailable.
const SoundDriver kWindowsSoundDrivers[] = {
    {kSoundDriverDirectSound, "DirectSound", "dsound", OpenUnavailableDirectSound, nullptr},
    {kSoundDriverSdl, "SDL", "sdl", OpenSdlAudio, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const SoundDriver kPortableSoundDrivers[] = {
    {kSoundDriverSdl, "SDL", "sdl", OpenSdlAudio, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};

struct SoundOutput {
    // Borrowed: the table has to outlive this instance, and DestroySoundOutput does not free it.
    const SoundDriver* drivers;
};

namespace {

void (*logSink)(const char* line) = nullptr;

// An id of 0 ends the table and so can't be found; of two rows with the same id the first wins.
const SoundDriver* FindDriver(const SoundOutput& output, int id) {
    for (const SoundDriver* row = output.drivers; row->id != 0; ++row) {
        if (row->id == id) return row;
    }
    return nullptr;
}

// Applied both to what a back end grants and to what a caller sets. A channel count of 0 must not
// get through, as SoundWrite and SoundFreeFrames divide by it.
bool UsableFormat(const SampleFormat& format) {
    return IsKnownSampleType(format.type) && (format.channels == 1 || format.channels == 2);
}

}  // namespace

bool IsKnownSampleType(uint32_t type) {
    switch (type) {
        case kSampleU8:
        case kSampleS8:
        case kSampleU16:
        case kSampleS16:
        case kSampleFloat: return true;
    }
    return false;
}

void SetSoundOutputLog(void (*sink)(const char* line)) {
    logSink = sink;
}

void SoundOutputLog(const char* line) {
    if (logSink) {
        logSink(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

SoundOutput* CreateSoundOutput() {
#if defined(_WIN32)
    return CreateSoundOutputWithDrivers(kWindowsSoundDrivers);
#else
    return CreateSoundOutputWithDrivers(kPortableSoundDrivers);
#endif
}

SoundOutput* CreateSoundOutputWithDrivers(const SoundDriver* table) {
    if (!table) return nullptr;
    return new (std::nothrow) SoundOutput{table};
}

void DestroySoundOutput(SoundOutput* output) {
    delete output;
}

std::unique_ptr<SoundDriverInfo[]> ListSoundDrivers(const SoundOutput& output) {
    size_t count = 0;
    while (output.drivers[count].id != 0) ++count;
    // The trailing parentheses zero the array, so the extra last entry is already the end marker.
    // When memory runs out the result is a null pointer, not an empty list.
    std::unique_ptr<SoundDriverInfo[]> list(new (std::nothrow) SoundDriverInfo[count + 1]());
    if (!list) return list;
    for (size_t i = 0; i < count; ++i) {
        const SoundDriver& row = output.drivers[i];
        list[i] = {row.id, row.name, row.shortName};
    }
    return list;
}

int CallSoundDriverRoutine(const SoundOutput& output, int driverId, void* argument) {
    const SoundDriver* row = FindDriver(output, driverId);
    if (!row || !row->extra) return 0;
    return row->extra(argument);
}

SoundDevice* OpenSoundDevice(SoundOutput& output, SampleFormat& request, BufferSpec& buffer, int driverId) {
    const SoundDriver* row = FindDriver(output, driverId);
    if (!row || !row->open) return nullptr;
    if (request.channels != 1 && request.channels != 2) {
        SoundOutputLog("Sound devices take 1 or 2 channels.");
        return nullptr;
    }
    // Zeroed, so backEnd stays null until an open routine installs one, which the check further
    // down relies on.
    auto* device = new (std::nothrow) SoundDevice{};
    if (!device) return nullptr;
    // The back end rewrites these copies; request and buffer change only once the open has fully
    // succeeded.
    SampleFormat format = request;
    BufferSpec granted = buffer;
    if (!row->open(*device, format, granted)) {
        delete device;
        return nullptr;
    }
    // An open that returned true can still have installed no back end or granted an unusable
    // format. If a back end is there, it is closed first so that it can free its private state.
    if (!device->backEnd || !UsableFormat(format)) {
        if (device->backEnd) device->backEnd->close(*device);
        delete device;
        return nullptr;
    }
    request = format;
    buffer = granted;
    device->deviceFormat = format;
    device->buffer = granted;
    // Until the caller says otherwise, float samples with the device's channels.
    device->callerFormat = {kSampleFloat, format.channels, format.rate, 0};
    return device;
}

bool SetSoundFormat(SoundDevice& device, const SampleFormat& format) {
    if (!UsableFormat(format)) return false;
    // The rate is stored along with the rest, but conversion does not look at it: samples are not
    // resampled.
    device.callerFormat = format;
    return true;
}

uint32_t SoundWrite(SoundDevice& device, const void* samples, uint32_t frames) {
    if (!samples) return 0;
    const auto* in = static_cast<const uint8_t*>(samples);
    const uint32_t inFrameBytes = CallerFrameBytes(device.callerFormat, device.deviceFormat);
    uint32_t written = 0;
    while (written < frames) {
        // The limit keeps a converted chunk within scratch: 2048 frames of at most 8 bytes are
        // 16384 bytes. A write of 5000 frames goes out as 2048, 2048 and 904.
        uint32_t chunk = std::min(frames - written, kWriteChunkFrames);
        uint32_t bytes = ConvertSamples(device.callerFormat, device.deviceFormat, in, chunk, device.scratch);
        uint32_t taken = device.backEnd->rawWrite(device, device.scratch, bytes);
        // A short count ends the write, and only whole frames are reported: 1001 bytes taken at 4
        // bytes a frame count as 250.
        if (taken < bytes) return written + taken / DeviceFrameBytes(device.deviceFormat);
        in += static_cast<size_t>(chunk) * inFrameBytes;
        written += chunk;
    }
    return written;
}

uint32_t SoundFreeFrames(SoundDevice& device) {
    // Both divisions round down, so a partial frame is not offered: 4099 bytes of stereo S16 give
    // 2049, then 1024 frames.
    return device.backEnd->rawFree(device) / device.deviceFormat.channels / SampleBytes(device.deviceFormat.type);
}

int PauseSound(SoundDevice& device, int flag) {
    return device.backEnd->pause(device, flag);
}

void ClearSound(SoundDevice& device) {
    // The one operation a back end may leave null; the others are called without a test.
    if (device.backEnd->clear) device.backEnd->clear(device);
}

void CloseSoundDevice(SoundDevice* device) {
    if (!device) return;
    // The back end still needs the device to reach its private state, so the delete comes second.
    device->backEnd->close(*device);
    delete device;
}
