#include "boards/mmc3_variants.h"

#include <cstdlib>
#include <cstring>

#include "boards/mmc3.h"
#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/ppu.h"
#include "features/state_sections.h"

using Mmc3::mmc3;

namespace {

// The variant's own CHR RAM (74: 2 KiB, 119 and TQROM: 8 KiB, 165: 4 KiB) as CHR chip 16.
uint8_t* boardChrRam;
uint32_t boardChrRamSize;

uint8_t& Extra(int index) {
    return mmc3.extra[index];
}

void UpdateBanks() {
    Mmc3UpdatePrg(mmc3.command);
    Mmc3UpdateChr(mmc3.command);
}

void VariantClose() {
    free(boardChrRam);
    boardChrRam = nullptr;
    boardChrRamSize = 0;
    Mmc3Close();
}

// Registers the CHR RAM under `tag` unless `tag` is null. Returns 0 (with the core's memory
// freed) when the allocation fails.
int AddBoardChrRam(CartRecord* record, uint32_t size, const char* tag) {
    boardChrRam = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!boardChrRam) {
        Mmc3Close();
        return 0;
    }
    boardChrRamSize = size;
    SetupChrChip(Mmc3::kBoardChip, boardChrRam, size, true);
    if (tag) AddStateFields(boardChrRam, static_cast<int32_t>(size), false, tag);
    record->close = VariantClose;
    return 1;
}

void ClearBoardChrRam() {
    if (boardChrRam) memset(boardChrRam, 0, boardChrRamSize);
}

bool HasStateField(const char tag[4]) {
    for (const StateField* field = GameStateFields(); field->data; ++field)
        if (field->size != kStateNestedList && memcmp(field->tag, tag, sizeof field->tag) == 0) return true;
    return false;
}

// ---- 12: two outer CHR bits, one per pattern table, latched at $4100-$5FFF ----

// A latch write shows only with the next CHR bank write, so the banks in effect are state of
// their own: kept per page, and saved as a marked copy (filled just before a save, cleared after
// it and after a load) so that a state without them is told apart.
constexpr uint16_t kMapper12Saved = 0x8000;
uint16_t mapper12Pages[8];  // the 1 KiB bank each pattern page was last mapped with
uint16_t mapper12Saved[9];  // kMapper12Saved, then the eight pages

void Mapper12Chr(uint32_t address, uint32_t bank) {
    uint32_t mapped = Extra((address >> 12) & 1) * 256u + bank;
    mapper12Pages[(address >> 10) & 7] = static_cast<uint16_t>(mapped);
    SetChr1(address, mapped);
}

void Mapper12Write(uint16_t /*address*/, uint8_t value) {
    // Takes effect with the next CHR bank write.
    Extra(0) = value & 1;
    Extra(1) = (value >> 4) & 1;
}

void Mapper12Power() {
    Mmc3Power();
    SetWriteHandler(0x4100, 0x5FFF, Mapper12Write);
}

void Mapper12BeforeSave() {
    mapper12Saved[0] = kMapper12Saved;
    memcpy(mapper12Saved + 1, mapper12Pages, sizeof mapper12Pages);
}

void Mapper12AfterSave() {
    memset(mapper12Saved, 0, sizeof mapper12Saved);
}

// Without the saved pages (an older state) the latches apply to every page.
void Mapper12Restore(int version) {
    Extra(0) &= 1;
    Extra(1) &= 1;
    Mmc3Restore(version);
    if (mapper12Saved[0] == kMapper12Saved) {
        for (int page = 0; page < 8; ++page) {
            mapper12Pages[page] = static_cast<uint16_t>(mapper12Saved[1 + page] & 0x1FF);
            SetChr1(static_cast<uint32_t>(page) * 0x400, mapper12Pages[page]);
        }
    }
    Mapper12AfterSave();
}

// ---- 44: 7-in-1 multicart, block select at $A001 ----

void Mapper44Prg(uint32_t address, uint32_t bank) {
    uint32_t block = Extra(0);
    SetPrg8(address, (block < 6 ? bank & 0x0F : bank & 0x1F) + block * 16);
}

