/*
 * Renders the wave channel into ExpansionSoundBuffer, one entry per CPU cycle, catching up on
 * demand. Fill goes from nextEntry to the current cycle, and Step, run on every second entry,
 * moves the wave position and clocks the envelopes. While sound is generated, a register write
 * calls Fill before it changes anything, so cycles already past keep the old values. Everything
 * works on one shared State, which FdsSoundPower clears before it installs the handlers and hooks.
 */
#include "sound/fds_sound.h"

#include <algorithm>
#include <cstring>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "sound/sound_pipeline.h"

namespace FdsSound {
State sound;
}

using FdsSound::sound;

namespace {

constexpr uint32_t kWavePositionMask = (1u << 25) - 1;
constexpr int64_t kStepCost = int64_t{1} << 40;

// Register copies by address - $4080.
uint8_t& Reg(int address) {
    return sound.registers[address - 0x4080];
}
bool WaveWritable() {
    return Reg(0x4089) & 0x80;  // also halts the channel
}

// Bit 2 is the sign of the step: 1 to 3 stay as they are, 5, 6 and 7 become -3, -2 and -1, and
// both 0 and 4 give 0.
int ModulationValue(uint8_t entry) {
    int magnitude = entry & 3;
    if (magnitude == 0) return 0;
    return entry & 4 ? magnitude - 4 : magnitude;
}

void ClockEnvelopes() {
    if (--sound.envelopeCountdown > 0) return;
    // Three steps per unit of $408A: at 10, the envelopes are clocked every 30 steps, or 60 CPU
    // cycles. The reload comes before the halt test, so this countdown keeps running while the
    // envelopes are halted.
    sound.envelopeCountdown += Reg(0x408A) * 3;
    if (Reg(0x4083) & 0x40) return;  // envelopes halted
    const int kRegisters[2] = {0x4080, 0x4084};
    for (int i = 0; i < 2; ++i) {
        uint8_t control = Reg(kRegisters[i]);
        if (control & 0x80) continue;  // the gain is set directly
        if (sound.envelopeDividers[i] > 0) {
            --sound.envelopeDividers[i];
            continue;
        }
        if (control & 0x40) {
            if (sound.gains[i] <= 62) ++sound.gains[i];
        } else if (sound.gains[i]) {
            --sound.gains[i];
        }
        // With a speed of n, n clocks are spent counting down, so the gain moves once every n + 1
        // clocks.
        sound.envelopeDividers[i] = control & 63;
    }
}

// One of the eight phases of a modulation period.
void Step() {
    uint32_t frequency = Reg(0x4082) | (Reg(0x4083) & 15) << 8;
    uint32_t modulationFrequency = Reg(0x4086) | (Reg(0x4087) & 15) << 8;
    if (sound.phase == 0) {
        sound.modulationPosition += modulationFrequency;
        sound.phaseFrequency = frequency;
        if (Reg(0x4087) & 0x80) {
            sound.modulationOutput = 128;
        } else {
            uint8_t entry = sound.modulationTable[(sound.modulationPosition >> 13) & 31];
            int value = std::clamp(ModulationValue(entry) * sound.gains[1] * 2, -128, 127);
            sound.modulationOutput = static_cast<uint8_t>(value + 128);
        }
    } else {
        sound.modulationOutput >>= 1;
        sound.phaseFrequency <<= 1;
    }
    sound.candidatePosition = (sound.wavePosition + sound.phaseFrequency) & kWavePositionMask;
    // The eight phases form a shift-and-add multiply: phase p tests bit p of the modulation output
    // and adds the frequency times 2^p. A period of 16 cycles thus moves the position by frequency
    // x output; unmodulated, the output of 128 adds only at phase 7, 128 x frequency in all.
    if (sound.modulationOutput & 1) sound.wavePosition = sound.candidatePosition;
    sound.phase = (sound.phase + 1) & 7;
    ClockEnvelopes();
}

void Fill() {
    int32_t end = std::min<int64_t>(SoundOffset + static_cast<int64_t>(cycleTimestamp), kSoundAccumulatorEntries);
    if (WaveWritable()) {
        // The halted channel adds nothing, yet its entries count as done, so they are not filled
        // in later when it is released.
        sound.nextEntry = std::max(sound.nextEntry, end);
        return;
    }
    int divisor = (Reg(0x4089) & 3) + 2;
    for (int32_t entry = std::max(sound.nextEntry, 0); entry < end; ++entry) {
        sound.stepAccumulator += sound.stepIncrement;
        while (sound.stepAccumulator > 0x7FFF) {
            // At 2^39 per entry, the first entry after power-on steps and leaves -2^39, the second
            // returns to 0, and so on: one step every other entry.
            sound.stepAccumulator -= kStepCost;
            Step();
        }
        int volume = std::min<int>(sound.gains[0], 32);
        // Gains above 32 sound like 32. The loudest case, sample 63 at divisor 2, gives t = 63 x
        // 32 x 4 / 2 = 4032, and 6048 is added to the entry.
        int t = sound.wave[(sound.wavePosition & kWavePositionMask) >> 19] * volume * 4 / divisor;
        ExpansionSoundBuffer[entry] = static_cast<int16_t>(ExpansionSoundBuffer[entry] + t + (t >> 1));
    }
    sound.nextEntry = std::max(sound.nextEntry, end);
}

void Sync(int32_t offset) {
    sound.nextEntry = offset;
}

uint8_t WaveRead(uint16_t address) {
    return (Cpu::cpu.dataBus & 0xC0) | sound.wave[address & 63];
}
void WaveWrite(uint16_t address, uint8_t value) {
    if (WaveWritable()) sound.wave[address & 63] = value & 63;
}

void RegisterWrite(uint16_t address, uint8_t value) {
    if (SoundGenerationOn()) Fill();
    switch (address) {
        case 0x4080:
            if (value & 0x80) sound.gains[0] = value & 63;
            break;
        case 0x4084:
            if (value & 0x80) sound.gains[1] = value & 63;
            break;
        case 0x4087:
            Reg(0x4085) = 0;
            sound.modulationPosition = 0;
            break;
        case 0x4088:
            sound.modulationPosition = 0;
            sound.modulationTable[Reg(0x4085) & 31] = value & 7;
            Reg(0x4085) = (Reg(0x4085) + 1) & 31;
            break;
        default: break;
    }
    // A $4085 write sets the entry the next $4088 write fills.
    Reg(address) = value;
}

uint8_t GainRead(uint16_t address) {
    uint8_t bus = Cpu::cpu.dataBus;
    if (address == 0x4090) return (bus & 0xC0) | sound.gains[0];
    if (address == 0x4092) return (bus & 0xC0) | sound.gains[1];
    return bus;
}

void Reconfigure(ExpansionSound* /*record*/) {
    if (coreSettings.soundRate) sound.stepIncrement = int64_t{128} << 32;
    SetReadHandler(0x4040, 0x407F, WaveRead);
    SetWriteHandler(0x4040, 0x407F, WaveWrite);
    SetWriteHandler(0x4080, 0x408A, RegisterWrite);
    SetReadHandler(0x4090, 0x4092, GainRead);
}

}  // namespace

