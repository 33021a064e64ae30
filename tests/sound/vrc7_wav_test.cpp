// Our VRC7 tone cartridge (testroms/vrc7.s, mapper 85) played by the headless runner: the FM
// sine's pitch and level measured in the recording, and the silence after its release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "headless_runner.h"
#include "test_support.h"

namespace {

constexpr double kNtscCpuClock = 1789772.72;
constexpr double kFmRate = kNtscCpuClock / 36;          // one FM sample every 36 CPU cycles
constexpr double kToneHertz = 2048 * kFmRate / 262144;  // phase step 2048 of 2^18: 388.4 Hz
constexpr double kFrameSeconds = 262 * 341 * 16 / 48.0 / kNtscCpuClock;
constexpr int kToneFrames = 30;
constexpr int kRestFrames = 30;
// The carrier's crest is the 0 dB entry of the linear table, 2047; the chip adds twice the
// sample to the expansion buffer and the output stage gains 1.5 at volume 100.
constexpr double kToneAmplitude = 2047 * 2 * 1.5;  // 6141

// The samples of a 16-bit mono recording, after checking the header fields used here.
std::vector<int16_t> ReadSamples(const std::vector<uint8_t>& bytes, uint32_t* rate) {
    if (bytes.size() < 44 || memcmp(bytes.data(), "RIFF", 4) || memcmp(bytes.data() + 36, "data", 4)) return {};
    *rate = LoadLE32(&bytes[24]);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    return samples;
}

struct Stretch {
    size_t begin, end;
    bool tone;
};

// 10 ms windows, loud (RMS above a quarter of the tone's) or not, joined into stretches.
std::vector<Stretch> FindStretches(const std::vector<int16_t>& samples, uint32_t rate) {
    const size_t window = rate / 100;
    std::vector<Stretch> stretches;
    for (size_t begin = 0; begin + window <= samples.size(); begin += window) {
        double power = 0;
        for (size_t i = begin; i < begin + window; ++i) power += static_cast<double>(samples[i]) * samples[i];
        bool tone = std::sqrt(power / static_cast<double>(window)) > kToneAmplitude / std::sqrt(2.0) / 4;
        if (stretches.empty() || stretches.back().tone != tone)
            stretches.push_back({begin, begin + window, tone});
        else
            stretches.back().end = begin + window;
    }
    return stretches;
}

struct Measure {
    double hertz = 0, rms = 0, peakToPeak = 0;
};

// Rising crossings of the mean, placed between samples by straight lines.
Measure MeasureTone(const std::vector<int16_t>& s, size_t begin, size_t end, uint32_t rate) {
    Measure m;
    double mean = 0;
    for (size_t i = begin; i < end; ++i) mean += s[i];
    mean /= static_cast<double>(end - begin);
    std::vector<double> rises;
    double power = 0;
    int highest = s[begin], lowest = s[begin];
    for (size_t i = begin; i < end; ++i) {
        double now = s[i] - mean, next = i + 1 < end ? s[i + 1] - mean : now;
        if (now < 0 && next >= 0) rises.push_back(static_cast<double>(i) + now / (now - next));
        power += now * now;
        highest = std::max<int>(highest, s[i]);
        lowest = std::min<int>(lowest, s[i]);
    }
    if (rises.size() >= 2) m.hertz = static_cast<double>(rises.size() - 1) * rate / (rises.back() - rises.front());
    m.rms = std::sqrt(power / static_cast<double>(end - begin));
    m.peakToPeak = highest - lowest;
    return m;
}

TEST(Vrc7Wav, ToneCartridgeSoundsAtItsPitchAndLevelAndIsSilentAfterItsRelease) {
    for (int quality : {0, 1}) {
        std::string label = "quality " + std::to_string(quality);
        test_support::TemporaryDirectory home;
        test_support::RunResult run =
            test_support::RunHeadless("--frames 200 --wav fm.wav --rate 48000 --soundq " + std::to_string(quality) +
                                          " '" KESTALUNE_TESTROM_DIR "/vrc7.nes'",
                                      home);
        ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.output;
        uint32_t rate = 0;
        std::vector<int16_t> samples = ReadSamples(test_support::ReadWholeFile(home.File("fm.wav")), &rate);
        ASSERT_EQ(rate, 48000u) << label;
        std::vector<Stretch> stretches = FindStretches(samples, rate);
        ASSERT_GE(stretches.size(), 5u) << label;
        const size_t window = rate / 100;
        int tones = 0, rests = 0;
        // The stretches of the first 0.1 s hold the start-up (the first tone and the output
        // stage settling) and the last one is cut short.
        size_t first = 0;
        while (first < stretches.size() && stretches[first].begin < rate / 10) ++first;
        for (size_t k = first; k + 1 < stretches.size(); ++k) {
            const Stretch& st = stretches[k];
            std::string where = label + ", stretch " + std::to_string(k);
            double seconds = static_cast<double>(st.end - st.begin) / rate;
            double frames = st.tone ? kToneFrames : kRestFrames;
            EXPECT_NEAR(seconds, frames * kFrameSeconds, 0.05) << where;  // the release tail counts as tone
            if (st.tone) {
                ++tones;
                Measure m = MeasureTone(samples, st.begin + 3 * window, st.end - window, rate);
                EXPECT_NEAR(m.hertz, kToneHertz, kToneHertz * 0.01) << where;
                EXPECT_NEAR(m.rms, kToneAmplitude / std::sqrt(2.0), kToneAmplitude / std::sqrt(2.0) * 0.03) << where;
                EXPECT_NEAR(m.peakToPeak, 2 * kToneAmplitude, 2 * kToneAmplitude * 0.03) << where;
                continue;
            }
            ++rests;
            // The release (rate 8: 5462 FM samples, 0.11 s) is over by the middle of the rest.
            int worst = 0;
            for (size_t i = (st.begin + st.end) / 2; i + 2 * window < st.end; ++i)
                worst = std::max(worst, std::abs(int{samples[i]}));
            EXPECT_LE(worst, 4) << where;
        }
        EXPECT_GE(tones, 2) << label;
        EXPECT_GE(rests, 2) << label;
    }
}

}  // namespace
