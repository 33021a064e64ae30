#include "boards/discrete.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/ppu.h"
#include "features/state_sections.h"
#include "media/ines.h"

using OldMapper::old;

namespace {

// The CHR RAM of 13 and 96, the blank CHR block of 185, the first MiB of PRG of 235.
constexpr int kOwnChip = 16;
constexpr int kSecondMibChip = 18;  // 235
constexpr uint32_t kMib = 0x100000;

struct WriteRange {
    uint16_t first;
    uint16_t last;
    WriteHandler write;  // null: no range
};

// What a latch board does at power-on beyond installing its handlers.
enum LatchFlags : int {
    kLatch = 1 << 0,          // "LATC" holds the last value written
    kPowerPrgFirst = 1 << 1,  // 32 KiB bank 0 at $8000
    kPowerPrgLast = 1 << 2,   // the last 32 KiB at $8000
    kPowerLowLast = 1 << 3,   // the last 16 KiB at $8000 too
    kPowerScreen0 = 1 << 4,   // single-screen on nametable 0
};

struct LatchBoard {
    int mapper;
    WriteRange ranges[2];
    int flags;
    void (*power)();  // the rest of the power-on set-up, or null
};

struct State {
    const LatchBoard* board;  // the latch board powered last
    uint8_t latch;            // "LATC"
    uint8_t lava;             // 96: the nametable (0-3) the PPU fetched from last; picks $0000, "LAVA"
    WriteHandler portWrite;   // 99: the $4016 handler our takeover passes writes on to
};
State discrete;

uint8_t& MapperByte(int index) {
    return old.memory.mapperBytes[index];
}

void Ignore(uint16_t, uint8_t) {}

// Latch boards: V the value written, A the address.
void Write2(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, v);
}
void Write3(uint16_t, uint8_t v) {
    OldSetChr8(v);
}
void Write7(uint16_t, uint8_t v) {
    OldSetPrg32(v & 0x0F);
    OldSetOneScreen((v >> 4) & 1);
}
void Write8(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, (v >> 3) & 0x1F);
    OldSetChr8(v & 7);
}
void Write11(uint16_t, uint8_t v) {
    OldSetPrg32(v & 0x0F);
    OldSetChr8((v >> 4) & 0x0F);
}
// 66 and 140: CHR in the low nibble, PRG in the high one.
void Write66(uint16_t, uint8_t v) {
    OldSetChr8(v & 0x0F);
    OldSetPrg32((v >> 4) & 0x0F);
}
void Write70(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, (v >> 4) & 0x0F);
    OldSetChr8(v & 0x0F);
}
void Write152(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, (v >> 4) & 7);
    OldSetChr8(v & 0x0F);
    OldSetOneScreen((v >> 7) & 1);
}
void Write78(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, v & 7);
    OldSetChr8((v >> 4) & 0x0F);
    OldSetOneScreen((v >> 3) & 1);
}
void Write87(uint16_t, uint8_t v) {
    OldSetChr8((v >> 1) & 0x7F);
}
void Write93(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, (v >> 4) & 0x0F);
    OldSetMirroringInverted(v & 1);
}
void Write94(uint16_t, uint8_t v) {
    OldSetPrg16(0x8000, (v >> 2) & 0x3F);
}
// The PRG bit comes from the ROM byte at the written address, not from the value.
void Write144(uint16_t a, uint8_t v) {
    OldSetPrg32(GetReadHandler(a)(a) & 1);
    OldSetChr8((v >> 4) & 7);
}
void Write180(uint16_t, uint8_t v) {
    OldSetPrg16(0xC000, v);
}
void Write184(uint16_t, uint8_t v) {
    OldSetChr4(0x0000, v);
    OldSetChr4(0x1000, (v >> 4) & 0x0F);
}
void Write86(uint16_t, uint8_t v) {
    OldSetChr8((v & 3) + ((v >> 4) & 4));
    OldSetPrg32((v >> 4) & 3);
}
void Write89(uint16_t, uint8_t v) {
    OldSetChr8((v & 7) + ((v >> 4) & 8));
    OldSetPrg16(0x8000, (v >> 4) & 7);
    OldSetOneScreen((v >> 3) & 1);
}
// Bits 6-7: 1 horizontal, 2 vertical; 0 and 3 leave the mirroring alone.
void Write97(uint16_t, uint8_t v) {
    OldSetPrg16(0xC000, v & 0x0F);
    if (v >= 64 && v < 128) OldSetMirroring(0);
    if (v >= 128 && v < 192) OldSetMirroring(1);
}
void Write107(uint16_t, uint8_t v) {
    OldSetPrg32((v >> 1) & 3);
    OldSetChr8(v & 7);
}
void Write113Low(uint16_t, uint8_t v) {
    OldSetPrg32((v >> 3) & 7);
    OldSetChr8(v & 7);
}
void Write113High(uint16_t, uint8_t v) {
    OldSetPrg32(v & 7);
}
void Write79(uint16_t a, uint8_t v) {
    if (a == 0x4100) OldSetPrg32((v >> 3) & 1);
    OldSetChr8(v);
}
void Write240(uint16_t, uint8_t v) {
    OldSetPrg32((v >> 4) & 0x0F);
    OldSetChr8(v & 0x0F);
}
void Write241(uint16_t, uint8_t v) {
    OldSetPrg32(v);
}
void Write242(uint16_t a, uint8_t v) {
    OldSetPrg32((a >> 3) & 0x0F);
    switch (v & 3) {
        case 0: OldSetMirroringInverted(0); break;
        case 1: OldSetMirroringInverted(1); break;
        case 2: OldSetOneScreen(0); break;
        case 3: OldSetOneScreen(1); break;
    }
}
void Write71(uint16_t a, uint8_t v) {
    if (a >= 0x9000 && a <= 0x9FFF) OldSetOneScreen((v >> 4) & 1);
    if (a >= 0xC000) OldSetPrg16(0x8000, v);
}
void Write34(uint16_t a, uint8_t v) {
    switch (a) {
        case 0x7FFE: OldSetChr4(0x0000, v); break;
        case 0x7FFF: OldSetChr4(0x1000, v); break;
        default: OldSetPrg32(v); break;  // $7FFD and $8000-$FFFF
    }
}
void Write156(uint16_t a, uint8_t v) {
    if (a <= 0xC003) OldSetChr1((a & 3) * 0x400, v);
    if (a >= 0xC008 && a <= 0xC00B) OldSetChr1(0x1000 + (a & 3) * 0x400, v);
    if (a == 0xC010) OldSetPrg16(0x8000, v);
}
void Write193(uint16_t a, uint8_t v) {
    switch (a & 3) {
        case 0: OldSetChr4(0x0000, (v >> 2) & 0x3F); break;
        case 1: OldSetChr2(0x1000, v >> 1); break;
        case 2: OldSetChr2(0x1800, v >> 1); break;
        case 3: OldSetPrg8(0x8000, v); break;
    }
}
void Write246(uint16_t a, uint8_t v) {
    uint16_t decoded = a & 0xF007;
    if (decoded >= 0x6000 && decoded <= 0x6003) OldSetPrg8(0x8000 + (decoded & 3) * 0x2000, v);
    if (decoded >= 0x6004 && decoded <= 0x6007) OldSetChr2((decoded & 3) * 0x800, v);
}
void Write244Prg(uint16_t a, uint8_t) {
    OldSetPrg32((a - 1) & 3);
}
void Write244Chr(uint16_t a, uint8_t) {
    OldSetChr8((a + 3) & 7);
}
// Bit 7 latches PRG, bit 6 CHR; a write with neither changes nothing.
void Write72(uint16_t, uint8_t v) {
    if (v & 0x80) OldSetPrg16(0x8000, v & 0x0F);
    if (v & 0x40) OldSetChr8(v & 0x0F);
}
void Write77(uint16_t, uint8_t v) {
    OldSetPrg32(v & 7);
    OldSetChr2(0x0000, (v >> 4) & 0x0F);
}
// The register is picked by address bits 4-7, and the bank is the address's low nibble.
void Write92(uint16_t a, uint8_t) {
    int k = (a >> 4) & 0x0F;
    if (a < 0x9000) {
        if (k == 0x0B) OldSetPrg16(0xC000, a & 0x0F);
        if (k == 0x07) OldSetChr8(a & 0x0F);
    } else {
        if (k == 0x0D) OldSetPrg16(0xC000, a & 0x0F);
        if (k == 0x0E) OldSetChr8(a & 0x0F);
    }
}

