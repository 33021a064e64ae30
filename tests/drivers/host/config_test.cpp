// The configuration file: its records, their order, damaged files, atomic writing, persistence.
#include "drivers/host/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/machine.h"
#include "core/palette.h"
#include "drivers/host/options.h"
#include "drivers/host/settings.h"
#include "test_support.h"

using FrontEnd::frontEnd;
using test_support::ReadWholeFile;
using test_support::TemporaryDirectory;
using test_support::WriteWholeFile;

namespace {

// One entry of a configuration file as found on disk, without its data: the tests compare names,
// lengths and positions.
struct Record {
    std::string name;
    int32_t length;
    size_t end;  // offset just past the record
};

// The file's records, read by the format's own rules (for checking what was written).
std::vector<Record> Records(const std::vector<uint8_t>& file) {
    // A record is a name with its NUL, a little-endian 32-bit length and that many bytes of data.
    // The soundrate record therefore takes 9 + 1 + 4 + 4 = 18 bytes. Nothing is checked against
    // the end of the file, so pass only what SaveConfig has written.
    std::vector<Record> records;
    size_t position = 0;
    while (position < file.size()) {
        std::string name(reinterpret_cast<const char*>(file.data() + position));
        position += name.size() + 1;
        int32_t length = static_cast<int32_t>(LoadLE32(file.data() + position));
        position += 4 + static_cast<size_t>(length);
        records.push_back({name, length, position});
    }
    return records;
}

// Length is the number of bytes really appended and declaredLength what the header claims. They
// differ only where a test wants a damaged record.
void AppendRecord(std::vector<uint8_t>* file, const std::string& name, const void* data, int32_t length,
                  int32_t declaredLength) {
    file->insert(file->end(), name.begin(), name.end());
    file->push_back(0);
    uint8_t bytes[4];
    // A negative length is stored as its two's complement, so -16 becomes 0xFFFFFFF0.
    StoreLE32(bytes, static_cast<uint32_t>(declaredLength));
    file->insert(file->end(), bytes, bytes + 4);
    const uint8_t* raw = static_cast<const uint8_t*>(data);
    file->insert(file->end(), raw, raw + length);
}

// The type of the value decides the record's length: an int16_t makes 2 bytes and a double 8.
// Tests choose a type of the wrong size on purpose, so keep the explicit types at the calls.
template <typename T>
void AppendValue(std::vector<uint8_t>* file, const std::string& name, T value) {
    AppendRecord(file, name, &value, sizeof value, sizeof value);
}

// A value unlike the default in every stored setting.
void SetEverySetting() {
    frontEnd.soundRate = 44100;
    frontEnd.soundQuality = 2;
    frontEnd.soundOn = 0;
    frontEnd.soundVolume = 75;
    frontEnd.soundBufferMs = 120;
    // The path is a heap string owned by the setting, so the old one is freed before strdup
    // replaces it. The new text has 18 characters, which with the NUL gives the 19 bytes expected
    // of the cpalette record.
    free(frontEnd.customPalette);
    frontEnd.customPalette = strdup("/palettes/warm.pal");
    frontEnd.ntscTint = 11;
    frontEnd.ntscHue = 99;
    frontEnd.ntscColour = 1;
    eoptions = kOptionPal | kOptionClipSides | kOptionAutoSave;
    frontEnd.firstLines[0] = 3;
    frontEnd.firstLines[1] = 4;
    frontEnd.lastLines[0] = 200;
    frontEnd.lastLines[1] = 210;
    frontEnd.stretchX = 1;
    frontEnd.stretchY = 1;
    frontEnd.openGl = 0;
    frontEnd.openGlFilter = 0;
    settings.special = 5;
    settings.specialfs = 6;
    frontEnd.doubleBuffer = 0;
    // The four scales are sums of powers of two and so exact in binary, which lets the check
    // compare doubles with plain equality.
    frontEnd.xScale = 3.25;
    frontEnd.yScale = 1.75;
    frontEnd.xScaleFull = 2.125;
    frontEnd.yScaleFull = 4.5;
    frontEnd.bitsPerPixel = 32;
    frontEnd.effects = 1;
    frontEnd.effectsFull = 2;
    frontEnd.fullscreen = 1;
    frontEnd.fullscreenWidth = 1024;
    frontEnd.fullscreenHeight = 768;
    settings.ffspeed = 9;
    settings.fnscan = 0;
}

// Has to match SetEverySetting value for value. A new stored setting needs a line in both, and its
// record in the list of expected keys.
void ExpectEverySetting() {
    EXPECT_EQ(frontEnd.soundRate, 44100);
    EXPECT_EQ(frontEnd.soundQuality, 2);
    EXPECT_EQ(frontEnd.soundOn, 0);
    EXPECT_EQ(frontEnd.soundVolume, 75);
    EXPECT_EQ(frontEnd.soundBufferMs, 120);
    // Compared as text, since loading makes a string at another address.
    EXPECT_STREQ(frontEnd.customPalette, "/palettes/warm.pal");
    EXPECT_EQ(frontEnd.ntscTint, 11);
    EXPECT_EQ(frontEnd.ntscHue, 99);
    EXPECT_EQ(frontEnd.ntscColour, 1);
    EXPECT_EQ(eoptions, kOptionPal | kOptionClipSides | kOptionAutoSave);
    EXPECT_EQ(frontEnd.firstLines[0], 3);
    EXPECT_EQ(frontEnd.firstLines[1], 4);
    EXPECT_EQ(frontEnd.lastLines[0], 200);
    EXPECT_EQ(frontEnd.lastLines[1], 210);
    EXPECT_EQ(frontEnd.stretchX, 1);
    EXPECT_EQ(frontEnd.stretchY, 1);
    EXPECT_EQ(frontEnd.openGl, 0);
    EXPECT_EQ(frontEnd.openGlFilter, 0);
    EXPECT_EQ(settings.special, 5);
    EXPECT_EQ(settings.specialfs, 6);
    EXPECT_EQ(frontEnd.doubleBuffer, 0);
    EXPECT_EQ(frontEnd.xScale, 3.25);
    EXPECT_EQ(frontEnd.yScale, 1.75);
    EXPECT_EQ(frontEnd.xScaleFull, 2.125);
    EXPECT_EQ(frontEnd.yScaleFull, 4.5);
    EXPECT_EQ(frontEnd.bitsPerPixel, 32);
    EXPECT_EQ(frontEnd.effects, 1);
    EXPECT_EQ(frontEnd.effectsFull, 2);
    EXPECT_EQ(frontEnd.fullscreen, 1);
    EXPECT_EQ(frontEnd.fullscreenWidth, 1024);
    EXPECT_EQ(frontEnd.fullscreenHeight, 768);
    EXPECT_EQ(settings.ffspeed, 9);
    EXPECT_EQ(settings.fnscan, 0);
}

// Checks a selection of the defaults, each different from the value SetEverySetting gives, so a
// setting left over from before the reset is noticed.
void ExpectDefaults() {
    EXPECT_EQ(frontEnd.soundRate, 48000);
    EXPECT_EQ(frontEnd.soundBufferMs, 52);
    EXPECT_EQ(frontEnd.customPalette, nullptr);
    EXPECT_EQ(eoptions, 0);
    EXPECT_EQ(frontEnd.firstLines[0], 8);
    EXPECT_EQ(frontEnd.lastLines[0], 231);
    EXPECT_EQ(frontEnd.openGl, 1);
    EXPECT_EQ(frontEnd.xScale, 2.5);
    EXPECT_EQ(frontEnd.yScale, 2.0);
    EXPECT_EQ(frontEnd.fullscreenWidth, 640);
    EXPECT_EQ(settings.ffspeed, 4);
    EXPECT_EQ(settings.fnscan, 1);
}

class ConfigTest : public testing::Test {
  protected:
    void SetUp() override {
        // The core comes up before the settings are reset, and TearDown undoes this in the
        // opposite order.
        ASSERT_TRUE(InitCore());
        ResetSettings();
        ASSERT_FALSE(directory_.Path().empty());
        path_ = ConfigPath(directory_.Path());
    }
    void TearDown() override {
        // Switches the forced write failure off even when a test stopped halfway, so the next test
        // can save.
        FailAtomicWritesAfter(-1);
        ResetSettings();
        ShutdownCore();
    }
    void LoadBytes(const std::vector<uint8_t>& bytes) {
        WriteWholeFile(path_, bytes);
        // The reset comes between writing and loading, so a setting the file does not supply shows
        // its default and not the value from an earlier round.
        ResetSettings();
        LoadConfig(path_.c_str(), kMainConfig);
    }

