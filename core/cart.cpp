/*
 * Maps cartridge memory into the CPU and PPU address spaces. Memory blocks are first registered as
 * numbered chips, which fixes their bank masks; the Set functions then turn a bank number into
 * page table entries of 2 KiB for PRG and 1 KiB for CHR. The read and write handlers index those
 * entries with the full address. Resetting the pages also forgets the chips, so it has to come
 * before a game registers its own. Nametable routing and the battery save file are handled here
 * too.
 */
#include "core/cart.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/ppu.h"
#include "media/game_path.h"

namespace Cart {
State cart;
}

using Cart::cart;
using Cart::Chip;
using Cart::kChrPageSize;
using Cart::kPrgPageSize;

namespace {

// Window sizes in the order of Chip::masks.
constexpr uint32_t kPrgWindows[5] = {0x800, 0x1000, 0x2000, 0x4000, 0x8000};
constexpr uint32_t kChrWindows[4] = {0x400, 0x800, 0x1000, 0x2000};

// Pre-biasing: page entries are memory minus the page's base address, so that indexing with the
// full address lands on the page's byte. Computed on the integer so no out-of-object pointer
// arithmetic is performed here.
uint8_t* Bias(uint8_t* memory, uint32_t pageBase) {
    // For a page at $8000 the entry is memory - 0x8000, so entry[0x8123] reads memory[0x123].
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(memory) - pageBase);
}

uint32_t LargestPowerOfTwoAtMost(uint32_t value) {
    // Comparing with value / 2 keeps the doubling from overflowing. 40 KiB gives 32 KiB, and the
    // rest of such a chip is not reachable through banking.
    uint32_t power = 1;
    while (power <= value / 2) power *= 2;
    return value ? power : 0;
}

// The chip keeps the pointer and copies nothing, so the block must outlive its mappings. A mask is
// the bank count minus one: 128 KiB gives 15 for 8 KiB windows and 3 for 32 KiB windows.
void SetupChip(Chip& chip, uint8_t* data, uint32_t size, bool writable, const uint32_t* windows, int windowCount) {
    chip = {};
    chip.data = data;
    chip.size = data ? size : 0;
    chip.writable = writable;
    uint32_t usable = LargestPowerOfTwoAtMost(chip.size);
    if (usable < windows[0]) usable = 0;  // not even one page: cannot be mapped
    chip.usableSize = usable;
    for (int i = 0; i < windowCount; ++i) chip.masks[i] = usable >= windows[i] ? usable / windows[i] - 1 : 0;
}

// Null covers a slot number out of range, an unregistered slot and a chip smaller than one page.
const Chip* UsableChip(const Chip* chips, int index) {
    if (index < 0 || index >= Cart::kChipSlots) return nullptr;
    const Chip& chip = chips[index];
    return chip.usableSize ? &chip : nullptr;
}

// Offset in the chip of page i of a window of windowSize taken at bank. A window larger than the
// chip is filled with the chip's pages in turn, so the chip mirrors through it.
uint32_t WindowPageOffset(const Chip& chip, int maskIndex, uint32_t windowSize, uint32_t pageSize, uint32_t bank,
                          uint32_t page) {
    // Bank 5 of an 8 KiB window on a 32 KiB chip becomes 5 & 3 = 1, offset 0x2000.
    if (chip.usableSize >= windowSize) return (bank & chip.masks[maskIndex]) * windowSize + page * pageSize;
    uint32_t pagesPerWindow = windowSize / pageSize;
    uint32_t pageMask = chip.usableSize / pageSize - 1;
    // For a 32 KiB window on an 8 KiB chip there are 16 pages per window and the page mask is 3,
    // so page 5 shows chip page 1 at offset 0x800.
    return ((bank * pagesPerWindow + page) & pageMask) * pageSize;
}