// 77: the CHR ROM covers only $0000-$07FF; the rest of the pattern space is CHR RAM.
void MapChrRam77() {
    for (uint32_t page = 2; page < 8; ++page) OldSetChrRam1(page * 0x400, page);
}
void Restore77(int) {
    SetPrg32(0x8000, old.memory.prgBankList[0] >> 2);
    SetChr2(0x0000, old.chrBankList[0] >> 1);
    MapChrRam77();
}
void Power77() {
    MapChrRam77();
    // Without CHR ROM the common set-up has registered it already.
    if (old.hasChrRom) AddStateFields(old.memory.chrRam, sizeof old.memory.chrRam, false, "CHRR");
    old.restore = Restore77;
}
// The mirroring byte is cleared at power; it is applied too, so that the nametables in effect
// until the first write are the ones a restore brings back.
void Power89() {
    old.mirroring = 0;
    SetMirroring(0);
}
uint8_t Read241(uint16_t) {
    return 0x50;
}
void Power241() {
    SetReadHandler(0x4020, 0x5FFF, Read241);
}
void Power193() {
    SetReadHandler(0x4018, 0x7FFF, nullptr);  // open bus
}

constexpr WriteRange kRom = {0x8000, 0xFFFF, nullptr};

constexpr WriteRange Rom(WriteHandler write) {
    return {kRom.first, kRom.last, write};
}
constexpr WriteRange Range(uint16_t first, uint16_t last, WriteHandler write) {
    return {first, last, write};
}

