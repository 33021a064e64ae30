// Nintendo MMC5 sound: two pulse channels like the console's, without envelope, length counter
// or sweep, and a raw 8-bit output. The pipeline subtracts the buffer, so these subtract their
// levels to come out with the console's polarity.
#include "sound/mmc5_sound.h"

#include "features/state_sections.h"
#include "sound/chip_render.h"
#include "sound/expansion_chips.h"

namespace {

constexpr int kRaw = 2;  // the index of the raw output beside the two pulses
constexpr int kPulseLevelStep = 256;
constexpr int kRawLevelStep = 32;
constexpr int kDutyWidths[4] = {1, 2, 4, 6};  // of eight steps

struct Chip {
    // Saved.
    uint16_t period[2];     // 11 bits
    uint8_t volumeDuty[2];  // $5000, $5004: bits 6-7 duty, bits 0-3 volume
    uint8_t enable;         // last $5015
    uint8_t running;        // bit 0 pulse 1, bit 1 pulse 2: set by $5003/$5007, cleared through $5015
    uint8_t rawValue;       // last $5011
    uint8_t rawControl;     // last $5010: bit 6 set mutes the raw output
    // Not saved.
    int32_t timer[2];      // CPU cycles to the next duty step
    uint8_t dutyStep[2];   // 0-7
    int32_t nextEntry[3];  // pulse 1, pulse 2, raw output
};
Chip chip;

StateField fields[] = {
    Field(&chip.period[0], 2 | kStateMultiByte, "SDW0"),
    Field(&chip.period[1], 2 | kStateMultiByte, "SDW1"),
    Field(chip.volumeDuty, 2, "SDEV"),
    Field(&chip.enable, 1, "SDEN"),
    Field(&chip.running, 1, "SDRU"),
    Field(&chip.rawValue, 1, "SDRW"),
    Field(&chip.rawControl, 1, "SDRC"),
    EndOfFields(),
};

void RenderPulse(int pulse, int32_t end) {
    int32_t begin = ChipRenderBegin(chip.nextEntry[pulse]);
    if (end <= begin) return;
    int32_t period = chip.period[pulse] & 0x7FF;
    if (period > 6 && (chip.running >> pulse & 1)) {
        uint8_t control = chip.volumeDuty[pulse];
        int width = kDutyWidths[control >> 6];
        int level = (control & 0x0F) * kPulseLevelStep;
        int32_t& timer = chip.timer[pulse];
        uint8_t& step = chip.dutyStep[pulse];
        for (int32_t entry = begin; entry < end; ++entry) {
            if (step < width) AddExpansionLevel(entry, -level);
            if (timer >= 2) {
                --timer;
            } else {
                timer = (period + 1) * 2;
                step = (step + 1) & 7;
            }
        }
    }
    chip.nextEntry[pulse] = end;
}

void RenderRaw(int32_t end) {
    int32_t begin = ChipRenderBegin(chip.nextEntry[kRaw]);
    if (end <= begin) return;
    if (!(chip.rawControl & 0x40) && chip.rawValue) {
        int level = chip.rawValue * kRawLevelStep;
        for (int32_t entry = begin; entry < end; ++entry) AddExpansionLevel(entry, -level);
    }
    chip.nextEntry[kRaw] = end;
}

void Fill() {
    int32_t end = ChipRenderEnd();
    RenderPulse(0, end);
    RenderPulse(1, end);
    RenderRaw(end);
}

void Sync(int32_t offset) {
    for (int32_t& next : chip.nextEntry) next = offset;
}

// Also the reconfigure hook: a new pipeline starts the channels afresh, registers kept.
void ClearChannels(ExpansionSound* /*record*/) {
    for (int pulse = 0; pulse < 2; ++pulse) {
        chip.timer[pulse] = 0;
        chip.dutyStep[pulse] = 0;
    }
    Sync(0);
}

void BringPulseUpToDate(int pulse) {
    if (SoundGenerationOn()) RenderPulse(pulse, ChipRenderEnd());
}

}  // namespace

void Mmc5SoundPower() {
    chip = {};
    ClearChannels(&expansionSound);
    expansionSound.sync = Sync;
    expansionSound.reconfigure = ClearChannels;
}

void Mmc5SoundWrite(uint16_t address, uint8_t value) {
    // The chip joins the mix from its first register write on.
    expansionSound.fill = Fill;
    int reg = address & 0x1F;
    int pulse = (reg >> 2) & 1;
    switch (reg) {
        case 0x00:
        case 0x04:
            BringPulseUpToDate(pulse);
            chip.volumeDuty[pulse] = value;
            break;
        case 0x02:
        case 0x06:
            BringPulseUpToDate(pulse);
            chip.period[pulse] = static_cast<uint16_t>((chip.period[pulse] & 0x700) | value);
            break;
        case 0x03:
        case 0x07:
            chip.period[pulse] = static_cast<uint16_t>((chip.period[pulse] & 0xFF) | (value & 7) << 8);
            chip.running |= static_cast<uint8_t>(1 << pulse);
            break;
        case 0x10:
        case 0x11:
            if (SoundGenerationOn()) RenderRaw(ChipRenderEnd());
            (reg == 0x10 ? chip.rawControl : chip.rawValue) = value;
            break;
        case 0x15:
            BringPulseUpToDate(0);
            BringPulseUpToDate(1);
            chip.running &= value;
            chip.enable = value;
            break;
        default: break;
    }
}

void AddMmc5SoundStateFields() {
    AddStateFields(fields, -1, false, nullptr);
}
