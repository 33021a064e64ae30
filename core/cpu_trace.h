// CPU trace: one line per instruction, as the state before it runs, in the layout of the
// nestest reference log (PC, bytes, disassembly, A X Y P SP, PPU line and dot, CPU cycles).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

void SetCpuTrace(FILE* trace);
bool CpuTraceActive();
void TraceInstruction();

// The line for the instruction at the CPU's PC, without a newline. Reads only memory whose
// reading has no side effects.
std::string FormatTraceLine();
