// Tengen RAMBO-1 (64) and its 158 variant, whose CHR banks also pick each page's nametable. The
// interrupt counter is clocked by scanlines or by CPU cycles divided by four.
#include <cstring>

#include "boards/asic_misc.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/ppu.h"
#include "features/state_sections.h"

using OldMapper::old;

namespace {

struct State {
    uint8_t regs[11];       // R0-R9, then R15 ("DREG")
    uint8_t command;        // "CMD"
    uint8_t mirror;         // "MIR"
    uint8_t reloadPending;  // "RMOD"
    uint8_t mode;           // "IRQM": 1 counts CPU cycles, 0 scanlines
    uint8_t latch;          // "IRQL"
    uint8_t prescaler;      // "IRQP": CPU cycles towards the next count
    uint8_t lastPage;       // "PPUC": 158, pattern page of the last fetch
    bool variant158;
    int shownScreen;  // 158: nametable selected now, -1 unknown
};
State rambo;

constexpr int kR15 = 10;
constexpr uint8_t kOneKiBChr = 0x20;  // command bit 5: $0000-$0FFF in four 1 KiB pages

void ShowScreen(int screen) {
    if (screen == rambo.shownScreen) return;
    rambo.shownScreen = screen;
    SetMirroring(2 + screen);
}

// Full 8-bit register values, so bit 7 still holds the 158's nametable choice for Fetch. Apply
// derives them from the registers, so they are not saved.
uint8_t pageBanks[8];

void Apply() {
    const uint8_t* r = rambo.regs;
    // Command bit 5 splits the two 2 KiB pages, and R8 and R9 then supply the odd halves. Without
    // it one register fills a pair, so R0 = 7 gives banks 6 and 7.
    if (rambo.command & kOneKiBChr) {
        pageBanks[0] = r[0];
        pageBanks[1] = r[8];
        pageBanks[2] = r[1];
        pageBanks[3] = r[9];
    } else {
        pageBanks[0] = r[0] & 0xFE;
        pageBanks[1] = r[0] | 1;
        pageBanks[2] = r[1] & 0xFE;
        pageBanks[3] = r[1] | 1;
    }
    for (int i = 0; i < 4; ++i) pageBanks[4 + i] = r[2 + i];
    for (int page = 0; page < 8; ++page) {
        uint32_t bank = rambo.variant158 ? pageBanks[page] & 0x7F : pageBanks[page];
        SetChr1(page * 0x400, bank);
    }
    SetPrg8(0x8000, r[6]);
    SetPrg8(0xA000, r[7]);
    SetPrg8(0xC000, r[kR15]);
    if (rambo.variant158) {
        // The page last fetched may have a new bit 7, and -1 makes ShowScreen set the mirroring
        // even if the screen number is unchanged.
        rambo.shownScreen = -1;
        ShowScreen((pageBanks[rambo.lastPage & 7] >> 7) & 1);
    }
}

void Count() {
    // The test uses the value before the decrement, so a counter of 3 interrupts on the fourth
    // count. Wrapping to 0xFF keeps it within 8 bits, whether or not interrupts are enabled.
    if (old.irqCounter-- == 0) {
        old.irqCounter = 0xFF;
        if (old.irqEnable) IrqAssert(kIrqBoard);
    }
}

void CycleHook(int cycles) {
    if (rambo.mode != 1) return;
    // Left-over cycles carry over: a prescaler of 3 plus 6 cycles makes two counts and leaves 1.
    int total = rambo.prescaler + cycles;
    for (; total >= 4; total -= 4) Count();
    rambo.prescaler = static_cast<uint8_t>(total);
}

void LineHook() {
    if (rambo.mode != 0 || Ppu::ppu.scanline == 240) return;
    // Has to be worked out before Count, which wraps the counter. A reload becomes pending after a
    // line that fired and is cancelled by one that did not.
    bool fires = old.irqCounter == 0 && old.irqEnable;
    Count();
    rambo.reloadPending = fires ? 1 : 0;
}

void Write(uint16_t address, uint8_t v) {
    switch (address & 0xE001) {
        case 0x8000: {
            // The 1 KiB mode bit is decoded live, as a load re-applies it: a change shows at once.
            bool modeChanged = (rambo.command ^ v) & kOneKiBChr;
            rambo.command = v;
            if (modeChanged) Apply();
            break;
        }
        case 0x8001: {
            int index = rambo.command & 0x0F;
            if (index <= 9)
                rambo.regs[index] = v;
            else if (index == 15)
                rambo.regs[kR15] = v;
            Apply();
            break;
        }
        case 0xA000:
            // The 158 takes its nametable from CHR bit 7, so this register is ignored.
            if (rambo.variant158) break;
            rambo.mirror = v & 1;
            SetMirroring((v & 1) ^ 1);
            break;
        case 0xC000:
            rambo.latch = v;
            if (rambo.reloadPending) old.irqCounter = v;
            break;
        case 0xC001:
            // Loads the counter at once and leaves a reload pending, so in scanline mode a latch
            // write before the next counted line still reaches the counter.
            rambo.reloadPending = 1;
            rambo.mode = v & 1;
            old.irqCounter = rambo.latch;
            break;
        case 0xE000:
            old.irqEnable = 0;
            IrqRelease(kIrqBoard);
            break;
        case 0xE001:
            old.irqEnable = 1;
            if (rambo.reloadPending) old.irqCounter = rambo.latch;
            break;
    }
}

void Fetch(uint32_t address) {
    if ((address & 0x3FFF) >= 0x2000) return;
    rambo.lastPage = (address >> 10) & 7;
    ShowScreen((pageBanks[rambo.lastPage] >> 7) & 1);
}

// Loaded values are masked into range first; a mode other than 0 or 1 would stop both hooks from
// counting. Apply then rebuilds pageBanks.
void Restore(int) {
    old.irqCounter &= 0xFF;
    rambo.prescaler &= 3;
    rambo.lastPage &= 7;
    rambo.mode &= 1;
    Apply();
    if (!rambo.variant158) SetMirroring((rambo.mirror & 1) ^ 1);
}

void CommonPower(bool variant158) {
    rambo = {};
    rambo.variant158 = variant158;
    rambo.shownScreen = -1;
    memset(rambo.regs, 0xFF, sizeof rambo.regs);
    AddStateFields(rambo.regs, sizeof rambo.regs, false, "DREG");
    AddStateFields(&rambo.command, 1, false, "CMD");
    AddStateFields(&rambo.mirror, 1, false, "MIR");
    AddStateFields(&rambo.reloadPending, 1, false, "RMOD");
    AddStateFields(&rambo.mode, 1, false, "IRQM");
    AddStateFields(&rambo.latch, 1, false, "IRQL");
    AddStateFields(&rambo.prescaler, 1, false, "IRQP");
    if (variant158) {
        AddStateFields(&rambo.lastPage, 1, false, "PPUC");
        PpuAddressHook = Fetch;
    } else {
        // Agrees with the cleared mirror register, which Restore would turn into the same setting.
        SetMirroring(1);
    }
    SetWriteHandler(0x8000, 0xFFFF, Write);
    // Both hooks stay installed; each returns early unless mode selects it.
    CpuCycleHook = CycleHook;
    ScanlineHook = LineHook;
    old.restore = Restore;
    Apply();
}

}  // namespace

void Mapper64Power() {
    CommonPower(false);
}

void Mapper158Power() {
    CommonPower(true);
}
