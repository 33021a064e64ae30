// Input movies: the event stream, recording and playback through the frame driver, the slots.
#include "features/movie.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "media/game_path.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Crcs = std::vector<uint32_t>;
using Overlay::overlay;

constexpr size_t kStateHeaderBytes = 32 + kStatePreviewBytes;
constexpr int kMovieSlot = 0;  // the selected slot of every test that gives a path

// Puts the bytes into a temporary file and rewinds it, so that a reader starts at the first one.
// The caller closes the file, which also deletes it, and must check for null, the result when no
// temporary file can be made.
FILE* StreamOf(const Bytes& bytes) {
    FILE* file = tmpfile();
    // An empty vector may have a null data pointer, so fwrite is not called for it.
    if (file && !bytes.empty()) {
        EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    if (file) rewind(file);
    return file;
}

// Where the events begin: after the 32-byte header, the preview and the sections' total.
size_t StateLength(const Bytes& file) {
    // Too short to hold the header and preview: the answer is one more than the file's size, so a
    // caller that compares the two sees that the state is not whole.
    if (file.size() < kStateHeaderBytes) return file.size() + 1;
    return kStateHeaderBytes + LoadLE32(file.data() + 20);
}

// Skips the state by its stated length and returns what follows. The state itself is not examined.
Bytes EventsOf(const std::string& path) {
    Bytes file = test_support::ReadWholeFile(path);
    size_t length = StateLength(file);
    EXPECT_LE(length, file.size()) << path << " does not start with a whole state";
    // The EXPECT above does not stop the function, and an iterator past the end must not be
    // formed.
    if (length > file.size()) return {};
    return Bytes(file.begin() + static_cast<long>(length), file.end());
}

// The word the front end hands the gamepads: pads 1-4 in bytes 0-3.
constexpr uint32_t Pads(uint32_t pad1, uint32_t pad2 = 0, uint32_t pad3 = 0, uint32_t pad4 = 0) {
    return pad1 | pad2 << 8 | pad3 << 16 | pad4 << 24;
}

// The name depends on the loaded game and on the files already there: SlotsAreTheGamesMovieFiles
// shows a slot keeping its short name because that file exists. Ask again after either changes.
std::string SlotPath(int slot) {
    return ComposePath(kPathMovie, slot, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The event stream

TEST(MovieEventTest, EventsCarryTheirDelayInAsFewBytesAsHoldIt) {
    struct Case {
        const char* name;
        uint8_t event;
        uint32_t delay;
        Bytes bytes;
    };
    // In the first byte bit 7 marks a command, bits 5-6 give the number of delay bytes, and the
    // low five bits hold the command or pad * 8 + button. The delay follows with its low byte
    // first. B on pad 2 is 1 * 8 + 1 = 0x09, and one delay byte adds 0x20, giving 0x29. 300 is
    // 0x012C, hence 2C 01.
    const Case kCases[] = {
        {"A on pad 1 in the same frame", MoviePadEvent(0, 0), 0, {0x00}},
        {"one frame later", MoviePadEvent(0, 0), 1, {0x20, 0x01}},
        {"B on pad 2, one byte full", MoviePadEvent(1, 1), 255, {0x29, 0xFF}},
        {"300 frames take two bytes", MoviePadEvent(0, 0), 300, {0x40, 0x2C, 0x01}},
        {"RIGHT on pad 4 after 256", MoviePadEvent(3, 7), 256, {0x5F, 0x00, 0x01}},
        {"reset, two bytes full", MovieCommandEvent(kCommandReset), 0xFFFF, {0xC1, 0xFF, 0xFF}},
        {"next disk side, three bytes", MovieCommandEvent(kCommandSelectDisk), 0x10000, {0xFA, 0x00, 0x00, 0x01}},
        {"the filler", MovieCommandEvent(0), kMovieLongestDelay, {0xE0, 0xFF, 0xFF, 0xFF}},
        {"power at once", MovieCommandEvent(kCommandPower), 0, {0x82}},
    };
    for (const Case& c : kCases) {
        // Four bytes are the longest event: the event byte and three bytes of delay.
        uint8_t bytes[4] = {};
        int count = EncodeMovieEvent(c.event, c.delay, bytes);
        ASSERT_GE(count, 1) << c.name;
        // Must be fatal: the next line takes count bytes from an array of four.
        ASSERT_LE(count, 4) << c.name;
        EXPECT_EQ(Bytes(bytes, bytes + count), c.bytes) << c.name;

        // The way back: the expected bytes, not the encoder's output, are read, so a fault shared
        // by both directions cannot cancel out.
        FILE* file = StreamOf(c.bytes);
        ASSERT_NE(file, nullptr);
        // Neither start value occurs in the cases, so an output that the reader leaves unset shows
        // up.
        uint8_t event = 0xEE;
        uint32_t delay = 0xEEEEEEEE;
        EXPECT_TRUE(ReadMovieEvent(file, &event, &delay)) << c.name;
        EXPECT_EQ(event, c.event) << c.name;
        EXPECT_EQ(delay, c.delay) << c.name;
        EXPECT_EQ(fgetc(file), EOF) << c.name << ": the whole event is consumed";
        fclose(file);
    }
}

// A zero delay needs no delay byte, so a zero written with one or two bytes has another meaning:
// one more byte follows, and it counts one place higher. Three bytes are already the longest form,
// so a zero there is just zero.
TEST(MovieEventTest, ReadsTheLongFormsOfAZeroDelayAndRefusesACutEvent) {
    struct Case {
        const char* name;
        Bytes stream;
        bool read;
        uint8_t event;
        uint32_t delay;
        long consumed;
    };
    // 20 00 05 gives 5 << 8 = 1280 frames from three bytes, and 41 00 00 07 gives 7 << 16 = 458752
    // from four. The trailing 0x77 belongs to no event: the consumed count shows that the reader
    // stops before it.
    const Case kCases[] = {
        {"a one-byte 0 takes bits 8-15 from the next byte", {0x20, 0x00, 0x05, 0x77}, true, 0x00, 0x0500, 3},
        {"a two-byte 0 takes bits 16-23 from the next byte", {0x41, 0x00, 0x00, 0x07, 0x77}, true, 0x01, 0x070000, 4},
        {"a three-byte 0 is just 0", {0xE0, 0x00, 0x00, 0x00, 0x77}, true, 0x80, 0, 4},
        {"a one-byte delay that is not 0", {0x3F, 0x05, 0x77}, true, 0x1F, 5, 2},
        {"the end of the file", {}, false, 0, 0, 0},
        {"a delay cut short", {0x40, 0x2C}, false, 0, 0, 0},
        {"the long form cut short", {0x20, 0x00}, false, 0, 0, 0},
        {"a three-byte delay cut short", {0xE0, 0xFF, 0xFF}, false, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        FILE* file = StreamOf(c.stream);
        ASSERT_NE(file, nullptr);
        uint8_t event = 0xEE;
        uint32_t delay = 0xEEEEEEEE;
        bool read = ReadMovieEvent(file, &event, &delay);
        EXPECT_EQ(read, c.read) << c.name;
        // After a refused read the outputs and the file position are left unchecked, so the test
        // promises nothing about them.
        if (read && c.read) {
            EXPECT_EQ(event, c.event) << c.name;
            EXPECT_EQ(delay, c.delay) << c.name;
            EXPECT_EQ(ftell(file), c.consumed) << c.name;
        }
        fclose(file);
    }
}

// ---------------------------------------------------------------------------------------------
// Recording and playback of our own test cartridges

// Before frame `frame` (1 = the first of a run) the front end holds `pads` (pads 1-4 in bytes
// 0-3) and, when `command` is not 0, the player issues that simple command.
struct Step {
    int frame;
    // Stays held until a later step changes it, even into the next Run. A step meant just for its
    // command must therefore repeat the buttons already held, or it releases them.
    uint32_t pads;
    int command;
};

// Runs the real core on a test cartridge with its files in a temporary directory. Tests set live_
// through the steps of Run, and EmulateFrame carries it to the game or lets a movie take its
// place. MovieMode tells which: slot + 1 while recording, -(slot + 1) while playing, 0 otherwise.
class MovieTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        // Slot names are built below this directory, so it is set before a game is loaded or a
        // slot is used.
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("kls"));
        std::filesystem::create_directories(directory_.File("sav"));
        // Both ports get the address of the same word. A later write to live_ thus reaches the
        // pads without another call, but the ports must be detached before the fixture is
        // destroyed.
        SetPortDevice(0, kPortGamepad, &live_, 0);
        SetPortDevice(1, kPortGamepad, &live_, 0);
        MovieMode = 0;
        Load("pad.nes");
    }
    void TearDown() override {
        // Comes first: a test that ended early may have left the forced write failure on, and
        // stopping a recording writes to its file.
        FailAtomicWritesAfter(-1);
        StopMovieRecording();
        StopMoviePlayback();
        // Selecting the slot and then -1 leaves kMovieSlot selected with its selector hidden, so
        // the next test starts from the same choice.
        SelectMovieSlot(kMovieSlot);
        SelectMovieSlot(-1);
        UnloadGame();
        ShutdownCore();
        // The pointer to live_ must not stay in the ports once this object is gone.
        SetPortDevice(0, kPortNone, nullptr, 0);
        SetPortDevice(1, kPortNone, nullptr, 0);
        MovieMode = 0;
    }

    void Load(const std::string& rom) {
        UnloadGame();
        std::string path = KESTALUNE_TESTROM_DIR "/" + rom;
        // A fatal failure returns from this helper only; the test that called it goes on.
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not assembled";
        // What the loader prints is held back and shown only if the load fails.
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(path.c_str());
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(game, nullptr) << output;
        SelectMovieSlot(kMovieSlot);
        SelectMovieSlot(-1);
        // Later checks for a timer of 0 mean that no message has appeared, so one left from
        // loading must not remain.
        overlay.message = {};
        live_ = 0;
    }

    // Runs `frames` frames and returns the CRC of each picture.
    Crcs Run(int frames, const std::vector<Step>& script) {
        Crcs crcs;
        for (int frame = 1; frame <= frames; ++frame) {
            for (const Step& step : script) {
                // Several steps may name the same frame. They run in script order before it is
                // emulated, which is how a reset and a power command land in one frame.
                if (step.frame != frame) continue;
                live_ = step.pads;
                if (step.command) ExecuteCommand(step.command);
            }
            EmulateFrame(0);
            // A CRC stands for the whole picture, so two runs can be compared frame by frame
            // without keeping their pictures.
            crcs.push_back(static_cast<uint32_t>(crc32(0L, frameBuffer, kFrameBytes)));
        }
        return crcs;
    }

    // Records from the machine's present state. Buttons still held in live_ from an earlier run
    // are recorded too, as a change in the first frame, so tests that expect exact bytes clear
    // live_ or allow for it.
    Crcs Record(const std::string& path, int frames, const std::vector<Step>& script) {
        EXPECT_TRUE(StartMovieRecording(path.c_str())) << path;
        EXPECT_EQ(MovieMode, kMovieSlot + 1);
        Crcs crcs = Run(frames, script);
        StopMovieRecording();
        EXPECT_EQ(MovieMode, 0);
        return crcs;
    }

    // A movie file of a state taken now and the given event bytes.
    void WriteMovie(const std::string& path, const Bytes& events) {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(SaveStateFile(file));
        // The events must follow the whole state, so the position is moved to the end and does not
        // depend on where saving left it.
        ASSERT_EQ(fseek(file, 0, SEEK_END), 0);
        if (!events.empty()) {
            ASSERT_EQ(fwrite(events.data(), 1, events.size(), file), events.size());
        }
        ASSERT_EQ(fclose(file), 0);
    }

    std::string File(const std::string& name) const { return directory_.File(name); }

    // The word both ports read, in the layout of Pads.
    uint32_t live_ = 0;
    test_support::TemporaryDirectory directory_;
};

TEST_F(MovieTest, RecordingWritesEachChangeAndCommandAfterTheState) {
    struct Case {
        const char* name;
        int frames;
        std::vector<Step> script;
        Bytes events;
    };
    // An event names a button that changes, so press and release are the same byte: UP pressed in
    // frame 2 and released in frame 4 is 24 01, then 24 02. The end mark's delay counts from the
    // last event's own frame: frames 4 and 5 make 2, hence A0 02. In the first case 300 quiet
    // frames come before A, and one recorded frame remains.
    const Case kCases[] = {
        {"A on pad 1 after 300 quiet frames", 301, {{301, kPadA, 0}}, {0x40, 0x2C, 0x01, 0xA0, 0x01}},
        {"a button held from the first frame", 1, {{1, kPadA, 0}}, {0x00, 0xA0, 0x01}},
        {"nothing pressed: only the end mark", 7, {}, {0xA0, 0x07}},
        {"press and release", 5, {{2, kPadUp, 0}, {4, 0, 0}}, {0x24, 0x01, 0x24, 0x02, 0xA0, 0x02}},
        // Pads in order, bits from 0 within a pad; the first change of a frame takes the delay.
        {"four pads in one frame",
         3,
         {{3, Pads(kPadA | kPadB, kPadStart, 0, kPadRight), 0}},
         {0x20, 0x02, 0x01, 0x0B, 0x1F, 0xA0, 0x01}},
        {"reset and power between frames",
         4,
         {{3, 0, kCommandReset}, {3, 0, kCommandPower}},
         {0xA1, 0x02, 0x82, 0xA0, 0x02}},
        {"coin and DIP switch",
         2,
         {{2, 0, kCommandInsertCoin}, {2, 0, kCommandToggleDip0 + 3}},
         {0xA7, 0x01, 0x8B, 0xA0, 0x01}},
    };
    for (const Case& c : kCases) {
        // A button held over from the last case would be recorded as a change in this one's first
        // frame.
        live_ = 0;
        std::string path = File("record.klm");
        Record(path, c.frames, c.script);
        EXPECT_EQ(EventsOf(path), c.events) << c.name;
        EXPECT_STREQ(overlay.message.text, "Movie recording stopped.") << c.name;
        overlay.message = {};
    }
}

TEST_F(MovieTest, LongQuietStretchesGetAFillerEvery0xFFFFFFFrames) {
    enum LastFrame { kNoFrame, kQuietFrame, kPressFrame };
    struct Case {
        const char* name;
        LastFrame afterTheLimit;  // what follows 0xFFFFFF quiet frames
        Bytes events;
    };
    // End mark and filler are the same event, command 0, and differ only in whether anything
    // follows. 0xFFFFFF frames fill the three delay bytes. One more quiet frame forces the filler
    // out and the count starts again, leaving 1 for the end mark. A press in that frame is itself
    // an event, so it takes the full delay and no filler is written.
    const Case kCases[] = {
        {"the end mark holds the longest delay", kNoFrame, {0xE0, 0xFF, 0xFF, 0xFF}},
        {"one more quiet frame writes the filler", kQuietFrame, {0xE0, 0xFF, 0xFF, 0xFF, 0xA0, 0x01}},
        {"a change there carries the whole delay", kPressFrame, {0x60, 0xFF, 0xFF, 0xFF, 0xA0, 0x01}},
    };
    std::string path = File("long.klm");
    for (const Case& c : kCases) {
        ASSERT_TRUE(StartMovieRecording(path.c_str()));
        uint8_t pads[4] = {};
        // Calls the movie code directly without emulating a frame, since the limit is 16777215
        // frames.
        for (uint32_t frame = 0; frame < kMovieLongestDelay; ++frame) MovieFrame(pads);
        if (c.afterTheLimit == kPressFrame) pads[0] = kPadA;
        if (c.afterTheLimit != kNoFrame) MovieFrame(pads);
        StopMovieRecording();
        EXPECT_EQ(EventsOf(path), c.events) << c.name;
    }

    // The last one: the press plays back in the frame after 0xFFFFFF quiet ones.
    ASSERT_TRUE(StartMoviePlayback(path.c_str()));
    uint32_t firstPressed = 0, wrongFrames = 0;
    for (uint32_t frame = 1; frame <= kMovieLongestDelay + 1 && !firstPressed; ++frame) {
        // Filled again for each frame, so a playback that leaves the live pads in place counts as
        // a wrong frame.
        uint8_t pads[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        MovieFrame(pads);
        if (pads[0] == kPadA) {
            firstPressed = frame;
        } else if (pads[0] | pads[1] | pads[2] | pads[3]) {
            ++wrongFrames;
        }
    }
    // The delay counts the quiet frames before the press, so the press falls in the frame after
    // them.
    EXPECT_EQ(firstPressed, kMovieLongestDelay + 1);
    EXPECT_EQ(wrongFrames, 0u);
}

TEST_F(MovieTest, AScriptedRunReplaysFrameForFrame) {
    const std::vector<Step> script = {
        {1, 0, 0},
        {5, kPadA, 0},
        {9, kPadA | kPadRight, 0},
        {14, Pads(kPadRight, kPadB), 0},
        {20, 0, 0},
        {33, Pads(kPadStart, 0, kPadSelect), 0},
        {40, kPadB, 0},
        {41, 0, 0},
        {70, kPadLeft | kPadUp, 0},
        {100, Pads(kPadDown, 0, 0, kPadA), 0},
        {110, 0, 0},
    };
    constexpr int kFrames = 120;
    for (const char* rom : {"pad.nes", "demo.nes"}) {
        Load(rom);
        // SELECT is still held when the recording begins and is let go by the script's first step.
        Run(30, {{1, kPadSelect, 0}});  // the recording starts well into the game
        std::string path = File(std::string(rom) + ".klm");
        Crcs recorded = Record(path, kFrames, script);
        // Equal pictures prove little if the screen never changes, so more than five different
        // ones are demanded.
        EXPECT_GT(std::set<uint32_t>(recorded.begin(), recorded.end()).size(), 5u)
            << rom << ": the pictures must show the input for this test to mean anything";

        // Elsewhere meanwhile, then the replay with the player pressing everything.
        Run(50, {{1, kPadDown | kPadB, 0}});
        overlay.message = {};
        ASSERT_TRUE(StartMoviePlayback(path.c_str())) << rom;
        EXPECT_EQ(MovieMode, -(kMovieSlot + 1));
        // All buttons of all four pads are held on the live side; any that got through would show
        // as a different picture.
        Crcs played = Run(kFrames, {{1, 0xFFFFFFFF, 0}});
        EXPECT_EQ(played, recorded) << rom;

        // The end mark is due in the frame after the last recorded one.
        EXPECT_EQ(MovieMode, -(kMovieSlot + 1)) << rom;
        // Having played all recorded frames does not end the movie: it stops, and says so, when
        // the next frame is run.
        EXPECT_EQ(overlay.message.timer, 0) << rom;
        EmulateFrame(0);
        EXPECT_EQ(MovieMode, 0) << rom;
        EXPECT_STREQ(overlay.message.text, "Movie playback stopped.") << rom;
        EXPECT_EQ(InputPorts::input.pads[0], 0xFF) << rom << ": after the movie the player's pads count";
    }
}

TEST_F(MovieTest, AResetDuringRecordingIsReplayedAtTheSameFrame) {
    Run(20, {});
    std::string path = File("reset.klm");
    // The step in frame 25 repeats kPadA so that it adds the reset without also releasing the
    // button.
    Crcs recorded = Record(path, 60, {{1, kPadA, 0}, {25, kPadA, kCommandReset}, {40, 0, 0}});
    // A goes down in frame 1 (00). The reset comes 24 frames later in frame 25 (A1 18), the
    // release 15 later in frame 40 (20 0F), and frames 40 to 60 leave 21 for the end mark (A0 15).
    const Bytes kEvents = {0x00, 0xA1, 0x18, 0x20, 0x0F, 0xA0, 0x15};
    ASSERT_EQ(EventsOf(path), kEvents);
    Bytes file = test_support::ReadWholeFile(path);
    // The press of A takes one byte, so the reset's event byte is the second one after the state
    // and its delay the third.
    size_t resetAt = StateLength(file) + 1;

    struct Case {
        const char* name;
        uint8_t event;  // what the reset's event byte becomes
        uint8_t delay;
        bool same;
    };
    // A0 is the filler, so the last case drops the reset and keeps the timing. In the early and
    // late cases the release moves by a frame as well, because delays count from the event before.
    const Case kCases[] = {
        {"as recorded", 0xA1, 0x18, true},
        {"one frame early", 0xA1, 0x17, false},
        {"one frame late", 0xA1, 0x19, false},
        {"no reset at all", 0xA0, 0x18, false},
    };
    for (const Case& c : kCases) {
        Bytes variant = file;
        variant[resetAt] = c.event;
        variant[resetAt + 1] = c.delay;
        std::string variantPath = File("variant.klm");
        test_support::WriteWholeFile(variantPath, variant);
        ASSERT_TRUE(StartMoviePlayback(variantPath.c_str())) << c.name;
        Crcs played = Run(60, {});
        StopMoviePlayback();
        // The earliest variant resets before frame 24, so the first 23 frames must be equal in all
        // of them.
        EXPECT_EQ(Crcs(played.begin(), played.begin() + 23), Crcs(recorded.begin(), recorded.begin() + 23))
            << c.name << ": the frames before any reset";
        EXPECT_EQ(played == recorded, c.same) << c.name;
    }
}

TEST_F(MovieTest, ThePlayersCommandsAreRefusedDuringPlayback) {
    std::string path = File("refuse.klm");
    Crcs recorded = Record(path, 60, {{10, kPadA, 0}, {30, kPadB, 0}});
    Bytes before = test_support::ReadWholeFile(path);

    ASSERT_TRUE(StartMoviePlayback(path.c_str()));
    // Commands are issued through the same ExecuteCommand as the player's, but the movie holds
    // none of them, so the run must equal the recording.
    Crcs played = Run(60, {{5, 0, kCommandReset}, {15, 0, kCommandPower}, {25, 0, kCommandInsertCoin}});
    EXPECT_EQ(played, recorded);
    EXPECT_EQ(test_support::ReadWholeFile(path), before) << "a playing movie is never written";

    StopMoviePlayback();

    // The same start with the commands let through does change the run.
    ASSERT_TRUE(StartMoviePlayback(path.c_str()));
    Run(4, {});
    StopMoviePlayback();
    // Goes on from frame 4 of the movie with the live pads, so its steps 6 and 26 are the movie's
    // frames 10 and 30. The pads match the recording, which leaves the reset as the difference and
    // shows that a command let through would have been noticed above.
    Crcs obeyed = Run(56, {{1, 0, kCommandReset}, {6, kPadA, 0}, {26, kPadB, 0}});
    EXPECT_NE(obeyed, Crcs(recorded.begin() + 4, recorded.end()));
}

// With no end mark the end of the file itself ends the movie. That is noticed when the first frame
// asks for an event, not at the start.
TEST_F(MovieTest, AMovieEndingRightAfterItsStateStopsInTheFirstFrame) {
    std::string path = File("empty.klm");
    WriteMovie(path, {});
    live_ = kPadStart | kPadA;
    ASSERT_TRUE(StartMoviePlayback(path.c_str()));
    EXPECT_EQ(MovieMode, -(kMovieSlot + 1));
    EXPECT_EQ(overlay.message.timer, 0);
    EmulateFrame(0);
    EXPECT_EQ(MovieMode, 0);
    EXPECT_STREQ(overlay.message.text, "Movie playback stopped.");
    EXPECT_EQ(InputPorts::input.pads[0], kPadStart | kPadA) << "the live pads stay in force for that frame";
}

TEST_F(MovieTest, DiskCommandsInAMovieForACartridgeDoNothing) {
    std::string path = File("disk.klm");
    // Three commands fall in frame 1, two more in frame 2, and the end mark is due eight frames
    // later in frame 10, the last one that is run.
    WriteMovie(path, {MovieCommandEvent(kCommandInsertEjectDisk), MovieCommandEvent(kCommandSelectDisk),
                      MovieCommandEvent(kCommandEjectDisk), 0xBA, 0x01, 0x98, 0xA0, 0x08});
    Bytes fillers = test_support::ReadWholeFile(path);
    size_t events = StateLength(fillers);
    // Replaces the command bytes and keeps the delay byte after the fourth one, so both files have
    // the same timing. The state is copied too, so both runs start alike and the commands are the
    // only difference.
    for (size_t i : {events, events + 1, events + 2, events + 5}) fillers[i] = 0x80;
    fillers[events + 3] = 0xA0;
    std::string fillersPath = File("fillers.klm");
    test_support::WriteWholeFile(fillersPath, fillers);

    ASSERT_TRUE(StartMoviePlayback(path.c_str()));
    Crcs played = Run(10, {});
    EXPECT_EQ(MovieMode, 0);
    ASSERT_TRUE(StartMoviePlayback(fillersPath.c_str()));
    Crcs withFillers = Run(10, {});
    EXPECT_EQ(MovieMode, 0);
    EXPECT_EQ(played, withFillers);
}

TEST_F(MovieTest, StoppingAPlaybackHandsThePadsBack) {
    // The "load_state" key stops the movie before loading; the play key toggles it.
    struct Case {
        const char* name;
        bool toggle;
    };
    const Case kCases[] = {{"StopMoviePlayback", false}, {"the play key again", true}};
    std::string path = File("stop.klm");
    Record(path, 40, {{1, kPadA, 0}});
    for (const Case& c : kCases) {
        ASSERT_TRUE(StartMoviePlayback(path.c_str())) << c.name;
        // The player holds B while the movie holds A, so the pad value tells who is in control.
        Run(10, {{1, kPadB, 0}});
        EXPECT_EQ(InputPorts::input.pads[0], kPadA) << c.name;
        overlay.message = {};
        if (c.toggle) {
            // The same call that starts a playback stops a running one, and it returns false
            // because nothing is playing afterwards.
            EXPECT_FALSE(StartMoviePlayback(path.c_str())) << c.name;
        } else {
            StopMoviePlayback();
        }
        EXPECT_EQ(MovieMode, 0) << c.name;
        EXPECT_STREQ(overlay.message.text, "Movie playback stopped.") << c.name;
        // The live pads reach the game when a frame is run, so one frame has to pass before they
        // can be checked.
        Run(1, {});
        EXPECT_EQ(InputPorts::input.pads[0], kPadB) << c.name;
    }
    overlay.message = {};
    StopMoviePlayback();
    EXPECT_EQ(overlay.message.timer, 0) << "nothing plays: nothing to say";
}

// Whichever runs first wins: starting or stopping the other kind must be refused without
// disturbing it or its file.
TEST_F(MovieTest, ARecordingAndAPlaybackNeverRunAtOnce) {
    std::string path = File("one.klm");
    Record(path, 10, {{2, kPadA, 0}});
    Bytes recorded = test_support::ReadWholeFile(path);

    std::string other = File("other.klm");
    ASSERT_TRUE(StartMovieRecording(other.c_str()));
    EXPECT_FALSE(StartMoviePlayback(path.c_str()));
    StopMoviePlayback();
    EXPECT_EQ(MovieMode, kMovieSlot + 1) << "the recording goes on";
    Run(3, {{1, kPadB, 0}});
    StopMovieRecording();
    // B was held from the first frame, so its event has no delay, and the end mark counts all
    // three frames. The refused playback left no trace in the stream.
    EXPECT_EQ(EventsOf(other), (Bytes{0x01, 0xA0, 0x03}));

    ASSERT_TRUE(StartMoviePlayback(path.c_str()));
    std::string third = File("third.klm");
    EXPECT_FALSE(StartMovieRecording(third.c_str()));
    StopMovieRecording();
    EXPECT_EQ(MovieMode, -(kMovieSlot + 1)) << "the playback goes on";
    // The refusal must come before a file is created.
    EXPECT_FALSE(std::filesystem::exists(third));
    EXPECT_EQ(test_support::ReadWholeFile(path), recorded);
}

TEST_F(MovieTest, FilesThatDoNotStartWithAStateAreNotPlayed) {
    std::string valid = File("valid.klm");
    WriteMovie(valid, {0x20, 0x05});
    Bytes state = test_support::ReadWholeFile(valid);
    struct Case {
        const char* name;
        Bytes bytes;
        bool write;
    };
    // The last case takes 4000 bytes of a real state, so a state must be longer than that for the
    // case to hold.
    const Case kCases[] = {
        {"a missing file", {}, false},
        {"an empty file", {}, true},
        {"not a state", Bytes(5000, 0x41), true},
        {"a state cut short", Bytes(state.begin(), state.begin() + 4000), true},
    };
    Run(3, {});
    for (const Case& c : kCases) {
        std::string path = File("bad.klm");
        // The cases share one path, so the file is removed first; otherwise the next missing-file
        // case would find an old one.
        std::filesystem::remove(path);
        if (c.write) test_support::WriteWholeFile(path, c.bytes);
        overlay.message = {};
        EXPECT_FALSE(StartMoviePlayback(path.c_str())) << c.name;
        EXPECT_EQ(MovieMode, 0) << c.name;
        // Refusing a file must not claim that a movie was stopped.
        EXPECT_EQ(overlay.message.timer, 0) << c.name;
    }
}

// A recording goes to a file of its own beside the movie and takes the movie's name when it is
// finished. A write that fails at any of three points must therefore leave the old movie as it was
// and remove the unfinished file.
TEST_F(MovieTest, AFailedWriteStopsTheRecordingAndKeepsTheOldFile) {
    enum Stage { kPadChange, kCommand, kEndMark };
    struct Case {
        const char* name;
        Stage failsAt;
    };
    const Case kCases[] = {{"a pad change", kPadChange}, {"a command", kCommand}, {"the end mark", kEndMark}};
    constexpr int kSlot = 2;
    const Bytes kOld = {'o', 'l', 'd', ' ', 'm', 'o', 'v', 'i', 'e'};
    for (const Case& c : kCases) {
        std::string slotPath = SlotPath(kSlot);
        test_support::WriteWholeFile(slotPath, kOld);
        // The old file was written behind the slots' back, so they are scanned again before
        // MovieSlotUsed is relied on.
        ScanMovieSlots();
        SelectMovieSlot(kSlot);
        ASSERT_TRUE(StartMovieRecording(nullptr)) << c.name;
        EXPECT_EQ(MovieMode, kSlot + 1) << c.name;
        Run(3, {});
        overlay.message = {};

        // Set after the recording has started, so the state is already written and the failure
        // hits the event that follows.
        FailAtomicWritesAfter(0);
        testing::internal::CaptureStdout();
        if (c.failsAt == kPadChange) Run(1, {{1, kPadA, 0}});
        if (c.failsAt == kCommand) CommandReset();
        if (c.failsAt == kEndMark) StopMovieRecording();
        std::string output = testing::internal::GetCapturedStdout();
        FailAtomicWritesAfter(-1);

        EXPECT_EQ(MovieMode, 0) << c.name;
        EXPECT_NE(output.find("Error writing movie"), std::string::npos) << c.name << ": " << output;
        EXPECT_EQ(test_support::ReadWholeFile(slotPath), kOld) << c.name;
        EXPECT_FALSE(std::filesystem::exists(slotPath + ".rec")) << c.name;
        EXPECT_EQ(overlay.message.timer, 0) << c.name << ": no claim of a stopped recording";
        EXPECT_TRUE(MovieSlotUsed(kSlot)) << c.name << ": the old movie is still there";

        // Afterwards the game runs on and a new recording works.
        Run(2, {{1, kPadB, kCommandReset}});
        // The failed write has already ended the recording, so this must do nothing, not even show
        // a message.
        StopMovieRecording();
        EXPECT_EQ(overlay.message.timer, 0) << c.name;
        ASSERT_TRUE(StartMovieRecording(nullptr)) << c.name;
        Run(5, {});
        StopMovieRecording();
        // live_ still holds B from the run above, which is why a recording without any steps
        // begins with 01.
        EXPECT_EQ(EventsOf(slotPath), (Bytes{0x01, 0xA0, 0x05})) << c.name << ": B was held from the start";
    }
}

// Here the failure comes while the state is being written, before recording has begun, so the
// start itself must report it.
TEST_F(MovieTest, AFullDiskAtTheStartRecordsNothingAndKeepsTheOldFile) {
    std::string path = File("full.klm");
    const Bytes kOld = {'o', 'l', 'd'};
    test_support::WriteWholeFile(path, kOld);
    testing::internal::CaptureStdout();
    // Declared outside the block so that the limit is lifted before the output and the files are
    // read.
    bool started;
    {
        // Files may grow to 1000 bytes only, far less than a state: the write fails with EFBIG.
        test_support::FileSizeLimit limit(1000);
        started = StartMovieRecording(path.c_str());
    }
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_EQ(MovieMode, 0);
    EXPECT_NE(output.find("Error writing movie"), std::string::npos) << output;
    EXPECT_EQ(test_support::ReadWholeFile(path), kOld);
    EXPECT_FALSE(std::filesystem::exists(path + ".rec"));
    Run(2, {{1, kPadA, kCommandReset}});
    EXPECT_EQ(MovieMode, 0);
}

TEST_F(MovieTest, AnUnfinishedRecordingBesideTheFileIsNeverWrittenOver) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* name;
        std::vector<std::string> taken;  // in-progress names already there
        std::string used;
    };
    // The first name is .rec, then .2.rec, .3.rec and so on. A file already there may be the one
    // copy of a crashed recording, so its name is passed over.
    const Case kCases[] = {
        {"none there", {}, ".rec"},
        {"one left by a crash", {".rec"}, ".2.rec"},
        {"two", {".rec", ".2.rec"}, ".3.rec"},
    };
    const Bytes kOldRecording = {'c', 'r', 'a', 's', 'h', 'e', 'd'};
    for (const Case& c : kCases) {
        std::string path = File("keep.klm");
        // Clears what the case before left under this name, since the names present decide which
        // one is chosen.
        for (const auto& entry : std::filesystem::directory_iterator(directory_.Path()))
            if (entry.path().filename().string().rfind("keep.klm", 0) == 0) std::filesystem::remove(entry.path());
        for (const std::string& suffix : c.taken) test_support::WriteWholeFile(path + suffix, kOldRecording);
        // A link where the first free name would be: followed, it would write to the device.
        std::filesystem::create_symlink("/dev/full", path + ".99.rec");
        live_ = 0;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(StartMovieRecording(path.c_str())) << c.name;
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::filesystem::exists(path + c.used)) << c.name;
        if (c.taken.empty()) {
            EXPECT_EQ(output.find("unfinished"), std::string::npos) << c.name << ": " << output;
        } else {
            // The player is told both names, so that the leftover recording can be found.
            EXPECT_NE(output.find("An unfinished movie recording is beside \"" + path +
                                  "\"; this one is written to \"" + path + c.used + "\"."),
                      std::string::npos)
                << c.name << ": " << output;
        }
        Run(3, {{2, kPadA, 0}});
        StopMovieRecording();
        EXPECT_EQ(EventsOf(path), (Bytes{0x20, 0x01, 0xA0, 0x02})) << c.name;
        // The file in use is renamed into place at the end, while the leftovers keep their names
        // and contents.
        EXPECT_FALSE(std::filesystem::exists(path + c.used)) << c.name;
        for (const std::string& suffix : c.taken)
            EXPECT_EQ(test_support::ReadWholeFile(path + suffix), kOldRecording) << c.name << " " << suffix;
        EXPECT_TRUE(std::filesystem::is_symlink(path + ".99.rec")) << c.name;
        // Removes the link itself, not the device it points to.
        std::filesystem::remove(path + ".99.rec");
    }
}

