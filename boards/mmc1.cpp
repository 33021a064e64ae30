#include "boards/mmc1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cpu.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/cheats.h"
#include "features/state_sections.h"

namespace {

constexpr int kWorkRamChip = 16;
constexpr uint32_t kWorkRamBase = 0x6000;
constexpr uint32_t kWorkRamPage = 0x2000;
constexpr uint32_t kChrRamSize = 0x2000;

// Register indices, by the 8 KiB window the fifth serial write lands in.
constexpr int kControl = 0;
constexpr int kChrBank0 = 1;
constexpr int kChrBank1 = 2;
constexpr int kPrgBank = 3;

// Control bits 0-1 to the banking layer's mirroring: one-screen low, one-screen high, vertical,
// horizontal.
constexpr int kMirroringModes[4] = {2, 3, 1, 0};

// Games that carry 16 KiB of work RAM behind an iNES mapper 1 header.
constexpr uint32_t kSixteenKiBWorkRamCrcs[] = {0x2225c20f, 0x29449ba9, 0x2b11e0b0, 0x4642dda6, 0xc6182024};

// Mapper 105 fires its IRQ when the counter, with the DIP switch bits forced on, passes this.
constexpr uint32_t kEventTimerSwitches = 0x1C000000;
constexpr uint32_t kEventTimerLimit = 0x3DFFFFFF;

constexpr uint8_t kShiftSaved = 0x80;

using ChrHook = void (*)(uint32_t ppuAddress, uint8_t bank);  // bank: a 4 KiB bank value
using PrgHook = void (*)(uint32_t cpuAddress, uint8_t bank);  // bank: a 16 KiB bank value

struct BoardParameters {
    bool chrRam;          // 8 KiB of CHR RAM on the board itself
    uint32_t workRamKiB;  // 0, 8 or 16
    bool battery;
    bool ignoresWorkRamDisable;
    ChrHook chrHook;
    PrgHook prgHook;
};

struct State {
    uint8_t registers[4];  // control, CHR bank 0, CHR bank 1, PRG bank; 5 bits each
    uint8_t shiftBuffer;
    uint8_t shiftCount;  // 0-4
    // The shift state as a save carries it: kShiftSaved | count, then the buffer. Filled just
    // before a save and cleared after it and after a load, so a state without it is told apart.
    uint8_t savedShift[2];
    uint64_t lastReset;  // CPU cycle of the last write with bit 7 set
    BoardParameters board;
    uint8_t* workRam;
    uint32_t workRamSize;
    uint8_t* chrRam;
    // Mapper 105: the board register follows the last CHR value the MMC1 put out.
    uint8_t eventRegister;
    uint32_t eventCounter;  // CPU cycles
};
State mmc1;

uint8_t Control() {
    return mmc1.registers[kControl];
}
int PrgMode() {
    return (Control() >> 2) & 3;
}
bool ChrMode4KiB() {
    return (Control() & 0x10) != 0;
}
bool WorkRamEnabled() {
    return mmc1.board.ignoresWorkRamDisable || !(mmc1.registers[kPrgBank] & 0x10);
}

uint64_t CpuTime() {
    return cycleTimestampBase + cycleTimestamp;
}

void ApplyMirroring() {
    SetMirroring(kMirroringModes[Control() & 3]);
}

void ApplyChr() {
    uint8_t bank0 = mmc1.registers[kChrBank0];
    uint8_t bank1 = mmc1.registers[kChrBank1];
    // The same CHR lines pick the work RAM half on SOROM-style boards.
    if (mmc1.workRamSize == 2 * kWorkRamPage)
        SetPrg8r(kWorkRamChip, kWorkRamBase, ChrMode4KiB() ? (bank0 >> 4) & 1 : (bank0 >> 3) & 1);
    if (ChrHook hook = mmc1.board.chrHook) {
        if (ChrMode4KiB()) {
            hook(0x0000, bank0);
            hook(0x1000, bank1);
        } else {
            hook(0x0000, bank0 & 0xFE);
            hook(0x1000, bank0 | 1);
        }
    } else if (ChrMode4KiB()) {
        SetChr4(0x0000, bank0);
        SetChr4(0x1000, bank1);
    } else {
        SetChr8(bank0 >> 1);
    }
}

void MapPrg16(uint32_t address, uint32_t bank) {
    if (PrgHook hook = mmc1.board.prgHook)
        hook(address, static_cast<uint8_t>(bank));
    else
        SetPrg16(address, bank);
}

void ApplyPrg() {
    // CHR bank 0 bit 4 is the 256 KiB half on SUROM; the fixed bank stays inside that half.
    uint32_t outer = mmc1.registers[kChrBank0] & 0x10;
    uint32_t bank = mmc1.registers[kPrgBank] & 0x0F;
    switch (PrgMode()) {
        case 0:
        case 1:
            MapPrg16(0x8000, outer + (bank & ~1u));
            MapPrg16(0xC000, outer + (bank | 1));
            break;
        case 2:
            MapPrg16(0x8000, outer);
            MapPrg16(0xC000, outer + bank);
            break;
        case 3:
            MapPrg16(0x8000, outer + bank);
            MapPrg16(0xC000, outer | 0x0F);
            break;
    }
}

void ApplyAll() {
    ApplyMirroring();
    ApplyChr();
    ApplyPrg();
}

void ClearShift() {
    mmc1.shiftBuffer = 0;
    mmc1.shiftCount = 0;
}

void Mmc1Write(uint16_t address, uint8_t value) {
    uint64_t now = CpuTime();
    // The dummy second write of INC/ROR... on the register lands one cycle after the reset write.
    if (now < mmc1.lastReset + 2) return;
    if (value & 0x80) {
        mmc1.registers[kControl] |= 0x0C;
        ClearShift();
        ApplyPrg();
        mmc1.lastReset = now;
        return;
    }
    mmc1.shiftBuffer |= static_cast<uint8_t>((value & 1) << mmc1.shiftCount);
    if (mmc1.shiftCount < 4) {
        ++mmc1.shiftCount;
        return;
    }
    int index = (address >> 13) & 3;
    mmc1.registers[index] = mmc1.shiftBuffer;
    ClearShift();
    switch (index) {
        case kControl: ApplyAll(); break;
        case kChrBank0:
            ApplyChr();
            ApplyPrg();
            break;
        case kChrBank1: ApplyChr(); break;
        case kPrgBank: ApplyPrg(); break;
    }
}

uint8_t Mmc1WorkRamRead(uint16_t address) {
    return WorkRamEnabled() ? CartRead(address) : Cpu::cpu.dataBus;
}

void Mmc1WorkRamWrite(uint16_t address, uint8_t value) {
    if (WorkRamEnabled()) CartWrite(address, value);
}

void Mmc1Power() {
    mmc1.lastReset = 0;
    if (mmc1.workRam) {
        AddCheatRam(8, kWorkRamBase, mmc1.workRam);
        // With 16 KiB only the upper half is battery-backed.
        if (mmc1.workRamSize > kWorkRamPage || !mmc1.board.battery) memset(mmc1.workRam, 0, kWorkRamPage);
    }
    SetWriteHandler(0x8000, 0xFFFF, Mmc1Write);
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    if (mmc1.workRam) {
        SetReadHandler(kWorkRamBase, 0x7FFF, Mmc1WorkRamRead);
        SetWriteHandler(kWorkRamBase, 0x7FFF, Mmc1WorkRamWrite);
        SetPrg8r(kWorkRamChip, kWorkRamBase, 0);
    }
    mmc1.registers[kControl] = 0x1F;
    mmc1.registers[kChrBank0] = 0;
    mmc1.registers[kChrBank1] = 0;
    mmc1.registers[kPrgBank] = 0;
    ClearShift();
    ApplyAll();
}

void Mmc1BeforeSave() {
    mmc1.savedShift[0] = static_cast<uint8_t>(kShiftSaved | mmc1.shiftCount);
    mmc1.savedShift[1] = mmc1.shiftBuffer;
}

void Mmc1AfterSave() {
    mmc1.savedShift[0] = mmc1.savedShift[1] = 0;
}

// A state saved mid-sequence goes on with the same serial writes; one without the shift state
// (an older file) starts a fresh sequence.
void Mmc1Restore(int /*version*/) {
    for (uint8_t& value : mmc1.registers) value &= 0x1F;
    ClearShift();
    if (mmc1.savedShift[0] & kShiftSaved) {
        mmc1.shiftCount = std::min<uint8_t>(mmc1.savedShift[0] & 0x07, 4);
        mmc1.shiftBuffer = static_cast<uint8_t>(mmc1.savedShift[1] & ((1u << mmc1.shiftCount) - 1));
    }
    Mmc1AfterSave();
    ApplyAll();
    mmc1.lastReset = 0;
}

void Mmc1Close() {
    free(mmc1.workRam);
    free(mmc1.chrRam);
    mmc1.workRam = nullptr;
    mmc1.chrRam = nullptr;
    mmc1.workRamSize = 0;
}

int Mmc1CommonInit(CartRecord* record, const BoardParameters& board, void (*power)()) {
    uint32_t workRamSize = board.workRamKiB * 1024;
    uint8_t* workRam = nullptr;
    uint8_t* chrRam = nullptr;
    if (workRamSize) {
        workRam = static_cast<uint8_t*>(CheckedAlloc(workRamSize));
        if (!workRam) return 0;
    }
    if (board.chrRam) {
        chrRam = static_cast<uint8_t*>(CheckedAlloc(kChrRamSize));
        if (!chrRam) {
            free(workRam);
            return 0;
        }
    }

    mmc1 = {};
    mmc1.board = board;
    mmc1.workRam = workRam;
    mmc1.workRamSize = workRamSize;
    mmc1.chrRam = chrRam;
    record->close = Mmc1Close;
    record->power = power;
    if (workRam) {
        SetupPrgChip(kWorkRamChip, workRam, workRamSize, true);
        AddStateFields(workRam, static_cast<int32_t>(workRamSize), false, "WRAM");
        if (board.battery) {
            record->saveRam[0] = workRamSize > kWorkRamPage ? workRam + kWorkRamPage : workRam;
            record->saveRamSize[0] = kWorkRamPage;
        }
    }
    if (chrRam) {
        SetupChrChip(0, chrRam, kChrRamSize, true);
        AddStateFields(chrRam, kChrRamSize, false, "CHRR");
    }
    AddStateFields(mmc1.registers, sizeof mmc1.registers, false, "DREG");
    AddStateFields(&mmc1.lastReset, sizeof mmc1.lastReset, true, "LRST");
    AddStateFields(mmc1.savedShift, sizeof mmc1.savedShift, false, "SHFT");
    SetStateSaveHooks(Mmc1BeforeSave, Mmc1AfterSave);
    StateRestoreHook = Mmc1Restore;
    return 1;
}

int Mmc1BoardInit(CartRecord* record, bool chrRam, uint32_t workRamKiB, bool battery) {
    return Mmc1CommonInit(record, {chrRam, workRamKiB, battery, false, nullptr, nullptr}, Mmc1Power);
}

// Mapper 105: the NES-EVENT competition cartridge. Its board register takes the MMC1's CHR
// outputs: bit 4 holds the timer in reset, bit 3 hands PRG to the MMC1 (upper 128 KiB), and
// bits 1-2 pick a 32 KiB bank of the lower 128 KiB otherwise.
void EventPrg(uint32_t address, uint8_t bank) {
    if (mmc1.eventRegister & 0x08)
        SetPrg16(address, (bank & 7) | 8);
    else
        SetPrg32(0x8000, (mmc1.eventRegister >> 1) & 3);
}

void EventChr(uint32_t /*ppuAddress*/, uint8_t value) {
    if (value & 0x10) {
        mmc1.eventCounter = 0;
        IrqRelease(kIrqBoard);
    }
    mmc1.eventRegister = value;
    if (value & 0x08)
        ApplyPrg();
    else
        SetPrg32(0x8000, (value >> 1) & 3);
}

void EventCycles(int cycles) {
    if (mmc1.eventRegister & 0x10) return;
    mmc1.eventCounter += static_cast<uint32_t>(cycles);
    if ((mmc1.eventCounter | kEventTimerSwitches) > kEventTimerLimit) {
        mmc1.eventCounter = 0;
        IrqAssert(kIrqBoard);
    }
}

void Mapper105Power() {
    mmc1.eventRegister = 0;
    mmc1.eventCounter = 0;
    Mmc1Power();
    SetChr8r(0, 0);
}

}  // namespace

