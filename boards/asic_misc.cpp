// Copier and pirate-conversion chips: FFE (6, 17) with the $42FE-$4517 window and a CPU-cycle
// timer, the Whirlwind Manu and other FDS conversions (40, 42, 43, 50) that show PRG ROM at
// $6000 and count CPU cycles, and two new-style simple boards (164, 188).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "boards/asic_misc.h"
#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "features/state_sections.h"
#include "media/ines.h"

using OldMapper::old;

namespace {

// Mapper bytes are this board's registers inside the shared old-style state. The Restore functions
// below rebuild their mapping from them.
uint8_t& MapperByte(int index) {
    return old.memory.mapperBytes[index];
}

// The counter plus the cycles, kept inside int32 whatever a state brought back.
int32_t AddCycles(int32_t counter, int cycles) {
    // The sum is formed in 64 bits, so it cannot overflow. The upper limit lies one past 0xFFFF on
    // purpose: 0xFFF0 + 0x20 clamps to 0x10000, which still passes FfeCycles's test.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{counter} + cycles, INT32_MIN, 0x10000));
}

void ReleaseIrq() {
    IrqRelease(kIrqBoard);
}

// ---- 6 and 17: FFE ----

// 6 and 17 count up while enabled; passing 0xFFFF fires once.
void FfeCycles(int cycles) {
    if (!old.irqEnable) return;
    old.irqCounter = AddCycles(old.irqCounter, cycles);
    if (old.irqCounter > 0xFFFF) {
        IrqAssert(kIrqBoard);
        // Firing also disarms the counter, so the interrupt comes once until $4503, or $4501 on
        // mapper 17, enables it again.
        old.irqEnable = 0;
        old.irqCounter = 0;
    }
}

// Bit 4 is the operand at both addresses; the address decides whether it picks a single-screen
// nametable ($42FE) or one of the two mirrorings ($42FF).
void FfeMirroring(uint16_t address, uint8_t v) {
    if (address == 0x42FE)
        OldSetOneScreen((v >> 4) & 1);
    else
        OldSetMirroringInverted((v >> 4) & 1);
}

void FfeCounter(uint16_t address, uint8_t v) {
    ReleaseIrq();
    // The low byte goes in first, because the high byte starts the count. Writing 0x34 to $4502
    // and 0x12 to $4503 starts at 0x1234, so the interrupt is due 60876 cycles later. Either write
    // also drops a pending interrupt.
    if (address == 0x4502) {
        old.irqCounter = (old.irqCounter & 0xFF00) | v;
    } else {
        old.irqCounter = (old.irqCounter & 0x00FF) | (v << 8);
        old.irqEnable = 1;
    }
}

// 6: the 8 KiB CHR RAM bank; bank 0 is the CHR RAM, 1-3 lie in the extra RAM (as its own chip,
// whose bank n starts n x 8 KiB in).
constexpr int kExtraRamChip = 16;

void Map6Chr(uint32_t bank) {
    bank &= 3;
    if (bank == 0)
        SetChr8r(OldMapper::kChrRamChip, 0);
    else
        SetChr8r(kExtraRamChip, bank);
    // SetChr8r is given a chip directly, so the bank is noted by hand, as eight 1 KiB pages.
    // Restore6 divides the first entry by 8 to get it back: bank 2 is stored as 16 to 23.
    for (int page = 0; page < 8; ++page) old.chrBankList[page] = static_cast<uint16_t>(bank * 8 + page);
}

void Write6(uint16_t, uint8_t v) {
    // One byte carries both banks: 0x1E puts PRG bank 7 at $8000 and selects CHR bank 2.
    OldSetPrg16(0x8000, (v >> 2) & 0x3F);
    Map6Chr(v & 3);
}

void Irq6Disable(uint16_t, uint8_t) {
    old.irqEnable = 0;
    ReleaseIrq();
}

void Restore6(int) {
    Map6Chr(old.chrBankList[0] / 8);
}

void Irq17Enable(uint16_t, uint8_t v) {
    // Unlike mapper 6, where a write of whatever value stops the timer, bit 0 decides here. The
    // count itself is kept, so enabling resumes from where it stood.
    old.irqEnable = v & 1;
    ReleaseIrq();
}

void Write17Prg(uint16_t address, uint8_t v) {
    // $4504-$4507 map to the four 8 KiB slots in order; $4506 sets the one at $C000.
    OldSetPrg8(0x8000 + (address & 3) * 0x2000, v);
}

void Write17Chr(uint16_t address, uint8_t v) {
    OldSetChr1((address & 7) * 0x400, v);
}

// ---- 40, 42, 43, 50: PRG ROM at $6000 and a cycle counter ----

// $6000-$7FFF shows PRG ROM and takes no writes.
void RomAt6000(uint32_t bank) {
    // Bank and handlers are set together, since this range must read through the cartridge. A
    // board that wants writes here has to install its handler after this call.
    SetPrg8(0x6000, bank);
    SetReadHandler(0x6000, 0x7FFF, CartRead);
    SetWriteHandler(0x6000, 0x7FFF, nullptr);
}

// 40 and 50: a counter already past 4095 fires once, otherwise it counts on.
void Cycles4095(int cycles) {
    if (!old.irqEnable) return;
    // The test precedes the addition, so the call that crosses the limit does not fire: 4090 + 7
    // leaves 4097 and the next call asserts the line. The count is not cleared on firing; the
    // register writes that disable the timer do that.
    if (old.irqCounter > 4095) {
        IrqAssert(kIrqBoard);
        old.irqEnable = 0;
    } else {
        old.irqCounter = AddCycles(old.irqCounter, cycles);
    }
}

void Write40(uint16_t address, uint8_t v) {
    // The top three address bits select the register; $C000-$DFFF has no effect.
    switch (address & 0xE000) {
        case 0x8000:
            old.irqEnable = 0;
            old.irqCounter = 0;
            ReleaseIrq();
            break;
        case 0xA000: old.irqEnable = 1; break;
        case 0xE000: OldSetPrg8(0xC000, v & 7); break;
    }
}

// 42: the line is held while the counter is in its top quarter.
void Cycles42(int cycles) {
    if (!old.irqEnable) return;
    old.irqCounter = AddCycles(old.irqCounter, cycles);
    // The counter wraps at 15 bits, giving a period of 32768 cycles with the line held for the
    // last 8192. From 0x7FFE, 4 cycles lead to 2 and the line drops without a register write.
    if (old.irqCounter >= 0x8000) old.irqCounter -= 0x8000;
    if (old.irqCounter > 0x5FFF)
        IrqAssert(kIrqBoard);
    else
        ReleaseIrq();
}

void Write42(uint16_t address, uint8_t v) {
    // Address bits 2-12 are ignored, so the registers repeat every four bytes through $E000-$FFFF.
    switch (address & 0xE003) {
        case 0xE000:
            MapperByte(0) = v;
            RomAt6000(v & 0x0F);
            break;
        case 0xE001: OldSetMirroringInverted((v >> 3) & 1); break;
        case 0xE002:
            old.irqEnable = v & 2;
            // Disabling also rewinds the count, so the next enable starts a full period.
            if (!old.irqEnable) old.irqCounter = 0;
            ReleaseIrq();
            break;
    }
}

void Restore42(int) {
    RomAt6000(MapperByte(0) & 0x0F);
}

// 43 counts all the time; the line comes while enabled past 4095.
void Cycles43(int cycles) {
    // Since nothing stops this count, the clamp in AddCycles matters: it rests at 0x10000, still
    // past 4095, instead of overflowing.
    old.irqCounter = AddCycles(old.irqCounter, cycles);
    if (old.irqEnable && old.irqCounter > 4095) IrqAssert(kIrqBoard);
}

void Write43Low(uint16_t address, uint8_t v) {
    static constexpr uint8_t kBanks[8] = {4, 3, 4, 4, 4, 7, 5, 6};
    // Address bits 8-11 are not decoded, so $4122 works like $4022; other addresses in the
    // handler's range are dropped.
    if ((address & 0xF0FF) != 0x4022) return;
    MapperByte(0) = kBanks[v & 7];
    SetPrg8(0x6000, MapperByte(0));
}

void Write43High(uint16_t address, uint8_t v) {
    // Address bits 15, 8, 5 and 1 must all be set: $8122 and $8126 pass, $8120 does not.
    if ((address & 0x8122) != 0x8122) return;
    ReleaseIrq();
    // Setting bit 1 keeps the count, so if it is already past 4095 the line returns at the next
    // cycle update. Clearing the bit is what rewinds it.
    if (v & 2) {
        old.irqEnable = 1;
    } else {
        old.irqEnable = 0;
        old.irqCounter = 0;
    }
}

void Restore43(int) {
    // Only the bank is mapped again. RomAt6000 would also remove Write43Low from $6000-$7FFF.
    SetPrg8(0x6000, MapperByte(0));
}

void Write50(uint16_t address, uint8_t v) {
    // Bits 14 and 5 must be set and bits 15, 12 and 6 clear. Bit 8 then separates the bank
    // register ($4020) from the timer ($4120).
    if ((address & 0xD060) != 0x4020) return;
    if (address & 0x100) {
        old.irqEnable = v & 1;
        if (!old.irqEnable) old.irqCounter = 0;
        ReleaseIrq();
    } else {
        // The bank bits are scrambled: bit 3 stays, bit 0 moves to bit 2, and bits 1-2 move down
        // by one. Writing 0x0B gives 8 + 4 + 1 = 13.
        MapperByte(0) = static_cast<uint8_t>((v & 8) + ((v & 1) << 2) + ((v >> 1) & 3));
        OldSetPrg8(0xC000, MapperByte(0));
    }
}

void Restore50(int) {
    OldSetPrg8(0xC000, MapperByte(0));
}

// ---- 164 (new-style): one 32 KiB register and 8 KiB of RAM ----

constexpr int kRamChip = 16;

struct Board164 {
    uint8_t* ram;
    uint8_t written;  // "CMD": a bank was written since power; before, the last 32 KiB shows
    uint8_t regs[8];  // "DREG": register 0 holds the bank
};
Board164 b164;

void Apply164() {
    SetPrg32(0x8000, b164.written ? b164.regs[0] : ~0u);
}

void Write164(uint16_t address, uint8_t v) {
    // Bit 15 is not part of the test, so $D000 reaches the register as $5000 does. That is why
    // Power164 installs this handler in the upper half too.
    if ((address & 0x7300) != 0x5000) return;
    b164.regs[0] = v;
    b164.written = 1;
    Apply164();
}

void Power164() {
    // Power-on resets the bank register but leaves the 8 KiB of RAM alone; Mapper164Init is where
    // that is cleared.
    b164.written = 0;
    std::fill(std::begin(b164.regs), std::end(b164.regs), 0);
    SetChr8(0);
    Apply164();
    SetPrg8r(kRamChip, 0x6000, 0);
    SetReadHandler(0x6000, 0xFFFF, CartRead);
    SetWriteHandler(0x6000, 0x7FFF, CartWrite);
    SetWriteHandler(0x4020, 0x5FFF, Write164);
    SetWriteHandler(0x8000, 0xFFFF, Write164);
}

void Restore164(int) {
    // A state can bring back any byte here; this reduces it to 0 or 1.
    b164.written &= 1;
    Apply164();
}

// The board owns this RAM from Mapper164Init on. Clearing the pointer makes a repeated close
// harmless.
void Close164() {
    free(b164.ram);
    b164.ram = nullptr;
}

// ---- 188 (new-style): Karaoke Studio ----

uint8_t reg188;  // "DREG"

void Apply188() {
    uint32_t bank;
    // Bit 4 picks the lower eight banks when set and the upper eight when clear: 0x13 gives bank
    // 3, 0x03 gives bank 11. Zero is a case of its own and gives bank 7, not 8.
    if (reg188 != 0 && (reg188 & 0x10))
        bank = reg188 & 7;
    else if (reg188 != 0)
        bank = (reg188 & 7) + 8;
    else
        bank = 7;
    SetPrg16(0x8000, bank);
}

void Write188(uint16_t, uint8_t v) {
    reg188 = v;
    Apply188();
}

// The microphone port: reads 3 with nothing sung.
uint8_t Read188(uint16_t) {
    return 3;
}

void Power188() {
    SetChr8(0);
    // These two 8 KiB banks together are 16 KiB bank 7, which Apply188 also shows at $8000 until a
    // nonzero write.
    SetPrg8(0xC000, 14);
    SetPrg8(0xE000, 15);
    reg188 = 0;
    Apply188();
    SetReadHandler(0x6000, 0x7FFF, Read188);
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    SetWriteHandler(0x8000, 0xFFFF, Write188);
}

void Restore188(int) {
    Apply188();
}

}  // namespace

