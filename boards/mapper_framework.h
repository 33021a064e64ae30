// How a cartridge board is found and started: the record a board's init receives, the iNES and
// UNIF board tables, and the shared support that old-style iNES mappers are written against.
#pragma once

#include <array>
#include <cstdint>

#include "core/cart.h"

// One per loaded cartridge, owned by the loader and cleared at every load.
struct CartRecord {
    void (*power)();      // every power-on
    void (*reset)();      // every reset
    void (*close)();      // at close, after the battery file was written
    uint8_t* saveRam[4];  // battery-backed areas, saved and loaded in this order; null entries skipped
    int saveRamSize[4];
    int mirroring;  // 0 horizontal, 1 vertical, 2 four-screen, 16/17 single-screen; bit 2: fixed by the board
    int hasBattery;
    uint8_t md5[16];
    uint32_t crc32;  // several inits recognise individual games by it
};

// Fills the record's hooks and battery areas, allocates the board's memory and registers its
// state fields. Returns 1, or 0 after a failed CheckedAlloc (which has printed "Error allocating
// memory!"), having freed what it allocated; the loader then fails the load.
using MapperInit = int (*)(CartRecord* record);

// The battery areas of the record in the form the banking layer reads and writes.
BatteryAreas CartBatteryAreas(const CartRecord& record);

// New-style iNES mappers: started once at load.
struct iNesBoard {
    int mapper;  // -1 ends the table
    MapperInit init;
};
extern const iNesBoard iNesBoardTable[];
// The table FindiNesBoard searches: iNesBoardTable; tests may point it elsewhere.
extern const iNesBoard* iNesBoards;
MapperInit FindiNesBoard(int mapper);

// Old-style iNES mappers: a routine run by OldMapperPower at every power-on, indexed by mapper
// number. Empty entries are unsupported mappers, except 0, which needs no routine.
using OldMapperRoutine = void (*)();
extern const std::array<OldMapperRoutine, 256> iNesMapperTable;

// UNIF boards, found by exact, case-sensitive name.
constexpr int kBoardFourScreen = 1;  // the loader forces four-screen mirroring
constexpr int kBoardChrRam = 2;      // without CHR chunk 0 the loader supplies 8 KiB of CHR RAM
struct BoardInfo {
    const char* name;  // null ends the table
    MapperInit init;
    int flags;
};
extern const BoardInfo UnifBoardTable[];
const BoardInfo* FindUnifBoard(const char* name);

namespace OldMapper {

// One block that OldMapperPower clears. The extra RAM follows the work RAM directly: CPROM uses
// the two as one 16 KiB CHR RAM.
struct Memory {
    uint8_t workRam[0x2000];      // PRG chip 1 at $6000-$7FFF; the battery area when battery-backed
    uint8_t extraRam[0x8000];     // for mappers that need more RAM
    uint8_t chrRam[0x2000];       // when the image has no CHR ROM
    uint8_t nametableRam[0x800];  // the four-screen nametables
    uint8_t prgBankList[4];       // 8 KiB banks last mapped at $8000, $A000, $C000, $E000
    uint8_t mapperBytes[32];      // scratch registers of the individual mapper
    uint8_t unused[0x20000 - 0x2000 - 0x8000 - 0x2000 - 0x800 - 4 - 32];
};
static_assert(sizeof(Memory) == 0x20000);

struct State {
    Memory memory;
    uint16_t chrBankList[8];  // 1 KiB banks last mapped at each pattern page
    uint8_t mirroring;        // the loader's code, then whatever the mapper set
    int32_t irqCounter;
    int32_t irqLatch;
    uint8_t irqEnable;
    // The mapper's own hooks: reset and close from the loader's game events, restore from
    // OldMapperRestore. Cleared at every power-on before the routine runs.
    void (*reset)();
    void (*close)();
    void (*restore)(int version);
    // What the loader decided for the cartridge.
    int mapper;
    bool hasChrRom;
    bool hasBattery;
    bool fourScreen;  // the final mirroring is four-screen
};
extern State old;

// The old-style CHR RAM is also registered as this CHR chip, so single pages can be banked.
constexpr int kChrRamChip = 31;

}  // namespace OldMapper

// The iNES loader's choice of an old-style mapper: sets the record's power hook to OldMapperPower
// and, when battery-backed, its first battery area to the work RAM.
void OldMapperSelect(CartRecord* record, int mapper, bool hasChrRom, bool fourScreen);
void ClearOldMapperHooks();

void OldMapperPower();
void OldMapperRestore(int version);

// Bank calls that also record what they mapped, for OldMapperRestore.
void OldSetPrg8(uint32_t address, uint32_t bank);
void OldSetPrg16(uint32_t address, uint32_t bank);
void OldSetPrg32(uint32_t bank);
void OldSetChr1(uint32_t address, uint32_t bank);
void OldSetChr2(uint32_t address, uint32_t bank);
void OldSetChr4(uint32_t address, uint32_t bank);
void OldSetChr8(uint32_t bank);
void OldSetChrRam1(uint32_t address, uint32_t bank);
// 0 horizontal, 1 vertical; ignored while the cartridge is four-screen.
void OldSetMirroring(int mode);
void OldSetMirroringInverted(int mode);
// 0 or 1: single-screen on that nametable; anything larger: nametable 1.
void OldSetOneScreen(int nametable);

uint8_t OldWorkRamRead(uint16_t address);
void OldWorkRamWrite(uint16_t address, uint8_t value);
