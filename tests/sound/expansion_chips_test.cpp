// The cartridge sound chips' channels (VRC6, MMC5, Namco 106, FME-07), driven through their
// register entry points and rendered into the expansion buffer as the pipeline's fill hook does.
#include "sound/expansion_chips.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boards/mapper_framework.h"
#include "core/machine.h"
#include "sound/sound_pipeline.h"

namespace {

struct Write {
    uint16_t address;
    uint8_t value;
};

class ChipSound : public ::testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void TearDown() override {
        if (coreSettings.soundRate) {
            coreSettings.soundRate = 0;
            RebuildSound();
        }
        Clear();
    }
    static void Clear() {
        ClearExpansionSound();
        memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
        memset(OldMapper::old.memory.mapperBytes, 0, sizeof OldMapper::old.memory.mapperBytes);
        SoundOffset = 0;
        cycleTimestamp = 0;
    }

    // The chip's levels in the entries of the first `cycles` CPU cycles of the frame.
    static std::vector<int> Render(int cycles) {
        cycleTimestamp = static_cast<uint32_t>(cycles);
        EXPECT_NE(expansionSound.fill, nullptr);
        if (expansionSound.fill) expansionSound.fill();
        return std::vector<int>(ExpansionSoundBuffer, ExpansionSoundBuffer + cycles);
    }

    // Runs of equal levels: (level, entries).
    static std::vector<std::pair<int, int>> Runs(const std::vector<int>& levels) {
        std::vector<std::pair<int, int>> runs;
        for (int level : levels) {
            if (runs.empty() || runs.back().first != level)
                runs.push_back({level, 1});
            else
                ++runs.back().second;
        }
        return runs;
    }

    uint8_t namcoRam_[128] = {};
};

// ---- VRC6 ----

TEST_F(ChipSound, Vrc6PulseSoundsOnTheStepsAboveItsDuty) {
    struct Case {
        uint8_t control;      // $9000
        const char* pattern;  // per step 0-15: '#' sounding
        int level;
    };
    const Case kCases[] = {
        {0x7F, "........########", 15 * 128},  // duty 7: steps 8-15
        {0x0F, ".###############", 15 * 128},  // duty 0: steps 1-15
        {0x35, "....############", 5 * 128},   // duty 3
        {0xF9, "################", 9 * 128},   // constant output ignores the duty
    };
    for (const Case& c : kCases) {
        Clear();
        Vrc6SoundPower();
        // Period 3: a step lasts 4 cycles; the first cycle is step 0, the first reload comes with it.
        for (Write w : {Write{0x9000, c.control}, Write{0x9001, 3}, Write{0x9002, 0x80}})
            Vrc6SoundWrite(w.address, w.value);
        std::vector<int> levels = Render(1 + 16 * 4 * 2);
        std::string seen;
        for (int step = 1; step <= 16; ++step) {
            // Every entry of a step agrees with its first one.
            int first = levels[1 + (step - 1) * 4];
            for (int k = 1; k < 4; ++k) EXPECT_EQ(levels[1 + (step - 1) * 4 + k], first) << int{c.control};
            EXPECT_TRUE(first == 0 || first == c.level) << int{c.control} << ": " << first;
            seen += first ? '#' : '.';
        }
        // Steps 1..15 then 0; the first entry is step 0 too.
        std::string expected = std::string(c.pattern + 1) + c.pattern[0];
        EXPECT_EQ(seen, expected) << int{c.control};
        EXPECT_EQ(levels[0] != 0, c.pattern[0] == '#') << int{c.control};
        // The second lap repeats the first.
        for (int e = 1; e < 65; ++e) EXPECT_EQ(levels[e + 64], levels[e]) << int{c.control} << " entry " << e;
    }
}

