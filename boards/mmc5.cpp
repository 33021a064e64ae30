/*
 * Emulates the MMC5 cartridge board: register writes become PRG, CHR and nametable mappings,
 * scanline interrupts and values for the renderer. The init functions choose a work RAM size and
 * call CommonInit, which allocates the memory, registers the saved state and hands over Power,
 * Close and Restore. Power gives the registers their starting values, lets Restore build the
 * mappings from them, then installs the bus handlers. After that WriteRegister stores values in
 * the shared mmc5 state and reapplies whatever depends on them, while Mmc5ClockScanline advances
 * the interrupt counter from the video side.
 */
#include "boards/mmc5.h"

#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/log.h"
#include "core/ppu.h"
#include "core/ppu_render.h"
#include "features/cheats.h"
#include "features/state_sections.h"
#include "sound/expansion_chips.h"
#include "sound/mmc5_sound.h"

namespace Mmc5 {
State mmc5;
}

using Mmc5::mmc5;

namespace {

// Must stay a power of two: the ExRAM handlers wrap addresses with kExRamSize - 1.
constexpr uint32_t kExRamSize = 0x400;
constexpr uint32_t kFillSize = 0x400;
// A nametable is 32 x 30 = 960 tile bytes followed by 64 attribute bytes.
constexpr uint32_t kAttributeStart = 960;
// A PRG chip slot nothing registers: mapping from it leaves a window unmapped.
constexpr int kNoChip = 31;

// Games with 16 or 32 KiB of work RAM, known by CRC-32.
constexpr uint32_t kSixteenKiBGames[] = {0x9c18762b, 0x26533405, 0x6396b988, 0xaca15643, 0xfe3488d1,
                                         0x15fe6d0f, 0x39f2ce4b, 0x8ce478db, 0xeee9a682, 0x1ced086f};
constexpr uint32_t kThirtyTwoKiBGames[] = {0xf540677b, 0x6f4e4312, 0xf011e490, 0x184c2124};

// These entries point straight into the global mmc5. Work RAM and ExRAM are heap blocks, so
// CommonInit registers them separately. The fill nametable is not saved, because Restore rebuilds
// it from NTFL and ATFL.
StateField fields[] = {
    Field(mmc5.protect, sizeof mmc5.protect, "WRME"),
    Field(&mmc5.exRamMode, 1, "CHRM"),
    Field(&mmc5.nametableMapping, 1, "NTAM"),
    Field(&mmc5.fillTile, 1, "NTFL"),
    Field(&mmc5.fillAttribute, 1, "ATFL"),
    Field(&mmc5.ramBank, 1, "WRMP"),
    Field(mmc5.prg, sizeof mmc5.prg, "PRGB"),
    Field(mmc5.chrA, sizeof mmc5.chrA | kStateMultiByte, "CHRA"),
    Field(mmc5.chrB, sizeof mmc5.chrB | kStateMultiByte, "CHRB"),
    Field(&mmc5.lastSetB, 1, "ABMD"),
    Field(&mmc5.irqCompare, 1, "IRQS"),
    Field(&mmc5.irqEnable, 1, "IRQE"),
    Field(&mmc5.splitMode, 1, "SPLM"),
    Field(&mmc5.splitScroll, 1, "SPLS"),
    Field(&mmc5.splitPage, 1, "SPLP"),
    EndOfFields(),
};

// Index into mapped[] and rom[]: $6000 gives 0, $8000 gives 1 and $E000 gives 4. The address must
// be at least $6000, or the unsigned subtraction wraps and the index is out of range.
int SlotOf(uint32_t address) {
    return static_cast<int>((address - 0x6000) >> 13);
}

// Translates the register's bank number through workRamPages. A bank with no RAM behind it clears
// mapped, which makes ReadPrg return the open bus and WritePrg drop the value.
void MapRam(uint32_t address, uint8_t bank) {
    int page = mmc5.workRamPages[bank & 7];
    int slot = SlotOf(address);
    mmc5.rom[slot] = false;
    mmc5.mapped[slot] = page >= 0;
    if (page >= 0)
        SetPrg8r(Mmc5::kWorkRamChip, address, static_cast<uint32_t>(page));
    else
        SetPrg8r(kNoChip, address, 0);
}

void MapRom8(uint32_t address, uint32_t bank) {
    SetPrg8(address, bank);
    mmc5.mapped[SlotOf(address)] = mmc5.rom[SlotOf(address)] = true;
}

void MapRom16(uint32_t address, uint32_t bank) {
    SetPrg16(address, bank);
    // A 16 KiB bank covers two 8 KiB slots, and both need their flags, since ReadPrg and WritePrg
    // look at one slot at a time.
    for (uint32_t half : {address, address + 0x2000}) mmc5.mapped[SlotOf(half)] = mmc5.rom[SlotOf(half)] = true;
}

// $8000-$BFFF in modes 1 and 2: one 16 KiB ROM bank or two consecutive RAM banks.
void Map16From(uint8_t value, uint32_t romBank) {
    if (value & 0x80) {
        MapRom16(0x8000, romBank);
    } else {
        // Masking with 6 drops bit 0, so the pair starts on an even bank: a value of 5 maps RAM
        // bank 4 at $8000 and bank 5 at $A000.
        MapRam(0x8000, value & 6);
        MapRam(0xA000, (value & 6) + 1);
    }
}

// One 8 KiB slot from a register: ROM with bit 7, RAM without.
void Map8From(uint32_t address, uint8_t value) {
    if (value & 0x80)
        MapRom8(address, value & 0x7F);
    else
        MapRam(address, value & 7);
}

// Rebuilds $8000-$FFFF from the mode and the four bank registers, so it has to run after a change
// to either. $6000 is left alone; register $5113 controls that slot through MapRam.
void UpdatePrg() {
    const uint8_t* r = mmc5.prg;
    switch (mmc5.prgMode & 3) {
        case 0:
            SetPrg32(0x8000, (r[1] >> 2) & 0x1F);
            for (uint32_t address = 0x8000; address < 0x10000; address += 0x2000)
                mmc5.mapped[SlotOf(address)] = mmc5.rom[SlotOf(address)] = true;
            break;
        case 1:
            Map16From(r[1], r[1] >> 1);
            MapRom16(0xC000, (r[3] >> 1) & 0x3F);
            break;
        case 2:
            // The registers count 8 KiB banks, so a 16 KiB bank number is the value shifted right
            // once. With $87, bit 7 picks ROM and ($87 >> 1) & $3F gives 16 KiB bank 3, which is 8
            // KiB banks 6 and 7.
            Map16From(r[1], (r[1] >> 1) & 0x3F);
            Map8From(0xC000, r[2]);
            MapRom8(0xE000, r[3] & 0x7F);
            break;
        case 3:
            Map8From(0x8000, r[0]);
            Map8From(0xA000, r[1]);
            Map8From(0xC000, r[2]);
            // Bit 7 is masked off and not tested: the last slot is ROM whatever the register says,
            // which lets Power route $E000-$FFFF directly to CartRead.
            MapRom8(0xE000, r[3] & 0x7F);
            break;
    }
}

// Each set maps through the normal table (what $2007 sees) and is copied into its own table.
void KeepPages(uint8_t** table) {
    for (int page = 0; page < Cart::kPatternPages; ++page) table[page] = Cart::cart.activePatternPages[page];
}

// Larger banks take the last register of the group they cover: 2 KiB mode uses registers 1, 3, 5
// and 7, and 4 KiB mode uses 3 and 7. KeepPages must come last, as it copies whatever the calls
// above left in the normal table.
void ApplySetA() {
    const uint32_t* a = mmc5.chrA;
    switch (mmc5.chrMode & 3) {
        case 0: SetChr8(a[7]); break;
        case 1:
            SetChr4(0x0000, a[3]);
            SetChr4(0x1000, a[7]);
            break;
        case 2:
            for (uint32_t i = 0; i < 4; ++i) SetChr2(i * 0x800, a[i * 2 + 1]);
            break;
        case 3:
            for (uint32_t i = 0; i < 8; ++i) SetChr1(i * 0x400, a[i]);
            break;
    }
    KeepPages(Cart::cart.mmc5SpritePages);
}

// Set B has only four registers, so the lower and upper 4 KiB of the pattern space show the same
// banks. In 2 KiB mode the four windows use registers 1, 3, 1, 3.
void ApplySetB() {
    const uint32_t* b = mmc5.chrB;
    switch (mmc5.chrMode & 3) {
        case 0: SetChr8(b[3]); break;
        case 1:
            SetChr4(0x0000, b[3]);
            SetChr4(0x1000, b[3]);
            break;
        case 2:
            for (uint32_t i = 0; i < 4; ++i) SetChr2(i * 0x800, b[(i & 1) * 2 + 1]);
            break;
        case 3:
            for (uint32_t i = 0; i < 8; ++i) SetChr1(i * 0x400, b[i & 3]);
            break;
    }
    KeepPages(Cart::cart.mmc5BackgroundPages);
}

// The set written last goes last, so the normal table shows its banks.
void ApplyChrSets() {
    if (mmc5.lastSetB) {
        ApplySetA();
        ApplySetB();
    } else {
        ApplySetB();
        ApplySetA();
    }
}

// Two bits per nametable slot, slot 0 in the lowest pair. A value of $44 gives the slots sources
// 0, 1, 0, 1, which is vertical mirroring.
void MapNametables(uint8_t value) {
    uint8_t* ram = Ppu::ppu.nametableRam;
    for (int slot = 0; slot < 4; ++slot) {
        switch ((value >> (slot * 2)) & 3) {
            case 0: SetNametableSlot(ram, true, slot); break;
            case 1: SetNametableSlot(ram + 0x400, true, slot); break;
            case 2: SetNametableSlot(mmc5.exRam, true, slot); break;
            case 3: SetNametableSlot(mmc5.fill, false, slot); break;
        }
    }
}

void FillTiles() {
    memset(mmc5.fill, mmc5.fillTile, kAttributeStart);
}

void FillAttributes() {
    uint8_t bits = mmc5.fillAttribute & 3;
    // Multiplying by $55 repeats the two palette bits in all four fields of an attribute byte: 2
    // becomes $AA.
    memset(mmc5.fill + kAttributeStart, bits * 0x55, kFillSize - kAttributeStart);
}

// Gives the renderer the ExRAM and CHR pointers together with the current split and ExRAM
// settings. Later writes to $5104 and $5200-$5202 update their own copies in the view, so both
// sides must be changed together.
void HandViewToPpu() {
    PpuRender::Mmc5View& view = PpuRender::render.mmc5;
    const Cart::Chip& chr = Cart::cart.chrChips[0];
    view.exRam = mmc5.exRam;
    view.chrData = chr.data;
    view.chrMask = chr.masks[2];
    view.exRamMode = mmc5.exRamMode & 3;
    view.splitMode = mmc5.splitMode;
    view.splitScroll = mmc5.splitScroll;
    view.splitPage = mmc5.splitPage;
}

// Both registers must hold their own key, 2 in $5102 and 1 in $5103. Power sets them to $FF, whose
// low bits are 3, so work RAM rejects writes until a game sets both. Reads are not affected.
bool RamWritable() {
    return (mmc5.protect[0] & 3) == 2 && (mmc5.protect[1] & 3) == 1;
}

uint8_t OpenBus() {
    return Cpu::cpu.dataBus;
}

void WriteRegister(uint16_t address, uint8_t value) {
    if (address >= 0x5120 && address <= 0x5127) {
        // Called before the bank changes, as in the other cases that alter the picture, so that it
        // still works with the old settings.
        PpuLineUpdate();
        // The upper bits from $5130 are merged at the moment of the write: with chrUpper 2,
        // writing $10 stores bank $210. A later write to $5130 leaves banks already stored as they
        // are.
        mmc5.chrA[address & 7] = value + mmc5.chrUpper * 256u;
        mmc5.lastSetB = 0;
        ApplySetA();
        return;
    }
    if (address >= 0x5128 && address <= 0x512B) {
        PpuLineUpdate();
        mmc5.chrB[address & 3] = value + mmc5.chrUpper * 256u;
        mmc5.lastSetB = 1;
        ApplySetB();
        return;
    }
    if (address >= 0x5114 && address <= 0x5117) {
        mmc5.prg[address & 3] = value;
        UpdatePrg();
        return;
    }
    switch (address) {
        case 0x5100:
            mmc5.prgMode = value;
            UpdatePrg();
            break;
        case 0x5101:
            PpuLineUpdate();
            mmc5.chrMode = value;
            ApplyChrSets();
            break;
        case 0x5102:
        case 0x5103: mmc5.protect[address & 1] = value; break;
        case 0x5104:
            PpuLineUpdate();
            mmc5.exRamMode = value;
            PpuRender::render.mmc5.exRamMode = value & 3;
            break;
        case 0x5105:
            mmc5.nametableMapping = value;
            MapNametables(value);
            break;
        case 0x5106:
            // An unchanged value skips both the line update and the refill of the table.
            if (value != mmc5.fillTile) {
                PpuLineUpdate();
                mmc5.fillTile = value;
                FillTiles();
            }
            break;
        case 0x5107:
            if (value != mmc5.fillAttribute) {
                PpuLineUpdate();
                mmc5.fillAttribute = value;
                FillAttributes();
            }
            break;
        case 0x5113:
            mmc5.ramBank = value;
            MapRam(0x6000, value & 7);
            break;
        case 0x5130: mmc5.chrUpper = value & 3; break;
        case 0x5200:
            PpuLineUpdate();
            mmc5.splitMode = PpuRender::render.mmc5.splitMode = value;
            break;
        case 0x5201:
            PpuLineUpdate();
            // Drops the low three bits, turning a pixel position into a tile row: $2F becomes 5.
            mmc5.splitScroll = PpuRender::render.mmc5.splitScroll = value >> 3;
            break;
        case 0x5202:
            PpuLineUpdate();
            mmc5.splitPage = PpuRender::render.mmc5.splitPage = value & 0x3F;
            break;
        case 0x5203:
            mmc5.irqCompare = value;
            IrqRelease(kIrqBoard);
            break;
        case 0x5204:
            mmc5.irqEnable = value & 0x80;
            IrqRelease(kIrqBoard);
            break;
        case 0x5205: mmc5.multiplicand = value; break;
        case 0x5206: mmc5.multiplier = value; break;
        default: break;  // the sound registers and the unused addresses
    }
}

uint8_t ReadRegister(uint16_t address) {
    switch (address) {
        case 0x5204: {
            // Copied first because reading acknowledges the interrupt: the line is released and
            // bit 7 cleared, with only the in-frame bit kept. The caller still gets the status
            // from before.
            uint8_t status = mmc5.status;
            IrqRelease(kIrqBoard);
            mmc5.status &= 0x40;
            return status;
        }
        // The 16-bit product is read in two halves: 200 x 100 = 20000 = $4E20 gives $20 here and
        // $4E at $5206.
        case 0x5205: return static_cast<uint8_t>(mmc5.multiplicand * mmc5.multiplier);
        case 0x5206: return static_cast<uint8_t>((mmc5.multiplicand * mmc5.multiplier) >> 8);
        default: return OpenBus();
    }
}

uint8_t ReadExRam(uint16_t address) {
    return mmc5.exRam[address & (kExRamSize - 1)];
}

void WriteExRam(uint16_t address, uint8_t value) {
    // Mode 3 makes ExRAM read-only to the CPU; the other three modes accept writes.
    if ((mmc5.exRamMode & 3) != 3) mmc5.exRam[address & (kExRamSize - 1)] = value;
}

uint8_t ReadPrg(uint16_t address) {
    if (!mmc5.mapped[SlotOf(address)]) return OpenBus();
    return CartRead(address);
}

void WritePrg(uint16_t address, uint8_t value) {
    int slot = SlotOf(address);
    if (mmc5.rom[slot] || !mmc5.mapped[slot] || !RamWritable()) return;
    CartWrite(address, value);
}

// Rebuilds everything derived from the registers: bank mappings, slot flags, both CHR page tables,
// the fill nametable and the renderer's view. Power uses it too, so it must depend on register
// values alone and not on earlier mappings.
void Restore(int /*version*/) {
    UpdatePrg();
    MapNametables(mmc5.nametableMapping);
    MapRam(0x6000, mmc5.ramBank & 7);
    ApplyChrSets();
    FillTiles();
    FillAttributes();
    IrqRelease(kIrqBoard);
    HandViewToPpu();
}

void Power() {
    mmc5.chrUpper = 0;
    // $FF has bit 7 set, so each switchable slot starts as ROM, and $E000 gets bank $7F. The CPU
    // fetches its reset vector from that slot, so it has to be mapped before the game runs.
    memset(mmc5.prg, 0xFF, sizeof mmc5.prg);
    for (uint32_t& bank : mmc5.chrA) bank = 0xFFFFFFFFu;
    for (uint32_t& bank : mmc5.chrB) bank = 0xFFFFFFFFu;
    mmc5.protect[0] = mmc5.protect[1] = 0xFF;
    mmc5.chrMode = 3;
    mmc5.prgMode = 3;
    mmc5.exRamMode = 0;
    mmc5.fillAttribute = mmc5.fillTile = mmc5.nametableMapping = 0xFF;
    mmc5.splitMode = mmc5.splitScroll = mmc5.splitPage = 0;
    mmc5.irqCompare = mmc5.irqEnable = 0;
    mmc5.multiplicand = mmc5.multiplier = 0;
    mmc5.status = 0;
    mmc5.lineCounter = 0;
    mmc5.lastSetB = 0;
    Restore(0);

    SetReadHandler(0x4020, 0x5BFF, ReadRegister);
    SetWriteHandler(0x4020, 0x5BFF, WriteRegister);
    SetReadHandler(0x5C00, 0x5FFF, ReadExRam);
    SetWriteHandler(0x5C00, 0x5FFF, WriteExRam);
    SetReadHandler(0x6000, 0xDFFF, ReadPrg);
    SetReadHandler(0xE000, 0xFFFF, CartRead);  // ROM in every PRG mode
    SetWriteHandler(0x6000, 0xFFFF, WritePrg);
    // The pulse and PCM channels' registers.
    Mmc5SoundPower();
    // Installed after the wide $4020-$5BFF range so that these addresses reach the sound code
    // instead of WriteRegister.
    SetWriteHandler(0x5000, 0x5015, Mmc5SoundWrite);
    if (mmc5.workRam) AddCheatRam(8, 0x6000, mmc5.workRam);
    AddCheatRam(1, 0x5C00, mmc5.exRam);
}

// Also the clean-up path when CommonInit fails half-way; free accepts null, and the pointers are
// nulled for any later call. Clearing the view keeps the renderer from holding pointers to freed
// memory.
void Close() {
    free(mmc5.workRam);
    free(mmc5.exRam);
    free(mmc5.fill);
    mmc5.workRam = mmc5.exRam = mmc5.fill = nullptr;
    PpuRender::render.mmc5 = {};
    Mmc5RenderMode = 0;
}

// RAM bank number -> 8 KiB page of the work RAM.
void BuildWorkRamPages(uint32_t kib) {
    // Bank bit 2 acts as a chip select. With 16 KiB, banks 0-3 share page 0 and banks 4-7 share
    // page 1; with 8 or 32 KiB the upper four banks are empty. With no work RAM every entry stays
    // -1.
    for (int bank = 0; bank < 8; ++bank) {
        int page = -1;
        if (kib == 8) page = bank < 4 ? 0 : -1;
        if (kib == 16) page = bank < 4 ? 0 : 1;
        if (kib == 32) page = bank < 4 ? bank : -1;
        mmc5.workRamPages[bank] = static_cast<int8_t>(page);
    }
}

// Returns 1 on success and 0 when an allocation fails. Clearing mmc5 first matters: Close may run
// on a partly built state and needs null in the pointers not yet set.
int CommonInit(CartRecord* record, uint32_t workRamKiB, bool battery) {
    mmc5 = {};
    if (workRamKiB) {
        mmc5.workRam = static_cast<uint8_t*>(CheckedAlloc(workRamKiB * 0x400));
        if (!mmc5.workRam) return 0;
    }
    mmc5.fill = static_cast<uint8_t*>(CheckedAlloc(kFillSize));
    mmc5.exRam = mmc5.fill ? static_cast<uint8_t*>(CheckedAlloc(kExRamSize)) : nullptr;
    // One test covers both blocks, since exRam is null whenever fill could not be allocated.
    if (!mmc5.exRam) {
        Close();
        return 0;
    }
    mmc5.workRamKiB = workRamKiB;
    if (mmc5.workRam) {
        SetupPrgChip(Mmc5::kWorkRamChip, mmc5.workRam, workRamKiB * 0x400, true);
        AddStateFields(mmc5.workRam, static_cast<int32_t>(workRamKiB * 0x400), false, "WRAM");
    }
    AddStateFields(fields, -1, false, nullptr);
    AddStateFields(mmc5.exRam, kExRamSize, false, "ERAM");
    AddMmc5SoundStateFields();
    BuildWorkRamPages(workRamKiB);

    record->power = Power;
    record->close = Close;
    StateRestoreHook = Restore;
    if (battery && mmc5.workRam) {
        record->hasBattery = 1;
        record->saveRam[0] = mmc5.workRam;
        // A 16 KiB board saves 8 KiB, which is page 0, the one behind RAM banks 0-3.
        record->saveRamSize[0] = workRamKiB > 16 ? 32768 : 8192;
    }
    HandViewToPpu();
    Mmc5RenderMode = 1;
    return 1;
}

bool Listed(uint32_t crc, const uint32_t* list, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (list[i] == crc) return true;
    return false;
}

}  // namespace

