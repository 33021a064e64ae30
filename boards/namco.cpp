/*
 * Turns CPU writes to cartridge registers into bank, nametable and interrupt changes for several
 * related boards. For 19/210 and 206/95, a write handler stores the value in the board's state and
 * an apply routine maps from that state; power-up and state loading reuse the same routines. Their
 * init functions register state fields and hooks and hand over the power routine, so init comes
 * first. The other four boards keep a select byte in the old framework's memory and map directly
 * from each data write.
 */
#include "boards/namco.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"
#include "features/state_sections.h"
#include "sound/expansion_chips.h"
#include "sound/namco106_sound.h"

using OldMapper::old;

// The mask wraps correctly only for a power-of-two bank count. With 128 banks, bank 0xE0 becomes
// 0xE0 & 0x7F = 0x60.
uint8_t* ChrKiBForNametable(uint32_t bank) {
    const Cart::Chip& chip = Cart::cart.chrChips[0];
    if (!chip.data || chip.usableSize < Cart::kChrPageSize) return nullptr;
    uint32_t banks = chip.usableSize / Cart::kChrPageSize;  // a power of two
    return chip.data + (bank & (banks - 1)) * Cart::kChrPageSize;
}

namespace {

// ---- 19 (163/106) and 210 ----

constexpr uint32_t kWorkRamSize = 0x2000;
constexpr uint32_t kSoundRamSize = 0x80;

struct Namco {
    uint8_t* ram;    // work RAM followed by the sound RAM
    uint8_t prg[3];  // raw writes to $E000, $E800, $F000; $E800 bits 6-7 are the RAM-disable bits
    uint8_t chr[8];
    uint8_t chrShown[8];  // bank each pattern page shows: values the RAM-disable bits kept out leave it
    uint8_t nametables[4];
    int32_t irqCounter;  // 15 bits
    uint8_t irqEnable;
    bool has163;  // 19: nametable registers, RAM-disable bits, interrupt and sound RAM
    bool battery;
};
Namco namco;

uint8_t* SoundRam() {
    return namco.ram + kWorkRamSize;
}

void NamcoPrg() {
    SetPrg8(0x8000, namco.prg[0] & 0x3F);
    SetPrg8(0xA000, namco.prg[1] & 0x3F);
    SetPrg8(0xC000, namco.prg[2] & 0x3F);
    SetPrg8(0xE000, 0x3F);
}

// On the 19, a value of 0xE0 or more is used as a CHR bank only while the RAM-disable bit for that
// half is set; otherwise chrShown keeps the previous bank. With prg[1] at 0, writing 0xE5 to page
// 2 changes chr[2] but not the picture. Once $E800 receives 0x40, the page shows bank 0xE5.
void NamcoChrPage(int page) {
    uint8_t value = namco.chr[page];
    bool ramDisabled = (namco.prg[1] >> (page < 4 ? 6 : 7)) & 1;
    if (!namco.has163 || value < 0xE0 || ramDisabled) namco.chrShown[page] = value;
    SetChr1(static_cast<uint32_t>(page) * 0x400, namco.chrShown[page]);
}

void NamcoChr() {
    for (int page = 0; page < 8; ++page) NamcoChrPage(page);
}

// Values from 0xE0 up select the console's own nametable RAM, with bit 0 choosing the 1 KiB half.
// Lower values show a CHR bank, so 0x21 gives CHR bank 0x21.
void NamcoNametable(int slot) {
    uint8_t value = namco.nametables[slot];
    if (value >= 0xE0)
        SetNametableSlot(Ppu::ppu.nametableRam + (value & 1) * 0x400, true, slot);
    else
        SetNametableSlot(ChrKiBForNametable(value), false, slot);
}

void NamcoApply() {
    NamcoPrg();
    NamcoChr();
    if (namco.has163)
        for (int slot = 0; slot < 4; ++slot) NamcoNametable(slot);
}

uint8_t NamcoWorkRamRead(uint16_t address) {
    return namco.ram[address - 0x6000];
}
void NamcoWorkRamWrite(uint16_t address, uint8_t value) {
    namco.ram[address - 0x6000] = value;
}

void NamcoWrite(uint16_t address, uint8_t value) {
    if (address < 0xC000) {
        // Each register covers 2 KiB of addresses: $9800 gives 0x1800 >> 11 = page 3.
        int page = (address - 0x8000) >> 11;
        namco.chr[page] = value;
        NamcoChrPage(page);
    } else if (address < 0xE000) {
        if (!namco.has163) return;
        int slot = (address - 0xC000) >> 11;
        namco.nametables[slot] = value;
        NamcoNametable(slot);
    } else if (address < 0xE800) {
        namco.prg[0] = value;  // bits 6-7 belong to the sound
        NamcoPrg();
    } else if (address < 0xF000) {
        namco.prg[1] = value;
        NamcoPrg();
        // The RAM-disable bits may have changed, so pages holding 0xE0 or more may now show a bank
        // that was held back.
        NamcoChr();
    } else if (address < 0xF800) {
        namco.prg[2] = value;
        NamcoPrg();
    } else if (namco.has163) {
        Namco106SoundAddressWrite(address, value);
    }
}

// The low byte is set at $5000-$57FF, the upper seven bits and the enable flag above that. Either
// write acknowledges the interrupt. Writing 0xF0, then 0xFF, starts the counter from 0x7FF0.
void NamcoIrqWrite(uint16_t address, uint8_t value) {
    if (address < 0x5800) {
        namco.irqCounter = (namco.irqCounter & 0x7F00) | value;
    } else {
        namco.irqCounter = (namco.irqCounter & 0xFF) | ((value & 0x7F) << 8);
        namco.irqEnable = value >> 7;
    }
    IrqRelease(kIrqBoard);
}
uint8_t NamcoIrqRead(uint16_t address) {
    return static_cast<uint8_t>(address < 0x5800 ? namco.irqCounter : namco.irqCounter >> 8);
}

// Counts up and fires once on reaching 0x7FFF. The counter is then pinned there and disabled, so
// nothing more is asserted until a write to $5800-$5FFF sets the enable bit again.
void NamcoCycles(int cycles) {
    if (!namco.irqEnable) return;
    namco.irqCounter += cycles;
    if ((namco.irqCounter & 0xFFFF) > 0x7FFE) {
        IrqAssert(kIrqBoard);
        namco.irqEnable = 0;
        namco.irqCounter = 0x7FFF;
    }
}

// Cycles the counter takes before it reaches $7FFF and interrupts.
int32_t NamcoQuietCycles() {
    if (!namco.irqEnable) return INT32_MAX;
    // From 0x7FF0 the result is 14: those cycles reach 0x7FFE quietly and the 15th interrupts. A
    // counter already at 0x7FFF would give -1, hence the clamp.
    return std::max(0, 0x7FFE - (namco.irqCounter & 0xFFFF));
}

void NamcoPower() {
    memset(namco.prg, 0, sizeof namco.prg);
    memset(namco.chr, 0, sizeof namco.chr);
    memset(namco.chrShown, 0, sizeof namco.chrShown);
    namco.irqCounter = 0;
    namco.irqEnable = 0;
    if (namco.has163) {
        memset(namco.nametables, 0xFF, sizeof namco.nametables);
        namco.prg[1] = 0xC0;  // RAM-disable bits set
    }
    // Battery RAM already holds its saved contents by now, so it must not be cleared.
    if (!namco.battery) memset(namco.ram, 0, kWorkRamSize + kSoundRamSize);
    SetPrg8r(1, 0x6000, 0);
    SetReadHandler(0x6000, 0xFFFF, CartRead);
    // Replaces part of the wide CartRead range set just before, so the order of these two calls
    // matters.
    SetReadHandler(0x6000, 0x7FFF, NamcoWorkRamRead);
    SetWriteHandler(0x6000, 0x7FFF, NamcoWorkRamWrite);
    SetWriteHandler(0x8000, 0xFFFF, NamcoWrite);
    if (namco.has163) {
        SetWriteHandler(0x4800, 0x4FFF, Namco106SoundDataWrite);
        SetReadHandler(0x4800, 0x4FFF, Namco106SoundDataRead);
        SetWriteHandler(0x5000, 0x5FFF, NamcoIrqWrite);
        SetReadHandler(0x5000, 0x5FFF, NamcoIrqRead);
    }
    NamcoApply();
    // After the battery RAM was read: its channel registers play on.
    if (namco.has163) Namco106SoundPower(SoundRam());
}

// A loaded counter is cut back to 15 bits before use. Pages whose value is held back keep the
// loaded chrShown bank.
void NamcoRestore(int) {
    namco.irqCounter &= 0x7FFF;
    NamcoApply();
    if (namco.has163) Namco106SoundAfterRestore();
}

void NamcoClose() {
    free(namco.ram);
    namco.ram = nullptr;
}

// Returns 0 if the RAM can't be allocated, before anything is registered. Resetting the struct
// drops the RAM pointer, so NamcoClose must already have freed an earlier cartridge's RAM.
int NamcoInit(CartRecord* record, bool has163) {
    namco = {};
    namco.has163 = has163;
    namco.battery = record->hasBattery != 0;
    namco.ram = static_cast<uint8_t*>(CheckedAlloc(kWorkRamSize + kSoundRamSize));
    if (!namco.ram) return 0;
    SetupPrgChip(1, namco.ram, kWorkRamSize, true);
    AddStateFields(namco.ram, kWorkRamSize, false, "WRAM");
    if (has163) AddStateFields(SoundRam(), kSoundRamSize, false, "WRAM");
    AddStateFields(namco.prg, sizeof namco.prg, false, "PRG");
    AddStateFields(namco.chr, sizeof namco.chr, false, "CHR");
    // This has to be saved as well: a held-back page shows an earlier bank that can't be worked
    // out from chr and prg.
    AddStateFields(namco.chrShown, sizeof namco.chrShown, false, "CHRS");
    if (has163) {
        AddStateFields(namco.nametables, sizeof namco.nametables, false, "NTA");
        AddStateFields(Namco106SoundAddressRegister(), 1, false, "SADR");
        AddStateFields(&namco.irqCounter, sizeof namco.irqCounter, true, "IRQC");
        AddStateFields(&namco.irqEnable, 1, false, "IRQA");
        CpuCycleHook = NamcoCycles;
        CpuCycleHookHorizon = NamcoQuietCycles;
    }
    if (namco.battery) {
        record->saveRam[0] = namco.ram;
        record->saveRamSize[0] = kWorkRamSize;
        if (has163) {
            record->saveRam[1] = SoundRam();
            record->saveRamSize[1] = kSoundRamSize;
        }
    }
    record->power = NamcoPower;
    record->close = NamcoClose;
    StateRestoreHook = NamcoRestore;
    return 1;
}

// ---- 206 and 95 ----

struct Namco206 {
    uint8_t command;
    uint8_t registers[8];
    uint8_t lastScreen;  // 95: nametable shown for the last pattern fetch
    bool is95;
};
Namco206 n206;

// 95: the nametable bit of each pattern page.
int ScreenOfPage(int page) {
    const uint8_t* r = n206.registers;
    // Registers 0 and 1 were shifted right once when stored, so the written bit 5 is now bit 4;
    // the 1 KiB registers still have it at bit 5. Page 4 reads r[2], page 7 reads r[5].
    if (page < 2) return (r[0] >> 4) & 1;
    if (page < 4) return (r[1] >> 4) & 1;
    return (r[page - 2] >> 5) & 1;
}

void Namco206Apply() {
    const uint8_t* r = n206.registers;
    // On the 95 the masks strip the nametable bit from the bank number. Writing 0x2A to register 0
    // stores 0x15, which means 2 KiB bank 5 and nametable 1.
    uint32_t pair = n206.is95 ? 0x0F : 0x3F;
    uint32_t single = n206.is95 ? 0x1F : 0x3F;
    SetChr2(0x0000, r[0] & pair);
    SetChr2(0x0800, r[1] & pair);
    for (int i = 0; i < 4; ++i) SetChr1(0x1000 + i * 0x400, r[2 + i] & single);
    SetPrg8(0x8000, r[6]);
    SetPrg8(0xA000, r[7]);
}

void Namco206Write(uint16_t address, uint8_t value) {
    if (!(address & 1)) {
        n206.command = value & 7;
        return;
    }
    int index = n206.command & 7;
    uint8_t stored;
    if (n206.is95)
        stored = static_cast<uint8_t>(index < 2 ? (value >> 1) & 0x1F : value & 0x3F);
    else if (index < 2)
        stored = static_cast<uint8_t>((value & 0x3F) >> 1);
    else
        stored = static_cast<uint8_t>(value & (index < 6 ? 0x3F : 0x0F));
    n206.registers[index] = stored;
    Namco206Apply();
}

// The nametable follows the pattern page being fetched, so a register write alone does not switch
// it; the next pattern fetch does. Comparing with lastScreen avoids a mirroring call on each
// fetch.
void Mapper95Fetch(uint32_t address) {
    if (address >= 0x2000) return;
    int screen = ScreenOfPage(static_cast<int>(address >> 10) & 7);
    if (screen == n206.lastScreen) return;
    n206.lastScreen = static_cast<uint8_t>(screen);
    SetMirroring(2 + screen);
}

void Namco206Power() {
    n206.command = 0;
    if (n206.is95) {
        memset(n206.registers, 0x3F, sizeof n206.registers);
        // The pair registers hold five bits once shifted, so their power-on value is 31 instead of
        // 0x3F.
        n206.registers[0] = n206.registers[1] = 31;
        SetPrg8(0xC000, 62);
        SetPrg8(0xE000, 63);
        n206.lastScreen = static_cast<uint8_t>(ScreenOfPage(0));
        SetMirroring(2 + n206.lastScreen);
    } else {
        memset(n206.registers, 0, sizeof n206.registers);
        SetPrg8(0xC000, 14);
        SetPrg8(0xE000, 15);
    }
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    SetWriteHandler(0x8000, 0xFFFF, Namco206Write);
    Namco206Apply();
}

// The windows at $C000 and $E000 are set at power-up and not remapped here. The 95 must set its
// mirroring directly, since Mapper95Fetch does nothing while the screen equals lastScreen.
void Namco206Restore(int) {
    n206.command &= 7;
    Namco206Apply();
    if (n206.is95) {
        n206.lastScreen &= 1;
        SetMirroring(2 + n206.lastScreen);
    }
}

int Namco206Init(CartRecord* record, bool is95) {
    n206 = {};
    n206.is95 = is95;
    if (is95) {
        AddStateFields(n206.registers, sizeof n206.registers, false, "DREG");
        AddStateFields(&n206.command, 1, false, "CMD");
        AddStateFields(&n206.lastScreen, 1, false, "LAST");
        PpuAddressHook = Mapper95Fetch;
    } else {
        AddStateFields(&n206.command, 1, false, "CMD");
        AddStateFields(n206.registers, sizeof n206.registers, false, "DREG");
    }
    record->power = Namco206Power;
    StateRestoreHook = Namco206Restore;
    return 1;
}

// ---- old-style relatives: 76, 88, 154, 112 (the select register is mapper byte 0) ----

uint8_t& Select() {
    return old.memory.mapperBytes[0];
}

// Registers 0 and 1 are ignored. Bit 6 of the select value moves register 6 between $8000 and
// $C000, but takes effect only at the next write to that register.
void Mapper76Write(uint16_t address, uint8_t value) {
    switch (address & 0xE001) {
        case 0x8000: Select() = value; break;
        case 0x8001: {
            int index = Select() & 7;
            if (index >= 2 && index <= 5)
                OldSetChr2(static_cast<uint32_t>(index - 2) * 0x800, value);
            else if (index == 6)
                OldSetPrg8(Select() & 0x40 ? 0xC000 : 0x8000, value);
            else if (index == 7)
                OldSetPrg8(0xA000, value);
            break;
        }
        case 0xA000: OldSetMirroringInverted(value & 1); break;
        default: break;
    }
}

void Write88Like(uint16_t address, uint8_t value, bool singleScreen) {
    if (!(address & 1)) {
        Select() = value;
        if (singleScreen) OldSetOneScreen((value >> 6) & 1);
        return;
    }
    // Registers 2-5 have bit 6 forced on, so the pages from $1000 up use banks with that bit set:
    // 0x05 becomes 0x45.
    int index = Select() & 7;
    if (index < 2)
        OldSetChr2(static_cast<uint32_t>(index) * 0x800, (value >> 1) & 0x7F);
    else if (index < 6)
        OldSetChr1(0x1000 + static_cast<uint32_t>(index - 2) * 0x400, value | 0x40);
    else
        OldSetPrg8(0x8000 + static_cast<uint32_t>(index - 6) * 0x2000, value);
}
void Mapper88Write(uint16_t address, uint8_t value) {
    Write88Like(address, value, false);
}
void Mapper154Write(uint16_t address, uint8_t value) {
    Write88Like(address, value, true);
}

void Mapper112Write(uint16_t address, uint8_t value) {
    switch (address & 0xE000) {
        case 0x8000: Select() = value; break;
        case 0xA000: {
            int index = Select() & 7;
            if (index < 2) {
                OldSetPrg8(0x8000 + static_cast<uint32_t>(index) * 0x2000, value);
            } else if (index < 4) {
                // One value fills a 2 KiB pair with an even and an odd bank: 0x0B on register 3
                // puts 0x0A at $0800 and 0x0B at $0C00.
                uint32_t base = static_cast<uint32_t>(index - 2) * 0x800;
                OldSetChr1(base, value & 0xFE);
                OldSetChr1(base + 0x400, value | 1);
            } else {
                OldSetChr1(0x1000 + static_cast<uint32_t>(index - 4) * 0x400, value);
            }
            break;
        }
        case 0xE000: OldSetMirroringInverted(value & 1); break;
        default: break;
    }
}

}  // namespace

int Mapper19Init(CartRecord* record) {
    return NamcoInit(record, true);
}
int Mapper210Init(CartRecord* record) {
    return NamcoInit(record, false);
}
int Mapper95Init(CartRecord* record) {
    return Namco206Init(record, true);
}
int Mapper206Init(CartRecord* record) {
    return Namco206Init(record, false);
}

void Mapper76Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper76Write);
}
void Mapper88Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper88Write);
}
void Mapper154Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper154Write);
}
void Mapper112Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper112Write);
}
