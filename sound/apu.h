// The 2A03's sound unit: registers $4000-$4017 and the channels' levels per CPU cycle.
#pragma once

#include <cstdint>

struct StateField;

namespace Apu {

// One envelope generator (pulse 1, pulse 2, noise).
struct Envelope {
    uint8_t volume;   // bits 0-3 of $4000/$4004/$400C: constant volume, or the decay period
    uint8_t mode;     // bits 4-5: bit 0 constant volume, bit 1 loop (also halts the length counter)
    uint8_t divider;  // in quarter-frame clocks
    uint8_t decay;    // 15 down to 0
    uint8_t start;
};

enum Channel : int { kPulse1 = 0, kPulse2 = 1, kTriangle = 2, kNoise = 3, kDmc = 4, kChannelCount = 5 };

struct State {
    uint8_t registers[16];  // last bytes written to $4000-$400F
    uint8_t dmcControl;     // $4010: bit 7 IRQ enable, bit 6 loop, bits 0-3 rate
    uint8_t dmcStartByte;   // $4012: sample at $C000 + 64 × value
    uint8_t dmcLengthByte;  // $4013: 16 × value + 1 bytes

    uint32_t pulsePeriod[2] = {0, 0};        // 11-bit timer period
    uint32_t pulseTimer[2] = {2048, 2048};   // CPU cycles to the next duty step
    uint32_t pulseDutyPosition[2] = {0, 0};  // 0-7
    uint8_t sweepEnabled[2];
    uint8_t sweepDivider[2];  // in half-frame clocks
    uint32_t sweepReload[2];
    uint32_t sweepShift[2];
    uint8_t sweepReloadFlag[2];
    Envelope envelope[3];
    uint32_t lengthCounter[4];  // pulse 1, pulse 2, triangle, noise; 0 silences the channel

    uint8_t linearCounter;  // 7 bits, in quarter-frame clocks
    uint8_t linearReloadFlag;
    uint32_t trianglePosition;  // only bits 0-4 matter
    uint32_t triangleTimer = 1;

    uint16_t noiseShift = 1;  // 15-bit linear feedback register
    uint32_t noiseTimer = 2048;

    uint8_t enabled;         // bits 0-4 of the last $4015 write
    uint8_t interruptFlags;  // bit 7 DMC, bit 6 frame

    uint8_t sequencerStep;             // 0-3
    int32_t sequencerCountdown;        // master units (48 a CPU cycle) to the next event
    uint8_t sequencerMode;             // bit 0 interrupt inhibit, bit 1 five-step
    int32_t sequencerPeriod = 357960;  // master units between events

    int32_t dmcTimer = 1;     // CPU cycles to the next output clock
    int32_t dmcPeriod = 428;  // CPU cycles, from the rate table
    uint8_t dmcBitCounter;
    uint8_t dmcShift;
    uint8_t dmcHasSample;
    uint8_t dmcBuffer;
    uint8_t dmcBufferFull;
    uint32_t dmcAddress;         // 15-bit offset from $8000
    uint32_t dmcBytesRemaining;  // 0: the reader is idle
    uint8_t dmcLevel;            // 0-127

    uint8_t pal;  // selects the DMC rates and the sequencer period

    int32_t nextEntry[kChannelCount];  // each channel's next SoundAccumulator entry

    // CPU cycles from the last sync to the next sequencer or DMC event (0 when the reader has a
    // fetch due), and what is left of them; the countdowns above lag by the difference.
    int32_t tickArmed;
    int32_t tickCountdown;
};
extern State apu;

constexpr uint8_t kInterruptDmc = 0x80;
constexpr uint8_t kInterruptFrame = 0x40;

// Master units between sequencer events.
constexpr int32_t kSequencerPeriodNtsc = 357960;  // 7457.5 CPU cycles
constexpr int32_t kSequencerPeriodPal = 399024;   // 8313 CPU cycles

}  // namespace Apu

void ApuPower();
void ApuReset();
// Told the CPU cycles of every instruction right after its fetch.
void ApuTick(int cycles);
// Brings the sequencer and DMC countdowns in the state up to the cycles told (before a save).
void ApuSyncCountdowns();

// What the sound pipeline drives. Rendering off (output rate 0) makes the channels' render
// routines do nothing; the channels still run.
void ApuSetRendering(bool enabled);
// Brings all five channels up to date: fills their accumulator entries up to SoundOffset +
// cycleTimestamp.
void ApuRenderChannels();
// Told the frame's finished channel words (the entries from SoundOffset on, one per CPU cycle
// of the frame) once the pipeline has brought the channels up to date, before it mixes them:
// the machine's own sound output, ahead of every filter of the host side.
using ApuLevelsObserver = void (*)(const uint32_t* words, int32_t count);
extern ApuLevelsObserver ApuLevelsHook;
// Every channel's next accumulator entry.
void ApuSetChannelIndices(int32_t index);
// The frame sequencer's period for the region (357960 NTSC, 399024 PAL master units).
void ApuSetSequencerPeriod(int pal);
// The DMC's timer period from the rate index in $4010 and the region.
void ApuReloadDmcPeriod();

// Save-state section of the sound unit, and its fix-ups after a load.
extern StateField apuStateFields[];
void ApuAfterStateLoad();