TEST_F(MovieTest, TheFileBeingRecordedPlaysUpToItsLastFlush) {
    // Flushed every 60 frames: a copy taken at any frame plays the frames up to the last flush.
    const std::vector<Step> script = {
        {3, kPadA, 0}, {20, kPadRight, 0}, {59, kPadB, 0}, {61, 0, 0}, {75, kPadUp, kCommandReset}, {130, kPadLeft, 0},
    };
    constexpr int kFrames = 200;
    Run(10, {{1, kPadSelect, 0}});
    std::string path = File("growing.klm");
    ASSERT_TRUE(StartMovieRecording(path.c_str()));
    std::string growing = path + ".rec";
    // Copies are taken while recording and played after it has stopped, since a playback is
    // refused while a recording runs.
    std::vector<std::pair<int, Bytes>> copies;  // frames recorded, the file as it was then
    Crcs recorded;
    for (int frame = 1; frame <= kFrames; ++frame) {
        // Each Run covers one frame, so the step for this frame is handed over as a step in frame
        // 1. Without one the list is empty and the pads stay as they are.
        Crcs one = Run(1, [&] {
            std::vector<Step> steps;
            for (const Step& step : script)
                if (step.frame == frame) steps.push_back({1, step.pads, step.command});
            return steps;
        }());
        recorded.push_back(one[0]);
        // These frames lie on both sides of the flushes at 60 and 120, and include one just after
        // the start.
        if (frame == 1 || frame == 59 || frame == 60 || frame == 61 || frame == 119 || frame == 150)
            copies.push_back({frame, test_support::ReadWholeFile(growing)});
    }
    StopMovieRecording();
    ASSERT_FALSE(std::filesystem::exists(growing));
    Bytes finished = test_support::ReadWholeFile(path);

    for (const auto& [frames, bytes] : copies) {
        SCOPED_TRACE(frames);
        // Integer division rounds down to the last flush: 59 gives 0, 60 and 119 give 60, 150
        // gives 120.
        int flushed = frames / 60 * 60;
        // Each copy is the finished file up to the last flush, and then the end mark.
        Bytes events(bytes.begin() + static_cast<long>(StateLength(bytes)), bytes.end());
        // Even the copies from before the first flush must hold an end mark, not just a state.
        ASSERT_FALSE(events.empty());
        std::string copy = File("copy.klm");
        test_support::WriteWholeFile(copy, bytes);
        ASSERT_TRUE(StartMoviePlayback(copy.c_str()));
        // With nothing flushed this runs no frames, and the movie must stop in the first frame run
        // below.
        Crcs played = Run(flushed, {{1, 0xFFFFFFFF, 0}});
        EXPECT_EQ(played, Crcs(recorded.begin(), recorded.begin() + flushed));
        EXPECT_EQ(MovieMode, -(kMovieSlot + 1)) << "the end mark is due in the frame after the flush";
        EmulateFrame(0);
        EXPECT_EQ(MovieMode, 0);
        // The mark takes two bytes here. At the flush after frame 60 the last event is in frame
        // 59, so the delay is 2; at 120 it is in frame 75, so the delay is 46. Both fit in one
        // byte.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end() - 2, finished.begin()) || flushed == 0)
            << "only the end mark differs from the finished file";
    }
}