void MapPrg(int chipIndex, uint32_t address, uint32_t bank, int maskIndex) {
    uint32_t windowSize = kPrgWindows[maskIndex];
    uint32_t firstPage = address >> 11;
    const Chip* chip = UsableChip(cart.prgChips, chipIndex);
    for (uint32_t i = 0; i < windowSize / kPrgPageSize; ++i) {
        uint32_t page = firstPage + i;
        if (page >= Cart::kPrgPages) break;  // the window is clipped at $FFFF
        uint32_t pageBase = page * kPrgPageSize;
        // Without a usable chip the window points at scratch memory and is marked unmapped, so
        // CartReadOpenBus returns the data bus and CartWrite drops the byte. CartRead does not
        // look at the mark and reads scratch.
        if (!chip) {
            cart.prgPages[page] = Bias(cart.scratch, pageBase);
            FollowPrgPage(page);
            cart.prgWritable[page] = 0;
            cart.prgMapped[page] = 0;
            continue;
        }
        uint32_t offset = WindowPageOffset(*chip, maskIndex, windowSize, kPrgPageSize, bank, i);
        cart.prgPages[page] = Bias(chip->data + offset, pageBase);
        // Has to come after the entry is stored, because it copies that entry for direct fetching.
        FollowPrgPage(page);
        cart.prgWritable[page] = chip->writable;
        cart.prgMapped[page] = 1;
    }
}

void MapChr(int chipIndex, uint32_t address, uint32_t bank, int maskIndex) {
    const Chip* chip = UsableChip(cart.chrChips, chipIndex);
    // Unlike PRG, a missing CHR chip leaves the earlier mapping in place.
    if (!chip) return;
    // Called before the pages change, so the PPU code still finds the old banks in the tables at
    // this point.
    PpuLineUpdate();
    uint32_t windowSize = kChrWindows[maskIndex];
    uint32_t firstPage = address >> 10;
    for (uint32_t i = 0; i < windowSize / kChrPageSize; ++i) {
        uint32_t page = firstPage + i;
        if (page >= Cart::kPatternPages) break;  // clipped at $1FFF
        uint32_t offset = WindowPageOffset(*chip, maskIndex, windowSize, kChrPageSize, bank, i);
        cart.activePatternPages[page] = Bias(chip->data + offset, page * kChrPageSize);
        // One bit per 1 KiB page, so RAM and ROM pages can sit side by side in the pattern area.
        uint8_t bit = static_cast<uint8_t>(1 << page);
        if (chip->writable) {
            cart.patternWritable |= bit;
        } else {
            cart.patternWritable &= static_cast<uint8_t>(~bit);
        }
    }
}

// The & 1 keeps the choice within the two 1 KiB halves of the console's own nametable RAM.
void RouteNametables(int a, int b, int c, int d) {
    uint8_t* ram = Ppu::ppu.nametableRam;
    cart.nametableSlots[0] = ram + (a & 1) * 0x400;
    cart.nametableSlots[1] = ram + (b & 1) * 0x400;
    cart.nametableSlots[2] = ram + (c & 1) * 0x400;
    cart.nametableSlots[3] = ram + (d & 1) * 0x400;
}

// KiB of nametable RAM per slot, for modes 0-3.
constexpr int kMirroringLayouts[4][4] = {
    {0, 0, 1, 1},  // 0 horizontal
    {0, 1, 0, 1},  // 1 vertical
    {0, 0, 0, 0},  // 2 single-screen, first KiB
    {1, 1, 1, 1},  // 3 single-screen, second KiB
};

void ResetPages() {
    std::memset(cart.prgChips, 0, sizeof cart.prgChips);
    std::memset(cart.chrChips, 0, sizeof cart.chrChips);
    std::memset(cart.scratch, 0, sizeof cart.scratch);
    for (uint32_t page = 0; page < Cart::kPrgPages; ++page) {
        cart.prgPages[page] = Bias(cart.scratch, page * kPrgPageSize);
        FollowPrgPage(page);
        // Marked as mapped although no chip is behind it, so CartReadOpenBus also returns the
        // zeroed scratch bytes here instead of the data bus.
        cart.prgMapped[page] = 1;  // reads zero until a board maps something
    }
    for (uint32_t page = 0; page < Cart::kPatternPages; ++page) {
        uint8_t* entry = Bias(cart.scratch, page * kChrPageSize);
        cart.patternPages[page] = entry;
        cart.activePatternPages[page] = entry;
        cart.mmc5BackgroundPages[page] = entry;
        cart.mmc5SpritePages[page] = entry;
    }
    // Nothing of the previous game may stay routed into the nametables.
    RouteNametables(0, 0, 1, 1);
    cart.nametableWritable = 0xF;
    // A lock left from the previous game would make SetMirroring ignore the next board's calls.
    cart.mirroringFixed = false;
}

