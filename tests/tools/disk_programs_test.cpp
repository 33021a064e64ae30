// Our own disk programs (testroms/fds_*.s) through the runner, booted by our BIOS stand-in: each
// side's picture and a change of side by disk commands, a counter the game writes to its disk and
// finds again in the modified-disk file, and a state saved while the drive moves bytes.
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

constexpr int kTimeLimitSeconds = 60;
// Frame CRCs of the two pictures, pinned after looking at them: a blue "A" on black for side A,
// a red "B" on black for side B.
constexpr const char* kSideAPicture = "frame crc32 4988cc4f";
constexpr const char* kSideBPicture = "frame crc32 50f046ad";

class DiskPrograms : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(home_.Path().empty());
        test_support::InstallAssembledBios(home_);
    }
    RunResult Run(const std::string& arguments) const { return RunHeadless(arguments, home_, kTimeLimitSeconds); }
    std::vector<std::filesystem::path> SavedDisks() const {
        std::vector<std::filesystem::path> found;
        std::filesystem::path sav = home_.File(".kestalune/sav");
        if (std::filesystem::exists(sav))
            for (const auto& entry : std::filesystem::directory_iterator(sav))
                if (entry.path().extension() == ".fds") found.push_back(entry.path());
        return found;
    }

    test_support::TemporaryDirectory home_;
};

std::string Picture(const RunResult& run) {
    size_t at = run.output.find("frame crc32 ");
    return at == std::string::npos ? "no frame" : run.output.substr(at, 20);
}

TEST_F(DiskPrograms, EachSideBootsToItsPicture) {
    std::string disk = test_support::CopyAssembledDisk(home_, "fds_pictures.fds");
    struct Case {
        const char* script;  // disk commands; the program boots again once a disk goes back in
        int frames;
        const char* picture;
    };
    const Case kCases[] = {
        {"", 60, kSideAPicture},
        {"60:eject,61:select,62:insert", 120, kSideBPicture},
        {"60:eject,62:insert", 120, kSideAPicture},        // the same side again
        {"0:eject,1:select,2:insert", 60, kSideBPicture},  // side B before the BIOS looked
        {"60:eject,61:select,62:insert,120:eject,121:select,122:insert", 180, kSideAPicture},
        {"0:eject", 60, "frame crc32 "},  // no disk: the BIOS waits with the screen off
    };
    RunResult blank = Run("--frames 1 --frame-crc " + Quote(disk));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.script);
        std::string commands = *c.script ? std::string("--disk ") + c.script + " " : "";
        RunResult run = Run("--frames " + std::to_string(c.frames) + " --frame-crc " + commands + Quote(disk));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        if (std::string(c.picture) == "frame crc32 ") {
            EXPECT_NE(Picture(run), kSideAPicture);
            EXPECT_NE(Picture(run), kSideBPicture);
            EXPECT_EQ(Picture(run), Picture(blank));
        } else {
            EXPECT_EQ(Picture(run), c.picture);
        }
    }
    EXPECT_TRUE(SavedDisks().empty()) << "reading a disk changes nothing on it";
}

TEST_F(DiskPrograms, CounterWrittenToTheDiskIsKeptInTheModifiedDiskFile) {
    std::string disk = test_support::CopyAssembledDisk(home_, "fds_counter.fds");
    std::vector<uint8_t> image = test_support::ReadWholeFile(disk);
    ASSERT_EQ(image.size(), Fds::kHeaderSize + Fds::kSideSize);
    std::vector<uint8_t> side(image.begin() + Fds::kHeaderSize, image.end());
    const uint8_t kBlock[] = {0x04, 'C', 'N', 'T'};
    auto block = std::search(side.begin(), side.end(), kBlock, kBlock + sizeof kBlock);
    ASSERT_NE(block, side.end());
    const long countAt = (block - side.begin()) + 4;
    ASSERT_EQ(side[countAt], 0);

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        RunResult run = Run("--test-rom --frames 120 " + Quote(disk));
        char expected[16];
        snprintf(expected, sizeof expected, "count %02X\n", start);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
        std::vector<std::filesystem::path> saved = SavedDisks();
        ASSERT_EQ(saved.size(), 1u);
        // The side as the game file holds it, but for the count.
        std::vector<uint8_t> expectedSide = side;
        expectedSide[countAt] = static_cast<uint8_t>(start);
        EXPECT_TRUE(test_support::ReadWholeFile(saved[0]) == expectedSide);
    }
    EXPECT_EQ(test_support::ReadWholeFile(disk), image) << "the game file is never written";
}

