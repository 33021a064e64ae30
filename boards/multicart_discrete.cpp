// Multicart boards built from latches and a few gates: most take their bank numbers from the
// address lines of the write, a few from the value. All run inside OldMapperPower, after the
// common set-up; their registers live in the shared mapper bytes so save states keep them.
#include "boards/multicart_discrete.h"

#include <cstdint>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"

using OldMapper::old;

namespace {

// Register n of the board: a byte of the shared, saved mapper bytes.
uint8_t& Reg(int n) {
    return old.memory.mapperBytes[n];
}

// The same 16 KiB bank at $8000 and $C000.
void SetPrg16Both(uint32_t bank) {
    OldSetPrg16(0x8000, bank);
    OldSetPrg16(0xC000, bank);
}

// Boards that gate the CHR RAM's write line. A CHR ROM image keeps its pages read-only.
void SetChrRamWritable(bool writable) {
    if (!old.hasChrRom) Cart::cart.patternWritable = writable ? 0xFF : 0x00;
}

// 41 (Caltron 6-in-1). R0: the last outer write's address byte; R1: the 4-bit CHR bank, whose
// high half comes from the outer register and low half from the ROM-area decode.
void Mapper41OuterWrite(uint16_t address, uint8_t) {
    OldSetPrg32(address & 7);
    OldSetMirroringInverted((address >> 5) & 1);
    Reg(0) = static_cast<uint8_t>(address & 0xFF);
    Reg(1) = static_cast<uint8_t>((Reg(1) & 3) + ((address >> 1) & 0x0C));
    OldSetChr8(Reg(1));
}

void Mapper41InnerWrite(uint16_t address, uint8_t) {
    if (!(Reg(0) & 4)) return;  // the inner CHR latch is enabled by the outer register only
    Reg(1) = static_cast<uint8_t>((Reg(1) & 0x0C) + (address & 3));
    OldSetChr8(Reg(1));
}

void Mapper41Reset() {
    Reg(0) = 0;
    Reg(1) = 0;
}

// 46 (Rumble Station 15-in-1): outer register R0 at $6000-$7FFF, inner R1 in the ROM area.
void Mapper46Apply() {
    OldSetPrg32(((Reg(0) << 1) & 0x1F) + (Reg(1) & 1));
    OldSetChr8(((Reg(1) >> 4) & 7) + (Reg(0) >> 4) * 8);
}

void Mapper46OuterWrite(uint16_t, uint8_t value) {
    Reg(0) = value;
    Mapper46Apply();
}

void Mapper46InnerWrite(uint16_t, uint8_t value) {
    Reg(1) = value;
    Mapper46Apply();
}

// 51 (11-in-1 Ball Games). R0: the 4-bit game bank; R1: the 2-bit mode. PRG ROM also shows at
// $6000-$7FFF, from a bank the 8 KiB slots of $8000-$FFFF never reach.
void Mapper51Apply() {
    uint32_t bank = Reg(0) & 0x0F;
    uint32_t mode = Reg(1) & 3;
    OldSetMirroring(mode < 3 ? 1 : 0);
    for (uint32_t slot = 0x6000; slot <= 0xE000; slot += 0x2000) {
        uint32_t b = bank * 4 + ((slot >> 13) & 1);
        if ((slot & 0x4000) && !(mode & 1)) b |= 0x0C;
        if (slot == 0x6000) b |= 0x20;
        OldSetPrg8(slot, mode == 2 ? b | 2 : b | ((slot >> 13) & 2));
    }
}

void Mapper51Write(uint16_t address, uint8_t value) {
    if (address & 0x8000)
        Reg(0) = value & 0x0F;
    else
        Reg(1) = static_cast<uint8_t>((Reg(1) & 2) + ((value >> 1) & 1));
    if (address & 0x4000) Reg(1) = static_cast<uint8_t>((Reg(1) & 1) + ((value >> 3) & 2));
    Mapper51Apply();
}

// The $6000 slot and the mirroring are not in the recorded bank lists.
void Mapper51Restore(int) {
    Mapper51Apply();
}

// 57 (GK 6-in-1). R0 and R1 both feed the CHR bank; R1 also holds PRG and mirroring.
void Mapper57Write(uint16_t address, uint8_t value) {
    if ((address & 0x8800) == 0x8800) {
        Reg(1) = value;
        if (value & 0x80)
            OldSetPrg32(((value >> 6) & 3) | 2);
        else
            SetPrg16Both((value >> 5) & 3);
        OldSetMirroringInverted((value >> 3) & 1);
    } else {
        Reg(0) = value;
    }
    OldSetChr8((Reg(0) & 3) | (Reg(1) & 7) | ((Reg(1) & 0x10) >> 1));
}

// 58 (68-in-1 and similar).
void Mapper58Write(uint16_t address, uint8_t value) {
    if (address & 0x40)
        SetPrg16Both(address & 7);
    else
        OldSetPrg32((address >> 1) & 3);
    OldSetChr8((address >> 3) & 7);
    OldSetMirroring((value >> 1) & 1);
}

// 60: a 2-bit counter R0 steps through four games, one step per write.
void Mapper60Write(uint16_t, uint8_t) {
    uint32_t game = Reg(0) & 3;
    OldSetChr8(game);
    SetPrg16Both(game);
    Reg(0) = static_cast<uint8_t>((game + 1) & 3);
}

// 61 (20-in-1).
void Mapper61Write(uint16_t address, uint8_t) {
    switch (address & 0x30) {
        case 0x10:
        case 0x20: SetPrg16Both(((address & 0x0F) << 1) | ((address & 0x20) >> 4)); break;
        case 0x30: OldSetPrg32(address & 0x0F); break;
        default: break;  // no PRG change
    }
    OldSetMirroringInverted((address >> 7) & 1);
}

// 62 (Super 700-in-1): the CHR bank's low two bits come from the value.
void Mapper62Write(uint16_t address, uint8_t value) {
    OldSetChr8(((address << 2) & 0x7F) | (value & 3));
    uint32_t bank = (address & 0x40) + ((address >> 8) & 0x3F);
    if (address & 0x20)
        SetPrg16Both(bank);
    else
        OldSetPrg32(bank >> 1);
    OldSetMirroringInverted((address >> 7) & 1);
}

void Mapper200Write(uint16_t address, uint8_t) {
    SetPrg16Both(address & 7);
    OldSetChr8(address & 7);
    OldSetMirroringInverted((address >> 3) & 1);
}

void Mapper201Write(uint16_t address, uint8_t) {
    uint32_t bank = (address & 8) ? address & 3 : 0;
    OldSetPrg32(bank);
    OldSetChr8(bank);
}

void Mapper202Write(uint16_t address, uint8_t) {
    OldSetMirroringInverted(address & 1);
    uint32_t bank = (address >> 1) & 7;
    OldSetPrg16(0x8000, bank);
    OldSetPrg16(0xC000, ((address >> 2) & 3) == 3 ? bank + 1 : bank);
    OldSetChr8(bank);
}

void Mapper203Write(uint16_t, uint8_t value) {
    SetPrg16Both((value >> 2) & 3);
    OldSetChr8(value & 3);
}

// 225 and 255 (64-in-1, 110-in-1): address bit 14 selects the upper half of both ROMs. R0-R3
// are four 4-bit RAM cells at $5800-$5FFF.
void Mapper225Write(uint16_t address, uint8_t) {
    OldSetMirroringInverted((address >> 13) & 1);
    uint32_t high = (address >> 14) & 1;
    OldSetChr8((address & 0x3F) + high * 64);
    if (address & 0x1000)
        SetPrg16Both(high * 64 + ((address >> 6) & 0x3F));
    else
        OldSetPrg32(((address >> 7) & 0x1F) + high * 32);
}

uint8_t Mapper225RamRead(uint16_t address) {
    return Reg(address & 3) & 0x0F;
}

void Mapper225RamWrite(uint16_t address, uint8_t value) {
    Reg(address & 3) = value & 0x0F;
}

void Mapper225Install() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper225Write);
    SetReadHandler(0x5800, 0x5FFF, Mapper225RamRead);
    SetWriteHandler(0x5800, 0x5FFF, Mapper225RamWrite);
}

