// The WAV recorder: 16-bit little-endian mono PCM, written to an in-progress file beside the
// target ("<target>.rec") that is renamed to the target when the recording ends. Its sizes are
// brought up to date after every second of sound, so a crash leaves a file that plays.
#pragma once

#include <cstdint>

// BeginWaveRecording and EndWaveRecording are declared in sound/sound_pipeline.h.

bool WaveRecordingActive();
// Appends the frame's output samples. A failed write is reported once; the recording then
// takes nothing more and its End fails.
void RecordWaveSamples(const float* samples, int32_t count);
// An output sample in [0, 1] as stored: x * 65535 - 32767 truncated toward zero, within 16 bits.
int16_t WaveSampleValue(float sample);
