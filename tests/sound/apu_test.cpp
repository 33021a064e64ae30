// The sound unit: registers, channels, frame sequencer, DMC reader and the per-cycle accumulator.
#include "sound/apu.h"

#include <cstring>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "media/memory_file.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

using Apu::apu;

namespace {

// Cartridge space as the DMC sees it, and the addresses it fetched.
uint8_t sampleMemory[0x8000];
// Addresses in fetch order, emptied by SetUp. The unit reads the address four times for each byte
// it takes, so the tests compare the size with 4 × bytes and byte n starts at index 4 × n.
std::vector<uint16_t> sampleReads;

// Mapped over $8000-$FFFF, so the mask turns a CPU address into an offset: $C000, where samples
// start, is sampleMemory[0x4000].
uint8_t ReadSampleMemory(uint16_t address) {
    sampleReads.push_back(address);
    return sampleMemory[address & 0x7FFF];
}

// The top six bits hold the two pulse levels added together, at most 15 + 15 = 30, so the sum
// cannot run out of its field.
constexpr uint32_t PulseField(uint32_t word) {
    return word >> 26;
}
// Bits 18-25 hold 3 × triangle + 2 × noise + the DMC level. The largest sum is 45 + 30 + 127 =
// 202, which fits in eight bits and cannot carry into the pulse field.
constexpr uint32_t MixedField(uint32_t word) {
    return (word >> 18) & 0xFF;
}
// After reset the triangle sits at position 0 and holds 3 × 15 in every entry.
constexpr uint32_t kHeldTriangle = 45;

// Reads the identifier and size in front of a section; returns the size.
uint32_t ReadSectionHeader(FILE* file) {
    // Byte 0 is the identifier and is skipped; bytes 1-4 are the size, low byte first. The file is
    // left at the first field, where ReadStateSection has to start.
    uint8_t header[5] = {};
    EXPECT_EQ(fread(header, 1, 5, file), 5u);
    return header[1] | header[2] << 8 | header[3] << 16 | uint32_t(header[4]) << 24;
}

// Drives the sound unit without a running CPU. The unit, cycleTimestamp, SoundOffset and
// SoundAccumulator are globals, so a test that loops over cases calls SetUp again whenever a case
// needs timers and registers as they are after power. SetUp does not clear SoundAccumulator:
// RenderCycles or the test itself does that.
class ApuTest : public ::testing::Test {
  protected:
    // The order matters. The whole map is cleared first, then the sample reader goes over the
    // upper half, and ApuPower runs after both because Write and Read reach the unit through
    // whatever handlers stand in the map. The sequencer period is chosen before power as well, so
    // the unit starts with the timing of region 0.
    void SetUp() override {
        SetReadHandler(0x0000, 0xFFFF, nullptr);
        SetWriteHandler(0x0000, 0xFFFF, nullptr);
        SetReadHandler(0x8000, 0xFFFF, ReadSampleMemory);
        memset(sampleMemory, 0, sizeof sampleMemory);
        sampleReads.clear();
        Cpu::cpu = {};
        cycleTimestamp = 0;
        reported_ = 0;
        apu = {};
        ApuSetSequencerPeriod(0);
        ApuPower();
        ApuSetRendering(true);
    }
    void TearDown() override {
        ApuSetRendering(false);
        ApuSetSequencerPeriod(0);
        SetReadHandler(0x0000, 0xFFFF, nullptr);
        SetWriteHandler(0x0000, 0xFFFF, nullptr);
        cycleTimestamp = 0;
        SoundOffset = 0;
    }

    // Going through the handler map instead of calling the unit directly also checks that the
    // register is installed at this address.
    static void Write(uint16_t address, uint8_t value) { GetWriteHandler(address)(address, value); }
    static uint8_t Read(uint16_t address) { return GetReadHandler(address)(address); }

    // One CPU cycle, reported as the CPU reports it: cycles the DMC took since the last call
    // come along with the next one.
    void Tick(int instructionCycles = 1) {
        cycleTimestamp += instructionCycles;
        int cycles = static_cast<int>(cycleTimestamp - reported_);
        // Noted before ApuTick, because a DMC fetch inside it moves cycleTimestamp on by 4. If the
        // first tick fetches, the timestamp goes from 1 to 5 while reported_ stays 1, and the next
        // Tick moves it to 6 and reports 5 cycles. Noting it afterwards would lose the stolen
        // cycles.
        reported_ = cycleTimestamp;
        ApuTick(cycles);
    }
    // Counts calls, not cycles: with a sample playing, more time passes than `count`, by four
    // cycles for each fetch.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) Tick();
    }

    // Renders the next `cycles` cycles of every channel into entries 0 .. cycles - 1.
    static void RenderCycles(int cycles) {
        // Only the output position starts over here. Timers, duty positions and the noise register
        // in apu carry on, so calls in a row continue the same sound. A render ends at SoundOffset
        // + cycleTimestamp, which is why both are set, and `cycles` must not exceed the
        // accumulator's 40000 entries. ApuTick is not called, so lengths and envelopes stay as
        // they are.
        memset(SoundAccumulator, 0, sizeof(uint32_t) * cycles);
        SoundOffset = 0;
        ApuSetChannelIndices(0);
        cycleTimestamp = static_cast<uint32_t>(cycles);
        ApuRenderChannels();
    }

    // A sequencer event right away (step 0 to 1: a quarter- and a half-frame clock).
    static void ClockFrame(int times = 1) {
        // A $4017 write with bit 7 set clocks the units at once instead of waiting for the
        // sequencer, so a test can place clocks exactly. With `times` 0 nothing is written.
        for (int i = 0; i < times; ++i) Write(0x4017, 0x80);
    }

