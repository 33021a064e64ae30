// The console's keys on a loaded game: pause and frame advance driven through the emulation
// thread's pass with scripted key states, the picture shown while paused, and the messages of
// reset, power and the layer toggles.
#include "drivers/host/pause.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/ppu.h"
#include "drivers/host/input.h"
#include "drivers/host/pacing.h"
#include "drivers/host/settings.h"
#include "features/movie.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "input_fixture.h"
#include "media/game_path.h"
#include "test_support.h"

using Overlay::overlay;
using Pausing::pausing;

namespace {

using Keys = std::initializer_list<uint16_t>;

constexpr uint16_t kPauseKey = HostKey::kPause;
constexpr uint16_t kAdvanceKey = HostKey::kBackslash;
constexpr uint16_t kShift = HostKey::kLeftShift;
const char kGame[] = KESTALUNE_TESTROM_DIR "/demo.nes";  // scrolls one pixel a frame

uint32_t PictureCrc(const uint8_t* picture) {
    return static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), picture, kFrameBytes));
}

// What the emulation thread's steps saw: the keys they poll, and every frame that was emulated.
struct Script {
    uint8_t keys[kKeyStateEntries];
    std::vector<uint32_t> frameCrcs;  // of the picture as the core drew it
    std::vector<bool> drawn;
    int waits;
};
Script script;

void PollScriptKeys() {
    HostInput host{};
    host.state = {script.keys, kKeyStateEntries, nullptr};
    PollInputFrom(host);
}

void ScriptPaceFrame(uint8_t* picture, const float*, int32_t) {
    script.drawn.push_back(picture != nullptr);
    script.frameCrcs.push_back(picture ? PictureCrc(picture) : 0);
    KeepPicture(picture);
    PollScriptKeys();
}

void ScriptWait() {
    ++script.waits;
    PollScriptKeys();
}

constexpr EmulationSteps kScriptSteps = {ScriptPaceFrame, ScriptWait};

class ConsoleKeysTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StartCoreWithDefaultInput());
        ResetPause();
        script = {};
        ASSERT_FALSE(directory_.Path().empty());
        SetBaseDirectory(directory_.Path().c_str());
        for (const char* sub : {"kls", "klm"}) std::filesystem::create_directories(directory_.File(sub));
        Open();
        Pacing::pacing = {};
        SetSpeed(1);
    }
    void TearDown() override {
        StopMovieRecording();
        StopMoviePlayback();
        UnloadGame();
        ResetPause();
        ResetInputMapping();
        ResetInputBindings();
        Ppu::ppu.hideLayers = 0;
        ClearMessage();
        ResetSettings();
        SetBaseDirectory("");
        ShutdownCore();
    }

    void Open() {
        GameInfo* game = LoadGame(kGame);
        ASSERT_NE(game, nullptr);
        ChooseInputKindsForGame(game);
    }

    // One pass of the emulation thread with exactly these keys down; whether it emulated a frame.
    bool Pass(Keys down, int frameSkip = 0) {
        memset(script.keys, 0, sizeof script.keys);
        for (uint16_t key : down) script.keys[key] = 1;
        return RunEmulationPass(kScriptSteps, frameSkip);
    }
    int Frames() const { return static_cast<int>(script.frameCrcs.size()); }
    std::string Message() const { return overlay.message.timer ? overlay.message.text : ""; }

    // The pictures of the first `count` frames after power-on, run straight through.
    std::vector<uint32_t> StraightRun(int count) {
        UnloadGame();
        Open();
        std::vector<uint32_t> crcs;
        for (int frame = 0; frame < count; ++frame) crcs.push_back(PictureCrc(EmulateFrame(0).picture));
        return crcs;
    }

    test_support::TemporaryDirectory directory_;
};

TEST_F(ConsoleKeysTest, EachAdvancePressRunsExactlyOneFrame) {
    constexpr int kRunning = 60;  // the title is up and the ground scrolls
    for (int pass = 1; pass < kRunning; ++pass) EXPECT_TRUE(Pass({}));
    EXPECT_TRUE(Pass({kPauseKey})) << "the frame in which the key is seen still runs";
    ASSERT_TRUE(EmulationPaused());
    EXPECT_EQ(Message(), "Paused");
    for (int pass = 0; pass < 10; ++pass) EXPECT_FALSE(Pass({}));
    EXPECT_EQ(Frames(), kRunning) << "nothing is emulated while paused";
    EXPECT_EQ(script.waits, 10);

    constexpr int kPresses = 6;
    for (int press = 1; press <= kPresses; ++press) {
        SCOPED_TRACE(testing::Message() << "press " << press);
        // Pressed, then held for a few passes, then let go: one frame however long it is held.
        EXPECT_FALSE(Pass({kAdvanceKey}));
        EXPECT_TRUE(Pass({kAdvanceKey}));
        EXPECT_FALSE(Pass({kAdvanceKey}));
        EXPECT_FALSE(Pass({kAdvanceKey}));
        EXPECT_FALSE(Pass({}));
        EXPECT_EQ(Frames(), kRunning + press);
        EXPECT_TRUE(EmulationPaused());
    }

    // The frames advanced one by one are the frames of an uninterrupted run.
    std::vector<uint32_t> advanced = script.frameCrcs;
    std::vector<uint32_t> straight = StraightRun(kRunning + kPresses);
    EXPECT_EQ(advanced, straight);
    ASSERT_EQ(straight.size(), size_t{kRunning + kPresses});
    for (int frame = kRunning; frame < kRunning + kPresses; ++frame)
        EXPECT_NE(straight[frame], straight[frame - 1]) << "the game moves every frame, frame " << frame;
}

