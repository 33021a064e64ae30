// The 2A03's 6502 core: NMOS, no decimal mode, interpreted a whole instruction at a time.
#pragma once

#include <cstdint>
#include <cstdio>

struct StateField;

using MasterClock = int32_t;  // 48 units per CPU cycle; 16 (NTSC) or 15 (PAL) per PPU dot
using Dot = int32_t;

constexpr MasterClock kMasterPerCpuCycle = 48;

// Sources of pendingInterrupts. Any bit but reset and the two NMI bits is a level-triggered IRQ.
constexpr uint32_t kIrqBoard = 0x001;
constexpr uint32_t kIrqDiskTransfer = 0x002;
constexpr uint32_t kResetRequest = 0x020;
constexpr uint32_t kNmiAfterNextInstruction = 0x040;
constexpr uint32_t kNmiRequest = 0x080;
constexpr uint32_t kIrqDmc = 0x100;
constexpr uint32_t kIrqFrameCounter = 0x200;
constexpr uint32_t kKnownInterruptBits = 0x3E3;

namespace Cpu {

struct State {
    uint16_t pc;
    uint8_t a, x, y, s, p;
    uint8_t savedStatus;  // P as it was before the current instruction; the IRQ test uses its I bit
    uint8_t jammed;
    uint8_t dataBus;  // last byte read: what unmapped reads return
    uint32_t pendingInterrupts;
    MasterClock clockBudget;  // master units left in the slice; overshoot carries into the next
    uint32_t cyclesToReport;  // cycles consumed since the last fetch, not yet told to the hooks
    uint32_t serviceMask;     // the pending bits that call for the interrupt test before the next instruction
    uint32_t sliceEnd;        // while the CPU runs: the timestamp at which its slice is spent
};
extern State cpu;

}  // namespace Cpu

namespace Flag {
constexpr uint8_t C = 0x01, Z = 0x02, I = 0x04, D = 0x08, B = 0x10, U = 0x20, V = 0x40, N = 0x80;
}

void InitCpu();
void PowerCpu();
void ResetCpu();
void RunCpu(Dot dots);

// Idle loops are skipped as their cycles unless switched off (for tests); the cycles skipped
// since start-up.
void SetIdleLoopSkipping(bool enabled);
uint64_t IdleCyclesSkipped();
// Work RAM, the PRG mapping or the read handlers may have changed from outside the CPU (a new
// frame, a bank switch, a handler installed): an idle pass is worked out anew before use.
void ForgetIdleLoops();

void IrqAssert(uint32_t mask);
void IrqRelease(uint32_t mask);
void TriggerNmi();
void TriggerNmiDelayed();

// One bus access that also costs a CPU cycle (sprite DMA, DMC fetches).
uint8_t ReadCycle(uint16_t address);
void WriteCycle(uint16_t address, uint8_t value);

// Boards that count CPU cycles; told the cycles consumed since the previous call.
using CycleHook = void (*)(int cycles);
extern CycleHook CpuCycleHook;
// A board whose hook only counts may tell how many cycles it can be told at once, in one call,
// before it next acts (raises its interrupt); the CPU then gives it the passes of an idle loop
// in one call. Such a hook must not look at the time. Unset: one call an instruction.
using CycleHookHorizon = int32_t (*)();
extern CycleHookHorizon CpuCycleHookHorizon;

// Save-state sections 1 (registers and RAM) and 2 (interrupts, budget, timestamp base).
extern StateField cpuRegisterFields[];
extern StateField cpuTimingFields[];
// Before the sections are written: records the P of the instruction before ("SVST") and brings
// the sound unit's countdowns up to the cycles run.
void CpuBeforeStateSave();
// After section 2 was read: bring restored values into range; savedStatus from "SVST" when the
// state holds one recorded with this P, otherwise P.
void CpuAfterStateLoad();
