/*
 * Turns CPU writes into bank, mirroring and interrupt changes for ten cartridge boards. Each power
 * function installs a write handler and, where the board needs one, a CPU cycle, scanline or PPU
 * address hook that runs between writes. Registers that must be combined again later sit in the
 * shared mapper bytes, where each board lays out its own indexes from 0, so only one board can be
 * live at a time. The timers likewise share the enable, latch and counter in old: writes load and
 * arm them, the hooks advance them and raise kIrqBoard.
 */
#include "boards/irem_jaleco_taito.h"

#include <cstdint>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"

using OldMapper::old;

namespace {

// Returns a reference, so callers assign through it. The index is not checked and must stay inside
// mapperBytes.
uint8_t& MapperByte(int index) {
    return old.memory.mapperBytes[index];
}

// ---- 32, Irem G-101: $8000 and $C000 trade places under the swap bit ----

constexpr int kPrg0Of32 = 0;
constexpr int kSwapOf32 = 1;
// With 32 banks the mask 31 turns 0xFFFFFFFE into 30, the bank before the last.
constexpr uint32_t kSecondLast = ~1u;  // masked by the chip size

// Both windows are set every time, because a change of the swap bit moves the fixed bank as well
// as the selected one.
void Apply32Prg() {
    bool swap = MapperByte(kSwapOf32) & 1;
    OldSetPrg8(swap ? 0xC000 : 0x8000, MapperByte(kPrg0Of32));
    OldSetPrg8(swap ? 0x8000 : 0xC000, kSecondLast);
}

void Write32(uint16_t a, uint8_t v) {
    switch (a & 0xF000) {
        case 0x8000:
            MapperByte(kPrg0Of32) = v;
            Apply32Prg();
            break;
        case 0x9000:
            // Stored already shifted down, so Apply32Prg tests bit 0: a write of 2 stores 1.
            MapperByte(kSwapOf32) = (v >> 1) & 1;
            OldSetMirroringInverted(v & 1);
            Apply32Prg();
            break;
        case 0xA000: OldSetPrg8(0xA000, v); break;
        case 0xB000: OldSetChr1((a & 7) * 0x400, v); break;
    }
}

// ---- 65, Irem H3001: a 16-bit timer counting CPU cycles down to -4 ----

void Write65(uint16_t a, uint8_t v) {
    switch (a) {
        case 0x8000:
        case 0xA000:
        case 0xC000: OldSetPrg8(a, v); break;
        case 0x9001: OldSetMirroringInverted(v >> 7); break;
        case 0x9003:
            // The flag is kept as 0x80 or 0, so it may only be tested for zero. Either value also
            // drops a pending interrupt.
            old.irqEnable = v & 0x80;
            IrqRelease(kIrqBoard);
            break;
        // Latch writes leave the running counter alone until this copy, so both halves can be
        // changed without disturbing the count.
        case 0x9004: old.irqCounter = old.irqLatch; break;
        // Each half keeps the other: 0x12 here and 0x34 at $9006 give 0x1234 in either order.
        case 0x9005: old.irqLatch = (old.irqLatch & 0x00FF) | (v << 8); break;
        case 0x9006: old.irqLatch = (old.irqLatch & 0xFF00) | v; break;
        default:
            if (a >= 0xB000 && a <= 0xB007) OldSetChr1((a & 7) * 0x400, v);
            break;
    }
}

// Subtracts a whole batch of cycles at once. From 3, a batch of 7 gives -4 and does not fire; one
// more cycle gives -5 and does. Firing clears the enable, so the program must write $9003 again
// for another interrupt.
void Cycles65(int cycles) {
    if (!old.irqEnable) return;
    int64_t counter = static_cast<int64_t>(old.irqCounter) - cycles;
    if (counter < -4) {
        IrqAssert(kIrqBoard);
        old.irqEnable = 0;
        counter = 0xFFFF;
    }
    old.irqCounter = static_cast<int32_t>(counter);
}

// ---- 18, Jaleco SS88006: banks and the timer latch written a nibble at a time ----

constexpr int kPrgRegs18 = 0;  // 4 bytes
constexpr int kChrRegs18 = 4;  // 8 bytes

// Replaces one half of the register and keeps the other. With 0x12 stored, writing 3 to the high
// half gives 0x32; the cast drops whatever the shift pushes past bit 7.
void WriteNibble(uint8_t& reg, bool high, uint8_t v) {
    reg = high ? static_cast<uint8_t>((reg & 0x0F) | (v << 4)) : static_cast<uint8_t>((reg & 0xF0) | (v & 0x0F));
}

void Write18(uint16_t a, uint8_t v) {
    bool high = a & 1;
    // Only the top four and lowest two address bits count, so the registers repeat every four
    // bytes within each 4 KiB block.
    uint16_t decoded = a & 0xF003;
    if (decoded <= 0x9001) {  // $8000-$8003, $9000-$9001
        // Address bit 0 picks the nibble and bit 1 the register: $8000 gives index 0, $8002 gives
        // 1 and $9000 gives 2.
        int index = ((decoded >> 12) & 1) * 2 + ((decoded >> 1) & 1);
        uint8_t& reg = MapperByte(kPrgRegs18 + index);
        WriteNibble(reg, high, v);
        OldSetPrg8(0x8000 + index * 0x2000, reg);
    } else if (decoded >= 0xA000 && decoded <= 0xD003) {
        // Two registers per 4 KiB block: $B002 gives 2 * 1 + 1 = 3, and $D002 gives 7, the last of
        // the eight bytes.
        int index = 2 * ((decoded >> 12) - 10) + ((decoded >> 1) & 1);
        uint8_t& reg = MapperByte(kChrRegs18 + index);
        WriteNibble(reg, high, v);
        OldSetChr1(index * 0x400, reg);
    } else if (decoded >= 0xE000 && decoded <= 0xE003) {
        // Each address holds four bits of the latch, lowest first: $E002 shifts by 8 and replaces
        // bits 8 to 11.
        int shift = (decoded & 3) * 4;
        old.irqLatch = (old.irqLatch & ~(0x0F << shift)) | ((v & 0x0F) << shift);
    } else if (decoded == 0xF000) {
        old.irqCounter = old.irqLatch;
    } else if (decoded == 0xF001) {
        old.irqEnable = v & 1;
        IrqRelease(kIrqBoard);
    } else if (decoded == 0xF002) {
        OldSetMirroring(v & 1);
        // Must follow the mirroring call, so that bit 1 overrides the layout bit 0 has just
        // chosen.
        if (v & 2) OldSetOneScreen(0);
    }
}

// Counts only while the counter is not 0; reaching 0 or less fires and leaves it at 0.
void Cycles18(int cycles) {
    // Without the zero test, enabling a stopped counter would fire on the next batch of cycles.
    // After firing, both a reload at $F000 and an enable at $F001 are needed to run again.
    if (!old.irqEnable || old.irqCounter == 0) return;
    int64_t counter = static_cast<int64_t>(old.irqCounter) - cycles;
    if (counter <= 0) {
        IrqAssert(kIrqBoard);
        old.irqEnable = 0;
        counter = 0;
    }
    old.irqCounter = static_cast<int32_t>(counter);
}

// ---- 33 and 48, Taito TC0190 and TC0690 ----

void Write33Common(uint16_t a, uint8_t v, bool mirroringInPrg) {
    switch (a & 0xF003) {
        case 0x8000:
            OldSetPrg8(0x8000, v);
            // Board 33 carries mirroring in bit 6 of this bank register. Board 48 passes false
            // because it has a separate register at $E000, which a bank write must not override.
            if (mirroringInPrg) OldSetMirroringInverted((v >> 6) & 1);
            break;
        case 0x8001: OldSetPrg8(0xA000, v); break;
        case 0x8002: OldSetChr2(0x0000, v); break;
        case 0x8003: OldSetChr2(0x0800, v); break;
        case 0xA000:
        case 0xA001:
        case 0xA002:
        // The low address bits pick a 1 KiB slot in the upper half: $A002 gives 0x1800.
        case 0xA003: OldSetChr1(0x1000 + (a & 3) * 0x400, v); break;
    }
}

void Write33(uint16_t a, uint8_t v) {
    Write33Common(a, v, true);
}

void Write48(uint16_t a, uint8_t v) {
    switch (a & 0xF003) {
        case 0xC000: old.irqLatch = v; break;
        case 0xC001: old.irqCounter = old.irqLatch; break;
        case 0xC002: old.irqEnable = 1; break;
        case 0xC003:
            old.irqEnable = 0;
            IrqRelease(kIrqBoard);
            break;
        case 0xE000: OldSetMirroringInverted((v >> 6) & 1); break;
        // Bank registers are shared with board 33; addresses neither switch knows are ignored.
        default: Write33Common(a, v, false); break;
    }
}

// Counts lines up while enabled; the count from 255 fires and disables.
void Scanline48() {
    if (!old.irqEnable) return;
    uint8_t counter = static_cast<uint8_t>(old.irqCounter);
    if (counter == 0xFF) {
        IrqAssert(kIrqBoard);
        old.irqEnable = 0;
    }
    old.irqCounter = static_cast<uint8_t>(counter + 1);
}

// ---- 80 and 207, Taito X1-005: registers at $7EF0-$7EFF ----

constexpr int kMirroringOf80 = 0;
constexpr int kChrRegsOf80 = 1;    // 6 bytes: $7EF0-$7EF5
constexpr int kPageBitsOf207 = 7;  // bit n: the nametable CHR page n selects
constexpr int kScreenOf207 = 8;    // the single screen shown, or 0xFF before the first fetch

// Chooses how the shared Write80 and Apply80 treat mirroring. Both power functions set it, so no
// value carries over from an earlier cartridge.
bool is207 = false;

// Board 80 takes mirroring from its own register. Board 207 ignores that register and gathers bit
// 7 of the CHR registers into one byte, one bit per 1 KiB page, for Fetch207 to look up.
void Apply80() {
    if (!is207) {
        OldSetMirroring(MapperByte(kMirroringOf80) & 1);
        return;
    }
    uint8_t bits = 0;
    for (int page = 0; page < 8; ++page) {
        // The first two registers cover two pages each and the other four one each: pages 2 and 3
        // use register 1, page 5 uses register 3.
        int reg = page < 2 ? 0 : page < 4 ? 1 : page - 2;
        bits |= ((MapperByte(kChrRegsOf80 + reg) >> 7) & 1) << page;
    }
    MapperByte(kPageBitsOf207) = bits;
}

void Write80(uint16_t a, uint8_t v) {
    switch (a) {
        case 0x7EF0:
        case 0x7EF1:
            MapperByte(kChrRegsOf80 + (a & 1)) = v;
            // The 2 KiB setter gets the value halved, so 6 selects bank 3 and bit 0 has no effect.
            OldSetChr2((a & 1) * 0x800, v >> 1);
            Apply80();
            break;
        case 0x7EF2:
        case 0x7EF3:
        case 0x7EF4:
        case 0x7EF5:
            MapperByte(kChrRegsOf80 + (a - 0x7EF0)) = v;
            OldSetChr1(0x1000 + (a - 0x7EF2) * 0x400, v);
            Apply80();
            break;
        case 0x7EF6:
            MapperByte(kMirroringOf80) = v;
            Apply80();
            break;
        case 0x7EFA:
        case 0x7EFB: OldSetPrg8(0x8000, v); break;
        case 0x7EFC:
        case 0x7EFD: OldSetPrg8(0xA000, v); break;
        case 0x7EFE:
        case 0x7EFF: OldSetPrg8(0xC000, v); break;
    }
}

// Watches pattern table addresses and shows the screen tied to the page being fetched: 0x1400 is
// page 5, so bit 5 decides. The early return avoids setting the same screen again on every fetch.
void Fetch207(uint32_t address) {
    if (address >= 0x2000) return;
    uint8_t screen = (MapperByte(kPageBitsOf207) >> ((address >> 10) & 7)) & 1;
    if (screen == MapperByte(kScreenOf207)) return;
    MapperByte(kScreenOf207) = screen;
    OldSetOneScreen(screen);
}

// The banks and the mirroring come back from the recorded lists; only the page bits are derived.
void Restore207(int) {
    Apply80();
    // No screen number equals 0xFF, so the next pattern fetch is sure to set the screen afresh.
    MapperByte(kScreenOf207) = 0xFF;
}

// ---- 82, Taito X1-017: 2 KiB and 1 KiB CHR halves that can trade places ----

constexpr int kChrRegsOf82 = 0;  // 6 bytes
constexpr int kModeOf82 = 6;

void Apply82Chr() {
    uint32_t big = (MapperByte(kModeOf82) & 2) ? 0x1000 : 0x0000;
    // The XOR gives the other 4 KiB half, so the two groups never overlap, whichever way the mode
    // bit points.
    uint32_t small = big ^ 0x1000;
    OldSetChr2(big, MapperByte(kChrRegsOf82) >> 1);
    OldSetChr2(big + 0x800, MapperByte(kChrRegsOf82 + 1) >> 1);
    for (int i = 0; i < 4; ++i) OldSetChr1(small + i * 0x400, MapperByte(kChrRegsOf82 + 2 + i));
}

void Write82(uint16_t a, uint8_t v) {
    if (a >= 0x7EF0 && a <= 0x7EF5) {
        MapperByte(kChrRegsOf82 + (a - 0x7EF0)) = v;
        Apply82Chr();
        return;
    }
    switch (a) {
        case 0x7EF6:
            MapperByte(kModeOf82) = v & 3;
            OldSetMirroring(v & 1);
            Apply82Chr();
            break;
        // The bank number sits in bits 2 to 7: 0x14 selects bank 5.
        case 0x7EFA: OldSetPrg8(0x8000, (v >> 2) & 0x3F); break;
        case 0x7EFB: OldSetPrg8(0xA000, (v >> 2) & 0x3F); break;
        case 0x7EFC: OldSetPrg8(0xC000, (v >> 2) & 0x3F); break;
    }
}

// ---- 117: an 8-bit line counter down to 0, armed and enabled separately ----

constexpr uint8_t kEnable117 = 1;
// Set at $C003 and cleared on firing, so each interrupt needs a new arm, while kEnable117 lasts
// until $E000 is written.
constexpr uint8_t kArmed117 = 2;

void Write117(uint16_t a, uint8_t v) {
    if (a >= 0x8000 && a <= 0x8003) {
        OldSetPrg8(0x8000 + (a & 3) * 0x2000, v);
    } else if (a >= 0xA000 && a <= 0xA007) {
        OldSetChr1((a & 7) * 0x400, v);
    } else {
        switch (a) {
            case 0xC001: old.irqLatch = v; break;
            case 0xC002: IrqRelease(kIrqBoard); break;
            case 0xC003:
                old.irqEnable |= kArmed117;
                old.irqCounter = old.irqLatch;
                break;
            case 0xE000:
                old.irqEnable = (old.irqEnable & ~kEnable117) | (v & 1);
                IrqRelease(kIrqBoard);
                break;
        }
    }
}

void Scanline117() {
    if ((old.irqEnable & (kEnable117 | kArmed117)) != (kEnable117 | kArmed117)) return;
    uint8_t counter = static_cast<uint8_t>(old.irqCounter);
    // A counter at 0 stays there; decrementing it would wrap to 255. A latch of 3 fires on the
    // third line.
    if (counter == 0) return;
    old.irqCounter = --counter;
    if (counter == 0) {
        IrqAssert(kIrqBoard);
        old.irqEnable &= ~kArmed117;
    }
}

// ---- 91: fires after eight counted lines ----

void Write91(uint16_t a, uint8_t v) {
    // CHR registers decode three low bits, so $6004-$6007 do nothing, while the $7000 group below
    // repeats every four bytes.
    uint16_t chr = a & 0xF007;
    if (chr >= 0x6000 && chr <= 0x6003) {
        OldSetChr2((chr & 3) * 0x800, v);
        return;
    }
    switch (a & 0xF003) {
        case 0x7000: OldSetPrg8(0x8000, v); break;
        case 0x7001: OldSetPrg8(0xA000, v); break;
        case 0x7002:
            old.irqEnable = 0;
            old.irqCounter = 0;
            IrqRelease(kIrqBoard);
            break;
        case 0x7003:
            old.irqEnable = 1;
            IrqRelease(kIrqBoard);
            break;
    }
}

void Scanline91() {
    // The count runs from 0 to 7, fires on the eighth line and rests at 8. Only $7002 returns it
    // to 0, so enabling again at $7003 alone does not restart it.
    if (!old.irqEnable || old.irqCounter < 0 || old.irqCounter > 7) return;
    if (old.irqCounter == 7) IrqAssert(kIrqBoard);
    ++old.irqCounter;
}

}  // namespace

void Mapper18Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write18);
    CpuCycleHook = Cycles18;
}

void Mapper32Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write32);
    OldSetPrg16(0x8000, 0);
    // Write32 never touches $E000, so the upper half of this last bank stays there for good.
    OldSetPrg16(0xC000, ~0u);
}

void Mapper33Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write33);
}

void Mapper48Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write48);
    ScanlineHook = Scanline48;
}

void Mapper65Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write65);
    CpuCycleHook = Cycles65;
}

void Mapper80Power() {
    is207 = false;
    SetWriteHandler(0x4020, 0x7FFF, Write80);
}

void Mapper207Power() {
    is207 = true;
    // Must not match screen 0 or 1, or the first fetch would be skipped as unchanged.
    MapperByte(kScreenOf207) = 0xFF;
    SetWriteHandler(0x4020, 0x7FFF, Write80);
    PpuAddressHook = Fetch207;
    old.restore = Restore207;
}

void Mapper82Power() {
    SetWriteHandler(0x7EF0, 0x7EFF, Write82);
}

void Mapper91Power() {
    SetWriteHandler(0x6000, 0x7FFF, Write91);
    ScanlineHook = Scanline91;
}

void Mapper117Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write117);
    ScanlineHook = Scanline117;
}
