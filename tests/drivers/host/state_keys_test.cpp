// The state and movie command keys of the per-frame poll, on a loaded game: slot keys, save and
// load with their messages, and the movie keys with a state load ending a playback. Then the
// desktop program's automatic state, saved when the game closes and loaded when it opens.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/machine.h"
#include "drivers/host/input.h"
#include "drivers/host/settings.h"
#include "features/movie.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "input_fixture.h"
#include "media/game_path.h"
#include "test_support.h"

extern char** environ;

using InputMapping::mapping;
using Overlay::overlay;
using StateSlots::slots;

namespace {

using Keys = std::initializer_list<uint16_t>;

constexpr uint16_t kShift = HostKey::kLeftShift;
const uint16_t kF5 = HostKey::F(5);
const uint16_t kF7 = HostKey::F(7);

class StateKeysTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StartCoreWithDefaultInput());
        UseConfiguredInputKinds();
        ASSERT_FALSE(directory_.Path().empty());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("kls"));
        GameInfo* game = LoadGame(KESTALUNE_TESTROM_DIR "/demo_mmc3.nes");
        ASSERT_NE(game, nullptr);
        ChooseInputKindsForGame(game);
    }
    void TearDown() override {
        StopMovieRecording();
        StopMoviePlayback();
        UnloadGame();
        ResetInputMapping();
        ResetInputBindings();
        ClearMessage();
        ResetSettings();
        SetBaseDirectory("");
        ShutdownCore();
    }

    // One frame: the poll with exactly these keys down, then the frame itself.
    void Frame(Keys down) {
        memset(keys_, 0, sizeof keys_);
        for (uint16_t key : down) keys_[key] = 1;
        HostInput host{};
        host.state = {keys_, kKeyStateEntries, nullptr};
        PollInputFrom(host);
        EmulateFrame(0);
    }
    // Presses and lets go.
    void Press(Keys down) {
        Frame(down);
        Frame({});
    }
    std::string Message() const { return overlay.message.timer ? overlay.message.text : ""; }
    std::string SlotFile(int slot) const { return ComposePath(kPathState, slot, nullptr); }

    test_support::TemporaryDirectory directory_;
    uint8_t keys_[kKeyStateEntries];
};

TEST_F(StateKeysTest, DigitKeysSelectAndF5F7SaveAndLoadThatSlot) {
    Frame({'3'});
    EXPECT_EQ(SelectedStateSlot(), 3);
    EXPECT_EQ(slots.selectorTimer, 180);
    Frame({});

    Frame({kF5});
    EXPECT_EQ(Message(), "State 3 saved.");
    EXPECT_EQ(slots.selectorTimer, 0) << "saving hides the selector";
    EXPECT_TRUE(std::filesystem::exists(SlotFile(3)));
    std::vector<uint8_t> saved = test_support::ReadWholeFile(SlotFile(3));
    ClearMessage();
    Frame({kF5});
    Frame({kF5});
    EXPECT_EQ(Message(), "") << "a held key saves once";
    EXPECT_EQ(test_support::ReadWholeFile(SlotFile(3)), saved);
    Frame({});

    Frame({'3'});
    Frame({kF7});
    EXPECT_EQ(Message(), "State 3 loaded.");
    EXPECT_EQ(slots.selectorTimer, 0) << "loading hides the selector";
    Frame({});

    Press({'5'});
    Press({kF7});
    EXPECT_EQ(Message(), "State 5 load error.");

    // With Shift the digit is a movie slot and leaves the state slot alone.
    Press({kShift, '8'});
    EXPECT_EQ(SelectedStateSlot(), 5);
}