    TemporaryDirectory directory_;
    std::string path_;
};

TEST_F(ConfigTest, FileHoldsEveryKeyInOrderWithItsLength) {
    SetEverySetting();
    ASSERT_TRUE(SaveConfig(path_.c_str(), kMainConfig));
    // Order counts as well as length: a key that is added, dropped or moved fails the test. The 8
    // bytes of srendlinev and erendlinev are two 32-bit line numbers each, those of the scales one
    // double.
    struct Expected {
        const char* name;
        int32_t length;
    };
    // The input keys stand between "erendlinev" and "_stretchx".
    const Expected kExpected[] = {
        {"soundrate", 4},
        {"soundq", 4},
        {"_sound", 4},
        {"soundvol", 4},
        {"soundbufsize", 4},
        {"cpalette", 19},
        {"ntsctint", 4},
        {"ntschue", 4},
        {"ntsccol", 4},
        {"eoptions", 4},
        {"srendlinev", 8},
        {"erendlinev", 8},
        {"CKeys", 16384},
        {"UsrInputType", 12},
        {"powerpadsc", 1536},
        {"QuizKingButtons", 384},
        {"FTrainerButtons", 768},
        {"HyperShotButtons", 256},
        {"MahjongButtons", 1344},
        {"GamePadConfig", 2560},
        {"fkbmap", 4608},
        {"_stretchx", 4},
        {"_stretchy", 4},
        {"_opengl", 4},
        {"_openglip", 4},
        {"Settings.special", 4},
        {"Settings.specialfs", 4},
        {"_doublebuf", 4},
        {"_xscale", 8},
        {"_yscale", 8},
        {"_xscalefs", 8},
        {"_yscalefs", 8},
        {"_bpp", 4},
        {"_efx", 4},
        {"_efxfs", 4},
        {"_fullscreen", 4},
        {"_xres", 4},
        {"_yres", 4},
        {"Settings.ffspeed", 4},
        {"Settings.fnscan", 4},
    };
    std::vector<Record> records = Records(ReadWholeFile(path_));
    // Stops the test when the counts differ, as the loop below uses one index for both lists.
    ASSERT_EQ(records.size(), std::size(kExpected));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].name, kExpected[i].name) << "record " << i;
        EXPECT_EQ(records[i].length, kExpected[i].length) << kExpected[i].name;
    }
}

