// The forms of the decimation filter give the same samples within their rounding.
#include "sound/decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Deterministic mixed samples: APU-range levels, or signed ones as with an expansion chip.
std::vector<float> MixedSamples(int count, int low, int high, uint32_t seed) {
    std::vector<float> samples(count);
    uint32_t state = seed;
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every platform.
    // The shift drops the low bits, which repeat after short periods in a generator of this kind.
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // The + 1 makes both limits reachable: with -16000 and 16000 the remainder runs from 0 to
        // 32000, giving -16000 to 16000.
        sample = static_cast<float>(low + static_cast<int>((state >> 8) % static_cast<uint32_t>(high - low + 1)));
    }
    return samples;
}

// One filter table, picked by factor and pal, with the inclusive range of the input levels fed
// through it.
struct FormCase {
    const char* name;
    int factor, pal;
    int low, high;
};

const FormCase kForms[] = {
    {"D16_NTSC_apu_levels", 16, 0, 0, 16485},
    {"D16_PAL_apu_levels", 16, 1, 0, 16485},
    {"D32_NTSC_apu_levels", 32, 0, 0, 16485},
    {"D32_PAL_signed_levels", 32, 1, -16000, 16000},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.name;
}

class DecimationForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(DecimationForms, EveryFormMatchesTheExactSums) {
    const FormCase& c = GetParam();
    DecimationTaps taps;
    const double* half = DecimationFilterTable(c.factor, c.pal);
    ExpandFilterTaps(half, &taps);
    constexpr int kOutputs = 300;
    // Output j reads kFilterTaps samples from j * factor on, so the last of the 300 starts at 299
    // * factor and ends exactly at the end of the input.
    int inputs = (kOutputs - 1) * c.factor + kFilterTaps;
    std::vector<float> x = MixedSamples(inputs, c.low, c.high, 12345u + c.factor);
    std::vector<int16_t> scratch(inputs);

    std::vector<double> exact(kOutputs), fixedBound(kOutputs);
    for (int j = 0; j < kOutputs; ++j) {
        double sum = 0, bound = 1e-3;
        for (int k = 0; k < kFilterTaps; ++k) {
            // The table holds one half of a symmetric filter: taps k and kFilterTaps - 1 - k share
            // an entry.
            double tap = half[k < kFilterHalfTaps ? k : kFilterTaps - 1 - k];
            double sample = x[j * c.factor + k];
            sum += tap * sample;
            // 16-bit taps lose less than 1/65536 each; the samples are whole numbers already.
            bound += std::fabs(sample) / 65536;
        }
        exact[j] = sum;
        fixedBound[j] = bound;
    }

    struct Form {
        DecimationForm form;
        bool available;
    };
    // The packed form must come before the AVX2 one, whose outputs are compared with the saved
    // packed ones.
    const Form forms[] = {
        {DecimationForm::kPlain, true},
        {DecimationForm::kFixedPoint, true},
        {DecimationForm::kPacked, true},
#if defined(__x86_64__) || defined(__i386__)
        {DecimationForm::kPackedAvx2, __builtin_cpu_supports("avx2") != 0},
#endif
    };
    std::vector<float> packed;
    for (const Form& form : forms) {
        if (!form.available) continue;
        // An output that a form fails to write keeps this value and stands out in the comparison.
        std::vector<float> y(kOutputs, -12345.0f);
        Decimate(form.form, taps, x.data(), c.factor, kOutputs, y.data(), scratch.data());
        for (int j = 0; j < kOutputs; ++j) {
            // The fixed-point bound grows with the input, a sample of 16384 adding 0.25, while the
            // float forms get one flat tolerance.
            double tolerance = form.form == DecimationForm::kFixedPoint ? fixedBound[j] : 0.05;
            ASSERT_NEAR(y[j], exact[j], tolerance) << DecimationFormName(form.form) << " output " << j;
        }
        if (form.form == DecimationForm::kPacked) packed = y;
        // Both vector forms fold the same lanes in the same order.
        if (form.form == DecimationForm::kPackedAvx2) {
            // Float addition depends on its order, so exact equality holds only while both forms
            // add in the same one.
            EXPECT_EQ(y, packed);
        }
    }
}

