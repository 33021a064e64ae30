/*
 * Records and plays movies: a saved machine state followed by pad changes and commands, each
 * stored with the number of frames since the event before. MovieFrame either turns changed pad
 * bits into events or replaces the pads with the recorded ones. Both directions share one frame
 * counter and one set of pad bytes, zeroed at each start, so only one runs at a time. Starting a
 * mode that is already running stops it instead.
 */
#include "features/movie.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "media/game_path.h"

// 0 when idle, slot + 1 while recording and -(slot + 1) while playing, so slot 0 gives 1 or -1 and
// stays apart from idle.
int MovieMode;

namespace {

struct MovieState {
    int selectedSlot = 0;
    bool slotUsed[kMovieSlots] = {};
    int selectorTimer = 0;  // frames left to show the selector
    uint8_t preview[kStatePreviewBytes] = {};

    int activeSlot = 0;  // the slot being recorded or played
    std::unique_ptr<RecordingFile> recording;
    std::string recordingPath;  // the slot file or the path it ends as
    int framesSinceFlush = 0;
    FILE* playback = nullptr;

    uint8_t pads[4] = {};       // the recorded pad bytes, pad 1 first
    uint32_t frameCounter = 0;  // frames since the last event
    bool eventPending = false;  // playback: the event read ahead, due after pendingDelay frames
    uint8_t pendingEvent = 0;
    uint32_t pendingDelay = 0;
};
MovieState movie;

constexpr uint8_t kDelayCountShift = 5;
// About a second: a crash loses no more than this.
constexpr int kFramesPerFlush = 60;
// Bits 5 and 6 of an event's first byte hold the number of delay bytes, 0 to 3; the other bits
// name the event.
constexpr uint8_t kDelayCountBits = 0x60;

std::string SlotPath(int slot) {
    return ComposePath(kPathMovie, slot, nullptr);
}

bool Opens(const std::string& path) {
    FILE* file = OpenSideFile(path);
    if (!file) return false;
    fclose(file);
    return true;
}

// A recording is written beside its slot file and only renamed over it when it ends.
std::string PreviewPath(int slot) {
    if (movie.recording && MovieMode == slot + 1) return movie.recording->Path();
    return SlotPath(slot);
}

void ReportWriteError(const std::string& path) {
    PrintError(Translate("Error writing movie \"%s\"! Recording stopped."), path.c_str());
}

// The disk is full or gone: the old file stays, the half-written one is dropped.
void AbandonRecording() {
    ReportWriteError(movie.recordingPath);
    movie.recording.reset();
    MovieMode = 0;
    movie.slotUsed[movie.activeSlot] = Opens(SlotPath(movie.activeSlot));
}

// An end mark with the frames since the last event closes the file at each flush, so the file
// plays up to this frame. The stream then steps back over it: the next event, whose delay is at
// least as long, writes over it, and a clean stop leaves the stream exactly as recorded.
bool FlushRecording() {
    uint8_t bytes[4];
    // Unlike WriteEvent, this leaves frameCounter running: the mark is provisional, and the next
    // event must still count from the last real one.
    int count = EncodeMovieEvent(MovieCommandEvent(0), movie.frameCounter, bytes);
    movie.framesSinceFlush = 0;
    if (movie.recording->Write(bytes, static_cast<size_t>(count)) && movie.recording->Flush() &&
        fseek(movie.recording->Stream(), -count, SEEK_CUR) == 0)
        return true;
    AbandonRecording();
    return false;
}

// False means the recording has been abandoned and movie.recording is null, so the caller must
// stop writing.
bool WriteEvent(uint8_t event) {
    uint8_t bytes[4];
    int count = EncodeMovieEvent(event, movie.frameCounter, bytes);
    movie.frameCounter = 0;
    if (movie.recording->Write(bytes, static_cast<size_t>(count))) return true;
    AbandonRecording();
    return false;
}

// Each changed bit becomes one event. If two bits change after 300 quiet frames, the first event
// has delay 300 and resets the counter, and the second has delay 0.
void RecordFrame(const uint8_t pads[4]) {
    for (int pad = 0; pad < 4; ++pad) {
        uint8_t changed = pads[pad] ^ movie.pads[pad];
        for (int bit = 0; bit < 8; ++bit) {
            if (!(changed & (1 << bit))) continue;
            if (!WriteEvent(MoviePadEvent(pad, bit))) return;
            movie.pads[pad] ^= static_cast<uint8_t>(1 << bit);
        }
        // Keeps every delay within three bytes.
        if (!changed && movie.frameCounter >= kMovieLongestDelay && !WriteEvent(MovieCommandEvent(0))) return;
    }
    ++movie.frameCounter;
    if (++movie.framesSinceFlush >= kFramesPerFlush) FlushRecording();
}

// Pad events flip a bit, so they must be applied in order, starting from all buttons released.
// Event $0A is bit 2 of the second pad.
void ApplyEvent(uint8_t event) {
    if (event & kMovieCommandEvent) {
        PerformCommand(event & 0x1F);
    } else {
        movie.pads[(event >> 3) & 3] ^= static_cast<uint8_t>(1 << (event & 7));
    }
}

// Keeps one event read ahead. When its delay has run out it is applied and the next one read,
// repeating while the delay is 0 so that changes of one frame land together. At the first call
// both counters are 0, so it starts by reading.
void PlayFrame(uint8_t pads[4]) {
    if (movie.frameCounter == movie.pendingDelay) {
        do {
            if (movie.eventPending) ApplyEvent(movie.pendingEvent);
            // The command just performed may have ended the playback.
            if (!movie.playback) return;
            uint8_t event;
            uint32_t delay;
            // At the end of the file the caller's pads are left alone, so its own input counts
            // from this frame on.
            if (!ReadMovieEvent(movie.playback, &event, &delay)) {
                StopMoviePlayback();
                return;
            }
            movie.frameCounter = 0;
            movie.eventPending = true;
            movie.pendingEvent = event;
            movie.pendingDelay = delay;
        } while (movie.pendingDelay == 0);
    }
    memcpy(pads, movie.pads, sizeof movie.pads);
    ++movie.frameCounter;
}

void ClearRecordedInput() {
    memset(movie.pads, 0, sizeof movie.pads);
    movie.frameCounter = 0;
    movie.eventPending = false;
    movie.pendingEvent = 0;
    movie.pendingDelay = 0;
}

}  // namespace