void FdsSoundPower() {
    // Clearing must come first, as it also zeroes the stepIncrement that Reconfigure sets.
    sound = {};
    Reconfigure(&expansionSound);
    expansionSound.fill = Fill;
    expansionSound.sync = Sync;
    expansionSound.reconfigure = Reconfigure;
}

void AddFdsSoundStateFields() {
    AddStateFields(sound.wave, sizeof sound.wave, false, "WAVE");
    AddStateFields(sound.modulationTable, sizeof sound.modulationTable, false, "MWAV");
    AddStateFields(sound.gains, sizeof sound.gains, false, "AMPL");
    AddStateFields(sound.registers, sizeof sound.registers, false, "SPSG");
    AddStateFields(&sound.modulationOutput, 1, false, "B88");
    AddStateFields(&sound.phase, 4, true, "CLOC");
    AddStateFields(&sound.phaseFrequency, 4, true, "B60");
    AddStateFields(&sound.candidatePosition, 4, true, "B66");
    AddStateFields(&sound.wavePosition, 4, true, "B68");
    AddStateFields(&sound.modulationPosition, 4, true, "B76");
}

void FdsSoundAfterRestore() {
    sound.wavePosition &= kWavePositionMask;
    sound.phase &= 7;
    // The limits the write handlers keep, applied to loaded bytes, which may hold anything.
    for (uint8_t& entry : sound.wave) entry &= 63;
    for (uint8_t& entry : sound.modulationTable) entry &= 7;
    for (uint8_t& gain : sound.gains) gain = std::min<uint8_t>(gain, 63);
}
