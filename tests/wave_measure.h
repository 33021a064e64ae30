// Reading the runner's WAV recordings back and measuring a square tone in them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"

namespace test_support {

struct WaveFile {
    uint32_t rate = 0;
    std::vector<int16_t> samples;
    std::string error;  // empty when the file is a 16-bit mono PCM WAV file
};

// Our own reading of the 44-byte header the recorder writes, checked field by field.
inline WaveFile ReadWave(const std::vector<uint8_t>& bytes) {
    WaveFile wave;
    auto text = [&](size_t at, const char* expected) {
        return bytes.size() >= at + 4 && !memcmp(&bytes[at], expected, 4);
    };
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    if (bytes.size() < 44) {
        wave.error = "shorter than a header";
    } else if (!text(0, "RIFF") || !text(8, "WAVE") || !text(12, "fmt ") || !text(36, "data")) {
        wave.error = "not RIFF / WAVE / fmt / data";
    } else if (LoadLE32(&bytes[4]) != bytes.size() - 8) {
        wave.error = "RIFF size is not the file length - 8";
    } else if (LoadLE32(&bytes[16]) != 16 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16) {
        wave.error = "not a 16-byte PCM format chunk for 16-bit mono";
    } else if (LoadLE32(&bytes[28]) != LoadLE32(&bytes[24]) * 2 || u16(32) != 2) {
        wave.error = "byte rate or block alignment does not fit 16-bit mono";
    } else if (LoadLE32(&bytes[40]) != bytes.size() - 44) {
        wave.error = "data size is not the rest of the file";
    }
    if (!wave.error.empty()) return wave;
    wave.rate = LoadLE32(&bytes[24]);
    wave.samples.resize((bytes.size() - 44) / 2);
    for (size_t i = 0; i < wave.samples.size(); ++i) wave.samples[i] = static_cast<int16_t>(u16(44 + 2 * i));
    return wave;
}

// A stretch of the recording in which a tone of about `toneSwing` sounds, or one in which it is
// silent, found by 10 ms windows: a window with four or more swings across the rest level (by more
// than a quarter of the tone's swing either way) belongs to the tone.
struct Stretch {
    size_t begin, end;  // samples
    bool tone;
};

inline std::vector<Stretch> FindStretches(const std::vector<int16_t>& samples, uint32_t rate, double toneSwing) {
    const size_t window = rate / 100;
    const double threshold = toneSwing / 4;
    std::vector<Stretch> stretches;
    int side = 0;
    for (size_t begin = 0; begin + window <= samples.size(); begin += window) {
        int swings = 0;
        for (size_t i = begin; i < begin + window; ++i) {
            int now = samples[i] > threshold ? 1 : samples[i] < -threshold ? -1 : side;
            if (now != side && side != 0) ++swings;
            side = now;
        }
        bool tone = swings >= 4;
        if (stretches.empty() || stretches.back().tone != tone)
            stretches.push_back({begin, begin + window, tone});
        else
            stretches.back().end = begin + window;
    }
    return stretches;
}

struct ToneMeasure {
    double hertz;
    double swing;  // mean of the upper half-waves minus mean of the lower ones
    double peakToPeak;
};

// Over a tone stretch without its first 30 ms (the step onto the tone still settles there)
// and its last window.
inline ToneMeasure MeasureTone(const std::vector<int16_t>& samples, const Stretch& stretch, uint32_t rate,
                               double toneSwing) {
    const size_t window = rate / 100;
    if (stretch.end - stretch.begin < 6 * window) return {};  // too short to measure: fails the checks
    size_t begin = stretch.begin + 3 * window, end = stretch.end - window;
    double mean = 0;
    for (size_t i = begin; i < end; ++i) mean += samples[i];
    mean /= static_cast<double>(end - begin);
    // Rising passes through the middle, with a little hysteresis against the filters' ripple.
    const double hysteresis = toneSwing / 8;
    std::vector<double> rises;
    bool low = samples[begin] < mean;
    double upper = 0, lower = 0;
    size_t uppers = 0, lowers = 0;
    int16_t highest = samples[begin], lowest = samples[begin];
    for (size_t i = begin + 1; i < end; ++i) {
        double s = samples[i];
        if (low && s > mean + hysteresis) {
            low = false;
            rises.push_back(static_cast<double>(i));
        } else if (!low && s < mean - hysteresis) {
            low = true;
        }
        (s > mean ? upper : lower) += s;
        ++(s > mean ? uppers : lowers);
        highest = std::max(highest, samples[i]);
        lowest = std::min(lowest, samples[i]);
    }
    ToneMeasure measure{};
    if (rises.size() >= 2)
        measure.hertz = static_cast<double>(rises.size() - 1) / ((rises.back() - rises.front()) / rate);
    if (uppers && lowers) measure.swing = upper / static_cast<double>(uppers) - lower / static_cast<double>(lowers);
    measure.peakToPeak = highest - lowest;
    return measure;
}

}  // namespace test_support