// clang-format off
const LatchBoard kLatchBoards[] = {
    {2,   {Rom(Write2)},                                 kLatch, nullptr},
    {3,   {Rom(Write3)},                                 kLatch, nullptr},
    {7,   {Rom(Write7)},                                 kLatch | kPowerScreen0 | kPowerPrgFirst, nullptr},
    {8,   {Rom(Write8)},                                 kPowerPrgFirst, nullptr},
    {11,  {Rom(Write11)},                                kLatch | kPowerPrgFirst, nullptr},
    {66,  {Range(0x6000, 0xFFFF, Write66)},              kLatch | kPowerPrgFirst, nullptr},
    {140, {Range(0x6000, 0x7FFF, Write66)},              kPowerPrgFirst, nullptr},
    {70,  {Range(0x6000, 0xFFFF, Write70)},              kLatch, nullptr},
    {152, {Range(0x6000, 0xFFFF, Write152)},             kLatch | kPowerScreen0, nullptr},
    {78,  {Rom(Write78)},                                kLatch, nullptr},
    {87,  {Range(0x6000, 0xFFFF, Write87)},              kLatch, nullptr},
    {93,  {Rom(Write93)},                                kLatch, nullptr},
    {94,  {Rom(Write94)},                                kLatch, nullptr},
    {144, {Rom(Write144)},                               kLatch | kPowerPrgFirst, nullptr},
    {180, {Rom(Write180)},                               0, nullptr},
    {184, {Range(0x6000, 0xFFFF, Write184)},             0, nullptr},
    {86,  {Range(0x6000, 0x6FFF, Write86)},              0, nullptr},
    {89,  {Rom(Write89)},                                0, Power89},
    {97,  {Rom(Write97)},                                kPowerLowLast, nullptr},
    {107, {Rom(Write107)},                               0, nullptr},
    {113, {Range(0x4020, 0x7FFF, Write113Low), Rom(Write113High)}, kPowerPrgFirst, nullptr},
    {79,  {Range(0x4020, 0x5FFF, Write79), Rom(Write79)}, kPowerPrgLast, nullptr},
    {240, {Range(0x4020, 0x5FFF, Write240), Rom(Ignore)}, 0, nullptr},
    {241, {Range(0x5000, 0x5FFF, Ignore), Rom(Write241)}, kPowerPrgFirst, Power241},
    {242, {Rom(Write242)},                               kPowerPrgFirst, nullptr},
    {71,  {Range(0x4020, 0xFFFF, Write71)},              0, nullptr},
    {34,  {Range(0x7FFD, 0xFFFF, Write34)},              kPowerPrgFirst, nullptr},
    {156, {Range(0xC000, 0xC010, Write156)},             kPowerScreen0, nullptr},
    {193, {Range(0x4018, 0x7FFF, Write193)},             kPowerPrgLast, Power193},
    {246, {Range(0x4020, 0x67FF, Write246), Rom(Write246)}, 0, nullptr},
    {244, {Range(0x8065, 0x80A4, Write244Prg), Range(0x80A5, 0x80E4, Write244Chr)}, kPowerPrgFirst, nullptr},
    {83,  {},                                            0, nullptr},
    {72,  {Range(0x6000, 0xFFFF, Write72)},              0, nullptr},
    {77,  {Range(0x6000, 0xFFFF, Write77)},              kPowerPrgFirst, Power77},
    {92,  {Rom(Write92)},                                0, nullptr},
};
// clang-format on

