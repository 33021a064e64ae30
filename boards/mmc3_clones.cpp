// Pirate boards built around MMC3-like registers, each with its own decoding: old-style 114, 182,
// 189 and 248 on the shared old-style state, new-style 187 and 208 with a fetch-counting IRQ.
#include "boards/mmc3_clones.h"

#include <algorithm>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"
#include "features/state_sections.h"

using OldMapper::old;

namespace {

// ---------------------------------------------------------------------------------------------
// Old-style boards. Their registers sit in the shared mapper bytes ("MPBY"):
//   0-7 bank registers R0-R7, 8 register select, 9 armed flag (114), 10 outer PRG register E.
constexpr int kOldSelect = 8;
constexpr int kOldArmed = 9;
constexpr int kOldExtra = 10;

uint8_t* OldRegs() {
    return old.memory.mapperBytes;
}

// The IRQ counters of these boards only ever hold byte values; a restored state may not.
void OldCloneRestore(int) {
    old.irqCounter = std::clamp<int32_t>(old.irqCounter, 0, 255);
    old.irqLatch = std::clamp<int32_t>(old.irqLatch, 0, 255);
}

// Mirroring bit as on the MMC3: 0 vertical, 1 horizontal.
void OldCloneMirroring(uint8_t value) {
    OldSetMirroringInverted(value & 1);
}

// The registers 189 and 248 share with the MMC3 from $A000 on, with the address decoded by the
// board: mirroring, counter latch, reload from the latch, disable (acknowledging), enable.
void OldCloneMirroringAndIrqWrite(uint16_t decoded, uint8_t value) {
    switch (decoded) {
        case 0xA000: OldCloneMirroring(value); break;
        case 0xC000: old.irqLatch = value; break;
        case 0xC001: old.irqCounter = old.irqLatch; break;
        case 0xE000:
            old.irqEnable = 0;
            IrqRelease(kIrqBoard);
            break;
        case 0xE001: old.irqEnable = 1; break;
        default: break;
    }
}

// --- 114: registers scattered over $8000-$FFFF, a select that must be armed before each data
// write, and an outer PRG register at $6000.
void Mapper114Prg() {
    const uint8_t* r = OldRegs();
    uint8_t extra = r[kOldExtra];
    if (extra & 0x80) {
        OldSetPrg16(0x8000, extra & 0x1F);
    } else {
        OldSetPrg8(0x8000, r[4]);
        OldSetPrg8(0xA000, r[5]);
    }
}

void Mapper114Chr() {
    const uint8_t* r = OldRegs();
    OldSetChr2(0x0000, r[0] >> 1);
    OldSetChr2(0x0800, r[2] >> 1);
    OldSetChr1(0x1000, r[6]);
    OldSetChr1(0x1400, r[1]);
    OldSetChr1(0x1800, r[7]);
    OldSetChr1(0x1C00, r[3]);
}

void Mapper114OuterWrite(uint16_t, uint8_t value) {
    OldRegs()[kOldExtra] = value;
    Mapper114Prg();
}

void Mapper114Write(uint16_t address, uint8_t value) {
    uint8_t* r = OldRegs();
    if (address == 0xE002) {
        IrqRelease(kIrqBoard);
    } else if (address == 0xE003) {
        old.irqCounter = value;
    } else if (address >= 0xC000 && address < 0xE000) {
        if (!r[kOldArmed]) return;
        int index = r[kOldSelect] & 7;
        r[index] = value;
        r[kOldArmed] = 0;
        if (index == 4 || index == 5)
            Mapper114Prg();
        else
            Mapper114Chr();
    } else if (address >= 0xA000 && address < 0xC000) {
        r[kOldSelect] = value;
        r[kOldArmed] = 1;
    } else if (address < 0xA000) {
        OldCloneMirroring(value);
    }
}

void Mapper114Scanline() {
    if (old.irqCounter == 0) return;
    if (--old.irqCounter == 0) IrqAssert(kIrqBoard);
}

// --- 182: the MMC3's registers at other addresses, with the data register's targets shuffled.
void Mapper182Write(uint16_t address, uint8_t value) {
    uint8_t* r = OldRegs();
    switch (address & 0xF003) {
        case 0x8001: OldCloneMirroring(value); break;
        case 0xA000: r[kOldSelect] = value; break;
        case 0xC000:
            switch (r[kOldSelect] & 7) {
                case 0: OldSetChr2(0x0000, value >> 1); break;
                case 1: OldSetChr1(0x1400, value); break;
                case 2: OldSetChr2(0x0800, value >> 1); break;
                case 3: OldSetChr1(0x1C00, value); break;
                case 4: OldSetPrg8(0x8000, value); break;
                case 5: OldSetPrg8(0xA000, value); break;
                case 6: OldSetChr1(0x1000, value); break;
                case 7: OldSetChr1(0x1800, value); break;
            }
            break;
        case 0xE003:
            old.irqCounter = value;
            old.irqEnable = 1;
            IrqRelease(kIrqBoard);
            break;
    }
}

// Counts down once and stops: the game re-arms it through $E003.
void Mapper182Scanline() {
    if (!old.irqEnable || old.irqCounter == 0) return;
    if (--old.irqCounter == 0) {
        old.irqEnable = 0;
        IrqAssert(kIrqBoard);
    }
}

// --- 189: 32 KiB PRG from a register at $4100 or $6100, MMC3-like CHR and IRQ registers.
void Mapper189Write(uint16_t address, uint8_t value) {
    switch (address & 0xF100) {
        case 0x4100: OldSetPrg32(value >> 4); return;
        case 0x6100: OldSetPrg32(value & 3); return;
    }
    uint8_t* r = OldRegs();
    switch (address & 0xE001) {
        case 0x8000: r[kOldSelect] = value; break;
        case 0x8001:
            switch (r[kOldSelect] & 7) {
                case 0: OldSetChr2(0x0000, value >> 1); break;
                case 1: OldSetChr2(0x0800, value >> 1); break;
                case 2: OldSetChr1(0x1000, value); break;
                case 3: OldSetChr1(0x1400, value); break;
                case 4: OldSetChr1(0x1800, value); break;
                case 5: OldSetChr1(0x1C00, value); break;
                default: break;  // R6 and R7 are not wired: PRG comes from the outer register
            }
            break;
        default: OldCloneMirroringAndIrqWrite(address & 0xE001, value); break;
    }
}

// Stops at 0 until the counter is reloaded through $C001.
void Mapper189Scanline() {
    if (!old.irqEnable || old.irqCounter == 0) return;
    if (--old.irqCounter == 0) IrqAssert(kIrqBoard);
}

// --- 248: outer PRG register at $6000-$6FFF, MMC3-like banks and IRQ registers.
void Mapper248Prg() {
    const uint8_t* r = OldRegs();
    uint8_t extra = r[kOldExtra];
    if (extra & 0x80) {
        OldSetPrg16(0x8000, extra & 0x0F);
    } else {
        OldSetPrg8(0x8000, r[6] & 0x1F);
        OldSetPrg8(0xA000, r[7] & 0x1F);
    }
}

void Mapper248OuterWrite(uint16_t, uint8_t value) {
    OldRegs()[kOldExtra] = value;
    Mapper248Prg();
}

void Mapper248Write(uint16_t address, uint8_t value) {
    uint8_t* r = OldRegs();
    switch (address & 0xF001) {
        case 0x8000: r[kOldSelect] = value; break;
        case 0x8001:
            switch (r[kOldSelect] & 7) {
                case 0: OldSetChr2(0x0000, (value >> 1) & 0x7F); break;
                case 1: OldSetChr2(0x0800, (value >> 1) & 0x7F); break;
                case 2: OldSetChr1(0x1000, value); break;
                case 3: OldSetChr1(0x1400, value); break;
                case 4: OldSetChr1(0x1800, value); break;
                case 5: OldSetChr1(0x1C00, value); break;
                case 6:
                case 7:
                    r[r[kOldSelect] & 7] = value;
                    Mapper248Prg();
                    break;
            }
            break;
        default: OldCloneMirroringAndIrqWrite(address & 0xF001, value); break;
    }
}

// Free-running while enabled: an interrupt every latch + 1 lines.
void Mapper248Scanline() {
    if (!old.irqEnable) return;
    if (--old.irqCounter < 0) {
        IrqAssert(kIrqBoard);
        old.irqCounter = old.irqLatch;
    }
}

// ---------------------------------------------------------------------------------------------
// New-style boards 187 and 208 share an IRQ counter clocked by the PPU's fetches: every 42nd
// time the video address goes from below $2000 (pattern) to a nametable address. Only one board
// is loaded at a time, so one instance serves both.
struct FetchIrq {
    int32_t counter;  // "IRQC"; stops at -1
    uint8_t latch;    // "IRQL"
    uint8_t enable;   // "IRQA"
    uint8_t fetches;  // "IRQF": rising fetches since the last decrement, 0-41
    uint8_t lastA13;  // "IRQP": bit 13 of the previous fetch was set
};
FetchIrq fetchIrq;

constexpr int kFetchesPerClock = 42;

void AddFetchIrqFields() {
    AddStateFields(&fetchIrq.counter, sizeof fetchIrq.counter, true, "IRQC");
    AddStateFields(&fetchIrq.latch, sizeof fetchIrq.latch, false, "IRQL");
    AddStateFields(&fetchIrq.enable, sizeof fetchIrq.enable, false, "IRQA");
    AddStateFields(&fetchIrq.fetches, sizeof fetchIrq.fetches, false, "IRQF");
    AddStateFields(&fetchIrq.lastA13, sizeof fetchIrq.lastA13, false, "IRQP");
}

void FetchIrqRestore() {
    if (fetchIrq.fetches >= kFetchesPerClock) fetchIrq.fetches = 0;
    fetchIrq.lastA13 = fetchIrq.lastA13 ? 1 : 0;
}

void FetchIrqAddress(uint32_t address) {
    uint8_t a13 = (address & 0x2000) ? 1 : 0;
    bool rising = a13 && !fetchIrq.lastA13;
    fetchIrq.lastA13 = a13;
    if (!rising || ++fetchIrq.fetches < kFetchesPerClock) return;
    fetchIrq.fetches = 0;
    if (fetchIrq.enable && fetchIrq.counter >= 0) {
        if (--fetchIrq.counter < 0) IrqAssert(kIrqBoard);
    }
}

// $C000-$FFFF by address & $E001.
void FetchIrqWrite(uint16_t address, uint8_t value) {
    switch (address & 0xE001) {
        case 0xC000:
            fetchIrq.counter = value;
            fetchIrq.latch = value;
            break;
        case 0xC001:
            fetchIrq.counter = fetchIrq.latch;
            fetchIrq.fetches = 0;
            break;
        case 0xE000:
            fetchIrq.enable = 0;
            IrqRelease(kIrqBoard);
            break;
        case 0xE001: fetchIrq.enable = 1; break;
    }
}

void FetchIrqPower() {
    fetchIrq = {};
    PpuAddressHook = FetchIrqAddress;
}

// --- 187. State fields, besides the IRQ's:
//   "REGS" R0-R7, "CMD" select, "ARMD" armed, "EXRG" outer register E ($5000), "PFLG" the $8003
//   flag, "LOW" last value written to $5000-$7FFF, "A000" mirroring, "C017" bank $17 at $C000.
struct Board187 {
    uint8_t regs[8];
    uint8_t select;     // bit 7: CHR halves swapped
    uint8_t armed;      // a data write is taken once per select write
    uint8_t extra;      // bit 7: 16/32 KiB PRG mode, bit 5: 32 KiB
    uint8_t flag;       // 0x28 or 0x2A from $8003, cleared by $8000
    uint8_t lowValue;   // the protection reads at $5000-$5FFF depend on it
    uint8_t mirroring;  // $A000: bit 0 set horizontal
    // The select a write to $8000 leaves for the next re-apply: the CHR halves in effect follow
    // the select of the last one, saved as a marked copy (filled just before a save, cleared
    // after it and after a load) so that a state without it is told apart.
    uint8_t appliedSelect;
    uint8_t savedSelect[2];  // kSelectSaved, then the applied select
    uint8_t bank17;          // a data write under flag 0x28 left bank $17 at $C000
};
Board187 b187;
int loaderMirroring187 = 0;

constexpr uint8_t kSelectSaved = 0x80;

void Mapper187Apply() {
    b187.appliedSelect = b187.select;
    uint32_t x = (b187.select & 0x80) ? 0x1000 : 0;
    SetChr2(x, (b187.regs[0] + 256u) >> 1);
    SetChr2(x ^ 0x0800, (b187.regs[1] + 256u) >> 1);
    SetChr1(x ^ 0x1000, b187.regs[2]);
    SetChr1(x ^ 0x1400, b187.regs[3]);
    SetChr1(x ^ 0x1800, b187.regs[4]);
    SetChr1(x ^ 0x1C00, b187.regs[5]);
    uint8_t e = b187.extra;
    if (e & 0x80) {
        if (e & 0x20) {
            SetPrg32(0x8000, (e >> 1) & 0x0F);
        } else {
            SetPrg16(0x8000, e & 0x1F);
            SetPrg16(0xC000, e & 0x1F);
        }
    } else {
        SetPrg8(0x8000, b187.regs[6]);
        SetPrg8(0xA000, b187.regs[7]);
        SetPrg8(0xC000, ~1u);  // second-last, after masking by the PRG size
        SetPrg8(0xE000, ~0u);
    }
    b187.bank17 = 0;
}

void Mapper187LowWrite(uint16_t address, uint8_t value) {
    b187.lowValue = value;
    if (address == 0x5000) b187.extra = value;
    Mapper187Apply();
}

// Protection: the game checks what comes back from $5000-$5FFF after its writes there.
uint8_t Mapper187LowRead(uint16_t) {
    if (!(b187.lowValue & 2)) return 0x80;
    return (b187.lowValue & 3) == 2 ? 0x42 : 0x00;
}

// $8000-$BFFF as the MMC3 decodes it (address & $E001), except that $8003 (address bit 1 set)
// is its own register.
void Mapper187Write(uint16_t address, uint8_t value) {
    if ((address & 0xE003) == 0x8003) {
        if (value == 0x28 || value == 0x2A) b187.flag = value;
        return;
    }
    switch (address & 0xE001) {
        case 0x8000:
            b187.select = value;
            b187.armed = 1;
            b187.flag = 0;
            break;
        case 0x8001:
            if (b187.armed) {
                b187.regs[b187.select & 7] = value;
                Mapper187Apply();
                b187.armed = 0;
            }
            if (b187.flag == 0x28) {
                SetPrg8(0xC000, 0x17);
                b187.bank17 = 1;
            }
            break;
        case 0xA000:
            b187.mirroring = value & 1;
            SetMirroring((value & 1) ^ 1);
            break;
    }
}

void Mapper187BeforeSave() {
    b187.savedSelect[0] = kSelectSaved;
    b187.savedSelect[1] = b187.appliedSelect;
}

void Mapper187AfterSave() {
    b187.savedSelect[0] = b187.savedSelect[1] = 0;
}

void Mapper187Restore(int) {
    FetchIrqRestore();
    b187.armed = b187.armed ? 1 : 0;
    bool bank17 = b187.bank17 != 0;
    // Without the applied select (an older state) the banks follow the saved select.
    uint8_t select = b187.select;
    if (b187.savedSelect[0] == kSelectSaved) b187.select = b187.savedSelect[1];
    Mapper187Apply();
    b187.select = select;
    Mapper187AfterSave();
    if (bank17) {
        SetPrg8(0xC000, 0x17);
        b187.bank17 = 1;
    }
    SetMirroring((b187.mirroring & 1) ^ 1);
}

void Mapper187Power() {
    b187 = {};
    // The header's mirroring until the game writes $A000; a fixed one is kept by SetMirroring.
    b187.mirroring = (loaderMirroring187 & 1) ^ 1;
    FetchIrqPower();
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    SetWriteHandler(0x5000, 0x7FFF, Mapper187LowWrite);
    SetReadHandler(0x5000, 0x5FFF, Mapper187LowRead);
    SetWriteHandler(0x8000, 0xBFFF, Mapper187Write);
    SetWriteHandler(0xC000, 0xFFFF, FetchIrqWrite);
    Mapper187Apply();
}

// --- 208. State fields, besides the IRQ's:
//   "REGS" R0-R7 (R6 and R7 unused), "CMD" select, "PRGB" 32 KiB PRG bank, "PIDX" protection
//   index, "PROT" the four protection registers.
struct Board208 {
    uint8_t regs[8];
    uint8_t select;
    uint8_t prgBank;  // 0-3
    uint8_t protectionIndex;
    uint8_t protection[4];
};
Board208 b208;

// The cartridge's 256-byte protection table. Its values are not known here; with zeros every
// protection register reads back what was written.
constexpr uint8_t kProtection208[256] = {};

void Mapper208Apply() {
    SetPrg32(0x8000, b208.prgBank & 3);
    SetChr2(0x0000, b208.regs[0] >> 1);
    SetChr2(0x0800, b208.regs[1] >> 1);
    SetChr1(0x1000, b208.regs[2]);
    SetChr1(0x1400, b208.regs[3]);
    SetChr1(0x1800, b208.regs[4]);
    SetChr1(0x1C00, b208.regs[5]);
}

void Mapper208PrgWrite(uint16_t, uint8_t value) {
    b208.prgBank = (value & 1) | ((value >> 3) & 2);
    SetPrg32(0x8000, b208.prgBank);
}

void Mapper208IndexWrite(uint16_t, uint8_t value) {
    b208.protectionIndex = value;
}

void Mapper208ProtectionWrite(uint16_t address, uint8_t value) {
    b208.protection[address & 3] = value ^ kProtection208[b208.protectionIndex];
}

uint8_t Mapper208ProtectionRead(uint16_t address) {
    return b208.protection[address & 3];
}

void Mapper208Write(uint16_t address, uint8_t value) {
    switch (address & 0xE001) {
        case 0x8000: b208.select = value; break;
        case 0x8001: {
            int index = b208.select & 7;
            b208.regs[index] = value;
            if (index < 6) Mapper208Apply();
            break;
        }
    }
}

void Mapper208Restore(int) {
    FetchIrqRestore();
    b208.prgBank &= 3;
    Mapper208Apply();
}

void Mapper208Power() {
    b208 = {};
    b208.prgBank = 3;
    FetchIrqPower();
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    SetWriteHandler(0x4800, 0x4FFF, Mapper208PrgWrite);
    SetWriteHandler(0x5000, 0x57FF, Mapper208IndexWrite);
    SetWriteHandler(0x5800, 0x5FFF, Mapper208ProtectionWrite);
    SetReadHandler(0x5800, 0x5FFF, Mapper208ProtectionRead);
    SetWriteHandler(0x8000, 0xBFFF, Mapper208Write);
    SetWriteHandler(0xC000, 0xFFFF, FetchIrqWrite);
    Mapper208Apply();
}

}  // namespace

