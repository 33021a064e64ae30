// Start-up without a window: the base directory and its folders, the custom palette, the palette store.
#include "drivers/host/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/machine.h"
#include "core/palette.h"
#include "drivers/host/palette_store.h"
#include "test_support.h"

using test_support::TemporaryDirectory;
using test_support::WriteWholeFile;

namespace {

// A home that is null or empty counts as absent, and the folder of the executable is then used
// without .kestalune added. Two edge cases still give a usable path: /kestalune gives / and not an
// empty text, and an empty executable path gives the current folder.
TEST(BaseDirectory, FromHomeOrTheProgramsFolder) {
    struct Case {
        const char* home;
        const char* executable;
        const char* want;
    };
    const Case kCases[] = {
        {"/home/player", "/usr/games/kestalune", "/home/player/.kestalune"},
        {nullptr, "/opt/kestalune/bin/kestalune", "/opt/kestalune/bin"},
        {"", "/opt/kestalune/bin/kestalune", "/opt/kestalune/bin"},
        {nullptr, "/kestalune", "/"},
        {nullptr, "", "."},
    };
    for (const Case& c : kCases) {
        std::string directory, error;
        ASSERT_TRUE(ChooseBaseDirectory(c.home, c.executable, &directory, &error)) << error;
        EXPECT_EQ(directory, c.want);
    }
}

TEST(BaseDirectory, TooLongIsRefused) {
    // The 3000 characters of home and the 11 of /.kestalune go past the limit of 2047. A refusal
    // must leave the caller's directory as it was and name the limit in the error.
    std::string home(3000, 'h');
    home[0] = '/';
    std::string directory = "unchanged", error;
    EXPECT_FALSE(ChooseBaseDirectory(home.c_str(), "", &directory, &error));
    EXPECT_EQ(directory, "unchanged");
    EXPECT_NE(error.find("2047"), std::string::npos) << error;
    std::string install = "/" + std::string(2100, 'i') + "/kestalune";
    EXPECT_FALSE(ChooseBaseDirectory(nullptr, install, &directory, &error));
    // The added /.kestalune has 11 characters, so this home has 2036 and the result exactly 2047:
    // the limit itself is still allowed.
    std::string fits(2047 - std::string("/.kestalune").size(), 'h');
    EXPECT_TRUE(ChooseBaseDirectory(fits.c_str(), "", &directory, &error));
}

TEST(BaseDirectory, ExecutablePathIsThisProgram) {
    std::string path = ExecutablePath();
    EXPECT_NE(path.find("kestalune_tests_drivers_host"), std::string::npos) << path;
}

TEST(BaseDirectory, FoldersAreMadeWithSlashes) {
    TemporaryDirectory temporary;
    std::string base = temporary.Path() + "/.kestalune";
    MakeBaseDirectories(base);
    for (const char* sub : {"kls", "klm", "snaps", "gameinfo", "sav", "cheats"})
        EXPECT_TRUE(std::filesystem::is_directory(base + "/" + sub)) << sub;
    MakeBaseDirectories(base);  // a second start finds them there
    EXPECT_TRUE(std::filesystem::is_directory(base + "/sav"));
}

TEST(BaseDirectory, AFolderThatCannotBeMadeIsReportedOnceWithItsPath) {
    struct Case {
        const char* label;
        const char* fileInTheWay;  // a plain file where a folder should be, under the temporary folder
        const char* reported;      // the folder the one message names; null: no message
    };
    const Case kCases[] = {
        {"all fine", nullptr, nullptr},
        {"the base is a file", "home/.kestalune", "home/.kestalune"},
        {"sav is a file", "home/.kestalune/sav", "home/.kestalune/sav"},
        {"the base's parent is a file", "home", "home/.kestalune"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory temporary;
        std::string base = temporary.File("home/.kestalune");
        std::filesystem::create_directories(temporary.File("home"));
        if (c.fileInTheWay) {
            std::string inTheWay = temporary.File(c.fileInTheWay);
            // In the last case this removes the home folder made just above. The next line makes
            // missing parents again, so that for sav the base is a real folder and only sav itself
            // is a file.
            std::filesystem::remove_all(inTheWay);
            std::filesystem::create_directories(std::filesystem::path(inTheWay).parent_path());
            WriteWholeFile(inTheWay, {});
        }
        testing::internal::CaptureStdout();
        bool made = MakeBaseDirectories(base);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(made, c.reported == nullptr);
        // The whole output is compared, so a second message would fail the test. When the base
        // cannot be made, its subfolders cannot be either, yet only the base is named, even if the
        // file in the way is its parent.
        if (c.reported)
            EXPECT_EQ(printed, "Cannot create or write the folder \"" + temporary.File(c.reported) +
                                   "\": Not a directory. Saves, states and settings will be lost.\n");
        else
            EXPECT_EQ(printed, "");
    }
}

// The palette under test is global. SetCustomPalette(nullptr, 0) brings back the built-in colours;
// SetUp calls it before it copies them, otherwise builtIn_ could hold custom colours left by an
// earlier test.
class CustomPaletteTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetCustomPalette(nullptr, 0);
        std::copy(std::begin(Palette::palette.slot0), std::end(Palette::palette.slot0), builtIn_);
    }
    void TearDown() override {
        SetCustomPalette(nullptr, 0);
        ShutdownCore();
    }
    // Colour i of the file is (i, 255 - i, 3i).
    static std::vector<uint8_t> PaletteFile(size_t bytes) {
        std::vector<uint8_t> file;
        for (size_t i = 0; file.size() < bytes; ++i) {
            // The size is checked for each byte, so a file can end inside a colour: 31 bytes are
            // ten colours and one spare byte. Components wrap at 256, so 3i for colour 86 is 258
            // and is stored as 2.
            for (uint8_t value : {uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)})
                if (file.size() < bytes) file.push_back(value);
        }
        return file;
    }
    RgbColour builtIn_[Palette::kBaseColours];
    TemporaryDirectory temporary_;
};

