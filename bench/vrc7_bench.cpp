// What the VRC7's FM synthesis costs: our two tone cartridges with sound generated at 48000 Hz,
// the console's own pulse (tone.nes, mapper 0) and the FM sine (vrc7.nes, mapper 85, one FM
// sample of six channels every 36 CPU cycles on top of the same pipeline). Rounds of the two
// alternate, so a change in the machine's load hits both.
#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/bench.h"
#include "bench/bench_support.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "sound/opll.h"
#include "sound/sound_pipeline.h"

namespace {

constexpr int kWarmUpFrames = 120;
constexpr int kFramesPerRound = 3000;
constexpr int kRounds = 3;
constexpr int kRate = 48000;

using bench_support::BenchCore;

struct Contender {
    const char* rom;
    double bestCpu = 0;
    float lowest = 1, highest = 0;
};

// One round of the contender's game, noting the output's range; false on a failure.
bool Round(BenchCore& core, Contender& contender, int round, BenchmarkReport& report) {
    double cpuSeconds = bench_support::TimedRound(
        core, contender.rom, kWarmUpFrames, kFramesPerRound, report, [&contender](const EmulatedFrameResult& result) {
            for (int32_t i = 0; i < result.soundCount; ++i) {
                contender.lowest = std::min(contender.lowest, result.sound[i]);
                contender.highest = std::max(contender.highest, result.sound[i]);
            }
        });
    if (cpuSeconds < 0) return false;
    if (round == 0 || cpuSeconds < contender.bestCpu) contender.bestCpu = cpuSeconds;
    return true;
}

}  // namespace

KESTALUNE_BENCHMARK(vrc7_sound) {
    Contender pulse{"tone.nes"}, fm{"vrc7.nes"};
    BenchCore core(report);
    bool ran = core.Ready();
    SetSoundVolume(100);
    SetSoundQuality(0);
    SetSoundRate(kRate);
    for (int round = 0; ran && round < kRounds; ++round)
        ran = Round(core, pulse, round, report) && Round(core, fm, round, report);
    SetSoundRate(0);
    if (!ran) return;
    if (fm.highest - fm.lowest < 0.1f) report.Fail("the FM tone never sounded");

    double pulseFps = kFramesPerRound / std::max(pulse.bestCpu, 1e-9);
    double fmFps = kFramesPerRound / std::max(fm.bestCpu, 1e-9);
    report.Add("frames per round, sound at 48000 Hz", kFramesPerRound, "frames");
    report.Add("mapper 0 tone, frames per CPU second", pulseFps, "fps");
    report.Add("VRC7 FM tone, frames per CPU second", fmFps, "fps");
    report.Add("VRC7 against mapper 0", 100.0 * fmFps / pulseFps, "%");
    report.Add("VRC7 run minus mapper 0 run, per frame",
               std::max(0.0, (fm.bestCpu - pulse.bestCpu) / kFramesPerRound * 1e6), "us");
    report.Add("VRC7 output range", fm.highest - fm.lowest, "of 1");
}

// The FM core alone, all six channels keyed on ROM instruments: the cost of one sample.
KESTALUNE_BENCHMARK(opll_calc) {
    constexpr int kSamples = 2000000;
    OpllState* opll = OpllCreate(3579545);
    if (!opll) {
        report.Fail("cannot create the FM core");
        return;
    }
    for (int channel = 0; channel < kOpllChannels; ++channel) {
        OpllWriteRegister(opll, 0x30 + channel, static_cast<uint8_t>((channel * 2 + 1) << 4));
        OpllWriteRegister(opll, 0x10 + channel, static_cast<uint8_t>(0x40 + channel * 20));
        OpllWriteRegister(opll, 0x20 + channel, 0x10 | 0x20 | 4 << 1 | 1);
    }
    int64_t checksum = 0;
    double cpuStart = ProcessCpuSeconds();
    for (int i = 0; i < kSamples; ++i) checksum += OpllCalc(opll);
    double seconds = std::max(ProcessCpuSeconds() - cpuStart, 1e-9);
    OpllDestroy(opll);
    if (checksum == 0) report.Fail("the six channels never sounded");
    double perSample = seconds / kSamples;
    report.Add("samples, six channels sounding", kSamples, "samples");
    report.Add("time per FM sample", perSample * 1e9, "ns");
    report.Add("per NTSC frame (828.6 samples)", perSample * 828.6 * 1e6, "us");
}
