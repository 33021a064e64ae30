#include "sound/apu.h"

#include <algorithm>
#include <cstring>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "sound/sound_pipeline.h"

namespace Apu {
State apu;
}
ApuLevelsObserver ApuLevelsHook;

using Apu::apu;

namespace {

// clang-format off

// Length counter loads, indexed by bits 3-7 of $4003/$4007/$400B/$400F.
constexpr uint8_t kLengthTable[32] = {
    /* 00 */  10, 254,  20,   2,  40,   4,  80,   6,
    /* 08 */ 160,   8,  60,  10,  14,  12,  28,  14,
    /* 10 */  12,  16,  24,  18,  48,  20,  96,  22,
    /* 18 */ 192,  24,  72,  26,  16,  28,  32,  30,
};

// Steps out of 8 during which a pulse is high, indexed by bits 6-7 of $4000/$4004.
constexpr uint32_t kDutyWidths[4] = {1, 2, 4, 6};

// Noise timer half-periods in CPU cycles, indexed by bits 0-3 of $400E; the same on both regions.
constexpr uint32_t kNoiseHalfPeriods[16] = {
    /* 0 */    2,    4,    8,   16,
    /* 4 */   32,   48,   64,   80,
    /* 8 */  101,  127,  190,  254,
    /* C */  381,  508, 1017, 2034,
};

// DMC output clock periods in CPU cycles, indexed by bits 0-3 of $4010.
constexpr int32_t kDmcPeriods[16][2] = {
    //        NTSC  PAL
    /* 0 */ {  428, 397 },
    /* 1 */ {  380, 353 },
    /* 2 */ {  340, 315 },
    /* 3 */ {  320, 297 },
    /* 4 */ {  286, 265 },
    /* 5 */ {  254, 235 },
    /* 6 */ {  226, 209 },
    /* 7 */ {  214, 198 },
    /* 8 */ {  190, 176 },
    /* 9 */ {  160, 148 },
    /* A */ {  142, 131 },
    /* B */ {  128, 118 },
    /* C */ {  106,  98 },
    /* D */ {   84,  78 },
    /* E */ {   72,  66 },
    /* F */ {   54,  50 },
};

// clang-format on

// Where each channel's level sits in an accumulator word.
constexpr int kPulseShift = 26;     // pulse 1 + pulse 2, 0-30
constexpr int kTriangleShift = 18;  // 3 × triangle, together with 2 × noise and the DMC: 0-202
constexpr int kNoiseShift = 19;
constexpr int kDmcShift = 18;

// Register file offsets.
constexpr int kTriangleControl = 0x8;  // $4008: bit 7 halt and linear control, bits 0-6 linear load
constexpr int kNoiseControl = 0xC;
constexpr int kNoisePeriod = 0xE;  // $400E: bit 7 short mode, bits 0-3 period

inline uint8_t PulseControl(int pulse) {
    return apu.registers[4 * pulse];
}
inline uint8_t PulseSweep(int pulse) {
    return apu.registers[4 * pulse + 1];
}
inline bool LengthHalted(uint8_t control) {
    return control & 0x20;
}
inline uint32_t EnvelopeLevel(const Apu::Envelope& envelope) {
    return (envelope.mode & 1) ? envelope.volume : envelope.decay;
}
inline uint32_t TrianglePeriod() {
    return apu.registers[0xA] | (apu.registers[0xB] & 7u) << 8;
}
inline uint32_t TriangleWord(uint32_t position) {
    uint32_t step = (position & 0x10) ? (position & 15) : 15 - (position & 15);
    return (3 * step) << kTriangleShift;
}

// The accumulator entry of the current CPU cycle.
inline int64_t CurrentEntry() {
    return static_cast<int64_t>(SoundOffset) + cycleTimestamp;
}

// The entries [from, to) a channel fills on its way to `end`. Never backwards, never past the buffer.
bool TakeSpan(int channel, int64_t end, int32_t* from, int32_t* to) {
    int32_t& next = apu.nextEntry[channel];
    int32_t start = std::max(next, 0);
    end = std::min<int64_t>(end, kSoundAccumulatorEntries);
    if (end <= start) return false;
    *from = start;
    *to = static_cast<int32_t>(end);
    next = *to;
    return true;
}

inline void AddToEntries(int32_t from, int32_t count, uint32_t word) {
    if (!word) return;
    uint32_t* entry = SoundAccumulator + from;
    for (int32_t i = 0; i < count; ++i) entry[i] += word;
}

// The sweep unit silences a pulse whose target period would overflow 11 bits, even when the
// sweep itself is off; a negating sweep never does.
bool PulseAudible(int pulse) {
    uint32_t period = apu.pulsePeriod[pulse];
    if (period < 8 || period > 0x7FF || apu.lengthCounter[pulse] == 0) return false;
    uint8_t sweep = PulseSweep(pulse);
    return (sweep & 0x08) || !((period + (period >> (sweep & 7))) & 0x800);
}

void RenderPulse(int pulse, int64_t end) {
    int32_t from, to;
    if (!TakeSpan(pulse, end, &from, &to) || !PulseAudible(pulse)) return;
    const uint32_t word = EnvelopeLevel(apu.envelope[pulse]) << kPulseShift;
    const uint32_t width = kDutyWidths[PulseControl(pulse) >> 6];
    const uint32_t reload = 2 * apu.pulsePeriod[pulse] + 2;
    uint32_t timer = apu.pulseTimer[pulse];
    uint32_t duty = apu.pulseDutyPosition[pulse];
    for (int32_t i = from; i < to;) {
        int32_t run = static_cast<int32_t>(std::min<int64_t>(to - i, timer));
        if (duty < width) AddToEntries(i, run, word);
        i += run;
        timer -= run;
        if (timer == 0) {
            timer = reload;
            duty = (duty + 1) & 7;
        }
    }
    apu.pulseTimer[pulse] = timer;
    apu.pulseDutyPosition[pulse] = duty;
}

void RenderPulse1(int64_t end) {
    RenderPulse(Apu::kPulse1, end);
}
void RenderPulse2(int64_t end) {
    RenderPulse(Apu::kPulse2, end);
}

// Without both counters the triangle holds its step: no click, the timer stands still.
void RenderTriangle(int64_t end) {
    int32_t from, to;
    if (!TakeSpan(Apu::kTriangle, end, &from, &to)) return;
    uint32_t position = apu.trianglePosition;
    if (apu.lengthCounter[2] == 0 || apu.linearCounter == 0) {
        AddToEntries(from, to - from, TriangleWord(position));
        return;
    }
    uint32_t timer = apu.triangleTimer;
    for (int32_t i = from; i < to;) {
        int32_t run = static_cast<int32_t>(std::min<int64_t>(to - i, timer));
        AddToEntries(i, run, TriangleWord(position));
        i += run;
        timer -= run;
        if (timer == 0) {
            timer = TrianglePeriod() + 1;
            ++position;
        }
    }
    apu.triangleTimer = timer;
    apu.trianglePosition = position;
}

// The noise register shifts left with bit 14 xor bit 13 (bit 14 xor bit 8 in the short mode)
// coming in at bit 0. The next 14 (short mode: 9) incoming bits depend only on bits already in
// the register, so that many clocks are done at once.
uint32_t ClockNoiseRegister(uint32_t shift, uint32_t clocks, bool shortMode) {
    const int tapDistance = shortMode ? 6 : 1;  // from bit 14 down to the other tap
    const uint32_t batch = shortMode ? 9 : 14;
    while (clocks) {
        uint32_t count = std::min(clocks, batch);
        uint32_t incoming = ((shift ^ (shift >> tapDistance)) >> (15 - tapDistance - count)) & ((1u << count) - 1);
        shift = ((shift << count) | incoming) & 0x7FFF;
        clocks -= count;
    }
    return shift;
}

// Timer clocks in `cycles` cycles of a timer at `*timer` that reloads with `reload`; leaves
// the timer where it stands afterwards.
uint32_t CountTimerClocks(uint32_t* timer, uint32_t reload, uint32_t cycles) {
    if (*timer == 0) {  // only a stopped timer stands at 0: it clocks at once
        *timer = reload;
        return 1 + CountTimerClocks(timer, reload, cycles);
    }
    if (cycles < *timer) {
        *timer -= cycles;
        return 0;
    }
    uint32_t after = cycles - *timer;
    *timer = reload - after % reload;
    return 1 + after / reload;
}

void RenderNoise(int64_t end) {
    int32_t from, to;
    if (!TakeSpan(Apu::kNoise, end, &from, &to)) return;
    const uint32_t loud = apu.lengthCounter[3] ? EnvelopeLevel(apu.envelope[2]) << kNoiseShift : 0;
    const uint8_t control = apu.registers[kNoisePeriod];
    const bool shortMode = control & 0x80;
    const uint32_t reload = 2 * kNoiseHalfPeriods[control & 15];
    uint32_t shift = apu.noiseShift;
    uint32_t timer = apu.noiseTimer;
    if (!loud) {
        // Nothing to add, but the register keeps running.
        uint32_t clocks = CountTimerClocks(&timer, reload, static_cast<uint32_t>(to - from));
        apu.noiseShift = static_cast<uint16_t>(ClockNoiseRegister(shift, clocks, shortMode));
        apu.noiseTimer = timer;
        return;
    }
    uint32_t output = (shift & 1) ? 0 : loud;
    for (int32_t i = from; i < to;) {
        int32_t run = static_cast<int32_t>(std::min<int64_t>(to - i, timer));
        AddToEntries(i, run, output);
        i += run;
        timer -= run;
        if (timer == 0) {
            timer = reload;
            shift = ClockNoiseRegister(shift, 1, shortMode);
            output = (shift & 0x4000) ? 0 : loud;
        }
    }
    apu.noiseShift = static_cast<uint16_t>(shift);
    apu.noiseTimer = timer;
}

void RenderDmc(int64_t end) {
    int32_t from, to;
    if (!TakeSpan(Apu::kDmc, end, &from, &to)) return;
    AddToEntries(from, to - from, static_cast<uint32_t>(apu.dmcLevel) << kDmcShift);
}

void RenderNothing(int64_t) {}

using RenderRoutine = void (*)(int64_t end);
RenderRoutine renderers[Apu::kChannelCount] = {RenderNothing, RenderNothing, RenderNothing, RenderNothing,
                                               RenderNothing};

inline void BringUpToDate(int channel) {
    renderers[channel](CurrentEntry());
}

void ClockEnvelope(Apu::Envelope& envelope) {
    if (envelope.start) {
        envelope.decay = 15;
        envelope.divider = static_cast<uint8_t>(envelope.volume + 1);
        envelope.start = 0;
        return;
    }
    if (envelope.divider) --envelope.divider;
    if (envelope.divider == 0) {
        envelope.divider = static_cast<uint8_t>(envelope.volume + 1);
        if (envelope.decay || (envelope.mode & 2)) envelope.decay = (envelope.decay - 1) & 15;
    }
}

// Pulse 1 negates in ones' complement (one lower than pulse 2), as the two adders are wired.
void ClockSweep(int pulse) {
    bool adjust = true;
    if (apu.sweepDivider[pulse]) adjust = --apu.sweepDivider[pulse] == 0;
    if (adjust) {
        apu.sweepDivider[pulse] = static_cast<uint8_t>(apu.sweepReload[pulse]);
        uint32_t& period = apu.pulsePeriod[pulse];
        if (apu.sweepEnabled[pulse] && period > 7) {
            uint32_t delta = period >> apu.sweepShift[pulse];
            if (PulseSweep(pulse) & 0x08) {
                period = period - delta - (pulse == Apu::kPulse1 ? 1 : 0);
            } else if (period + delta <= 0x7FF) {
                period += delta;
            }
        }
    }
    if (apu.sweepReloadFlag[pulse]) {
        apu.sweepReloadFlag[pulse] = 0;
        apu.sweepDivider[pulse] = static_cast<uint8_t>(apu.sweepReload[pulse]);
    }
}

void ClockHalfFrame() {
    if (!(apu.registers[kTriangleControl] & 0x80) && apu.lengthCounter[2]) --apu.lengthCounter[2];
    if (!LengthHalted(apu.registers[kNoiseControl]) && apu.lengthCounter[3]) --apu.lengthCounter[3];
    for (int pulse = 0; pulse < 2; ++pulse) {
        if (!LengthHalted(PulseControl(pulse)) && apu.lengthCounter[pulse]) --apu.lengthCounter[pulse];
        ClockSweep(pulse);
    }
}

void ClockQuarterFrame() {
    uint8_t control = apu.registers[kTriangleControl];
    if (apu.linearReloadFlag) {
        apu.linearCounter = control & 0x7F;
    } else if (apu.linearCounter) {
        --apu.linearCounter;
    }
    if (!(control & 0x80)) apu.linearReloadFlag = 0;
    for (Apu::Envelope& envelope : apu.envelope) ClockEnvelope(envelope);
}

// Four events per sequence: envelopes and the linear counter at each, lengths and sweeps at
// the odd steps, the frame interrupt at step 0. Five-step mode waits a whole extra period
// after the fourth event instead of interrupting.
void SequencerEvent() {
    if (apu.sequencerStep == 3 && (apu.sequencerMode & 2)) apu.sequencerCountdown += apu.sequencerPeriod;
    apu.sequencerStep = (apu.sequencerStep + 1) & 3;
    BringUpToDate(Apu::kPulse1);
    BringUpToDate(Apu::kPulse2);
    BringUpToDate(Apu::kNoise);
    BringUpToDate(Apu::kTriangle);
    if (apu.sequencerStep & 1) ClockHalfFrame();
    ClockQuarterFrame();
    if (apu.sequencerStep == 0 && (apu.sequencerMode & 3) == 0) {
        apu.interruptFlags |= Apu::kInterruptFrame;
        IrqAssert(kIrqFrameCounter);
    }
}

// The countdown ran out: one event, and the next one a period later.
__attribute__((noinline)) void SequencerTimeout() {
    SequencerEvent();
    apu.sequencerCountdown += apu.sequencerPeriod;
}

void RestartDmc() {
    apu.dmcAddress = 0x4000 + apu.dmcStartByte * 64u;
    apu.dmcBytesRemaining = apu.dmcLengthByte * 16u + 1;
}

int32_t DmcPeriodFor(uint8_t control) {
    return kDmcPeriods[control & 15][apu.pal ? 1 : 0];
}

// The reader, once its buffer is empty and bytes remain, takes four cycles from the CPU for
// the next byte, and interrupts when it has fetched the last byte of a sample (not when that
// byte has played).
__attribute__((noinline)) void FetchDmcByte() {
    uint16_t address = static_cast<uint16_t>(0x8000 | (apu.dmcAddress & 0x7FFF));
    uint8_t value = 0;
    for (int cycle = 0; cycle < 4; ++cycle) value = ReadCycle(address);
    apu.dmcBuffer = value;
    apu.dmcBufferFull = 1;
    apu.dmcAddress = (apu.dmcAddress + 1) & 0x7FFF;
    if (--apu.dmcBytesRemaining) return;
    if (apu.dmcControl & 0x40) {
        RestartDmc();
    } else {
        apu.interruptFlags |= Apu::kInterruptDmc;
        if (apu.dmcControl & 0x80) IrqAssert(kIrqDmc);
    }
}

// The output unit's timer ran out (perhaps more than once in a long instruction).
__attribute__((noinline)) void ClockDmcOutput() {
    while (apu.dmcTimer <= 0) {
        if (apu.dmcHasSample) {
            int level = apu.dmcLevel + ((apu.dmcShift & 1) ? 2 : -2);
            // The step belongs to the cycle the timer ran out on, up to a few cycles ago.
            renderers[Apu::kDmc](CurrentEntry() + apu.dmcTimer);
            if (level >= 0 && level <= 127) apu.dmcLevel = static_cast<uint8_t>(level);
        }
        apu.dmcBitCounter = (apu.dmcBitCounter + 1) & 7;
        apu.dmcTimer += apu.dmcPeriod;
        apu.dmcShift >>= 1;
        if (apu.dmcBitCounter == 0) {
            if (apu.dmcBufferFull) {
                apu.dmcShift = apu.dmcBuffer;
                apu.dmcHasSample = 1;
                apu.dmcBufferFull = 0;
            } else {
                apu.dmcHasSample = 0;
            }
        }
    }
}

void ArmTickCountdown() {
    int32_t next = 0;
    if (!apu.dmcBytesRemaining || apu.dmcBufferFull) {
        int32_t sequencer = (apu.sequencerCountdown + kMasterPerCpuCycle - 1) / kMasterPerCpuCycle;
        next = std::max(0, std::min(sequencer, apu.dmcTimer));
    }
    apu.tickArmed = apu.tickCountdown = next;
}

// Before the countdowns are read or changed: the cycles since the last sync, none of which
// reached an event.
void SyncTickCountdowns() {
    int32_t elapsed = apu.tickArmed - apu.tickCountdown;
    apu.sequencerCountdown -= elapsed * kMasterPerCpuCycle;
    apu.dmcTimer -= elapsed;
    apu.tickArmed = apu.tickCountdown;
}

// Neither the sequencer's step nor the DMC fetch touches the DMC timer, so both countdowns can
// be brought forward first.
__attribute__((noinline)) void TickEvents() {
    SyncTickCountdowns();
    if (apu.sequencerCountdown <= 0) SequencerTimeout();
    if (apu.dmcBytesRemaining && !apu.dmcBufferFull) FetchDmcByte();
    if (apu.dmcTimer <= 0) ClockDmcOutput();
    ArmTickCountdown();
}

void LoadLength(int channel, uint8_t value) {
    apu.lengthCounter[channel] = kLengthTable[value >> 3];
}

void WriteChannelRegister(uint16_t address, uint8_t value) {
    const int reg = address & 0xF;
    const int pulse = reg >> 2;  // for $4000-$4007
    switch (reg) {
        case 0x0:
        case 0x4:
            BringUpToDate(pulse);
            apu.envelope[pulse].volume = value & 15;
            apu.envelope[pulse].mode = (value >> 4) & 3;
            break;
        case 0x1:
        case 0x5:
            apu.sweepReloadFlag[pulse] = 1;
            apu.sweepReload[pulse] = ((value >> 4) & 7) + 1;
            apu.sweepShift[pulse] = value & 7;
            apu.sweepEnabled[pulse] = (value & 0x80) && (value & 7);
            break;
        case 0x2:
        case 0x6:
            BringUpToDate(pulse);
            apu.pulsePeriod[pulse] = (apu.pulsePeriod[pulse] & ~0xFFu) | value;
            break;
        case 0x3:
        case 0x7:
            if (apu.enabled & (1 << pulse)) {
                BringUpToDate(pulse);
                LoadLength(pulse, value);
            }
            apu.envelope[pulse].start = 1;
            apu.pulsePeriod[pulse] = (apu.pulsePeriod[pulse] & 0xFF) | (value & 7u) << 8;
            apu.pulseDutyPosition[pulse] = 7;
            break;
        case 0xA: BringUpToDate(Apu::kTriangle); break;
        case 0xB:
            BringUpToDate(Apu::kTriangle);
            if (apu.enabled & 0x04) LoadLength(2, value);
            apu.linearReloadFlag = 1;
            break;
        case 0xC:
            BringUpToDate(Apu::kNoise);
            apu.envelope[2].volume = value & 15;
            apu.envelope[2].mode = (value >> 4) & 3;
            break;
        case 0xE: BringUpToDate(Apu::kNoise); break;
        case 0xF:
            BringUpToDate(Apu::kNoise);
            if (apu.enabled & 0x08) LoadLength(3, value);
            apu.envelope[2].start = 1;
            break;
        default: break;  // $4008, $4009, $400D: stored only
    }
    apu.registers[reg] = value;
}

void WriteDmcRegister(uint16_t address, uint8_t value) {
    switch (address & 0xF) {
        case 0x0:
            BringUpToDate(Apu::kDmc);
            apu.dmcPeriod = DmcPeriodFor(value);
            if (apu.interruptFlags & Apu::kInterruptDmc) {
                if (value & 0x80) {
                    IrqAssert(kIrqDmc);
                } else {
                    IrqRelease(kIrqDmc);
                    apu.interruptFlags &= ~Apu::kInterruptDmc;
                }
            }
            apu.dmcControl = value;
            break;
        case 0x1:
            BringUpToDate(Apu::kDmc);
            apu.dmcLevel = value & 0x7F;
            break;
        case 0x2: apu.dmcStartByte = value; break;
        case 0x3: apu.dmcLengthByte = value; break;
    }
}

void WriteChannelEnable(uint16_t, uint8_t value) {
    SyncTickCountdowns();
    for (int channel = 0; channel < Apu::kChannelCount; ++channel) BringUpToDate(channel);
    for (int channel = 0; channel < 4; ++channel)
        if (!(value & (1 << channel))) apu.lengthCounter[channel] = 0;
    if (value & 0x10) {
        if (apu.dmcBytesRemaining == 0) RestartDmc();
    } else {
        apu.dmcBytesRemaining = 0;
    }
    apu.interruptFlags &= ~Apu::kInterruptDmc;
    IrqRelease(kIrqDmc);
    apu.enabled = value & 0x1F;
    ArmTickCountdown();
}

// Reading acknowledges the frame interrupt; the value read still shows it.
uint8_t ReadStatus(uint16_t) {
    uint8_t result = apu.interruptFlags & (Apu::kInterruptDmc | Apu::kInterruptFrame);
    for (int channel = 0; channel < 4; ++channel)
        if (apu.lengthCounter[channel]) result |= static_cast<uint8_t>(1 << channel);
    if (apu.dmcBytesRemaining) result |= 0x10;
    apu.interruptFlags &= ~Apu::kInterruptFrame;
    IrqRelease(kIrqFrameCounter);
    return result;
}

// Bit 7 selects five-step mode and clocks everything at once; bit 6 inhibits the interrupt.
void WriteSequencer(uint16_t, uint8_t value) {
    SyncTickCountdowns();
    apu.sequencerStep = 0;
    if (value & 0x80) SequencerEvent();
    apu.sequencerCountdown = apu.sequencerPeriod;
    IrqRelease(kIrqFrameCounter);
    apu.sequencerMode = value >> 6;
    apu.interruptFlags &= ~Apu::kInterruptFrame;
    ArmTickCountdown();
}

}  // namespace

