/*
 * Emulates the MMC3 core that the plain boards use as it is and variant boards extend. An init
 * function allocates memory, registers the saved fields and installs the hooks; the power hook
 * then installs the CPU handlers, maps RAM and resets the registers. Bank and mirroring writes
 * change the one shared state and reach the address space through its wrap pointers. The scanline
 * hook clocks the interrupt counter, and loading a state rebuilds the mapping from the saved
 * registers.
 */
#include "boards/mmc3.h"

#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cpu.h"
#include "core/log.h"
#include "core/ppu.h"
#include "features/cheats.h"
#include "features/state_sections.h"

namespace Mmc3 {
State mmc3;
}

using Mmc3::mmc3;

namespace {

constexpr uint32_t kWorkRamBase = 0x6000;
constexpr uint32_t kSmallWorkRamBase = 0x7000;  // HKROM's 1 KiB, mirrored up to $7FFF
// Must stay a power of two, since size minus one is the address mask. The size also marks HKROM's
// RAM when the chip is set up and mapped.
constexpr uint32_t kSmallWorkRamSize = 0x400;
constexpr uint32_t kBoardChrRamSize = 0x2000;

// After masking by the chip size these are the last two 8 KiB banks.
constexpr uint32_t kSecondLastBank = 254;
constexpr uint32_t kLastBank = 255;

// Power-on values of R0-R7: CHR 0-7 in the 2+2+1+1+1+1 layout, PRG 0 and 1.
constexpr uint8_t kPowerRegisters[8] = {0, 2, 4, 5, 6, 7, 0, 1};

StateField coreFields[] = {
    Field(mmc3.regs, sizeof mmc3.regs, "REGS"),
    Field(&mmc3.unusedMode, 1, "RMOD"),
    Field(&mmc3.command, 1, "CMD"),
    Field(&mmc3.mirroring, 1, "A000"),
    Field(&mmc3.a001, 1, "A001"),
    Field(&mmc3.irqReload, 1, "IRQR"),
    Field(&mmc3.irqCounter, 1, "IRQC"),
    Field(&mmc3.irqLatch, 1, "IRQL"),
    Field(&mmc3.irqEnable, 1, "IRQA"),
    EndOfFields(),
};

// iNES 4: the mirroring code the loader handed over.
int inesMirroring;

// Games whose IRQ handlers expect the counter to run a line ahead near the bottom of the screen.
constexpr uint32_t kTwiceOn238[] = {0x5104833e, 0x5a6860f1, 0xae280e20};
constexpr uint32_t kTwiceOn240 = 0xfcd772eb;
constexpr uint32_t kLowGManCrcs[] = {0x93991433, 0xaf65aa84};

void ClockOncePerLine() {
    Mmc3ClockIrq();
}

void ClockTwiceOnLine238() {
    Mmc3ClockIrq();
    // The second clock starts from the first one's result, so a counter at 2 reaches 0 and fires
    // on this line instead of the next.
    if (Ppu::ppu.scanline == 238) Mmc3ClockIrq();
}

void ClockTwiceOnLine240() {
    Mmc3ClockIrq();
    if (Ppu::ppu.scanline == 240) Mmc3ClockIrq();
}

using LineHook = void (*)();

LineHook ScanlineHookFor(uint32_t crc) {
    for (uint32_t twice : kTwiceOn238)
        if (crc == twice) return ClockTwiceOnLine238;
    if (crc == kTwiceOn240) return ClockTwiceOnLine240;
    return ClockOncePerLine;
}

uint8_t SmallWorkRamRead(uint16_t address) {
    // $7000, $7400, $7800 and $7C00 all mask to byte 0.
    return mmc3.workRam[address & (kSmallWorkRamSize - 1)];
}

void SmallWorkRamWrite(uint16_t address, uint8_t value) {
    mmc3.workRam[address & (kSmallWorkRamSize - 1)] = value;
}

void MapWorkRam() {
    if (!mmc3.workRam) return;
    if (!mmc3.battery) memset(mmc3.workRam, 0, mmc3.workRamSize);
    // The 1 KiB buffer is not set up as a PRG chip, so it gets handlers that index it directly and
    // must return before the 8 KiB mapping below.
    if (mmc3.workRamSize == kSmallWorkRamSize) {
        SetReadHandler(kSmallWorkRamBase, 0x7FFF, SmallWorkRamRead);
        SetWriteHandler(kSmallWorkRamBase, 0x7FFF, SmallWorkRamWrite);
        AddCheatRam(1, kSmallWorkRamBase, mmc3.workRam);
        return;
    }
    SetPrg8r(Mmc3::kBoardChip, kWorkRamBase, 0);
    int last = static_cast<int>(kWorkRamBase + mmc3.workRamSize - 1);
    SetReadHandler(kWorkRamBase, last, CartRead);
    SetWriteHandler(kWorkRamBase, last, CartWrite);
    AddCheatRam(static_cast<int>(mmc3.workRamSize / 0x400), kWorkRamBase, mmc3.workRam);
}

void Mmc3InesPower() {
    Mmc3Power();
    // The field keeps the register's sense, the inverse of SetMirroring's: header value 1 is
    // stored as 0, which Mmc3PlainMirroringWrap turns back into 1 after a state load.
    mmc3.mirroring = (inesMirroring & 1) ^ 1;
    SetMirroring(inesMirroring);  // ignored when the loader fixed four-screen or single-screen
}

}  // namespace