void Mapper6Power() {
    // The extra RAM must be registered as a chip before a write can select CHR banks 1-3 from it.
    SetupChrChip(kExtraRamChip, old.memory.extraRam, sizeof old.memory.extraRam, true);
    OldSetPrg16(0xC000, 7);
    Map6Chr(0);
    SetWriteHandler(0x8000, 0xFFFF, Write6);
    SetWriteHandler(0x42FE, 0x42FF, FfeMirroring);
    SetWriteHandler(0x4501, 0x4501, Irq6Disable);
    SetWriteHandler(0x4502, 0x4503, FfeCounter);
    CpuCycleHook = FfeCycles;
    old.restore = Restore6;
}

void Mapper17Power() {
    SetWriteHandler(0x42FE, 0x42FF, FfeMirroring);
    SetWriteHandler(0x4501, 0x4501, Irq17Enable);
    SetWriteHandler(0x4502, 0x4503, FfeCounter);
    SetWriteHandler(0x4504, 0x4507, Write17Prg);
    SetWriteHandler(0x4510, 0x4517, Write17Chr);
    CpuCycleHook = FfeCycles;
}

void Mapper40Power() {
    // PRG units are 16 KiB, hence the doubling. With 4 units the last 8 KiB bank is 7, so $6000
    // shows bank 6, $8000 bank 4 and $A000 bank 5.
    uint32_t last = static_cast<uint32_t>(Ines::ines.prgUnits) * 2 - 1;
    RomAt6000(last - 1);
    OldSetPrg8(0x8000, last - 3);
    OldSetPrg8(0xA000, last - 2);
    SetWriteHandler(0x8000, 0xFFFF, Write40);
    CpuCycleHook = Cycles4095;
}

