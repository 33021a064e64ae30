// The decimation lowpass filters, from the CPU clock down to the intermediate rate.
#pragma once

constexpr int kFilterTaps = 512;
// Each filter is symmetric (linear phase): taps k and 511 - k both take entry k.
constexpr int kFilterHalfTaps = kFilterTaps / 2;

// Decimation by 16: flat within 0.01 dB below 30 kHz, -3 dB at 40.7 kHz (NTSC) / 39.2 kHz (PAL),
// -60 dB from 53.3 kHz / 50.3 kHz on, with a stopband that keeps falling.
extern const double kFilterD16Ntsc[kFilterHalfTaps];
extern const double kFilterD16Pal[kFilterHalfTaps];
// Decimation by 32: ripple within 0.05 dB, -3 dB at 21.7 kHz (NTSC) / 20.7 kHz (PAL), an
// equiripple stopband about 55 dB down from 28.3 kHz / 26.3 kHz on.
extern const double kFilterD32Ntsc[kFilterHalfTaps];
extern const double kFilterD32Pal[kFilterHalfTaps];

// The half table for a decimation factor of 16 or 32 (anything else counts as 32) and the region.
const double* DecimationFilterTable(int factor, int pal);