// 226 (76-in-1): R0 from even addresses, R1 from odd ones; R1 bit 1 locks the CHR RAM.
void Mapper226Apply() {
    uint32_t bank = ((Reg(0) >> 1) & 0x0F) + ((Reg(0) >> 3) & 0x10) + (Reg(1) & 1) * 32;
    if (Reg(0) & 0x20)
        SetPrg16Both(bank * 2 + (Reg(0) & 1));
    else
        OldSetPrg32(bank);
    OldSetMirroring((Reg(0) >> 6) & 1);
    SetChrRamWritable(!(Reg(1) & 2));
}

void Mapper226Write(uint16_t address, uint8_t value) {
    Reg(address & 1) = value;
    Mapper226Apply();
}

void Mapper226Reset() {
    Reg(0) = 0;
    Reg(1) = 0;
    Mapper226Apply();
}

void Mapper226Restore(int) {
    Mapper226Apply();
}

// 227 (1200-in-1): every register is an address line; R0/R1 keep the low and high address byte.
// Address bit 7 clear is the UNROM-like mode, whose fixed $C000 bank is the first or last of
// the 128 KiB block, and in which the CHR RAM accepts writes.
void Mapper227Apply(uint32_t address) {
    OldSetMirroringInverted((address >> 1) & 1);
    uint32_t bank = (((address >> 8) << 4) & 0x1F) + ((address >> 3) & 0x0F);
    if (address & 1)
        OldSetPrg32(bank);
    else
        SetPrg16Both(bank * 2 + ((address >> 2) & 1));
    if (address & 0x80) {
        SetChrRamWritable(false);
    } else {
        SetChrRamWritable(true);
        OldSetPrg16(0xC000, (address & 0x200) ? (bank * 2) | 7 : (bank * 2) & ~7u);
    }
}