TEST_F(ChipSound, Vrc6SawtoothStepsItsAccumulatorSevenTimes) {
    struct Case {
        uint8_t rate;
        int period;
        std::vector<int> values;  // (accumulator >> 3) & 31 at steps 0-6
    };
    const Case kCases[] = {
        {42, 0, {0, 5, 10, 15, 21, 26, 31}},  // 252 just before the reset
        {8, 2, {0, 1, 2, 3, 4, 5, 6}},
        {63, 1, {0, 7, 15, 23, 31, 7, 15}},  // 315 and 378 wrap in the 8-bit accumulator
    };
    for (const Case& c : kCases) {
        Clear();
        Vrc6SoundPower();
        for (Write w : {Write{0xB000, c.rate}, Write{0xB001, static_cast<uint8_t>(c.period)}, Write{0xB002, 0x80}})
            Vrc6SoundWrite(w.address, w.value);
        const int stepCycles = (c.period + 1) * 2;
        std::vector<int> levels = Render(1 + 14 * stepCycles);
        // Entry 0 is step 0; then each step lasts (period + 1) x 2 cycles.
        EXPECT_EQ(levels[0], 0) << int{c.rate};
        for (int lap = 0; lap < 2; ++lap) {
            for (int k = 0; k < 7; ++k) {
                int step = (k + 1) % 7;
                for (int e = 0; e < stepCycles; ++e) {
                    int entry = 1 + (lap * 7 + k) * stepCycles + e;
                    EXPECT_EQ(levels[entry], c.values[step] * 128) << int{c.rate} << " entry " << entry;
                }
            }
        }
    }
}

TEST_F(ChipSound, Vrc6DisabledChannelAddsNothingAndStandsStill) {
    Vrc6SoundPower();
    for (Write w : {Write{0xA000, 0x3F}, Write{0xA001, 1}, Write{0xA002, 0x00}}) Vrc6SoundWrite(w.address, w.value);
    EXPECT_EQ(Runs(Render(500)), (std::vector<std::pair<int, int>>{{0, 500}}));
    // Enabled in the next frame, it starts where a fresh channel starts: step 0, then step 1.
    SoundOffset = 0;
    expansionSound.sync(0);
    memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
    Vrc6SoundWrite(0xA002, 0x80);
    std::vector<std::pair<int, int>> runs = Runs(Render(1 + 32));
    // Duty 3: steps 0-3 silent (1 + 3 x 2 entries), steps 4-15 at 15 x 128.
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 7}, {1920, 24}, {0, 2}}));
}

// ---- MMC5 ----

TEST_F(ChipSound, Mmc5PulseWaitsForItsHighPeriodWriteAfterBeingEnabled) {
    struct Case {
        const char* name;
        std::vector<Write> writes;
        bool sounds;
    };
    const Case kCases[] = {
        {"enabled, period low only", {{0x5000, 0xBF}, {0x5002, 0x20}, {0x5015, 0x03}}, false},
        {"enabled, then $5003", {{0x5000, 0xBF}, {0x5002, 0x20}, {0x5015, 0x03}, {0x5003, 0x00}}, true},
        {"pulse 2 with $5007", {{0x5004, 0xBF}, {0x5006, 0x20}, {0x5015, 0x03}, {0x5007, 0x00}}, true},
        {"pulse 2 with $5003 only", {{0x5004, 0xBF}, {0x5006, 0x20}, {0x5015, 0x03}, {0x5003, 0x00}}, false},
        {"$5015 clears the running bit", {{0x5000, 0xBF}, {0x5002, 0x20}, {0x5003, 0x00}, {0x5015, 0x02}}, false},
        {"period 6 is too short", {{0x5000, 0xBF}, {0x5002, 0x06}, {0x5003, 0x00}}, false},
        {"period 7 sounds", {{0x5000, 0xBF}, {0x5002, 0x07}, {0x5003, 0x00}}, true},
    };
    for (const Case& c : kCases) {
        Clear();
        Mmc5SoundPower();
        for (Write w : c.writes) Mmc5SoundWrite(w.address, w.value);
        int lowest = 0;
        for (int level : Render(2000)) lowest = std::min(lowest, level);
        EXPECT_EQ(lowest, c.sounds ? -15 * 256 : 0) << c.name;
    }
}

TEST_F(ChipSound, Mmc5PulseDutyWidthsAndRawOutputSubtract) {
    const int kWidths[4] = {1, 2, 4, 6};
    for (int duty = 0; duty < 4; ++duty) {
        Clear();
        Mmc5SoundPower();
        // Period 7: a duty step lasts 16 cycles.
        for (Write w : {Write{0x5000, static_cast<uint8_t>(duty << 6 | 9)}, Write{0x5002, 7}, Write{0x5003, 0}})
            Mmc5SoundWrite(w.address, w.value);
        std::vector<int> levels = Render(1 + 128 * 4);
        int sounding = 0;
        for (int e = 1; e < 1 + 128 * 4; ++e) {
            EXPECT_TRUE(levels[e] == 0 || levels[e] == -9 * 256) << duty << " entry " << e;
            sounding += levels[e] != 0;
        }
        EXPECT_EQ(sounding, kWidths[duty] * 16 * 4) << "duty " << duty;
    }
    struct Raw {
        uint8_t control, value;
        int level;
    };
    for (Raw raw : {Raw{0x00, 0x40, -0x40 * 32}, Raw{0x00, 0xFF, -0xFF * 32}, Raw{0x40, 0x40, 0}, Raw{0x01, 0, 0}}) {
        Clear();
        Mmc5SoundPower();
        Mmc5SoundWrite(0x5010, raw.control);
        Mmc5SoundWrite(0x5011, raw.value);
        EXPECT_EQ(Runs(Render(300)), (std::vector<std::pair<int, int>>{{raw.level, 300}}))
            << int{raw.control} << " " << int{raw.value};
    }
}

