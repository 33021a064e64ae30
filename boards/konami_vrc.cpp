/*
 * Handles CPU writes to $8000-$FFFF for a family of cartridge boards, turning them into bank,
 * mirroring, sound and interrupt changes. A power routine installs the write handler of its board,
 * which decodes the address and acts on the register it names. Several boards share one scanline
 * counter: their handlers set its latch and control bits, one hook advances it as CPU cycles pass,
 * and another reports how long it will stay quiet. Board registers live in old.memory.mapperBytes
 * and so travel with saved states, while the board choice and counter timing are static variables
 * set at power-on.
 */
#include "boards/konami_vrc.h"

#include <algorithm>
#include <cstdint>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "sound/expansion_chips.h"

using OldMapper::old;

namespace {

// Mapper bytes: the eight CHR registers, then the board's other registers, and the prescaler of
// the scanline counter in the last two, so that a state continues mid-line.
constexpr int kChrRegs = 0;
constexpr int kSwap = 8;       // nibble family: the PRG swap register
// Overlaps kSwap, which is harmless because a single board runs at a time and 85 has no swap
// register.
constexpr int kPrgRegs = 8;    // 85: three PRG registers
constexpr int kMirror = 11;    // 85: the mirroring register
constexpr int kVrc1Mode = 12;  // 75: the $9000 value; R0, R1 follow
constexpr int kPrescaler = 30;

// Returns a reference into the saved block, so a write through it is part of the next state. The
// index is unchecked and must stay below 32.
uint8_t& Reg(int index) {
    return old.memory.mapperBytes[index];
}

// Control bits of the scanline counter, kept in the shared enable byte.
constexpr uint8_t kEnableAfterAck = 1;
// While this bit is clear, ScanlineCycles leaves both prescaler and counter frozen.
constexpr uint8_t kEnable = 2;

// The counter steps every (threshold + 1) / multiplier cycles: 341 / 3 is about 113.67 and 455 / 4
// is 113.75. Scaling the cycles up keeps the fraction in whole numbers, so no drift builds up.
struct ScanlineCounter {
    int multiplier;     // prescaler increment per CPU cycle
    int threshold;      // steps the counter while the prescaler exceeds this
    bool reloadAlways;  // a control write reloads even when it disables
};
ScanlineCounter counter = {3, 340, false};

// Stored in two bytes, low byte first, because a resting value can be as high as the threshold,
// 340 or 454.
int Prescaler() {
    return Reg(kPrescaler) | Reg(kPrescaler + 1) << 8;
}
void SetPrescaler(int value) {
    Reg(kPrescaler) = static_cast<uint8_t>(value);
    Reg(kPrescaler + 1) = static_cast<uint8_t>(value >> 8);
}

// Adds the scaled cycles and takes off one line's worth per step. For example, 114 cycles at 3
// each make 342, which gives one step and leaves 1 for the next call. The loop is needed because
// one call may span several lines.
void ScanlineCycles(int cycles) {
    if (!(old.irqEnable & kEnable)) return;
    int prescaler = Prescaler() + cycles * counter.multiplier;
    while (prescaler > counter.threshold) {
        prescaler -= counter.threshold + 1;
        // The step after 0xFF reloads and interrupts instead of wrapping to 0. A latch of 0xF0
        // therefore gives an interrupt every 16 steps.
        if ((old.irqCounter & 0xFF) == 0xFF) {
            old.irqCounter = old.irqLatch & 0xFF;
            IrqAssert(1);
        } else {
            old.irqCounter = (old.irqCounter & 0xFF) + 1;
        }
    }
    SetPrescaler(prescaler);
}

// Cycles the prescaler and counter take before the step that interrupts.
int32_t ScanlineQuietCycles() {
    if (!(old.irqEnable & kEnable)) return INT32_MAX;
    int32_t steps = 0xFF - (old.irqCounter & 0xFF);
    // With the counter at 0xFF and an empty prescaler this is 340 / 3 = 113: 339 does not exceed
    // the threshold, but 342 after one more cycle does. Rounding down keeps the answer from
    // running past the interrupt.
    return std::max(0, (counter.threshold + (counter.threshold + 1) * steps - Prescaler()) / counter.multiplier);
}

void StartScanlineCounter(int multiplier, int threshold, bool reloadAlways) {
    counter = {multiplier, threshold, reloadAlways};
    CpuCycleHook = ScanlineCycles;
    CpuCycleHookHorizon = ScanlineQuietCycles;
}

void ScanlineControl(uint8_t v) {
    old.irqEnable = v & (kEnable | kEnableAfterAck);
    // Boards without reloadAlways keep prescaler and counter in place when the write disables
    // counting.
    if (counter.reloadAlways || (v & kEnable)) {
        SetPrescaler(0);
        old.irqCounter = old.irqLatch & 0xFF;
    }
    IrqRelease(1);
}

void ScanlineAcknowledge() {
    // Copies the after-acknowledge bit into the enable bit. Neither prescaler nor counter is
    // touched, so the spacing of later interrupts is not disturbed by how late the game
    // acknowledges.
    old.irqEnable = (old.irqEnable & kEnableAfterAck) ? (kEnable | kEnableAfterAck) : 0;
    IrqRelease(1);
}

// Nibble-register family: where each mapper's address lines land after decoding.
struct NibbleBoard {
    int mapper;
    uint16_t (*decode)(uint16_t a);
    int indexLine;                             // address line of the CHR register's low index bit
    int nibbleLine;                            // address line choosing the high nibble
    uint16_t swapFirst, swapLast, swapStep;    // swap register addresses; swapFirst 0: none
    uint16_t latchHigh, control, acknowledge;  // 0: no interrupt
};

uint16_t Decode21(uint16_t a) {
    return static_cast<uint16_t>((a | ((a >> 5) & 0x0F)) & 0xF006);
}
uint16_t Decode22(uint16_t a) {
    return a & 0xF003;
}
uint16_t Decode23(uint16_t a) {
    return static_cast<uint16_t>((a | (((a >> 2) | (a >> 4) | (a >> 6)) & 3)) & 0xF003);
}
uint16_t Decode25(uint16_t a) {
    return static_cast<uint16_t>((a & 0xF003) | ((a >> 2) & 3));
}

constexpr NibbleBoard kNibbleBoards[] = {
    {21, Decode21, 2, 1, 0x9002, 0x9006, 2, 0xF002, 0xF004, 0xF006},
    {22, Decode22, 0, 1, 0, 0, 1, 0, 0, 0},
    {23, Decode23, 1, 0, 0x9001, 0x9003, 1, 0xF001, 0xF002, 0xF003},
    {25, Decode25, 0, 1, 0x9001, 0x9001, 1, 0xF002, 0xF001, 0xF003},
};
// Not part of a saved state; StartNibbleBoard must choose the entry before NibbleWrite runs.
const NibbleBoard* nibble = &kNibbleBoards[0];

void NibbleWrite(uint16_t address, uint8_t v) {
    const NibbleBoard& board = *nibble;
    uint16_t a = board.decode(address);
    int region = a >> 12;
    if (region == 0x8) {
        // Bit 1 of the swap register decides which window this bank register controls.
        OldSetPrg8((Reg(kSwap) & 2) ? 0xC000 : 0x8000, v);
    } else if (region == 0xA) {
        OldSetPrg8(0xA000, v);
    } else if (a == 0x9000) {
        if ((v & 3) >= 2)
            OldSetOneScreen(v & 1);
        else if (board.mapper == 22)
            OldSetMirroring((v & 1) ^ 1);
        else
            OldSetMirroringInverted(v & 1);
    } else if (board.swapFirst && a >= board.swapFirst && a <= board.swapLast &&
               (a - board.swapFirst) % board.swapStep == 0) {
        // Banks trade places only when bit 1 changes. Both numbers are read first because each
        // OldSetPrg8 call overwrites its entry in prgBankList.
        if ((Reg(kSwap) ^ v) & 2) {
            uint8_t low = old.memory.prgBankList[0], high = old.memory.prgBankList[2];
            OldSetPrg8(0x8000, high);
            OldSetPrg8(0xC000, low);
        }
        Reg(kSwap) = v;
    } else if (region >= 0xB && region <= 0xE) {
        // On mapper 23, $C003 gives index 2 * 1 + 1 = 3, the page at $0C00, and selects the high
        // nibble. Writing 5 there turns a register of 0x12 into 0x52.
        int index = 2 * (region - 0xB) + ((a >> board.indexLine) & 1);
        uint8_t& reg = Reg(kChrRegs + index);
        reg = ((a >> board.nibbleLine) & 1) ? static_cast<uint8_t>((reg & 0x0F) | (v & 0x0F) << 4)
                                            : static_cast<uint8_t>((reg & 0xF0) | (v & 0x0F));
        // The page is remapped after each half, so between two writes it shows a bank made of one
        // new and one old nibble. Mapper 22 drops the lowest bit: 0x0B selects bank 5.
        OldSetChr1(index * 0x400, board.mapper == 22 ? reg >> 1 : reg);
    } else if (region == 0xF && board.control) {
        if (a == 0xF000 || a == board.latchHigh) {
            old.irqLatch = a == 0xF000 ? (old.irqLatch & 0xF0) | (v & 0x0F) : (old.irqLatch & 0x0F) | (v & 0x0F) << 4;
            if (board.mapper == 23) IrqRelease(1);
        } else if (a == board.control) {
            ScanlineControl(v);
        } else if (a == board.acknowledge) {
            ScanlineAcknowledge();
        }
    }
}

void StartNibbleBoard(int mapper) {
    for (const NibbleBoard& board : kNibbleBoards)
        if (board.mapper == mapper) nibble = &board;
    SetWriteHandler(0x8000, 0xFFFF, NibbleWrite);
    if (mapper == 21)
        StartScanlineCounter(4, 454, true);
    else if (mapper != 22)
        StartScanlineCounter(3, 340, true);
}

// VRC6; 26 has address lines 0 and 1 swapped.
bool vrc6LinesSwapped = false;

void Vrc6Write(uint16_t address, uint8_t v) {
    uint16_t a = address;
    if (vrc6LinesSwapped) a = static_cast<uint16_t>((a & ~3) | (a & 1) << 1 | (a >> 1 & 1));
    a &= 0xF003;
    int region = a >> 12;
    if (region == 0x8) {
        OldSetPrg16(0x8000, v);
    } else if (a == 0xB003) {
        // This test must come before the sound range below, which also covers $B003. Values other
        // than these four leave the mirroring alone.
        switch (v & 0x0F) {
            case 0: OldSetMirroring(1); break;
            case 4: OldSetMirroring(0); break;
            case 8: OldSetOneScreen(0); break;
            case 12: OldSetOneScreen(1); break;
            default: break;
        }
    } else if (region == 0xC) {
        OldSetPrg8(0xC000, v);
    } else if (region == 0xD || region == 0xE) {
        // $E002 gives page 4 + 2 = 6, mapped at $1800.
        OldSetChr1(((region - 0xD) * 4 + (a & 3)) * 0x400, v);
    } else if (a == 0xF000) {
        old.irqLatch = v;
    } else if (a == 0xF001) {
        ScanlineControl(v);
    } else if (a == 0xF002) {
        ScanlineAcknowledge();
    } else if (region >= 0x9 && region <= 0xB) {
        Vrc6SoundWrite(a, v);
    }
}

void StartVrc6(bool linesSwapped) {
    vrc6LinesSwapped = linesSwapped;
    SetWriteHandler(0x8000, 0xFFFF, Vrc6Write);
    StartScanlineCounter(3, 340, false);
    Vrc6SoundPower();
}

// VRC7 maps with the plain banking calls and keeps its own registers.
void Vrc7Apply() {
    static constexpr uint16_t kPrgSlots[3] = {0x8000, 0xA000, 0xC000};
    for (int i = 0; i < 3; ++i) SetPrg8(kPrgSlots[i], Reg(kPrgRegs + i));
    for (int page = 0; page < 8; ++page) SetChr1(page * 0x400, Reg(kChrRegs + page));
    static constexpr int kModes[4] = {1, 0, 2, 3};
    SetMirroring(kModes[Reg(kMirror) & 3]);
}

// Has to run after the common restore: the writes here bypass the recorded bank lists, so those
// still describe the power-on banks.
void Vrc7Restore(int) {
    Vrc7Apply();
}

void Vrc7Write(uint16_t address, uint8_t v) {
    uint16_t a = static_cast<uint16_t>((address | (address & 8) << 1) & 0xF010);
    int region = a >> 12;
    if (a == 0x8000 || a == 0x8010 || a == 0x9000) {
        int index = a == 0x9000 ? 2 : (a >> 4) & 1;
        Reg(kPrgRegs + index) = v;
        SetPrg8(0x8000 + index * 0x2000, v);
    } else if (region >= 0xA && region <= 0xD) {
        int page = ((a >> 4) & 1) + 2 * (region - 0xA);
        Reg(kChrRegs + page) = v;
        SetChr1(page * 0x400, v);
    } else if (a == 0xE000) {
        Reg(kMirror) = v;
        static constexpr int kModes[4] = {1, 0, 2, 3};
        SetMirroring(kModes[v & 3]);
    } else if (a == 0xE010) {
        old.irqLatch = v;
    } else if (a == 0xF000) {
        ScanlineControl(v);
    } else if (a == 0xF010) {
        ScanlineAcknowledge();
    } else if (a == 0x9010) {
        // Both sound ports decode to $9010, so the undecoded address is passed on to keep them
        // apart.
        Vrc7SoundWrite(address, v);  // $9010 address latch, $9030 data
    }
}

// VRC3: a 16-bit timer set a nibble at a time, counting CPU cycles up.
void Vrc3Cycles(int cycles) {
    if (!old.irqEnable) return;
    old.irqCounter += cycles;
    // Fires on reaching 0xFFFF: a count of 0xFFF0 interrupts after 15 cycles. Clearing the enable
    // makes it a single shot until $C000 is written again.
    if (old.irqCounter > 0xFFFE) {
        old.irqCounter &= 0xFFFF;
        old.irqEnable = 0;
        IrqAssert(1);
    }
}

void Vrc3Write(uint16_t address, uint8_t v) {
    // A write to any register of this board drops the interrupt, even where the address has no
    // other effect.
    IrqRelease(1);
    int region = address >> 12;
    if (region >= 0x8 && region <= 0xB) {
        int shift = (region - 0x8) * 4;
        // Replaces one nibble of the running count; there is no separate latch. A write of 0xA to
        // $9000 turns 0x1234 into 0x12A4.
        old.irqCounter = (old.irqCounter & ~(0x0F << shift) & 0xFFFF) | (v & 0x0F) << shift;
    } else if (region == 0xC) {
        old.irqEnable = v & 2;
    } else if (region == 0xF) {
        OldSetPrg16(0x8000, v);
    }
}

// VRC1: 4 KiB CHR banks whose fifth bit sits in the mirroring register.
void Vrc1ApplyChr() {
    uint8_t mode = Reg(kVrc1Mode);
    // Bits 1 and 2 of the mode each become bank bit 4: a register of 5 with mode bit 1 set selects
    // bank 21. Recombining on every write makes the order of register writes irrelevant.
    OldSetChr4(0x0000, Reg(kVrc1Mode + 1) + ((mode & 2) << 3));
    OldSetChr4(0x1000, Reg(kVrc1Mode + 2) + ((mode & 4) << 2));
}

void Vrc1Write(uint16_t address, uint8_t v) {
    switch (address >> 12) {
        case 0x8: OldSetPrg8(0x8000, v); break;
        case 0xA: OldSetPrg8(0xA000, v); break;
        case 0xC: OldSetPrg8(0xC000, v); break;
        case 0x9:
            OldSetMirroringInverted(v & 1);
            Reg(kVrc1Mode) = v;
            Vrc1ApplyChr();
            break;
        case 0xE:
            Reg(kVrc1Mode + 1) = v & 0x0F;
            Vrc1ApplyChr();
            break;
        case 0xF:
            Reg(kVrc1Mode + 2) = v & 0x0F;
            Vrc1ApplyChr();
            break;
        default: break;
    }
}

void Write151(uint16_t address, uint8_t v) {
    switch (address >> 12) {
        case 0x8: OldSetPrg8(0x8000, v); break;
        case 0xA: OldSetPrg8(0xA000, v); break;
        case 0xC: OldSetPrg8(0xC000, v); break;
        case 0xE: OldSetChr4(0x0000, v); break;
        case 0xF: OldSetChr4(0x1000, v); break;
        default: break;
    }
}

}  // namespace

