// The FM synthesizer of the Konami VRC7, a reduced YM2413 (OPLL): six two-operator channels,
// fifteen instruments in ROM and one user instrument, no rhythm section. Register writes in,
// one signed 16-bit sample per call out. Levels are kept in the log (dB) domain and turned into
// amplitude by one table; every per-sample step is integer lookups, adds and shifts.
#pragma once

#include <cstdint>

constexpr int kOpllChannels = 6;
constexpr int kOpllSlots = 2 * kOpllChannels;  // even: the channels' modulators, odd: carriers

enum OpllEnvelope : uint8_t {
    kOpllEnvelopeOff = 0,  // after reset: counts as finished
    kOpllAttack = 1,
    kOpllDecay = 2,
    kOpllSustainHold = 3,
    kOpllSustain = 4,
    kOpllRelease = 5,
    kOpllFinished = 6,
};

// One operator. The first group is a copy of its instrument's fields.
struct OpllSlot {
    uint8_t tl, fb, eg, ml, ar, dr, sl, rr, kr, kl, am, pm, wf;
    bool carrier;
    int32_t feedback;     // modulator: mean of its last two outputs, the carrier's phase offset
    int32_t output[2];    // [0] the current output, [1] the one before
    const int32_t* wave;  // 512 entries in dB steps; +512 selects the negative half
    uint32_t phase;       // 18 bits: one wave cycle
    uint32_t phaseStep;
    uint32_t phaseOutput;  // 9 bits: the wave entry
    uint32_t fnum;         // 9 bits
    uint32_t block;        // 3 bits: octave
    uint32_t volume;       // carrier: the channel volume in TL units
    bool sustain;          // carrier: key-off releases at the fixed rate 5
    uint32_t tll;          // total level with key scaling, in 0.375 dB steps
    uint32_t rks;          // key-scale rate
    OpllEnvelope envelope;
    uint32_t envelopePhase;  // 23 bits: 0.375 dB steps in bits 15-22
    uint32_t envelopeStep;
    uint32_t envelopeOutput;  // 0-255 in 0.1875 dB steps
};

struct OpllTables {
    int32_t pm[256];  // vibrato: phase step factor x 256
    int32_t am[256];  // tremolo: 0-12 dB steps
    int32_t dbToLinear[1024];
    int32_t attackCurve[128];
    int32_t fullSine[512];
    int32_t halfSine[512];
    uint32_t phaseStep[512][8][16];     // [fnum][block][ML]
    uint32_t totalLevel[16][8][64][4];  // [fnum >> 5][block][TL][KL]
    uint32_t keyScaleRate[2][8][2];     // [fnum >> 8][block][KR]
    uint32_t attackStep[16][16];        // [AR][rks]
    uint32_t decayStep[16][16];         // [rate][rks]
    uint32_t sustainLevel[16];          // envelope phase
    uint32_t pmStep, amStep;            // LFO phase steps per sample
};

struct OpllState {
    uint32_t clock;
    uint8_t registers[64];
    uint8_t userInstrument[8];
    uint8_t instrument[kOpllChannels];
    bool key[kOpllChannels];
    bool slotOn[kOpllChannels][2];  // modulator, carrier
    uint32_t pmPhase, amPhase;      // 16 bits each
    int32_t pmValue, amValue;
    uint32_t mask;  // bit n silences channel n
    OpllSlot slots[kOpllSlots];
    OpllTables tables;
};

// The ROM instruments 1-15, eight bytes each in the layout of registers $00-$07.
extern const uint8_t kOpllRomInstruments[15][8];

// A core for a chip clocked at `clock` Hz (one sample every 72 clocks), reset; null when it
// cannot be allocated (the reason is printed). Free with OpllDestroy.
OpllState* OpllCreate(uint32_t clock);
void OpllDestroy(OpllState* opll);
void OpllReset(OpllState* opll);
// Address modulo 64.
void OpllWriteRegister(OpllState* opll, uint32_t address, uint8_t value);
int16_t OpllCalc(OpllState* opll);