// The tables are valid before the first load.
const bool kTablesReady = [] {
    // activePatternPages is a pointer to a page table, and ResetPages writes through it, so it
    // must be set first.
    cart.activePatternPages = cart.patternPages;
    ResetPages();
    return true;
}();

}  // namespace

void ResetChipRegistry() {
    ResetPages();
}

void SetupPrgChip(int chip, uint8_t* data, uint32_t size, bool writable) {
    if (chip < 0 || chip >= Cart::kChipSlots) return;
    SetupChip(cart.prgChips[chip], data, size, writable, kPrgWindows, 5);
}

void SetupChrChip(int chip, uint8_t* data, uint32_t size, bool writable) {
    if (chip < 0 || chip >= Cart::kChipSlots) return;
    SetupChip(cart.chrChips[chip], data, size, writable, kChrWindows, 4);
}

void SetPrg2r(int chip, uint32_t address, uint32_t bank) {
    MapPrg(chip, address, bank, 0);
}
void SetPrg4r(int chip, uint32_t address, uint32_t bank) {
    MapPrg(chip, address, bank, 1);
}
void SetPrg8r(int chip, uint32_t address, uint32_t bank) {
    MapPrg(chip, address, bank, 2);
}
void SetPrg16r(int chip, uint32_t address, uint32_t bank) {
    MapPrg(chip, address, bank, 3);
}
void SetPrg32r(int chip, uint32_t address, uint32_t bank) {
    MapPrg(chip, address, bank, 4);
}
// The variants without a trailing r use chip 0. The last argument indexes the window sizes and
// masks, from 0 for 2 KiB to 4 for 32 KiB.
void SetPrg2(uint32_t address, uint32_t bank) {
    MapPrg(0, address, bank, 0);
}
void SetPrg4(uint32_t address, uint32_t bank) {
    MapPrg(0, address, bank, 1);
}
void SetPrg8(uint32_t address, uint32_t bank) {
    MapPrg(0, address, bank, 2);
}
void SetPrg16(uint32_t address, uint32_t bank) {
    MapPrg(0, address, bank, 3);
}
void SetPrg32(uint32_t address, uint32_t bank) {
    MapPrg(0, address, bank, 4);
}

// The entry is biased, so the full address is the index and no masking is needed.
uint8_t CartRead(uint16_t address) {
    return cart.prgPages[address >> 11][address];
}

uint8_t CartReadOpenBus(uint16_t address) {
    if (!cart.prgMapped[address >> 11]) return Cpu::cpu.dataBus;
    return cart.prgPages[address >> 11][address];
}

void CartWrite(uint16_t address, uint8_t value) {
    uint32_t page = address >> 11;
    // Both marks are needed: an unmapped page points at the shared scratch memory, and a ROM page
    // must keep its contents.
    if (cart.prgMapped[page] && cart.prgWritable[page]) cart.prgPages[page][address] = value;
}

void SetChr1r(int chip, uint32_t address, uint32_t bank) {
    MapChr(chip, address, bank, 0);
}
void SetChr2r(int chip, uint32_t address, uint32_t bank) {
    MapChr(chip, address, bank, 1);
}
void SetChr4r(int chip, uint32_t address, uint32_t bank) {
    MapChr(chip, address, bank, 2);
}
// The window covers the whole pattern area, so there is no address to pass.
void SetChr8r(int chip, uint32_t bank) {
    MapChr(chip, 0, bank, 3);
}
void SetChr1(uint32_t address, uint32_t bank) {
    MapChr(0, address, bank, 0);
}
void SetChr2(uint32_t address, uint32_t bank) {
    MapChr(0, address, bank, 1);
}
void SetChr4(uint32_t address, uint32_t bank) {
    MapChr(0, address, bank, 2);
}
void SetChr8(uint32_t bank) {
    MapChr(0, 0, bank, 3);
}

void SetChrPointer8(uint8_t* memory) {
    if (!memory) return;
    // The same pointer is right for all eight pages: page n would start at memory + n * 0x400, and
    // biasing takes the same amount off again.
    for (int page = 0; page < Cart::kPatternPages; ++page) cart.activePatternPages[page] = memory;
    cart.patternWritable = 0xFF;
}

