#include "core/ppu_render.h"

#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"

namespace PpuRender {
State render = {0, false, 8};
}
using Ppu::ppu;
using PpuRender::render;

void (*LineDrawnHook)(uint8_t* pixels, int zero, int from, int to);

void InitPpuTables() {}

void RenderScanline() {
    ppu.lineStart = cycleTimestamp * kMasterPerCpuCycle + static_cast<uint32_t>(Cpu::cpu.clockBudget);
    RunCpu(341);
    ++ppu.scanline;
}

void RenderLineUpTo(int) {}

void SetSpriteLimit(bool unlimited) {
    render.spriteLimit = unlimited ? 64 : 8;
}
