// Disk images and a BIOS stand-in built in code, for the Disk System's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/fds.h"
#include "test_support.h"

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

// Our assembled BIOS stand-in (testroms/fds_bios.s) as the BIOS of the base directory of `home`,
// and one of our assembled disks copied into `home`; returns the copy's path.
inline void InstallAssembledBios(const TemporaryDirectory& home) {
    std::filesystem::create_directories(home.File(".kestalune"));
    WriteWholeFile(home.File(".kestalune/disksys.rom"), ReadWholeFile(KESTALUNE_TESTROM_DIR "/fds_bios.rom"));
}
inline std::string CopyAssembledDisk(const TemporaryDirectory& home, const char* name) {
    WriteWholeFile(home.File(name), ReadWholeFile(std::string(KESTALUNE_TESTROM_DIR "/") + name));
    return home.File(name);
}

// The value of the first record of this tag and size in a state file, or empty.
inline std::vector<uint8_t> StateRecord(const std::vector<uint8_t>& file, const char tag[5], uint32_t size) {
    const uint8_t record[8] = {uint8_t(tag[0]), uint8_t(tag[1]),    uint8_t(tag[2]),     uint8_t(tag[3]),
                               uint8_t(size),   uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    auto at = std::search(file.begin(), file.end(), record, record + sizeof record);
    if (file.end() - at < static_cast<long>(sizeof record + size)) return {};
    return std::vector<uint8_t>(at + sizeof record, at + sizeof record + size);
}

}  // namespace test_support