void Mapper42Power() {
    MapperByte(0) = 0;
    RomAt6000(0);
    OldSetPrg32(~0u);
    SetWriteHandler(0x8000, 0xFFFF, Write42);
    CpuCycleHook = Cycles42;
    old.restore = Restore42;
}

void Mapper43Power() {
    SetPrg4(0x5000, 16);
    SetReadHandler(0x5000, 0x5FFF, CartRead);
    MapperByte(0) = 2;
    RomAt6000(2);
    OldSetPrg8(0x8000, 1);
    OldSetPrg8(0xA000, 0);
    OldSetPrg8(0xC000, 4);
    OldSetPrg8(0xE000, 9);
    // This must follow RomAt6000, which sets the write handler of $6000-$7FFF to null.
    SetWriteHandler(0x4020, 0x7FFF, Write43Low);
    SetWriteHandler(0x8000, 0xFFFF, Write43High);
    CpuCycleHook = Cycles43;
    old.restore = Restore43;
}

void Mapper50Power() {
    RomAt6000(15);
    OldSetPrg8(0x8000, 8);
    OldSetPrg8(0xA000, 9);
    MapperByte(0) = 0;
    OldSetPrg8(0xC000, 0);
    OldSetPrg8(0xE000, 11);
    SetWriteHandler(0x4020, 0x5FFF, Write50);
    CpuCycleHook = Cycles4095;
    old.restore = Restore50;
}

int Mapper164Init(CartRecord* record) {
    b164.ram = static_cast<uint8_t*>(CheckedAlloc(0x2000));
    // Failure returns before anything is registered, so no chip or state field refers to missing
    // RAM.
    if (!b164.ram) return 0;
    std::fill(b164.ram, b164.ram + 0x2000, 0);
    SetupPrgChip(kRamChip, b164.ram, 0x2000, true);
    AddStateFields(&b164.written, 1, false, "CMD");
    AddStateFields(b164.regs, sizeof b164.regs, false, "DREG");
    AddStateFields(b164.ram, 0x2000, false, "WRAM");
    record->power = Power164;
    record->close = Close164;
    StateRestoreHook = Restore164;
    return 1;
}

int Mapper188Init(CartRecord* record) {
    AddStateFields(&reg188, 1, false, "DREG");
    record->power = Power188;
    StateRestoreHook = Restore188;
    return 1;
}
