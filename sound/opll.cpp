/*
 * Synthesises two-operator FM sound: in each channel a modulator slot bends the phase of a carrier
 * slot, and the carriers are summed into one sample. OpllCreate builds lookup tables inside the
 * state and resets it. OpllWriteRegister decodes register writes into slot fields and refreshes
 * the values derived from them, so that OpllCalc can produce a sample from table lookups, shifts
 * and additions. Levels are attenuations in dB steps, added together and turned into linear
 * amplitude at the end.
 */
#include "sound/opll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/alloc.h"

// clang-format off
const uint8_t kOpllRomInstruments[15][8] = {
    /*  1 */ {0x03, 0x21, 0x04, 0x06, 0x8D, 0xF2, 0x42, 0x17},
    /*  2 */ {0x13, 0x41, 0x05, 0x0E, 0x99, 0x96, 0x63, 0x12},
    /*  3 */ {0x31, 0x11, 0x10, 0x0A, 0xF0, 0x9C, 0x32, 0x02},
    /*  4 */ {0x21, 0x61, 0x1D, 0x07, 0x9F, 0x64, 0x20, 0x27},
    /*  5 */ {0x22, 0x21, 0x1E, 0x06, 0xF0, 0x76, 0x08, 0x28},
    /*  6 */ {0x02, 0x01, 0x06, 0x00, 0xF0, 0xF2, 0x03, 0x95},
    /*  7 */ {0x21, 0x61, 0x1C, 0x07, 0x82, 0x81, 0x16, 0x07},
    /*  8 */ {0x23, 0x21, 0x1A, 0x17, 0xEF, 0x82, 0x25, 0x15},
    /*  9 */ {0x25, 0x11, 0x1F, 0x00, 0x86, 0x41, 0x20, 0x11},
    /* 10 */ {0x85, 0x01, 0x1F, 0x0F, 0xE4, 0xA2, 0x11, 0x12},
    /* 11 */ {0x07, 0xC1, 0x2B, 0x45, 0xB4, 0xF1, 0x24, 0xF4},
    /* 12 */ {0x61, 0x23, 0x11, 0x06, 0x96, 0x96, 0x13, 0x16},
    /* 13 */ {0x01, 0x02, 0xD3, 0x05, 0x82, 0xA2, 0x31, 0x51},
    /* 14 */ {0x61, 0x22, 0x0D, 0x02, 0xC3, 0x7F, 0x24, 0x05},
    /* 15 */ {0x21, 0x62, 0x0E, 0x00, 0xA1, 0xA0, 0x44, 0x17},
};
// clang-format on

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half of kEgStep, which is why UpdateEnvelopeOutput doubles envelope and total level before
// adding them to a sine entry.
constexpr double kDbStep = 0.1875;  // dB per step of the sine and linear tables
constexpr double kEgStep = 0.375;   // dB per envelope and total-level step
// An 18-bit phase is one period; its top 9 bits index the 512-entry waves.
constexpr uint32_t kPhaseMask = (1u << 18) - 1;
constexpr uint32_t kEnvelopeEnd = 1u << 22;  // 128 envelope steps: silence