void Mapper227Write(uint16_t address, uint8_t) {
    Reg(0) = static_cast<uint8_t>(address & 0xFF);
    Reg(1) = static_cast<uint8_t>(address >> 8);
    Mapper227Apply(address);
}

void Mapper227Reset() {
    Reg(0) = 0;
    Reg(1) = 0;
    Mapper227Apply(0);
}

void Mapper227Restore(int) {
    Mapper227Apply(static_cast<uint32_t>(Reg(1)) << 8 | Reg(0));
}

// 228 (Action 52): three 512 KiB PRG chips; chip select 3 reaches the third chip as well.
void Mapper228Apply(uint32_t address, uint32_t value) {
    OldSetMirroringInverted((address >> 13) & 1);
    uint32_t page = (address >> 7) & 0x3F;
    uint32_t bank = page * 2 + ((address & 0x60) == 0x60 ? 1 : 0) - ((page & 0x30) == 0x30 ? 32 : 0);
    OldSetPrg16(0x8000, bank);
    OldSetPrg16(0xC000, bank + ((address & 0x20) ? 0 : 1));
    OldSetChr8(((address << 2) & 0x3F) + (value & 3));
}

void Mapper228Write(uint16_t address, uint8_t value) {
    Mapper228Apply(address, value);
}

void Mapper228Reset() {
    Mapper228Apply(0, 0);
}

void Mapper229Write(uint16_t address, uint8_t) {
    OldSetMirroringInverted((address >> 5) & 1);
    if (address & 0x1E)
        SetPrg16Both(address & 0x1F);
    else
        OldSetPrg32(0);
    OldSetChr8(address);
}

// 230 (22-in-1): a single game (UNROM-like, first 128 KiB) and a menu of others behind it.
// Reset flips between the two; R0 bit 0 set is the single game.
void Mapper230Write(uint16_t, uint8_t value) {
    if (Reg(0) & 1) {
        OldSetPrg16(0x8000, value & 7);
        return;
    }
    if (value & 0x20)
        SetPrg16Both((value & 0x1F) + 8);
    else
        OldSetPrg32(((value >> 1) & 0x0F) + 4);
    OldSetMirroring((value >> 6) & 1);
}