void ApuPower() {
    SetWriteHandler(0x4000, 0x400F, WriteChannelRegister);
    SetWriteHandler(0x4010, 0x4013, WriteDmcRegister);
    SetWriteHandler(0x4015, 0x4015, WriteChannelEnable);
    SetReadHandler(0x4015, 0x4015, ReadStatus);
    SetWriteHandler(0x4017, 0x4017, WriteSequencer);
    memset(apu.registers, 0, sizeof apu.registers);
    ApuReset();
    memset(SoundAccumulator, 0, sizeof SoundAccumulator);
    memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
    memset(SoundOutputBuffer, 0, sizeof SoundOutputBuffer);
    for (Apu::Envelope& envelope : apu.envelope) envelope = {};
    ApuSetChannelIndices(0);
    SoundOffset = 0;
    ApuReloadDmcPeriod();
}

void ApuReset() {
    SyncTickCountdowns();
    apu.sequencerMode = 0;
    apu.sequencerCountdown = apu.sequencerPeriod;
    apu.sequencerStep = 0;
    apu.noiseShift = 1;
    for (int pulse = 0; pulse < 2; ++pulse) {
        apu.sweepEnabled[pulse] = 0;
        apu.pulseTimer[pulse] = 2048;
        apu.pulsePeriod[pulse] = 0;
    }
    apu.dmcHasSample = 0;
    apu.dmcBufferFull = 0;
    apu.triangleTimer = 1;
    apu.noiseTimer = 2048;
    apu.interruptFlags = 0;
    IrqRelease(kIrqDmc | kIrqFrameCounter);
    apu.dmcLevel = 0;
    apu.linearCounter = 0;
    apu.linearReloadFlag = 0;
    apu.trianglePosition = 0;
    apu.enabled = 0;
    for (uint32_t& length : apu.lengthCounter) length = 0;
    apu.dmcAddress = 0;
    apu.dmcStartByte = 0;
    apu.dmcLengthByte = 0;
    apu.dmcControl = 0;
    apu.dmcBytesRemaining = 0;
    apu.dmcShift = 0;
    ArmTickCountdown();
}

