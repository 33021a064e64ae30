#include "sound/sound_pipeline.h"

#include <samplerate.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "core/alloc.h"
#include "core/log.h"
#include "core/machine.h"
#include "sound/apu.h"
#include "sound/decimator.h"
#include "sound/filter_tables.h"
#include "sound/wave_recorder.h"

ExpansionSound expansionSound;
uint32_t SoundAccumulator[kSoundAccumulatorEntries];
int16_t ExpansionSoundBuffer[kSoundAccumulatorEntries];
float SoundOutputBuffer[kSoundOutputSamples];
int32_t SoundOffset;
MixTable<32> PulseMixTable;
MixTable<203> TndMixTable;

namespace {

constexpr double kNtscCpuClock = 1789772.72;
constexpr double kPalCpuClock = 1662607.125;
constexpr int kIntermediateSamples = 8192;
static_assert((kSoundAccumulatorEntries - 512) / 16 <= kIntermediateSamples, "a full accumulator fits decimated");
// The expansion path's running DC estimate follows at about 94 Hz of the NTSC clock on both regions.
constexpr double kDcFollowRate = 5.252063492063513e-05;

struct ResamplerState {
    int integerForm;  // 1: the decimation runs in 16-bit fixed point
    int factor;       // D: 16 at the best quality, 32 at the fast one
    double highPassW, highPassD;
    int quality;
    int rate;
    DecimationTaps taps;
    int volume;
    SRC_STATE* handle;
    double baseRatio;
    double speed;
    double lastRatio;  // handed to the converter last time
    alignas(64) float intermediate[kIntermediateSamples];
    uint32_t features;
    DecimationForm form;
};

struct PipelineState {
    ResamplerState* resampler;
    void* resamplerBlock;  // the allocation the aligned state lives in
    int pal;               // the region flag
    double speed = 1.0;
    double dcEstimate;  // of the expansion path; kept for the whole run
    int32_t lastCount;
    uint32_t featureOverride;
};
PipelineState pipeline;

// The mixed samples in the filter's own number format.
alignas(64) float mixedSamples[kSoundAccumulatorEntries];
alignas(64) int16_t fixedSamples[kSoundAccumulatorEntries];

// Both integer tables in one, indexed by the word's bits 18-31 (pulse field, then the triangle,
// noise and DMC field): one load a cycle, no limits to test. Fields beyond the tables take the
// last entries. The sums are whole numbers below 2^24, so the floats hold them exactly.
constexpr int kWordMixShift = 18;
alignas(64) float wordMixTable[1 << (32 - kWordMixShift)];
// The exact sums the same way, for the expansion path: pulse entry plus triangle-noise-DMC entry.
alignas(64) double wordExactMixTable[1 << (32 - kWordMixShift)];

// lrint in the rounding mode in force, without the call into the maths library.
inline long RoundToLong(double x) {
#if defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_set_sd(x));
#else
    return std::lrint(x);
#endif
}

void BuildMixTables() {
    PulseMixTable.exact[0] = 0;
    for (int n = 1; n < 32; ++n) PulseMixTable.exact[n] = 1564999.68 / (8128.0 / n + 100);
    TndMixTable.exact[0] = 0;
    for (int n = 1; n < 203; ++n) TndMixTable.exact[n] = 2681569.28 / (24329.0 / n + 100);
    for (int n = 0; n < 32; ++n) PulseMixTable.truncated[n] = static_cast<int32_t>(PulseMixTable.exact[n]);
    for (int n = 0; n < 203; ++n) TndMixTable.truncated[n] = static_cast<int32_t>(TndMixTable.exact[n]);
    for (uint32_t index = 0; index < std::size(wordMixTable); ++index) {
        uint32_t word = index << kWordMixShift;
        int32_t sample = PulseMixTable.truncated[PulseMixIndex(word)] + TndMixTable.truncated[TndMixIndex(word)];
        wordMixTable[index] = static_cast<float>(sample);
        wordExactMixTable[index] = PulseMixTable.exact[PulseMixIndex(word)] + TndMixTable.exact[TndMixIndex(word)];
    }
}

void DestroyResampler() {
    if (!pipeline.resampler) return;
    if (pipeline.resampler->handle) src_delete(pipeline.resampler->handle);
    free(pipeline.resamplerBlock);
    pipeline.resampler = nullptr;
    pipeline.resamplerBlock = nullptr;
}

ResamplerState* CreateResampler(int rate, int pal, int quality, double speed) {
    void* block = CheckedAlloc(sizeof(ResamplerState) + alignof(ResamplerState));  // prints on failure
    if (!block) return nullptr;
    auto address = (reinterpret_cast<uintptr_t>(block) + alignof(ResamplerState) - 1) &
                   ~static_cast<uintptr_t>(alignof(ResamplerState) - 1);
    auto* state = new (reinterpret_cast<void*>(address)) ResamplerState{};
    state->quality = quality;
    state->factor = quality ? 16 : 32;
    state->rate = rate;
    state->speed = speed;
    ExpandFilterTaps(DecimationFilterTable(state->factor, pal), &state->taps);
    state->baseRatio = rate / ((pal ? kPalCpuClock : kNtscCpuClock) / state->factor);
    int error = 0;
    state->handle = src_new(quality ? SRC_SINC_BEST_QUALITY : SRC_SINC_FASTEST, 1, &error);
    if (!state->handle) {
        free(block);
        PrintError("%s", Translate("Error allocating memory!"));
        return nullptr;
    }
    state->features = pipeline.featureOverride ? pipeline.featureOverride : ProbeCpuFeatures();
    state->form = ChooseDecimationForm(state->features);
    state->integerForm = state->form == DecimationForm::kFixedPoint ? 1 : 0;
    pipeline.resamplerBlock = block;
    return state;
}

bool GameLoaded() {
    return gameInfo != nullptr;
}

// Levels hold for hundreds of cycles between the channels' timer events, so most runs of
// eight words equal the word before them and take its sample without a table look-up.
typedef uint32_t Words4 __attribute__((vector_size(16)));
typedef float Samples4 __attribute__((vector_size(16)));

__attribute__((noinline)) void MixWords(int32_t begin, int32_t end) {
    if (begin >= end) return;
    constexpr int kRun = 8;
    const uint32_t* words = SoundAccumulator;
    uint32_t lastWord = words[begin] ^ 1;  // the word before the run; differs from the first one
    Samples4 lastSamples = {};
    int32_t i = begin;
    for (; i + kRun <= end; i += kRun) {
        Words4 low, high;
        memcpy(&low, words + i, sizeof low);
        memcpy(&high, words + i + 4, sizeof high);
        Words4 differs = (low ^ lastWord) | (high ^ lastWord);
        uint64_t halves[2];
        memcpy(halves, &differs, sizeof halves);
        if (!(halves[0] | halves[1])) {
            memcpy(mixedSamples + i, &lastSamples, sizeof lastSamples);
            memcpy(mixedSamples + i + 4, &lastSamples, sizeof lastSamples);
            continue;
        }
        for (int e = 0; e < kRun; ++e) mixedSamples[i + e] = wordMixTable[words[i + e] >> kWordMixShift];
        lastWord = words[i + kRun - 1];
        float last = mixedSamples[i + kRun - 1];
        lastSamples = Samples4{last, last, last, last};
    }
    for (; i < end; ++i) mixedSamples[i] = wordMixTable[words[i] >> kWordMixShift];
}

#if defined(__x86_64__)
// Four cycles at a time: the estimate's chain runs cycle by cycle as in MixEntries; the chip
// levels' conversion and the samples' subtraction and rounding (in the rounding mode in force,
// as lrint; the samples stay far inside 32 bits) run several lanes wide. Returns the estimate
// and moves `*at` past the cycles done.
__attribute__((always_inline)) inline double FollowFour(int32_t i, double estimate, double (&v)[4]) {
    for (int e = 0; e < 4; ++e) {
        v[e] = wordExactMixTable[SoundAccumulator[i + e] >> kWordMixShift] - estimate;
        estimate += v[e] * kDcFollowRate;
    }
    return estimate;
}

double MixExpansionQuads(int32_t* at, int32_t end, double estimate) {
    int32_t i = *at;
    for (; i + 4 <= end; i += 4) {
        double v[4];
        estimate = FollowFour(i, estimate, v);
        __m128i levels = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ExpansionSoundBuffer + i));
        __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(levels, levels), 16);
        __m128d low = _mm_sub_pd(_mm_set_pd(v[1], v[0]), _mm_cvtepi32_pd(wide));
        __m128d high = _mm_sub_pd(_mm_set_pd(v[3], v[2]), _mm_cvtepi32_pd(_mm_shuffle_epi32(wide, 0xEE)));
        __m128i rounded = _mm_unpacklo_epi64(_mm_cvtpd_epi32(low), _mm_cvtpd_epi32(high));
        _mm_storeu_ps(mixedSamples + i, _mm_cvtepi32_ps(rounded));
    }
    *at = i;
    return estimate;
}