    // The cycleTimestamp up to which ApuTick has been told; Tick reports the difference.
    uint32_t reported_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Length counters

TEST_F(ApuTest, LengthCountersLoadFromTheTableOnEveryChannel) {
    struct Case {
        uint8_t index;  // bits 3-7 of the fourth register
        uint32_t length;
    };
    const Case kCases[] = {{0, 10},  {1, 254}, {2, 20},   {3, 2},   {8, 160}, {12, 14},
                           {14, 28}, {23, 22}, {24, 192}, {27, 26}, {29, 28}, {31, 30}};
    const uint16_t kLoadRegisters[4] = {0x4003, 0x4007, 0x400B, 0x400F};
    // Must come before the loads, since a disabled channel ignores its length.
    Write(0x4015, 0x0F);
    for (const Case& c : kCases) {
        for (int channel = 0; channel < 4; ++channel) {
            // The low three bits belong to the period, not to the index; setting them to 5 shows
            // that they do not disturb the lookup. Index 1 is written as 0x0D and must still load
            // 254.
            Write(kLoadRegisters[channel], static_cast<uint8_t>(c.index << 3 | 5));
            EXPECT_EQ(apu.lengthCounter[channel], c.length) << "channel " << channel << " index " << int(c.index);
        }
    }
}

TEST_F(ApuTest, HaltBitsStopTheLengthCounters) {
    struct Case {
        uint16_t control;  // the register holding the channel's halt bit
        uint8_t value;
        uint16_t load;
        int channel;
        uint32_t afterTwoClocks;
    };
    // The values that do not halt have other bits set around the halt bit: 0x1F is everything
    // below bit 5 and 0x7F everything below bit 7. This pins the halt to bit 5 on the pulses and
    // the noise and to bit 7 on the triangle. Two clocks take a running length from 10 to 8, and a
    // halted one stays at 10.
    const Case kCases[] = {
        {0x4000, 0x00, 0x4003, 0, 8},  {0x4000, 0x20, 0x4003, 0, 10}, {0x4004, 0x1F, 0x4007, 1, 8},
        {0x4004, 0xBF, 0x4007, 1, 10}, {0x4008, 0x7F, 0x400B, 2, 8},  {0x4008, 0x80, 0x400B, 2, 10},
        {0x400C, 0x10, 0x400F, 3, 8},  {0x400C, 0x20, 0x400F, 3, 10},
    };
    for (const Case& c : kCases) {
        Write(0x4015, 0x0F);
        Write(c.control, c.value);
        Write(c.load, 0x00);  // length 10
        ClockFrame(2);
        EXPECT_EQ(apu.lengthCounter[c.channel], c.afterTwoClocks) << std::hex << c.control << " = " << int(c.value);
    }
}

TEST_F(ApuTest, DisabledChannelsIgnoreLengthLoadsAndLoseTheirCount) {
    Write(0x4015, 0x00);
    Write(0x4000, 0x30);
    Write(0x4002, 0x55);
    Write(0x4003, 0xFD);  // length index 31, period bits 8-10 = 5
    EXPECT_EQ(apu.lengthCounter[0], 0u);
    // The rest of the write still lands: envelope restart, period high bits, duty position.
    EXPECT_EQ(apu.envelope[0].start, 1);
    EXPECT_EQ(apu.pulsePeriod[0], 0x555u);
    EXPECT_EQ(apu.pulseDutyPosition[0], 7u);

    Write(0x4015, 0x0F);
    for (uint16_t load : {0x4003, 0x4007, 0x400B, 0x400F}) Write(load, 0x08);
    // Only bits 0 and 2 stay set: the first pulse and the triangle keep their 254, and clearing
    // the other two bits drops those lengths to 0 at once.
    Write(0x4015, 0x05);
    EXPECT_EQ(apu.lengthCounter[0], 254u);
    EXPECT_EQ(apu.lengthCounter[1], 0u);
    EXPECT_EQ(apu.lengthCounter[2], 254u);
    EXPECT_EQ(apu.lengthCounter[3], 0u);
}

// ---------------------------------------------------------------------------------------------
// Envelopes

TEST_F(ApuTest, EnvelopesDecayOncePerPeriodAndLoopWhenAsked) {
    struct Case {
        int unit;  // 0, 1 pulses, 2 noise
        uint8_t period;
        bool loop;
        int clocksAfterStart;
        uint8_t decay;
    };
    // The decay drops once every period + 1 clocks. With period 2 it is still 15 after 2 clocks,
    // 14 after 3 and 0 after 15 × 3 = 45. A looping envelope wraps to 15 on the sixteenth drop, at
    // 48. With period 3, 68 clocks are 17 drops: sixteen to come round to 15 and one more to 14.
    const Case kCases[] = {
        {0, 0, false, 0, 15}, {0, 0, false, 1, 14},   {0, 0, false, 15, 0},   {0, 0, false, 16, 0},
        {0, 0, true, 16, 15}, {1, 2, false, 2, 15},   {1, 2, false, 3, 14},   {1, 2, false, 45, 0},
        {1, 2, true, 48, 15}, {2, 15, false, 15, 15}, {2, 15, false, 16, 14}, {2, 3, true, 68, 14},
    };
    const uint16_t kControl[3] = {0x4000, 0x4004, 0x400C};
    const uint16_t kRestart[3] = {0x4003, 0x4007, 0x400F};
    for (const Case& c : kCases) {
        Write(kControl[c.unit], static_cast<uint8_t>((c.loop ? 0x20 : 0x00) | c.period));
        // The channels are not enabled here, so the length load is ignored, but the write still
        // sets the envelope's start flag. That restart also makes a case independent of the one
        // before it, without a SetUp.
        Write(kRestart[c.unit], 0x00);
        ClockFrame();  // takes the start flag: decay 15
        ClockFrame(c.clocksAfterStart);
        EXPECT_EQ(apu.envelope[c.unit].decay, c.decay) << "unit " << c.unit << " period " << int(c.period) << " loop "
                                                       << c.loop << " clocks " << c.clocksAfterStart;
    }
}

TEST_F(ApuTest, PulseLevelIsTheDecayUnlessConstantVolumeIsSet) {
    struct Case {
        uint8_t control;
        uint32_t level;
    };
    // Two clocks after the restart with decay period 0 the decay is 14; the nibble is then 9.
    const Case kCases[] = {{0xA9, 14}, {0xB9, 9}};
    for (const Case& c : kCases) {
        Write(0x4015, 0x01);
        Write(0x4000, 0xA0);
        Write(0x4002, 0x10);
        Write(0x4003, 0x08);
        // The first clock takes the start flag and sets the decay to 15, the second lowers it to
        // 14. The control byte under test is written only afterwards, so its low nibble cannot
        // change the decay that was reached.
        ClockFrame(2);
        Write(0x4000, c.control);
        // The reset timer takes 2048 of these cycles. The other 952 hold more than two whole waves
        // of 8 × 34 = 272 cycles, so high steps are certain to be seen; the highest field is taken
        // because the low steps read 0.
        RenderCycles(3000);
        uint32_t highest = 0;
        for (int i = 0; i < 3000; ++i) highest = std::max(highest, PulseField(SoundAccumulator[i]));
        EXPECT_EQ(highest, c.level) << std::hex << int(c.control);
    }
}

// ---------------------------------------------------------------------------------------------
// Pulse tone and sweep

TEST_F(ApuTest, PulseFillsTheAccumulatorWithItsDutyCycle) {
    struct Case {
        int pulse;
        uint8_t duty;
        uint8_t volume;
        uint32_t period;
        int highCycles, lowCycles;
    };
    const Case kCases[] = {
        {0, 2, 15, 20, 168, 168},  // 50%: 4 of 8 steps of 2 × 20 + 2 cycles
        {0, 0, 7, 20, 42, 294},    // 12.5%
        {1, 1, 3, 50, 204, 612},   // 25%
        {1, 3, 1, 8, 108, 36},     // 75% at the shortest audible period
    };
    // Room for the reset timer and then 24 waves of the slowest case: period 50 gives steps of 2 ×
    // 50 + 2 = 102 cycles, eight to a wave.
    constexpr int kCycles = 2048 + 3 * 8 * 102 * 8;
    for (const Case& c : kCases) {
        // A fresh unit for each case, since the scan below relies on the 2048-cycle timer and on
        // the duty position set by the $4003 or $4007 write.
        SetUp();
        const uint16_t base = static_cast<uint16_t>(0x4000 + 4 * c.pulse);
        Write(0x4015, 0x03);
        Write(base, static_cast<uint8_t>(c.duty << 6 | 0x30 | c.volume));
        Write(base + 1, 0x00);
        Write(base + 2, static_cast<uint8_t>(c.period));
        // Bit 3 is length index 1, so 254 is loaded; without a length the pulse would be silent.
        // The period's high bits share the register.
        Write(base + 3, static_cast<uint8_t>(0x08 | c.period >> 8));
        RenderCycles(kCycles);
        // The timer left from reset (2048 cycles) runs out first; the write sets step 7, a low step.
        int i = 0;
        while (i < kCycles && PulseField(SoundAccumulator[i]) == 0) ++i;
        ASSERT_EQ(i, 2048) << "pulse " << c.pulse << " duty " << int(c.duty);
        int edges = 0;
        // Only whole waves are compared, so the loop stops while one still fits. The entire word
        // is checked, which also shows that the other pulse, the noise and the DMC add nothing.
        while (i < kCycles - (c.highCycles + c.lowCycles)) {
            for (int k = 0; k < c.highCycles; ++k, ++i)
                ASSERT_EQ(SoundAccumulator[i], uint32_t(c.volume) << 26 | kHeldTriangle << 18)
                    << "entry " << i << " duty " << int(c.duty);
            for (int k = 0; k < c.lowCycles; ++k, ++i)
                ASSERT_EQ(SoundAccumulator[i], kHeldTriangle << 18) << "entry " << i << " duty " << int(c.duty);
            ++edges;
        }
        // Fails if the loop above hardly ran, which would otherwise pass with nothing compared.
        EXPECT_GE(edges, 3);
    }
}

TEST_F(ApuTest, SweepNegatesDifferentlyOnTheTwoPulses) {
    struct Case {
        int pulse;
        uint32_t period;
        uint8_t sweep;
        uint32_t after;
    };
    // With shift 1, 0x100 changes by 0x80. The first pulse subtracts one more than that and lands
    // on 0x07F, the second on 0x080. 0x600 + 0x300 is 0x900, past the limit, so the period stays.
    // The divider bits 4-6 are 0 in all of these values, so a single clock is enough to adjust,
    // and no SetUp is needed in between.
    const Case kCases[] = {
        {0, 0x100, 0x89, 0x07F},  // negate, shift 1: ones' complement on pulse 1
        {1, 0x100, 0x89, 0x080},  // two's complement on pulse 2
        {0, 0x100, 0x81, 0x180},  // add, shift 1
        {1, 0x600, 0x81, 0x600},  // the sum would pass $7FF: unchanged
        {0, 0x100, 0x01, 0x100},  // sweep off
        {1, 0x100, 0x80, 0x100},  // shift 0 does not enable it
        {0, 0x007, 0x89, 0x007},  // periods below 8 are left alone
        {1, 0x008, 0x8B, 0x007},  // negate, shift 3
    };
    for (const Case& c : kCases) {
        const uint16_t base = static_cast<uint16_t>(0x4000 + 4 * c.pulse);
        Write(base + 1, c.sweep);
        Write(base + 2, static_cast<uint8_t>(c.period));
        Write(base + 3, static_cast<uint8_t>(c.period >> 8));
        ClockFrame();
        EXPECT_EQ(apu.pulsePeriod[c.pulse], c.after)
            << "pulse " << c.pulse << std::hex << " period " << c.period << " sweep " << int(c.sweep);
    }
}

TEST_F(ApuTest, SweepDividerWaitsItsPeriodBetweenAdjustments) {
    // Divider period 3 (bits 4-6 = 2), add with shift 4: the period grows every third half-frame.
    Write(0x4001, 0xA4);
    Write(0x4002, 0x00);
    Write(0x4003, 0x01);  // 0x100
    // The first clock adjusts at once and the next one that does is three clocks later. The amount
    // is taken from the current period: 0x100 + 0x10 = 0x110, then + 0x11 = 0x121, then + 0x12 =
    // 0x133.
    const uint32_t kExpected[] = {0x110, 0x110, 0x110, 0x121, 0x121, 0x121, 0x133};
    for (uint32_t expected : kExpected) {
        ClockFrame();
        EXPECT_EQ(apu.pulsePeriod[0], expected);
    }
}

TEST_F(ApuTest, SweepOverflowAndShortPeriodsMuteThePulse) {
    struct Case {
        uint32_t period;
        uint8_t sweep;  // read directly by the mute check, enabled or not
        bool audible;
    };
    // The check uses the sum even with the sweep switched off: 0x3FF doubled is 0x7FE and passes,
    // 0x400 doubled is 0x800 and mutes, and 0x7FF with shift 7 gives 0x7FF + 0x0F = 0x80E. Apart
    // from the sum, a period below 8 mutes, which is why 7 is silent even with negate.
    const Case kCases[] = {
        {0x400, 0x00, false},                       // 0x400 + 0x400 sets bit 11
        {0x3FF, 0x00, true},  {0x400, 0x08, true},  // negate never mutes
        {0x400, 0x01, true},                        // 0x400 + 0x200
        {0x7FF, 0x07, false}, {0x007, 0x08, false}, {0x008, 0x08, true},
    };
    for (const Case& c : kCases) {
        SetUp();
        Write(0x4015, 0x01);
        Write(0x4000, 0xBF);
        Write(0x4001, c.sweep);
        Write(0x4002, static_cast<uint8_t>(c.period));
        Write(0x4003, static_cast<uint8_t>(0x08 | c.period >> 8));
        // The reset timer and then two steps of the longest period, 2 × 0x7FF + 2 = 4096 cycles
        // each. The first step after the timer is already a high one for this duty, so an audible
        // pulse must show up within this stretch.
        RenderCycles(2048 + 2 * (2 * 0x7FF + 2));
        bool sounded = false;
        for (int i = 0; i < 2048 + 2 * (2 * 0x7FF + 2); ++i) sounded |= PulseField(SoundAccumulator[i]) != 0;
        EXPECT_EQ(sounded, c.audible) << std::hex << "period " << c.period << " sweep " << int(c.sweep);
    }
}

// ---------------------------------------------------------------------------------------------
// Triangle

TEST_F(ApuTest, TriangleLinearCounterReloadsCountsDownAndHolds) {
    struct Case {
        uint8_t control;  // $4008
        int clocks;
        uint8_t linear;
    };
    // The first clock after the $400B write loads the counter and the later ones lower it: 5 after
    // one clock, 3 after three, 0 after six, and it stays there. 0x7F loads 127 and the second
    // clock makes it 126.
    const Case kCases[] = {
        {0x05, 1, 5},   {0x05, 3, 3}, {0x05, 6, 0}, {0x05, 9, 0},  // reload once, then count down
        {0x85, 10, 5},                                             // control set: reloads every clock
        {0x7F, 2, 126},
    };
    for (const Case& c : kCases) {
        Write(0x4015, 0x04);
        Write(0x4008, c.control);
        Write(0x400B, 0x08);
        ClockFrame(c.clocks);
        EXPECT_EQ(apu.linearCounter, c.linear) << std::hex << int(c.control) << " clocks " << c.clocks;
    }
}

TEST_F(ApuTest, TriangleStepsThroughItsThirtyTwoStepWave) {
    Write(0x4015, 0x04);
    // The control bit halts the length and keeps reloading the linear counter, so neither counter
    // can stop the wave while it is measured.
    Write(0x4008, 0xFF);
    Write(0x400A, 0x02);  // a step every 3 cycles
    Write(0x400B, 0x08);
    ClockFrame();  // loads the linear counter
    RenderCycles(120);
    // Entry 0 is position 0; the timer left from reset (1) runs out after it.
    EXPECT_EQ(MixedField(SoundAccumulator[0]), 3u * 15);
    // Each end of the wave lasts two steps, 0, 0 and 15, 15, which makes 32 steps in all. The list
    // runs a little past one full wave to show it starting again: 36 steps of 3 cycles, placed
    // from entry 1.
    const uint32_t kSteps[] = {14, 13, 12, 11, 10, 9, 8, 7,  6,  5,  4,  3,  2,  1,  0,  0,  1,  2,
                               3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 15, 14, 13, 12, 11};
    for (int k = 0; k < static_cast<int>(std::size(kSteps)); ++k)
        for (int cycle = 0; cycle < 3; ++cycle)
            ASSERT_EQ(SoundAccumulator[1 + 3 * k + cycle], 3 * kSteps[k] << 18) << "step " << k;
}

TEST_F(ApuTest, TriangleHoldsItsLevelWithoutBothCounters) {
    struct Case {
        uint8_t enable;
        uint8_t control;
        bool steps;
    };
    // Both counters running, then no length because the channel is disabled, then a linear counter
    // that reloads with 0.
    const Case kCases[] = {{0x04, 0xFF, true}, {0x00, 0xFF, false}, {0x04, 0x80, false}};
    for (const Case& c : kCases) {
        SetUp();
        Write(0x4015, c.enable);
        Write(0x4008, c.control);
        Write(0x400A, 0x02);
        Write(0x400B, 0x08);
        ClockFrame();
        RenderCycles(100);
        bool changed = false;
        for (int i = 1; i < 100; ++i) changed |= SoundAccumulator[i] != SoundAccumulator[0];
        EXPECT_EQ(changed, c.steps) << std::hex << int(c.enable) << " " << int(c.control);
        // Held or not, the level stays in the accumulator: 3 × 15 at position 0.
        EXPECT_EQ(SoundAccumulator[0], kHeldTriangle << 18);
    }
}

// ---------------------------------------------------------------------------------------------
// Noise

TEST_F(ApuTest, NoiseShiftRegisterRepeatsAfterItsModesSequenceLength) {
    struct Case {
        uint8_t mode;  // $400E
        int sequence;
    };
    // The long mode passes through all 2^15 - 1 nonzero values. In the short mode the length of
    // the cycle depends on the value the register starts from, so the expected 93 needs the fresh
    // register SetUp gives.
    const Case kCases[] = {{0x00, 32767}, {0x80, 93}};
    for (const Case& c : kCases) {
        SetUp();
        Write(0x4015, 0x08);
        Write(0x400C, 0x3F);
        Write(0x400E, c.mode);  // half-period 2: a step every 4 cycles
        Write(0x400F, 0x08);
        RenderCycles(2048);  // the reset timer runs out: first step
        const uint16_t first = apu.noiseShift;
        int steps = 0;
        // RenderCycles restarts the output at entry 0 but leaves the noise timer running, so four
        // cycles are exactly one step. The limit of 40000 steps lies above the longest sequence
        // and ends the loop if the first value never comes back.
        do {
            RenderCycles(4);
            ++steps;
        } while (apu.noiseShift != first && steps <= 40000);
        EXPECT_EQ(steps, c.sequence) << std::hex << int(c.mode);
    }
}

TEST_F(ApuTest, NoiseIsHeardOnlyWithALengthButItsRegisterAlwaysRuns) {
    struct Case {
        uint8_t enable;
        uint8_t control;
        uint32_t loudLevel;  // its contribution: 2 × level
    };
    const Case kCases[] = {{0x08, 0x3F, 30}, {0x08, 0x35, 10}, {0x00, 0x3F, 0}};
    for (const Case& c : kCases) {
        SetUp();
        Write(0x4015, c.enable);
        Write(0x400C, c.control);
        Write(0x400E, 0x00);
        Write(0x400F, 0x08);
        RenderCycles(2048 + 4000);
        // The register is 1 after power. It must have moved even in the disabled case, where
        // nothing is heard.
        EXPECT_NE(apu.noiseShift, 1);
        int loud = 0, quiet = 0;
        for (int i = 0; i < 2048 + 4000; ++i) {
            // Unsigned on purpose of the check below: a field under the held triangle's 45 wraps
            // to a huge number and fails the comparison instead of passing as quiet.
            uint32_t field = MixedField(SoundAccumulator[i]) - kHeldTriangle;
            if (field == 0) {
                ++quiet;
            } else {
                ASSERT_EQ(field, c.loudLevel) << "entry " << i;
                ++loud;
            }
        }
        if (c.loudLevel) {
            EXPECT_GT(loud, 1000);
            EXPECT_GT(quiet, 1000);
        } else {
            EXPECT_EQ(loud, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Status and frame sequencer

TEST_F(ApuTest, StatusShowsLengthsAndDmcAndAcknowledgesTheFrameInterrupt) {
    struct Case {
        uint8_t enable;
        uint8_t status;
    };
    const Case kCases[] = {{0x1F, 0x1F}, {0x0F, 0x0F}, {0x15, 0x15}, {0x0A, 0x0A}, {0x10, 0x10}, {0x00, 0x00}};
    for (const Case& c : kCases) {
        // Drops the lengths and the sample left by the case before, so the status shows only what
        // this enable value let in. The loads come after the enable for the same reason.
        Write(0x4015, 0x00);
        Write(0x4015, c.enable);
        for (uint16_t load : {0x4003, 0x4007, 0x400B, 0x400F}) Write(load, 0x08);
        EXPECT_EQ(Read(0x4015), c.status) << std::hex << int(c.enable);
    }

    Write(0x4015, 0x00);
    Write(0x4017, 0x00);
    // The DMC was switched off above, so no cycles are stolen and 29830 ticks are 29830 cycles,
    // the moment of the interrupt. The first read then returns the flag and clears it, which the
    // second read shows.
    Ticks(29830);
    EXPECT_TRUE(Cpu::cpu.pendingInterrupts & kIrqFrameCounter);
    EXPECT_EQ(Read(0x4015), 0x40);
    EXPECT_FALSE(Cpu::cpu.pendingInterrupts & kIrqFrameCounter);
    EXPECT_EQ(Read(0x4015), 0x00);
}

TEST_F(ApuTest, FrameSequencerClocksLengthsAndInterruptsOnTime) {
    struct Case {
        uint8_t mode;  // $4017
        int pal;
        bool rendering;
        int halfFrames[4];  // cycles after the write at which the length counter dropped
        int interrupt;      // -1: none
    };
    // Half-frames fall on odd multiples of the step when bit 7 is clear, rounded up to a whole
    // cycle: 7457.5 gives 7458 and 3 × 7457.5 = 22372.5 gives 22373. The interrupt comes at the
    // fourth step, 4 × 7457.5 = 29830. The other region uses steps of 8313, so its interrupt is at
    // 33252. Rows that differ only in rendering expect the same times, as the sequencer must not
    // depend on it.
    const Case kCases[] = {
        {0x00, 0, true, {7458, 22373, 37288, 52203}, 29830},  // 7457.5-cycle steps
        {0x00, 0, false, {7458, 22373, 37288, 52203}, 29830}, {0x40, 0, true, {7458, 22373, 37288, 52203}, -1},
        {0x80, 0, true, {0, 14915, 37288, 52203}, -1},  // clocked at once; 2 periods after the 4th
        {0xC0, 0, true, {0, 14915, 37288, 52203}, -1},        {0x00, 1, true, {8313, 24939, 41565, 58191}, 33252},
        {0x80, 1, false, {0, 16626, 41565, 58191}, -1},
    };
    for (const Case& c : kCases) {
        SetUp();
        ApuSetSequencerPeriod(c.pal);
        ApuSetRendering(c.rendering);
        Write(0x4015, 0x01);
        Write(0x4003, 0x08);  // 254, no halt
        Write(0x4017, c.mode);
        std::vector<int> drops;
        int interrupt = -1;
        uint32_t length = 254;
        // Remembers the last length seen and notes the cycle at which it differs. It is called
        // once before the loop as cycle 0, because a mode with bit 7 clocks during the write
        // itself.
        auto noteDrop = [&](int cycle) {
            if (apu.lengthCounter[0] == length) return;
            drops.push_back(cycle);
            length = apu.lengthCounter[0];
        };
        noteDrop(0);
        for (int cycle = 1; cycle <= 60000; ++cycle) {
            Tick();
            noteDrop(cycle);
            if (interrupt < 0 && (Cpu::cpu.pendingInterrupts & kIrqFrameCounter)) interrupt = cycle;
        }
        ASSERT_GE(drops.size(), 4u) << std::hex << int(c.mode);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(drops[k], c.halfFrames[k]) << std::hex << "mode " << int(c.mode) << " pal " << c.pal << " #" << k;
        EXPECT_EQ(interrupt, c.interrupt) << std::hex << "mode " << int(c.mode) << " pal " << c.pal;
    }
}

TEST_F(ApuTest, WritingTheSequencerAcknowledgesTheFrameInterrupt) {
    Write(0x4017, 0x00);
    Ticks(29830);
    ASSERT_TRUE(apu.interruptFlags & Apu::kInterruptFrame);
    // Bit 6 keeps later frame interrupts away; the write must also withdraw the one already
    // raised, from the CPU's line as well as from $4015.
    Write(0x4017, 0x40);
    EXPECT_FALSE(Cpu::cpu.pendingInterrupts & kIrqFrameCounter);
    EXPECT_EQ(Read(0x4015) & 0x40, 0);
}

// ---------------------------------------------------------------------------------------------
// DMC

// Starts a sample of `length` ($4013) at $4012 = `start` with the given $4010.
void StartSample(uint8_t control, uint8_t start, uint8_t length) {
    // The $4015 write comes last because it starts the sample with the address and length set
    // before it. The sample begins at $C000 + 64 × start and has 16 × length + 1 bytes: start 0x80
    // and length 3 give 49 bytes from $E000. The value 0x10 also disables the other four channels.
    GetWriteHandler(0x4010)(0x4010, control);
    GetWriteHandler(0x4012)(0x4012, start);
    GetWriteHandler(0x4013)(0x4013, length);
    GetWriteHandler(0x4015)(0x4015, 0x10);
}

TEST_F(ApuTest, DmcOutputClocksAtTheRegionsRate) {
    struct Case {
        uint8_t rate;
        int pal;
        int period;
    };
    const Case kCases[] = {
        {0x0, 0, 428}, {0x7, 0, 214}, {0xD, 0, 84}, {0xF, 0, 54},
        {0x0, 1, 397}, {0x7, 1, 198}, {0xD, 1, 78}, {0xF, 1, 50},
    };
    for (const Case& c : kCases) {
        SetUp();
        ApuSetSequencerPeriod(c.pal);
        memset(sampleMemory, 0xFF, sizeof sampleMemory);  // every bit steps up
        Write(0x4011, 0x00);
        StartSample(c.rate, 0, 2);
        // Thirty output clocks use less than four of the sample's 33 bytes and raise the level by
        // at most 60. So neither the end of the sample nor the limit of 127 can hide a step.
        const int kCycles = 30 * c.period;
        // Instructions of 2 to 7 cycles: level steps still land on their exact cycle.
        memset(SoundAccumulator, 0, sizeof SoundAccumulator);
        const int kInstructionCycles[] = {2, 3, 4, 7, 5, 2, 6, 3};
        for (int k = 0; cycleTimestamp < static_cast<uint32_t>(kCycles); ++k) Tick(kInstructionCycles[k % 8]);
        // Fills the entries between the last level change and the current cycle, which ticking
        // alone may have left open.
        ApuRenderChannels();
        std::vector<int> steps;
        for (int i = 1; i < kCycles; ++i)
            if (SoundAccumulator[i] != SoundAccumulator[i - 1]) steps.push_back(i);
        ASSERT_GE(steps.size(), 10u) << "rate " << int(c.rate);
        for (size_t k = 1; k < steps.size(); ++k)
            EXPECT_EQ(steps[k] - steps[k - 1], c.period) << "rate " << int(c.rate) << " pal " << c.pal << " #" << k;
        // From level 0 each step adds 2, so the level at the last change also proves that none was
        // missed or merged.
        EXPECT_EQ(MixedField(SoundAccumulator[steps.back()]), kHeldTriangle + 2 * steps.size());
    }
}

// The countdowns are brought forward only at events; before a save they must hold every cycle told.
TEST_F(ApuTest, CountdownsInTheStateHoldEveryCycleToldBeforeASave) {
    struct Case {
        int instructionCycles;
        int count;
    };
    // These make 1, 300, 427, 429 and 6000 cycles, on both sides of the DMC timer's wrap. After
    // 427 cycles the timer is 428 - 426 = 2; after 429 the remainder is 0 and it reads 428 again.
    // The sequencer counts down 48 units for each cycle.
    const Case kCases[] = {{1, 1}, {2, 150}, {7, 61}, {3, 143}, {4, 1500}};
    for (const Case& c : kCases) {
        SetUp();
        for (int k = 0; k < c.count; ++k) Tick(c.instructionCycles);
        CpuBeforeStateSave();
        const int cycles = c.instructionCycles * c.count;  // below the first sequencer event
        EXPECT_EQ(apu.sequencerCountdown, Apu::kSequencerPeriodNtsc - 48 * cycles) << cycles;
        // From 1 the DMC timer runs out on the first cycle, then every 428; it never rests at 0.
        EXPECT_EQ(apu.dmcTimer, 428 - (cycles - 1) % 428) << cycles;
    }
}

TEST_F(ApuTest, DmcFetchesLengthTimesSixteenPlusOneBytesFromItsStart) {
    struct Case {
        uint8_t start, length;
        uint16_t firstAddress;
        int bytes;
    };
    const Case kCases[] = {{0x00, 0x00, 0xC000, 1}, {0x01, 0x01, 0xC040, 17}, {0x80, 0x03, 0xE000, 49}};
    for (const Case& c : kCases) {
        SetUp();
        StartSample(0x0F, c.start, c.length);
        // At the fastest rate a byte lasts 54 × 8 = 432 cycles, so 480 for each leaves time to
        // finish. The exact read count below then proves that fetching stopped by itself.
        Ticks(60 * 8 * c.bytes + 200);
        ASSERT_EQ(sampleReads.size(), 4u * c.bytes) << int(c.length);
        EXPECT_EQ(sampleReads.front(), c.firstAddress);
        EXPECT_EQ(sampleReads.back(), c.firstAddress + c.bytes - 1);
        EXPECT_EQ(Read(0x4015) & 0x10, 0);
        // Bit 7 of $4010 clear: the flag is set, the interrupt line stays quiet.
        EXPECT_TRUE(apu.interruptFlags & Apu::kInterruptDmc);
        EXPECT_FALSE(Cpu::cpu.pendingInterrupts & kIrqDmc);
    }
}

TEST_F(ApuTest, DmcFetchStealsFourCpuCycles) {
    sampleMemory[0x4000] = 0xA5;
    // Seventeen bytes, so the sample is far from over after the first fetch. The unchanged
    // timestamp at the end therefore comes from the full buffer and not from running out of bytes.
    StartSample(0x00, 0x00, 0x01);
    cycleTimestamp = 100;
    ApuTick(1);
    EXPECT_EQ(cycleTimestamp, 104u);
    EXPECT_EQ(Cpu::cpu.cyclesToReport, 4u);  // told to the next tick
    ASSERT_EQ(sampleReads.size(), 4u);
    for (uint16_t address : sampleReads) EXPECT_EQ(address, 0xC000);
    EXPECT_EQ(apu.dmcBuffer, 0xA5);
    // The buffer is full: no more fetches until the output unit takes it.
    ApuTick(1);
    EXPECT_EQ(cycleTimestamp, 104u);
}

TEST_F(ApuTest, DmcLoopsOrInterruptsWhenTheLastByteIsFetched) {
    struct Case {
        uint8_t control;
        bool interrupt;  // pending with the last fetch
        bool flag;       // $4015 bit 7
        bool playing;    // $4015 bit 4 afterwards
    };
    const Case kCases[] = {
        {0x8F, true, true, false},   // IRQ enabled
        {0x0F, false, true, false},  // flag only
        {0x4F, false, false, true},  // loop
        {0xCF, false, false, true},  // loop wins over the interrupt
    };
    for (const Case& c : kCases) {
        SetUp();
        StartSample(c.control, 0x00, 0x00);  // one byte
        Tick();
        ASSERT_EQ(sampleReads.size(), 4u);
        EXPECT_EQ(bool(Cpu::cpu.pendingInterrupts & kIrqDmc), c.interrupt) << std::hex << int(c.control);
        uint8_t status = Read(0x4015);
        EXPECT_EQ(bool(status & 0x80), c.flag) << std::hex << int(c.control);
        EXPECT_EQ(bool(status & 0x10), c.playing) << std::hex << int(c.control);
        EXPECT_EQ(bool(Read(0x4015) & 0x80), c.flag) << "reading does not acknowledge the DMC";
        if (c.playing) {
            // Time for about three bytes at the fastest rate. More than eight reads mean at least
            // a third fetch, so the one-byte sample really started over.
            Ticks(54 * 8 * 3);
            // The loop restarts at $C000 every byte.
            for (uint16_t address : sampleReads) ASSERT_EQ(address, 0xC000);
            EXPECT_GT(sampleReads.size(), 8u);
        }
    }

    // $4010 without bit 7 and $4015 both acknowledge.
    const uint16_t kAcknowledge[] = {0x4010, 0x4015};
    for (uint16_t address : kAcknowledge) {
        SetUp();
        StartSample(0x8F, 0x00, 0x00);
        Tick();
        ASSERT_TRUE(Cpu::cpu.pendingInterrupts & kIrqDmc);
        Write(address, 0x00);
        EXPECT_FALSE(Cpu::cpu.pendingInterrupts & kIrqDmc) << std::hex << address;
        EXPECT_FALSE(apu.interruptFlags & Apu::kInterruptDmc) << std::hex << address;
    }
}

TEST_F(ApuTest, DmcAddressWrapsToTheStartOfCartridgeSpace) {
    StartSample(0x0F, 0xFF, 0x04);  // $FFC0, 65 bytes
    Ticks(54 * 8 * 66);
    ASSERT_EQ(sampleReads.size(), 4u * 65);
    // From $FFC0 there are 64 bytes up to $FFFF, so byte 63 is the last before the wrap and byte
    // 64 comes from $8000, not from $C000 where samples begin.
    EXPECT_EQ(sampleReads[4 * 63], 0xFFFF);
    EXPECT_EQ(sampleReads[4 * 64], 0x8000);
}

TEST_F(ApuTest, DirectLoadAndStepsStayWithinSevenBits) {
    struct Case {
        uint8_t direct;  // $4011
        uint8_t sample;  // every bit the same
        uint8_t afterFirstStep;
    };
    // A step that would leave 0-127 is skipped, not cut to the limit: 125 goes to 127, but 126
    // stays 126, and 1 stays 1 while 2 goes to 0.
    const Case kCases[] = {
        {0xFF, 0xFF, 127},                                      // 0xFF loads 127; +2 would pass the top
        {0x7D, 0xFF, 127}, {0x7E, 0xFF, 126}, {0x01, 0x00, 1},  // -2 would pass the bottom
        {0x02, 0x00, 0},   {0x40, 0x00, 62},
    };
    for (const Case& c : kCases) {
        SetUp();
        memset(sampleMemory, c.sample, sizeof sampleMemory);
        Write(0x4011, c.direct);
        EXPECT_EQ(apu.dmcLevel, c.direct & 0x7F);
        RenderCycles(10);
        EXPECT_EQ(MixedField(SoundAccumulator[5]), kHeldTriangle + (c.direct & 0x7F)) << "heard at once";
        StartSample(0x0F, 0x00, 0x00);
        while (!apu.dmcHasSample) Tick();
        // Taking a byte must not move the level by itself, so it is read once the output unit
        // holds the sample. The loop after this runs until the bit counter leaves 0, the point
        // where the first bit has been applied.
        uint8_t before = apu.dmcLevel;
        while (apu.dmcBitCounter == 0) Tick();
        EXPECT_EQ(before, c.direct & 0x7F);
        EXPECT_EQ(apu.dmcLevel, c.afterFirstStep) << std::hex << int(c.direct);
    }
}

// ---------------------------------------------------------------------------------------------
// Accumulator bounds

TEST_F(ApuTest, RendersStopAtTheEndOfTheAccumulatorAndNeverGoBack) {
    struct Case {
        int32_t offset;
        uint32_t timestamp;
        int32_t index;  // every channel's after the render
    };
    // A render ends at offset + timestamp, but not past 40000: 39990 + 100 stops at 40000, while
    // 100 + 200 ends at 300.
    const Case kCases[] = {{39990, 100, 40000}, {0, 50000, 40000}, {40000, 5, 40000}, {100, 200, 300}};
    for (const Case& c : kCases) {
        SetUp();
        // Together with the held triangle this keeps the last entry nonzero even when the pulse is
        // on a low step, so a nonzero word there proves that the render got that far.
        Write(0x4011, 0x20);
        Write(0x4015, 0x0F);
        Write(0x4000, 0xBF);
        Write(0x4002, 0x08);
        Write(0x4003, 0x08);
        memset(SoundAccumulator, 0, sizeof SoundAccumulator);
        SoundOffset = c.offset;
        cycleTimestamp = c.timestamp;
        ApuRenderChannels();
        for (int32_t next : apu.nextEntry) EXPECT_EQ(next, c.index);
        EXPECT_NE(SoundAccumulator[c.index - 1], 0u);
        // A later render with an earlier end leaves the index and the entries alone.
        uint32_t last = SoundAccumulator[c.index - 1];
        cycleTimestamp = 0;
        SoundOffset = 0;
        ApuRenderChannels();
        for (int32_t next : apu.nextEntry) EXPECT_EQ(next, c.index);
        EXPECT_EQ(SoundAccumulator[c.index - 1], last);
    }
}

// ---------------------------------------------------------------------------------------------
// Save states

// Plays every channel, then saves a section, patches a field in the file, loads it into a fresh
// unit and runs a frame.
TEST_F(ApuTest, RestoredFieldsOutOfRangeStillRunAFrameInRange) {
    struct Patch {
        const char* tag;
        uint32_t size;
        uint32_t value;
    };
    struct Case {
        const char* name;
        Patch patches[2];
    };
    const Case kCases[] = {
        {"E0SP $FF, constant volume", {{"E0SP", 1, 0xFF}, {"E0MO", 1, 0x01}}},
        {"E2DV $FF, decay", {{"E2DV", 1, 0xFF}, {"E2MO", 1, 0xFE}}},
        {"5ACC $80000000 with a sample", {{"5ACC", 4, 0x80000000}, {"5HVS", 1, 1}}},
        {"FHCN $80000000", {{"FHCN", 4, 0x80000000}, {"FCNT", 1, 0xFF}}},
        {"FHCN $7FFFFFFF", {{"FHCN", 4, 0x7FFFFFFF}, {"IQFM", 1, 0xFF}}},
        {"RWDA $FF, 5ADD $FFFFFFFF", {{"RWDA", 1, 0xFF}, {"5ADD", 4, 0xFFFFFFFF}}},
    };
    for (const Case& c : kCases) {
        SetUp();
        memset(sampleMemory, 0x55, sizeof sampleMemory);
        Write(0x4015, 0x1F);
        Write(0x4000, 0x9F);
        Write(0x4002, 0x40);
        Write(0x4003, 0x08);
        Write(0x4008, 0x7F);
        Write(0x400A, 0x10);
        Write(0x400B, 0x08);
        Write(0x400C, 0x0F);
        Write(0x400F, 0x08);
        Write(0x4010, 0x4F);
        Write(0x4011, 0x40);
        Write(0x4015, 0x1F);
        Ticks(2000);
        for (const Patch& patch : c.patches) {
            // The patch goes into the running unit just before the section is written, so the file
            // carries it. The copy takes the first `size` bytes of the value, which on a
            // little-endian host are its low bytes.
            const StateField* field = FindStateField(apuStateFields, patch.tag, patch.size);
            ASSERT_NE(field, nullptr) << patch.tag;
            memcpy(field->data, &patch.value, patch.size);
        }
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_GT(WriteStateSection(file, 5, apuStateFields), 0u);
        rewind(file);
        uint32_t sectionSize = ReadSectionHeader(file);

        // Starts from a freshly powered unit, so what runs afterwards comes from the section and
        // not from the registers written above.
        SetUp();
        ASSERT_TRUE(ReadStateSection(file, apuStateFields, sectionSize)) << c.name;
        fclose(file);
        ApuAfterStateLoad();
        // ApuAfterStateLoad has to bring countdowns back into range whatever the section held. Two
        // sequencer periods are allowed because the mode with bit 7 has one gap of that length.
        EXPECT_GE(apu.dmcTimer, 1) << c.name;
        EXPECT_LE(apu.dmcTimer, apu.dmcPeriod) << c.name;
        EXPECT_GE(apu.sequencerCountdown, 1) << c.name;
        EXPECT_LE(apu.sequencerCountdown, 2 * Apu::kSequencerPeriodNtsc) << c.name;

        memset(SoundAccumulator, 0, sizeof SoundAccumulator);
        // Compared after each cycle: an index may stand still or move forward, but going back
        // would add a channel to the same entries twice.
        int32_t previous[Apu::kChannelCount];
        memcpy(previous, apu.nextEntry, sizeof previous);
        for (int cycle = 0; cycle < 29781; ++cycle) {
            Tick();
            for (int channel = 0; channel < Apu::kChannelCount; ++channel) {
                ASSERT_GE(apu.nextEntry[channel], previous[channel]) << c.name << " channel " << channel;
                ASSERT_LE(apu.nextEntry[channel], kSoundAccumulatorEntries) << c.name;
                previous[channel] = apu.nextEntry[channel];
            }
        }
        ApuRenderChannels();
        for (int i = 0; i < kSoundAccumulatorEntries; ++i) {
            // The largest sums the channels can reach with levels in range: 15 + 15 for the pulses
            // and 45 + 30 + 127 = 202 for the rest. A level restored out of range would exceed
            // them or spill into the neighbouring field or the unused low 18 bits.
            ASSERT_LE(PulseField(SoundAccumulator[i]), 30u) << c.name << " entry " << i;
            ASSERT_LE(MixedField(SoundAccumulator[i]), 202u) << c.name << " entry " << i;
            ASSERT_EQ(SoundAccumulator[i] & 0x3FFFF, 0u) << c.name << " entry " << i;
        }
        // The sequencer still runs: the pulse and triangle lengths were clocked.
        EXPECT_LT(apu.lengthCounter[0], 254u) << c.name;
        EXPECT_LT(apu.lengthCounter[2], 254u) << c.name;
    }
}

TEST_F(ApuTest, SweepSettingsAfterASaveSurviveItsLoad) {
    Write(0x4001, 0x81);  // add, shift 1
    Write(0x4002, 0x00);
    Write(0x4003, 0x01);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_GT(WriteStateSection(file, 5, apuStateFields), 0u);
    Write(0x4001, 0x8A);  // negate, shift 2: overwritten by the load
    rewind(file);
    // The header is read while the argument is evaluated, before ReadStateSection starts, so the
    // file already stands at the first field.
    ASSERT_TRUE(ReadStateSection(file, apuStateFields, ReadSectionHeader(file)));
    fclose(file);
    ApuAfterStateLoad();
    EXPECT_EQ(apu.pulsePeriod[0], 0x100u);
    // The restored $4001 byte adds, with the saved shift of 1.
    ClockFrame();
    // 0x100 + 0x80 = 0x180. Had the later 0x8A survived, the first pulse would subtract 0x40 and
    // one more and end at 0x0BF.
    EXPECT_EQ(apu.pulsePeriod[0], 0x100u + (0x100 >> 1));
}

// ---------------------------------------------------------------------------------------------
// In the machine

uint8_t program[0x8000];

uint8_t ReadProgram(uint16_t address) {
    return program[address & 0x7FFF];
}

void ProgramBoardEvent(int event) {
    // Answers only the power event; others pass without effect.
    if (event == kGamePower) SetReadHandler(0x8000, 0xFFFF, ReadProgram);
}

int ProgramProbe(MemoryFile* file, const char*) {
    // The size is checked first, so a shorter file is not compared past its end. Returns 1 for the
    // seven-byte marker and -1 for anything else.
    if (file->size < 7 || memcmp(file->data, "KLSOUND", 7) != 0) return -1;
    gameEventHook = ProgramBoardEvent;
    return 1;
}

const GameLoaderEntry kProgramLoaders[] = {{"program", ProgramProbe}};

// Runs the sound unit under the whole machine. The loader table is swapped for one with a single
// probe, which recognises the marker file and maps `program` in place of a cartridge.
class ApuMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        savedLoaders_ = gameLoaders;
        savedLoaderCount_ = gameLoaderCount;
        gameLoaders = kProgramLoaders;
        gameLoaderCount = 1;
        test_support::WriteWholeFile(directory_.File("sound.nes"), {'K', 'L', 'S', 'O', 'U', 'N', 'D'});
    }
    // The game is unloaded and the core shut down while the test's loader table is still in force;
    // the saved table goes back last.
    void TearDown() override {
        ApuSetRendering(false);
        UnloadGame();
        ShutdownCore();
        gameLoaders = savedLoaders_;
        gameLoaderCount = savedLoaderCount_;
    }

    // The program at $8000, then a loop on itself; IRQ and NMI return at once.
    void Load(const std::vector<uint8_t>& code) {
        memset(program, 0xEA, sizeof program);
        memcpy(program, code.data(), code.size());
        // The address just behind the code, where a JMP to itself is placed: 15 bytes of code give
        // $800F and the bytes 4C 0F 80. The code and this jump must end before offset 0x7000,
        // where the RTI goes.
        const uint16_t loop = static_cast<uint16_t>(0x8000 + code.size());
        program[code.size()] = 0x4C;
        program[code.size() + 1] = loop & 0xFF;
        program[code.size() + 2] = loop >> 8;
        program[0x7000] = 0x40;  // RTI at $F000
        // The vectors: NMI at $F000, reset at $8000, IRQ at $F000, each low byte first.
        program[0x7FFA] = 0x00, program[0x7FFB] = 0xF0;
        program[0x7FFC] = 0x00, program[0x7FFD] = 0x80;
        program[0x7FFE] = 0x00, program[0x7FFF] = 0xF0;
        ASSERT_NE(LoadGame(directory_.File("sound.nes").c_str()), nullptr);
    }

    test_support::TemporaryDirectory directory_;
    const GameLoaderEntry* savedLoaders_ = nullptr;
    int savedLoaderCount_ = 0;
};

TEST_F(ApuMachineTest, PowerInstallsTheRegistersAndTheCpuDrivesTheSequencer) {
    // LDA #$0F, STA $4015, LDA #$08, STA $4003 (pulse 1 length 254), LDA #$00, STA $4017
    Load({0xA9, 0x0F, 0x8D, 0x15, 0x40, 0xA9, 0x08, 0x8D, 0x03, 0x40, 0xA9, 0x00, 0x8D, 0x17, 0x40});
    for (int frame = 0; frame < 10; ++frame) EmulateFrame(0);
    // Ten frames: about 298,000 cycles, two length clocks per 29,830: 20 clocks.
    EXPECT_NEAR(static_cast<int>(apu.lengthCounter[0]), 254 - 20, 1);
    // The program never reads $4015 and writes $4017 only at its start, so the flag raised since
    // then is still set.
    EXPECT_TRUE(apu.interruptFlags & Apu::kInterruptFrame);
    // $4017 is the sequencer when written but an input port when read, so installing the sound
    // registers must leave its read handler the same as that of $4016.
    EXPECT_EQ(GetReadHandler(0x4016), GetReadHandler(0x4017)) << "the ports keep their reads";
}

TEST_F(ApuMachineTest, PatchedStatesRunWholeFrames) {
    struct Case {
        const char* tag;
        uint32_t size;
        uint32_t value;
        const char* companion;  // a one-byte field set to 1 with it
    };
    const Case kCases[] = {
        {"E0SP", 1, 0xFF, "E0MO"},
        {"5ACC", 4, 0x80000000, "5HVS"},
        {"FHCN", 4, 0x80000000, "FCNT"},
    };
    // LDA #$1F, STA $4015, LDA #$BF, STA $4000, LDA #$40, STA $4002, LDA #$08, STA $4003,
    // LDA #$4F, STA $4010
    Load({0xA9, 0x1F, 0x8D, 0x15, 0x40, 0xA9, 0xBF, 0x8D, 0x00, 0x40, 0xA9, 0x40, 0x8D,
          0x02, 0x40, 0xA9, 0x08, 0x8D, 0x03, 0x40, 0xA9, 0x4F, 0x8D, 0x10, 0x40});
    ApuSetRendering(true);
    ApuSetChannelIndices(0);
    SoundOffset = 0;
    EmulateFrame(0);
    for (const Case& c : kCases) {
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        uint8_t one = 1;
        // Both fields are changed in the running unit, then saved and loaded straight back, so the
        // machine continues from a section that holds them.
        memcpy(FindStateField(apuStateFields, c.tag, c.size)->data, &c.value, c.size);
        memcpy(FindStateField(apuStateFields, c.companion, 1)->data, &one, 1);
        ASSERT_GT(WriteStateSection(file, 5, apuStateFields), 0u);
        rewind(file);
        ASSERT_TRUE(ReadStateSection(file, apuStateFields, ReadSectionHeader(file)));
        fclose(file);
        ApuAfterStateLoad();
        for (int frame = 0; frame < 3; ++frame) {
            EmulateFrame(0);
            for (int32_t next : apu.nextEntry) ASSERT_LE(next, kSoundAccumulatorEntries) << c.tag;
            // Indices do not go back during a render, so without this the next frame would only
            // add entries behind the end of the last one.
            ApuSetChannelIndices(SoundOffset);  // as the pipeline does after mixing
        }
        EXPECT_LE(apu.envelope[0].volume, 15) << c.tag;
        EXPECT_GT(apu.sequencerCountdown, 0) << c.tag;
        // Measured against the period in force, since the machine and not the test chose the
        // region here.
        EXPECT_LE(apu.sequencerCountdown, 2 * apu.sequencerPeriod) << c.tag;
    }
}

}  // namespace
