// What a board's interrupt counter costs: our demo cartridge as NROM (split by a sprite-0 wait),
// as MMC3 (split by the scanline counter's interrupt, clocked on every rendered line), as MMC5
// (its scanline interrupt, with the PPU in its MMC5 mode of separate sprite and background
// patterns) and as VRC4 (mapper 23: its prescaled counter, which the CPU cycle hook drives after
// every instruction), drawn every frame. Rounds of the four alternate, so a change in the
// machine's load hits all of them.
#include <cstdint>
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

using bench_support::BenchCore;

struct Contender {
    const char* rom;
    const char* label;  // "MMC3 demo"
    double bestCpu = 0;
};

// One round of the contender's game; false on a failure.
bool Round(BenchCore& core, Contender& contender, int round, BenchmarkReport& report) {
    double cpuSeconds = bench_support::TimedRound(core, contender.rom, kWarmUpFrames, kFramesPerRound, report,
                                                  [](const EmulatedFrameResult&) {});
    if (cpuSeconds < 0) return false;
    if (round == 0 || cpuSeconds < contender.bestCpu) contender.bestCpu = cpuSeconds;
    return true;
}

}  // namespace

KESTALUNE_BENCHMARK(mapper_demos) {
    Contender contenders[] = {
        {"demo.nes", "NROM demo"},
        {"demo_mmc3.nes", "MMC3 demo"},
        {"demo_mmc5.nes", "MMC5 demo"},
        {"demo_vrc4.nes", "VRC4 demo"},
    };
    BenchCore core(report);
    bool ran = core.Ready();
    for (int round = 0; ran && round < kRounds; ++round)
        for (Contender& contender : contenders) ran = ran && Round(core, contender, round, report);
    if (!ran) return;

    report.Add("frames per round, all drawn", kFramesPerRound, "frames");
    const Contender& nrom = contenders[0];
    double nromFps = kFramesPerRound / (nrom.bestCpu > 0 ? nrom.bestCpu : 1e-9);
    for (const Contender& contender : contenders) {
        double fps = kFramesPerRound / (contender.bestCpu > 0 ? contender.bestCpu : 1e-9);
        std::string label = contender.label;
        report.Add((label + ", frames per CPU second").c_str(), fps, "fps");
        report.Add((label + ", time per frame").c_str(), 1e6 / fps, "us");
        if (&contender != &nrom) report.Add((label + " against NROM").c_str(), 100.0 * fps / nromFps, "%");
    }
}
