// Mixing, filtering and resampling of a frame's sound; the expansion-sound hook record; WAV
// recording of the result.
#pragma once

#include <cstdint>

constexpr int kSoundAccumulatorEntries = 40000;
constexpr int kSoundOutputSamples = 2560;

// One word per CPU cycle of packed channel levels (pulses in bits 26-31, triangle, noise and
// DMC in bits 18-25); after mixing an entry holds its cycle's mixed sample in place, as a signed
// 32-bit integer (full scale about 16384).
extern uint32_t SoundAccumulator[kSoundAccumulatorEntries];
// Expansion chips' output per CPU cycle.
extern int16_t ExpansionSoundBuffer[kSoundAccumulatorEntries];
// The frame's output samples, each in [0, 1].
extern float SoundOutputBuffer[kSoundOutputSamples];
// Entries at the start of the accumulator carried over from the previous frame (mixed already).
// The entry of CPU cycle t of this frame is SoundOffset + t.
extern int32_t SoundOffset;

struct ExpansionSound {
    void (*fill)();                               // add output up to SoundOffset + cycleTimestamp
    void (*sync)(int32_t soundOffset);            // the chip's next entry is now this one
    void (*reconfigure)(ExpansionSound* record);  // the sound configuration changed
    void (*close)(int, int);                      // release what the chip allocated
};
extern ExpansionSound expansionSound;

// The non-linear mixer: level sums to a sample, exact and truncated toward zero.
template <int Entries>
struct MixTable {
    double exact[Entries];
    int32_t truncated[Entries];
};
extern MixTable<32> PulseMixTable;  // index: pulse 1 level + pulse 2 level
extern MixTable<203> TndMixTable;   // index: 3 x triangle + 2 x noise + DMC
// Table indices of an accumulator word; levels beyond the tables count as the last entry.
inline int PulseMixIndex(uint32_t word) {
    uint32_t index = word >> 26;
    return static_cast<int>(index < 31 ? index : 31);
}
inline int TndMixIndex(uint32_t word) {
    uint32_t index = (word >> 18) & 0xFF;
    return static_cast<int>(index < 202 ? index : 202);
}

// Mixes, filters and resamples the frame: returns the output samples now in SoundOutputBuffer.
int32_t FlushSound();
struct FrameSoundOutput {
    const float* samples;
    int32_t count;  // of the last frame
};
FrameSoundOutput GetSoundOutput();

// Output rate in Hz (0 = sound generation off) and quality (0 fast, else best): stored, and the
// pipeline rebuilt when a game is loaded.
void SetSoundRate(int rate);
void SetSoundQuality(int quality);
// Percent; takes effect at once.
void SetSoundVolume(int percent);
// Emulation speed multiple (fast-forward); 1 is normal. Takes effect at once.
void SetSoundSpeed(double multiple);
// A game's region at load: always rebuilds.
void ConfigureSoundPal(int pal);
// A region change while running: rebuilds only when the region changed and a game is loaded.
void SetSoundPal(int pal);
// Recreates the resampler and the tables from the settings in force.
void RebuildSound();
// Whether sound is being generated (a rate is set and the resampler exists).
bool SoundGenerationOn();
// Releases the resampler when a game closes.
void ApuClose();
// Before a new game: the chip's close hook once, then the record emptied.
void ClearExpansionSound();

// 16-bit mono PCM recording of the output samples at the rate in force when it begins. Begin
// fails, saying why, when the file exists or cannot be made; End returns false when any write
// failed (the target is then not created).
bool BeginWaveRecording(const char* path);
bool EndWaveRecording();

// Test seam: the processor features the next resampler is built for (0 = probe the processor).
void UseCpuFeaturesForSound(uint32_t features);
