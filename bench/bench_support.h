// What the frame benchmarks share: the demo cartridge they run and a scratch base directory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "media/game_path.h"

namespace bench_support {

// A picture-heavy demo with music, from the public test ROM folder (or $KESTALUNE_TESTROMS).
inline std::string DemoPath() {
    const char* overridden = getenv("KESTALUNE_TESTROMS");
    std::string folder = overridden ? overridden : KESTALUNE_SHARED_DIR "/testroms";
    return folder + "/spritecans-2011/spritecans.nes";
}

// Base directory for the run, so side files never land in the user's own folder.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestalune-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The loader describes the image on stdout; keep the table clean (errors go to stderr).
inline GameInfo* LoadQuietly(const std::string& rom) {
    fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    int nowhere = open("/dev/null", O_WRONLY);
    if (savedStdout >= 0 && nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
    GameInfo* game = LoadGame(rom.c_str());
    fflush(stdout);
    if (savedStdout >= 0) {
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);
    }
    if (nowhere >= 0) close(nowhere);
    return game;
}

// The core for one benchmark, NTSC, on a scratch base directory; shut down with the object. Each
// step that fails says why in the report and returns false.
class BenchCore {
  public:
    explicit BenchCore(BenchmarkReport& report) : report_(report) {
        if (base_.Path().empty()) {
            report_.Fail("cannot make a scratch base directory");
        } else if (!InitCore()) {
            report_.Fail("cannot initialise the emulation core");
        } else {
            up_ = true;
            SetBaseDirectory(base_.Path().c_str());
            SetRegion(0);
        }
    }
    ~BenchCore() {
        if (!up_) return;
        if (gameInfo) UnloadGame();
        ShutdownCore();
    }
    BenchCore(const BenchCore&) = delete;
    BenchCore& operator=(const BenchCore&) = delete;

    bool Ready() const { return up_; }
    // Loads a game from `rom`, which must exist; `missing` tells the user how to get it.
    bool Load(const std::string& rom, const std::string& missing) {
        if (!up_) return false;
        if (!std::filesystem::is_regular_file(rom)) {
            report_.Fail("the ROM " + rom + " is missing (" + missing + ")");
            return false;
        }
        if (!LoadQuietly(rom)) {
            report_.Fail("cannot load " + rom);
            return false;
        }
        return true;
    }

  private:
    BenchmarkReport& report_;
    ScratchFolder base_;
    bool up_ = false;
};

inline const char kDemoMissing[] = "set KESTALUNE_TESTROMS to the test ROM folder";

// Drawn frames, each handed to `onFrame`; false when one came back undrawn or the CPU halted.
template <typename OnFrame>
bool RunDrawnFrames(int frames, OnFrame onFrame) {
    for (int frame = 0; frame < frames; ++frame) {
        EmulatedFrameResult result = EmulateFrame(0);
        if (!result.picture || Cpu::cpu.jammed) return false;
        onFrame(result);
    }
    return true;
}

// One round of our test program `rom`, loaded afresh, warmed up and unloaded: the CPU seconds of
// `frames` frames, or a negative value after a failure, which the report then names.
template <typename OnFrame>
double TimedRound(BenchCore& core, const char* rom, int warmUpFrames, int frames, BenchmarkReport& report,
                  OnFrame onFrame) {
    if (!core.Load(std::string(KESTALUNE_TESTROM_DIR "/") + rom, "build the testroms target")) return -1;
    bool ran = RunDrawnFrames(warmUpFrames, onFrame);
    double cpuStart = ProcessCpuSeconds();
    ran = ran && RunDrawnFrames(frames, onFrame);
    double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    UnloadGame();
    if (ran) return cpuSeconds;
    report.Fail(std::string(rom) + ": a frame came back undrawn or the CPU halted");
    return -1;
}

}  // namespace bench_support
