// Conversion of the caller's float samples into the sample format a sound device granted.
#pragma once

#include <cstdint>

#include "drivers/audio/sound_output.h"

// Bytes one frame of the caller's samples takes: device-format bytes when type and channels
// match the device (a plain copy), floats otherwise.
uint32_t CallerFrameBytes(const SampleFormat& caller, const SampleFormat& device);
uint32_t DeviceFrameBytes(const SampleFormat& device);

// Converts frames of caller samples into the device's format at destination, which holds
// frames × DeviceFrameBytes(device) bytes; returns the bytes written. Caller floats outside
// [0, 1] (and NaN) are taken as the nearest end when converted to integers.
uint32_t ConvertSamples(const SampleFormat& caller, const SampleFormat& device, const void* source, uint32_t frames,
                        uint8_t* destination);
