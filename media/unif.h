// The UNIF cartridge image loader: the header, the tagged chunks, the board lookup by name and the
// game events of the loaded cartridge.
#pragma once

#include <cstdint>

#include "boards/mapper_framework.h"

struct MemoryFile;

namespace Unif {

constexpr int kHeaderSize = 32;
constexpr int kChunkSlots = 16;  // PRG0-PRG? and CHR0-CHR?
constexpr uint32_t kMinimumPrgBuffer = 0x800;
constexpr uint32_t kMinimumChrBuffer = 0x2000;
constexpr uint32_t kBoardChrRamSize = 0x2000;
constexpr uint32_t kFourScreenRamSize = 0x800;
constexpr int kMirroringByBoard = 5;  // MIRR codes from here on leave mirroring to the board

// The loaded cartridge, from load to close; reset at the start of every UNIF load.
struct State {
    uint8_t* prg[kChunkSlots];  // each padded with 0xFF to its buffer size
    uint32_t prgSize[kChunkSlots];
    uint8_t* chr[kChunkSlots];
    uint32_t chrSize[kChunkSlots];
    char* boardName;         // the MAPR text, or null
    const char* lookupName;  // the board name without its "NES-" style prefix
    int mirroring;           // MIRR code: 0-3 fixed, 4 four-screen, 5 and above by the board
    uint8_t* boardChrRam;    // 8 KiB for a board with the CHR RAM flag and no CHR chunk 0
    uint8_t* fourScreenRam;  // 2 KiB
    CartRecord record;
};
extern State unif;

}  // namespace Unif

// The UNIF probe: -1 not UNIF, 0 UNIF but not loadable (reason printed, all freed), 1 loaded.
int UnifLoad(MemoryFile* file, const char* path);

// Whether the loader gave the board its 8 KiB of CHR RAM (boards that then leave CHR alone).
bool UnifHasBoardChrRam();
