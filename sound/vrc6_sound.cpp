// Konami VRC6: two pulse channels with eight duty widths and a sawtooth built from a 5-bit
// accumulator. The registers live in the board's mapper bytes, so they are saved with it.
#include "boards/mapper_framework.h"
#include "sound/chip_render.h"
#include "sound/expansion_chips.h"

namespace {

constexpr int kSawtooth = 2;
constexpr int kChannels = 3;
constexpr int kFirstRegisterByte = 8;  // then 4 bytes per channel, 3 of them used
constexpr int kLevelStep = 128;        // per volume or accumulator step

struct Channel {
    int32_t timer;        // CPU cycles to the next step
    uint8_t step;         // pulse 0-15, sawtooth 0-6
    uint8_t accumulator;  // sawtooth only
    int32_t nextEntry;
};
Channel channels[kChannels];

// $x000, $x001, $x002 of channel 0 ($9000), 1 ($A000), 2 ($B000).
uint8_t* Registers(int channel) {
    return &OldMapper::old.memory.mapperBytes[kFirstRegisterByte + 4 * channel];
}
bool Enabled(const uint8_t* r) {
    return r[2] & 0x80;
}
int32_t Period(const uint8_t* r) {
    return r[1] | (r[2] & 0x0F) << 8;
}

void RenderPulse(int index, int32_t end) {
    Channel& c = channels[index];
    int32_t begin = ChipRenderBegin(c.nextEntry);
    if (end <= begin) return;
    const uint8_t* r = Registers(index);
    if (Enabled(r)) {
        int level = (r[0] & 0x0F) * kLevelStep;
        bool constant = r[0] & 0x80;
        int duty = (r[0] >> 4) & 7;
        int32_t reload = Period(r) + 1;
        for (int32_t entry = begin; entry < end; ++entry) {
            if (constant || duty < c.step) AddExpansionLevel(entry, level);
            if (c.timer >= 2) {
                --c.timer;
            } else {
                c.timer = reload;
                c.step = (c.step + 1) & 15;
            }
        }
    }
    c.nextEntry = end;
}

void RenderSawtooth(int32_t end) {
    Channel& c = channels[kSawtooth];
    int32_t begin = ChipRenderBegin(c.nextEntry);
    if (end <= begin) return;
    const uint8_t* r = Registers(kSawtooth);
    if (Enabled(r)) {
        int rate = r[0] & 0x3F;
        int32_t reload = (Period(r) + 1) * 2;
        for (int32_t entry = begin; entry < end; ++entry) {
            AddExpansionLevel(entry, ((c.accumulator >> 3) & 31) * kLevelStep);
            if (c.timer >= 2) {
                --c.timer;
                continue;
            }
            c.timer = reload;
            if (c.step == 6) {
                c.step = 0;
                c.accumulator = 0;
            } else {
                ++c.step;
                c.accumulator = static_cast<uint8_t>(c.accumulator + rate);
            }
        }
    }
    c.nextEntry = end;
}

void Render(int index, int32_t end) {
    if (index == kSawtooth)
        RenderSawtooth(end);
    else
        RenderPulse(index, end);
}

void Fill() {
    int32_t end = ChipRenderEnd();
    for (int index = 0; index < kChannels; ++index) Render(index, end);
}

void Sync(int32_t offset) {
    for (Channel& c : channels) c.nextEntry = offset;
}

}  // namespace

void Vrc6SoundPower() {
    for (int index = 0; index < kChannels; ++index) {
        channels[index] = {};
        for (int reg = 0; reg < 3; ++reg) Registers(index)[reg] = 0;  // a music file starts from silence too
    }
    expansionSound.fill = Fill;
    expansionSound.sync = Sync;
}

void Vrc6SoundWrite(uint16_t address, uint8_t value) {
    int index = (address >> 12) - 9;
    int reg = address & 3;
    if (index < 0 || index > kSawtooth || reg > 2 || (address & 0x0FFC)) return;
    if (SoundGenerationOn()) Render(index, ChipRenderEnd());
    Registers(index)[reg] = value;
}