TEST_F(ChipSound, Mmc5JoinsTheMixAtItsFirstWriteAndKeepsItsRegistersAcrossRebuilds) {
    Mmc5SoundPower();
    EXPECT_EQ(expansionSound.fill, nullptr);
    EXPECT_NE(expansionSound.sync, nullptr);
    EXPECT_NE(expansionSound.reconfigure, nullptr);
    Mmc5SoundWrite(0x5015, 0);
    EXPECT_NE(expansionSound.fill, nullptr);
    // A new pipeline (another rate) restarts the channels but keeps what the game wrote.
    Mmc5SoundWrite(0x5011, 0x10);
    coreSettings.soundRate = 44100;
    RebuildSound();
    ASSERT_TRUE(SoundGenerationOn());
    EXPECT_EQ(Runs(Render(100)), (std::vector<std::pair<int, int>>{{-0x10 * 32, 100}}));
}

// ---- Namco 106 ----

class NamcoSound : public ChipSound {
  protected:
    void Port(int address, uint8_t value) {
        Namco106SoundAddressWrite(0xF800, static_cast<uint8_t>(address));
        Namco106SoundDataWrite(0x4800, value);
    }
    // Samples 0, 1, 2 ... 15, 0, 1 ... in the first 64 sample positions.
    void RampWave() {
        for (int k = 0; k < 32; ++k) namcoRam_[k] = static_cast<uint8_t>((2 * k & 15) | ((2 * k + 1) & 15) << 4);
    }
    // One sample step per update, a 32-sample wave from position 0.
    void Voice(int channel, uint8_t lengthAndKey, uint8_t volume) {
        int base = 0x40 + 8 * channel;
        Port(base + 0, 0x00);
        Port(base + 2, 0x00);
        Port(base + 4, static_cast<uint8_t>(lengthAndKey | 2));  // frequency 2^17
        Port(base + 6, 0);
        if (channel < 7) Port(base + 7, volume);
    }
};

// The output of a channel at full volume for a sample, per half cycle.
int NamcoOutput(int volume, int sample) {
    return static_cast<int>((static_cast<uint32_t>(volume) * 576716u * static_cast<uint32_t>(sample)) >> 16);
}

TEST_F(NamcoSound, ActiveChannelsAreTheLastOnesAndStepEveryFifteenHalfCyclesEach) {
    struct Case {
        uint8_t countBits;  // $7F bits 4-6
        int channel;
        int updateHalfCycles;  // 0: silent
    };
    std::vector<Case> cases;
    for (int channel = 0; channel < 8; ++channel) cases.push_back({0x70, channel, 120});
    cases.push_back({0x00, 7, 15});
    cases.push_back({0x00, 0, 0});
    cases.push_back({0x30, 4, 60});
    cases.push_back({0x30, 3, 0});
    for (const Case& c : cases) {
        Clear();
        memset(namcoRam_, 0, sizeof namcoRam_);
        RampWave();
        Namco106SoundPower(namcoRam_);
        Port(0x7F, static_cast<uint8_t>(c.countBits | (c.channel == 7 ? 15 : 0)));
        Voice(c.channel, 0xE0, 15);
        std::vector<int> levels = Render(1000);
        std::string label = std::to_string(c.countBits) + " channel " + std::to_string(c.channel);
        if (!c.updateHalfCycles) {
            EXPECT_EQ(Runs(levels), (std::vector<std::pair<int, int>>{{0, 1000}})) << label;
            continue;
        }
        // Half cycle 0 still subtracts the silence before the first step; after that every
        // update moves one sample up the ramp.
        // Half cycle h is played by the output of the updates before it: none at h = 0 (the
        // first update comes at the end of it), then one more every u half cycles. A cycle holds
        // two half cycles.
        const int u = c.updateHalfCycles;
        auto played = [u](int half) { return NamcoOutput(15, (half == 0 ? 0 : (half - 1) / u + 1) % 16); };
        for (int entry = 0; entry < 1000; ++entry)
            ASSERT_EQ(levels[entry], -(played(2 * entry) + played(2 * entry + 1))) << label << " entry " << entry;
    }
}

