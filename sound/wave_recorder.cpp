/*
 * Turns float output samples into a 16-bit PCM WAV file, one recording at a time, kept in a single
 * shared object whose file pointer says whether a recording is under way. Starting refuses an
 * existing target, writes a header with an empty data size and stores the writer once that has
 * succeeded. Samples are then converted in chunks and appended, and the two header sizes are
 * patched after about a second of sound. A failed write or the size limit stops further samples
 * but leaves the writer open, so the caller still has to end the recording.
 */
#include "sound/wave_recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "core/log.h"
#include "core/machine.h"
#include "sound/sound_pipeline.h"

namespace {

constexpr uint32_t kHeaderBytes = 44;
// The RIFF size fields are 32-bit: the data stops short of 4 GiB.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - kHeaderBytes;

struct WaveRecording {
    std::unique_ptr<RecordingFile> file;
    std::string path;
    uint32_t dataBytes = 0;
    uint32_t flushEvery = 0;  // data bytes of a second of sound
    uint32_t unflushed = 0;   // data bytes since the sizes were last brought up to date
    bool stopped = false;     // takes no more samples
    bool reported = false;    // a failure was printed
};
WaveRecording recording;

void StoreLE16(uint8_t* buffer, uint16_t value) {
    buffer[0] = static_cast<uint8_t>(value);
    buffer[1] = static_cast<uint8_t>(value >> 8);
}

// Stops the recording before the early return, so a repeated failure is silent but still
// effective. The message needs the path, so this must run before the recording is cleared.
void ReportWriteFailure() {
    recording.stopped = true;
    if (recording.reported) return;
    recording.reported = true;
    PrintError(Translate("Sound recording \"%s\" cannot be written to."), recording.path.c_str());
}

// The samples reach the file first, then the two sizes that count them: at every moment the file
// is a WAV file that plays up to its last update.
bool UpdateSizes() {
    uint8_t bytes[4];
    // The RIFF size leaves out its own first 8 bytes: 1000 data bytes give 1036 here and 1000 in
    // the data field.
    StoreLE32(bytes, kHeaderBytes - 8 + recording.dataBytes);
    if (!recording.file->Flush() || !recording.file->WriteAt(4, bytes, 4)) return false;
    StoreLE32(bytes, recording.dataBytes);
    if (!recording.file->WriteAt(40, bytes, 4)) return false;
    recording.unflushed = 0;
    return true;
}

}  // namespace

bool BeginWaveRecording(const char* path) {
    if (recording.file) EndWaveRecording();
    struct stat existing;
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // is gone.
    if (lstat(path, &existing) == 0) {
        PrintMessage(Translate(" Error opening %s: %s\n"), path, strerror(EEXIST));
        return false;
    }
    auto file = std::make_unique<RecordingFile>();
    if (!file->Create(path)) {
        PrintMessage(Translate(" Error opening %s: %s\n"), path, strerror(errno));
        return false;
    }
    if (file->TookAnotherName())
        PrintMessage(Translate(" An unfinished recording is beside %s; this one is written to %s\n"), path,
                     file->Path().c_str());

    uint32_t rate = static_cast<uint32_t>(coreSettings.soundRate);
    constexpr uint16_t kChannels = 1;
    uint8_t header[kHeaderBytes] = {};
    memcpy(header, "RIFF", 4);
    StoreLE32(header + 4, kHeaderBytes - 8);  // brought up to date as samples come
    memcpy(header + 8, "WAVEfmt ", 8);
    StoreLE32(header + 16, 16);
    StoreLE16(header + 20, 1);  // PCM
    StoreLE16(header + 22, kChannels);
    StoreLE32(header + 24, rate);
    StoreLE32(header + 28, rate * 2 * kChannels);
    StoreLE16(header + 32, kChannels * 2);
    StoreLE16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    StoreLE32(header + 40, 0);

    recording = {};
    recording.path = path;
    recording.flushEvery = rate * 2 * kChannels;
    if (!file->Write(header, sizeof header) || !file->Flush()) {
        ReportWriteFailure();
        recording = {};
        return false;  // the in-progress file goes with the writer
    }
    recording.file = std::move(file);
    return true;
}

bool WaveRecordingActive() {
    return recording.file != nullptr;
}

// Samples 0, 0.5 and 1 give -32767, 0 and, after the clamp from 32768, 32767.
int16_t WaveSampleValue(float sample) {
    double value = std::trunc(static_cast<double>(sample) * 65535.0 - 32767.0);
    if (!(value >= -32768.0)) return -32768;  // also a NaN
    if (value > 32767.0) return 32767;
    return static_cast<int16_t>(value);
}

void RecordWaveSamples(const float* samples, int32_t count) {
    if (!recording.file || recording.stopped || count <= 0) return;
    uint8_t bytes[2 * 2560];
    int32_t done = 0;
    while (done < count) {
        int32_t chunk = count - done < 2560 ? count - done : 2560;
        uint32_t size = static_cast<uint32_t>(chunk) * 2;
        // Subtracting on the limit's side keeps the 32-bit comparison from wrapping as dataBytes
        // nears the maximum.
        if (size > kMaxDataBytes - recording.dataBytes) {
            PrintError(Translate("Sound recording \"%s\" reached 4 GiB: the rest is not recorded."),
                       recording.path.c_str());
            // What was written before the limit stays in the file, and ending the recording still
            // completes it.
            recording.stopped = true;
            return;
        }
        for (int32_t i = 0; i < chunk; ++i)
            StoreLE16(bytes + 2 * i, static_cast<uint16_t>(WaveSampleValue(samples[done + i])));
        if (!recording.file->Write(bytes, size)) {
            ReportWriteFailure();
            return;
        }
        recording.dataBytes += size;
        recording.unflushed += size;
        done += chunk;
    }
    // At 48000 samples a second the threshold is 96000 bytes, tested once per call after the last
    // chunk.
    if (recording.unflushed >= recording.flushEvery && !UpdateSizes()) ReportWriteFailure();
}

bool EndWaveRecording() {
    if (!recording.file) return false;
    // A writer that has already failed skips the size update and goes straight to the failure
    // path.
    bool ok = !recording.file->Failed() && UpdateSizes();
    if (!ok) {
        ReportWriteFailure();
        recording = {};  // the half-written file goes with the writer
        return false;
    }
    if (!recording.file->Finish(false)) {
        // The target name was taken while recording, so the message gives the name under which the
        // sound is kept.
        if (errno == EEXIST) {
            PrintError(Translate("Sound recording \"%s\" appeared meanwhile; the recording is kept as \"%s\"."),
                       recording.path.c_str(), recording.file->Path().c_str());
        } else {
            ReportWriteFailure();
        }
        recording = {};
        return false;
    }
    recording = {};
    return true;
}
