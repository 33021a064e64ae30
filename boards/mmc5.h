// MMC5: four PRG modes with work RAM in the ROM area, separate sprite and background CHR sets,
// 1 KiB ExRAM, fill-mode nametable, vertical split, scanline interrupt and the 8 x 8 multiplier.
#pragma once

#include <cstdint>

#include "boards/mapper_framework.h"

int Mmc5Init(CartRecord* record);  // iNES 5
int EkromInit(CartRecord* record);
int ElromInit(CartRecord* record);
int EtromInit(CartRecord* record);
int EwromInit(CartRecord* record);

// The scanline counter: the PPU calls it once per rendered line with the line number, and the
// frame driver once more with 240 after the last visible line.
void Mmc5ClockScanline(int line);

namespace Mmc5 {

// The work RAM's PRG chip.
constexpr int kWorkRamChip = 16;

struct State {
    // Saved in states.
    uint8_t protect[2];  // $5102, $5103
    uint8_t exRamMode;   // $5104
    uint8_t nametableMapping;
    uint8_t fillTile;
    uint8_t fillAttribute;
    uint8_t ramBank;  // $5113
    uint8_t prg[4];   // $5114-$5117: bit 7 ROM, else RAM bank in bits 0-2
    uint32_t chrA[8];
    uint32_t chrB[4];
    uint8_t lastSetB;  // 1 after a set-B write
    uint8_t splitMode, splitScroll, splitPage;
    uint8_t irqCompare;
    uint8_t irqEnable;  // bit 7

    // Not saved.
    uint8_t prgMode, chrMode, chrUpper;
    uint8_t multiplicand, multiplier;
    uint8_t status;  // bit 7 IRQ pending, bit 6 in frame
    int lineCounter;
    // Per 8 KiB slot of $6000-$FFFF: something is mapped; a ROM slot ignores writes.
    bool mapped[5];
    bool rom[5];

    uint8_t* workRam;  // null: none
    uint32_t workRamKiB;
    int8_t workRamPages[8];  // RAM bank -> 8 KiB page, -1 none
    uint8_t* exRam;
    uint8_t* fill;  // the fill-mode nametable
};
extern State mmc5;

}  // namespace Mmc5
