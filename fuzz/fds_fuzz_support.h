// What the Disk System's fuzz targets share: a temporary base directory with a BIOS of zeros,
// a game record for each input, and a fixed disk whose modified-disk file an input may become.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/machine.h"
#include "fuzz_support.h"
#include "media/fds.h"
#include "media/game_path.h"
#include "media/memory_file.h"

namespace fds_fuzz {

using fuzz_support::baseDirectory;
using fuzz_support::DropGame;

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}

// The core started once, its base directory a fresh temporary folder holding the BIOS.
inline void Initialize(const char* name) {
    fuzz_support::InitializeCore(name);
    std::vector<uint8_t> bios(Fds::kBiosSize, 0);
    WriteFile(baseDirectory + "/disksys.rom", bios.data(), bios.size());
}

// A new game record named fuzz.fds, with no saved disk of an earlier input left behind.
inline std::string StartGame() {
    return fuzz_support::StartGame("fuzz.fds");
}

// Headerless sides, each starting with the disk header's signature.
inline std::vector<uint8_t> FixedDisk(int sides) {
    std::vector<uint8_t> disk(sides * Fds::kSideSize, 0);
    for (int side = 0; side < sides; ++side) {
        disk[side * Fds::kSideSize] = 0x01;
        memcpy(&disk[side * Fds::kSideSize + 1], "*NINTENDO-HVC*", 14);
    }
    return disk;
}

// The digest the game record gets for this disk, which names its modified-disk file.
inline void DigestOf(std::vector<uint8_t> disk, uint8_t md5[16]) {
    MemoryFile probe{disk.data(), disk.size(), 0};
    Fds::DiskImage image;
    if (ReadDiskImage(&probe, &image, false) != 1) abort();
    memcpy(md5, image.md5, sizeof image.md5);
    FreeDiskImage(&image);
}

}  // namespace fds_fuzz