void Mapper44Chr(uint32_t address, uint32_t bank) {
    uint32_t block = Extra(0);
    SetChr1(address, (block > 5 ? bank : bank & 0x7F) + block * 128);
}

void Mapper44Write(uint16_t address, uint8_t value) {
    if (address & 1) {
        Extra(0) = value & 7;
        UpdateBanks();
    } else {
        Mmc3WriteBankRegister(address, value);
    }
}

void Mapper44Power() {
    Extra(0) = 0;
    Mmc3Power();
    SetWriteHandler(0xA000, 0xBFFF, Mapper44Write);
}

// ---- 45: four outer registers written in turn at $6000-$7FFF until locked by E3 bit 6 ----

constexpr int kMapper45Index = 4;  // E4: which of E0-E3 the next write fills

void Mapper45Prg(uint32_t address, uint32_t bank) {
    SetPrg8(address, (bank & ~static_cast<uint32_t>(Extra(3)) & 0x3F) | Extra(1));
}

void Mapper45Chr(uint32_t address, uint32_t bank) {
    uint32_t e2 = Extra(2);
    uint32_t inner = (e2 & 8) ? bank & ((2u << (e2 & 7)) - 1) : 0;
    SetChr1(address, Extra(0) + (e2 >> 4) * 256 + inner);
}

void Mapper45Write(uint16_t address, uint8_t value) {
    if (Extra(3) & 0x40) {
        CartWrite(address, value);
        return;
    }
    int index = Extra(kMapper45Index) & 3;  // a restored state may hold any value
    Extra(index) = value;
    Extra(kMapper45Index) = static_cast<uint8_t>((index + 1) & 3);
    UpdateBanks();
}

void Mapper45Clear() {
    memset(mmc3.extra, 0, 5);
}

void Mapper45Power() {
    Mapper45Clear();
    Mmc3Power();
    SetWriteHandler(0x6000, 0x7FFF, Mapper45Write);
}

void Mapper45Reset() {
    Mapper45Clear();
    Mmc3Reset();
}

void Mapper45Restore(int version) {
    Extra(kMapper45Index) &= 3;
    Mmc3Restore(version);
}

// ---- 47: two 128 KiB games, selected at $6000-$7FFF ----

void Mapper47Prg(uint32_t address, uint32_t bank) {
    SetPrg8(address, (bank & 0x0F) + Extra(0) * 16u);
}

void Mapper47Chr(uint32_t address, uint32_t bank) {
    SetChr1(address, (bank & 0x7F) + Extra(0) * 128u);
}

void Mapper47Write(uint16_t /*address*/, uint8_t value) {
    Extra(0) = value & 1;
    UpdateBanks();
}

void Mapper47Power() {
    Extra(0) = 0;
    Mmc3Power();
    SetWriteHandler(0x6000, 0x7FFF, Mapper47Write);
    SetReadHandler(0x6000, 0x7FFF, DefaultRead);
}

// ---- 49: 4-in-1 multicart, outer register at $6000-$7FFF while $A001 bit 7 allows it ----

void Mapper49Prg(uint32_t address, uint32_t bank) {
    uint32_t outer = Extra(0);
    if (outer & 1)
        SetPrg8(address, (bank & 0x0F) + (outer >> 6) * 16);
    else
        SetPrg32(0x8000, (outer >> 4) & 3);
}

void Mapper49Chr(uint32_t address, uint32_t bank) {
    SetChr1(address, (bank & 0x7F) + (Extra(0) >> 6) * 128u);
}

void Mapper49Write(uint16_t /*address*/, uint8_t value) {
    if (!(mmc3.a001 & 0x80)) return;
    Extra(0) = value;
    UpdateBanks();
}

void Mapper49Reset() {
    Extra(0) = 0;
    Mmc3Reset();
}

void Mapper49Power() {
    Extra(0) = 0;
    Mmc3Power();
    SetWriteHandler(0x6000, 0x7FFF, Mapper49Write);
    SetReadHandler(0x6000, 0x7FFF, DefaultRead);
}