// A start that fails must leave no half-open recording behind: the command and the frames after it
// have nothing to write to.
TEST_F(MovieTest, RecordingIntoAFolderThatCannotBeWrittenChangesNothing) {
    std::string path = File("missing/folder/x.klm");
    EXPECT_FALSE(StartMovieRecording(path.c_str()));
    EXPECT_EQ(MovieMode, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    RecordMovieCommand(kCommandReset);
    Run(2, {{1, kPadA, 0}});
    EXPECT_EQ(MovieMode, 0);
}

TEST_F(MovieTest, SlotsAreTheGamesMovieFiles) {
    // Slot 5 has a file under the short name already, so that name stays in use.
    std::string shortName = File("kls/pad.5.klm");
    // Must exist before the path of slot 5 is asked for, because its presence is what selects the
    // short name.
    WriteMovie(shortName, {0xA0, 0x02});
    WriteMovie(SlotPath(8), {0xA0, 0x02});
    ScanMovieSlots();
    for (int slot = 0; slot < kMovieSlots; ++slot) EXPECT_EQ(MovieSlotUsed(slot), slot == 5 || slot == 8) << slot;

    struct Case {
        int slot;
        bool shortName;
    };
    // Slots 4 and 9 start empty and get the long name with the game's MD5; slot 5 has its old file
    // replaced under the short one.
    const Case kCases[] = {{4, false}, {5, true}, {9, false}};
    for (const Case& c : kCases) {
        live_ = 0;
        SelectMovieSlot(c.slot);
        EXPECT_EQ(SelectedMovieSlot(), c.slot);
        ASSERT_TRUE(StartMovieRecording(nullptr)) << c.slot;
        EXPECT_EQ(MovieMode, c.slot + 1);
        Run(4, {{2, kPadA, 0}});
        overlay.message = {};
        // Like the play key, the record key toggles, and false here means that nothing is being
        // recorded any more.
        EXPECT_FALSE(StartMovieRecording(nullptr)) << "the record key again stops the recording";
        EXPECT_EQ(MovieMode, 0);
        EXPECT_STREQ(overlay.message.text, "Movie recording stopped.");
        EXPECT_TRUE(MovieSlotUsed(c.slot)) << c.slot;
        std::string name = FileNamePart(SlotPath(c.slot).c_str());
        if (c.shortName) {
            EXPECT_EQ(name, "pad.5.klm");
        } else {
            EXPECT_EQ(name, "pad." + Md5Text(gameInfo->md5) + "." + std::to_string(c.slot) + ".klm");
        }
        EXPECT_EQ(EventsOf(SlotPath(c.slot)), (Bytes{0x20, 0x01, 0xA0, 0x03})) << c.slot;

        SelectMovieSlot(c.slot);
        ASSERT_TRUE(StartMoviePlayback(nullptr)) << c.slot;
        EXPECT_EQ(MovieMode, -(c.slot + 1));
        // The movie holds four frames and its end mark is due in the fifth, so it is still playing
        // at the next check.
        Run(4, {});
        EXPECT_EQ(InputPorts::input.pads[0], kPadA);
        StopMoviePlayback();
    }

    // An empty slot plays nothing.
    SelectMovieSlot(1);
    EXPECT_FALSE(StartMoviePlayback(nullptr));
    EXPECT_EQ(MovieMode, 0);
    EXPECT_FALSE(MovieSlotUsed(1));
}

// Builds the expected picture by calling DrawSlotSelector with the right preview, slots and
// caption, then compares it with what DrawMovieSelector draws over the same base.
TEST_F(MovieTest, TheSelectorShowsTheSlotAndWhatHappensFor180Frames) {
    constexpr int kSlot = 3;
    enum Mode { kNone, kRecording, kPlaying };
    struct Case {
        Mode mode;
        const char* caption;
    };
    const Case kCases[] = {
        {kNone, "-select movie-"},
        {kRecording, "-recording movie 3-"},
        {kPlaying, "-playing movie 3-"},
    };
    Run(10, {{2, kPadA | kPadStart, 0}});
    WriteMovie(SlotPath(kSlot), {0xA0, 0x7F});
    ScanMovieSlots();
    std::vector<uint8_t> base(frameBuffer, frameBuffer + 65536);
    for (const Case& c : kCases) {
        // Selecting the slot starts the count of 180 frames again, so each case sees the selector
        // from its beginning.
        SelectMovieSlot(kSlot);
        if (c.mode == kRecording) {
            // The preview is taken when the recording starts, so the screen is changed before
            // that; otherwise the old and new previews could be equal.
            Run(3, {{1, Pads(kPadB | kPadLeft | kPadRight), 0}});  // a picture unlike the old movie's
            ASSERT_TRUE(StartMovieRecording(nullptr)) << c.caption;
        } else if (c.mode == kPlaying) {
            ASSERT_TRUE(StartMoviePlayback(nullptr)) << c.caption;
        }
        // The recording's own preview is shown, though its file is only renamed into place at the end.
        std::string previewFile = SlotPath(kSlot) + (c.mode == kRecording ? ".rec" : "");
        uint8_t preview[kStatePreviewBytes];
        ReadStatePreview(previewFile, preview);
        if (c.mode == kRecording) {
            uint8_t oldPreview[kStatePreviewBytes];
            ReadStatePreview(SlotPath(kSlot), oldPreview);
            EXPECT_NE(memcmp(preview, oldPreview, sizeof preview), 0) << "the old movie's preview would pass too";
        }
        bool used[kMovieSlots];
        for (int slot = 0; slot < kMovieSlots; ++slot) used[slot] = MovieSlotUsed(slot);

        std::vector<uint8_t> expected = base;
        DrawSlotSelector(expected.data(), preview, used, kSlot, c.caption);
        EXPECT_NE(expected, base) << c.caption << ": the selector is drawn at all";
        std::vector<uint8_t> picture = base;
        DrawMovieSelector(picture.data());
        EXPECT_EQ(picture, expected) << c.caption;

        // Skipped frames count too: 1 drawn, 89 skipped, 90 drawn, then it is gone.
        for (int frame = 0; frame < 89; ++frame) DrawMovieSelector(nullptr);
        for (int frame = 0; frame < 90; ++frame) {
            // Restored before each drawing, so that the picture holds one frame's selector and not
            // the sum of several.
            picture = base;
            DrawMovieSelector(picture.data());
        }
        EXPECT_EQ(picture, expected) << c.caption << ": still shown in frame 180";
        picture = base;
        DrawMovieSelector(picture.data());
        EXPECT_EQ(picture, base) << c.caption << ": gone in frame 181";
        // At most one of the two has something to stop. Ending the recording puts its file into
        // the slot, so the playing case that follows plays that movie and shows its preview.
        StopMovieRecording();
        StopMoviePlayback();
    }

    // The two selectors never show at once, and -1 hides this one.
    SelectStateSlot(2);
    SelectMovieSlot(kSlot);
    std::vector<uint8_t> picture = base;
    DrawStateSelector(picture.data());
    EXPECT_EQ(picture, base) << "a movie slot key hides the state selector";
    SelectStateSlot(2);
    picture = base;
    DrawMovieSelector(picture.data());
    EXPECT_EQ(picture, base) << "a state slot key hides the movie selector";
    SelectMovieSlot(kSlot);
    SelectMovieSlot(-1);
    picture = base;
    DrawMovieSelector(picture.data());
    EXPECT_EQ(picture, base);
    // -1 hides the selector and keeps the choice, which the fixture relies on when it returns to
    // kMovieSlot.
    EXPECT_EQ(SelectedMovieSlot(), kSlot);
}

}  // namespace