void Mapper21Power() {
    StartNibbleBoard(21);
}
void Mapper22Power() {
    StartNibbleBoard(22);
}
void Mapper23Power() {
    StartNibbleBoard(23);
}
void Mapper25Power() {
    StartNibbleBoard(25);
}
void Mapper24Power() {
    StartVrc6(false);
}
void Mapper26Power() {
    StartVrc6(true);
}

void Mapper85Power() {
    // Without CHR ROM the old-style CHR RAM is banked in 1 KiB pages as chip 0.
    if (!old.hasChrRom) SetupChrChip(0, old.memory.chrRam, sizeof old.memory.chrRam, true);
    // The registers start as the common set-up left the banks.
    for (int i = 0; i < 3; ++i) Reg(kPrgRegs + i) = old.memory.prgBankList[i];
    for (int page = 0; page < 8; ++page) Reg(kChrRegs + page) = static_cast<uint8_t>(page);
    // Works backwards through the mode table of Vrc7Apply: horizontal (0) is produced by register
    // value 1.
    Reg(kMirror) = old.mirroring == 0 ? 1 : 0;
    Vrc7Apply();
    old.restore = Vrc7Restore;
    SetWriteHandler(0x8000, 0xFFFF, Vrc7Write);
    StartScanlineCounter(3, 340, false);
    Vrc7SoundPower();
}

void Mapper73Power() {
    SetWriteHandler(0x8000, 0xFFFF, Vrc3Write);
    CpuCycleHook = Vrc3Cycles;
}

void Mapper75Power() {
    SetWriteHandler(0x8000, 0xFFFF, Vrc1Write);
}

void Mapper151Power() {
    SetWriteHandler(0x8000, 0xFFFF, Write151);
}
