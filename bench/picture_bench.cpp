// The whole machine drawing every frame: a mapper-0 demo with 64 moving sprites over a
// background, loaded from the public test ROM folder and run through LoadGame and EmulateFrame.

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "bench/bench_support.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "media/game_path.h"

namespace {

constexpr int kWarmUpFrames = 120;
constexpr int kFramesPerRound = 3000;
constexpr int kRounds = 3;
constexpr double kNtscFramesPerSecond = 60.0988;

using bench_support::BenchCore;
using bench_support::DemoPath;

// Count of distinct colour indices in the picture: a blank or stuck screen has one or two.
int DistinctColours(const uint8_t* picture) {
    bool seen[256] = {};
    int count = 0;
    for (int i = 0; i < kFrameBytes; ++i)
        if (!seen[picture[i]]) {
            seen[picture[i]] = true;
            ++count;
        }
    return count;
}

// Frames drawn; stops early (returning fewer) when a frame comes back undrawn or the CPU halts.
int RunDrawnFrames(int frames, const uint8_t** lastPicture) {
    for (int frame = 0; frame < frames; ++frame) {
        EmulatedFrameResult result = EmulateFrame(0);
        if (!result.picture || Cpu::cpu.jammed) return frame;
        *lastPicture = result.picture;
    }
    return frames;
}

}  // namespace

KESTALUNE_BENCHMARK(picture) {
    BenchCore core(report);
    if (!core.Load(DemoPath(), bench_support::kDemoMissing)) return;

    const uint8_t* picture = nullptr;
    bool ran = RunDrawnFrames(kWarmUpFrames, &picture) == kWarmUpFrames;
    double bestCpu = 0, bestWall = 0;
    for (int round = 0; ran && round < kRounds; ++round) {
        double cpuStart = ProcessCpuSeconds(), wallStart = WallSeconds();
        ran = RunDrawnFrames(kFramesPerRound, &picture) == kFramesPerRound;
        double cpuSeconds = ProcessCpuSeconds() - cpuStart, wallSeconds = WallSeconds() - wallStart;
        if (round == 0 || cpuSeconds < bestCpu) bestCpu = cpuSeconds;
        if (round == 0 || wallSeconds < bestWall) bestWall = wallSeconds;
    }

    if (!ran)
        report.Fail(Cpu::cpu.jammed ? "the CPU halted during the run" : "a frame came back undrawn");
    else if (DistinctColours(picture) < 4)
        report.Fail("the last picture has fewer than 4 colours: the demo is not drawing");
    if (ran) {
        double seconds = bestCpu > 0 ? bestCpu : 1e-9;
        report.Add("frames per round, all drawn", kFramesPerRound, "frames");
        report.Add("CPU seconds, best of 3 rounds", bestCpu, "s");
        report.Add("wall seconds, best of 3 rounds", bestWall, "s");
        report.Add("frames per CPU second", kFramesPerRound / seconds, "fps");
        report.Add("speed against NTSC real time", kFramesPerRound / seconds / kNtscFramesPerSecond, "x");
        report.Add("colours in the last picture", DistinctColours(picture), "colours");
    }
}
