// The runner with a disk image: without the BIOS file it says which file it looked for and where,
// and stops with status 2; with our stand-in it runs, plain or gzipped, and writes nothing.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fds_image.h"
#include "headless_runner.h"
#include "test_support.h"

namespace {

using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

// Each run of this fixture gets this limit through Run, so a runner that hangs fails its own test
// instead of blocking the whole suite.
constexpr int kTimeLimitSeconds = 60;

// Every test gets a new home folder holding a two-sided game.fds but no BIOS. A test that needs a
// BIOS writes it itself before its first run, so nothing carries over from one test to the next.
class DiskSystemRun : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(home_.Path().empty());
        // Only the folder is made here. WriteWholeFile in the tests then has a place to put
        // disksys.rom, while the file itself stays absent.
        std::filesystem::create_directories(Bios().parent_path());
        test_support::WriteWholeFile(home_.File("game.fds"), test_support::Image(true, 2, 2));
    }
    std::filesystem::path Bios() const { return home_.File(".kestalune/disksys.rom"); }
    RunResult Run(const std::string& arguments) const { return RunHeadless(arguments, home_, kTimeLimitSeconds); }
    // The existence check has to come first, because is_empty throws for a path that does not
    // exist. A missing sav folder and an empty one both count as nothing saved.
    bool SavedAnything() const {
        std::filesystem::path sav = home_.File(".kestalune/sav");
        return std::filesystem::exists(sav) && !std::filesystem::is_empty(sav);
    }

    test_support::TemporaryDirectory home_;
};

TEST_F(DiskSystemRun, MissingOrShortBiosStopsTheRunNamingTheFile) {
    for (const test_support::BrokenBios& c : test_support::kBrokenBioses) {
        SCOPED_TRACE(c.name);
        // The previous case may have left its BIOS behind, and the missing-file case needs it
        // gone. Removing a file that is not there is no error.
        std::filesystem::remove(Bios());
        // A negative size stands for no file at all, while zero would still create an empty one.
        if (c.bytes >= 0) test_support::WriteWholeFile(Bios(), std::vector<uint8_t>(c.bytes, 0xEA));
        RunResult run = Run("--frames 2 " + Quote(home_.File("game.fds")));
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("\"" + Bios().string() + "\""), std::string::npos) << run.output;
        EXPECT_FALSE(SavedAnything());
    }
}

TEST_F(DiskSystemRun, PlainAndGzippedImagesRunTheSameOnTheStandIn) {
    test_support::WriteWholeFile(Bios(), test_support::StandInBios());
    std::vector<uint8_t> image = test_support::ReadWholeFile(home_.File("game.fds"));
    gzFile out = gzopen(home_.File("game.fds.gz").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    gzwrite(out, image.data(), static_cast<unsigned>(image.size()));
    // Closing writes out the data zlib still buffers and the gzip trailer, so it must come before
    // the runner opens the file.
    gzclose(out);

    RunResult plain = Run("--frames 3 --frame-crc " + Quote(home_.File("game.fds")));
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_NE(plain.output.find(" Sides: 2"), std::string::npos) << plain.output;
    RunResult zipped = Run("--frames 3 --frame-crc " + Quote(home_.File("game.fds.gz")));
    ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
    // The comparison starts at the CRC text because the output before it can differ with the file
    // name. If the text is absent, find gives npos and substr throws, which also fails the test.
    EXPECT_EQ(plain.output.substr(plain.output.find("frame crc32")),
              zipped.output.substr(zipped.output.find("frame crc32")));
    EXPECT_FALSE(SavedAnything());
}

// The one-byte record of this tag in a state file, or -1.
int StateByte(const std::vector<uint8_t>& file, const char tag[5]) {
    // A present byte gives 0 to 255, so -1 cannot be mistaken for a stored 255.
    std::vector<uint8_t> value = test_support::StateRecord(file, tag, 1);
    return value.empty() ? -1 : value[0];
}

TEST_F(DiskSystemRun, ScriptedDiskCommandsChangeTheSide) {
    test_support::WriteWholeFile(Bios(), test_support::StandInBios());
    struct Case {
        const char* script;
        int inserted;
        int selected;
    };
    // The disk starts inserted on side 0, and 255 means none is in. In the fourth script, insert
    // at frame 1 ejects, select moves side 0 to 1, insert at 3 puts side 1 in and insert at 4
    // ejects again, leaving 255 and 1.
    const Case kCases[] = {
        {"", 0, 0},
        {"1:eject", 255, 0},
        {"1:eject,2:select,3:insert", 1, 1},
        {"1:insert,2:select,3:insert,4:insert", 255, 1},  // insert ejects a disk that is in
        {"1:eject,2:select,2:select,3:insert", 0, 0},     // two sides: B, then A again
        {"1:select", 0, 0},                               // refused while a disk is in
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.script);
        std::string state = home_.File("run.kls");
        // Without this, a run that saved nothing would be judged by the state file of the case
        // before it.
        std::filesystem::remove(state);
        // An empty script leaves the option out altogether, so the first case shows the state with
        // no disk commands.
        std::string disk = *c.script ? std::string("--disk ") + c.script + " " : "";
        // The last command in the table is at frame 4, so a state taken at frame 5 shows the
        // result of the whole script.
        RunResult run =
            Run("--frames 5 " + disk + "--save-state " + Quote(state + "@5") + " " + Quote(home_.File("game.fds")));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::vector<uint8_t> bytes = test_support::ReadWholeFile(state);
        EXPECT_EQ(StateByte(bytes, "INDI"), c.inserted);
        EXPECT_EQ(StateByte(bytes, "SELD"), c.selected);
    }
    RunResult bad = Run("--disk 5:flip " + Quote(home_.File("game.fds")));
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
    EXPECT_NE(bad.output.find("unknown disk command \"flip\""), std::string::npos) << bad.output;
}

}  // namespace
