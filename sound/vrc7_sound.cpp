// The VRC7's sound side: an address latch and a data port in front of the FM core, whose chip
// runs on 3.579545 MHz and gives one sample every 72 of its clocks, that is every 36 CPU cycles.
#include <algorithm>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/machine.h"
#include "sound/expansion_chips.h"
#include "sound/opll.h"
#include "sound/sound_pipeline.h"

namespace {

constexpr uint32_t kFmClock = 3579545;
constexpr int kCyclesPerSample = 36;

struct Vrc7Sound {
    OpllState* fm = nullptr;
    uint8_t addressLatch = 0;
    int cycle = 0;          // 0-35: a new FM sample at 0
    int32_t kept = 0;       // twice the last FM sample
    int32_t nextEntry = 0;  // the ExpansionSoundBuffer entry rendered next
};
Vrc7Sound vrc7;

// Adds one level to `count` entries, each sum held to 16 bits. A level that fits 16 bits goes
// eight (then four) entries at a time with the saturating add, which gives the same sums.
void AddClamped(int16_t* out, int32_t count, int32_t level) {
    int32_t i = 0;
#if defined(__x86_64__)
    if (level >= -32768 && level <= 32767) {
        const __m128i add = _mm_set1_epi16(static_cast<int16_t>(level));
        for (; i + 8 <= count; i += 8) {
            auto* at = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(at, _mm_adds_epi16(_mm_loadu_si128(at), add));
        }
        // A run of 36 ends in four.
        for (; i + 4 <= count; i += 4) {
            auto* at = reinterpret_cast<__m128i*>(out + i);
            _mm_storel_epi64(at, _mm_adds_epi16(_mm_loadl_epi64(at), add));
        }
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<int16_t>(std::clamp(out[i] + level, -32768, 32767));
}

void Fill() {
    int32_t end = std::min<int64_t>(SoundOffset + static_cast<int64_t>(cycleTimestamp), kSoundAccumulatorEntries);
    // Runs of entries that share one FM sample.
    for (int32_t entry = std::max(vrc7.nextEntry, 0); vrc7.fm && entry < end;) {
        if (vrc7.cycle == 0) vrc7.kept = 2 * OpllCalc(vrc7.fm);
        int32_t run = std::min(end - entry, kCyclesPerSample - vrc7.cycle);
        AddClamped(ExpansionSoundBuffer + entry, run, vrc7.kept);
        entry += run;
        vrc7.cycle = (vrc7.cycle + run) % kCyclesPerSample;
    }
    vrc7.nextEntry = std::max(vrc7.nextEntry, end);
}

void Sync(int32_t offset) {
    vrc7.nextEntry = offset;
}

void Close(int, int) {
    OpllDestroy(vrc7.fm);
    vrc7 = {};
}

}  // namespace

void Vrc7SoundPower() {
    OpllState* fm = vrc7.fm ? vrc7.fm : OpllCreate(kFmClock);
    vrc7 = {};
    vrc7.fm = fm;
    if (fm) OpllReset(fm);
    expansionSound.fill = Fill;
    expansionSound.sync = Sync;
    expansionSound.close = Close;
}

void Vrc7SoundWrite(uint16_t address, uint8_t value) {
    // Address line 3 is folded onto line 4: $9018 is the latch like $9010.
    uint32_t folded = address | (address & 8u) << 1;
    if (folded == 0x9030) {
        if (SoundGenerationOn()) Fill();
        if (vrc7.fm) OpllWriteRegister(vrc7.fm, vrc7.addressLatch, value);
    } else if ((folded & 0xF010) == 0x9010) {
        vrc7.addressLatch = value;
    }
}
