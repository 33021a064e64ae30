// The interpreter on a mixed 6502 program: code from a PRG array behind a read handler, a
// subroutine in work RAM, data in handler-served work RAM at $6000 and the mirrored $0800-$1FFF,
// zero page and stack direct. Runs in slices of one scanline, 262 lines a frame with an NMI at
// line 241, as the frame driver does.
#include <cstdint>
#include <cstring>

#include "bench/bench.h"
#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"

namespace {

constexpr int kDotsPerLine = 341;
constexpr int kLinesPerFrame = 262;
constexpr int kVblankLine = 241;
constexpr double kNtscCyclesPerFrame = kDotsPerLine * kLinesPerFrame / 3.0;  // 29780.67
constexpr double kNtscFramesPerSecond = 60.0988;
constexpr int kWarmUpFrames = 60;
constexpr int kFramesPerRound = 3000;
constexpr int kRounds = 3;

constexpr uint16_t kResetEntry = 0x8000;
constexpr uint16_t kNmiEntry = 0x8064;
constexpr uint16_t kIrqEntry = 0x8068;  // the NMI handler's RTI; nothing raises an IRQ
constexpr uint16_t kSubroutineAddress = 0x0300;

// At $8000.
constexpr uint8_t kProgram[] = {
    // reset:
    0x78,        // 8000  SEI
    0xD8,        // 8001  CLD
    0xA2, 0xFF,  // 8002  LDX #$FF
    0x9A,        // 8004  TXS
    0xA9, 0x00,  // 8005  LDA #$00
    0x85, 0x00,  // 8007  STA $00        ; ($00) -> $6000, work RAM behind handlers
    0x85, 0x02,  // 8009  STA $02        ; ($02) -> $0A00, a mirror of $0200
    0x85, 0x11,  // 800B  STA $11        ; outer loop count, 16 bits
    0x85, 0x12,  // 800D  STA $12
    0xA9, 0x60,  // 800F  LDA #$60
    0x85, 0x01,  // 8011  STA $01
    0xA9, 0x0A,  // 8013  LDA #$0A
    0x85, 0x03,  // 8015  STA $03
    0xA9, 0x20,  // 8017  LDA #<outer
    0x85, 0x04,  // 8019  STA $04        ; ($04) -> outer, for JMP ($0004)
    0xA9, 0x80,  // 801B  LDA #>outer
    0x85, 0x05,  // 801D  STA $05
    0x58,        // 801F  CLI
    // outer:
    0xA0, 0x00,  // 8020  LDY #$00
    // inner:
    0xB1, 0x00,        // 8022  LDA ($00),Y    ; work RAM through a handler
    0x18,              // 8024  CLC
    0x69, 0x03,        // 8025  ADC #$03
    0x91, 0x00,        // 8027  STA ($00),Y
    0x19, 0xF0, 0x60,  // 8029  ORA $60F0,Y    ; crosses a page for Y >= $10
    0x5D, 0x00, 0x02,  // 802C  EOR $0200,X    ; work RAM through the RAM handler
    0x9D, 0x00, 0x02,  // 802F  STA $0200,X
    0xB9, 0x00, 0x0C,  // 8032  LDA $0C00,Y    ; mirror of $0400
    0x29, 0x7F,        // 8035  AND #$7F
    0x99, 0x00, 0x0D,  // 8037  STA $0D00,Y    ; mirror of $0500
    0xB1, 0x02,        // 803A  LDA ($02),Y    ; mirror of $0200
    0xE6, 0x10,        // 803C  INC $10
    0xEE, 0x00, 0x61,  // 803E  INC $6100      ; read-modify-write through a handler
    0x1E, 0x00, 0x04,  // 8041  ASL $0400,X
    0xA5, 0x10,        // 8044  LDA $10
    0x4A,              // 8046  LSR A
    0xB0, 0x01,        // 8047  BCS skip
    0xE8,              // 8049  INX
    // skip:
    0xE8,              // 804A  INX
    0x20, 0x00, 0x03,  // 804B  JSR $0300      ; subroutine running from work RAM
    0x48,              // 804E  PHA
    0x8A,              // 804F  TXA
    0x48,              // 8050  PHA
    0x68,              // 8051  PLA
    0xAA,              // 8052  TAX
    0x68,              // 8053  PLA
    0x85, 0x30,        // 8054  STA $30
    0xB5, 0x21,        // 8056  LDA $21,X
    0xC8,              // 8058  INY
    0xD0, 0xC7,        // 8059  BNE inner
    0xE6, 0x11,        // 805B  INC $11
    0xD0, 0x02,        // 805D  BNE noCarry
    0xE6, 0x12,        // 805F  INC $12
    // noCarry:
    0x6C, 0x04, 0x00,  // 8061  JMP ($0004)    ; to outer
    // nmi:
    0x48,        // 8064  PHA
    0xE6, 0x13,  // 8065  INC $13        ; frames seen
    0x68,        // 8067  PLA
    0x40,        // 8068  RTI
};

// Copied to $0300 in work RAM, and fetched from there through the RAM handler.
constexpr uint8_t kSubroutine[] = {
    0xA5, 0x10,  // 0300  LDA $10
    0x38,        // 0302  SEC
    0xE9, 0x01,  // 0303  SBC #$01
    0xC5, 0x11,  // 0305  CMP $11
    0xF0, 0x01,  // 0307  BEQ equal
    0xEA,        // 0309  NOP
    // equal:
    0x24, 0x10,        // 030A  BIT $10
    0x6A,              // 030C  ROR A
    0x7D, 0x00, 0x60,  // 030D  ADC $6000,X    ; work RAM through a handler
    0x60,              // 0310  RTS
};

struct BenchMachine {
    uint8_t prg[0x8000];
    uint8_t workRam[0x2000];  // $6000-$7FFF
    uint64_t hookCycles;
};
BenchMachine machine;

uint8_t ReadPrg(uint16_t address) {
    return machine.prg[address & 0x7FFF];
}
uint8_t ReadWorkRam(uint16_t address) {
    return machine.workRam[address & 0x1FFF];
}
void WriteWorkRam(uint16_t address, uint8_t value) {
    machine.workRam[address & 0x1FFF] = value;
}
void CountCycles(int cycles) {
    machine.hookCycles += static_cast<uint64_t>(cycles);
}

void SetVector(uint16_t at, uint16_t target) {
    machine.prg[at & 0x7FFF] = static_cast<uint8_t>(target);
    machine.prg[(at + 1) & 0x7FFF] = static_cast<uint8_t>(target >> 8);
}

void PowerBenchMachine(bool withCycleHook) {
    InitCpu();
    isPal = 0;
    SetReadHandler(0x0000, 0xFFFF, nullptr);
    SetWriteHandler(0x0000, 0xFFFF, nullptr);
    InstallRamHandlers();
    FillRamPowerOnPattern();
    SetReadHandler(0x6000, 0x7FFF, ReadWorkRam);
    SetWriteHandler(0x6000, 0x7FFF, WriteWorkRam);
    SetReadHandler(0x8000, 0xFFFF, ReadPrg);
    // JAM everywhere else, so a wild jump stops the program and the checks below notice.
    memset(machine.prg, 0x02, sizeof machine.prg);
    memcpy(machine.prg, kProgram, sizeof kProgram);
    SetVector(0xFFFA, kNmiEntry);
    SetVector(0xFFFC, kResetEntry);
    SetVector(0xFFFE, kIrqEntry);
    memset(machine.workRam, 0, sizeof machine.workRam);
    memcpy(WorkRam() + kSubroutineAddress, kSubroutine, sizeof kSubroutine);
    machine.hookCycles = 0;
    CpuCycleHook = withCycleHook ? CountCycles : nullptr;
    PowerCpu();
    cycleTimestampBase = 0;
}

// Emulated CPU cycles of the frames run.
uint64_t RunFrames(int frames) {
    uint64_t cycles = 0;
    for (int frame = 0; frame < frames; ++frame) {
        for (int line = 0; line < kLinesPerFrame; ++line) {
            if (line == kVblankLine) TriggerNmi();
            RunCpu(kDotsPerLine);
        }
        cycles += cycleTimestamp;
        cycleTimestampBase += cycleTimestamp;
        cycleTimestamp = 0;
    }
    return cycles;
}

void RunCpuBenchmark(BenchmarkReport& report, bool withCycleHook) {
    PowerBenchMachine(withCycleHook);
    RunFrames(kWarmUpFrames);
    double bestCpu = 0, bestWall = 0;
    uint64_t roundCycles = 0;
    for (int round = 0; round < kRounds; ++round) {
        double cpuStart = ProcessCpuSeconds(), wallStart = WallSeconds();
        roundCycles = RunFrames(kFramesPerRound);
        double cpuSeconds = ProcessCpuSeconds() - cpuStart, wallSeconds = WallSeconds() - wallStart;
        if (round == 0 || cpuSeconds < bestCpu) bestCpu = cpuSeconds;
        if (round == 0 || wallSeconds < bestWall) bestWall = wallSeconds;
    }
    CpuCycleHook = nullptr;

    // The program must still be running as written: one NMI a frame, the outer loop turning.
    int frames = kWarmUpFrames + kRounds * kFramesPerRound;
    unsigned outerLoops = WorkRam()[0x11] | (WorkRam()[0x12] << 8);
    if (Cpu::cpu.jammed)
        report.Fail("the program jammed");
    else if (WorkRam()[0x13] != (frames & 0xFF))
        report.Fail("the NMI count does not match the frames run");
    else if (outerLoops == 0)
        report.Fail("the main loop never completed");
    else if (withCycleHook && machine.hookCycles + Cpu::cpu.cyclesToReport != cycleTimestampBase)
        report.Fail("the cycle hook was told a different number of cycles than were run");

    double seconds = bestCpu > 0 ? bestCpu : 1e-9;
    report.Add("frames per round", kFramesPerRound, "frames");
    report.Add("emulated CPU cycles per round", static_cast<double>(roundCycles), "cycles");
    report.Add("CPU seconds, best of 3 rounds", bestCpu, "s");
    report.Add("wall seconds, best of 3 rounds", bestWall, "s");
    report.Add("emulated cycles per CPU second", static_cast<double>(roundCycles) / seconds / 1e6, "M/s");
    report.Add("frames per CPU second", static_cast<double>(roundCycles) / kNtscCyclesPerFrame / seconds, "fps");
    report.Add("speed against NTSC real time",
               static_cast<double>(roundCycles) / kNtscCyclesPerFrame / seconds / kNtscFramesPerSecond, "x");
    report.Add("outer loops of the program (mod 65536)", outerLoops, "loops");
}

}  // namespace

KESTALUNE_BENCHMARK(cpu) {
    RunCpuBenchmark(report, false);
}

// Boards that count cycles (IRQ timers) install a hook called at every opcode fetch.
KESTALUNE_BENCHMARK(cpu_with_cycle_hook) {
    RunCpuBenchmark(report, true);
}
