// Disk images and a BIOS stand-in built in code, for the Disk System's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/fds.h"

namespace test_support {

// A side as the drive reads it: block 1 starts "\x01*NINTENDO-HVC*"; every later byte tells its
// side and place.
inline std::vector<uint8_t> Side(int number) {
    std::vector<uint8_t> side(Fds::kSideSize);
    for (uint32_t i = 0; i < Fds::kSideSize; ++i) side[i] = static_cast<uint8_t>(i * 7 + number * 31);
    side[0] = 0x01;
    memcpy(side.data() + 1, "*NINTENDO-HVC*", 14);
    return side;
}

// `sides` whole sides, then the first `tail` bytes of one more; with a header naming `named` sides.
inline std::vector<uint8_t> Image(bool header, int named, int sides, uint32_t tail = 0) {
    std::vector<uint8_t> bytes;
    if (header) {
        bytes = {'F', 'D', 'S', 0x1A, static_cast<uint8_t>(named)};
        bytes.resize(Fds::kHeaderSize);
    }
    for (int i = 0; i < sides; ++i) {
        std::vector<uint8_t> side = Side(i);
        bytes.insert(bytes.end(), side.begin(), side.end());
    }
    std::vector<uint8_t> last = Side(sides);
    bytes.insert(bytes.end(), last.begin(), last.begin() + tail);
    return bytes;
}

// An idle loop at $E000 with every vector on it, and RTI at $E003 for the interrupts.
inline std::vector<uint8_t> StandInBios() {
    std::vector<uint8_t> bios(Fds::kBiosSize, 0xEA);
    const uint8_t kLoop[] = {0x4C, 0x00, 0xE0, 0x40};
    memcpy(bios.data(), kLoop, sizeof kLoop);
    const uint8_t kVectors[] = {0x03, 0xE0, 0x00, 0xE0, 0x03, 0xE0};  // NMI, reset, IRQ
    memcpy(bios.data() + 0x1FFA, kVectors, sizeof kVectors);
    return bios;
}

// BIOS files that cannot be used: each must stop the load with its message.
struct BrokenBios {
    const char* name;
    int bytes;  // -1: no file
    const char* message;
};
inline constexpr BrokenBios kBrokenBioses[] = {
    {"missing", -1, "FDS BIOS ROM image missing!"},
    {"one byte short", Fds::kBiosSize - 1, "Error reading FDS BIOS ROM image."},
    {"empty", 0, "Error reading FDS BIOS ROM image."},
};

}  // namespace test_support
