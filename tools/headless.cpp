// kestalune-headless: the emulation core without window or sound device, for tests,
// benchmarks and scripts.
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/cpu_trace.h"
#include "core/machine.h"
#include "media/game_path.h"

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFrameLimit = 3;

// A test asking for reset waits this long first (the result protocol wants 100 ms at least).
constexpr int kResetDelayFrames = 10;

struct Options {
    long frames = 60;
    bool pal = false;
    const char* tracePath = nullptr;
    bool nestest = false;
    bool testRom = false;
    long resetAt = -1;
    bool frameCrc = false;
    bool bench = false;
    const char* game = nullptr;
};

const char kUsage[] =
    "usage: kestalune-headless [options] GAME\n"
    "  --frames N      emulate N frames (default 60)\n"
    "  --pal           prefer PAL for games that run on either system\n"
    "  --trace FILE    write a CPU trace in the nestest log layout\n"
    "  --nestest       start at $C000 with S=$FD, P=$24, 7 cycles counted\n"
    "  --test-rom      follow the $6000 result protocol (exit 0 pass, 1 fail, 3 frame limit)\n"
    "  --reset-at N    press reset before frame N\n"
    "  --frame-crc     print the CRC-32 of the last drawn frame\n"
    "  --bench         print frames, seconds and frames per second\n";

int Fail(const std::string& message) {
    fprintf(stderr, "kestalune-headless: %s\n", message.c_str());
    return kExitUsage;
}

bool ParseCount(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (errno || end == text || *end || parsed < 0) return false;
    *value = parsed;
    return true;
}

// Returns -1 when the options are good, otherwise the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto needValue = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--frames" || arg == "--reset-at") {
            const char* value = needValue();
            long* target = arg == "--frames" ? &options->frames : &options->resetAt;
            if (!value) return Fail(arg + " needs a number");
            if (!ParseCount(value, target)) return Fail(arg + " needs a whole number, not \"" + value + "\"");
        } else if (arg == "--trace") {
            options->tracePath = needValue();
            if (!options->tracePath) return Fail("--trace needs a file name");
        } else if (arg == "--pal") {
            options->pal = true;
        } else if (arg == "--nestest") {
            options->nestest = true;
        } else if (arg == "--test-rom") {
            options->testRom = true;
        } else if (arg == "--frame-crc") {
            options->frameCrc = true;
        } else if (arg == "--bench") {
            options->bench = true;
        } else if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return kExitPass;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fputs(kUsage, stderr);
            return Fail("unknown option " + arg);
        } else if (options->game) {
            return Fail("only one game file, please (got \"" + std::string(options->game) + "\" and \"" + arg + "\")");
        } else {
            options->game = argv[i];
        }
    }
    if (!options->game) {
        fputs(kUsage, stderr);
        return Fail("no game file given");
    }
    return -1;
}

void MakeBaseDirectories() {
    const std::string& base = BaseDirectory();
    mkdir(base.c_str(), 0755);
    for (const char* sub : {"kls", "klm", "snaps", "gameinfo", "sav", "cheats"})
        mkdir((base + "/" + sub).c_str(), 0755);
}

uint8_t Peek(uint16_t address) {
    return GetReadHandler(address)(address);
}

// The test's status once its signature is in place, or -1.
int TestStatus() {
    if (Peek(0x6001) != 0xDE || Peek(0x6002) != 0xB0 || Peek(0x6003) != 0x61) return -1;
    return Peek(0x6000);
}

std::string TestText() {
    std::string text;
    for (uint16_t address = 0x6004; address < 0x8000; ++address) {
        uint8_t c = Peek(address);
        if (!c) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status >= 0) return status;

    FILE* trace = nullptr;
    if (options.tracePath) {
        trace = fopen(options.tracePath, "w");
        if (!trace)
            return Fail(std::string("cannot write the trace file \"") + options.tracePath + "\": " + strerror(errno));
    }

    if (!InitCore()) return Fail("cannot initialise the emulation core");
    SetBaseDirectory(DefaultBaseDirectory().c_str());
    MakeBaseDirectories();
    SetRegion(options.pal ? 1 : 0);
    if (!LoadGame(options.game)) {
        ShutdownCore();
        return Fail(std::string("cannot load \"") + options.game + "\"");
    }

    if (options.nestest) {
        Cpu::cpu.pendingInterrupts = 0;
        Cpu::cpu.pc = 0xC000;
        Cpu::cpu.s = 0xFD;
        Cpu::cpu.p = 0x24;
        cycleTimestamp = 7;
    }
    if (trace) SetCpuTrace(trace);

    int result = options.testRom ? kExitFrameLimit : kExitPass;
    uint32_t lastCrc = crc32(0, Z_NULL, 0);
    bool drewFrame = false;
    int resetCountdown = -1;
    long frame = 0;
    clock_t cpuStart = clock();
    auto wallStart = std::chrono::steady_clock::now();
    for (; frame < options.frames; ++frame) {
        if (frame == options.resetAt) ResetMachine();
        EmulatedFrameResult emulated = EmulateFrame(0);
        if (emulated.picture) {
            drewFrame = true;
            if (options.frameCrc) lastCrc = crc32(crc32(0, Z_NULL, 0), emulated.picture, kFrameBytes);
        }
        if (!options.testRom) continue;
        int testStatus = TestStatus();
        if (testStatus == 0x81 && resetCountdown < 0) resetCountdown = kResetDelayFrames;
        if (resetCountdown >= 0 && --resetCountdown < 0) {
            ResetMachine();
            continue;
        }
        if (testStatus >= 0 && testStatus < 0x80) {
            ++frame;
            result = testStatus == 0 ? kExitPass : kExitFail;
            break;
        }
    }
    double cpuSeconds = static_cast<double>(clock() - cpuStart) / CLOCKS_PER_SEC;
    double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    if (trace) {
        SetCpuTrace(nullptr);
        fclose(trace);
    }
    if (options.testRom) {
        std::string text = TestText();
        if (!text.empty()) printf("%s%s", text.c_str(), text.back() == '\n' ? "" : "\n");
        if (result == kExitFrameLimit)
            printf("test did not finish within %ld frames (status $%02X)\n", options.frames, TestStatus() & 0xFF);
        else
            printf("result code %d\n", TestStatus());
    }
    if (options.frameCrc) {
        if (drewFrame)
            printf("frame crc32 %08x\n", static_cast<unsigned>(lastCrc));
        else
            printf("no frame drawn\n");
    }
    if (options.bench) {
        printf("frames %ld\nseconds %.3f (cpu %.3f)\nframes per second %.1f\n", frame, wallSeconds, cpuSeconds,
               wallSeconds > 0 ? frame / wallSeconds : 0.0);
    }
    UnloadGame();
    ShutdownCore();
    return result;
}