// Four words equal to the word before them take its table value without the look-ups.
__attribute__((target("avx2"))) double MixExpansionQuadsAvx2(int32_t* at, int32_t end, double estimate) {
    int32_t i = *at;
    __m128i lastWord = _mm_set1_epi32(static_cast<int32_t>(i > 0 ? SoundAccumulator[i - 1] : ~SoundAccumulator[0]));
    double lastValue = i > 0 ? wordExactMixTable[SoundAccumulator[i - 1] >> kWordMixShift] : 0;
    for (; i + 4 <= end; i += 4) {
        double v[4];
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SoundAccumulator + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(words, lastWord)) == 0xFFFF) {
            for (int e = 0; e < 4; ++e) {
                v[e] = lastValue - estimate;
                estimate += v[e] * kDcFollowRate;
            }
        } else {
            estimate = FollowFour(i, estimate, v);
            lastWord = _mm_shuffle_epi32(words, 0xFF);
            lastValue = wordExactMixTable[SoundAccumulator[i + 3] >> kWordMixShift];
        }
        __m128i levels =
            _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ExpansionSoundBuffer + i)));
        __m256d samples = _mm256_sub_pd(_mm256_set_pd(v[3], v[2], v[1], v[0]), _mm256_cvtepi32_pd(levels));
        _mm_storeu_ps(mixedSamples + i, _mm_cvtepi32_ps(_mm256_cvtpd_epi32(samples)));
    }
    *at = i;
    return estimate;
}
#endif