// Told the CPU cycles of every instruction right after its fetch. The sequencer and DMC
// countdowns are brought forward only when one of them runs out or a fetch is due, or when
// SyncTickCountdowns needs them exact.
void ApuTick(int cycles) {
    apu.tickCountdown -= cycles;
    if (apu.tickCountdown <= 0) TickEvents();
}

void ApuSyncCountdowns() {
    SyncTickCountdowns();
}

void ApuSetRendering(bool enabled) {
    if (enabled) {
        renderers[Apu::kPulse1] = RenderPulse1;
        renderers[Apu::kPulse2] = RenderPulse2;
        renderers[Apu::kTriangle] = RenderTriangle;
        renderers[Apu::kNoise] = RenderNoise;
        renderers[Apu::kDmc] = RenderDmc;
    } else {
        for (RenderRoutine& routine : renderers) routine = RenderNothing;
    }
}

void ApuRenderChannels() {
    for (int channel = 0; channel < Apu::kChannelCount; ++channel) BringUpToDate(channel);
    if (!ApuLevelsHook) return;
    int64_t end = std::min<int64_t>(CurrentEntry(), kSoundAccumulatorEntries);
    int32_t begin = std::clamp(SoundOffset, 0, kSoundAccumulatorEntries);
    if (end > begin) ApuLevelsHook(SoundAccumulator + begin, static_cast<int32_t>(end - begin));
}

