// The 512-tap decimating lowpass from the CPU clock to the intermediate rate, in each of its
// forms, and the processor features that choose among them.
#pragma once

#include <cstdint>

#include "sound/filter_tables.h"

// Processor feature bits. 0x80 (AVX2) is ours; the others follow the classic feature probe.
constexpr uint32_t kCpuFeatureBase = 0x1;  // always set
constexpr uint32_t kCpuFeatureMmx = 0x2;
constexpr uint32_t kCpuFeatureMmxExtensions = 0x4;
constexpr uint32_t kCpuFeature3DNow = 0x8;
constexpr uint32_t kCpuFeatureSse = 0x10;
constexpr uint32_t kCpuFeatureSse2 = 0x20;
constexpr uint32_t kCpuFeature3DNowExtended = 0x40;
constexpr uint32_t kCpuFeatureAvx2 = 0x80;

uint32_t ProbeCpuFeatures();

enum class DecimationForm : int {
    kPlain,       // one scalar float sum per output, in tap order
    kFixedPoint,  // 16-bit taps and samples, 32-bit sums
    kPacked,      // 16 float lanes, vectorised for the baseline instruction set (SSE2 on x86-64)
    kPackedAvx2,  // the same lanes compiled for AVX2: the same sums, bit for bit
};

// The form for a feature set: AVX2, then packed floats, then fixed point with MMX alone.
DecimationForm ChooseDecimationForm(uint32_t features);
const char* DecimationFormName(DecimationForm form);

struct DecimationTaps {
    alignas(64) float floatTaps[kFilterTaps];
    alignas(64) int16_t fixedTaps[kFilterTaps];  // coefficient x 65536, truncated
    int32_t fixedSampleLimit;                    // |sample| bound that keeps the 32-bit sums exact
};

// Expands a half table into the 512 taps of both kinds.
void ExpandFilterTaps(const double* halfTable, DecimationTaps* taps);

// y[j] = sum over k < 512 of tap[k] * x[j * factor + k], for j < count; x must hold
// (count - 1) * factor + 512 samples. The fixed-point form rounds the samples to integers
// within the limit first (into fixedScratch, as many entries as x) and scales its sums back.
void Decimate(DecimationForm form, const DecimationTaps& taps, const float* x, int factor, int count, float* y,
              int16_t* fixedScratch);
