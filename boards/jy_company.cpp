// The J.Y. Company chip (90, 160, 209): four PRG modes, four CHR modes with 16-bit banks, a
// multiplier, nametables from CHR ROM (209) and a scanline counter with a programmable prescaler.
#include <algorithm>
#include <cstdint>

#include "boards/asic_misc.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"
#include "features/state_sections.h"

namespace {

// Power fills this as raw bytes and CommonInit registers pointers into it, so it must stay plain
// data at a fixed address.
struct State {
    uint8_t irqCounter;      // "IRQC"
    uint8_t irqEnable;       // "IRQa"
    uint8_t multiply[2];     // "MUL": multiplicand, multiplier
    uint8_t scratch;         // "REGI"
    uint8_t modes[4];        // "TKCO": M0-M3
    uint8_t prg[4];          // "PRGB"
    uint8_t chrLow[8];       // "CHRL" holds the first four, "CHL2" the others
    uint8_t chrHigh[8];      // "CHRH"
    uint16_t nametables[4];  // "NMS0"-"NMS3"
    uint8_t resetFlag;       // "TEKR"
    uint8_t irqMode;         // "IRQM"
    uint8_t irqPrescaler;    // "IRQP"
    uint8_t irqXor;          // "IRQX"
};
State jy;
bool romNametables;  // 209: M0 bit 5 lets CHR ROM serve as nametables

// The low two bits of M0 pick the layout, and mode 0 leaves the current banks as they are. In mode
// 2, bit 2 chooses between a fixed last bank at $E000 and four free 8 KiB banks, shared with mode
// 3.
void ApplyPrg() {
    const uint8_t* p = jy.prg;
    uint8_t m0 = jy.modes[0];
    switch (m0 & 3) {
        case 0: break;
        case 1:
            SetPrg16(0x8000, p[0]);
            SetPrg16(0xC000, p[2]);
            break;
        case 2:
            if (!(m0 & 4)) {
                SetPrg8(0x8000, p[0]);
                SetPrg8(0xA000, p[1]);
                SetPrg8(0xC000, p[2]);
                SetPrg8(0xE000, ~0u);
                // Without bit 7, $6000 keeps its earlier mapping.
                if (m0 & 0x80) SetPrg8(0x6000, p[3]);
                break;
            }
            [[fallthrough]];
        case 3:
            for (int slot = 0; slot < 4; ++slot) SetPrg8(0x8000 + slot * 0x2000, p[slot]);
            break;
    }
}

// Low 0x34 and high 0x12 give bank 0x1234. The result counts in units of whatever size ApplyChr is
// setting.
uint32_t ChrBank(int index) {
    return jy.chrLow[index] + jy.chrHigh[index] * 256u;
}

void ApplyChr() {
    switch ((jy.modes[0] >> 3) & 3) {
        case 0: SetChr8(ChrBank(0)); break;
        case 1:
            SetChr4(0x0000, ChrBank(0));
            SetChr4(0x1000, ChrBank(4));
            break;
        case 2:
            // Larger banks use the first register of the group they cover, so 2 KiB mode reads
            // registers 0, 2, 4 and 6 and ignores the odd ones.
            for (int i = 0; i < 4; ++i) SetChr2(i * 0x800, ChrBank(i * 2));
            break;
        case 3:
            for (int i = 0; i < 8; ++i) SetChr1(i * 0x400, ChrBank(i));
            break;
    }
}

// One nametable slot on a CHR ROM KiB, masked to the chip so no bank reaches past it.
void RomNametable(int slot, uint32_t bank) {
    const Cart::Chip& chip = Cart::cart.chrChips[0];
    // With no CHR chip, or one smaller than a page, the slot keeps its previous mapping.
    if (!chip.data || chip.usableSize < Cart::kChrPageSize) return;
    SetNametableSlot(chip.data + (bank & chip.masks[0]) * Cart::kChrPageSize, false, slot);
}

void ApplyNametables() {
    uint8_t m0 = jy.modes[0];
    if (!romNametables || !(m0 & 0x20)) {
        // The register and SetMirroring number the first two layouts the other way round, so 0
        // becomes 1 and 1 becomes 0.
        static constexpr int kModes[4] = {1, 0, 2, 3};
        SetMirroring(kModes[jy.modes[1] & 3]);
        return;
    }
    for (int slot = 0; slot < 4; ++slot) {
        uint16_t reg = jy.nametables[slot];
        // M0 bit 6 forces ROM for every slot. Otherwise ROM is used when bit 7 of the slot
        // register differs from bit 7 of M2: with M2 at 0, 0x80 picks ROM and 0x01 picks the
        // second RAM page.
        if ((m0 & 0x40) || ((reg ^ jy.modes[2]) & 0x80))
            RomNametable(slot, reg);
        else
            SetNametableSlot(Ppu::ppu.nametableRam + (reg & 1) * 0x400, true, slot);
    }
}

// Rebuilds the whole mapping from the registers alone, so a write, power-on and a restored state
// all take the same path.
void ApplyAll() {
    ApplyPrg();
    ApplyChr();
    ApplyNametables();
}

// Worked out anew on each read. The largest case, 255 * 255 = 65025 or 0xFE01, still fits: $5800
// reads 0x01 and $5801 reads 0xFE.
uint16_t Product() {
    return static_cast<uint16_t>(jy.multiply[0] * jy.multiply[1]);
}

uint8_t ReadLow(uint16_t address) {
    switch (address) {
        case 0x5000: return jy.resetFlag;
        case 0x5800: return static_cast<uint8_t>(Product());
        case 0x5801: return static_cast<uint8_t>(Product() >> 8);
        case 0x5803: return jy.scratch;
    }
    return Cpu::cpu.dataBus;
}

void WriteLow(uint16_t address, uint8_t v) {
    switch (address) {
        case 0x5800: jy.multiply[0] = v; break;
        case 0x5801: jy.multiply[1] = v; break;
        case 0x5803: jy.scratch = v; break;
    }
}

// Register 0 obeys bit 0 of the value, while 2 and 3 disable and enable whatever is written. Both
// ways of disabling also drop a pending interrupt.
void WriteIrq(int reg, uint8_t v) {
    switch (reg) {
        case 0:
            jy.irqEnable = v & 1;
            if (!jy.irqEnable) IrqRelease(kIrqBoard);
            break;
        case 1: jy.irqMode = v; break;
        case 2:
            jy.irqEnable = 0;
            IrqRelease(kIrqBoard);
            break;
        case 3: jy.irqEnable = 1; break;
        // The XOR is applied once, at the write, so register 6 must be set first; changing it
        // later leaves the loaded values alone. With 0xF0 there, writing 0x0F loads 0xFF.
        case 4: jy.irqPrescaler = v ^ jy.irqXor; break;
        case 5: jy.irqCounter = v ^ jy.irqXor; break;
        case 6: jy.irqXor = v; break;
    }
}

void Write(uint16_t address, uint8_t v) {
    int reg = address & 7;
    switch (address & 0xF000) {
        case 0x8000:
            if (reg < 4) jy.prg[reg] = v;
            break;
        case 0x9000: jy.chrLow[reg] = v; break;
        case 0xA000: jy.chrHigh[reg] = v; break;
        case 0xB000: {
            uint16_t& nt = jy.nametables[reg & 3];
            // Bit 2 of the address picks the byte: $B005 replaces the high byte of slot 1 and
            // keeps its low byte.
            nt = (reg & 4) ? static_cast<uint16_t>((nt & 0x00FF) | (v << 8)) : static_cast<uint16_t>((nt & 0xFF00) | v);
            break;
        }
        // Interrupt registers do not affect the mapping, so this returns before ApplyAll.
        case 0xC000: WriteIrq(reg, v); return;
        case 0xD000:
            if (reg < 4) jy.modes[reg] = v;
            break;
        default: return;
    }
    ApplyAll();
}

void Clock() {
    bool up = (jy.irqMode & 0xC0) == 0x40;
    // The mask only decides when a wrap is seen; the prescaler itself always counts in the full
    // byte.
    uint8_t mask = (jy.irqMode & 4) ? 7 : 0xFF;
    uint8_t before = jy.irqPrescaler;
    jy.irqPrescaler = static_cast<uint8_t>(up ? before + 1 : before - 1);
    // Going up, a wrap leaves the masked bits all 0; going down, it leaves them all 1. With mask 7
    // that is one pass in eight clocks.
    if (up ? (jy.irqPrescaler & mask) != 0 : (jy.irqPrescaler & mask) != mask) return;
    uint8_t counter = jy.irqCounter;
    jy.irqCounter = static_cast<uint8_t>(up ? counter + 1 : counter - 1);
    // Tests the value before the step, so it fires on 255 to 0 going up and on 0 to 255 going
    // down. The counter moves even while interrupts are disabled; only the assert is held back.
    if (jy.irqEnable && counter == (up ? 0xFF : 0x00)) IrqAssert(kIrqBoard);
}

void LateLine() {
    uint8_t direction = jy.irqMode & 0xC0;
    // The two direction bits must differ: 00 and 11 both stop the prescaler and the counter.
    if (direction != 0x40 && direction != 0x80) return;
    // Eight clocks a line mean exactly one counter step per line with the 3-bit prescaler, and one
    // every 32 lines with the 8-bit one.
    for (int step = 0; step < 8; ++step) Clock();
}

void Reset() {
    // Flips between 0 and 0xFF, so a program reading $5000 sees a different value after each
    // reset.
    jy.resetFlag ^= 0xFF;
}

void Power() {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&jy);
    // The fill comes first and the exceptions after it. All ones selects 8 KiB PRG and 1 KiB CHR
    // banks, and leaves the line counter stopped until its mode is written.
    std::fill(bytes, bytes + sizeof jy, 0xFF);
    std::fill(std::begin(jy.nametables), std::end(jy.nametables), 0);
    jy.resetFlag = 0;
    jy.irqEnable = 0;
    SetReadHandler(0x5000, 0x5FFF, ReadLow);
    SetReadHandler(0x6000, 0xFFFF, CartRead);
    SetWriteHandler(0x5000, 0x5FFF, WriteLow);
    SetWriteHandler(0x6000, 0xFFFF, Write);
    ApplyAll();
}

