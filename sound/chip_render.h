// What the cartridge sound chips share: how far a channel renders when it is brought up to date.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/machine.h"
#include "sound/sound_pipeline.h"

// The ExpansionSoundBuffer entry of the current CPU cycle, kept within the buffer.
inline int32_t ChipRenderEnd() {
    return static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(SoundOffset) + cycleTimestamp, kSoundAccumulatorEntries));
}

// The first entry a channel renders: its next entry, never before the buffer.
inline int32_t ChipRenderBegin(int32_t nextEntry) {
    return std::max(nextEntry, 0);
}

// Adds (a negative value: subtracts) a chip's level to one buffer entry.
inline void AddExpansionLevel(int32_t entry, int level) {
    ExpansionSoundBuffer[entry] = static_cast<int16_t>(ExpansionSoundBuffer[entry] + level);
}