int Mmc1Init(CartRecord* record) {
    uint32_t workRamKiB = 8;
    for (uint32_t crc : kSixteenKiBWorkRamCrcs) {
        if (record->crc32 == crc) {
            PrintMessage("%s", Translate(" >8KB external WRAM present.  Use UNIF if you hack the ROM image.\n"));
            workRamKiB = 16;
            break;
        }
    }
    return Mmc1BoardInit(record, false, workRamKiB, record->hasBattery != 0);
}

int Mapper105Init(CartRecord* record) {
    if (!Mmc1CommonInit(record, {false, 8, false, false, EventChr, EventPrg}, Mapper105Power)) return 0;
    AddStateFields(&mmc1.eventCounter, sizeof mmc1.eventCounter, true, "EVCN");
    CpuCycleHook = EventCycles;
    return 1;
}

int Mapper155Init(CartRecord* record) {
    return Mmc1CommonInit(record, {false, 8, record->hasBattery != 0, true, nullptr, nullptr}, Mmc1Power);
}

int SaromInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 8, record->hasBattery != 0);
}
int SbromInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 0, false);
}
int ScromInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 0, false);
}
int SeromInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 0, false);
}
int SgromInit(CartRecord* record) {
    return Mmc1BoardInit(record, true, 0, false);
}
int SkromInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 8, record->hasBattery != 0);
}
int SlromInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 0, false);
}
int Sl1romInit(CartRecord* record) {
    return Mmc1BoardInit(record, false, 0, false);
}
int SnromInit(CartRecord* record) {
    return Mmc1BoardInit(record, true, 8, record->hasBattery != 0);
}
int SoromInit(CartRecord* record) {
    return Mmc1BoardInit(record, true, 16, record->hasBattery != 0);
}
