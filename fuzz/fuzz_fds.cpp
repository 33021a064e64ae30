// Feeds the input to the Disk System probe. The first byte chooses what the rest is: bit 0 clear,
// the game file; set, the modified-disk file of a fixed two-side disk. A loaded disk is powered on,
// its drive registers read and written, a state's before-save and restore steps run, and closed.
// The BIOS is a stand-in of zeros in a temporary base directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "media/fds.h"
#include "media/game_path.h"
#include "media/memory_file.h"

namespace {

std::string baseDirectory;
std::vector<uint8_t> fixedDisk;

void RemoveBaseDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(baseDirectory, ignored);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}

void DriveTheDrive(const uint8_t* data, size_t size) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        uint16_t address = static_cast<uint16_t>(0x4020 + (data[i] & 0x1F));
        if (data[i] & 0x80)
            sink = sink ^ GetReadHandler(address)(address);
        else
            GetWriteHandler(address)(address, data[i + 1]);
        if (CpuCycleHook) CpuCycleHook(data[i + 1]);
    }
    for (uint32_t address = 0x6000; address <= 0xFFFF; address += 0x7FF)
        sink = sink ^ GetReadHandler(static_cast<uint16_t>(address))(static_cast<uint16_t>(address));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/kestalune_fuzz_fds_XXXXXX";
    if (!mkdtemp(pattern)) abort();
    baseDirectory = pattern;
    atexit(RemoveBaseDirectory);
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (!InitCore()) abort();
    SetBaseDirectory(baseDirectory.c_str());
    std::filesystem::create_directories(baseDirectory + "/sav");
    std::vector<uint8_t> bios(Fds::kBiosSize, 0);
    WriteFile(baseDirectory + "/disksys.rom", bios.data(), bios.size());
    fixedDisk.assign(2 * Fds::kSideSize, 0);
    for (int side = 0; side < 2; ++side) {
        fixedDisk[side * Fds::kSideSize] = 0x01;
        memcpy(&fixedDisk[side * Fds::kSideSize + 1], "*NINTENDO-HVC*", 14);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool modifiedDisk = data[0] & 1;
    ++data;
    --size;

    gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
    gameInfo->videoSystem = kVideoEither;
    gameInfo->port0Device = gameInfo->port1Device = gameInfo->expansionDevice = -1;
    std::string path = baseDirectory + "/fuzz.fds";
    SplitGamePath(path.c_str());

    // Saves of earlier inputs would change what this one loads.
    std::filesystem::remove_all(baseDirectory + "/sav");
    std::filesystem::create_directories(baseDirectory + "/sav");
    std::vector<uint8_t> bytes;
    if (modifiedDisk) {
        // The file is named by the disk's digest: read the fixed disk once to learn it.
        bytes = fixedDisk;
        MemoryFile probe{bytes.data(), bytes.size(), 0};
        Fds::DiskImage image;
        if (ReadDiskImage(&probe, &image, false) != 1) abort();
        memcpy(gameInfo->md5, image.md5, sizeof image.md5);
        FreeDiskImage(&image);
        WriteFile(ComposePath(kPathDiskSave, 0, nullptr), data, size);
    } else {
        bytes.assign(data, data + size);
    }
    MemoryFile file{bytes.data(), bytes.size(), 0};
    if (FdsLoad(&file, path.c_str()) != 1) {
        free(gameInfo);
        gameInfo = nullptr;
        return 0;
    }
    PowerMachine();
    DriveTheDrive(data, size);
    if (StateSaveHook before = GameStateBeforeSave()) before();
    if (StateRestoreHook) StateRestoreHook(101);
    DriveTheDrive(data + size / 2, size - size / 2);
    UnloadGame();
    return 0;
}