TEST_F(StateKeysTest, MovieKeysRecordAndPlayAndALoadedStateEndsThePlayback) {
    Press({kF5});  // slot 0, for the load below
    ASSERT_EQ(Message(), "State 0 saved.");

    Press({kShift, '2'});
    EXPECT_EQ(slots.selectorTimer, 0) << "a movie slot hides the state selector";
    Frame({kShift, kF5});
    EXPECT_EQ(MovieMode, 3) << "recording movie slot 2";
    EXPECT_TRUE(std::filesystem::exists(SlotFile(0))) << "and no state was saved with Shift";
    for (int i = 0; i < 5; ++i) Frame({});
    Frame({kShift, kF5});
    EXPECT_EQ(MovieMode, 0);
    EXPECT_EQ(Message(), "Movie recording stopped.");
    Frame({});

    Frame({kShift, kF7});
    EXPECT_EQ(MovieMode, -3) << "playing movie slot 2";
    Frame({});
    Frame({kF7});
    EXPECT_EQ(MovieMode, 0) << "a state load stops the movie first";
    EXPECT_EQ(Message(), "State 0 loaded.");
}

TEST_F(StateKeysTest, NoStateKeysForMusic) {
    mapping.gameKind = kGameNsf;
    Press({kF5});
    EXPECT_EQ(Message(), "");
    EXPECT_FALSE(std::filesystem::exists(SlotFile(0)));
    Press({kShift, kF5});
    EXPECT_EQ(MovieMode, 0);
}

// The program runs on SDL's dummy video and sound drivers for `seconds`, then is closed as a
// window would be (SIGTERM). Returns its exit status, or -1 when it could not be started.
int RunDesktop(const std::string& home, const std::string& game, int seconds) {
    std::vector<std::string> words = {KESTALUNE_DESKTOP, "-autosave", "1", "-sound", "0", game};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("SDL_", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0)
            environment.push_back(text);
    }
    // SDL's own allocations outlive the program's shut-down: not ours to report.
    for (std::string extra : {"HOME=" + home, std::string("SDL_VIDEODRIVER=dummy"),
                              std::string("SDL_AUDIODRIVER=dummy"), std::string("ASAN_OPTIONS=detect_leaks=0")})
        environment.push_back(extra);
    auto pointers = [](std::vector<std::string>& list) {
        std::vector<char*> result;
        for (std::string& word : list) result.push_back(word.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 600; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The timestamp base of a state file: CPU cycles since power-on, record "TSBS" of section 2.
uint64_t CyclesSincePower(const std::vector<uint8_t>& state) {
    size_t at = 3872;
    while (at + 5 <= state.size()) {
        uint8_t id = state[at];
        uint32_t size = LoadLE32(&state[at + 1]);
        at += 5;
        if (id == 2) {
            for (size_t record = at; record + 8 <= at + size;) {
                uint32_t recordSize = LoadLE32(&state[record + 4]);
                if (memcmp(&state[record], "TSBS", 4) == 0 && recordSize == 8) {
                    uint64_t value = 0;
                    for (int i = 7; i >= 0; --i) value = value << 8 | state[record + 8 + i];
                    return value;
                }
                record += 8 + recordSize;
            }
        }
        at += size;
    }
    return 0;
}

TEST(AutoSave, StateOfTheLastSessionIsSavedAtCloseAndLoadedAtOpen) {
    if (!std::filesystem::exists(KESTALUNE_DESKTOP)) GTEST_SKIP() << "no desktop program";
    test_support::TemporaryDirectory home;
    ASSERT_FALSE(home.Path().empty());
    std::string game = home.File("auto.nes");
    std::filesystem::copy_file(KESTALUNE_TESTROM_DIR "/demo_mmc3.nes", game);

    ASSERT_EQ(RunDesktop(home.Path(), game, 3), 0);
    std::vector<std::filesystem::path> states;
    for (const auto& entry : std::filesystem::directory_iterator(home.File(".kestalune/kls")))
        states.push_back(entry.path());
    ASSERT_EQ(states.size(), 1u) << "one automatic state, nothing else";
    EXPECT_EQ(states[0].extension(), ".klq");
    EXPECT_EQ(states[0].filename().string().rfind("auto.", 0), 0u);
    uint64_t first = CyclesSincePower(test_support::ReadWholeFile(states[0]));
    ASSERT_GT(first, 0u);

    // A shorter second session that went on from the first one ends later than the first did.
    ASSERT_EQ(RunDesktop(home.Path(), game, 1), 0);
    uint64_t second = CyclesSincePower(test_support::ReadWholeFile(states[0]));
    EXPECT_GT(second, first) << "the second session started from the saved state";
}

}  // namespace