void Mapper114Power() {
    SetReadHandler(0x4020, 0x7FFF, DefaultRead);  // no RAM, no readable registers
    SetWriteHandler(0x6000, 0x7FFF, Mapper114OuterWrite);
    SetWriteHandler(0x8000, 0xFFFF, Mapper114Write);
    ScanlineHook = Mapper114Scanline;
    old.restore = OldCloneRestore;
}

void Mapper182Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper182Write);
    ScanlineHook = Mapper182Scanline;
    old.restore = OldCloneRestore;
}

void Mapper189Power() {
    SetWriteHandler(0x4120, 0xFFFF, Mapper189Write);
    SetReadHandler(0x6000, 0x7FFF, DefaultRead);
    OldSetPrg32(0);
    ScanlineHook = Mapper189Scanline;
    old.restore = OldCloneRestore;
}

void Mapper248Power() {
    SetWriteHandler(0x6000, 0x6FFF, Mapper248OuterWrite);
    SetWriteHandler(0x8000, 0xFFFF, Mapper248Write);
    ScanlineHook = Mapper248Scanline;
    old.restore = OldCloneRestore;
}

int Mapper187Init(CartRecord* record) {
    record->power = Mapper187Power;
    loaderMirroring187 = record->mirroring;
    AddStateFields(b187.regs, sizeof b187.regs, false, "REGS");
    AddStateFields(&b187.select, 1, false, "CMD");
    AddStateFields(&b187.armed, 1, false, "ARMD");
    AddStateFields(&b187.extra, 1, false, "EXRG");
    AddStateFields(&b187.flag, 1, false, "PFLG");
    AddStateFields(&b187.lowValue, 1, false, "LOW");
    AddStateFields(&b187.mirroring, 1, false, "A000");
    AddStateFields(&b187.bank17, 1, false, "C017");
    AddStateFields(b187.savedSelect, sizeof b187.savedSelect, false, "CMDA");
    AddFetchIrqFields();
    SetStateSaveHooks(Mapper187BeforeSave, Mapper187AfterSave);
    StateRestoreHook = Mapper187Restore;
    return 1;
}

int Mapper208Init(CartRecord* record) {
    record->power = Mapper208Power;
    AddStateFields(b208.regs, sizeof b208.regs, false, "REGS");
    AddStateFields(&b208.select, 1, false, "CMD");
    AddStateFields(&b208.prgBank, 1, false, "PRGB");
    AddStateFields(&b208.protectionIndex, 1, false, "PIDX");
    AddStateFields(b208.protection, sizeof b208.protection, false, "PROT");
    AddFetchIrqFields();
    StateRestoreHook = Mapper208Restore;
    return 1;
}