void ApuSetChannelIndices(int32_t index) {
    for (int32_t& next : apu.nextEntry) next = index;
}

void ApuSetSequencerPeriod(int pal) {
    apu.pal = pal ? 1 : 0;
    apu.sequencerPeriod = pal ? Apu::kSequencerPeriodPal : Apu::kSequencerPeriodNtsc;
}

void ApuReloadDmcPeriod() {
    apu.dmcPeriod = DmcPeriodFor(apu.dmcControl);
}

StateField apuStateFields[] = {
    Field(&apu.sequencerCountdown, 4 | kStateMultiByte, "FHCN"),
    Field(&apu.sequencerStep, 1, "FCNT"),
    Field(apu.registers, 16, "PSG"),
    Field(&apu.enabled, 1, "ENCH"),
    Field(&apu.sequencerMode, 1, "IQFM"),
    Field(&apu.noiseShift, 2 | kStateMultiByte, "NREG"),
    Field(&apu.linearReloadFlag, 1, "TRIM"),
    Field(&apu.linearCounter, 1, "TRIC"),
    Field(&apu.envelope[0].volume, 1, "E0SP"),
    Field(&apu.envelope[1].volume, 1, "E1SP"),
    Field(&apu.envelope[2].volume, 1, "E2SP"),
    Field(&apu.envelope[0].mode, 1, "E0MO"),
    Field(&apu.envelope[1].mode, 1, "E1MO"),
    Field(&apu.envelope[2].mode, 1, "E2MO"),
    Field(&apu.envelope[0].divider, 1, "E0D1"),
    Field(&apu.envelope[1].divider, 1, "E1D1"),
    Field(&apu.envelope[2].divider, 1, "E2D1"),
    Field(&apu.envelope[0].decay, 1, "E0DV"),
    Field(&apu.envelope[1].decay, 1, "E1DV"),
    Field(&apu.envelope[2].decay, 1, "E2DV"),
    Field(&apu.lengthCounter[0], 4 | kStateMultiByte, "LEN0"),
    Field(&apu.lengthCounter[1], 4 | kStateMultiByte, "LEN1"),
    Field(&apu.lengthCounter[2], 4 | kStateMultiByte, "LEN2"),
    Field(&apu.lengthCounter[3], 4 | kStateMultiByte, "LEN3"),
    Field(apu.sweepEnabled, 2, "SWEE"),
    Field(&apu.pulsePeriod[0], 4 | kStateMultiByte, "CRF1"),
    Field(&apu.pulsePeriod[1], 4 | kStateMultiByte, "CRF2"),
    Field(apu.sweepDivider, 2, "SWCT"),
    Field(&apu.interruptFlags, 1, "SIRQ"),
    Field(&apu.dmcTimer, 4 | kStateMultiByte, "5ACC"),
    Field(&apu.dmcBitCounter, 1, "5BIT"),
    Field(&apu.dmcAddress, 4 | kStateMultiByte, "5ADD"),
    Field(&apu.dmcBytesRemaining, 4 | kStateMultiByte, "5SIZ"),
    Field(&apu.dmcShift, 1, "5SHF"),
    Field(&apu.dmcBufferFull, 1, "5HVD"),
    Field(&apu.dmcHasSample, 1, "5HVS"),
    Field(&apu.dmcLengthByte, 1, "5SZL"),
    Field(&apu.dmcStartByte, 1, "5ADL"),
    Field(&apu.dmcControl, 1, "5FMT"),
    Field(&apu.dmcLevel, 1, "RWDA"),
    // Where each channel's timer and sequencer stand, and the settings latched from writes.
    Field(apu.pulseTimer, sizeof apu.pulseTimer | kStateMultiByte, "PTIM"),
    Field(apu.pulseDutyPosition, sizeof apu.pulseDutyPosition | kStateMultiByte, "PDUT"),
    Field(apu.sweepReload, sizeof apu.sweepReload | kStateMultiByte, "SWRL"),
    Field(apu.sweepShift, sizeof apu.sweepShift | kStateMultiByte, "SWSH"),
    Field(apu.sweepReloadFlag, sizeof apu.sweepReloadFlag, "SWRF"),
    Field(&apu.envelope[0].start, 1, "E0ST"),
    Field(&apu.envelope[1].start, 1, "E1ST"),
    Field(&apu.envelope[2].start, 1, "E2ST"),
    Field(&apu.trianglePosition, 4 | kStateMultiByte, "TPOS"),
    Field(&apu.triangleTimer, 4 | kStateMultiByte, "TTIM"),
    Field(&apu.noiseTimer, 4 | kStateMultiByte, "NTIM"),
    Field(&apu.dmcBuffer, 1, "5BUF"),
    EndOfFields(),
};

