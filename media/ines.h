// The iNES cartridge image loader: header, trainer, PRG and CHR ROM, the game database, and the
// game events of the loaded cartridge.
#pragma once

#include <cstdint>

#include "boards/mapper_framework.h"

struct MemoryFile;

namespace Ines {

constexpr int kHeaderSize = 16;
constexpr uint32_t kPrgUnit = 0x4000;
constexpr uint32_t kChrUnit = 0x2000;
constexpr uint32_t kTrainerSize = 512;
constexpr uint16_t kTrainerBase = 0x7000;

// Header byte 6.
constexpr uint8_t kVerticalMirroring = 0x01;
constexpr uint8_t kBattery = 0x02;
constexpr uint8_t kTrainer = 0x04;
constexpr uint8_t kFourScreen = 0x08;

// The loaded cartridge, from load to close.
struct State {
    uint8_t header[kHeaderSize];  // cleaned and corrected; the old-style mappers read its flags
    uint8_t* prg;                 // prgUnits * 16 KiB, padded with 0xFF
    uint8_t* chr;                 // chrUnits * 8 KiB, padded with 0xFF; null: CHR RAM
    uint8_t* chrRam;              // 8 KiB for new-style boards without CHR ROM
    uint8_t* trainer;             // 512 bytes or null
    int prgUnits;                 // header counts rounded up to powers of two
    int chrUnits;
    int mapper;
    int mirroring;  // 0 horizontal, 1 vertical, 2 four-screen, 16/17 single-screen; bit 2: fixed
    uint32_t crc32;
    CartRecord record;
};
extern State ines;

}  // namespace Ines

// The iNES probe: -1 not iNES, 0 iNES but not loadable (reason printed, all freed), 1 loaded.
int iNesLoad(MemoryFile* file, const char* path);

// Serves $7000-$71FF from the trainer when the board has no RAM there.
uint8_t TrainerReadHandler(uint16_t address);

// The header clean-up: garbage that ROM tools wrote into bytes 7-15 is zeroed.
void CleanHeader(uint8_t header[Ines::kHeaderSize]);
