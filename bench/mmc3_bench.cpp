// What the MMC3's scanline counter costs: our demo cartridge as NROM (split by a sprite-0 wait)
// and as MMC3 (split by the counter's interrupt, the counter clocked on every rendered line),
// drawn every frame. Rounds of the two alternate, so a change in the machine's load hits both.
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

KESTALUNE_BENCHMARK(mmc3_demo) {
    Contender nrom{"demo.nes"}, mmc3{"demo_mmc3.nes"};
    BenchCore core(report);
    bool ran = core.Ready();
    for (int round = 0; ran && round < kRounds; ++round)
        ran = Round(core, nrom, round, report) && Round(core, mmc3, round, report);
    if (!ran) return;

    double nromFps = kFramesPerRound / (nrom.bestCpu > 0 ? nrom.bestCpu : 1e-9);
    double mmc3Fps = kFramesPerRound / (mmc3.bestCpu > 0 ? mmc3.bestCpu : 1e-9);
    report.Add("frames per round, all drawn", kFramesPerRound, "frames");
    report.Add("NROM demo, frames per CPU second", nromFps, "fps");
    report.Add("MMC3 demo, frames per CPU second", mmc3Fps, "fps");
    report.Add("MMC3 against NROM", 100.0 * mmc3Fps / nromFps, "%");
}
