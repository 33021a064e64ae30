// Recordings that survive a crash: a movie and a WAV file killed mid-run play up to their last
// flush, and nothing that was there before is written over. Also the runner's signals, its
// write errors and its four-player switch.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "features/movie.h"
#include "headless_runner.h"
#include "media/game_path.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

const std::string kDemoPath = KESTALUNE_TESTROM_DIR "/demo.nes";
const std::string kDemo = "'" + kDemoPath + "'";

// About 798.7 samples a frame at 48000 Hz on NTSC; the first frame's stay in the filters.
constexpr double kSamplesPerFrame = 798.7;

// A WAV file as it lies on the disk: whether its sizes agree with it, and the samples they count.
struct WaveCheck {
    bool plays = false;
    uint32_t samples = 0;
};
WaveCheck CheckWave(const Bytes& file) {
    WaveCheck check;
    if (file.size() < 44 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 36, "data", 4) != 0)
        return check;
    uint32_t dataBytes = LoadLE32(file.data() + 40);
    check.plays = LoadLE32(file.data() + 4) == 36 + dataBytes && 44 + static_cast<size_t>(dataBytes) <= file.size() &&
                  dataBytes % 2 == 0;
    check.samples = dataBytes / 2;
    return check;
}

// The frames a movie plays before its end, by the runner, which runs at most `limit` frames.
long MovieFrames(const std::string& path, long limit, const test_support::TemporaryDirectory& home,
                 std::string* output) {
    RunResult run =
        RunHeadless("--frames " + std::to_string(limit) + " --play-movie " + Quote(path) + " " + kDemo, home);
    *output = run.output;
    const std::string kSaid = "movie played for ";
    size_t at = run.output.find(kSaid);
    if (run.exitCode != 0 || at == std::string::npos) return -1;
    return strtol(run.output.c_str() + at + kSaid.size(), nullptr, 10);
}

// What a killed child recorder leaves for the parent: how far it got and each frame's picture.
struct SharedProgress {
    std::atomic<int> started;
    std::atomic<int> frames;  // frames whose recording calls have all returned
    uint32_t crcs[20000];
};

// The child: records a movie and the sound of a run with changing input until it is killed.
[[noreturn]] void RecordUntilKilled(SharedProgress* progress, const std::string& movie, const std::string& wave) {
    uint32_t padWord = 0;
    bool ready = InitCore();
    ready = ready && LoadGame(kDemoPath.c_str()) != nullptr;
    SetPortDevice(0, kPortGamepad, &padWord, 0);
    SetPortDevice(1, kPortGamepad, &padWord, 0);
    SetSoundRate(48000);
    ready = ready && BeginWaveRecording(wave.c_str()) && StartMovieRecording(movie.c_str());
    if (!ready) _exit(3);
    if (!freopen("/dev/null", "w", stdout)) _exit(3);
    progress->started = 1;
    for (int frame = 0; frame < 20000; ++frame) {
        padWord = (frame / 7) % 5 == 0 ? 0 : static_cast<uint32_t>((frame * 37) >> 3) & 0xF9;
        EmulateFrame(0);
        progress->crcs[frame] = static_cast<uint32_t>(crc32(0L, frameBuffer, kFrameBytes));
        progress->frames = frame + 1;
    }
    _exit(4);  // never reached in time: the parent kills much sooner
}

