// The runner's save states and movies: a run split by a state, or replayed from a movie, ends on
// the same picture as the run in one piece.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "headless_runner.h"
#include "test_support.h"

namespace {

using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

// The "frame crc32 xxxxxxxx" line of a run, or empty.
std::string FrameCrc(const RunResult& run) {
    size_t at = run.output.find("frame crc32 ");
    // The label "frame crc32 " is 12 characters long, so at + 12 is the first of the eight hex
    // digits that come back. Two runs that both lack the label would compare as equal empty
    // strings.
    return at == std::string::npos ? std::string() : run.output.substr(at + 12, 8);
}

// The path comes back already quoted, ready to be joined into an argument string for RunHeadless.
std::string OwnRom(const char* name) {
    return Quote(std::string(KESTALUNE_TESTROM_DIR) + "/" + name);
}

// GoogleTest builds a new fixture object for each test, so no state or movie file passes from one
// test to another.
class StateOptions : public ::testing::Test {
  protected:
    // The runs of one test share this folder, which is how a state or movie written by one run is
    // there for the next to read.
    test_support::TemporaryDirectory home_;
};

// Each game runs three ways: straight through, as two runs joined by a state file, and straight
// through with a save on the way. All three must end with the same checksum.
TEST_F(StateOptions, ARunSplitByAStateEndsOnTheSamePicture) {
    struct Case {
        const char* name;
        std::string rom;
        // Frames run before and after the split. The NROM case saves after 90 and runs 60 more, to
        // match a straight run of 150.
        long before, after;
    };
    std::string roms = test_support::TestRomsDirectory();
    std::vector<Case> cases = {
        {"NROM", OwnRom("demo.nes"), 90, 60},
        {"MMC3", OwnRom("demo_mmc3.nes"), 75, 75},
    };
    // The CNROM game comes from a separate ROM folder, so its case is left out when no such folder
    // is given.
    if (!roms.empty()) cases.push_back({"CNROM", Quote(roms + "/read_joy3/thorough_test.nes"), 60, 60});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Named after the case, so the exists check below can't be met by an earlier case's state.
        std::string state = home_.File(std::string(c.name) + ".kls");
        RunResult straight =
            RunHeadless("--frames " + std::to_string(c.before + c.after) + " --frame-crc " + c.rom, home_);
        ASSERT_EQ(straight.exitCode, 0) << straight.output;
        // Without this check, runs that print no checksum at all would pass the comparisons below
        // as equal empty strings.
        ASSERT_FALSE(FrameCrc(straight).empty()) << straight.output;

        // The same number serves as the length of the first run and as the frame of the save, so
        // the state is taken right at that run's end.
        std::string saveAt = std::to_string(c.before);
        RunResult first =
            RunHeadless("--frames " + saveAt + " --save-state " + Quote(state + "@" + saveAt) + " " + c.rom, home_);
        ASSERT_EQ(first.exitCode, 0) << first.output;
        ASSERT_TRUE(std::filesystem::exists(state));
        // No temporary file may stay behind beside the finished state.
        EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
        // --frames counts the frames of this run, not those already in the state, so only the
        // second part is asked for.
        RunResult second = RunHeadless(
            "--frames " + std::to_string(c.after) + " --load-state " + Quote(state) + " --frame-crc " + c.rom, home_);
        ASSERT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(FrameCrc(second), FrameCrc(straight));

        // Saving in the middle of a run leaves the run as it was.
        RunResult saving = RunHeadless("--frames " + std::to_string(c.before + c.after) + " --save-state " +
                                           Quote(state + "@" + saveAt) + " --frame-crc " + c.rom,
                                       home_);
        ASSERT_EQ(saving.exitCode, 0) << saving.output;
        EXPECT_EQ(FrameCrc(saving), FrameCrc(straight));
    }
}

