// The FM core of the VRC7 driven through its registers: pitch of every ROM instrument, envelope
// shapes against the rates' formulas, the user instrument, key scaling and silence.
#include "sound/opll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kClock = 3579545;
constexpr double kSampleRate = kClock / 72.0;  // 49715.9
constexpr uint32_t kEnvelopeEnd = 1u << 22;

struct OpllDeleter {
    void operator()(OpllState* opll) const { OpllDestroy(opll); }
};
using Opll = std::unique_ptr<OpllState, OpllDeleter>;

Opll MakeOpll() {
    Opll opll(OpllCreate(kClock));
    EXPECT_NE(opll, nullptr);
    return opll;
}

// Twice the frequency multiplier of an ML value, as the datasheet lists it.
int Multiplier(int ml) {
    static const int kTable[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
    return kTable[ml];
}

// The attack curve and the envelope rates, computed here from their definitions.
int AttackCurve(uint32_t index) {
    if (index == 0) return 128;
    return static_cast<int>(127 - 128 * std::log(index) / std::log(128));
}
uint32_t AttackStep(uint32_t ar, uint32_t rks) {
    uint32_t rm = std::min(ar + (rks >> 2), 15u);
    return (3 * (rks & 3) + 12) << (rm + 1);
}
uint32_t DecayStep(uint32_t rate, uint32_t rks) {
    uint32_t rm = std::min(rate + (rks >> 2), 15u);
    return ((rks & 3) + 4) << (rm - 1);
}

struct Note {
    int instrument = 1;
    int volume = 0;
    uint32_t fnum = 256;
    uint32_t block = 4;
    bool sustain = false;
};

void KeyOn(OpllState* opll, int channel, const Note& note) {
    OpllWriteRegister(opll, 0x30 + channel, static_cast<uint8_t>(note.instrument << 4 | note.volume));
    OpllWriteRegister(opll, 0x10 + channel, static_cast<uint8_t>(note.fnum));
    OpllWriteRegister(opll, 0x20 + channel,
                      static_cast<uint8_t>(0x10 | (note.sustain ? 0x20 : 0) | note.block << 1 | note.fnum >> 8));
}
void KeyOff(OpllState* opll, int channel, const Note& note) {
    OpllWriteRegister(opll, 0x20 + channel,
                      static_cast<uint8_t>((note.sustain ? 0x20 : 0) | note.block << 1 | note.fnum >> 8));
}

std::vector<int> Render(OpllState* opll, size_t samples) {
    std::vector<int> out(samples);
    for (int& s : out) s = OpllCalc(opll);
    return out;
}

// The user instrument in register order: a silent modulator (attack rate 0 never leaves the
// attack) and a carrier with the given flags byte, AR/DR byte and SL/RR byte.
void SetUserInstrument(OpllState* opll, uint8_t carrierFlags, uint8_t carrierRates, uint8_t carrierRelease) {
    const uint8_t bytes[8] = {0x01, carrierFlags, 0x3F, 0x00, 0x0F, carrierRates, 0x0F, carrierRelease};
    for (uint32_t a = 0; a < 8; ++a) OpllWriteRegister(opll, a, bytes[a]);
}

// The lowest frequency at which the signal repeats, by the normalised difference of the signal
// and itself shifted (its first dip below 0.2, then the bottom of that dip, refined by a
// parabola), averaged over windows spread across one vibrato cycle.
double Fundamental(const std::vector<int>& x, size_t begin, int windows, size_t windowLength, int maxLag) {
    double periods = 0;
    int found = 0;
    for (int w = 0; w < windows; ++w) {
        size_t start = begin + static_cast<size_t>(w) * 1024;
        std::vector<double> d(static_cast<size_t>(maxLag) + 2, 0);
        for (int lag = 1; lag <= maxLag + 1; ++lag) {
            double sum = 0;
            for (size_t i = start; i < start + windowLength; ++i) {
                double diff = x[i] - x[i + static_cast<size_t>(lag)];
                sum += diff * diff;
            }
            d[static_cast<size_t>(lag)] = sum;
        }
        std::vector<double> normal(d.size(), 1);
        double running = 0;
        for (size_t lag = 1; lag < d.size(); ++lag) {
            running += d[lag];
            normal[lag] = running > 0 ? d[lag] * static_cast<double>(lag) / running : 1;
        }
        size_t lag = 2;
        while (lag < static_cast<size_t>(maxLag) && normal[lag] >= 0.2) ++lag;
        if (lag >= static_cast<size_t>(maxLag)) continue;
        while (lag + 1 < static_cast<size_t>(maxLag) && normal[lag + 1] < normal[lag]) ++lag;
        double a = normal[lag - 1], b = normal[lag], c = normal[lag + 1];
        double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
        periods += static_cast<double>(lag) + shift;
        ++found;
    }
    return found == windows ? kSampleRate / (periods / found) : 0;
}

TEST(Opll, AfterResetEveryChannelIsSilent) {
    Opll opll = MakeOpll();
    std::vector<int> out = Render(opll.get(), 5000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    for (const OpllSlot& slot : opll->slots) {
        EXPECT_EQ(slot.envelope, kOpllEnvelopeOff);
        EXPECT_EQ(slot.envelopePhase, kEnvelopeEnd);
    }
    // Even after the registers were used: a reset brings the silence back.
    KeyOn(opll.get(), 0, {});
    Render(opll.get(), 100);
    OpllReset(opll.get());
    out = Render(opll.get(), 1000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(Opll, LfoStepsFollowTheClock) {
    Opll opll = MakeOpll();
    EXPECT_EQ(opll->tables.pmStep, 8u);
    EXPECT_EQ(opll->tables.amStep, 4u);
}

// Each ROM instrument at fnum 256, block 4: the slot at multiplier M steps 1024 x M per sample,
// and the channel repeats at the greatest common divisor of its two slots' steps.
TEST(Opll, EveryRomInstrumentSoundsAtItsFundamental) {
    struct Case {
        int instrument;
        int modulatorMl, carrierMl;
    };
    const Case kCases[] = {
        {1, 3, 1}, {2, 3, 1},  {3, 1, 1},  {4, 1, 1},  {5, 2, 1},  {6, 2, 1},  {7, 1, 1},  {8, 3, 1},
        {9, 5, 1}, {10, 5, 1}, {11, 7, 1}, {12, 1, 3}, {13, 1, 2}, {14, 1, 2}, {15, 1, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("instrument " + std::to_string(c.instrument));
        EXPECT_EQ(kOpllRomInstruments[c.instrument - 1][0] & 15, c.modulatorMl);
        EXPECT_EQ(kOpllRomInstruments[c.instrument - 1][1] & 15, c.carrierMl);
        Opll opll = MakeOpll();
        KeyOn(opll.get(), 2, {.instrument = c.instrument});
        EXPECT_EQ(opll->slots[5].phaseStep, 1024u * static_cast<uint32_t>(Multiplier(c.carrierMl)));
        std::vector<int> out = Render(opll.get(), 16384);
        int common = std::gcd(Multiplier(c.modulatorMl), Multiplier(c.carrierMl));
        double expected = 1024.0 * common * kSampleRate / (1 << 18);
        double measured = Fundamental(out, 2048, 8, 1024, 1024);
        EXPECT_NEAR(measured, expected, expected * 0.01);
        int peak = 0;
        for (size_t i = 2048; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
        EXPECT_GT(peak, 100);  // it sounds
    }
}

// Instrument 3 (both slots at ML 1, multiplier 2): a phase step of fnum x 2 << block >> 2.
TEST(Opll, PitchFollowsFnumAndBlock) {
    struct Case {
        uint32_t fnum, block;
    };
    const Case kCases[] = {{511, 2}, {400, 3}, {100, 6}, {300, 5}, {256, 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE("fnum " + std::to_string(c.fnum) + ", block " + std::to_string(c.block));
        Opll opll = MakeOpll();
        KeyOn(opll.get(), 4, {.instrument = 3, .fnum = c.fnum, .block = c.block});
        uint32_t step = (c.fnum * 2 << c.block) >> 2;
        EXPECT_EQ(opll->slots[9].phaseStep, step);
        std::vector<int> out = Render(opll.get(), 16384);
        double expected = step * kSampleRate / (1 << 18);
        EXPECT_NEAR(Fundamental(out, 2048, 8, 1024, 512), expected, expected * 0.01);
    }
}

TEST(Opll, Instrument1AtFnum256Block4CyclesEvery128Samples) {
    Opll opll = MakeOpll();
    KeyOn(opll.get(), 0, {.instrument = 1});
    EXPECT_EQ(opll->slots[1].phaseStep, 2048u);
    Render(opll.get(), 128);
    EXPECT_EQ(opll->slots[1].phase, 0u);  // 128 x 2048 = 2^18: one whole cycle
    Render(opll.get(), 64);
    EXPECT_EQ(opll->slots[1].phaseOutput, 256u);
}

// Attack from key-on: the envelope phase grows by the attack step each sample and the level
// follows the attack curve; it reaches 2^22 and goes on to decay at level 0.
TEST(Opll, AttackFollowsTheCurveAtTheRateOfItsAr) {
    struct Case {
        uint32_t ar;
        std::vector<uint32_t> samples;  // checked after this many calls
    };
    // KR 0 and block 4: rks = block >> 1 = 2.
    const Case kCases[] = {
        {4, {1, 2, 57, 58, 500, 2000, 5000, 7000, 7282}},
        {7, {1, 100, 300, 600, 900, 911}},
        {10, {1, 20, 60, 100, 113, 114}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("AR " + std::to_string(c.ar));
        Opll opll = MakeOpll();
        SetUserInstrument(opll.get(), 0x21, static_cast<uint8_t>(c.ar << 4), 0x08);
        KeyOn(opll.get(), 0, {.instrument = 0});
        const OpllSlot& carrier = opll->slots[1];
        ASSERT_EQ(carrier.rks, 2u);
        uint32_t step = AttackStep(c.ar, 2);
        ASSERT_EQ(carrier.envelopeStep, step);
        uint32_t done = 0;
        for (uint32_t n : c.samples) {
            Render(opll.get(), n - done);
            done = n;
            SCOPED_TRACE("after " + std::to_string(n) + " samples");
            uint64_t phaseBefore = uint64_t{n - 1} * step;  // the level is read before the step
            if (phaseBefore + step >= kEnvelopeEnd) {
                EXPECT_EQ(carrier.envelope, kOpllDecay);
                EXPECT_EQ(carrier.envelopeOutput, 0u);
            } else {
                EXPECT_EQ(carrier.envelope, kOpllAttack);
                int e = AttackCurve(static_cast<uint32_t>(phaseBefore >> 15));
                EXPECT_EQ(carrier.envelopeOutput, static_cast<uint32_t>(std::min(2 * e, 255)));
                EXPECT_EQ(carrier.envelopePhase, phaseBefore + step);
            }
        }
    }
}

TEST(Opll, Ar15SkipsTheAttackAndAr0NeverLeavesIt) {
    Opll opll = MakeOpll();
    SetUserInstrument(opll.get(), 0x21, 0xF0, 0x08);
    KeyOn(opll.get(), 0, {.instrument = 0});
    Render(opll.get(), 1);
    EXPECT_EQ(opll->slots[1].envelope, kOpllDecay);
    EXPECT_EQ(opll->slots[1].envelopeOutput, 0u);

    SetUserInstrument(opll.get(), 0x21, 0x0F, 0x08);
    KeyOn(opll.get(), 1, {.instrument = 0});
    std::vector<int> out = Render(opll.get(), 100000);
    EXPECT_EQ(opll->slots[3].envelope, kOpllAttack);
    EXPECT_EQ(opll->slots[3].envelopeOutput, 255u);
}

// Release from the sustained level 0: the envelope phase grows by the release step; the rate
// is RR with a sustained envelope (EG), 7 without, and 5 whenever the key register's sustain bit
// is set. The channel is silent from the sample whose level reaches 128.
TEST(Opll, ReleaseRunsAtItsRateToSilence) {
    struct Case {
        const char* name;
        uint8_t carrierFlags;
        bool sustain;
        uint32_t rr;
        uint32_t expectedRate;
    };
    const Case kCases[] = {
        {"EG, RR 6", 0x21, false, 6, 6},
        {"EG, RR 9", 0x21, false, 9, 9},
        {"no EG: rate 7", 0x01, false, 9, 7},
        {"sustain bit: rate 5 whatever RR", 0x21, true, 12, 5},
        {"sustain bit without EG: rate 5", 0x01, true, 2, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Opll opll = MakeOpll();
        // Attack rate 15, decay rate 0, sustain level 0: the carrier holds level 0 (EG) or
        // sustains from there at rate RR (no EG) until the key-off.
        SetUserInstrument(opll.get(), c.carrierFlags, 0xF0, static_cast<uint8_t>(c.rr));
        Note note{.instrument = 0, .sustain = c.sustain};
        KeyOn(opll.get(), 0, note);
        Render(opll.get(), 10);
        OpllSlot& carrier = opll->slots[1];
        uint32_t start = carrier.envelopePhase;
        uint32_t startLevel = start >> 15;
        KeyOff(opll.get(), 0, note);
        ASSERT_EQ(carrier.envelope, kOpllRelease);
        uint32_t step = DecayStep(c.expectedRate, 2);
        ASSERT_EQ(carrier.envelopeStep, step);
        uint32_t last = (kEnvelopeEnd - start + step - 1) / step;  // calls before the level reaches 128
        uint32_t done = 0;
        for (uint32_t n : {1u, 2u, last / 3, last / 2, last - 1, last}) {
            SCOPED_TRACE("after " + std::to_string(n) + " samples");
            Render(opll.get(), n - done);
            done = n;
            uint32_t e = (start + (n - 1) * step) >> 15;  // the level is read before the step
            EXPECT_EQ(carrier.envelope, kOpllRelease);
            EXPECT_EQ(carrier.envelopeOutput, std::min(2 * e, 255u));
        }
        EXPECT_LE(startLevel, 1u);
        Render(opll.get(), 1);
        EXPECT_EQ(carrier.envelope, kOpllFinished);
        std::vector<int> out = Render(opll.get(), 2000);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    }
}

TEST(Opll, KeyOffDuringTheAttackReleasesFromTheLevelReached) {
    Opll opll = MakeOpll();
    SetUserInstrument(opll.get(), 0x21, 0x40, 0x06);  // AR 4, RR 6
    Note note{.instrument = 0};
    KeyOn(opll.get(), 0, note);
    Render(opll.get(), 3000);
    OpllSlot& carrier = opll->slots[1];
    ASSERT_EQ(carrier.envelope, kOpllAttack);
    int reached = AttackCurve((3000 * AttackStep(4, 2)) >> 15);
    ASSERT_GT(reached, 10);  // well short of the top (0) and the bottom (128)
    ASSERT_LT(reached, 100);
    KeyOff(opll.get(), 0, note);
    EXPECT_EQ(carrier.envelope, kOpllRelease);
    EXPECT_EQ(carrier.envelopePhase, static_cast<uint32_t>(reached) << 15);
    Render(opll.get(), 1);
    EXPECT_EQ(carrier.envelopeOutput, static_cast<uint32_t>(2 * reached));
}

// A key-on restarts both slots only when they were off; key-off releases the carrier alone.
TEST(Opll, KeyOnRestartsOnlyFromOffAndKeyOffLeavesTheModulatorRunning) {
    Opll opll = MakeOpll();
    Note note{.instrument = 3};
    KeyOn(opll.get(), 0, note);
    Render(opll.get(), 50);
    OpllSlot& mod = opll->slots[0];
    OpllSlot& car = opll->slots[1];
    OpllEnvelope modState = mod.envelope, carState = car.envelope;
    uint32_t carPhase = car.phase, carEnvelope = car.envelopePhase;
    ASSERT_NE(carPhase, 0u);
    KeyOn(opll.get(), 0, {.instrument = 3, .block = 5});  // still on: a new block, no restart
    EXPECT_EQ(car.envelope, carState);
    EXPECT_EQ(car.phase, carPhase);
    EXPECT_EQ(car.envelopePhase, carEnvelope);
    EXPECT_EQ(car.phaseStep, 2 * 1024u * static_cast<uint32_t>(Multiplier(1)));

    OpllWriteRegister(opll.get(), 0x20, 5 << 1);  // key off
    EXPECT_EQ(car.envelope, kOpllRelease);
    EXPECT_EQ(mod.envelope, modState);
    Render(opll.get(), 10);
    EXPECT_NE(mod.envelope, kOpllRelease);
    EXPECT_NE(mod.envelope, kOpllFinished);

    KeyOn(opll.get(), 0, note);  // from off: both restart
    EXPECT_EQ(mod.envelope, kOpllAttack);
    EXPECT_EQ(car.envelope, kOpllAttack);
    EXPECT_EQ(mod.phase, 0u);
    EXPECT_EQ(car.phase, 0u);
    EXPECT_EQ(car.envelopePhase, 0u);
}

// A channel that fell silent keeps nothing of its past but its last output, which the first
// sample averages in: keyed on again it sounds sample for sample as on a chip just reset, whether
// it went quiet by its release or by decaying out while held (then a key-off that finds it silent).
TEST(Opll, AChannelKeyedOnAfterSilenceSoundsAsAFreshOne) {
    struct Case {
        const char* name;
        bool decayWhileHeld;
    };
    for (const Case& c : {Case{"released", false}, Case{"decayed out while held", true}}) {
        SCOPED_TRACE(c.name);
        Opll used = MakeOpll();
        Opll fresh = MakeOpll();
        // Carrier without EG at AR 15, DR 0, SL 0, RR 15: it dies away in a few hundred samples
        // with the key still on. With EG it holds until its release at RR 15.
        SetUserInstrument(used.get(), c.decayWhileHeld ? 0x01 : 0x21, 0xF0, 0x0F);
        SetUserInstrument(fresh.get(), c.decayWhileHeld ? 0x01 : 0x21, 0xF0, 0x0F);
        Note note{.instrument = 0, .fnum = 301, .block = 3};
        KeyOn(used.get(), 2, note);
        Render(used.get(), 777);
        if (c.decayWhileHeld) {
            ASSERT_EQ(used->slots[5].envelope, kOpllFinished);
        }
        KeyOff(used.get(), 2, note);
        Render(used.get(), 3000);
        ASSERT_EQ(used->slots[5].envelope, kOpllFinished);
        Render(fresh.get(), 3777);  // both LFOs at the same point

        KeyOn(used.get(), 2, note);
        KeyOn(fresh.get(), 2, note);
        std::vector<int> heard = Render(used.get(), 4000);
        std::vector<int> expected = Render(fresh.get(), 4000);
        EXPECT_NE(*std::max_element(expected.begin(), expected.end()), 0);
        EXPECT_EQ(std::vector<int>(heard.begin() + 1, heard.end()),
                  std::vector<int>(expected.begin() + 1, expected.end()));
    }
}

TEST(Opll, SustainLevel15LetsTheDecayRunToSilence) {
    Opll opll = MakeOpll();
    SetUserInstrument(opll.get(), 0x21, 0xFC, 0xF0);  // AR 15, DR 12, SL 15, RR 0
    KeyOn(opll.get(), 0, {.instrument = 0});
    OpllSlot& carrier = opll->slots[1];
    uint32_t step = DecayStep(12, 2);
    uint32_t calls = 1 + (kEnvelopeEnd + step - 1) / step;  // the attack's one, then the decay
    Render(opll.get(), calls - 1);
    EXPECT_EQ(carrier.envelope, kOpllDecay);
    Render(opll.get(), 1);
    EXPECT_EQ(carrier.envelope, kOpllSustainHold);
    EXPECT_EQ(carrier.envelopePhase, kEnvelopeEnd);
    Render(opll.get(), 1);
    EXPECT_EQ(carrier.envelopeOutput, 255u);
    std::vector<int> out = Render(opll.get(), 1000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

// The carrier's level: volume x 4 in TL units of 0.75 dB, plus key scaling by KL.
TEST(Opll, VolumeAndKeyScaleAttenuate) {
    struct Case {
        int volume;
        uint8_t carrierKl;  // register $03 bits 6-7
        uint32_t fnum, block;
        uint32_t expectedTll;  // in 0.375 dB steps
    };
    const Case kCases[] = {
        {0, 0, 256, 4, 0},
        {15, 0, 256, 4, 120},  // 45 dB
        {8, 0, 256, 4, 64},
        // fnum >> 5 = 8 (36 dB at block 7), block 4: 36 - 18 = 18 dB, by 2^(3 - KL).
        {0, 3, 256, 4, 48},  // 18 dB
        {0, 2, 256, 4, 24},  // 9 dB
        {0, 1, 256, 4, 10},  // 4 dB (18 >> 2)
        {0, 3, 511, 1, 16},  // 42 - 36 = 6 dB
        {4, 3, 511, 1, 32 + 16},
        {0, 3, 256, 1, 0},  // 36 - 36: nothing
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("volume " + std::to_string(c.volume) + ", KL " + std::to_string(c.carrierKl));
        Opll opll = MakeOpll();
        const uint8_t bytes[8] = {0x01, 0x21, 0x3F, static_cast<uint8_t>(c.carrierKl << 6), 0x0F, 0xF0, 0x0F, 0x08};
        for (uint32_t a = 0; a < 8; ++a) OpllWriteRegister(opll.get(), a, bytes[a]);
        KeyOn(opll.get(), 0, {.instrument = 0, .volume = c.volume, .fnum = c.fnum, .block = c.block});
        EXPECT_EQ(opll->slots[1].tll, c.expectedTll);
        std::vector<int> out = Render(opll.get(), 4096);
        int peak = 0;
        for (size_t i = 100; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
        // The sine's crest is the table's 0 dB entry less the attenuation (steps of 0.1875 dB).
        int expected = static_cast<int>(std::pow(10.0, -2.0 * c.expectedTll * 0.1875 / 20) * 2047);
        EXPECT_NEAR(peak, expected, 1 + expected / 50);
    }
}

// Registers $00-$07: every field of the user instrument lands in the slots of the channels that
// play it, and not in a channel playing a ROM instrument.
TEST(Opll, UserInstrumentTakesItsEightRegisters) {
    Opll opll = MakeOpll();
    KeyOn(opll.get(), 0, {.instrument = 0});
    KeyOn(opll.get(), 1, {.instrument = 3});
    const uint8_t bytes[8] = {0xB5, 0x62, 0x9A, 0xDD, 0x7C, 0x3E, 0x59, 0xA4};
    for (uint32_t a = 0; a < 8; ++a) OpllWriteRegister(opll.get(), a, bytes[a]);
    for (uint32_t a = 0; a < 8; ++a) EXPECT_EQ(opll->userInstrument[a], bytes[a]);
    const OpllSlot& mod = opll->slots[0];
    const OpllSlot& car = opll->slots[1];
    struct Field {
        const char* name;
        uint32_t got, expected;
    };
    const Field kFields[] = {
        {"mod AM", mod.am, 1}, {"mod PM", mod.pm, 0},   {"mod EG", mod.eg, 1},   {"mod KR", mod.kr, 1},
        {"mod ML", mod.ml, 5}, {"car AM", car.am, 0},   {"car PM", car.pm, 1},   {"car EG", car.eg, 1},
        {"car KR", car.kr, 0}, {"car ML", car.ml, 2},   {"mod KL", mod.kl, 2},   {"mod TL", mod.tl, 0x1A},
        {"car KL", car.kl, 3}, {"car WF", car.wf, 1},   {"mod WF", mod.wf, 1},   {"mod FB", mod.fb, 5},
        {"mod AR", mod.ar, 7}, {"mod DR", mod.dr, 0xC}, {"car AR", car.ar, 3},   {"car DR", car.dr, 0xE},
        {"mod SL", mod.sl, 5}, {"mod RR", mod.rr, 9},   {"car SL", car.sl, 0xA}, {"car RR", car.rr, 4},
        {"car TL", car.tl, 0}, {"car FB", car.fb, 0},
    };
    for (const Field& f : kFields) EXPECT_EQ(f.got, f.expected) << f.name;
    // Derived values recomputed by the writes: phase steps (ML), waveforms, modulator level.
    EXPECT_EQ(mod.phaseStep, (256u * 10 << 4) >> 2);
    EXPECT_EQ(car.phaseStep, (256u * 4 << 4) >> 2);
    EXPECT_EQ(mod.wave, opll->tables.halfSine);
    EXPECT_EQ(car.wave, opll->tables.halfSine);
    EXPECT_EQ(mod.tll, 0x1Au * 2 + 24);  // TL 26, and 18 dB of key scale halved (KL 2)
    EXPECT_EQ(mod.rks, 4u * 2 + 1);      // KR: block x 2 + fnum bit 8
    // The ROM instrument's channel keeps instrument 3.
    EXPECT_EQ(opll->slots[3].ml, kOpllRomInstruments[2][1] & 15);
    EXPECT_EQ(opll->slots[2].tl, kOpllRomInstruments[2][2] & 63);
    // And the user channel sounds at its carrier's multiplier (4, twice instrument 1's).
    OpllWriteRegister(opll.get(), 0x21, 0);
    const uint8_t sine[8] = {0x01, 0x22, 0x3F, 0x00, 0x0F, 0xF0, 0x0F, 0x08};
    for (uint32_t a = 0; a < 8; ++a) OpllWriteRegister(opll.get(), a, sine[a]);
    std::vector<int> out = Render(opll.get(), 16384);
    double expected = 4096.0 * kSampleRate / (1 << 18);
    EXPECT_NEAR(Fundamental(out, 2048, 8, 1024, 512), expected, expected * 0.01);
}

TEST(Opll, AMaskedChannelIsSilentAndAddressesWrapAt64) {
    Opll opll = MakeOpll();
    KeyOn(opll.get(), 0, {.instrument = 3});
    opll->mask = 1;
    std::vector<int> out = Render(opll.get(), 2000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    OpllWriteRegister(opll.get(), 0x40 + 0x31, 0x50);  // $71 is $31
    EXPECT_EQ(opll->instrument[1], 5);
    EXPECT_EQ(opll->slots[3].volume, 0u);
}

}  // namespace