TEST(KilledRecordings, PlayUpToAboutTheirLastSecondAndOverwriteNothing) {
    if (!std::filesystem::exists(kDemoPath)) GTEST_SKIP() << kDemoPath << " was not assembled";
    test_support::TemporaryDirectory home;
    std::string movie = home.File("run.klm"), wave = home.File("run.wav");
    // An older, finished movie of the same name: a killed recording must never replace it.
    const Bytes kOlderMovie = {'o', 'l', 'd', ' ', 'm', 'o', 'v', 'i', 'e'};
    test_support::WriteWholeFile(movie, kOlderMovie);
    std::map<std::string, Bytes> before;  // every file left so far, as it was left

    auto* progress = static_cast<SharedProgress*>(
        mmap(nullptr, sizeof(SharedProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    std::mt19937 random(20261226);
    constexpr int kKills = 12;
    for (int kill = 0; kill < kKills; ++kill) {
        std::string suffix = kill == 0 ? ".rec" : "." + std::to_string(kill + 1) + ".rec";
        new (progress) SharedProgress{};
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) RecordUntilKilled(progress, movie, wave);
        while (!progress->started && waitpid(child, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(progress->started) << "the child did not start recording";
        int delay = std::uniform_int_distribution<int>(20, 900)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        int frames = progress->frames;
        SCOPED_TRACE(testing::Message() << "kill " << kill << " after " << delay << " ms, " << frames << " frames");

        // The sound: a WAV file whose sizes are right, short of the end by a second at most.
        Bytes waveFile = test_support::ReadWholeFile(wave + suffix);
        WaveCheck check = CheckWave(waveFile);
        EXPECT_TRUE(check.plays);
        EXPECT_GE(check.samples + 62 * kSamplesPerFrame, frames * kSamplesPerFrame);
        EXPECT_LE(check.samples, (frames + 1) * kSamplesPerFrame);

        // The movie: it plays, and each of its frames shows what the recorder's showed.
        std::string output;
        long played = MovieFrames(movie + suffix, frames + 2, home, &output);
        ASSERT_GE(played, 0) << output;
        // The movie takes a frame's input as the frame begins, so a kill inside that frame can
        // leave it one frame ahead of the frames the child counted.
        EXPECT_LE(played, frames + 1);
        EXPECT_GE(played + 61, frames) << "more than a second lost";
        long checked = std::min<long>(played, frames);
        if (checked > 0) {
            RunResult last = RunHeadless("--frames " + std::to_string(checked) + " --frame-crc --play-movie " +
                                             Quote(movie + suffix) + " " + kDemo,
                                         home);
            char expected[64];
            snprintf(expected, sizeof expected, "frame crc32 %08x", progress->crcs[checked - 1]);
            EXPECT_NE(last.output.find(expected), std::string::npos) << expected << "\n" << last.output;
        }

        // Nothing from before was touched; the next recording takes the next free name.
        EXPECT_EQ(test_support::ReadWholeFile(movie), kOlderMovie);
        EXPECT_FALSE(std::filesystem::exists(wave)) << "a killed recording never reaches the final name";
        for (const auto& [path, bytes] : before) EXPECT_EQ(test_support::ReadWholeFile(path), bytes) << path;
        before[movie + suffix] = test_support::ReadWholeFile(movie + suffix);
        before[wave + suffix] = waveFile;
    }
    munmap(progress, sizeof(SharedProgress));
}

// The runner itself under kill -9: whatever it left plays, and older files stay as they were.
TEST(KilledRecordings, TheRunnerKilledLeavesFilesThatPlay) {
    if (!std::filesystem::exists(kDemoPath)) GTEST_SKIP() << kDemoPath << " was not assembled";
    test_support::TemporaryDirectory home;
    std::map<std::string, Bytes> before;
    std::mt19937 random(1226);
    for (int kill = 0; kill < 10; ++kill) {
        // Each kill leaves its recording, so the next one takes the next free name.
        std::string suffix = kill == 0 ? ".rec" : "." + std::to_string(kill + 1) + ".rec";
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(home.Path().c_str()) != 0) _exit(5);
            setenv("HOME", home.Path().c_str(), 1);
            if (!freopen("/dev/null", "w", stdout)) _exit(5);
            execl(KESTALUNE_HEADLESS, KESTALUNE_HEADLESS, "--frames", "1000000", "--wav", "take.wav", "--record-movie",
                  "take.klm", "--press", "5-400:right,30-40:start,200-230:a", kDemoPath.c_str(),
                  static_cast<char*>(nullptr));
            _exit(6);
        }
        // From the moment the movie's file is there (its state follows at once) the kill may come.
        std::string movie = home.File("take.klm" + suffix), wave = home.File("take.wav" + suffix);
        for (int wait = 0; wait < 500 && !std::filesystem::exists(movie); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int delay = std::uniform_int_distribution<int>(20, 1500)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the runner ended by itself (status " << status << ")";
        SCOPED_TRACE(testing::Message() << "kill " << kill << " after " << delay << " ms");
        ASSERT_TRUE(std::filesystem::exists(movie)) << "the recording never began";
        WaveCheck check = CheckWave(test_support::ReadWholeFile(wave));
        EXPECT_TRUE(check.plays);
        std::string output;
        long played = MovieFrames(movie, static_cast<long>(check.samples / kSamplesPerFrame) + 200, home, &output);
        ASSERT_GE(played, 0) << output;
        // Both were brought up to date about once a second of the run, so they agree to within that.
        EXPECT_NEAR(check.samples / kSamplesPerFrame, static_cast<double>(played), 125.0);
        for (const auto& [path, bytes] : before) EXPECT_EQ(test_support::ReadWholeFile(path), bytes) << path;
        before[movie] = test_support::ReadWholeFile(movie);
        before[wave] = test_support::ReadWholeFile(wave);
        EXPECT_FALSE(std::filesystem::exists(home.File("take.klm")));
        EXPECT_FALSE(std::filesystem::exists(home.File("take.wav")));
    }
    EXPECT_EQ(before.size(), 20u);
}

TEST(RunnerSignals, SigintAndSigtermFinishTheRecordings) {
    if (!std::filesystem::exists(kDemoPath)) GTEST_SKIP() << kDemoPath << " was not assembled";
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        test_support::TemporaryDirectory home;
        std::string command =
            "cd " + Quote(home.Path()) + " && HOME=" + Quote(home.Path()) + " exec " + Quote(KESTALUNE_HEADLESS) +
            " --frames 1000000 --wav take.wav --record-movie take.klm --press 5-90:right " + kDemo + " > out.txt 2>&1";
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(6);
        }
        // Long enough that the recordings have begun and run for a while.
        for (int wait = 0; wait < 200 && !std::filesystem::exists(home.File("take.klm.rec")); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ::kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        std::string output;
        for (uint8_t c : test_support::ReadWholeFile(home.File("out.txt"))) output.push_back(static_cast<char>(c));
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << output;
        EXPECT_NE(output.find("stopped by signal " + std::to_string(signal) + " after "), std::string::npos) << output;
        long frames = strtol(output.c_str() + output.find(" after ") + 7, nullptr, 10);
        EXPECT_GT(frames, 60);

        // Both recordings are finished under their own names, whole to the last frame.
        EXPECT_FALSE(std::filesystem::exists(home.File("take.klm.rec")));
        EXPECT_FALSE(std::filesystem::exists(home.File("take.wav.rec")));
        Bytes waveFile = test_support::ReadWholeFile(home.File("take.wav"));
        WaveCheck check = CheckWave(waveFile);
        EXPECT_TRUE(check.plays);
        EXPECT_EQ(44 + 2 * static_cast<size_t>(check.samples), waveFile.size());
        EXPECT_NEAR(check.samples, frames * kSamplesPerFrame, kSamplesPerFrame + 2);
        std::string played;
        EXPECT_EQ(MovieFrames(home.File("take.klm"), frames + 2, home, &played), frames) << played;
    }
}

// A synthetic NROM image whose program reads $4016 24 times and writes each bit as the
// character '0' or '1' into the top row of nametable $2000.
Bytes PortBitsRom() {
    const Bytes kProgram = {
        0x2C, 0x02, 0x20, 0x10, 0xFB,  // two vblanks: the PPU takes writes after its warm-up
        0x2C, 0x02, 0x20, 0x10, 0xFB,  //
        0xA9, 0x01, 0x8D, 0x16, 0x40,  // strobe the pads
        0xA9, 0x00, 0x8D, 0x16, 0x40,  //
        0xA9, 0x20, 0x8D, 0x06, 0x20,  // PPU address $2000
        0xA9, 0x00, 0x8D, 0x06, 0x20,  //
        0xA2, 0x00,                    // 24 times:
        0xAD, 0x16, 0x40, 0x29, 0x01,  //   bit 0 of $4016
        0x09, 0x30, 0x8D, 0x07, 0x20,  //   as '0' or '1'
        0xE8, 0xE0, 0x18, 0xD0, 0xF1,  //
        0x4C, 0x52, 0x81,              // and stay
    };
    Bytes image = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes prg(0x8000, 0xEA);
    std::copy(kProgram.begin(), kProgram.end(), prg.begin() + 0x123);
    prg[0x7FFC] = 0x23;
    prg[0x7FFD] = 0x81;
    image.insert(image.end(), prg.begin(), prg.end());
    image.resize(image.size() + 0x2000, 0);
    return image;
}

TEST(RunnerFourPlayerSwitch, NofsTurnsTheAdapterOff) {
    test_support::TemporaryDirectory home;
    test_support::WriteWholeFile(home.File("bits.nes"), PortBitsRom());
    struct Case {
        const char* options;
        const char* bits;  // pads 1 and 3, then the signature bits
    };
    const Case kCases[] = {
        {"", "000000000000000000010000"},  // the adapter's signature: bit 19 on port 1
        {"--nofs", "000000001111111111111111"},
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(std::string("--frames 5 --screen-text ") + c.options + " bits.nes", home);
        ASSERT_EQ(run.exitCode, 0) << c.options << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string(c.bits) + "........\n"), std::string::npos) << c.options << "\n"
                                                                                          << run.output;
    }
}