TEST_P(DecimationForms, FixedPointLimitsSamplesInsteadOfOverflowing) {
    const FormCase& c = GetParam();
    DecimationTaps taps;
    ExpandFilterTaps(DecimationFilterTable(c.factor, c.pal), &taps);
    // Alternating full-scale samples lined up with the taps' signs: the worst case for the sums.
    std::vector<float> x(kFilterTaps);
    // 40000 does not fit in 16 bits, so each sample has to be limited. Matching the signs makes
    // every product non-negative, and nothing cancels in the sum.
    for (int k = 0; k < kFilterTaps; ++k) x[k] = taps.fixedTaps[k] >= 0 ? 40000.0f : -40000.0f;
    std::vector<int16_t> scratch(kFilterTaps);
    float y = 0;
    Decimate(DecimationForm::kFixedPoint, taps, x.data(), c.factor, 1, &y, scratch.data());
    // Summed in 64 bits so that the product with the sample limit below cannot overflow in the
    // test itself.
    int64_t magnitude = 0;
    for (int16_t tap : taps.fixedTaps) magnitude += std::abs(tap);
    // Every sample counts as the limit in magnitude, and the division takes out the 65536 scale of
    // the 16-bit taps.
    EXPECT_FLOAT_EQ(y, static_cast<float>(magnitude * taps.fixedSampleLimit) / 65536.0f);
}

// The names become part of the test names, so they may hold only letters, digits and underscores,
// and each must be unique.
INSTANTIATE_TEST_SUITE_P(Tables, DecimationForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(CpuFeatures, ProbeAlwaysHasTheBaseBitAndAgreesWithTheCompiler) {
    uint32_t features = ProbeCpuFeatures();
    EXPECT_TRUE(features & kCpuFeatureBase);
#if defined(__x86_64__)
    // Every x86-64 processor has MMX, SSE and SSE2.
    EXPECT_TRUE(features & kCpuFeatureMmx);
    EXPECT_TRUE(features & kCpuFeatureSse);
    EXPECT_TRUE(features & kCpuFeatureSse2);
    EXPECT_EQ((features & kCpuFeatureAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
    // SSE2 is guaranteed here, so the choice cannot fall back to the plain form.
    EXPECT_NE(ChooseDecimationForm(features), DecimationForm::kPlain);
#endif
}

TEST(CpuFeatures, FormFollowsTheBestFeature) {
#if defined(__x86_64__) || defined(__i386__)
    struct Case {
        uint32_t features;
        DecimationForm form;
    };
    // SSE without SSE2 still gives the fixed-point form, and AVX2 wins over SSE2 when both are
    // set.
    const Case kCases[] = {
        {kCpuFeatureBase, DecimationForm::kPlain},
        {kCpuFeatureBase | kCpuFeatureMmx, DecimationForm::kFixedPoint},
        {kCpuFeatureBase | kCpuFeatureMmx | kCpuFeatureSse | kCpuFeatureMmxExtensions, DecimationForm::kFixedPoint},
        {kCpuFeatureBase | kCpuFeatureMmx | kCpuFeatureSse | kCpuFeatureSse2, DecimationForm::kPacked},
        {kCpuFeatureBase | kCpuFeatureMmx | kCpuFeatureSse2 | kCpuFeatureAvx2, DecimationForm::kPackedAvx2},
    };
    for (const Case& c : kCases) EXPECT_EQ(ChooseDecimationForm(c.features), c.form) << std::hex << c.features;
#else
    EXPECT_EQ(ChooseDecimationForm(ProbeCpuFeatures()), DecimationForm::kPacked);
#endif
}

}  // namespace