// ---- 52: outer register written once after reset, then work RAM ----

void Mapper52Prg(uint32_t address, uint32_t bank) {
    uint32_t outer = Extra(0);
    uint32_t mask = (outer & 8) ? 0x0F : 0x1F;
    uint32_t block = (outer & 6) + ((outer & 8) && (outer & 1) ? 1 : 0);
    SetPrg8(address, (bank & mask) + block * 16);
}

void Mapper52Chr(uint32_t address, uint32_t bank) {
    uint32_t outer = Extra(0);
    uint32_t inner = (outer & 0x40) ? bank & 0x7F : bank;
    uint32_t block = ((outer & 0x20) ? 4 : 0) + ((outer & 4) ? 2 : 0) + ((outer & 0x50) == 0x50 ? 1 : 0);
    SetChr1(address, inner + block * 128);
}

void Mapper52Write(uint16_t address, uint8_t value) {
    if (Extra(1)) {
        CartWrite(address, value);
        return;
    }
    Extra(0) = value;
    Extra(1) = 1;  // locked until reset
    UpdateBanks();
}

void Mapper52Reset() {
    Extra(0) = Extra(1) = 0;
    Mmc3Reset();
}

void Mapper52Power() {
    Extra(0) = Extra(1) = 0;
    Mmc3Power();
    SetWriteHandler(0x6000, 0x7FFF, Mapper52Write);
}

// ---- 74: two CHR bank numbers select 2 KiB of CHR RAM ----

uint32_t mapper74RamBank;  // the first of the two bank numbers that map the CHR RAM

void Mapper74Chr(uint32_t address, uint32_t bank) {
    if (bank == mapper74RamBank || bank == mapper74RamBank + 1)
        SetChr1r(Mmc3::kBoardChip, address, bank - mapper74RamBank);
    else
        SetChr1(address, bank);
}

void Mapper74Power() {
    ClearBoardChrRam();
    Mmc3Power();
}

// ---- 115: 16 KiB PRG mode and an outer CHR bit at $6000/$6001 ----

void Mapper115Prg(uint32_t address, uint32_t bank) {
    Mmc3PlainPrgWrap(address, bank);
    if (Extra(0) & 0x80) SetPrg16(0x8000, Extra(0) & 7);
}

void Mapper115Chr(uint32_t address, uint32_t bank) {
    SetChr1(address, bank + (Extra(1) & 1) * 256u);
}

void Mapper115Write(uint16_t address, uint8_t value) {
    Extra(address & 1) = value;
    Mmc3UpdatePrg(mmc3.command);
}

void Mapper115Power() {
    Mmc3Power();
    SetWriteHandler(0x6000, 0x6001, Mapper115Write);
    SetReadHandler(0x6000, 0x7FFF, DefaultRead);
}

// ---- 116: registers at $4100, $4106, $4141; no MMC3 mirroring ----

void Mapper116Prg(uint32_t address, uint32_t bank) {
    Mmc3PlainPrgWrap(address, bank);
    if (!(Extra(1) & 2)) SetPrg32(0x8000, 1);
}

void Mapper116Chr(uint32_t address, uint32_t bank) {
    SetChr1(address, bank + ((Extra(0) >> 2) & 1) * 256u);
}

void Mapper116Write(uint16_t address, uint8_t value) {
    switch (address) {
        case 0x4100:
            Extra(0) = value;
            // Kept as an $A000 value too (that register is unused here), so a restored state
            // gets this mirroring back from the core's restore.
            mmc3.mirroring = (value & 1) ^ 1;
            SetMirroring(value & 1);
            break;
        case 0x4106: Extra(3) = value; break;
        case 0x4141: Extra(1) = value; break;
    }
    UpdateBanks();
}

void Mapper116Ignore(uint16_t /*address*/, uint8_t /*value*/) {}

void Mapper116Power() {
    Extra(0) = 0;
    Extra(1) = 2;
    Extra(2) = 0;
    Extra(3) = 0;
    Mmc3Power();
    SetWriteHandler(0x4020, 0x7FFF, Mapper116Write);
    SetWriteHandler(0xA000, 0xBFFF, Mapper116Ignore);
}