void SetChrPointer4(uint32_t address, uint8_t* memory) {
    if (!memory) return;
    uint32_t firstPage = address >> 10;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t page = firstPage + i;
        if (page >= Cart::kPatternPages) break;
        // Here memory is the start of the 4 KiB block and not of the pattern area, so the entry
        // must be biased. At address $1000 page 4 gets memory - 0x1000.
        cart.activePatternPages[page] = Bias(memory + i * kChrPageSize, page * kChrPageSize);
        cart.patternWritable |= static_cast<uint8_t>(1 << page);
    }
}

void SetMirroring(int mode) {
    if (cart.mirroringFixed) return;
    PpuLineUpdate();
    // A mode outside 0-3 leaves the routing as it was, but the four slots still become writable
    // below.
    if (mode >= 0 && mode < 4) {
        const int* layout = kMirroringLayouts[mode];
        RouteNametables(layout[0], layout[1], layout[2], layout[3]);
    }
    cart.nametableWritable = 0xF;
}

void SetMirroringFixed(int mode, bool fixed, uint8_t* memory) {
    if (mode <= 3) {
        // The lock is lifted first because SetMirroring returns at once while it is set; the
        // requested lock goes on after the layout is in place.
        cart.mirroringFixed = false;
        SetMirroring(mode);
        cart.mirroringFixed = fixed;
        return;
    }
    PpuLineUpdate();
    // Modes above 3 give four separate screens: slots 0 and 1 use console RAM, and slots 2 and 3
    // use the caller's block, which must hold 2 KiB. With no block this stays a vertical layout.
    RouteNametables(0, 1, 0, 1);
    if (memory) {
        cart.nametableSlots[2] = memory;
        cart.nametableSlots[3] = memory + 0x400;
    }
    cart.nametableWritable = 0xF;
    cart.mirroringFixed = fixed;
}

void SetNametables(int a, int b, int c, int d) {
    PpuLineUpdate();
    RouteNametables(a, b, c, d);
}

void SetNametableSlot(uint8_t* memory, bool writable, int slot) {
    if (!memory) return;
    PpuLineUpdate();
    // Slot numbers wrap, so 5 addresses slot 1.
    slot &= 3;
    cart.nametableSlots[slot] = memory;
    uint8_t bit = static_cast<uint8_t>(1 << slot);
    if (writable) {
        cart.nametableWritable |= bit;
    } else {
        cart.nametableWritable &= static_cast<uint8_t>(~bit);
    }
}

void LoadBatteryRam(const BatteryAreas& areas) {
    if (!areas.hasBattery || !areas.saveRam[0]) return;
    std::string path = ComposePath(kPathBattery, 0, "sav");
    FILE* file = OpenSideFile(path);
    if (!file) return;
    // The areas lie back to back in the file without headers, so this loop must keep the order in
    // which SaveBatteryRam writes them. A short file ends the loading, and the areas after that
    // point keep their contents.
    for (int i = 0; i < 4; ++i) {
        if (!areas.saveRam[i]) continue;
        // Never more than the area holds, whatever the file's length.
        size_t size = areas.saveRamSize[i];
        if (fread(areas.saveRam[i], 1, size, file) < size) break;
    }
    fclose(file);
}

void SaveBatteryRam(const BatteryAreas& areas) {
    if (!areas.hasBattery || !areas.saveRam[0]) return;
    std::string path = ComposePath(kPathBattery, 0, "sav");
    bool written = false;
    std::string reason = Translate("no file name can be made for it");
    if (!path.empty()) {
        AtomicFile file(path);
        written = file.IsOpen();
        for (int i = 0; i < 4 && written; ++i) {
            if (areas.saveRam[i]) written = file.Write(areas.saveRam[i], areas.saveRamSize[i]);
        }
        // The file is committed only after every present area was written in full, so a failed
        // write never reaches Commit.
        written = written && file.Commit();
        // Copied here because the file object, which supplies the reason, ends with this block.
        if (!written) reason = file.FailureReason();
    }
    if (!written) {
        PrintError(Translate("WRAM file \"%s\" cannot be written to.\n"), path.c_str());
        PrintError("%s", reason.c_str());
    }
}