// Each entry from `begin` to `end` becomes its cycle's mixed sample, in mixedSamples; the
// entries before `begin` were mixed in an earlier frame and are only converted. Only the
// samples carried into the next frame go back into the accumulator (CarryMixedSamples).
void MixEntries(int32_t begin, int32_t end) {
    for (int32_t i = 0; i < begin; ++i) mixedSamples[i] = static_cast<float>(static_cast<int32_t>(SoundAccumulator[i]));
    if (!expansionSound.fill) {
        MixWords(begin, end);
        return;
    }
    expansionSound.fill();
    double estimate = pipeline.dcEstimate;
    int32_t i = begin;
#if defined(__x86_64__)
    if (pipeline.resampler && (pipeline.resampler->features & kCpuFeatureAvx2))
        estimate = MixExpansionQuadsAvx2(&i, end, estimate);
    else
        estimate = MixExpansionQuads(&i, end, estimate);
#endif
    for (; i < end; ++i) {
        double v = wordExactMixTable[SoundAccumulator[i] >> kWordMixShift] - estimate;
        double sample = v - ExpansionSoundBuffer[i];
        estimate += v * kDcFollowRate;
        mixedSamples[i] = static_cast<float>(static_cast<int32_t>(RoundToLong(sample)));
    }
    pipeline.dcEstimate = estimate;
}