// The delay follows low byte first: 300 is $12C, so the count is 2 and the bytes $2C and $01 come
// after the first. Returns the length, 1 to 4.
int EncodeMovieEvent(uint8_t event, uint32_t delay, uint8_t bytes[4]) {
    delay &= kMovieLongestDelay;
    int count = delay == 0 ? 0 : delay <= 0xFF ? 1 : delay <= 0xFFFF ? 2 : 3;
    bytes[0] = static_cast<uint8_t>((event & ~kDelayCountBits) | (count << kDelayCountShift));
    for (int i = 0; i < count; ++i) bytes[1 + i] = static_cast<uint8_t>(delay >> (8 * i));
    return 1 + count;
}

bool ReadMovieEvent(FILE* file, uint8_t* event, uint32_t* delay) {
    int first = fgetc(file);
    if (first == EOF) return false;
    int count = (first & kDelayCountBits) >> kDelayCountShift;
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        int byte = fgetc(file);
        if (byte == EOF) return false;
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    // EncodeMovieEvent never writes a zero delay in one or two bytes. Here it means that one
    // higher byte follows: count 1 with the bytes $00 $01 reads as 256.
    if ((count == 1 || count == 2) && value == 0) {
        int byte = fgetc(file);
        if (byte == EOF) return false;
        value = static_cast<uint32_t>(byte) << (8 * count);
    }
    *event = static_cast<uint8_t>(first & ~kDelayCountBits);
    *delay = value;
    return true;
}

bool StartMovieRecording(const char* path) {
    if (movie.playback) return false;
    if (movie.recording) {
        StopMovieRecording();
        return false;
    }
    if (!gameInfo) return false;
    int slot = movie.selectedSlot;
    std::string target = path ? std::string(path) : SlotPath(slot);
    if (target.empty()) return false;
    auto file = std::make_unique<RecordingFile>();
    if (!file->Create(target)) {
        if (errno == EEXIST) ReportWriteError(target);  // every in-progress name is taken
        return false;
    }
    if (file->TookAnotherName())
        PrintError(Translate("An unfinished movie recording is beside \"%s\"; this one is written to \"%s\"."),
                   target.c_str(), file->Path().c_str());
    // Events follow the state, so the stream must stand at its end before the first one is
    // written.
    bool written = SaveStateFile(file->Stream()) && fseek(file->Stream(), 0, SEEK_END) == 0 && !file->Failed();
    if (!written) {
        ReportWriteError(target);
        return false;
    }
    movie.recording = std::move(file);
    movie.recordingPath = target;
    movie.activeSlot = slot;
    ClearRecordedInput();
    // Makes the file playable from the start. A failure has already dropped the recording.
    if (!FlushRecording()) return false;
    MovieMode = slot + 1;
    // Comes after the recording and MovieMode are set, so that PreviewPath picks the file in
    // progress and not the slot's old movie.
    SelectMovieSlot(slot);
    return true;
}