void Mapper230Reset() {
    Reg(0) = static_cast<uint8_t>((Reg(0) & 1) ^ 1);
    if (Reg(0)) {
        OldSetPrg16(0x8000, 0);
        OldSetPrg16(0xC000, 7);
    } else {
        OldSetPrg16(0x8000, 8);
        OldSetPrg16(0xC000, 39);
    }
    OldSetMirroring(1);
}

void Mapper231Write(uint16_t address, uint8_t) {
    uint32_t bank = (address >> 1) & 0x0F;
    if (address & 0x20)
        OldSetPrg32(bank);
    else
        SetPrg16Both(bank * 2);
    OldSetMirroringInverted((address >> 7) & 1);
}

// 232 (Camerica Quattro): R0 the 64 KiB block, R1 the 16 KiB bank inside it; $C000 holds the
// block's last bank.
void Mapper232Apply() {
    uint32_t block = (Reg(0) & 0x18) >> 1;
    OldSetPrg16(0x8000, (Reg(1) & 3) + block);
    OldSetPrg16(0xC000, block + 3);
}

void Mapper232Write(uint16_t address, uint8_t value) {
    Reg(address >= 0xA000 ? 1 : 0) = value;
    Mapper232Apply();
}

void Mapper232Reset() {
    Reg(0) = 0x18;
    Mapper232Apply();
}

}  // namespace

void Mapper41Power() {
    SetWriteHandler(0x6000, 0x67FF, Mapper41OuterWrite);
    SetWriteHandler(0x8000, 0xFFFF, Mapper41InnerWrite);
    old.reset = Mapper41Reset;
    OldSetPrg32(0);
}

void Mapper46Power() {
    SetWriteHandler(0x6000, 0x7FFF, Mapper46OuterWrite);
    SetWriteHandler(0x8000, 0xFFFF, Mapper46InnerWrite);
    OldSetMirroringInverted(0);
    OldSetPrg32(0);
}

void Mapper51Power() {
    SetReadHandler(0x6000, 0x7FFF, CartRead);
    SetWriteHandler(0x6000, 0xFFFF, Mapper51Write);
    old.restore = Mapper51Restore;
    Reg(0) = 0;
    Reg(1) = 1;
    Mapper51Apply();
}

void Mapper57Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper57Write);
}

void Mapper58Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper58Write);
    OldSetPrg32(0);
    OldSetChr8(0);
}

void Mapper60Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper60Write);
    Reg(0) = 0;
}

void Mapper61Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper61Write);
}

void Mapper62Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper62Write);
    OldSetPrg32(0);
}

void Mapper200Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper200Write);
}

void Mapper201Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper201Write);
    OldSetPrg32(0);
    OldSetChr8(0);
}

void Mapper202Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper202Write);
    SetPrg16Both(0);
    OldSetChr8(0);
}

void Mapper203Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper203Write);
    SetPrg16Both(0);
    OldSetChr8(0);
}

void Mapper225Power() {
    Mapper225Install();
}

void Mapper255Power() {
    Mapper225Install();
    for (int n = 0; n < 4; ++n) Reg(n) = 0x0F;
    OldSetPrg32(0);
    OldSetChr8(0);
}

void Mapper226Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper226Write);
    old.reset = Mapper226Reset;
    old.restore = Mapper226Restore;
    Mapper226Reset();
}

void Mapper227Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper227Write);
    old.reset = Mapper227Reset;
    old.restore = Mapper227Restore;
    Mapper227Reset();
}

void Mapper228Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper228Write);
    old.reset = Mapper228Reset;
    Mapper228Reset();
}

void Mapper229Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper229Write);
}

void Mapper230Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper230Write);
    old.reset = Mapper230Reset;
    Reg(0) = 1;
    OldSetPrg16(0x8000, 0);
    OldSetPrg16(0xC000, 7);
}

void Mapper231Power() {
    SetWriteHandler(0x8000, 0xFFFF, Mapper231Write);
    SetPrg16Both(0);
}

void Mapper232Power() {
    SetWriteHandler(0x6000, 0xFFFF, Mapper232Write);
    old.reset = Mapper232Reset;
    Mapper232Reset();
}