// ---- 118, TLSROM, TKSROM: CHR bank bit 7 picks the nametable for that pattern page ----

uint8_t lastPage;  // "PPUC": pattern page of the last PPU fetch
int shownScreen;   // nametable selected now, or -1 after something else set the mirroring

void ShowScreen(int screen) {
    if (screen == shownScreen) return;
    shownScreen = screen;
    SetMirroring(2 + screen);
}

void Mapper118Chr(uint32_t address, uint32_t bank) {
    SetChr1(address, bank & 0x7F);
    int page = (address >> 10) & 7;
    int screen = (bank >> 7) & 1;
    Extra(0) = static_cast<uint8_t>((Extra(0) & ~(1 << page)) | (screen << page));
    if (page == (lastPage & 7)) ShowScreen(screen);
}

void Mapper118Mirroring(uint8_t value) {
    mmc3.mirroring = value;  // the nametable follows the CHR banks instead
}

void Mapper118Fetch(uint32_t address) {
    lastPage = (address >> 10) & 7;
    ShowScreen((Extra(0) >> lastPage) & 1);
}

void Mapper118Power() {
    shownScreen = -1;  // the core sets vertical mirroring before it maps the CHR banks
    Mmc3Power();
}

void Mapper118Restore(int version) {
    lastPage &= 7;
    shownScreen = -1;
    Mmc3Restore(version);
}

int Mapper118Common(CartRecord* record, bool battery) {
    if (!Mmc3CommonInit(record, 8, false, battery)) return 0;
    mmc3.chrWrap = Mapper118Chr;
    mmc3.mirroringWrap = Mapper118Mirroring;
    Mmc3AddExtraState(1);
    lastPage = 0;
    shownScreen = -1;
    AddStateFields(&lastPage, 1, false, "PPUC");
    PpuAddressHook = Mapper118Fetch;
    StateRestoreHook = Mapper118Restore;
    record->power = Mapper118Power;
    return 1;
}

// ---- 119, TQROM: CHR bank bit 6 picks 8 KiB of CHR RAM over the CHR ROM ----

void Mapper119Chr(uint32_t address, uint32_t bank) {
    if (bank & 0x40)
        SetChr1r(Mmc3::kBoardChip, address, bank & 0x3F);
    else
        SetChr1(address, bank & 0x3F);
}

void Mapper119Power() {
    ClearBoardChrRam();
    Mmc3Power();
}

int Mapper119Common(CartRecord* record) {
    if (!Mmc3CommonInit(record, 0, false, false)) return 0;
    // Without it a restored state would show stale tiles; a loader that gave the cartridge CHR
    // RAM of its own has taken the tag already.
    const char* tag = HasStateField("CHRR") ? nullptr : "CHRR";
    if (!AddBoardChrRam(record, 0x2000, tag)) return 0;
    mmc3.chrWrap = Mapper119Chr;
    record->power = Mapper119Power;
    return 1;
}

// ---- 165: MMC2-like CHR latches switched by pattern fetches, and 4 KiB of CHR RAM ----

constexpr uint8_t kLatchFd = 0xFD;
constexpr uint8_t kLatchFe = 0xFE;

void Mapper165Half(uint32_t address, uint32_t bank) {
    if (bank == 0)
        SetChr4r(Mmc3::kBoardChip, address, 0);
    else
        SetChr4(address, (bank >> 2) & 0x3F);
}

// The wrap ignores which page the core asked for: each half follows its latch.
void Mapper165Chr(uint32_t /*address*/, uint32_t /*bank*/) {
    const uint8_t* r = mmc3.regs;
    Mapper165Half(0x0000, Extra(0) == kLatchFd ? r[0] : r[1]);
    Mapper165Half(0x1000, Extra(1) == kLatchFd ? r[2] : r[3]);
}