void Mmc3PlainPrgWrap(uint32_t address, uint32_t bank) {
    // The fixed banks 254 and 255 become 62 and 63, still the last two once masked to a chip of 16
    // banks (14 and 15).
    SetPrg8(address, bank & 0x3F);
}

void Mmc3PlainChrWrap(uint32_t address, uint32_t bank) {
    SetChr1(address, bank & 0xFF);
}

void Mmc3PlainMirroringWrap(uint8_t value) {
    mmc3.mirroring = value;
    SetMirroring((value & 1) ^ 1);
}

void Mmc3UpdatePrg(uint8_t command) {
    // Only $8000 and $C000 trade places. $E000 keeps the last bank in both modes, so the CPU
    // vectors stay mapped.
    if (Mmc3::PrgModeSwapped(command)) {
        mmc3.prgWrap(0xC000, mmc3.regs[6]);
        mmc3.prgWrap(0x8000, kSecondLastBank);
    } else {
        mmc3.prgWrap(0x8000, mmc3.regs[6]);
        mmc3.prgWrap(0xC000, kSecondLastBank);
    }
    mmc3.prgWrap(0xA000, mmc3.regs[7]);
    mmc3.prgWrap(0xE000, kLastBank);
}

void Mmc3UpdateChr(uint8_t command) {
    // XOR with x swaps the pattern halves: with x = $1000, R2's page at x ^ $1000 lands at $0000.
    // R0 and R1 ignore bit 0, so a value of 5 maps pages 4 and 5.
    uint32_t x = Mmc3::ChrModeSwapped(command) ? 0x1000 : 0;
    const uint8_t* r = mmc3.regs;
    mmc3.chrWrap(x, r[0] & 0xFE);
    mmc3.chrWrap(x ^ 0x0400, r[0] | 1);
    mmc3.chrWrap(x ^ 0x0800, r[1] & 0xFE);
    mmc3.chrWrap(x ^ 0x0C00, r[1] | 1);
    mmc3.chrWrap(x ^ 0x1000, r[2]);
    mmc3.chrWrap(x ^ 0x1400, r[3]);
    mmc3.chrWrap(x ^ 0x1800, r[4]);
    mmc3.chrWrap(x ^ 0x1C00, r[5]);
}

