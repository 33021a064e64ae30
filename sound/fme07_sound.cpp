// Sunsoft FME-07: three square-wave tone channels of the chip's 16 registers; its noise and
// envelope registers are kept but make no sound.
#include "sound/chip_render.h"
#include "sound/expansion_chips.h"

namespace {

constexpr int kChannels = 3;
constexpr int kToneDisable = 7;  // bit n set: channel n silent
constexpr int kFirstVolume = 8;
constexpr int kLevelStep = 96;
constexpr int32_t kCyclesPerPeriodStep = 16;

struct Channel {
    int32_t countdown;  // CPU cycles to the next flip
    uint8_t output;     // 0 or 1
    int32_t nextEntry;
};

struct Chip {
    uint8_t registers[16];
    uint8_t select;  // the register $E000 writes
    Channel channels[kChannels];
};
Chip chip;

void Render(int index, int32_t end) {
    Channel& c = chip.channels[index];
    int32_t begin = ChipRenderBegin(c.nextEntry);
    if (end <= begin) return;
    // A disabled channel keeps its countdown and output, so its wave resumes where it stood;
    // nextEntry still moves on below, so the silent cycles are not rendered later.
    if (!(chip.registers[kToneDisable] >> index & 1)) {
        int level = (chip.registers[kFirstVolume + index] & 0x0F) * kLevelStep;
        int32_t period = chip.registers[2 * index] | (chip.registers[2 * index + 1] & 0x0F) << 8;
        for (int32_t entry = begin; entry < end; ++entry) {
            if (c.output) AddExpansionLevel(entry, level);
            if (c.countdown >= 2) {
                --c.countdown;
            } else {
                c.output ^= 1;
                // The flip comes when the countdown is at 1 or below, so the reload is the exact
                // length of a half wave: period 100 gives 101 x 16 = 1616 cycles, and period 0
                // gives 16 rather than 0.
                c.countdown = (period + 1) * kCyclesPerPeriodStep;
            }
        }
    }
    c.nextEntry = end;
}

void Fill() {
    int32_t end = ChipRenderEnd();
    for (int index = 0; index < kChannels; ++index) Render(index, end);
}

void Sync(int32_t offset) {
    for (Channel& c : chip.channels) c.nextEntry = offset;
}

}  // namespace

void Fme07SoundPower() {
    chip = {};
    expansionSound.fill = Fill;
    expansionSound.sync = Sync;
}

void Fme07SoundSelect(uint16_t /*address*/, uint8_t value) {
    chip.select = value & 0x0F;
}

void Fme07SoundWrite(uint16_t /*address*/, uint8_t value) {
    int reg = chip.select;
    // Rendering comes before the register changes, as the cycles already past belong to the old
    // value. Only channels that read the register need it; 6 and 11 to 15 are read by none.
    if (SoundGenerationOn()) {
        int32_t end = ChipRenderEnd();
        if (reg == kToneDisable) {
            for (int index = 0; index < kChannels; ++index) Render(index, end);
        } else if (reg < 2 * kChannels) {
            // Period registers go in pairs, low byte then high four bits: 4 and 5 both belong to
            // channel 2.
            Render(reg / 2, end);
        } else if (reg >= kFirstVolume && reg < kFirstVolume + kChannels) {
            Render(reg - kFirstVolume, end);
        }
    }
    chip.registers[reg] = value;
}