// Channels sound independently: with two of them stepping at different half cycles (the
// second keyed later, at another volume and wave length) the chip gives the sum of what each
// gives alone, entry for entry; and the levels do not depend on how often they are brought up
// to date (every register write does it).
TEST_F(NamcoSound, TwoChannelsOutOfStepSoundAsTheSumOfEachAloneInAnyPieces) {
    auto play = [this](bool first, bool second, int piece) {
        Clear();
        memset(namcoRam_, 0, sizeof namcoRam_);
        RampWave();
        Namco106SoundPower(namcoRam_);
        Port(0x7F, 0x70);
        if (first) Voice(6, 0xE0, 15);
        for (int cycles = piece; cycles < 333; cycles += piece) Render(cycles);
        Render(333);
        if (second) Voice(3, 0xE0 | 5 << 2, 9);
        for (int cycles = 333 + piece; cycles < 3000; cycles += piece) Render(cycles);
        return Render(3000);  // the entries before stay as rendered
    };
    std::vector<int> both = play(true, true, 3000), first = play(true, false, 3000);
    std::vector<int> second = play(false, true, 3000);
    int heard = 0;
    for (size_t entry = 0; entry < both.size(); ++entry) {
        ASSERT_EQ(both[entry], static_cast<int16_t>(first[entry] + second[entry])) << "entry " << entry;
        heard += first[entry] != 0 && second[entry] != 0;
    }
    EXPECT_GT(heard, 1000);  // both channels were heard together most of the time
    for (int piece : {1, 7, 60, 61})
        EXPECT_EQ(play(true, true, piece), both) << "brought up to date every " << piece << " cycles";
}

TEST_F(NamcoSound, KeyBitsAndVolumeMustBothBeSet) {
    struct Case {
        uint8_t lengthAndKey;  // register +4 without the frequency bits
        uint8_t volume;
        bool sounds;
    };
    const Case kCases[] = {{0x00, 15, false}, {0x1C, 15, false}, {0x20, 15, true}, {0xE0, 0, false}, {0xE0, 1, true}};
    for (const Case& c : kCases) {
        Clear();
        memset(namcoRam_, 0, sizeof namcoRam_);
        RampWave();
        Namco106SoundPower(namcoRam_);
        Port(0x7F, 0x70);
        Voice(0, c.lengthAndKey, c.volume);
        bool heard = false;
        for (int level : Render(600)) heard |= level != 0;
        EXPECT_EQ(heard, c.sounds) << int{c.lengthAndKey} << " volume " << int{c.volume};
    }
}