TEST_F(ConfigTest, EveryKeyRoundTrips) {
    SetEverySetting();
    ASSERT_TRUE(SaveConfig(path_.c_str(), kMainConfig));
    ResetSettings();
    // Shows that the changed values are really gone, so that what is checked after loading can
    // have come only from the file.
    ExpectDefaults();
    LoadConfig(path_.c_str(), kMainConfig);
    ExpectEverySetting();
}

TEST_F(ConfigTest, NoCustomPaletteWritesNoRecord) {
    ASSERT_TRUE(SaveConfig(path_.c_str(), kMainConfig));
    // Leaving the record out is how "no palette" survives a save: a record with no data would load
    // as an empty string, not as null.
    for (const Record& record : Records(ReadWholeFile(path_))) EXPECT_NE(record.name, "cpalette");
}

TEST_F(ConfigTest, MissingFileKeepsTheDefaults) {
    LoadConfig((directory_.Path() + "/none.cfg").c_str(), kMainConfig);
    ExpectDefaults();
}

// Reading a FIFO would wait for a writer for ever; a folder reads as nothing.
TEST_F(ConfigTest, FileThatIsNoRegularFileIsSkippedWithAMessage) {
    struct Case {
        const char* name;
        bool fifo;
        const char* reason;
    };
    // The first reason is a text of the program's own; the second is the system's wording for
    // reading a folder.
    const Case kCases[] = {{"fifo.cfg", true, "not a regular file"}, {"folder.cfg", false, "Is a directory"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = directory_.Path() + "/" + c.name;
        if (c.fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(path);
        testing::internal::CaptureStdout();
        LoadConfig(path.c_str(), kMainConfig);
        // The whole output is compared, so one extra line or a missing full stop fails too.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Skipping \"" + path + "\": " + c.reason + ".\n");
        ExpectDefaults();
    }
}

TEST_F(ConfigTest, RecordOfTheWrongSizeIsIgnored) {
    std::vector<uint8_t> file;
    // Bad and good records alternate. A wrong size with an honest length lets the loader step over
    // the data and go on, so _yscale and soundvol are still read.
    AppendValue(&file, "_xscale", int32_t{3});  // a double is 8 bytes
    AppendValue(&file, "_yscale", 3.0);
    AppendValue(&file, "soundrate", int16_t{8000});
    AppendValue(&file, "soundvol", int32_t{40});
    LoadBytes(file);
    EXPECT_EQ(frontEnd.xScale, 2.5);
    EXPECT_EQ(frontEnd.yScale, 3.0);
    EXPECT_EQ(frontEnd.soundRate, 48000);
    EXPECT_EQ(frontEnd.soundVolume, 40);
}

TEST_F(ConfigTest, LastFittingRecordOfANameWins) {
    std::vector<uint8_t> file;
    // The width goes from the default to 800 and then 1280; the 8-byte record after that cannot
    // replace it.
    AppendValue(&file, "_xres", int32_t{800});
    AppendValue(&file, "_xres", int32_t{1280});
    AppendValue(&file, "_xres", int64_t{1});  // does not fit: the one before stays
    AppendValue(&file, "unknown.key", int32_t{5});
    LoadBytes(file);
    EXPECT_EQ(frontEnd.fullscreenWidth, 1280);
}

TEST_F(ConfigTest, DamagedRecordsStopTheScanWithoutHarm) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int wantVolume;  // the good record before the damage is read
        int wantRate;    // the good record after it is not
    };
    std::vector<uint8_t> good;
    AppendValue(&good, "soundvol", int32_t{33});
    std::vector<uint8_t> after;
    AppendValue(&after, "soundrate", int32_t{11025});

    // Puts the damage between two good records: the volume before it must be read, and the rate
    // after it shows whether the loader got past.
    auto build = [&](std::vector<uint8_t> damage) {
        std::vector<uint8_t> file = good;
        file.insert(file.end(), damage.begin(), damage.end());
        file.insert(file.end(), after.begin(), after.end());
        return file;
    };
    std::vector<uint8_t> negative, huge, longName, noNul;
    int32_t four = 4;
    // A loader that simply added -16 to its position would go back over bytes it had already read.
    AppendRecord(&negative, "_xres", &four, 4, -16);
    // The largest positive length points far past the end of a file of a few dozen bytes. It also
    // has to be refused without an overflow in the sum of position and length.
    AppendRecord(&huge, "_xres", &four, 4, 0x7FFFFFFF);
    // The 300 letters have no NUL of their own, so the name runs on through the soundrate that
    // follows, up to that record's NUL.
    longName.assign(300, 'k');
    // This joins with the next record's name to make "_xressoundrate". The result is a whole
    // record under an unknown key, so the rate keeps its default for that reason.
    noNul = {'_', 'x', 'r', 'e', 's'};
    const Case kCases[] = {
        {"negative length", build(negative), 33, 48000},
        {"length past the end", build(huge), 33, 48000},
        {"name of 300 bytes", build(longName), 33, 48000},
        {"name without its NUL", build(noNul), 33, 48000},
        {"undamaged", build({}), 33, 11025},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        LoadBytes(c.file);
        EXPECT_EQ(frontEnd.soundVolume, c.wantVolume);
        EXPECT_EQ(frontEnd.soundRate, c.wantRate);
        // Three of the damaged records start with _xres, and two of them carry the value 4. The
        // default width shows that none of it was taken.
        EXPECT_EQ(frontEnd.fullscreenWidth, 640);
    }
}

