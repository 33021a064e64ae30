/*
 * Filters a float signal and lowers its rate by a whole factor: each output is the dot product of
 * the taps with a window of input that starts factor samples after the previous window.
 * ExpandFilterTaps turns half a symmetric table into float and 16-bit taps, and Decimate runs them
 * through one of four loops. ProbeCpuFeatures and ChooseDecimationForm pick the loop the processor
 * can run. The two packed loops agree bit for bit; the plain and fixed-point ones add or round
 * differently, so their results can differ slightly.
 */
#include "sound/decimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KESTALUNE_X86 1
#endif

uint32_t ProbeCpuFeatures() {
    uint32_t features = kCpuFeatureBase;
#ifdef KESTALUNE_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("mmx")) features |= kCpuFeatureMmx;
    // SSE brought the added integer instructions on MMX registers with it, so one test sets both
    // flags.
    if (__builtin_cpu_supports("sse")) features |= kCpuFeatureSse | kCpuFeatureMmxExtensions;
    if (__builtin_cpu_supports("sse2")) features |= kCpuFeatureSse2;
    if (__builtin_cpu_supports("avx2")) features |= kCpuFeatureAvx2;

    unsigned maxLeaf, ebx, ecx, edx;
    // Leaf 0 returns the vendor name in the order ebx, edx, ecx, hence the order of the copies
    // below.
    if (__get_cpuid(0, &maxLeaf, &ebx, &ecx, &edx)) {
        char vendor[13];
        memcpy(vendor, &ebx, 4);
        memcpy(vendor + 4, &edx, 4);
        memcpy(vendor + 8, &ecx, 4);
        vendor[12] = 0;
        unsigned eax, extended = 0;
        if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) extended = edx;
        // The extended bits tested here mean different things by vendor, so the name is compared
        // first. If the extended leaf is unavailable, extended stays 0 and nothing is added.
        if (!strcmp(vendor, "AuthenticAMD")) {
            if (extended & (1u << 31)) features |= kCpuFeature3DNow;
            if (extended & (1u << 30)) features |= kCpuFeature3DNowExtended;
            if (extended & (1u << 22)) features |= kCpuFeatureMmxExtensions;
        } else if (!strcmp(vendor, "CyrixInstead")) {
            if (extended & (1u << 23)) features |= kCpuFeatureMmx;
            if (extended & (1u << 24)) features |= kCpuFeatureMmxExtensions;
        }
    }
#endif
    return features;
}

DecimationForm ChooseDecimationForm(uint32_t features) {
#ifdef KESTALUNE_X86
    // Widest form first: a processor with AVX2 also reports SSE2 and MMX, so the reverse order
    // would never reach the faster loops.
    if (features & kCpuFeatureAvx2) return DecimationForm::kPackedAvx2;
    if (features & kCpuFeatureSse2) return DecimationForm::kPacked;
    if (features & kCpuFeatureMmx) return DecimationForm::kFixedPoint;
    return DecimationForm::kPlain;
#else
    (void)features;
    return DecimationForm::kPacked;  // the generic vectors map onto the host's own
#endif
}

const char* DecimationFormName(DecimationForm form) {
    switch (form) {
        case DecimationForm::kPlain: return "plain";
        case DecimationForm::kFixedPoint: return "fixed point";
        case DecimationForm::kPacked: return "packed";
        case DecimationForm::kPackedAvx2: return "packed AVX2";
    }
    return "?";
}

// Mirrors the half table into both tap sets. Fixed taps carry 16 fractional bits and are truncated
// toward zero, so 0.01 becomes 655 (from 655.36); a tap must stay below 0.5 to fit int16_t.
void ExpandFilterTaps(const double* halfTable, DecimationTaps* taps) {
    int64_t magnitude = 0;
    for (int k = 0; k < kFilterHalfTaps; ++k) {
        float exact = static_cast<float>(halfTable[k]);
        auto fixed = static_cast<int16_t>(std::trunc(halfTable[k] * 65536.0));
        taps->floatTaps[k] = taps->floatTaps[kFilterTaps - 1 - k] = exact;
        taps->fixedTaps[k] = taps->fixedTaps[kFilterTaps - 1 - k] = fixed;
        magnitude += 2 * std::abs(static_cast<int32_t>(fixed));
    }
    // The largest sample magnitude whose worst-case sum still fits 32 bits. If the tap magnitudes
    // add up to 80000, the limit is 2147483647 / 80000 = 26843; small sums are capped at 32767 for
    // int16_t, and all-zero taps skip the division.
    int64_t limit = magnitude ? INT32_MAX / magnitude : 32767;
    taps->fixedSampleLimit = static_cast<int32_t>(std::min<int64_t>(limit, 32767));
}

