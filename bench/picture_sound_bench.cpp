// The whole machine with picture and sound: the sprite demo (it plays music) drawn every frame
// with sound generated at 48000 Hz, at each quality. Rounds with sound off and on alternate, so
// a load that comes and goes on the machine falls on both; the difference is what sound costs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "bench/bench_support.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "media/game_path.h"
#include "sound/decimator.h"
#include "sound/sound_pipeline.h"

namespace {

constexpr int kWarmUpFrames = 120;
constexpr int kFramesPerRound = 3000;
constexpr int kRounds = 3;
constexpr int kRate = 48000;
constexpr double kNtscFramesPerSecond = 60.0988;
constexpr double kSamplesPerFrame = kRate / kNtscFramesPerSecond;  // 798.7

using bench_support::BenchCore;
using bench_support::DemoPath;

struct Round {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long samples = 0;
    float lowest = 1, highest = 0;
    bool ran = false;
};

// Every frame must come back drawn and the CPU must keep running.
Round RunRound(int frames) {
    Round round;
    double cpuStart = ProcessCpuSeconds(), wallStart = WallSeconds();
    for (int frame = 0; frame < frames; ++frame) {
        EmulatedFrameResult result = EmulateFrame(0);
        if (!result.picture || Cpu::cpu.jammed) return round;
        round.samples += result.soundCount;
        for (int32_t i = 0; i < result.soundCount; ++i) {
            round.lowest = std::min(round.lowest, result.sound[i]);
            round.highest = std::max(round.highest, result.sound[i]);
        }
    }
    round.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    round.wallSeconds = WallSeconds() - wallStart;
    round.ran = true;
    return round;
}

void Keep(const Round& round, bool first, Round* best) {
    long samples = best->samples;
    if (first || round.cpuSeconds < best->cpuSeconds) best->cpuSeconds = round.cpuSeconds;
    if (first || round.wallSeconds < best->wallSeconds) best->wallSeconds = round.wallSeconds;
    best->samples = first ? round.samples : std::min(samples, round.samples);
    best->lowest = std::min(best->lowest, round.lowest);
    best->highest = std::max(best->highest, round.highest);
}

void RunPictureSoundBenchmark(BenchmarkReport& report, int quality, const std::string& rom = DemoPath(),
                              const char* missing = bench_support::kDemoMissing) {
    BenchCore core(report);
    if (!core.Ready()) return;
    SetSoundVolume(100);
    SetSoundQuality(quality);
    if (!core.Load(rom, missing)) return;

    SetSoundRate(kRate);
    bool ran = RunRound(kWarmUpFrames).ran;
    Round off, on;
    for (int round = 0; ran && round < kRounds; ++round) {
        SetSoundRate(0);
        Round silent = RunRound(kFramesPerRound);
        SetSoundRate(kRate);
        Round loud = RunRound(kFramesPerRound);
        ran = silent.ran && loud.ran;
        Keep(silent, round == 0, &off);
        Keep(loud, round == 0, &on);
    }

    if (!ran) {
        report.Fail(Cpu::cpu.jammed ? "the CPU halted during the run" : "a frame came back undrawn");
    } else if (off.samples != 0) {
        report.Fail("sound off still produced samples");
    } else if (on.samples < (kFramesPerRound - 1) * kSamplesPerFrame ||
               on.samples > (kFramesPerRound + 1) * kSamplesPerFrame) {
        report.Fail("the sound rounds produced " + std::to_string(on.samples) + " samples, not about " +
                    std::to_string(static_cast<long>(kFramesPerRound * kSamplesPerFrame)));
    } else if (on.highest - on.lowest < 0.01f) {
        report.Fail("the output never moved: the game is not sounding");
    }
    if (!ran) return;

    double offSeconds = std::max(off.cpuSeconds, 1e-9), onSeconds = std::max(on.cpuSeconds, 1e-9);
    double share = std::max(0.0, onSeconds - offSeconds) / onSeconds;
    DecimationForm form = ChooseDecimationForm(ProbeCpuFeatures());
    report.Add("frames per round, all drawn", kFramesPerRound, "frames");
    report.Add("output rate", kRate, "Hz");
    report.Add("samples per round (fewest)", static_cast<double>(on.samples), "samples");
    report.Add("CPU seconds, sound off, best of 3", off.cpuSeconds, "s");
    report.Add("CPU seconds, sound on, best of 3", on.cpuSeconds, "s");
    report.Add("wall seconds, sound on, best of 3", on.wallSeconds, "s");
    report.Add("frames per CPU second, sound off", kFramesPerRound / offSeconds, "fps");
    report.Add("frames per CPU second, sound on", kFramesPerRound / onSeconds, "fps");
    report.Add("speed with sound against NTSC real time", kFramesPerRound / onSeconds / kNtscFramesPerSecond, "x");
    report.Add("sound per frame (on minus off)", std::max(0.0, onSeconds - offSeconds) / kFramesPerRound * 1e6, "us");
    report.Add("sound's share of the frame time", 100 * share, "%");
    report.Add(("decimation form: " + std::string(DecimationFormName(form))).c_str(), static_cast<int>(form), "form");
}

}  // namespace

// Quality 0: decimation by 32 and libsamplerate's fastest sinc converter.
KESTALUNE_BENCHMARK(picture_sound) {
    RunPictureSoundBenchmark(report, 0);
}

// Quality 1: decimation by 16 and the best sinc converter, which is slow by design.
KESTALUNE_BENCHMARK(picture_best_sound) {
    RunPictureSoundBenchmark(report, 1);
}

// Our own cartridges, nothing drawn, at quality 0: the Namco 106 with all eight channels keyed
// (every CPU cycle renders sixteen channel half cycles), and the console's pulse alone on
// mapper 0 beside it.
constexpr char kOwnRomMissing[] = "build the testroms target";
KESTALUNE_BENCHMARK(namco106_eight_sound) {
    RunPictureSoundBenchmark(report, 0, KESTALUNE_TESTROM_DIR "/namco106_chord.nes", kOwnRomMissing);
}
KESTALUNE_BENCHMARK(mapper0_tone_sound) {
    RunPictureSoundBenchmark(report, 0, KESTALUNE_TESTROM_DIR "/tone.nes", kOwnRomMissing);
}