TEST_F(NamcoSound, LengthCodeShortensTheWave) {
    // Length code 7: four samples, so the ramp repeats 1, 2, 3, 0.
    RampWave();
    Namco106SoundPower(namcoRam_);
    Port(0x7F, 0x0F);
    Voice(7, 0xE0 | 7 << 2, 15);
    std::vector<int> levels = Render(200);
    // One channel steps every 15 half cycles; update k plays through half cycles 15(k-1)+1 .. 15k,
    // so the cycle holding half cycle 15(k-1)+8 carries it in both halves.
    std::vector<int> seen, expected;
    for (int update = 1; update <= 24; ++update) {
        seen.push_back(-levels[(15 * (update - 1) + 8) / 2] / 2);
        expected.push_back(NamcoOutput(15, update % 4));
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(NamcoSound, DataPortStepsTheAddressWithinTheRam) {
    Namco106SoundPower(namcoRam_);
    Namco106SoundAddressWrite(0xF800, 0xFE);  // $7E with auto-increment
    for (uint8_t value : {0x11, 0x22, 0x33}) Namco106SoundDataWrite(0x4800, value);
    EXPECT_EQ(namcoRam_[0x7E], 0x11);
    EXPECT_EQ(namcoRam_[0x7F], 0x22);
    EXPECT_EQ(namcoRam_[0x00], 0x33);
    Namco106SoundAddressWrite(0xF800, 0xFF);
    EXPECT_EQ(Namco106SoundDataRead(0x4800), 0x22);
    EXPECT_EQ(Namco106SoundDataRead(0x4800), 0x33);
    Namco106SoundAddressWrite(0xF800, 0x05);  // no increment
    Namco106SoundDataWrite(0x4800, 0x44);
    Namco106SoundDataWrite(0x4800, 0x55);
    EXPECT_EQ(namcoRam_[0x05], 0x55);
    EXPECT_EQ(namcoRam_[0x06], 0x00);
}

// ---- FME-07 ----

TEST_F(ChipSound, Fme07TonesSquareAtTheirPeriodsAndVolumes) {
    struct Case {
        const char* name;
        uint8_t disable;     // register 7
        uint8_t volumes[3];  // registers 8-10
        int channel;         // the one that should sound, -1 none
        int level;
    };
    const Case kCases[] = {
        {"$F8 enables channel 0, $1F is volume 15", 0xF8, {0x1F, 0, 0}, 0, 15 * 96},
        {"$F8 enables channel 1", 0xF8, {0, 0x07, 0}, 1, 7 * 96},
        {"$F8 enables channel 2", 0xF8, {0, 0, 0x3C}, 2, 12 * 96},
        {"bit 0 silences channel 0", 0xF9, {0x0F, 0, 0}, -1, 0},
        {"bit 2 silences channel 2", 0xFC, {0, 0, 0x0F}, -1, 0},
        {"volume 0", 0xF8, {0x10, 0, 0}, -1, 0},
    };
    const int kPeriods[3] = {1, 3, 0x107};  // a half wave lasts (period + 1) x 16 cycles
    for (const Case& c : kCases) {
        Clear();
        Fme07SoundPower();
        auto set = [](int reg, uint8_t value) {
            Fme07SoundSelect(0xC000, static_cast<uint8_t>(reg));
            Fme07SoundWrite(0xE000, value);
        };
        for (int n = 0; n < 3; ++n) {
            set(2 * n, static_cast<uint8_t>(kPeriods[n]));
            set(2 * n + 1, static_cast<uint8_t>(0xF0 | kPeriods[n] >> 8));  // the top nibble is not period
            set(8 + n, c.volumes[n]);
        }
        set(7, c.disable);
        std::vector<std::pair<int, int>> runs = Runs(Render(20000));
        if (c.channel < 0) {
            EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 20000}})) << c.name;
            continue;
        }
        int half = (kPeriods[c.channel] + 1) * 16;
        ASSERT_GE(runs.size(), 4u) << c.name;
        EXPECT_EQ(runs[0], std::make_pair(0, 1)) << c.name;
        for (size_t k = 1; k + 1 < runs.size(); ++k)
            EXPECT_EQ(runs[k], std::make_pair(k % 2 ? c.level : 0, half)) << c.name << " run " << k;
    }
}

// ---- all four: a write while sound is generated renders the cycles before it ----

TEST_F(ChipSound, WritesWhileSoundIsOnRenderTheCyclesBeforeThem) {
    struct Chip {
        const char* name;
        void (*power)(uint8_t* ram);
        std::vector<Write> setup;  // at cycle 0
        Write change;              // at cycle 100
        int before, after;         // levels of entries 1-99 and from 100 + settle on
        int settle;                // cycles until the change is heard
    };
    static uint8_t ram[128];
    auto port = [](uint8_t address, uint8_t value) { return std::vector<Write>{{0xF800, address}, {0x4800, value}}; };
    std::vector<Write> namco = port(0x7F, 0x0F);
    for (auto pair : {port(0x7C, 0xE0), port(0x7E, 0)}) namco.insert(namco.end(), pair.begin(), pair.end());
    const Chip kChips[] = {
        {"VRC6", [](uint8_t*) { Vrc6SoundPower(); }, {{0x9000, 0x8F}, {0x9002, 0x80}}, {0x9000, 0x85}, 1920, 640, 0},
        {"MMC5", [](uint8_t*) { Mmc5SoundPower(); }, {{0x5011, 0x10}}, {0x5011, 0x20}, -512, -1024, 0},
        {"FME-07",
         [](uint8_t*) { Fme07SoundPower(); },
         {{0xC000, 0},
          {0xE000, 0xFF},
          {0xC000, 1},
          {0xE000, 0x0F},
          {0xC000, 7},
          {0xE000, 0xFE},
          {0xC000, 8},
          {0xE000, 15}},
         {0xE000, 5},
         1440,
         480,
         0},
        // The new volume is heard from the channel's next step on, at most 15 half cycles later.
        {"Namco 106",
         [](uint8_t* r) { Namco106SoundPower(r); },
         namco,
         {0x4800, 0x05},
         -2 * NamcoOutput(15, 15),
         -2 * NamcoOutput(5, 15),
         8},
    };
    for (bool soundOn : {true, false}) {
        for (const Chip& chip : kChips) {
            Clear();
            memset(ram, 0xFF, sizeof ram);  // every sample 15
            coreSettings.soundRate = soundOn ? 48000 : 0;
            RebuildSound();
            ASSERT_EQ(SoundGenerationOn(), soundOn);
            chip.power(ram);
            auto write = [&](Write w) {
                if (chip.name[0] == 'V') Vrc6SoundWrite(w.address, w.value);
                if (chip.name[0] == 'M') Mmc5SoundWrite(w.address, w.value);
                if (chip.name[0] == 'F') (w.address < 0xE000 ? Fme07SoundSelect : Fme07SoundWrite)(w.address, w.value);
                if (chip.name[0] == 'N')
                    (w.address >= 0xF800 ? Namco106SoundAddressWrite : Namco106SoundDataWrite)(w.address, w.value);
            };
            for (Write w : chip.setup) write(w);
            if (chip.name[0] == 'N') write({0xF800, 0x7F});  // the change goes to channel 7's volume
            cycleTimestamp = 100;
            write(chip.change);
            std::vector<int> levels = Render(200);
            std::string label = std::string(chip.name) + (soundOn ? ", sound on" : ", sound off");
            for (int e = 1; e < 200; ++e) {
                if (e >= 100 && e < 100 + chip.settle) continue;
                EXPECT_EQ(levels[e], soundOn && e < 100 ? chip.before : chip.after) << label << " entry " << e;
            }
        }
    }
}