TEST_F(ConfigTest, StringRecordsAlwaysEndWithANul) {
    struct Case {
        std::vector<uint8_t> data;
        const char* want;
    };
    const Case kCases[] = {
        {{'a', 'b', 'c', 'd', 'e'}, "abcde"},  // no NUL in the record
        {{}, ""},
        {{'x', 0, 'y', 0}, "x"},
    };
    for (const Case& c : kCases) {
        std::vector<uint8_t> file;
        // Here the declared length is the true one. For the empty case data() may be null, which
        // is fine because no bytes are copied.
        AppendRecord(&file, "cpalette", c.data.data(), static_cast<int32_t>(c.data.size()),
                     static_cast<int32_t>(c.data.size()));
        LoadBytes(file);
        // Also holds for the record without data, which must give an empty string. The check stops
        // the test before a null pointer reaches the comparison.
        ASSERT_NE(frontEnd.customPalette, nullptr);
        EXPECT_STREQ(frontEnd.customPalette, c.want);
    }
}

TEST_F(ConfigTest, TruncatedFileKeepsWhatWasWhole) {
    SetEverySetting();
    ASSERT_TRUE(SaveConfig(path_.c_str(), kMainConfig));
    std::vector<uint8_t> whole = ReadWholeFile(path_);
    std::vector<Record> records = Records(whole);
    // Gives the smallest cut that leaves the named record whole.
    auto endOf = [&](const char* name) {
        for (const Record& record : records)
            if (record.name == name) return record.end;
        // A misspelt name fails the test instead of passing unnoticed. The size_t in the next line
        // keeps the lambda's two return types the same.
        ADD_FAILURE() << name;
        return size_t{0};
    };
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << whole.size());
        LoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        // The rate is the first record and ends at byte 18: a cut at 17 leaves the default 48000,
        // a cut at 18 gives 44100.
        EXPECT_EQ(frontEnd.soundRate, cut >= endOf("soundrate") ? 44100 : 48000);
        EXPECT_EQ(frontEnd.customPalette != nullptr, cut >= endOf("cpalette"));
        EXPECT_EQ(frontEnd.xScale, cut >= endOf("_xscale") ? 3.25 : 2.5);
        // This is the last record and ends where the file does. As each cut is shorter than the
        // file, the default is expected in all rounds.
        EXPECT_EQ(settings.fnscan, cut >= endOf("Settings.fnscan") ? 0 : 1);
    }
}