namespace {

void DecimatePlain(const float* taps, const float* x, int factor, int count, float* y) {
    for (int j = 0; j < count; ++j) {
        const float* window = x + j * factor;
        float sum = 0;
        for (int k = 0; k < kFilterTaps; ++k) sum += taps[k] * window[k];
        y[j] = sum;
    }
}

void DecimateFixed(const int16_t* taps, int32_t limit, const float* x, int factor, int count, float* y,
                   int16_t* samples) {
    // Windows overlap, so the whole span is converted once up front. A count of 0 needs its own
    // case, as the formula could still give a positive length.
    int total = count ? (count - 1) * factor + kFilterTaps : 0;
    for (int i = 0; i < total; ++i) {
        // Clamping comes before the conversion: it keeps the value within int16_t and upholds the
        // bound on the sum below.
        float bounded = std::clamp(x[i], static_cast<float>(-limit), static_cast<float>(limit));
        samples[i] = static_cast<int16_t>(std::lrint(bounded));
    }
    for (int j = 0; j < count; ++j) {
        const int16_t* window = samples + j * factor;
        int32_t sum = 0;  // |sum| <= limit * sum of |taps| <= INT32_MAX
        for (int k = 0; k < kFilterTaps; ++k) sum += taps[k] * window[k];
        // Takes out the 16 fractional bits of the taps; the samples keep their scale.
        y[j] = static_cast<float>(sum) * (1.0f / 65536.0f);
    }
}

// Sixteen independent float lanes, each summed in tap order, then folded in a fixed tree. The
// lanes live in vectors of the target's register width (four of 4 floats with SSE2, two of 8
// with AVX2), so every target gives the same sums, bit for bit. A lane's sum is a chain of
// dependent additions, so several outputs are summed side by side: their chains overlap, and
// each tap vector is loaded once for all of them.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
constexpr int kLanes = 16;

// The fixed tree: lane l adds lane l + width, for widths 8, 4, 2 and 1, kept in vector registers.
__attribute__((always_inline)) inline float FoldLanes4(Lanes4 v) {
    // Lanes a, b, c, d become a+c and b+d in the low half, which the return adds together.
    v += __builtin_shufflevector(v, v, 2, 3, 2, 3);
    return v[0] + v[1];
}
template <int Vectors>
__attribute__((always_inline)) inline float FoldLanes(Lanes4 (&lanes)[Vectors]) {
    static_assert(Vectors == 4);
    // Lane 0 gathers (0 + 8) + (4 + 12), the same grouping as the eight-wide version. Float
    // addition is not associative, so regrouping either one would break their equality.
    return FoldLanes4((lanes[0] + lanes[2]) + (lanes[1] + lanes[3]));
}
template <int Vectors>
__attribute__((always_inline)) inline float FoldLanes(Lanes8 (&lanes)[Vectors]) {
    static_assert(Vectors == 2);
    Lanes8 v = lanes[0] + lanes[1];
    return FoldLanes4(__builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7));
}

template <typename Vector, int Outputs>
__attribute__((always_inline)) inline void PackedDots(const float* taps, const float* x, int factor, float* y) {
    constexpr int kWidth = sizeof(Vector) / sizeof(float);
    constexpr int kVectors = kLanes / kWidth;
    // Four vectors of 4 lanes or two of 8 for each output. The loop steps 16 taps at a time, so
    // kFilterTaps must be a multiple of kLanes.
    Vector sum[Outputs][kVectors] = {};
#pragma GCC unroll 8
    for (int k = 0; k < kFilterTaps; k += kLanes) {
        for (int v = 0; v < kVectors; ++v) {
            Vector tap;
            memcpy(&tap, taps + k + v * kWidth, sizeof tap);
            for (int o = 0; o < Outputs; ++o) {
                Vector sample;
                // memcpy makes an unaligned load; windows start at any multiple of factor, so
                // alignment can't be assumed.
                memcpy(&sample, x + o * factor + k + v * kWidth, sizeof sample);
                sum[o][v] += tap * sample;
            }
        }
    }
    for (int o = 0; o < Outputs; ++o) y[o] = FoldLanes(sum[o]);
}

// Outputs at a time: as many as keep every sum and the taps in the sixteen vector registers.
template <typename Vector, int Outputs>
__attribute__((always_inline)) inline void PackedDecimate(const float* taps, const float* x, int factor, int count,
                                                          float* y) {
    int j = 0;
    for (; j + Outputs <= count; j += Outputs) PackedDots<Vector, Outputs>(taps, x + j * factor, factor, y + j);
    // Leftovers go one by one: with Outputs 4 and count 10, two blocks make 8 and this loop makes
    // 2. Each output has its own sums, so its value doesn't depend on which loop made it.
    for (; j < count; ++j) PackedDots<Vector, 1>(taps, x + j * factor, factor, y + j);
}

void DecimatePacked(const float* taps, const float* x, int factor, int count, float* y) {
    PackedDecimate<Lanes4, 2>(taps, x, factor, count, y);
}

#ifdef KESTALUNE_X86
// The templates are forced inline so that their bodies are built for this function's AVX2 target.
// Adding fma to the target could fuse multiply and add into one rounding and end the match with
// DecimatePacked.
__attribute__((target("avx2"))) void DecimatePackedAvx2(const float* taps, const float* x, int factor, int count,
                                                        float* y) {
    PackedDecimate<Lanes8, 4>(taps, x, factor, count, y);
}
#endif

}  // namespace

// x must hold (count - 1) * factor + kFilterTaps samples when count is positive, and y count
// floats. Only the fixed-point form touches fixedScratch, which needs as many entries as x.
// kPackedAvx2 may be passed only where the processor has AVX2; on other architectures it runs the
// packed loop.
void Decimate(DecimationForm form, const DecimationTaps& taps, const float* x, int factor, int count, float* y,
              int16_t* fixedScratch) {
    switch (form) {
        case DecimationForm::kPlain: DecimatePlain(taps.floatTaps, x, factor, count, y); return;
        case DecimationForm::kFixedPoint:
            DecimateFixed(taps.fixedTaps, taps.fixedSampleLimit, x, factor, count, y, fixedScratch);
            return;
        case DecimationForm::kPackedAvx2:
#ifdef KESTALUNE_X86
            DecimatePackedAvx2(taps.floatTaps, x, factor, count, y);
            return;
#else
            [[fallthrough]];
#endif
        case DecimationForm::kPacked: DecimatePacked(taps.floatTaps, x, factor, count, y); return;
    }
}
