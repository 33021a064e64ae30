// Feeds the input to the UNIF probe. A loaded cartridge is powered on, its board's registers
// written and read from the input's bytes, a state's before-save and restore steps run, a few
// scanlines counted, and closed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "media/memory_file.h"
#include "media/unif.h"

#include "fuzz_support.h"

namespace {

// Pairs of bytes from the end of the input: an address in $4020-$FFFF and a value.
void DriveTheBoard(const uint8_t* data, size_t size) {
    volatile uint8_t sink = 0;
    size_t pairs = size / 3 < 48 ? size / 3 : 48;
    const uint8_t* at = data + size - pairs * 3;
    for (size_t i = 0; i < pairs; ++i, at += 3) {
        uint16_t address = static_cast<uint16_t>(at[0] << 8 | at[1]);
        if (address < 0x4020) address = static_cast<uint16_t>(address | 0x8000);
        if (at[2] & 0x80 && at[1] & 1)
            sink = sink ^ GetReadHandler(address)(address);
        else
            GetWriteHandler(address)(address, at[2]);
        if (ScanlineHook && (at[2] & 7) == 0) ScanlineHook();
    }
    for (uint32_t address = 0x4020; address <= 0xFFFF; address += 0x3FF)
        sink = sink ^ GetReadHandler(static_cast<uint16_t>(address))(static_cast<uint16_t>(address));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::InitializeCore("fuzz_unif");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Battery files of earlier inputs would change what this one loads: none is left.
    std::string path = fuzz_support::StartGame("fuzz.unf");
    // As LoadGame does before it offers a file: no hook of the last input's board stays.
    ClearGameHooks();
    std::vector<uint8_t> bytes(data, data + size);
    MemoryFile file{bytes.data(), bytes.size(), 0};
    if (UnifLoad(&file, path.c_str()) != 1) {
        fuzz_support::DropGame();
        return 0;
    }
    PowerMachine();
    DriveTheBoard(data, size);
    if (StateSaveHook before = GameStateBeforeSave()) before();
    if (StateRestoreHook) StateRestoreHook(101);
    ResetMachine();
    DriveTheBoard(data, size / 2);
    UnloadGame();
    return 0;
}
