// Input movies: a save state followed by a stream of pad changes and console commands, each
// stamped with the frames since the previous one.
#pragma once

#include <cstdint>
#include <cstdio>

enum MovieCommand : int { kMovieCommandReset = 1, kMovieCommandPower = 2 };

constexpr int kMovieSlots = 10;
constexpr int kMovieSelectorFrames = 180;

// Event byte: bit 7 set for a command (code in bits 0-4, 0 is the filler and the end mark),
// clear for a pad change (button bit in bits 0-2, pad in bits 3-4); bits 5-6 count the delay
// bytes that follow, little-endian, as few as hold the delay.
constexpr uint8_t kMovieCommandEvent = 0x80;
constexpr uint32_t kMovieLongestDelay = 0xFFFFFF;
constexpr uint8_t MoviePadEvent(int pad, int bit) {
    return static_cast<uint8_t>(((pad & 3) << 3) | (bit & 7));
}
constexpr uint8_t MovieCommandEvent(int code) {
    return static_cast<uint8_t>(kMovieCommandEvent | (code & 0x1F));
}

// 0 none; n + 1 while recording slot n; -(n + 1) while playing slot n.
extern int MovieMode;

// Null: the selected movie slot. While recording, StartMovieRecording stops the recording
// instead; while playing, StartMoviePlayback stops the playback. True when a movie began.
bool StartMovieRecording(const char* path);
bool StartMoviePlayback(const char* path);
void StopMoviePlayback();
// Ends a recording (end mark, file renamed to its name); nothing when not recording. Also run at
// game close. False when the recording could not be written.
bool StopMovieRecording();

void RecordMovieCommand(int code);
void SelectMovieSlot(int slot);  // -1 hides the movie selector
void ScanMovieSlots();
int SelectedMovieSlot();
bool MovieSlotUsed(int slot);

// While a movie plays the player's console commands are refused.
bool MoviePlaying();
// Once a frame from the input ports, with pads 1-4: records their changes, or replaces them
// with the recorded ones during playback.
void MovieFrame(uint8_t pads[4]);
// Once a drawn frame from the overlay layer (null picture: a skipped frame, only the timer runs).
void DrawMovieSelector(uint8_t* picture);

// One event (event byte without its delay-length bits, delay up to kMovieLongestDelay) into
// 1-4 bytes; returns their count.
int EncodeMovieEvent(uint8_t event, uint32_t delay, uint8_t bytes[4]);
// The next event of a stream; false at the end of the file or in an event cut short. A one-byte
// delay of 0 takes one more byte as bits 8-15, a two-byte delay of 0 one more as bits 16-23.
bool ReadMovieEvent(FILE* file, uint8_t* event, uint32_t* delay);