// Twice the frequency multiplier of each ML value.
constexpr uint32_t kMultiplier[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Attenuation by key scale at fnum >> 5, in dB, for block 7.
constexpr double kKeyScaleDb[16] = {0,  18,   24,    27.75, 30,    32.25, 33.75, 35.25,
                                    36, 37.5, 38.25, 39,    39.75, 40.5,  41.25, 42};

int32_t Truncate(double value) {
    return static_cast<int32_t>(value);  // toward zero
}

void BuildTables(OpllTables& t, uint32_t clock) {
    for (int i = 0; i < 256; ++i) {
        double s = std::sin(2 * kPi * i / 256);
        // A ratio in 256ths: it swings between 253 and 258, and 256 leaves the pitch alone. The
        // tremolo below runs from 0 to 12 steps of kDbStep.
        t.pm[i] = Truncate(std::pow(2.0, s * 13.75 / 1200) * 256);
        t.am[i] = Truncate((s + 1) * 6.4);
    }
    for (int i = 0; i < 512; ++i) {
        // Entry 32 is 6 dB down: 2047 * 0.501 gives 1025. Indexes 256-511 are zero so that a sine
        // entry plus an envelope, at most 255 + 254, stays inside its half; the second 512 hold
        // the negative values.
        t.dbToLinear[i] = i < 256 ? Truncate(std::pow(10.0, -i * kDbStep / 20) * 2047) : 0;
        t.dbToLinear[i + 512] = -t.dbToLinear[i];
    }
    t.attackCurve[0] = 128;
    // Attenuation falls fast and then slowly: 127 at k = 1, 17 at k = 64, 0 at k = 127. That last
    // value is -0.79 before the cut toward zero; rounding down would make it -1.
    for (int k = 1; k < 128; ++k) t.attackCurve[k] = Truncate(127 - 128 * std::log(k) / std::log(128));

    int32_t quarter[256];
    for (int k = 0; k < 128; ++k) {
        // The sine is 0 at k = 0 and has no logarithm, so the entry is set to the largest
        // attenuation. Mirroring k onto 255 - k completes the half wave.
        int32_t entry = 255;
        if (k) entry = std::min(255, Truncate(-20 * std::log10(std::sin(2 * kPi * k / 512)) / kDbStep));
        quarter[k] = quarter[255 - k] = entry;
    }
    for (int k = 0; k < 256; ++k) {
        t.fullSine[k] = t.halfSine[k] = quarter[k];
        // Adding 512 selects the negative half of dbToLinear. The half sine holds its second half
        // at the largest attenuation instead.
        t.fullSine[k + 256] = quarter[k] + 512;
        t.halfSine[k + 256] = quarter[0];
    }

    // The multipliers are doubled, hence one bit of the final shift. fnum 290, block 4, ML 1: 290
    // * 2 << 4 = 9280, and >> 2 gives 2320, about 440 Hz at 49716 samples a second.
    for (uint32_t fnum = 0; fnum < 512; ++fnum)
        for (uint32_t block = 0; block < 8; ++block)
            for (int ml = 0; ml < 16; ++ml) t.phaseStep[fnum][block][ml] = (fnum * kMultiplier[ml] << block) >> 2;

    for (int f = 0; f < 16; ++f)
        for (int block = 0; block < 8; ++block) {
            // Each block below 7 takes off 6 dB, and a result of zero or less adds nothing. For f
            // = 8, block 7, KL 2 and TL 10: 36 dB halved is 18, or 48 steps, plus 20 makes 68.
            int32_t scale = Truncate(kKeyScaleDb[f] - 6.0 * (7 - block));
            for (uint32_t tl = 0; tl < 64; ++tl)
                for (int kl = 0; kl < 4; ++kl) {
                    uint32_t level = tl * 2;
                    if (kl && scale > 0) level += static_cast<uint32_t>(Truncate((scale >> (3 - kl)) / kEgStep));
                    t.totalLevel[f][block][tl][kl] = level;
                }
        }

    for (uint32_t high = 0; high < 2; ++high)
        for (uint32_t block = 0; block < 8; ++block) {
            t.keyScaleRate[high][block][0] = block >> 1;
            t.keyScaleRate[high][block][1] = block * 2 + high;
        }

    for (uint32_t rate = 0; rate < 16; ++rate)
        for (uint32_t rks = 0; rks < 16; ++rks) {
            // Key scaling raises the rate by rks / 4, up to 15, and rks % 4 refines it. Rate 5
            // with rks 6 gives rm 6 and rl 2, so a decay step of 6 << 5 = 192, about 171 samples
            // per envelope step. Rate 0 stands still; attack rate 15 needs no step because
            // EnvelopeLevel ends it at once.
            uint32_t rm = std::min(rate + (rks >> 2), 15u), rl = rks & 3;
            t.attackStep[rate][rks] = rate == 0 || rate == 15 ? 0 : (3 * rl + 12) << (rm + 1);
            t.decayStep[rate][rks] = rate == 0 ? 0 : (rl + 4) << (rm - 1);
        }
    // Eight envelope steps, 3 dB, per value; 15 means decaying to silence.
    for (uint32_t n = 0; n < 15; ++n) t.sustainLevel[n] = n * 8 * (1u << 15);
    t.sustainLevel[15] = kEnvelopeEnd;

    // The LFOs: 6.4 Hz vibrato and 3.7 Hz tremolo over a 16-bit phase.
    double rate = clock / 72.0;
    // Assumes OpllCalc runs clock / 72 times a second. Steps are whole numbers: a clock of 3600000
    // gives 50000 samples a second and steps of 8 and 4.
    t.pmStep = static_cast<uint32_t>(Truncate(6.4 * 65536 / rate));
    t.amStep = static_cast<uint32_t>(Truncate(3.7 * 65536 / rate));
}

OpllSlot& Modulator(OpllState* opll, int channel) {
    return opll->slots[channel * 2];
}
OpllSlot& Carrier(OpllState* opll, int channel) {
    return opll->slots[channel * 2 + 1];
}

const uint8_t* InstrumentBytes(const OpllState* opll, int number) {
    return number == 0 ? opll->userInstrument : kOpllRomInstruments[number - 1];
}

// Fills in the raw fields alone. Phase step, total level, wave and envelope step still come from
// the old values until the caller runs the Update functions.
void CopyInstrument(OpllState* opll, int channel) {
    const uint8_t* b = InstrumentBytes(opll, opll->instrument[channel]);
    for (int which = 0; which < 2; ++which) {
        OpllSlot& slot = opll->slots[channel * 2 + which];
        // Bytes 0, 4 and 6 belong to the modulator and 1, 5 and 7 to the carrier; bytes 2 and 3
        // are shared out separately below.
        uint8_t flags = b[which];
        slot.am = flags >> 7;
        slot.pm = (flags >> 6) & 1;
        slot.eg = (flags >> 5) & 1;
        slot.kr = (flags >> 4) & 1;
        slot.ml = flags & 15;
        slot.ar = b[4 + which] >> 4;
        slot.dr = b[4 + which] & 15;
        slot.sl = b[6 + which] >> 4;
        slot.rr = b[6 + which] & 15;
    }
    OpllSlot& mod = Modulator(opll, channel);
    OpllSlot& car = Carrier(opll, channel);
    mod.kl = b[2] >> 6;
    mod.tl = b[2] & 63;
    mod.wf = (b[3] >> 3) & 1;
    mod.fb = b[3] & 7;
    car.kl = b[3] >> 6;
    car.wf = (b[3] >> 4) & 1;
    car.tl = 0;
    car.fb = 0;
}

void UpdatePhaseStep(OpllState* opll, OpllSlot& slot) {
    slot.phaseStep = opll->tables.phaseStep[slot.fnum][slot.block][slot.ml];
}
void UpdateTotalLevel(OpllState* opll, OpllSlot& slot) {
    // The carrier has no TL of its own and uses the channel volume instead, already scaled to the
    // table's range of 0-63.
    uint32_t level = slot.carrier ? slot.volume : slot.tl;
    slot.tll = opll->tables.totalLevel[slot.fnum >> 5][slot.block][level][slot.kl];
}
void UpdateKeyScaleRate(OpllState* opll, OpllSlot& slot) {
    slot.rks = opll->tables.keyScaleRate[slot.fnum >> 8][slot.block][slot.kr];
}
void UpdateWave(OpllState* opll, OpllSlot& slot) {
    slot.wave = slot.wf ? opll->tables.halfSine : opll->tables.fullSine;
}
void UpdateEnvelopeStep(OpllState* opll, OpllSlot& slot) {
    const OpllTables& t = opll->tables;
    switch (slot.envelope) {
        case kOpllAttack: slot.envelopeStep = t.attackStep[slot.ar][slot.rks]; break;
        case kOpllDecay: slot.envelopeStep = t.decayStep[slot.dr][slot.rks]; break;
        case kOpllSustain: slot.envelopeStep = t.decayStep[slot.rr][slot.rks]; break;
        case kOpllRelease: {
            // A released slot falls at rate 5 with the channel's sustain bit set, otherwise at RR
            // when EG is set and at 7 when it is not.
            uint32_t rate = slot.sustain ? 5 : slot.eg ? slot.rr : 7;
            slot.envelopeStep = t.decayStep[rate][slot.rks];
            break;
        }
        default: slot.envelopeStep = 0; break;
    }
}
// The order counts at the end: the envelope step looks its rate up by rks, so the key scale rate
// must be fresh.
void UpdateAll(OpllState* opll, OpllSlot& slot) {
    UpdatePhaseStep(opll, slot);
    UpdateTotalLevel(opll, slot);
    UpdateKeyScaleRate(opll, slot);
    UpdateWave(opll, slot);
    UpdateEnvelopeStep(opll, slot);
}
void UpdateChannel(OpllState* opll, int channel) {
    UpdateAll(opll, Modulator(opll, channel));
    UpdateAll(opll, Carrier(opll, channel));
}

// The step depends on the state, so the two change together; setting the state alone would leave
// the old speed running.
void Enter(OpllState* opll, OpllSlot& slot, OpllEnvelope state) {
    slot.envelope = state;
    UpdateEnvelopeStep(opll, slot);
}

void WriteUserInstrument(OpllState* opll, uint32_t address, uint8_t value) {
    opll->userInstrument[address] = value;
    for (int channel = 0; channel < kOpllChannels; ++channel) {
        // Channels playing a built-in instrument are untouched; they pick up the new bytes if they
        // switch to instrument 0 later.
        if (opll->instrument[channel] != 0) continue;
        CopyInstrument(opll, channel);
        OpllSlot& mod = Modulator(opll, channel);
        OpllSlot& car = Carrier(opll, channel);
        switch (address) {
            case 0:
            case 1: {
                OpllSlot& slot = address == 0 ? mod : car;
                UpdatePhaseStep(opll, slot);
                UpdateKeyScaleRate(opll, slot);
                UpdateEnvelopeStep(opll, slot);
                break;
            }
            case 2: UpdateTotalLevel(opll, mod); break;
            case 3:
                UpdateWave(opll, mod);
                UpdateWave(opll, car);
                break;
            case 4:
            case 6: UpdateEnvelopeStep(opll, mod); break;
            default: UpdateEnvelopeStep(opll, car); break;  // 5 and 7
        }
    }
}

void WriteKey(OpllState* opll, int channel, uint8_t value) {
    OpllSlot& mod = Modulator(opll, channel);
    OpllSlot& car = Carrier(opll, channel);
    uint32_t fnum = (value & 1u) << 8 | opll->registers[0x10 + channel];
    uint32_t block = (value >> 1) & 7;
    for (OpllSlot* slot : {&mod, &car}) {
        slot->fnum = fnum;
        slot->block = block;
        if (slot->carrier) slot->sustain = value & 0x20;
    }
    bool on = value & 0x10;
    opll->key[channel] = on;
    if (on) {
        for (int which = 0; which < 2; ++which) {
            // slotOn still holds the state before this write. A write with the key already down
            // changes the pitch without restarting envelope or phase.
            if (opll->slotOn[channel][which]) continue;
            OpllSlot& slot = opll->slots[channel * 2 + which];
            slot.envelope = kOpllAttack;
            slot.envelopePhase = 0;
            slot.phase = 0;
        }
    } else if (opll->slotOn[channel][1]) {
        // The release starts from the level the attack reached.
        if (car.envelope == kOpllAttack)
            car.envelopePhase = static_cast<uint32_t>(opll->tables.attackCurve[(car.envelopePhase >> 15) & 127]) << 15;
        car.envelope = kOpllRelease;
    }
    UpdateChannel(opll, channel);
    // Done last, because the tests above need the old values. The register was stored before this
    // function was called, so the new key bit is already there.
    for (int n = 0; n < kOpllChannels; ++n) opll->slotOn[n][0] = opll->slotOn[n][1] = opll->registers[0x20 + n] & 0x10;
}

// Returns the level for this sample and moves the envelope on, so it must run once per sample for
// each slot. State changes happen here too.
uint32_t EnvelopeLevel(OpllState* opll, OpllSlot& slot) {
    const OpllTables& t = opll->tables;
    uint32_t e = 127;
    switch (slot.envelope) {
        case kOpllAttack:
            e = static_cast<uint32_t>(t.attackCurve[(slot.envelopePhase >> 15) & 127]);
            slot.envelopePhase += slot.envelopeStep;
            // The attack ends when the position passes step 127, or at once with AR 15; decay then
            // starts from full level.
            if ((slot.envelopePhase & kEnvelopeEnd) || slot.ar == 15) {
                e = 0;
                slot.envelopePhase = 0;
                Enter(opll, slot, kOpllDecay);
            }
            break;
        case kOpllDecay:
            e = slot.envelopePhase >> 15;
            slot.envelopePhase += slot.envelopeStep;
            if (slot.envelopePhase >= t.sustainLevel[slot.sl]) {
                // Pinned to the sustain level so that an overshoot from a large step is not heard.
                // With SL 0 this happens at the first step.
                slot.envelopePhase = t.sustainLevel[slot.sl];
                Enter(opll, slot, slot.eg ? kOpllSustainHold : kOpllSustain);
            }
            break;
        case kOpllSustainHold:
            e = slot.envelopePhase >> 15;
            // EG can be cleared by an instrument change while the note is held; the level then
            // starts to fall at RR.
            if (!slot.eg) Enter(opll, slot, kOpllSustain);
            break;
        case kOpllSustain:
        case kOpllRelease:
            e = slot.envelopePhase >> 15;
            slot.envelopePhase += slot.envelopeStep;
            if (e >= 128) {
                Enter(opll, slot, kOpllFinished);
                e = 127;
            }
            break;
        default: break;
    }
    return e;
}

// Finished or never keyed: the envelope stands at silence and the level is not used.
bool Silent(const OpllSlot& slot) {
    return slot.envelope == kOpllFinished || slot.envelope == kOpllEnvelopeOff;
}

void AdvancePhase(const OpllState* opll, OpllSlot& slot) {
    uint32_t step = slot.phaseStep;
    // The ratio is in 256ths: a step of 2320 at 258 becomes 2338.
    if (slot.pm) step = (step * static_cast<uint32_t>(opll->pmValue)) >> 8;
    slot.phase = (slot.phase + step) & kPhaseMask;
    slot.phaseOutput = slot.phase >> 9;
}

void UpdateEnvelopeOutput(OpllState* opll, OpllSlot& slot) {
    uint32_t out = (EnvelopeLevel(opll, slot) + slot.tll) * 2;
    if (slot.am) out += static_cast<uint32_t>(opll->amValue);
    slot.envelopeOutput = std::min(out, 255u);
}

// The wave entry at `offset` from the slot's phase, at its envelope level.
int32_t Operator(const OpllState* opll, const OpllSlot& slot, int32_t offset) {
    if (slot.envelopeOutput >= 255) return 0;
    // The mask wraps the index both ways, so a negative offset reaches back into the wave. The
    // entry carries its sign as 512, which picks the half of dbToLinear.
    int32_t entry = slot.wave[(static_cast<int32_t>(slot.phaseOutput) + offset) & 511];
    return opll->tables.dbToLinear[entry + static_cast<int32_t>(slot.envelopeOutput)];
}

}  // namespace