// Zeroes `bytes` bytes with plain vector stores: a few thousand instructions a frame where the
// string store of memset counts one for every byte.
void ClearBytes(void* memory, size_t bytes) {
    auto* p = static_cast<char*>(memory);
    const Words4 zero = {};
    if (bytes < sizeof zero) {
        memset(p, 0, bytes);
        return;
    }
    char* last = p + bytes - sizeof zero;
    for (; p + 4 * sizeof zero <= last; p += 4 * sizeof zero) {
        memcpy(p, &zero, sizeof zero);
        memcpy(p + sizeof zero, &zero, sizeof zero);
        memcpy(p + 2 * sizeof zero, &zero, sizeof zero);
        memcpy(p + 3 * sizeof zero, &zero, sizeof zero);
        asm volatile("" : : "r"(p) : "memory");  // stays stores: not turned back into memset
    }
    for (; p < last; p += sizeof zero) memcpy(p, &zero, sizeof zero);
    memcpy(last, &zero, sizeof zero);  // the end, overlapping the stores before it
}

// The last `kept` of the `total` mixed samples move to the start of the accumulator, and the
// entries the frame used after them are cleared; entries beyond `dirtyEnd` were never written
// since the last clear.
void CarryMixedSamples(int32_t total, int32_t kept, int32_t dirtyEnd) {
    const float* tail = mixedSamples + (total - kept);
    for (int32_t i = 0; i < kept; ++i) SoundAccumulator[i] = static_cast<uint32_t>(static_cast<int32_t>(tail[i]));
    if (dirtyEnd > kept) ClearBytes(SoundAccumulator + kept, sizeof(uint32_t) * (dirtyEnd - kept));
}

// The volume and the two high-pass stages, with the result inverted around the middle value.
void OutputStage(ResamplerState* state, int32_t count) {
    double a = 94.0 / state->rate;
    double b = 24.0 / state->rate;
    double scale = state->volume * 3 * 0.5 / 100;
    double w = state->highPassW, d = state->highPassD;
    for (int32_t i = 0; i < count; ++i) {
        double v = SoundOutputBuffer[i] * scale;
        w += (v - w) * a;
        d += ((v - w) - d) * b;
        float out = (static_cast<float>(w - v + d) + 32767.0f) / 65535.0f;
        SoundOutputBuffer[i] = std::clamp(out, 0.0f, 1.0f);
    }
    state->highPassW = w;
    state->highPassD = d;
}

// Filters and resamples the frame's `total` mixed samples (in mixedSamples); returns the output
// count and sets `*kept` to the samples that wait for the next frame.
int32_t FilterAndResample(ResamplerState* state, int32_t total, int32_t* kept) {
    int32_t used = std::max(0, (total & ~31) - kFilterTaps);
    int32_t decimated = used / state->factor;
    *kept = total - used;
    if (decimated == 0) return 0;

    Decimate(state->form, state->taps, mixedSamples, state->factor, decimated, state->intermediate, fixedSamples);

    SRC_DATA data = {};
    data.data_in = state->intermediate;
    data.input_frames = decimated;
    data.data_out = SoundOutputBuffer;
    data.output_frames = kSoundOutputSamples;
    data.end_of_input = 0;
    // libsamplerate takes ratios from 1/256 to 256.
    data.src_ratio = std::clamp(state->baseRatio / state->speed, 1.0 / 256, 256.0);
    // A new speed applies from this frame on; left to itself the converter would glide to it
    // over several frames.
    if (data.src_ratio != state->lastRatio) src_set_ratio(state->handle, data.src_ratio);
    state->lastRatio = data.src_ratio;
    if (src_process(state->handle, &data) != 0) return 0;
    int32_t produced = static_cast<int32_t>(data.output_frames_gen);
    OutputStage(state, produced);
    return produced;
}

void ClearSoundBuffers() {
    SoundOffset = 0;
    memset(SoundAccumulator, 0, sizeof SoundAccumulator);
    memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
}

}  // namespace