void LatchBoardWrite(uint16_t address, uint8_t value) {
    const LatchBoard* board = discrete.board;
    if (!board) return;
    for (const WriteRange& range : board->ranges) {
        if (!range.write || address < range.first || address > range.last) continue;
        if (board->flags & kLatch) discrete.latch = value;
        range.write(address, value);
        return;
    }
}

void StartLatchBoard(int mapper) {
    const LatchBoard* board = nullptr;
    for (const LatchBoard& row : kLatchBoards)
        if (row.mapper == mapper) board = &row;
    discrete.board = board;
    if (!board) return;
    for (const WriteRange& range : board->ranges)
        if (range.write) SetWriteHandler(range.first, range.last, LatchBoardWrite);
    discrete.latch = 0;
    if (board->flags & kLatch) AddStateFields(&discrete.latch, 1, false, "LATC");
    if (board->flags & kPowerPrgFirst) OldSetPrg32(0);
    if (board->flags & kPowerPrgLast) OldSetPrg32(~0u);
    if (board->flags & kPowerLowLast) OldSetPrg16(0x8000, ~0u);
    if (board->flags & kPowerScreen0) OldSetOneScreen(0);
    if (board->power) board->power();
}

// 13 (CPROM): 16 KiB of CHR RAM, the first 4 KiB fixed, the second switched.
void Apply13() {
    SetChr4r(kOwnChip, 0x0000, 0);
    SetChr4r(kOwnChip, 0x1000, discrete.latch & 3);
    SetPrg32(0x8000, (discrete.latch >> 4) & 3);
}
void Write13(uint16_t, uint8_t v) {
    discrete.latch = v;
    Apply13();
}
void Restore13(int) {
    Apply13();
}

// 96: 32 KiB of CHR RAM; the 4 KiB at $0000 follows the nametable the PPU last fetched from.
void Apply96() {
    SetPrg32(0x8000, discrete.latch & 3);
    SetChr4r(kOwnChip, 0x0000, (discrete.latch & 4) + discrete.lava);
    SetChr4r(kOwnChip, 0x1000, (discrete.latch & 4) + 3);
}
void Write96(uint16_t, uint8_t v) {
    discrete.latch = v;
    Apply96();
}
void Fetch96(uint32_t address) {
    if ((address & 0x3000) != 0x2000) return;
    uint8_t lava = static_cast<uint8_t>((address >> 8) & 3);
    if (lava == discrete.lava) return;  // the same bank is mapped already
    discrete.lava = lava;
    SetChr4r(kOwnChip, 0x0000, (discrete.latch & 4) + lava);
}
void Restore96(int) {
    discrete.lava &= 3;
    Apply96();
    SetMirroring(2);
}