OpllState* OpllCreate(uint32_t clock) {
    auto* opll = static_cast<OpllState*>(CheckedAlloc(sizeof(OpllState)));
    if (!opll) return nullptr;
    opll->clock = clock;
    // Must precede the reset, which reads the tables and points each slot's wave into them.
    // Because of those pointers into the same block, a byte copy of the state would still refer to
    // the original's tables.
    BuildTables(opll->tables, clock);
    OpllReset(opll);
    return opll;
}

void OpllDestroy(OpllState* opll) {
    free(opll);
}

void OpllReset(OpllState* opll) {
    opll->pmPhase = opll->amPhase = 0;
    opll->pmValue = opll->amValue = 0;
    opll->mask = 0;
    for (int i = 0; i < kOpllSlots; ++i) {
        OpllSlot& slot = opll->slots[i];
        slot = {};
        slot.carrier = i & 1;
        slot.wave = opll->tables.fullSine;
        slot.envelope = kOpllEnvelopeOff;
        slot.envelopePhase = kEnvelopeEnd;
    }
    for (int n = 0; n < kOpllChannels; ++n) {
        opll->instrument[n] = 0;
        opll->key[n] = false;
        opll->slotOn[n][0] = opll->slotOn[n][1] = false;
    }
    // Cleared before the writes below because the handlers read other registers too: a write to
    // 0x10 takes the top pitch bit from 0x20. The writes themselves bring the derived slot values
    // into line.
    for (uint8_t& r : opll->registers) r = 0;
    for (uint8_t& b : opll->userInstrument) b = 0;
    for (uint32_t a = 0; a < 64; ++a) OpllWriteRegister(opll, a, 0);
}