void Mmc5ClockScanline(int line) {
    if (line == 240) {
        mmc5.lineCounter = 0;
        mmc5.status = 0x40;
        return;
    }
    if (mmc5.lineCounter < 240) {
        if (mmc5.lineCounter == mmc5.irqCompare) {
            // The pending bit is set even with interrupts disabled, so a game can poll $5204
            // instead.
            mmc5.status |= 0x80;
            if (mmc5.irqEnable) IrqAssert(kIrqBoard);
        }
        ++mmc5.lineCounter;
    }
    if (mmc5.lineCounter == 240) mmc5.status = 0;
}

// The image's header does not decide the work RAM size here: it is 8 KiB unless the CRC is in one
// of the two lists. The battery flag is taken from the record.
int Mmc5Init(CartRecord* record) {
    uint32_t kib = 8;
    if (Listed(record->crc32, kSixteenKiBGames, std::size(kSixteenKiBGames))) kib = 16;
    if (Listed(record->crc32, kThirtyTwoKiBGames, std::size(kThirtyTwoKiBGames))) kib = 32;
    if (kib > 8) PrintMessage("%s", Translate(" >8KB external WRAM present.  Use UNIF if you hack the ROM image.\n"));
    return CommonInit(record, kib, record->hasBattery != 0);
}

int EtromInit(CartRecord* record) {
    return CommonInit(record, 16, record->hasBattery != 0);
}

int EwromInit(CartRecord* record) {
    return CommonInit(record, 32, true);
}

int EkromInit(CartRecord* record) {
    return CommonInit(record, 8, true);
}

// Without work RAM all RAM banks are unmapped, so $6000-$7FFF reads as open bus.
int ElromInit(CartRecord* record) {
    return CommonInit(record, 0, false);
}