TEST(RunnerWriteErrors, GiveAMessageAndStatusTwo) {
    if (!std::filesystem::exists(kDemoPath)) GTEST_SKIP() << kDemoPath << " was not assembled";
    test_support::TemporaryDirectory home;
    // A battery cartridge: the pad test ROM with the battery bit set.
    Bytes rom = test_support::ReadWholeFile(KESTALUNE_TESTROM_DIR "/pad.nes");
    ASSERT_GT(rom.size(), 16u);
    rom[6] |= 0x02;
    test_support::WriteWholeFile(home.File("battery.nes"), rom);
    const std::string kLongName = std::string(240, 'n') + ".nes";
    test_support::WriteWholeFile(home.File(kLongName), rom);

    struct Case {
        const char* name;
        std::string arguments;
        bool savFolderIsAFile;
        int status;
        const char* said;
    };
    const Case kCases[] = {
        {"a trace to a full disk", "--frames 3 --trace /dev/full " + kDemo, false, 2,
         "cannot write the trace file \"/dev/full\""},
        {"a battery save with nowhere to go", "--frames 3 battery.nes", true, 2,
         "the game's battery save could not be written"},
        {"a battery save that works", "--frames 3 battery.nes", false, 0, nullptr},
        {"a battery save for a game with a long name", "--frames 3 " + Quote(kLongName), false, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.arguments.find("/dev/full") != std::string::npos && !std::filesystem::exists("/dev/full")) continue;
        std::filesystem::remove_all(home.File(".kestalune"));
        if (c.savFolderIsAFile) {
            // Running as root, a folder without write permission would still take the file.
            std::filesystem::create_directories(home.File(".kestalune"));
            test_support::WriteWholeFile(home.File(".kestalune/sav"), {'x'});
        }
        RunResult run = RunHeadless(c.arguments, home);
        EXPECT_EQ(run.exitCode, c.status) << run.output;
        if (c.said) {
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        }
        if (c.status == 0) {
            size_t saves = 0;
            for (const auto& entry : std::filesystem::directory_iterator(home.File(".kestalune/sav")))
                saves += entry.path().extension() == ".sav" && entry.file_size() > 0;
            EXPECT_EQ(saves, 1u) << run.output;
        }
    }
}

}  // namespace