TEST_F(ConsoleKeysTest, PauseKeyResumesAndAdvanceDoesNothingWhileRunning) {
    Pass({kAdvanceKey});
    Pass({kAdvanceKey});
    EXPECT_FALSE(EmulationPaused()) << "the advance key does not pause";
    EXPECT_EQ(Frames(), 2);

    Pass({kPauseKey});
    Pass({kPauseKey});
    EXPECT_EQ(Frames(), 3) << "held, the pause key pauses once";
    Pass({});
    EXPECT_FALSE(Pass({kPauseKey})) << "resuming is seen in a paused pass";
    EXPECT_FALSE(EmulationPaused());
    EXPECT_EQ(Message(), "") << "the pause message goes with the pause";
    for (int pass = 0; pass < 5; ++pass) EXPECT_TRUE(Pass({}));
    EXPECT_EQ(Frames(), 8);

    // Advance and pause seen in one poll: the pause key resumes, and the advance asks for nothing.
    Pass({kPauseKey});
    Pass({});
    Pass({kAdvanceKey, kPauseKey});
    EXPECT_FALSE(EmulationPaused());
    int before = Frames();
    Pass({});
    EXPECT_EQ(Frames(), before + 1);
    EXPECT_FALSE(EmulationPaused());
}

TEST_F(ConsoleKeysTest, AdvancedFramesAreDrawnWhateverTheFrameSkip) {
    constexpr int kFrameSkip = 2;
    for (int pass = 0; pass < 3; ++pass) Pass({}, kFrameSkip);
    EXPECT_EQ(script.drawn, (std::vector<bool>{false, false, true})) << "one frame in three is drawn";
    Pass({kPauseKey}, kFrameSkip);
    ASSERT_TRUE(EmulationPaused());
    script.drawn.clear();
    for (int press = 0; press < 4; ++press) {
        Pass({kAdvanceKey}, kFrameSkip);
        Pass({}, kFrameSkip);
    }
    EXPECT_EQ(script.drawn, (std::vector<bool>(4, true)));
}

TEST_F(ConsoleKeysTest, PausedPictureIsTheLastFrameWithPausedOnIt) {
    EXPECT_EQ(NextPausedPicture(), nullptr) << "nothing to show while running";
    Pass({});
    Pass({kPauseKey});
    ASSERT_TRUE(EmulationPaused());
    std::vector<uint8_t> last(pausing.picture, pausing.picture + kFrameBytes);
    EXPECT_EQ(PictureCrc(last.data()), script.frameCrcs.back()) << "the frame in which pause was pressed";

    const uint8_t* picture = NextPausedPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(Message(), "Paused");
    std::vector<uint8_t> shown(picture, picture + kFrameBytes);
    // The message line, 16 rows above the last drawn line, is drawn over the frame; the rest stays.
    int band = GetRenderedLines().lastLine - 16;
    int changedInBand = 0, changedElsewhere = 0;
    for (int i = 0; i < kFrameBytes; ++i) {
        bool inBand = i / kFrameWidth >= band && i / kFrameWidth < band + 14;
        if (shown[i] != last[i]) ++(inBand ? changedInBand : changedElsewhere);
    }
    EXPECT_GT(changedInBand, 0);
    EXPECT_EQ(changedElsewhere, 0);
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(NextPausedPicture(), nullptr) << "unchanged, not shown again";

    // Another message has its time, then "Paused" comes back; each change is shown once.
    Pass({HostKey::F(10)});
    EXPECT_EQ(Message(), "Reset");
    picture = NextPausedPicture();
    ASSERT_NE(picture, nullptr);
    std::vector<uint8_t> reset(picture, picture + kFrameBytes);
    EXPECT_NE(reset, shown);
    int changes = 0;
    for (int pass = 1; pass < Overlay::kMessageFrames; ++pass) changes += NextPausedPicture() != nullptr;
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Message(), "");
    picture = NextPausedPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(Message(), "Paused");
    EXPECT_EQ(std::vector<uint8_t>(picture, picture + kFrameBytes), shown)
        << "drawn afresh from the kept frame, not over the last picture";

    Pass({kPauseKey});
    EXPECT_EQ(NextPausedPicture(), nullptr) << "running again";
}

TEST_F(ConsoleKeysTest, ResetPowerAndLayerKeysSaySoOnScreen) {
    struct Case {
        Keys down;
        const char* message;
        uint8_t hiddenLayers;
    };
    const Case kCases[] = {
        {{HostKey::F(10)}, "Reset", 0},
        {{HostKey::F(11)}, "Power", 0},
        {{HostKey::F(4)}, "Sprites hidden", 1},
        {{HostKey::F(4)}, "Sprites shown", 0},
        {{kShift, HostKey::F(4)}, "Background hidden", 2},
        {{HostKey::F(4)}, "Sprites hidden", 3},
        {{kShift, HostKey::F(4)}, "Background shown", 1},
        {{HostKey::F(4)}, "Sprites shown", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        ClearMessage();
        Pass(c.down);
        EXPECT_EQ(Message(), c.message);
        EXPECT_EQ(Ppu::ppu.hideLayers, c.hiddenLayers);
        Pass({});
    }
}

TEST_F(ConsoleKeysTest, ResetHeldBackByAReplayingMovieSaysNothing) {
    Pass({kShift, HostKey::F(5)});  // record in movie slot 0
    for (int frame = 0; frame < 20; ++frame) Pass({});
    Pass({kShift, HostKey::F(5)});  // and stop
    Pass({});
    Pass({kShift, HostKey::F(7)});  // play it back
    ASSERT_TRUE(MoviePlaying());
    ClearMessage();
    Pass({HostKey::F(10)});
    EXPECT_EQ(Message(), "");
}

}  // namespace