void Restore(int) {
    // Clock takes any nonzero value as enabled, so stray upper bits from a loaded state are
    // removed first.
    jy.irqEnable &= 1;
    ApplyAll();
}

int CommonInit(CartRecord* record, bool nametablesFromRom) {
    // Not part of the saved state; it comes from the board number at each init.
    romNametables = nametablesFromRom;
    AddStateFields(&jy.irqCounter, 1, false, "IRQC");
    AddStateFields(&jy.irqEnable, 1, false, "IRQa");
    AddStateFields(jy.multiply, 2, false, "MUL");
    AddStateFields(&jy.scratch, 1, false, "REGI");
    AddStateFields(jy.modes, 4, false, "TKCO");
    AddStateFields(jy.prg, 4, false, "PRGB");
    AddStateFields(jy.chrLow, 4, false, "CHRL");
    AddStateFields(jy.chrLow + 4, 4, false, "CHL2");
    AddStateFields(jy.chrHigh, 8, false, "CHRH");
    static const char* const kNametableTags[4] = {"NMS0", "NMS1", "NMS2", "NMS3"};
    for (int slot = 0; slot < 4; ++slot) AddStateFields(&jy.nametables[slot], 2, true, kNametableTags[slot]);
    AddStateFields(&jy.resetFlag, 1, false, "TEKR");
    AddStateFields(&jy.irqMode, 1, false, "IRQM");
    AddStateFields(&jy.irqPrescaler, 1, false, "IRQP");
    AddStateFields(&jy.irqXor, 1, false, "IRQX");
    record->power = Power;
    record->reset = Reset;
    ScanlineLateHook = LateLine;
    StateRestoreHook = Restore;
    return 1;
}

}  // namespace

int Mapper90Init(CartRecord* record) {
    // With false, the $B000 registers are stored but have no effect on the picture, since
    // ApplyNametables then uses only M1.
    return CommonInit(record, false);
}

int Mapper209Init(CartRecord* record) {
    return CommonInit(record, true);
}
