// The CPU address space: one read and one write handler per address, and the console's work RAM.
#pragma once

#include <cstdint>

using ReadHandler = uint8_t (*)(uint16_t address);
using WriteHandler = void (*)(uint16_t address, uint8_t value);

namespace AddressSpace {

struct State {
    ReadHandler read[0x10000];
    WriteHandler write[0x10000];
    // While the Game Genie overlay owns $8000-$FFFF, boards install into these instead.
    ReadHandler* shadowRead = nullptr;
    WriteHandler* shadowWrite = nullptr;
    bool shadowing = false;
    uint8_t ram[0x800];  // 2 KiB work RAM; zero page and stack are reached directly
    // Per 2 KiB page whose read handlers are all CartRead: the cartridge's page table entry, so
    // the CPU fetches its instructions there without the call; null on every other page.
    const uint8_t* fetchPages[32];
};
extern State bus;

}  // namespace AddressSpace

// Install over start..end inclusive (nothing when end < start); null installs the default.
void SetReadHandler(int start, int end, ReadHandler handler);
void SetWriteHandler(int start, int end, WriteHandler handler);
ReadHandler GetReadHandler(uint16_t address);
WriteHandler GetWriteHandler(uint16_t address);

// Open bus: the last byte that crossed the CPU's data bus.
uint8_t DefaultRead(uint16_t address);
void DefaultWrite(uint16_t address, uint8_t value);

// Work RAM at $0000-$07FF, mirrored three times up to $1FFF.
void InstallRamHandlers();
// True where a read is served by work RAM's own handlers (no cheat or board in between).
bool ReadsWorkRam(uint16_t address);
void FillRamPowerOnPattern();

// The cartridge moved PRG page `page` (0-31) to another place.
void FollowPrgPage(uint32_t page);

// Used by the Game Genie overlay only.
bool BeginShadowing();
void EndShadowing();

inline uint8_t* WorkRam() {
    return AddressSpace::bus.ram;
}