TEST_F(CustomPaletteTest, ShortFileKeepsTheBuiltInColoursAfterIt) {
    struct Case {
        size_t bytes;
        int colours;
        bool message;
    };
    // 64 colours of 3 bytes make 192. A longer file is accepted without a message and its rest is
    // ignored. A shorter one gives bytes / 3 colours rounded down, so 31 gives 10 and 2 gives
    // none, and the message states that number.
    const Case kCases[] = {{192, 64, false}, {400, 64, false}, {31, 10, true}, {2, 0, true}, {0, 0, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
        std::string path = temporary_.File("user.pal");
        WriteWholeFile(path, PaletteFile(c.bytes));
        testing::internal::CaptureStdout();
        LoadCustomPalette(path.c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        for (int i = 0; i < Palette::kBaseColours; ++i) {
            RgbColour want = i < c.colours ? RgbColour{uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)} : builtIn_[i];
            EXPECT_TRUE(Palette::palette.slot0[i] == want) << "colour " << i;
        }
        if (c.message)
            EXPECT_NE(printed.find("holds only " + std::to_string(c.colours) + " of 64 colours"), std::string::npos)
                << printed;
        else
            EXPECT_EQ(printed, "");
        // Back to the built-in colours, so that none from this file can pass for a result of the
        // next case.
        SetCustomPalette(nullptr, 0);
    }
}

TEST_F(CustomPaletteTest, MissingFileIsReportedAndTheBuiltInPaletteStays) {
    std::string path = temporary_.File("absent.pal");
    testing::internal::CaptureStdout();
    LoadCustomPalette(path.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error loading custom palette from file: " + path), std::string::npos) << printed;
    for (int i = 0; i < Palette::kBaseColours; ++i) EXPECT_TRUE(Palette::palette.slot0[i] == builtIn_[i]) << i;
}

TEST_F(CustomPaletteTest, FifoIsSkippedAtOnce) {
    std::string path = temporary_.File("fifo.pal");
    // A plain open of a FIFO for reading blocks until a writer opens it, and here none does, so a
    // loader that opened it like a normal file would hang the test.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    testing::internal::CaptureStdout();
    LoadCustomPalette(path.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Skipping \"" + path + "\": not a regular file."), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error loading custom palette from file: " + path), std::string::npos) << printed;
    for (int i = 0; i < Palette::kBaseColours; ++i) EXPECT_TRUE(Palette::palette.slot0[i] == builtIn_[i]) << i;
}

TEST(PaletteStore, EntriesAndTheChangedFlag) {
    uint8_t entries[kPaletteStoreBytes];
    // The store outlives each test, so its flag may be in either state here. Marking and taking
    // once gives a known start.
    MarkPaletteChanged();
    TakeChangedPalette(entries);
    EXPECT_FALSE(TakeChangedPalette(entries)) << "taken once, the flag is clear";
    SetPaletteEntry(5, 10, 20, 30);
    SetPaletteEntry(255, 1, 2, 3);
    SetPaletteEntry(256, 9, 9, 9);  // out of range: ignored
    SetPaletteEntry(-1, 9, 9, 9);
    // One take collects both changes. An entry fills four bytes with its three components first,
    // so entry 5 starts at byte 20.
    ASSERT_TRUE(TakeChangedPalette(entries));
    EXPECT_EQ(entries[5 * 4], 10);
    EXPECT_EQ(entries[5 * 4 + 1], 20);
    EXPECT_EQ(entries[5 * 4 + 2], 30);
    EXPECT_EQ(entries[255 * 4 + 2], 3);
    EXPECT_TRUE(GetPaletteEntry(5) == (RgbColour{10, 20, 30}));
    EXPECT_TRUE(GetPaletteEntry(300) == (RgbColour{}));
    EXPECT_FALSE(TakeChangedPalette(entries));
    MarkPaletteChanged();  // a new mode needs the colours again
    EXPECT_TRUE(TakeChangedPalette(entries));
}

TEST(PaletteStore, PresentationNeverSeesAHalfWrittenEntry) {
    // One thread writes entries whose three bytes are equal; the other checks every take.
    std::atomic<bool> stop{false};
    // The writer goes through all 256 entries again and again, with a value for each round that
    // wraps at 256. A take may hold entries of different rounds; only a mix inside one entry shows
    // as unequal bytes.
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round)
            for (int i = 0; i < 256; ++i) SetPaletteEntry(i, uint8_t(round), uint8_t(round), uint8_t(round));
    });
    uint8_t entries[kPaletteStoreBytes];
    int torn = 0;
    for (int take = 0; take < 2000; ++take) {
        if (!TakeChangedPalette(entries)) continue;
        for (int i = 0; i < 256; ++i)
            torn += entries[i * 4] != entries[i * 4 + 1] || entries[i * 4 + 1] != entries[i * 4 + 2];
    }
    // The writer ends only when it sees this flag, so join would wait forever without it.
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
