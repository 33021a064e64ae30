// The boards hand their sound registers to the chips: VRC6 on 24 and 26 (address lines 0 and 1
// swapped), MMC5, Namco 106 on 19 and FME-07 on 69; and the registers a state brings back play.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_harness.h"
#include "sound/sound_pipeline.h"

namespace {

using namespace board_harness;

class ChipSoundBoards : public BoardHarness {
  protected:
    void SetUp() override {
        BoardHarness::SetUp();
        SetSoundRate(48000);
    }
    void TearDown() override {
        BoardHarness::TearDown();
        SetSoundRate(0);
    }
    // The chip's level farthest from 0 in the entries of the last 64 cycles run.
    static int ExtremeLevel() {
        if (!expansionSound.fill) return 0;
        expansionSound.fill();
        int64_t end = std::min<int64_t>(static_cast<int64_t>(SoundOffset) + cycleTimestamp, kSoundAccumulatorEntries);
        int extreme = 0;
        for (int64_t entry = std::max<int64_t>(end - 64, 0); entry < end; ++entry)
            if (std::abs(ExpansionSoundBuffer[entry]) > std::abs(extreme)) extreme = ExpansionSoundBuffer[entry];
        return extreme;
    }
};

// Namco 106 sound RAM through the address and data ports.
std::vector<Op> NamcoPort(uint8_t address, std::vector<uint8_t> bytes) {
    std::vector<Op> ops = {W(0xF800, 0x80 | address)};
    for (uint8_t value : bytes) ops.push_back(W(0x4800, value));
    return ops;
}
std::vector<Op> Join(std::vector<std::vector<Op>> parts) {
    std::vector<Op> ops;
    for (const std::vector<Op>& part : parts) ops.insert(ops.end(), part.begin(), part.end());
    return ops;
}

TEST_F(ChipSoundBoards, RegistersReachTheChipsAndComeBackFromStates) {
    struct Case {
        const char* name;
        int mapper;
        std::vector<Op> ops;
        int level;
    };
    // Pulse 1 in constant-output mode at volume 15, then its enable.
    const std::vector<Op> vrc6Constant = {W(0x9000, 0x8F)};
    // Channel 7 alone, frequency 0 at sample 0 = 15, volume 15.
    const std::vector<Op> namcoVoice =
        Join({NamcoPort(0x00, {0xFF}), NamcoPort(0x78, {0, 0, 0, 0, 0xE0, 0, 0, 0x0F}), {W(0xE000, 0)}});
    const Case kCases[] = {
        {"24: $9002 enables pulse 1", 24, Join({vrc6Constant, {W(0x9002, 0x80)}}), 15 * 128},
        {"24: $9001 is the period", 24, Join({vrc6Constant, {W(0x9001, 0x80)}}), 0},
        {"26: lines 0 and 1 swapped, $9001 enables", 26, Join({vrc6Constant, {W(0x9001, 0x80)}}), 15 * 128},
        {"26: $9002 is the period", 26, Join({vrc6Constant, {W(0x9002, 0x80)}}), 0},
        // 26: $B002 is the period's low byte, $B001 the enable and high bits; a step lasts 8192 cycles.
        {"26: sawtooth $B000 rate, $B002 period, $B001 enable",
         26,
         {W(0xB000, 42), W(0xB002, 0xFF), W(0xB001, 0x8F)},
         5 * 128},
        {"24: VRC6 registers come back from a state", 24,
         Join({vrc6Constant, {W(0x9002, 0x80), SaveState(), W(0x9000, 0x81), LoadState()}}), 15 * 128},
        {"5: $5011 raw output", 5, {W(0x5011, 0x10)}, -0x10 * 32},
        {"5: raw output muted by $5010 bit 6", 5, {W(0x5011, 0x10), W(0x5010, 0x40), Cycles(100)}, 0},
        {"5: MMC5 sound registers come back from a state",
         5,
         {W(0x5011, 0x10), SaveState(), W(0x5011, 0x00), LoadState(), W(0x5000, 0)},
         -0x10 * 32},
        {"19: channel 7 through $F800 and $4800", 19, namcoVoice, -2 * ((15 * 576716 * 15) >> 16)},
        {"19: sound RAM and its decoding come back from a state", 19,
         Join({namcoVoice, {SaveState()}, NamcoPort(0x7F, {0x00}), {Cycles(100), LoadState(), Cycles(100)}}),
         -2 * ((15 * 576716 * 15) >> 16)},
        {"19: volume 0 silences it", 19, Join({namcoVoice, NamcoPort(0x7F, {0x00}), {Cycles(100)}}), 0},
        // After power every tone is enabled at period 0 and volume 0: a volume makes it sound.
        {"69: $C000 selects, $E000 writes", 69, {W(0xC000, 8), W(0xE000, 0x0F), Cycles(100)}, 15 * 96},
        {"69: register 7 = $FF silences",
         69,
         {W(0xC000, 8), W(0xE000, 0x0F), W(0xC000, 7), W(0xE000, 0xFF), Cycles(100)},
         0},
        {"69: $8000 and $A000 stay the board's", 69, {W(0x8000, 8), W(0xA000, 0x0F), Cycles(100)}, 0},
    };
    for (const Case& c : kCases) {
        ASSERT_TRUE(Load({.mapper = c.mapper, .prgKiB = 256, .chrKiB = 128})) << c.name << "\n" << loaderOutput_;
        ASSERT_TRUE(SoundGenerationOn()) << c.name;
        cycleTimestamp = 0;
        for (const Op& op : c.ops) {
            Apply(op);
            if (HasFatalFailure()) return;
        }
        Advance(4);
        EXPECT_EQ(ExtremeLevel(), c.level) << c.name;
    }
}

}  // namespace