// A state file is outside input: bring every field that indexes, shifts, counts or bounds a
// loop back into the range the channels can produce.
void ApuAfterStateLoad() {
    constexpr int32_t kLongestDmcPeriod = kDmcPeriods[0][0];
    constexpr uint32_t kLongestNoiseTimer = 2 * kNoiseHalfPeriods[15];
    ApuReloadDmcPeriod();
    apu.dmcLevel &= 0x7F;
    apu.dmcAddress &= 0x7FFF;
    apu.dmcBitCounter &= 7;
    apu.dmcBytesRemaining = std::min(apu.dmcBytesRemaining, 255u * 16 + 1);
    // A rate change leaves the running period to finish: any timer up to the longest period is real.
    apu.dmcTimer = std::clamp(apu.dmcTimer, 1, kLongestDmcPeriod);
    for (Apu::Envelope& envelope : apu.envelope) {
        envelope.volume &= 15;
        envelope.decay &= 15;
        envelope.mode &= 3;
        envelope.divider = std::min<uint8_t>(envelope.divider, 16);
        envelope.start &= 1;
    }
    for (int pulse = 0; pulse < 2; ++pulse) {
        apu.pulsePeriod[pulse] &= 0x7FF;
        apu.pulseTimer[pulse] = std::min(apu.pulseTimer[pulse], 2u * 0x7FF + 2);
        apu.pulseDutyPosition[pulse] &= 7;
        apu.sweepShift[pulse] &= 7;
        apu.sweepReload[pulse] = std::min(apu.sweepReload[pulse], 8u);
        apu.sweepDivider[pulse] = std::min<uint8_t>(apu.sweepDivider[pulse], 8);
        apu.sweepEnabled[pulse] = apu.sweepEnabled[pulse] ? 1 : 0;
        apu.sweepReloadFlag[pulse] &= 1;
    }
    for (uint32_t& length : apu.lengthCounter) length = std::min<uint32_t>(length, 254);
    apu.linearCounter &= 0x7F;
    apu.linearReloadFlag &= 1;
    apu.trianglePosition &= 31;
    apu.triangleTimer = std::min(apu.triangleTimer, 0x7FFu + 1);
    apu.noiseShift &= 0x7FFF;
    apu.noiseTimer = std::min(apu.noiseTimer, std::max(kLongestNoiseTimer, 2048u));
    apu.enabled &= 0x1F;
    apu.interruptFlags &= Apu::kInterruptDmc | Apu::kInterruptFrame;
    apu.sequencerCountdown = std::clamp(apu.sequencerCountdown, 1, 2 * apu.sequencerPeriod);
    apu.sequencerStep &= 3;
    apu.sequencerMode &= 3;
    ArmTickCountdown();
}
