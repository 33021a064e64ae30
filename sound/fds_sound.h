// The Disk System's sound channel: a 64-entry wave table played through a volume envelope, its
// pitch bent by a 32-entry modulation table with an envelope of its own.
#pragma once

#include <cstdint>

namespace FdsSound {

struct State {
    uint8_t wave[64];             // 6-bit samples
    uint8_t modulationTable[32];  // 3-bit steps
    uint8_t gains[2];             // volume, modulation; 0-63
    uint8_t registers[11];        // last values written to $4080-$408A
    uint8_t modulationOutput;     // 128 + the signed modulation, shifted right at each phase
    uint32_t phase;               // 0-7
    uint32_t phaseFrequency;      // the wave frequency, doubled at each phase
    uint32_t candidatePosition;   // wave position + phase frequency
    uint32_t wavePosition;        // 25 bits: entry in bits 19-24
    uint32_t modulationPosition;  // entry in bits 13-17
    // Not saved.
    int envelopeDividers[2];
    int64_t stepAccumulator;
    int64_t stepIncrement;  // 2^39 while sound is generated: one step every two CPU cycles
    int64_t envelopeCountdown;
    int32_t nextEntry;  // the ExpansionSoundBuffer entry rendered next
};
extern State sound;

}  // namespace FdsSound

// Clears the channel, takes the sound configuration and installs its registers and the
// expansion-sound hooks.
void FdsSoundPower();
// The channel's save-state fields, registered with the game's.
void AddFdsSoundStateFields();
// After a state was loaded: positions brought back into their ranges.
void FdsSoundAfterRestore();
