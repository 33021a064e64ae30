// Namco 106: up to eight wavetable channels reading 4-bit samples from 128 bytes of sound RAM,
// which also hold their registers (channel j at $40 + 8j). The more channels are active, the
// less often each one steps. The pipeline subtracts the buffer, so the levels are subtracted.
#include "sound/namco106_sound.h"

#include "sound/chip_render.h"
#include "sound/expansion_chips.h"

namespace {

constexpr int kChannels = 8;
constexpr int kFirstChannelRegister = 0x40;
constexpr int kChannelCountRegister = 0x7F;  // bits 4-6: active channels - 1
constexpr uint32_t kVolumeScale = 576716;    // volume 15 x sample 15 gives about 1980 a half cycle
constexpr int kPhaseFraction = 17;           // bits below the sample position
constexpr int32_t kHalfCyclesPerChannel = 15;

struct Channel {
    // Decoded from the registers at every write.
    uint32_t frequency;     // 18 bits
    uint32_t length;        // samples, 4-32
    uint32_t volumeFactor;  // volume x kVolumeScale
    // Running, not saved.
    uint32_t phase;
    int32_t countdown;  // half cycles to the next step
    int32_t output;     // subtracted every half cycle
};

struct Chip {
    uint8_t* ram;  // the board's, 128 bytes
    uint8_t address;
    Channel channels[kChannels];
    int32_t nextEntry;
};
Chip chip;

const uint8_t* ChannelRegisters(int channel) {
    return chip.ram + kFirstChannelRegister + 8 * channel;
}

void Decode(int channel) {
    const uint8_t* r = ChannelRegisters(channel);
    Channel& c = chip.channels[channel];
    c.frequency = r[0] | r[2] << 8 | (r[4] & 3u) << 16;
    c.length = (8 - ((r[4] >> 2) & 7)) * 4u;
    c.volumeFactor = (r[7] & 0x0Fu) * kVolumeScale;
}

void DecodeAll() {
    if (!chip.ram) return;
    for (int channel = 0; channel < kChannels; ++channel) Decode(channel);
}

int ActiveChannels() {
    return ((chip.ram[kChannelCountRegister] >> 4) & 7) + 1;
}

uint32_t Sample(uint32_t position) {
    uint8_t pair = chip.ram[(position & 0xFF) >> 1];
    return position & 1 ? pair >> 4 : pair & 0x0F;
}

// Subtracts `output` once for each half cycle from `half` to `half` + `count` - 1.
void SubtractHalfCycles(int32_t half, int32_t count, int32_t output) {
    if (count <= 0 || !output) return;
    int32_t entry = half >> 1;
    if (half & 1) {
        AddExpansionLevel(entry++, -output);
        --count;
    }
    for (int32_t end = entry + (count >> 1); entry < end; ++entry) AddExpansionLevel(entry, -2 * output);
    if (count & 1) AddExpansionLevel(entry, -output);
}

// The half cycle on which a channel's countdown is 0 steps it, and the new sample is heard from
// the next one on.
void StepChannel(int channel, int active) {
    const uint8_t* r = ChannelRegisters(channel);
    Channel& c = chip.channels[channel];
    c.phase += c.frequency;
    while ((c.phase >> kPhaseFraction) >= c.length) c.phase -= c.length << kPhaseFraction;
    uint32_t sample = Sample(r[6] + (c.phase >> kPhaseFraction));
    c.output = static_cast<int32_t>((c.volumeFactor * sample) >> 16);
    c.countdown = kHalfCyclesPerChannel * active - 1;
}

// Every half cycle subtracts the current outputs of the sounding channels (a channel turned off
// or at volume 0 stands still). All of them reload the same countdown, so the sum changes only
// where one of them steps: it is subtracted once per stretch between steps, the same sums as
// channel by channel, as the buffer wraps at 16 bits either way.
void Render(int32_t end) {
    int32_t begin = ChipRenderBegin(chip.nextEntry);
    if (end <= begin) return;
    if (chip.ram) {
        int active = ActiveChannels();
        int sounding[kChannels], count = 0;
        int32_t level = 0;
        for (int channel = kChannels - active; channel < kChannels; ++channel) {
            if (!(ChannelRegisters(channel)[4] & 0xE0) || !chip.channels[channel].volumeFactor) continue;
            sounding[count++] = channel;
            level += chip.channels[channel].output;
        }
        int32_t untilStep = count ? chip.channels[sounding[0]].countdown : 0;
        for (int k = 1; k < count; ++k) untilStep = std::min(untilStep, chip.channels[sounding[k]].countdown);
        for (int32_t half = 2 * begin, endHalf = 2 * end; count && half < endHalf;) {
            // Up to and with the half cycle of the next step, which still has the old outputs.
            int32_t run = std::min(untilStep + 1, endHalf - half);
            SubtractHalfCycles(half, run, level);
            untilStep = INT32_MAX;
            for (int k = 0; k < count; ++k) {
                Channel& c = chip.channels[sounding[k]];
                if (c.countdown >= run) {
                    c.countdown -= run;
                } else {
                    level -= c.output;
                    StepChannel(sounding[k], active);
                    level += c.output;
                }
                untilStep = std::min(untilStep, c.countdown);
            }
            half += run;
        }
    }
    chip.nextEntry = end;
}

void Fill() {
    Render(ChipRenderEnd());
}

void Sync(int32_t offset) {
    chip.nextEntry = offset;
}

void StepAddress() {
    if (chip.address & 0x80) chip.address = static_cast<uint8_t>(0x80 | ((chip.address + 1) & 0x7F));
}

}  // namespace

void Namco106SoundPower(uint8_t* soundRam) {
    chip = {};
    chip.ram = soundRam;
    DecodeAll();  // the battery may have brought the registers back
    expansionSound.fill = Fill;
    expansionSound.sync = Sync;
}

void Namco106SoundAddressWrite(uint16_t /*address*/, uint8_t value) {
    chip.address = value;
}

void Namco106SoundDataWrite(uint16_t /*address*/, uint8_t value) {
    int at = chip.address & 0x7F;
    if (chip.ram) {
        bool channelRegister = at >= kFirstChannelRegister;
        if (channelRegister && SoundGenerationOn()) Render(ChipRenderEnd());
        chip.ram[at] = value;
        if (channelRegister) Decode((at - kFirstChannelRegister) / 8);
    }
    StepAddress();
}

uint8_t Namco106SoundDataRead(uint16_t /*address*/) {
    uint8_t value = chip.ram ? chip.ram[chip.address & 0x7F] : 0;
    StepAddress();
    return value;
}

uint8_t* Namco106SoundAddressRegister() {
    return &chip.address;
}

void Namco106SoundAfterRestore() {
    DecodeAll();
}