TEST_F(ConfigTest, FailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(SaveConfig(path_.c_str(), kMainConfig));
    std::vector<uint8_t> before = ReadWholeFile(path_);
    // Makes the settings differ from the saved file, so a write that got through would change its
    // bytes.
    SetEverySetting();
    // Failures before the first byte, right after the first name and its NUL (10 bytes), and
    // further in. All lie far below the size of the file.
    for (long long allowance : {0LL, 10LL, 200LL}) {
        FailAtomicWritesAfter(allowance);
        EXPECT_FALSE(SaveConfig(path_.c_str(), kMainConfig));
        FailAtomicWritesAfter(-1);
        EXPECT_EQ(ReadWholeFile(path_), before) << "after " << allowance << " bytes";
        // A failed save must remove its temporary file as well as leave the real one alone.
        EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
    }
    // The same settings save once the limit is off, so the failures above came from the limit and
    // nothing else.
    EXPECT_TRUE(SaveConfig(path_.c_str(), kMainConfig));
    EXPECT_NE(ReadWholeFile(path_), before);
}

TEST_F(ConfigTest, UnwritableFolderFailsSayingWhy) {
    std::string path = directory_.Path() + "/missing/kestalune.cfg";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveConfig(path.c_str(), kMainConfig));
    std::string output = testing::internal::GetCapturedStdout();
    // The second line names the .tmp file, because that is the one opened for writing; the real
    // path is not touched before it is complete.
    EXPECT_EQ(output, "Error saving the settings to \"" + path + "\".\n" + path + ".tmp: No such file or directory\n");
}

TEST_F(ConfigTest, OptionsGivenOncePersistToTheNextStart) {
    // Laid out like a real argument list, with the program's name first and the game last. The
    // options between them are pairs of name and value.
    const char* words[] = {"kestalune", "-xscale",   "3",      "-opengl",    "0", "-pal",
                           "1",         "-cpalette", "my.pal", "-frameskip", "2", "game.nes"};
    std::vector<char*> argv;
    for (const char* word : words) argv.push_back(const_cast<char*>(word));
    ApplyCommandLine(static_cast<int>(argv.size()), argv.data());
    // The second and third arguments are the tint and the hue, which is what the checks below look
    // for after loading.
    SetNtscColour(0, 70, 20);  // adjusted in play: written back as they are at exit
    ASSERT_TRUE(WriteConfiguration(directory_.Path()));

    ResetSettings();  // the next start: defaults, then the file, and no options
    ReadConfiguration(directory_.Path());
    EXPECT_EQ(frontEnd.xScale, 3.0);
    EXPECT_EQ(frontEnd.openGl, 0);
    EXPECT_EQ(eoptions, kOptionPal);
    EXPECT_STREQ(frontEnd.customPalette, "my.pal");
    EXPECT_EQ(frontEnd.ntscTint, 70);
    EXPECT_EQ(frontEnd.ntscHue, 20);
    // The command line asked for 2. The 0 after the restart shows that the value was not written
    // to the file.
    EXPECT_EQ(frontEnd.frameSkip, 0) << "frame skip is an option only";
}

}  // namespace
