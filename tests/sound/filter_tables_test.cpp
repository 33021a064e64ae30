// The decimation lowpass tables: gains and band edges measured from the coefficients.
#include "sound/filter_tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sound/decimator.h"

namespace {

constexpr double kNtscClock = 1789772.72;
constexpr double kPalClock = 1662607.125;

// Magnitude of the symmetric 512-tap response at frequency f (Hz) for a sample rate of fs.
double Magnitude(const double* half, double fs, double f) {
    double omega = 2 * M_PI * f / fs;
    double sum = 0;
    for (int k = 0; k < kFilterHalfTaps; ++k) sum += 2 * half[k] * std::cos(omega * ((kFilterTaps - 1) / 2.0 - k));
    return std::fabs(sum);
}

double Decibels(const double* half, double fs, double f) {
    return 20 * std::log10(std::max(Magnitude(half, fs, f), 1e-15));
}

// The first frequency at which the response falls to `level` dB, to within 1 Hz.
double FirstCrossing(const double* half, double fs, double level) {
    double f = 0;
    while (Decibels(half, fs, f + 50) > level) f += 50;
    double low = f, high = f + 50;
    while (high - low > 1) {
        double middle = (low + high) / 2;
        (Decibels(half, fs, middle) > level ? low : high) = middle;
    }
    return (low + high) / 2;
}

struct TableCase {
    const char* name;
    const double* table;
    int factor, pal;
    double clock;
    double dcGain;
    double minus3, minus60;      // Hz
    double centre;               // entry 255 of the reference design
    double passbandTop;          // flat or rippling below this
    double passbandRipple;       // dB either way
    double floorLow, floorHigh;  // the stopband's highest lobe beyond the -60 dB point, dB
};

const TableCase kTables[] = {
    {"D16 NTSC", kFilterD16Ntsc, 16, 0, kNtscClock, 1.000, 40700, 53300, 0.04775128038, 30000, 0.01, -200, -60},
    {"D16 PAL", kFilterD16Pal, 16, 1, kPalClock, 1.000, 39200, 50300, 0.04907824297, 30000, 0.01, -200, -60},
    {"D32 NTSC", kFilterD32Ntsc, 32, 0, kNtscClock, 0.9967, 21700, 28300, 0.02547343675, 17000, 0.05, -57, -53},
    {"D32 PAL", kFilterD32Pal, 32, 1, kPalClock, 0.9966, 20700, 26300, 0.02621602063, 17000, 0.05, -57, -53},
};

void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.name;
}

class FilterTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(FilterTable, DcGainMatches) {
    const TableCase& c = GetParam();
    EXPECT_NEAR(Magnitude(c.table, c.clock, 0), c.dcGain, 0.00051);
}

TEST_P(FilterTable, BandEdgesMatchWithinAQuarterKilohertz) {
    const TableCase& c = GetParam();
    EXPECT_NEAR(FirstCrossing(c.table, c.clock, -3), c.minus3, 250);
    EXPECT_NEAR(FirstCrossing(c.table, c.clock, -60), c.minus60, 250);
}

TEST_P(FilterTable, PassbandStaysWithinItsRipple) {
    const TableCase& c = GetParam();
    for (double f = 0; f <= c.passbandTop; f += 25) {
        double level = Decibels(c.table, c.clock, f);
        ASSERT_LE(std::fabs(level), c.passbandRipple) << f << " Hz";
    }
}

TEST_P(FilterTable, StopbandStaysDownToTheIntermediateRate) {
    const TableCase& c = GetParam();
    double from = FirstCrossing(c.table, c.clock, -60) + 10;
    double highest = -400;
    // Up to the CPU clock's Nyquist limit: everything the decimation could fold back.
    for (double f = from; f < c.clock / 2; f += 37) highest = std::max(highest, Decibels(c.table, c.clock, f));
    EXPECT_LE(highest, c.floorHigh);
    EXPECT_GE(highest, c.floorLow);
}

TEST_P(FilterTable, CentreTapIsTheLargestAndCloseToTheReference) {
    const TableCase& c = GetParam();
    for (int k = 0; k < kFilterHalfTaps - 1; ++k) ASSERT_LT(c.table[k], c.table[255]) << k;
    EXPECT_NEAR(c.table[255], c.centre, c.centre * 0.01);
    EXPECT_EQ(DecimationFilterTable(c.factor, c.pal), c.table);
}

TEST_P(FilterTable, ExpandsToSymmetricFloatAndFixedTaps) {
    const TableCase& c = GetParam();
    DecimationTaps taps;
    ExpandFilterTaps(c.table, &taps);
    for (int k = 0; k < kFilterHalfTaps; ++k) {
        ASSERT_EQ(taps.floatTaps[k], static_cast<float>(c.table[k]));
        ASSERT_EQ(taps.floatTaps[kFilterTaps - 1 - k], taps.floatTaps[k]);
        ASSERT_EQ(taps.fixedTaps[k], static_cast<int16_t>(std::trunc(c.table[k] * 65536)));
        ASSERT_EQ(taps.fixedTaps[kFilterTaps - 1 - k], taps.fixedTaps[k]);
    }
    // The bound keeps every 32-bit sum exact, and still covers the full APU range.
    int64_t magnitude = 0;
    for (int16_t tap : taps.fixedTaps) magnitude += std::abs(tap);
    EXPECT_LE(magnitude * taps.fixedSampleLimit, INT32_MAX);
    EXPECT_GE(taps.fixedSampleLimit, 16485);
}

INSTANTIATE_TEST_SUITE_P(AllFour, FilterTable, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

}  // namespace