void Mapper165Fetch(uint32_t address) {
    if (address >= 0x2000 || (address & 0x0F00) != 0x0F00) return;
    uint32_t low = address & 0xF8;
    uint8_t latch;
    if (low == 0xD8)
        latch = kLatchFd;
    else if (low == 0xE8)
        latch = kLatchFe;
    else
        return;
    Extra((address >> 12) & 1) = latch;
    Mapper165Chr(0, 0);  // the whole CHR update, which the wrap does in one call
}

void Mapper165Power() {
    Extra(0) = kLatchFd;
    Extra(1) = kLatchFe;
    ClearBoardChrRam();
    Mmc3Power();
}

// ---- 245: CHR RAM; bit 1 of the last CHR bank value is the PRG outer bit ----

void Mapper245Prg(uint32_t address, uint32_t bank) {
    SetPrg8(address, (bank & 0x3F) + ((Extra(0) >> 1) & 1) * 32u);
}

void Mapper245Chr(uint32_t /*address*/, uint32_t bank) {
    Extra(0) = static_cast<uint8_t>(bank);
    Mmc3UpdatePrg(mmc3.command);
}

void Mapper245Power() {
    Extra(0) = 0;
    SetChr8(0);  // the CHR RAM, linear: the board never banks it
    Mmc3Power();
}

// The CHR update of a restore runs through every register and would leave the last one's value
// as the outer bit; the saved one is what the game last wrote.
void Mapper245Restore(int version) {
    uint8_t outer = Extra(0);
    Mmc3Restore(version);
    Extra(0) = outer;
    Mmc3UpdatePrg(mmc3.command);
}

// ---- 249: scrambled bank lines, unscrambled while $5000 bit 1 is set ----

uint32_t Bit(uint32_t value, int from, int to) {
    return ((value >> from) & 1) << to;
}

uint32_t Mapper249ChrBank(uint32_t v) {
    return (v & 3) | Bit(v, 3, 2) | Bit(v, 7, 3) | Bit(v, 6, 4) | Bit(v, 2, 5) | Bit(v, 4, 6) | Bit(v, 5, 7);
}

uint32_t Mapper249PrgBank(uint32_t v) {
    if (v >= 0x20) return Mapper249ChrBank(v - 0x20);
    return Bit(v, 0, 0) | Bit(v, 4, 1) | Bit(v, 3, 2) | Bit(v, 1, 3) | Bit(v, 2, 4);
}

void Mapper249Prg(uint32_t address, uint32_t bank) {
    if (Extra(0) & 2)
        SetPrg8(address, Mapper249PrgBank(bank));
    else
        Mmc3PlainPrgWrap(address, bank);
}

void Mapper249Chr(uint32_t address, uint32_t bank) {
    if (Extra(0) & 2)
        SetChr1(address, Mapper249ChrBank(bank));
    else
        Mmc3PlainChrWrap(address, bank);
}

void Mapper249Write(uint16_t /*address*/, uint8_t value) {
    Extra(0) = value;
    UpdateBanks();
}

void Mapper249Power() {
    Extra(0) = 0;
    Mmc3Power();
    SetWriteHandler(0x5000, 0x5000, Mapper249Write);
}

// ---- 250: register and data both on the address lines ----

void Mapper250Write(uint16_t address, uint8_t /*value*/) {
    uint16_t target = static_cast<uint16_t>((address & 0xE000) | ((address >> 10) & 1));
    uint8_t data = address & 0xFF;
    if (target < 0xC000)
        Mmc3WriteBankRegister(target, data);
    else
        Mmc3WriteIrqRegister(target, data);
}

void Mapper250Power() {
    Mmc3Power();
    SetWriteHandler(0x8000, 0xFFFF, Mapper250Write);
}

}  // namespace

int Mapper12Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, record->hasBattery != 0)) return 0;
    mmc3.chrWrap = Mapper12Chr;
    Mmc3AddExtraState(2);
    memset(mapper12Saved, 0, sizeof mapper12Saved);
    AddStateFields(mapper12Saved, sizeof mapper12Saved, true, "CHRO");
    SetStateSaveHooks(Mapper12BeforeSave, Mapper12AfterSave);
    StateRestoreHook = Mapper12Restore;
    record->power = Mapper12Power;
    return 1;
}