// The count sits in program RAM at $7003; a RAM cheat there is poked before every frame of the
// write-back, so the game reads the cheat's value when it reports.
TEST_F(DiskPrograms, RamCheatsReachTheProgramRam) {
    std::string disk = test_support::CopyAssembledDisk(home_, "fds_counter.fds");
    RunResult run = Run("--test-rom --frames 120 --cheat 7003:41 " + Quote(disk));
    EXPECT_NE(run.output.find("count 41\n"), std::string::npos) << run.output;
}

TEST_F(DiskPrograms, StateSavedWhileTheDriveMovesBytesResumesToTheSameFrames) {
    std::string disk = test_support::CopyAssembledDisk(home_, "fds_pictures.fds");
    std::string counter = test_support::CopyAssembledDisk(home_, "fds_counter.fds");
    struct Case {
        std::string disk;
        std::string options;
        int saveAt;
        int frames;
        uint8_t control;  // $4025 at the save: transfer and its interrupt, reading or writing
    };
    // Frame 6: the BIOS is reading side A's picture file; frame 65: it reads side B after the
    // change; frame 11: the counter game is writing its save file back.
    const Case kCases[] = {
        {disk, "--frame-crc", 6, 60, 0xE5},
        {disk, "--frame-crc --disk 60:eject,61:select,62:insert", 65, 120, 0xE5},
        {counter, "--test-rom", 11, 120, 0xE1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.disk + " " + c.options + " @" + std::to_string(c.saveAt));
        std::filesystem::remove_all(home_.File(".kestalune/sav"));
        std::string state = home_.File("run.kls");
        std::filesystem::remove(state);
        RunResult whole = Run("--frames " + std::to_string(c.frames) + " " + c.options + " --save-state " +
                              Quote(state + "@" + std::to_string(c.saveAt)) + " " + Quote(c.disk));
        ASSERT_EQ(whole.exitCode, 0) << whole.output;
        std::vector<uint8_t> bytes = test_support::ReadWholeFile(state);
        // The drive is in the middle of a transfer: a byte is due, the head inside the side.
        std::vector<uint8_t> control = test_support::StateRecord(bytes, "FREG", 6);
        std::vector<uint8_t> position = test_support::StateRecord(bytes, "DPTR", 4);
        ASSERT_EQ(control.size(), 6u);
        ASSERT_EQ(position.size(), 4u);
        EXPECT_EQ(control[5], c.control);
        uint32_t head = position[0] | position[1] << 8 | position[2] << 16 | position[3] << 24;
        EXPECT_GT(head, 56u);
        EXPECT_LT(head, 4096u);
        std::vector<std::filesystem::path> saved = SavedDisks();
        std::vector<uint8_t> savedBefore =
            saved.empty() ? std::vector<uint8_t>() : test_support::ReadWholeFile(saved[0]);

        std::filesystem::remove_all(home_.File(".kestalune/sav"));
        // The disk commands all came before the save: the resumed run needs none.
        std::string options = c.options;
        if (options.find("--disk") != std::string::npos) options = "--frame-crc";
        RunResult resumed = Run("--frames " + std::to_string(c.frames - c.saveAt) + " " + options + " --load-state " +
                                Quote(state) + " " + Quote(c.disk));
        ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
        if (c.options == "--test-rom") {
            EXPECT_NE(resumed.output.find("count 01\n"), std::string::npos) << resumed.output;
            saved = SavedDisks();
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_TRUE(test_support::ReadWholeFile(saved[0]) == savedBefore);
        } else {
            EXPECT_EQ(Picture(resumed), Picture(whole));
        }
    }
}

}  // namespace