void Mmc3WriteBankRegister(uint16_t address, uint8_t value) {
    switch (address & 0xE001) {
        case 0x8000: {
            // Stored first: a variant's wrap that re-runs an update sees the new modes.
            uint8_t changed = mmc3.command ^ value;
            mmc3.command = value;
            // A write that only selects another register leaves both mode bits unchanged and
            // remaps nothing.
            if (changed & 0x40) Mmc3UpdatePrg(value);
            if (changed & 0x80) Mmc3UpdateChr(value);
            break;
        }
        case 0x8001: {
            int index = mmc3.command & 7;
            mmc3.regs[index] = value;
            uint32_t x = Mmc3::ChrModeSwapped(mmc3.command) ? 0x1000 : 0;
            // Maps just the windows of the written register. The addresses must agree with
            // Mmc3UpdatePrg and Mmc3UpdateChr, which rebuild the same layout on a mode change or
            // state load.
            switch (index) {
                case 0:
                    mmc3.chrWrap(x, value & 0xFE);
                    mmc3.chrWrap(x ^ 0x0400, value | 1);
                    break;
                case 1:
                    mmc3.chrWrap(x ^ 0x0800, value & 0xFE);
                    mmc3.chrWrap(x ^ 0x0C00, value | 1);
                    break;
                case 2:
                case 3:
                case 4:
                case 5: mmc3.chrWrap(x ^ (0x1000 + 0x400 * (index - 2)), value); break;
                case 6: mmc3.prgWrap(Mmc3::PrgModeSwapped(mmc3.command) ? 0xC000 : 0x8000, value); break;
                case 7: mmc3.prgWrap(0xA000, value); break;
            }
            break;
        }
        case 0xA000: mmc3.mirroringWrap(value & 1); break;
        case 0xA001: mmc3.a001 = value; break;
    }
}

void Mmc3WriteIrqRegister(uint16_t address, uint8_t value) {
    switch (address & 0xE001) {
        case 0xC000: mmc3.irqLatch = value; break;
        // Only requests the reload; the counter takes the latch at the next clock, so a latch
        // written in between still counts.
        case 0xC001: mmc3.irqReload = 1; break;
        case 0xE000:
            IrqRelease(kIrqBoard);
            mmc3.irqEnable = 0;
            break;
        case 0xE001: mmc3.irqEnable = 1; break;
    }
}

// With latch 3 and the counter at 0, successive clocks give 3, 2, 1, 0: the interrupt comes on the
// fourth clock and every fourth one after it.
void Mmc3ClockIrq() {
    uint8_t old = mmc3.irqCounter;
    if (old == 0 || mmc3.irqReload) {
        mmc3.irqCounter = mmc3.irqLatch;
        mmc3.irqReload = 0;
    } else {
        mmc3.irqCounter = static_cast<uint8_t>(old - 1);
    }
    // Testing the old value keeps a counter resting at 0 with latch 0 from firing on each line,
    // while a requested reload from nonzero to 0 still fires.
    if (old != 0 && mmc3.irqCounter == 0 && mmc3.irqEnable) IrqAssert(kIrqBoard);
}

void Mmc3Reset() {
    mmc3.command = 0;
    mmc3.irqEnable = 0;
    mmc3.irqLatch = 0;
    mmc3.irqCounter = 0;
    // Must precede the updates, which map from these values. Mirroring and RAM contents are left
    // as they were.
    memcpy(mmc3.regs, kPowerRegisters, sizeof mmc3.regs);
    Mmc3UpdatePrg(0);
    Mmc3UpdateChr(0);
}

void Mmc3Power() {
    SetWriteHandler(0x8000, 0xBFFF, Mmc3WriteBankRegister);
    SetWriteHandler(0xC000, 0xFFFF, Mmc3WriteIrqRegister);
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    mmc3.mirroring = 0;
    mmc3.a001 = 0;
    SetMirroring(1);
    MapWorkRam();
    // Runs the wraps, so registers that a variant's wrap reads need their power-on values before
    // Mmc3Power is called.
    Mmc3Reset();
    if (mmc3.chrRam) memset(mmc3.chrRam, 0, kBoardChrRamSize);
}

void Mmc3Close() {
    free(mmc3.workRam);
    free(mmc3.chrRam);
    // Cleared pointers make a repeated close harmless, as free accepts null.
    mmc3.workRam = nullptr;
    mmc3.chrRam = nullptr;
    mmc3.workRamSize = 0;
}

void Mmc3Restore(int /*version*/) {
    // Window mappings are not among the core's saved fields, so they are derived again here,
    // through whichever wraps the board installed.
    mmc3.mirroringWrap(mmc3.mirroring & 1);
    Mmc3UpdatePrg(mmc3.command);
    Mmc3UpdateChr(mmc3.command);
}

void Mmc3AddExtraState(int length) {
    // The length must not exceed kExtraRegisterCount, the size of the array.
    AddStateFields(mmc3.extra, length, false, "EXPR");
}

