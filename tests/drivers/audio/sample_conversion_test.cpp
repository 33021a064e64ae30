// Float samples in [0, 1] into every device format: scaling, channel folding and doubling, the
// byte order, and the plain copy when the formats match.
#include "drivers/audio/sample_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    const char* name;
    uint32_t callerChannels;
    uint32_t deviceType;
    uint32_t deviceChannels;
    uint32_t deviceReversed;
    std::vector<float> input;  // caller samples, frames × callerChannels
    Bytes expected;            // device bytes on a little-endian host
};

// 0.25 × 65535 = 16383, 0.5 gives 32767, 0.75 gives 49151 (truncated).
const Case kCases[] = {
    {"u8 mono", 1, kSampleU8, 1, 0, {0.0f, 1.0f, 0.5f, 0.25f, 0.75f}, {0, 255, 127, 63, 191}},
    {"s8 mono", 1, kSampleS8, 1, 0, {0.0f, 1.0f, 0.5f, 0.25f, 0.75f}, {0x80, 0x7F, 0xFF, 0xBF, 0x3F}},
    {"u16 mono", 1, kSampleU16, 1, 0, {0.0f, 1.0f, 0.5f, 0.25f}, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x3F}},
    {"s16 mono", 1, kSampleS16, 1, 0, {0.0f, 1.0f, 0.5f, 0.75f}, {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x3F}},
    {"s16 stereo", 2, kSampleS16, 2, 0, {0.0f, 1.0f}, {0x00, 0x80, 0xFF, 0x7F}},
    {"u8 stereo", 2, kSampleU8, 2, 0, {0.25f, 0.75f}, {63, 191}},
    // Stereo into mono: the two scaled values summed and shifted one place more.
    {"u8 folded", 2, kSampleU8, 1, 0, {0.25f, 0.75f, 1.0f, 1.0f}, {127, 255}},
    {"s8 folded", 2, kSampleS8, 1, 0, {0.25f, 0.75f, 0.0f, 0.0f, 1.0f, 1.0f}, {0xFF, 0x80, 0x7F}},
    {"u16 folded", 2, kSampleU16, 1, 0, {0.25f, 0.75f, 1.0f, 1.0f}, {0xFF, 0x7F, 0xFF, 0xFF}},
    {"s16 folded", 2, kSampleS16, 1, 0, {0.25f, 0.75f, 0.0f, 0.0f}, {0xFF, 0xFF, 0x00, 0x80}},
    // Mono into stereo: every sample twice.
    {"u8 doubled", 1, kSampleU8, 2, 0, {0.25f, 1.0f}, {63, 63, 255, 255}},
    {"s16 doubled", 1, kSampleS16, 2, 0, {0.25f}, {0xFF, 0xBF, 0xFF, 0xBF}},
    // The device's byte order opposite to the host's: 16-bit samples swapped, 8-bit ones not.
    {"s16 reversed", 1, kSampleS16, 1, 1, {0.25f, 0.0f}, {0xBF, 0xFF, 0x80, 0x00}},
    {"u16 reversed", 1, kSampleU16, 1, 1, {0.75f}, {0xBF, 0xFF}},
    {"u16 doubled reversed", 1, kSampleU16, 2, 1, {0.5f}, {0x7F, 0xFF, 0x7F, 0xFF}},
    {"s16 folded reversed", 2, kSampleS16, 1, 1, {0.0f, 0.0f}, {0x80, 0x00}},
    {"u8 reversed", 1, kSampleU8, 1, 1, {0.25f, 0.75f}, {63, 191}},
    // Out of range and NaN stop at the ends of the scale.
    {"s16 clamped",
     1,
     kSampleS16,
     1,
     0,
     {1.5f, -0.25f, std::numeric_limits<float>::quiet_NaN()},
     {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80}},
    // Float devices take the values as they are, averaged when folded; 0.5f is 0x3F000000.
    {"float doubled", 1, kSampleFloat, 2, 0, {0.5f}, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F}},
    {"float folded", 2, kSampleFloat, 1, 0, {0.25f, 0.75f}, {0x00, 0x00, 0x00, 0x3F}},
    {"float reversed", 1, kSampleFloat, 1, 1, {0.5f}, {0x3F, 0x00, 0x00, 0x00}},
};

TEST(SampleConversion, ConvertsIntoEveryDeviceFormat) {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "expected bytes are little-endian";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SampleFormat caller{kSampleFloat, c.callerChannels, 44100, 0};
        const SampleFormat device{c.deviceType, c.deviceChannels, 44100, c.deviceReversed};
        const uint32_t frames = static_cast<uint32_t>(c.input.size() / c.callerChannels);
        Bytes out(c.expected.size() + 4, 0xEE);
        EXPECT_EQ(ConvertSamples(caller, device, c.input.data(), frames, out.data()), c.expected.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0xEE) << "wrote past the converted frames";
    }
}

// The pipeline's silence, 0.5, lands one step below the middle: -1 on signed 16-bit and
// 127 on unsigned 8-bit.
TEST(SampleConversion, SilenceIsJustBelowTheMiddle) {
    const float half = 0.5f;
    int16_t s16 = 0;
    uint8_t u8 = 0;
    ConvertSamples({kSampleFloat, 1, 1, 0}, {kSampleS16, 1, 1, 0}, &half, 1, reinterpret_cast<uint8_t*>(&s16));
    ConvertSamples({kSampleFloat, 1, 1, 0}, {kSampleU8, 1, 1, 0}, &half, 1, &u8);
    EXPECT_EQ(s16, -1);
    EXPECT_EQ(u8, 127);
}

TEST(SampleConversion, MatchingFormatsAreCopiedAsTheyAre) {
    const uint8_t input[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    struct CopyCase {
        SampleFormat caller, device;
        Bytes expected;
    };
    const CopyCase cases[] = {
        {{kSampleS16, 2, 0, 0}, {kSampleS16, 2, 0, 0}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {{kSampleU8, 1, 0, 0}, {kSampleU8, 1, 0, 0}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        // Copied, then put in the device's byte order.
        {{kSampleS16, 1, 0, 0}, {kSampleS16, 1, 0, 1}, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}},
        {{kSampleFloat, 2, 0, 0}, {kSampleFloat, 2, 0, 1}, {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.device.type << " reversed " << c.device.reversed);
        const uint32_t frames = 8 / DeviceFrameBytes(c.device);
        EXPECT_EQ(CallerFrameBytes(c.caller, c.device), DeviceFrameBytes(c.device));
        Bytes out(8, 0);
        EXPECT_EQ(ConvertSamples(c.caller, c.device, input, frames, out.data()), 8u);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(SampleConversion, FrameSizes) {
    EXPECT_EQ(CallerFrameBytes({kSampleFloat, 2, 0, 0}, {kSampleU8, 1, 0, 0}), 8u);
    EXPECT_EQ(CallerFrameBytes({kSampleFloat, 1, 0, 0}, {kSampleS16, 2, 0, 0}), 4u);
    EXPECT_EQ(DeviceFrameBytes({kSampleS16, 2, 0, 0}), 4u);
    EXPECT_EQ(DeviceFrameBytes({kSampleU8, 1, 0, 0}), 1u);
    EXPECT_EQ(DeviceFrameBytes({kSampleFloat, 2, 0, 0}), 8u);
}

}  // namespace