void OpllWriteRegister(OpllState* opll, uint32_t address, uint8_t value) {
    // Addresses wrap at 64; those outside the ranges below are stored and have no other effect.
    address &= 63;
    opll->registers[address] = value;
    if (address < 8) {
        WriteUserInstrument(opll, address, value);
    } else if (address >= 0x10 && address < 0x16) {
        int channel = static_cast<int>(address - 0x10);
        uint32_t fnum = (opll->registers[0x20 + channel] & 1u) << 8 | value;
        Modulator(opll, channel).fnum = Carrier(opll, channel).fnum = fnum;
        UpdateChannel(opll, channel);
    } else if (address >= 0x20 && address < 0x26) {
        WriteKey(opll, static_cast<int>(address - 0x20), value);
    } else if (address >= 0x30 && address < 0x36) {
        int channel = static_cast<int>(address - 0x30);
        opll->instrument[channel] = value >> 4;
        CopyInstrument(opll, channel);
        // Four TL steps of 0.75 dB, so each volume step is 3 dB and 15 gives index 60, 45 dB down.
        Carrier(opll, channel).volume = (value & 15u) * 4;
        UpdateChannel(opll, channel);
    }
}

int16_t OpllCalc(OpllState* opll) {
    const OpllTables& t = opll->tables;
    opll->pmPhase = (opll->pmPhase + t.pmStep) & 0xFFFF;
    opll->amPhase = (opll->amPhase + t.amStep) & 0xFFFF;
    opll->pmValue = t.pm[opll->pmPhase >> 8];
    opll->amValue = t.am[opll->amPhase >> 8];

    int32_t sum = 0;
    for (int channel = 0; channel < kOpllChannels; ++channel) {
        OpllSlot& mod = Modulator(opll, channel);
        OpllSlot& car = Carrier(opll, channel);
        // A silent carrier is heard again only after a key-on from off, which starts both phases
        // at 0 and works out the levels anew (a key-off that finds it silent goes back to silence
        // at its first step): until then only the modulator's envelope moves on.
        if (Silent(car)) {
            if (!Silent(mod)) EnvelopeLevel(opll, mod);
            continue;
        }
        AdvancePhase(opll, mod);
        AdvancePhase(opll, car);
        UpdateEnvelopeOutput(opll, mod);
        UpdateEnvelopeOutput(opll, car);
        // Muting comes after phases and envelopes have moved, so an unmuted channel resumes where
        // it would have been.
        if ((opll->mask >> channel) & 1) continue;
        // The carrier may have reached its end in the update just above.
        if (Silent(car)) continue;

        mod.output[1] = mod.output[0];
        // The average of the modulator's last two outputs, scaled by FB: 1000 becomes 500 at FB 7
        // and 125 at FB 5, while 0 turns self-modulation off.
        int32_t selfModulation = mod.fb ? (mod.feedback >> 1) >> (7 - mod.fb) : 0;
        mod.output[0] = Operator(opll, mod, selfModulation);
        mod.feedback = (mod.output[1] + mod.output[0]) >> 1;

        car.output[1] = car.output[0];
        // The offset is the average worked out just now, in 512ths of a period, so the modulator
        // has to be computed first.
        car.output[0] = Operator(opll, car, mod.feedback);
        sum += (car.output[1] + car.output[0]) >> 1;
    }
    return static_cast<int16_t>(std::clamp(sum, -32768, 32767));
}