// ---- all four: renders stay inside the buffer and never go back ----

TEST_F(ChipSound, RendersStopAtTheBufferEndAndNeverGoBack) {
    static uint8_t ram[128];
    struct Chip {
        const char* name;
        void (*start)();  // power, then a level in every entry
        int level;
    };
    const Chip kChips[] = {
        {"VRC6",
         [] {
             Vrc6SoundPower();
             Vrc6SoundWrite(0x9000, 0x8F);
             Vrc6SoundWrite(0x9002, 0x80);
         },
         1920},
        {"MMC5",
         [] {
             Mmc5SoundPower();
             Mmc5SoundWrite(0x5011, 0x10);
         },
         -512},
        {"Namco 106",  // channel 7 alone, frequency 0, every sample 15, volume 15
         [] {
             memset(ram, 0xFF, sizeof ram);
             ram[0x7C] = 0xE0;
             ram[0x7E] = 0;
             ram[0x7F] = 0x0F;
             ram[0x78] = ram[0x7A] = 0;
             Namco106SoundPower(ram);
         },
         -2 * NamcoOutput(15, 15)},
        {"FME-07",  // period 0: the output flips every 16 cycles, so only the high half counts
         [] {
             Fme07SoundPower();
             Fme07SoundSelect(0xC000, 8);
             Fme07SoundWrite(0xE000, 15);
         },
         1440},
    };
    for (const Chip& chip : kChips) {
        Clear();
        chip.start();
        // A frame that would run past the end fills up to the last entry and no further (the
        // sanitizer watches the buffer's neighbours).
        SoundOffset = kSoundAccumulatorEntries - 100;
        expansionSound.sync(SoundOffset);
        cycleTimestamp = 1000;
        expansionSound.fill();
        bool reached = false;
        for (int entry = kSoundAccumulatorEntries - 50; entry < kSoundAccumulatorEntries; ++entry)
            reached |= ExpansionSoundBuffer[entry] == chip.level;
        EXPECT_TRUE(reached) << chip.name;
        // A next entry ahead of the frame's end stays where it is: nothing before it is written.
        Clear();
        chip.start();
        expansionSound.sync(500);
        cycleTimestamp = 100;
        expansionSound.fill();
        cycleTimestamp = 600;
        expansionSound.fill();
        std::vector<int> levels(ExpansionSoundBuffer, ExpansionSoundBuffer + 700);
        for (int entry = 0; entry < 500; ++entry) ASSERT_EQ(levels[entry], 0) << chip.name << " entry " << entry;
        bool sounded = false;
        for (int entry = 500; entry < 600; ++entry) sounded |= levels[entry] == chip.level;
        EXPECT_TRUE(sounded) << chip.name;
        for (int entry = 600; entry < 700; ++entry) ASSERT_EQ(levels[entry], 0) << chip.name << " entry " << entry;
    }
}

}  // namespace
