// Feeds the input to the iNES probe as a whole game file. A loaded image is powered on (old-style
// common set-up, trainer placement), reset and closed, reading every CPU page and pattern page in
// between. Side files go to a temporary base directory without a "sav" folder, so battery saves
// fail harmlessly instead of piling up.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/machine.h"
#include "media/game_path.h"
#include "media/ines.h"
#include "media/memory_file.h"

#include "fuzz_support.h"

namespace {

void ReadEverything() {
    volatile uint8_t sink = 0;
    for (uint32_t address = 0x4020; address <= 0xFFFF; address += 0x1FF)
        sink = sink ^ GetReadHandler(static_cast<uint16_t>(address))(static_cast<uint16_t>(address));
    for (uint32_t page = 0; page < Cart::kPatternPages; ++page)
        sink = sink ^ Cart::cart.patternPages[page][page * Cart::kChrPageSize + Cart::kChrPageSize - 1];
    for (int slot = 0; slot < 4; ++slot) sink = sink ^ Cart::cart.nametableSlots[slot][0x3FF];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::InitializeCore("fuzz_ines");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz_support::StartGame("fuzz.nes");
    std::vector<uint8_t> bytes(data, data + size);
    MemoryFile file{bytes.data(), bytes.size(), 0};
    if (iNesLoad(&file, path.c_str()) != 1) {
        fuzz_support::DropGame();
        return 0;
    }
    PowerMachine();
    ReadEverything();
    ResetMachine();
    ReadEverything();
    UnloadGame();
    return 0;
}