// 15: R0 the value, R1 the mode from address bits 0-1; f swaps the two 8 KiB halves of a bank.
void Apply15() {
    uint32_t r0 = MapperByte(0);
    uint32_t mode = MapperByte(1) & 3;
    SetMirroring(r0 & 0x40 ? 0 : 1);
    uint32_t b = r0 & 0x7F;
    uint32_t f = r0 >> 7;
    for (uint32_t slot = 0; slot < 4; ++slot) {
        uint32_t bank;
        if (mode == 0) {
            bank = (2 * b + slot) ^ f;
        } else if (mode == 2) {
            bank = ((r0 << 1) & 0xFF) + f;
        } else {
            uint32_t d = mode == 1 && slot >= 2 ? 127 : b;
            bank = (slot & 1) + ((2 * d) ^ f);
        }
        SetPrg8(0x8000 + slot * 0x2000, bank);
    }
}
void Write15(uint16_t a, uint8_t v) {
    MapperByte(0) = v;
    MapperByte(1) = a & 3;
    Apply15();
}
void Restore15(int) {
    Apply15();
}

// 59: the latched address is kept in mapper bytes 0-1 so that a state carries it.
uint16_t Latched59() {
    return static_cast<uint16_t>(MapperByte(0) | MapperByte(1) << 8);
}
uint8_t Read59(uint16_t a) {
    return Latched59() & 0x100 ? 0 : CartRead(a);
}
// Recorded bank calls, so that a state load restores the banks.
void Write59(uint16_t a, uint8_t) {
    OldSetPrg32((a >> 4) & 7);
    OldSetChr8(a & 7);
    OldSetMirroring((a >> 3) & 1);
    MapperByte(0) = a & 0xFF;
    MapperByte(1) = a >> 8;
}

// 99: bit 2 of the controller strobe selects both the CHR and the first 8 KiB of PRG.
void Write99(uint16_t a, uint8_t v) {
    uint32_t half = (v >> 2) & 1;
    OldSetChr8(half);
    if (discrete.portWrite) discrete.portWrite(a, v);
    OldSetPrg8(0x8000, 4 * half);
}

// 185: CHR ROM enabled by the right value, otherwise the pattern space reads 0xFF.
void Apply185() {
    uint8_t r0 = MapperByte(0);
    bool enabled;
    uint32_t bank = 0;
    if (Ines::ines.chrUnits <= 1) {
        enabled = (r0 & 3) == 1;
    } else {
        enabled = (r0 & 2) != 0;
        bank = r0 & 1;
    }
    if (enabled)
        OldSetChr8(bank);
    else
        SetChr8r(kOwnChip, 0);
}
void Write185(uint16_t, uint8_t v) {
    MapperByte(0) = v;
    Apply185();
}
void Restore185(int) {
    Apply185();
}

// 234: R0 the outer bank, written once until reset; R1 the inner bank. Reads latch as well.
constexpr uint16_t kOuter234First = 0xFF80, kOuter234Last = 0xFF9F;
constexpr uint16_t kInner234First = 0xFFE8, kInner234Last = 0xFFF7;

