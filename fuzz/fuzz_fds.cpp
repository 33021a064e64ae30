// Feeds the input to the Disk System probe. The first byte chooses what the rest is: bit 0 clear,
// the game file; set, the modified-disk file of a fixed two-side disk. A loaded disk is powered on,
// its drive registers read and written, a state's before-save and restore steps run, and closed.
// The BIOS is a stand-in of zeros in a temporary base directory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "fds_fuzz_support.h"
#include "features/state_sections.h"
#include "media/fds.h"
#include "media/game_path.h"
#include "media/memory_file.h"

namespace {

std::vector<uint8_t> fixedDisk;
uint8_t fixedDigest[16];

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
    fds_fuzz::Initialize("fuzz_fds");
    fixedDisk = fds_fuzz::FixedDisk(2);
    fds_fuzz::DigestOf(fixedDisk, fixedDigest);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool modifiedDisk = data[0] & 1;
    ++data;
    --size;

    std::string path = fds_fuzz::StartGame();
    std::vector<uint8_t> bytes;
    if (modifiedDisk) {
        // The file is named by the disk's digest.
        bytes = fixedDisk;
        memcpy(gameInfo->md5, fixedDigest, sizeof fixedDigest);
        fds_fuzz::WriteFile(ComposePath(kPathDiskSave, 0, nullptr), data, size);
    } else {
        bytes.assign(data, data + size);
    }
    MemoryFile file{bytes.data(), bytes.size(), 0};
    if (FdsLoad(&file, path.c_str()) != 1) {
        fds_fuzz::DropGame();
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
