// Cartridge banking: the chip registry, the CPU and PPU page tables, nametable routing and battery RAM.
#pragma once

#include <cstdint>

namespace Cart {

constexpr int kChipSlots = 32;
constexpr int kPrgPages = 32;     // 2 KiB pages of $0000-$FFFF
constexpr int kPatternPages = 8;  // 1 KiB pages of $0000-$1FFF
constexpr uint32_t kPrgPageSize = 0x800;
constexpr uint32_t kChrPageSize = 0x400;
constexpr uint32_t kScratchSize = 0x800;

// A registered PRG or CHR chip. Bank numbers are ANDed with the mask of the window size.
struct Chip {
    uint8_t* data;  // null: slot empty
    uint32_t size;  // as registered
    // The largest power of two not above size; every window is taken from the first usableSize bytes.
    // Below one page (2 KiB PRG, 1 KiB CHR) the chip cannot be mapped and counts as empty.
    uint32_t usableSize;
    // PRG: masks for 2, 4, 8, 16, 32 KiB windows; CHR: 1, 2, 4, 8 KiB (fifth unused).
    // A window larger than usableSize has mask 0 and is filled by mirroring the chip.
    uint32_t masks[5];
    bool writable;
};

struct State {
    Chip prgChips[kChipSlots];
    Chip chrChips[kChipSlots];

    // CPU side, pre-biased: the byte for CPU address a is prgPages[a >> 11][a]. Never null:
    // an unmapped page points at the scratch area and has prgMapped clear.
    uint8_t* prgPages[kPrgPages];
    uint8_t prgWritable[kPrgPages];
    uint8_t prgMapped[kPrgPages];

    // PPU pattern pages, pre-biased: the byte for PPU address a is patternPages[a >> 10][a].
    uint8_t* patternPages[kPatternPages];
    uint8_t patternWritable;  // bit n: page n accepts $2007 writes
    // The table the banking calls write into: patternPages, or the Game Genie's shadow table
    // while its code screen shows its own patterns.
    uint8_t** activePatternPages;
    // MMC5 keeps separate background and sprite pattern pages (filled by the board).
    uint8_t* mmc5BackgroundPages[kPatternPages];
    uint8_t* mmc5SpritePages[kPatternPages];

    // Nametable slots $2000, $2400, $2800, $2C00 (mirrored at $3000-$3EFF); each addresses 1024
    // bytes, not biased: the byte for PPU address a is nametableSlots[(a >> 10) & 3][a & 0x3FF].
    uint8_t* nametableSlots[4];
    uint8_t nametableWritable;  // bit n: slot n accepts writes
    bool mirroringFixed;        // set by the loader: SetMirroring is ignored

    alignas(8) uint8_t scratch[kScratchSize];  // what unmapped and reset pages point at
};
extern State cart;

}  // namespace Cart

// Registry. ResetChipRegistry empties every slot and points every CPU page and every entry of the
// three pattern tables at the zeroed scratch area (CPU pages count as mapped and read zero); the
// writable flags are left as they were. The nametables go back to the console's RAM, not fixed.
void ResetChipRegistry();
void SetupPrgChip(int chip, uint8_t* data, uint32_t size, bool writable);
void SetupChrChip(int chip, uint8_t* data, uint32_t size, bool writable);

// CPU side: address of the window's first byte, then bank. From an empty chip the window's pages
// become unmapped. A window larger than the chip mirrors the chip through it in 2 KiB units.
void SetPrg2r(int chip, uint32_t address, uint32_t bank);
void SetPrg4r(int chip, uint32_t address, uint32_t bank);
void SetPrg8r(int chip, uint32_t address, uint32_t bank);
void SetPrg16r(int chip, uint32_t address, uint32_t bank);
void SetPrg32r(int chip, uint32_t address, uint32_t bank);
void SetPrg2(uint32_t address, uint32_t bank);
void SetPrg4(uint32_t address, uint32_t bank);
void SetPrg8(uint32_t address, uint32_t bank);
void SetPrg16(uint32_t address, uint32_t bank);
void SetPrg32(uint32_t address, uint32_t bank);

// Handlers boards install over their PRG ranges.
uint8_t CartRead(uint16_t address);               // ranges that stay mapped (unmapped pages read scratch)
uint8_t CartReadOpenBus(uint16_t address);        // unmapped pages return the CPU data bus
void CartWrite(uint16_t address, uint8_t value);  // only into mapped, writable pages

// PPU side: pattern address, then bank. From an empty chip nothing changes. A window larger than
// the chip mirrors the chip through it in 1 KiB units.
void SetChr1r(int chip, uint32_t address, uint32_t bank);
void SetChr2r(int chip, uint32_t address, uint32_t bank);
void SetChr4r(int chip, uint32_t address, uint32_t bank);
void SetChr8r(int chip, uint32_t bank);
void SetChr1(uint32_t address, uint32_t bank);
void SetChr2(uint32_t address, uint32_t bank);
void SetChr4(uint32_t address, uint32_t bank);
void SetChr8(uint32_t bank);
// Arbitrary memory (8 or 4 KiB, all pages writable); no line update. Null is ignored.
void SetChrPointer8(uint8_t* memory);
void SetChrPointer4(uint32_t address, uint8_t* memory);

// 0 horizontal, 1 vertical, 2 single-screen on the first KiB, 3 on the second; all slots writable.
void SetMirroring(int mode);
// Loaders: modes 0-3 as SetMirroring; above 3 four-screen with slots 2 and 3 on the 2 KiB memory
// (null memory: slots 2 and 3 use the console's nametable RAM). The fixed flag becomes fixed.
void SetMirroringFixed(int mode, bool fixed, uint8_t* memory);
// Slots 0-3 on KiB a, b, c, d (0 or 1) of the console's nametable RAM; writable mask unchanged.
void SetNametables(int a, int b, int c, int d);
// One slot on any 1 KiB of memory. Null memory is ignored.
void SetNametableSlot(uint8_t* memory, bool writable, int slot);

// The battery-backed areas of a cartridge. The mapper framework's CartRecord holds the same
// fields (saveRam, saveRamSize, hasBattery) and hands them over with this struct.
struct BatteryAreas {
    uint8_t* saveRam[4];  // null entries are skipped
    uint32_t saveRamSize[4];
    bool hasBattery;
};
// The "sav" battery file of the loaded game. Nothing happens without hasBattery and area 0.
// Save goes through AtomicFile: on any failure the old file stays and an error is printed.
// Load fills each present area with at most its size; a missing file changes nothing.
void LoadBatteryRam(const BatteryAreas& areas);
void SaveBatteryRam(const BatteryAreas& areas);