void Apply234() {
    uint32_t r0 = MapperByte(0);
    uint32_t r1 = MapperByte(1);
    if (r0 & 0x40) {
        OldSetPrg32((r0 & 0x0E) + (r1 & 1));
        OldSetChr8(((r0 & 0x0E) << 2) + ((r1 >> 4) & 7));
    } else {
        OldSetPrg32(r0 & 0x0F);
        OldSetChr8(((r0 << 2) & 0x3F) + ((r1 >> 4) & 3));
    }
}
void Latch234(uint16_t a, uint8_t v) {
    if (a >= kOuter234First && a <= kOuter234Last) {
        if (MapperByte(0) != 0) return;
        MapperByte(0) = v;
        OldSetMirroringInverted((v >> 7) & 1);
        Apply234();
    } else if (a >= kInner234First && a <= kInner234Last) {
        MapperByte(1) = v;
        Apply234();
    }
}
uint8_t Read234(uint16_t a) {
    uint8_t v = CartRead(a);
    Latch234(a, v);
    return v;
}
void Reset234() {
    MapperByte(0) = 0;
    MapperByte(1) = 0;
    Apply234();
    OldSetMirroringInverted(0);
}
void Restore234(int) {
    Apply234();
    OldSetMirroringInverted((MapperByte(0) >> 7) & 1);
}

// 235: up to 2 MiB of PRG in two 1 MiB chips picked by address bits 8-9; the address written is
// kept in mapper bytes 0-1 (0: none since power) so that a state carries it.
void Apply235(uint16_t a) {
    if (a & 0x0400)
        OldSetOneScreen(0);
    else
        SetMirroring(a & 0x2000 ? 0 : 1);
    int chip = kOwnChip + ((a >> 8) & 3);
    if (a & 0x0800) {
        uint32_t bank = ((a << 1) & 0x3E) + ((a >> 12) & 1);
        SetPrg16r(chip, 0x8000, bank);
        SetPrg16r(chip, 0xC000, bank);
    } else {
        SetPrg32r(chip, 0x8000, a & 0x1F);
    }
}
void Write235(uint16_t a, uint8_t) {
    MapperByte(0) = a & 0xFF;
    MapperByte(1) = a >> 8;
    Apply235(a);
}
void Restore235(int) {
    uint16_t a = static_cast<uint16_t>(MapperByte(0) | MapperByte(1) << 8);
    if (a)
        Apply235(a);
    else
        SetPrg32r(kOwnChip, 0x8000, 0);
}

}  // namespace

void Mapper2Power() {
    StartLatchBoard(2);
}
void Mapper3Power() {
    StartLatchBoard(3);
}
void Mapper7Power() {
    StartLatchBoard(7);
}
void Mapper8Power() {
    StartLatchBoard(8);
}
void Mapper11Power() {
    StartLatchBoard(11);
}
void Mapper34Power() {
    StartLatchBoard(34);
}
void Mapper66Power() {
    StartLatchBoard(66);
}
void Mapper70Power() {
    StartLatchBoard(70);
}
void Mapper71Power() {
    StartLatchBoard(71);
}
void Mapper72Power() {
    StartLatchBoard(72);
}
void Mapper77Power() {
    StartLatchBoard(77);
}
void Mapper78Power() {
    StartLatchBoard(78);
}
void Mapper79Power() {
    StartLatchBoard(79);
}
void Mapper83Power() {
    StartLatchBoard(83);
}
void Mapper86Power() {
    StartLatchBoard(86);
}
void Mapper87Power() {
    StartLatchBoard(87);
}
void Mapper89Power() {
    StartLatchBoard(89);
}
void Mapper92Power() {
    StartLatchBoard(92);
}
void Mapper93Power() {
    StartLatchBoard(93);
}
void Mapper94Power() {
    StartLatchBoard(94);
}
void Mapper97Power() {
    StartLatchBoard(97);
}
void Mapper107Power() {
    StartLatchBoard(107);
}
void Mapper113Power() {
    StartLatchBoard(113);
}
void Mapper140Power() {
    StartLatchBoard(140);
}
void Mapper144Power() {
    StartLatchBoard(144);
}
void Mapper152Power() {
    StartLatchBoard(152);
}
void Mapper156Power() {
    StartLatchBoard(156);
}
void Mapper180Power() {
    StartLatchBoard(180);
}
void Mapper184Power() {
    StartLatchBoard(184);
}
void Mapper193Power() {
    StartLatchBoard(193);
}
void Mapper240Power() {
    StartLatchBoard(240);
}
void Mapper241Power() {
    StartLatchBoard(241);
}
void Mapper242Power() {
    StartLatchBoard(242);
}
void Mapper244Power() {
    StartLatchBoard(244);
}
void Mapper246Power() {
    StartLatchBoard(246);
}

