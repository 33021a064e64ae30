/*
 * Turns a block of caller samples into device samples in one pass. ConvertSamples takes either a
 * plain copy, when type and channel count both match, or a per-frame float path through ConvertOne
 * or ConvertPair, which scale, offset, shift and store each value. Byte order is put right last,
 * over the whole block, so the store step works in the host's order throughout. No state is kept
 * between calls.
 */
#include "drivers/audio/sample_conversion.h"

#include <cstring>
#include <utility>

namespace {

// Copied rather than read through a float pointer, since the caller's bytes need not be aligned
// for a float.
float ReadFloat(const uint8_t* bytes) {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// x in [0, 1] on the 0..65535 scale, truncated toward zero.
int32_t Scaled(float x) {
    // The test is negated because a comparison with NaN is false: x < 0.0f would let NaN through
    // to the integer cast, which is undefined for it.
    if (!(x >= 0.0f)) x = 0.0f;  // NaN as well
    if (x > 1.0f) x = 1.0f;
    return static_cast<int32_t>(x * 65535.0f);
}

// An integer device sample from a value on the 0..65535 scale (less 32768 when signed): 8-bit
// samples keep the high byte. extraShift is 1 when two values were summed.
int32_t IntegerSample(uint32_t type, int32_t value, int extraShift) {
    // For 0.5, Scaled gives 32767, which U8 stores as 32767 >> 8 = 127. For S8 the offset makes it
    // -1, and the arithmetic shift keeps it at -1.
    return value >> ((SampleBytes(type) == 1 ? 8 : 0) + extraShift);
}

int32_t Offset(uint32_t type) {
    return (type & 1) ? -32768 : 0;
}

void StoreSample(uint32_t type, int32_t value, float floatValue, uint8_t* out) {
    switch (type) {
        case kSampleU8: *out = static_cast<uint8_t>(value); break;
        case kSampleS8: *out = static_cast<uint8_t>(static_cast<int8_t>(value)); break;
        case kSampleU16: {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(out, &v, 2);
            break;
        }
        case kSampleS16: {
            int16_t v = static_cast<int16_t>(value);
            std::memcpy(out, &v, 2);
            break;
        }
        case kSampleFloat: std::memcpy(out, &floatValue, 4); break;
    }
}

// One device sample from one caller sample.
void ConvertOne(uint32_t type, float x, uint8_t* out) {
    if (type == kSampleFloat) {
        StoreSample(type, 0, x, out);
        return;
    }
    StoreSample(type, IntegerSample(type, Scaled(x) + Offset(type), 0), 0.0f, out);
}

// One device sample from a pair of caller samples: integer values are summed and shifted one
// place more, floats averaged.
void ConvertPair(uint32_t type, float a, float b, uint8_t* out) {
    if (type == kSampleFloat) {
        StoreSample(type, 0, (a + b) / 2.0f, out);
        return;
    }
    // Each value carries its own offset, so a signed sum spans -65536 to 65534 and the extra shift
    // brings it back to 16 bits. For S16, 1.0 with 0.0 gives 32767 - 32768 = -1, stored as -1.
    int32_t sum = Scaled(a) + Offset(type) + Scaled(b) + Offset(type);
    StoreSample(type, IntegerSample(type, sum, 1), 0.0f, out);
}

// One-byte samples match neither case and stay as they are.
void SwapBytes(uint8_t* bytes, uint32_t count, uint32_t sampleBytes) {
    if (sampleBytes == 2) {
        for (uint32_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
    } else if (sampleBytes == 4) {
        for (uint32_t i = 0; i + 3 < count; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    }
}

}  // namespace

uint32_t DeviceFrameBytes(const SampleFormat& device) {
    return device.channels * SampleBytes(device.type);
}

uint32_t CallerFrameBytes(const SampleFormat& caller, const SampleFormat& device) {
    // The same test as in ConvertSamples, and the two must agree: SoundWrite moves its input on by
    // this size while ConvertSamples decides how many bytes it reads.
    if (caller.type == device.type && caller.channels == device.channels) return DeviceFrameBytes(device);
    return caller.channels * static_cast<uint32_t>(sizeof(float));
}

uint32_t ConvertSamples(const SampleFormat& caller, const SampleFormat& device, const void* source, uint32_t frames,
                        uint8_t* destination) {
    const auto* in = static_cast<const uint8_t*>(source);
    const uint32_t sampleBytes = SampleBytes(device.type);
    const uint32_t total = frames * DeviceFrameBytes(device);
    if (caller.type == device.type && caller.channels == device.channels) {
        std::memcpy(destination, in, total);
    } else {
        uint8_t* out = destination;
        for (uint32_t frame = 0; frame < frames; ++frame) {
            if (device.channels == 1 && caller.channels == 2) {
                ConvertPair(device.type, ReadFloat(in), ReadFloat(in + 4), out);
                in += 8;
                out += sampleBytes;
            } else if (device.channels == 2 && caller.channels == 1) {
                ConvertOne(device.type, ReadFloat(in), out);
                // Both channels get the same value, so the finished bytes are copied instead of
                // converting twice.
                std::memcpy(out + sampleBytes, out, sampleBytes);
                in += 4;
                out += 2 * sampleBytes;
            } else {
                // With channel counts of 1 and 2 this branch is reached when both are equal, so
                // one float per device channel uses up exactly one caller frame.
                for (uint32_t channel = 0; channel < device.channels; ++channel) {
                    ConvertOne(device.type, ReadFloat(in), out);
                    in += 4;
                    out += sampleBytes;
                }
            }
        }
    }
    if ((device.reversed != 0) != (caller.reversed != 0)) SwapBytes(destination, total, sampleBytes);
    return total;
}