int32_t FlushSound() {
    if (cycleTimestamp == 0) return 0;
    ResamplerState* state = pipeline.resampler;
    if (coreSettings.soundRate == 0 || !state) {
        SoundOffset = 0;
        pipeline.lastCount = 0;
        RecordWaveSamples(SoundOutputBuffer, 0);
        return 0;
    }
    ApuRenderChannels();
    // A frame longer than the accumulator loses its tail rather than run past it.
    int64_t end = std::min<int64_t>(static_cast<int64_t>(SoundOffset) + cycleTimestamp, kSoundAccumulatorEntries);
    auto total = static_cast<int32_t>(end);
    // Channels never write past their next entry; one left ahead of the frame's end (a restored
    // state) has written that far.
    int32_t dirtyEnd = total;
    for (int32_t next : Apu::apu.nextEntry) dirtyEnd = std::max(dirtyEnd, std::min(next, kSoundAccumulatorEntries));
    MixEntries(SoundOffset, total);

    int32_t kept = 0;
    int32_t produced = FilterAndResample(state, total, &kept);

    CarryMixedSamples(total, kept, dirtyEnd);
    // Chips fill up to the frame's end, as the channels do.
    if (expansionSound.fill && total > kept) ClearBytes(ExpansionSoundBuffer + kept, sizeof(int16_t) * (total - kept));
    if (expansionSound.sync) expansionSound.sync(kept);

    ApuSetChannelIndices(kept);
    SoundOffset = kept;
    pipeline.lastCount = produced;
    RecordWaveSamples(SoundOutputBuffer, produced);
    return produced;
}

FrameSoundOutput GetSoundOutput() {
    return {SoundOutputBuffer, pipeline.lastCount};
}

void RebuildSound() {
    ApuSetSequencerPeriod(pipeline.pal);
    DestroyResampler();
    // The carried samples belong to the old resampler.
    ClearSoundBuffers();
    if (expansionSound.sync) expansionSound.sync(0);
    if (coreSettings.soundRate == 0) {
        ApuSetRendering(false);
        return;
    }
    BuildMixTables();
    ApuSetRendering(true);
    pipeline.resampler =
        CreateResampler(coreSettings.soundRate, pipeline.pal, coreSettings.soundQuality, pipeline.speed);
    if (!pipeline.resampler) {
        // "Error allocating memory!" is printed: carry on without sound.
        ApuSetRendering(false);
        return;
    }
    pipeline.resampler->volume = coreSettings.soundVolume;
    if (expansionSound.reconfigure) expansionSound.reconfigure(&expansionSound);
    ApuSetChannelIndices(0);
    ApuReloadDmcPeriod();
}

void SetSoundRate(int rate) {
    coreSettings.soundRate = std::max(rate, 0);
    if (GameLoaded()) RebuildSound();
}

void SetSoundQuality(int quality) {
    coreSettings.soundQuality = quality;
    if (GameLoaded()) RebuildSound();
}

void SetSoundVolume(int percent) {
    coreSettings.soundVolume = percent;
    if (pipeline.resampler) pipeline.resampler->volume = percent;
}

void SetSoundSpeed(double multiple) {
    if (!(multiple > 0) || !std::isfinite(multiple)) return;
    pipeline.speed = multiple;
    if (pipeline.resampler) pipeline.resampler->speed = multiple;
}

void ConfigureSoundPal(int pal) {
    pipeline.pal = pal ? 1 : 0;
    RebuildSound();
}

void SetSoundPal(int pal) {
    int flag = pal ? 1 : 0;
    if (flag == pipeline.pal) return;
    pipeline.pal = flag;
    if (GameLoaded()) RebuildSound();
}

bool SoundGenerationOn() {
    return coreSettings.soundRate != 0 && pipeline.resampler != nullptr;
}

void ApuClose() {
    DestroyResampler();
    ApuSetRendering(false);  // nothing consumes the channels' levels until the next rebuild
}

void ClearExpansionSound() {
    if (expansionSound.close) expansionSound.close(0, 0);
    expansionSound = {};
}

void UseCpuFeaturesForSound(uint32_t features) {
    pipeline.featureOverride = features;
}