TEST_F(StateOptions, AStateSavedBeforeTheFirstFrameStartsTheSameRun) {
    std::string state = home_.File("start.kls");
    RunResult straight = RunHeadless("--frames 40 --frame-crc " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(straight.exitCode, 0) << straight.output;
    // With --frames 0 no frame is run, yet the save due at 0 must still be made.
    RunResult save = RunHeadless("--frames 0 --save-state " + Quote(state + "@0") + " " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(save.exitCode, 0) << save.output;
    RunResult load =
        RunHeadless("--frames 40 --load-state " + Quote(state) + " --frame-crc " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(load.exitCode, 0) << load.output;
    EXPECT_EQ(FrameCrc(load), FrameCrc(straight));
}

// The demo reverses its scroll while A is held and recolours its balls with B.
TEST_F(StateOptions, AMovieReplaysTheRecordedPresses) {
    // The spaces at both ends matter: the string is joined directly between --frame-crc and
    // --record-movie.
    const std::string presses = " --press 10-40:a,50-70:b+right,90:start ";
    std::string movie = home_.File("run.klm");
    RunResult recorded = RunHeadless(
        "--frames 120 --frame-crc" + presses + "--record-movie " + Quote(movie) + " " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    ASSERT_TRUE(std::filesystem::exists(movie));

    // A control run without presses. If it ended on the same picture, a replay that ignored the
    // movie's input would pass too.
    RunResult plain = RunHeadless("--frames 120 --frame-crc " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    ASSERT_NE(FrameCrc(plain), FrameCrc(recorded)) << "the presses should show in the picture";

    // No --press is given here, so the presses can come only from the movie.
    RunResult replayed =
        RunHeadless("--frames 120 --frame-crc --play-movie " + Quote(movie) + " " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(replayed.exitCode, 0) << replayed.output;
    EXPECT_EQ(FrameCrc(replayed), FrameCrc(recorded));
}

// A reset pressed while recording is in the movie and comes back at the same frame.
TEST_F(StateOptions, AResetInsideAMovieReplays) {
    std::string movie = home_.File("reset.klm");
    // Shared by the recorded run and the control, so that the reset is what makes their pictures
    // differ.
    const std::string run = "--frames 120 --frame-crc --press 10-30:a ";
    RunResult recorded =
        RunHeadless(run + "--reset-at 60 --record-movie " + Quote(movie) + " " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;

    RunResult withoutReset = RunHeadless(run + OwnRom("demo.nes"), home_);
    ASSERT_EQ(withoutReset.exitCode, 0) << withoutReset.output;
    ASSERT_NE(FrameCrc(withoutReset), FrameCrc(recorded)) << "the reset should show in the picture";

    // Neither --press nor --reset-at is repeated; both must come out of the movie.
    RunResult replayed =
        RunHeadless("--frames 120 --frame-crc --play-movie " + Quote(movie) + " " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(replayed.exitCode, 0) << replayed.output;
    EXPECT_EQ(FrameCrc(replayed), FrameCrc(recorded));
}

// A movie begins with the state it was recorded from, also one loaded with --load-state.
TEST_F(StateOptions, AMovieRecordedFromALoadedStateReplaysFromThatState) {
    std::string state = home_.File("mid.kls");
    std::string movie = home_.File("mid.klm");
    // B is held for part of these 50 frames, so the state differs from a fresh start by more than
    // its frame count.
    ASSERT_EQ(
        RunHeadless("--frames 50 --press 5-30:b --save-state " + Quote(state + "@50") + " " + OwnRom("demo.nes"), home_)
            .exitCode,
        0);
    RunResult recorded = RunHeadless("--frames 60 --frame-crc --press 20-45:a --load-state " + Quote(state) +
                                         " --record-movie " + Quote(movie) + " " + OwnRom("demo.nes"),
                                     home_);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    // There is no --load-state here: the starting point has to come from the movie file itself.
    RunResult replayed =
        RunHeadless("--frames 60 --frame-crc --play-movie " + Quote(movie) + " " + OwnRom("demo.nes"), home_);
    ASSERT_EQ(replayed.exitCode, 0) << replayed.output;
    EXPECT_EQ(FrameCrc(replayed), FrameCrc(recorded));
}

TEST_F(StateOptions, BadStatesMoviesAndOptionsExitWithStatusTwoAndSayWhy) {
    std::string good = home_.File("good.kls");
    ASSERT_EQ(RunHeadless("--frames 5 --save-state " + Quote(good + "@5") + " " + OwnRom("demo.nes"), home_).exitCode,
              0);
    std::vector<uint8_t> bytes = test_support::ReadWholeFile(good);
    // Makes sure that cutting 100 bytes off the end below stays within the file and leaves most of
    // it in place.
    ASSERT_GT(bytes.size(), 4000u);
    test_support::WriteWholeFile(home_.File("cut.kls"), std::vector<uint8_t>(bytes.begin(), bytes.end() - 100));
    // This file also serves further down as a movie that is not one.
    test_support::WriteWholeFile(home_.File("text.kls"), {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'});
    test_support::WriteWholeFile(home_.File("empty.kls"), {});
    // A folder under a state's name fails when it is opened, like a missing file, while the three
    // damaged files above open and fail on their content.
    std::filesystem::create_directories(home_.File("folder.kls"));

    struct Case {
        std::string arguments;
        // Looked for anywhere in the run's output, so a part of the message is enough.
        const char* message;
    };
    // Begins with a space because it is added straight after the last option.
    const std::string rom = " " + OwnRom("demo.nes");
    // The save cases cover each part of FILE@FRAME: "a.kls" lacks the frame, "a.kls@ten" has one
    // that is no number, "@5" lacks the file, and "late.kls@11" asks for a frame past the run's
    // 10.
    const Case kCases[] = {
        {"--load-state " + Quote(home_.File("cut.kls")) + rom, "cannot load the state"},
        {"--load-state " + Quote(home_.File("text.kls")) + rom, "cannot load the state"},
        {"--load-state " + Quote(home_.File("empty.kls")) + rom, "cannot load the state"},
        {"--load-state " + Quote(home_.File("folder.kls")) + rom, "cannot open the state"},
        {"--load-state " + Quote(home_.File("missing.kls")) + rom, "cannot open the state"},
        {"--load-state" + rom, "no game file given"},  // the game is taken for the state
        {"--save-state " + Quote(home_.File("no/such/folder/a.kls@3")) + rom, "cannot save the state"},
        {"--frames 10 --save-state " + Quote(home_.File("late.kls@11")) + rom, "before the state save after 11"},
        {"--save-state " + Quote(home_.File("a.kls")) + rom, "--save-state needs FILE@FRAME"},
        {"--save-state " + Quote(home_.File("a.kls@ten")) + rom, "whole frame count"},
        {"--save-state " + Quote("@5") + rom, "--save-state needs FILE@FRAME"},
        {"--play-movie " + Quote(home_.File("missing.klm")) + rom, "cannot play the movie"},
        {"--play-movie " + Quote(home_.File("text.kls")) + rom, "cannot play the movie"},
        {"--record-movie " + Quote(home_.File("no/such/folder/a.klm")) + rom, "cannot record the movie"},
        {"--record-movie a.klm --play-movie b.klm" + rom, "cannot be used together"},
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(c.arguments, home_);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    // The run that was too short for its save must not leave a state from an earlier frame
    // instead.
    EXPECT_FALSE(std::filesystem::exists(home_.File("late.kls")));
    // A save or recording into a missing folder must fail without creating any part of that path.
    EXPECT_FALSE(std::filesystem::exists(home_.File("no")));
}

}  // namespace