int Mmc3CommonInit(CartRecord* record, int workRamKiB, bool boardChrRam, bool battery) {
    // Forgets old buffers without freeing them, so the previous board's Mmc3Close must have run.
    // It also resets the wraps, so a variant sets its own after this call.
    mmc3 = {};
    mmc3.prgWrap = Mmc3PlainPrgWrap;
    mmc3.chrWrap = Mmc3PlainChrWrap;
    mmc3.mirroringWrap = Mmc3PlainMirroringWrap;
    mmc3.battery = battery;

    if (workRamKiB > 0) {
        uint32_t size = static_cast<uint32_t>(workRamKiB) * 0x400;
        mmc3.workRam = static_cast<uint8_t*>(CheckedAlloc(size));
        if (!mmc3.workRam) return 0;
        mmc3.workRamSize = size;
    }
    if (boardChrRam) {
        mmc3.chrRam = static_cast<uint8_t*>(CheckedAlloc(kBoardChrRamSize));
        if (!mmc3.chrRam) {
            // The close hook is not installed yet, so the work RAM must be released here.
            Mmc3Close();
            return 0;
        }
    }

    if (mmc3.workRam) {
        if (mmc3.workRamSize != kSmallWorkRamSize) SetupPrgChip(Mmc3::kBoardChip, mmc3.workRam, mmc3.workRamSize, true);
        AddStateFields(mmc3.workRam, static_cast<int32_t>(mmc3.workRamSize), false, "WRAM");
        if (battery) {
            record->hasBattery = 1;
            // The save area is the live buffer itself, valid only until Mmc3Close frees it.
            record->saveRam[0] = mmc3.workRam;
            record->saveRamSize[0] = static_cast<int>(mmc3.workRamSize);
        }
    }
    if (mmc3.chrRam) {
        SetupChrChip(0, mmc3.chrRam, kBoardChrRamSize, true);
        AddStateFields(mmc3.chrRam, kBoardChrRamSize, false, "CHRR");
    }
    AddStateFields(coreFields, -1, false, nullptr);

    record->power = Mmc3Power;
    record->reset = Mmc3Reset;
    record->close = Mmc3Close;
    ScanlineHook = ScanlineHookFor(record->crc32);
    StateRestoreHook = Mmc3Restore;
    return 1;
}

int Mmc3Init(CartRecord* record) {
    int workRamKiB = 8;
    for (uint32_t crc : kLowGManCrcs) {
        if (record->crc32 == crc) {
            PrintMessage("%s", Translate("Low-G-Man can not work normally in the iNES format.\nThis game has been "
                                         "recognized by its CRC32 value, and the appropriate changes will be made so "
                                         "it will run.\nIf you wish to hack this game, you should use the UNIF "
                                         "format for your hack.\n\n"));
            // Leaves workRam null, so MapWorkRam returns early and installs nothing at
            // $6000-$7FFF.
            workRamKiB = 0;
        }
    }
    if (!Mmc3CommonInit(record, workRamKiB, false, record->hasBattery != 0)) return 0;
    inesMirroring = record->mirroring;
    // Has to follow Mmc3CommonInit, which sets the power hook to Mmc3Power.
    record->power = Mmc3InesPower;
    return 1;
}

int TkromInit(CartRecord* record) {
    return Mmc3CommonInit(record, 8, false, record->hasBattery != 0);
}

int TsromInit(CartRecord* record) {
    // Without a battery the 8 KiB are zeroed at each power-on.
    return Mmc3CommonInit(record, 8, false, false);
}

int TlromInit(CartRecord* record) {
    return Mmc3CommonInit(record, 0, false, false);
}

int Tr1romInit(CartRecord* record) {
    return Mmc3CommonInit(record, 0, false, false);
}

int TeromInit(CartRecord* record) {
    return Mmc3CommonInit(record, 0, false, false);
}

int TgromInit(CartRecord* record) {
    return Mmc3CommonInit(record, 0, true, false);
}

int HkromInit(CartRecord* record) {
    // 1 KiB equals kSmallWorkRamSize, which selects the mirrored handlers at $7000.
    return Mmc3CommonInit(record, 1, false, record->hasBattery != 0);
}