int Mapper44Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, record->hasBattery != 0)) return 0;
    mmc3.prgWrap = Mapper44Prg;
    mmc3.chrWrap = Mapper44Chr;
    Mmc3AddExtraState(1);
    record->power = Mapper44Power;
    return 1;
}

int Mapper45Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, false)) return 0;
    mmc3.prgWrap = Mapper45Prg;
    mmc3.chrWrap = Mapper45Chr;
    Mmc3AddExtraState(5);
    record->power = Mapper45Power;
    record->reset = Mapper45Reset;
    StateRestoreHook = Mapper45Restore;
    return 1;
}

int Mapper47Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, false)) return 0;
    mmc3.prgWrap = Mapper47Prg;
    mmc3.chrWrap = Mapper47Chr;
    Mmc3AddExtraState(1);
    record->power = Mapper47Power;
    return 1;
}

int Mapper49Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 0, false, false)) return 0;
    mmc3.prgWrap = Mapper49Prg;
    mmc3.chrWrap = Mapper49Chr;
    Mmc3AddExtraState(1);
    record->power = Mapper49Power;
    record->reset = Mapper49Reset;
    return 1;
}

int Mapper52Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, record->hasBattery != 0)) return 0;
    mmc3.prgWrap = Mapper52Prg;
    mmc3.chrWrap = Mapper52Chr;
    Mmc3AddExtraState(2);
    record->power = Mapper52Power;
    record->reset = Mapper52Reset;
    return 1;
}

int Mapper74Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, false)) return 0;
    if (!AddBoardChrRam(record, 0x800, "CHRR")) return 0;
    // 512 KiB PRG carts answer to banks 8 and 9, the others to 0 and 1.
    mapper74RamBank = (Cart::cart.prgChips[0].size & 0x80000) ? 8 : 0;
    mmc3.chrWrap = Mapper74Chr;
    record->power = Mapper74Power;
    return 1;
}

int Mapper115Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 0, false, false)) return 0;
    mmc3.prgWrap = Mapper115Prg;
    mmc3.chrWrap = Mapper115Chr;
    Mmc3AddExtraState(2);
    record->power = Mapper115Power;
    return 1;
}

int Mapper116Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 0, false, false)) return 0;
    mmc3.prgWrap = Mapper116Prg;
    mmc3.chrWrap = Mapper116Chr;
    Mmc3AddExtraState(4);
    record->power = Mapper116Power;
    return 1;
}

int Mapper118Init(CartRecord* record) {
    return Mapper118Common(record, false);
}

int TlsromInit(CartRecord* record) {
    return Mapper118Common(record, false);
}

int TksromInit(CartRecord* record) {
    return Mapper118Common(record, true);
}

int Mapper119Init(CartRecord* record) {
    return Mapper119Common(record);
}

int TqromInit(CartRecord* record) {
    return Mapper119Common(record);
}

int Mapper165Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, false)) return 0;
    if (!AddBoardChrRam(record, 0x1000, "chrr")) return 0;
    mmc3.chrWrap = Mapper165Chr;
    Mmc3AddExtraState(4);
    PpuAddressHook = Mapper165Fetch;
    record->power = Mapper165Power;
    return 1;
}

int Mapper245Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, record->hasBattery != 0)) return 0;
    mmc3.prgWrap = Mapper245Prg;
    mmc3.chrWrap = Mapper245Chr;
    StateRestoreHook = Mapper245Restore;
    Mmc3AddExtraState(1);
    record->power = Mapper245Power;
    return 1;
}

int Mapper249Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, record->hasBattery != 0)) return 0;
    mmc3.prgWrap = Mapper249Prg;
    mmc3.chrWrap = Mapper249Chr;
    Mmc3AddExtraState(1);
    record->power = Mapper249Power;
    return 1;
}

int Mapper250Init(CartRecord* record) {
    if (!Mmc3CommonInit(record, 8, false, record->hasBattery != 0)) return 0;
    record->power = Mapper250Power;
    return 1;
}