void Mapper13Power() {
    SetupChrChip(kOwnChip, old.memory.extraRam, 0x4000, true);
    AddStateFields(old.memory.extraRam, 0x4000, false, "CHRR");
    AddStateFields(&discrete.latch, 1, false, "LATC");
    SetWriteHandler(0x8000, 0xFFFF, Write13);
    StateRestoreHook = Restore13;
    discrete.latch = 0;
    Apply13();
}

void Mapper96Power() {
    SetupChrChip(kOwnChip, old.memory.extraRam, sizeof old.memory.extraRam, true);
    AddStateFields(&discrete.latch, 1, false, "LATC");
    AddStateFields(&discrete.lava, 1, false, "LAVA");
    SetWriteHandler(0x8000, 0xFFFF, Write96);
    PpuAddressHook = Fetch96;
    StateRestoreHook = Restore96;
    discrete.latch = 0;
    discrete.lava = 0;
    Apply96();
    SetMirroring(2);
}

void Mapper15Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write15);
    StateRestoreHook = Restore15;
    MapperByte(0) = 0;
    MapperByte(1) = 0;
    Apply15();
}

void Mapper59Power() {
    SetReadHandler(0x8000, 0xFFFF, Read59);
    SetWriteHandler(0x8000, 0xFFFF, Write59);
    OldSetPrg32(0);
}

void Mapper99Power() {
    // A second power-on without the ports re-installing theirs must not chain us to ourselves.
    WriteHandler previous = GetWriteHandler(0x4016);
    if (previous != Write99) discrete.portWrite = previous;
    SetWriteHandler(0x4016, 0x4016, Write99);
    OldSetPrg32(0);
}

void Mapper185Power() {
    memset(old.memory.extraRam, 0xFF, 0x2000);
    SetupChrChip(kOwnChip, old.memory.extraRam, 0x2000, false);
    SetWriteHandler(0x8000, 0xFFFF, Write185);
    old.restore = Restore185;
    MapperByte(0) = 0;
    Apply185();
}

void Mapper234Power() {
    SetReadHandler(0x6000, 0x7FFF, nullptr);  // open bus
    SetWriteHandler(0x6000, 0x7FFF, nullptr);
    SetReadHandler(kOuter234First, kOuter234Last, Read234);
    SetReadHandler(kInner234First, kInner234Last, Read234);
    SetWriteHandler(kOuter234First, kOuter234Last, Latch234);
    SetWriteHandler(kInner234First, kInner234Last, Latch234);
    old.reset = Reset234;
    StateRestoreHook = Restore234;
    Reset234();
}

void Mapper235Power() {
    const Ines::State& ines = Ines::ines;
    uint32_t size = ines.prg ? static_cast<uint32_t>(ines.prgUnits) * Ines::kPrgUnit : 0;
    // Each chip only as large as the image behind it, so no bank can reach past the PRG.
    SetupPrgChip(kOwnChip, ines.prg, std::min(size, kMib), false);
    SetupPrgChip(kOwnChip + 1, nullptr, 0, false);
    if (size > kMib)
        SetupPrgChip(kSecondMibChip, ines.prg + kMib, std::min(size - kMib, kMib), false);
    else
        SetupPrgChip(kSecondMibChip, nullptr, 0, false);
    SetupPrgChip(kOwnChip + 3, nullptr, 0, false);
    SetReadHandler(0x8000, 0xFFFF, CartReadOpenBus);
    SetWriteHandler(0x8000, 0xFFFF, Write235);
    old.restore = Restore235;
    MapperByte(0) = 0;
    MapperByte(1) = 0;
    SetPrg32r(kOwnChip, 0x8000, 0);
}