// The last end mark carries the quiet frames since the last event, so playback lasts as long as
// the recording did. Having nothing to stop counts as success.
bool StopMovieRecording() {
    if (!movie.recording) return true;
    uint8_t bytes[4];
    int count = EncodeMovieEvent(MovieCommandEvent(0), movie.frameCounter, bytes);
    bool committed = movie.recording->Write(bytes, static_cast<size_t>(count)) && movie.recording->Finish(true);
    if (!committed) ReportWriteError(movie.recordingPath);
    movie.recording.reset();
    MovieMode = 0;
    movie.slotUsed[movie.activeSlot] = Opens(SlotPath(movie.activeSlot));
    if (committed) DisplayMessage("%s", Translate("Movie recording stopped."));
    return committed;
}

bool StartMoviePlayback(const char* path) {
    if (movie.playback) {
        StopMoviePlayback();
        return false;
    }
    if (movie.recording || !gameInfo) return false;
    int slot = movie.selectedSlot;
    std::string source = path ? std::string(path) : SlotPath(slot);
    if (source.empty()) return false;
    FILE* file = OpenSideFile(source);
    if (!file) return false;
    // PlayFrame reads its events from where this leaves the stream.
    if (!LoadStateFile(file)) {
        fclose(file);
        return false;
    }
    movie.playback = file;
    movie.activeSlot = slot;
    ClearRecordedInput();
    MovieMode = -(slot + 1);
    // A movie from a given path says nothing about the slot's own file, so that one is checked.
    movie.slotUsed[slot] = !path || Opens(SlotPath(slot));
    SelectMovieSlot(slot);
    return true;
}

void StopMoviePlayback() {
    if (!movie.playback) return;
    fclose(movie.playback);
    movie.playback = nullptr;
    MovieMode = 0;
    DisplayMessage("%s", Translate("Movie playback stopped."));
}

// Works only while recording, so commands replayed by ApplyEvent are not written again.
void RecordMovieCommand(int code) {
    if (movie.recording) WriteEvent(MovieCommandEvent(code));
}

void SelectMovieSlot(int slot) {
    if (slot == -1) {
        movie.selectorTimer = 0;
        return;
    }
    if (slot < 0 || slot >= kMovieSlots) return;
    SelectStateSlot(-1);
    movie.selectedSlot = slot;
    movie.selectorTimer = kMovieSelectorFrames;
    std::string path = PreviewPath(slot);
    if (path.empty()) {
        memset(movie.preview, 0, sizeof movie.preview);
    } else {
        ReadStatePreview(path, movie.preview);
    }
}

void ScanMovieSlots() {
    if (!gameInfo) return;
    for (int slot = 0; slot < kMovieSlots; ++slot) movie.slotUsed[slot] = Opens(SlotPath(slot));
    // The preview on show belonged to the game before.
    movie.selectorTimer = 0;
}

int SelectedMovieSlot() {
    return movie.selectedSlot;
}

bool MovieSlotUsed(int slot) {
    return slot >= 0 && slot < kMovieSlots && movie.slotUsed[slot];
}

bool MoviePlaying() {
    return MovieMode < 0;
}

void MovieFrame(uint8_t pads[4]) {
    if (movie.recording) {
        RecordFrame(pads);
    } else if (movie.playback) {
        PlayFrame(pads);
    }
}

void DrawMovieSelector(uint8_t* picture) {
    if (movie.selectorTimer <= 0) return;
    // Counts down even without a picture, so frames that are not drawn do not prolong the display.
    --movie.selectorTimer;
    if (!picture) return;
    char caption[64];
    if (MovieMode > 0) {
        snprintf(caption, sizeof caption, Translate("-recording movie %d-"), MovieMode - 1);
    } else if (MovieMode < 0) {
        snprintf(caption, sizeof caption, Translate("-playing movie %d-"), -MovieMode - 1);
    } else {
        snprintf(caption, sizeof caption, "%s", Translate("-select movie-"));
    }
    DrawSlotSelector(picture, movie.preview, movie.slotUsed, movie.selectedSlot, caption);
}
