/*
 * Checks how a game's path is split and combined into the names of its side files, and what a
 * loader is given after patching. SplitGamePath leaves the parts in shared state, and ComposePath
 * joins them with the base directory, a kind, a number and an extension, so a test must split
 * before it composes. The main fixture points the base directory at a temporary folder and puts
 * the globals back afterwards. Further tests derive the base directory from HOME, and the last one
 * runs LoadGame with a recording probe in place of the real loaders.
 */
#include "media/game_path.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/machine.h"
#include "media/memory_file.h"

namespace {

class TempDir {
  public:
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array. When
    // it fails it returns null and path_ stays empty, which is what the tests check for.
    TempDir() {
        char pattern[] = "/tmp/kestalune-paths-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) path_ = made;
    }
    ~TempDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& Path() const { return path_; }
    // With an empty path_ this would name an entry of the root directory, so check Path() first.
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Creates the file or truncates an existing one. The folder has to exist already, because ofstream
// does not create it. The stream closes on return, so the contents can be read as soon as the call
// is over.
void Touch(const std::string& path, const std::string& contents = "") {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// Each byte's text shows the low nibble first: 0x1F gives "f1".
constexpr uint8_t kDigest[16] = {0x1F, 0xA0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
const std::string kDigestText = "f10a21436587a9cbed0f1032547698ba";

class GamePathTest : public testing::Test {
  protected:
    void SetUp() override {
        // Comes first because the folders below would otherwise be made under the root directory.
        // A fatal failure here also skips the test body.
        ASSERT_FALSE(dir.Path().empty());
        savedGameInfo = gameInfo;
        savedSnapshotNaming = coreSettings.snapshotNamesWithGame;
        // The digest is part of the long side file names, so ComposePath needs a gameInfo with
        // known bytes. The pointer refers to a member of the fixture and must be replaced before
        // the fixture is destroyed.
        info = {};
        memcpy(info.md5, kDigest, 16);
        gameInfo = &info;
        SetBaseDirectory(dir.Path().c_str());
        for (const char* sub : {"kls", "sav", "snaps", "cheats", "gameinfo"})
            std::filesystem::create_directory(dir.Path(sub));
        // Only the text of this path matters: no roms folder is created. It gives the tests the
        // directory "roms" and the base name "game".
        SplitGamePath("roms/game.nes");
    }
    void TearDown() override {
        gameInfo = savedGameInfo;
        coreSettings.snapshotNamesWithGame = savedSnapshotNaming;
        // The temporary folder is deleted right after this, when dir is destroyed, so the base
        // directory must stop naming it.
        SetBaseDirectory("");
    }
    std::string Under(const std::string& relative) const { return dir.Path(relative); }

    TempDir dir;
    GameInfo info;
    GameInfo* savedGameInfo = nullptr;
    int savedSnapshotNaming = 0;
};

// For instance 0x12 gives "21" and 0xBC gives "cb". A zero digest still gives 32 characters, so no
// leading zeros are dropped.
TEST(Md5TextTest, LowNibbleFirst) {
    EXPECT_EQ(Md5Text(kDigest), kDigestText);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(Md5Text(zeros), std::string(32, '0'));
}

TEST_F(GamePathTest, SplitsOnlyAtSlash) {
    struct Case {
        const char* path;
        // Shows the directory and the full file name; a path without a slash gets "." as its
        // directory.
        const char* ipsPath;    // D/NE.ips
        // Shows the base name, which is the file name without its last extension: "b.c.d" gives
        // "b.c".
        const char* cheatName;  // N.cht
    };
    // A backslash is an ordinary character here. "/x.nes" keeps an empty directory rather than
    // ".", the dot in "d.v2" belongs to the directory and starts no extension, and ".hidden" is
    // all extension, which leaves an empty base name.
    const Case kCases[] = {
        {"dir/a\\b.nes", "dir/a\\b.nes.ips", "a\\b.cht"},
        {"a\\b.nes", "./a\\b.nes.ips", "a\\b.cht"},
        {"/x.nes", "/x.nes.ips", "x.cht"},
        {"x", "./x.ips", "x.cht"},
        {"d.v2/game", "d.v2/game.ips", "game.cht"},
        {"a/b.c.d", "a/b.c.d.ips", "b.c.cht"},
        {"a/.hidden", "a/.hidden.ips", ".cht"},
        {"deep/er/Some Game (U).NES", "deep/er/Some Game (U).NES.ips", "Some Game (U).cht"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        SplitGamePath(c.path);
        EXPECT_EQ(ComposePath(kPathIpsPatch, 0, nullptr), c.ipsPath);
        EXPECT_EQ(ComposePath(kPathCheats, 0, nullptr), Under("cheats/") + c.cheatName);
    }
}

TEST(FileNamePartTest, TextAfterTheLastSlash) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A path that ends in a slash gives an empty string, not null.
    const Case kCases[] = {
        {"dir/sub/game.nes", "game.nes"}, {"game.nes", "game.nes"}, {"a\\b.nes", "a\\b.nes"}, {"dir/", ""}, {"/x", "x"},
    };
    for (const Case& c : kCases) EXPECT_STREQ(FileNamePart(c.path), c.name) << c.path;
}

TEST(CleanTextTest, ControlBytesOnly) {
    struct Case {
        const char* text;
        const char* cleaned;
    };
    // Bytes below 0x20 become spaces one for one, so the length stays the same. 0x7F and the bytes
    // from 0x80 up stay, because multi-byte text is made of them.
    const Case kCases[] = {
        {"a\tb\x01z", "a b z"},
        {"\x1f\x20\x7f", "  \x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                            // UTF-8 stays
        {"\x83\x7d\x83\x8a\x83\x49", "\x83\x7d\x83\x8a\x83\x49"},  // Shift-JIS stays
        {"", ""},
    };
    for (const Case& c : kCases) {
        // CleanText writes through its pointer, so it gets a copy instead of the literal.
        std::string text = c.text;
        CleanText(text.data());
        EXPECT_EQ(text, c.cleaned);
    }
}

TEST_F(GamePathTest, Kinds) {
    const std::string& h = kDigestText;
    struct Case {
        int kind, number;
        const char* extension;
        int snapshotNaming;
        std::string expected;  // under the base directory, "" for none
    };
    // A state's number is the last character of its extension unless an extension is passed: 3
    // gives "kl3", while "klq" replaces it. A movie's number stands before its extension. The BIOS
    // and "gg.rom" do not depend on the game. The kinds 0, 11 and -1 are outside the known range
    // and give an empty string.
    const Case kCases[] = {
        {kPathState, 3, nullptr, 0, "kls/game." + h + ".kl3"},
        {kPathState, 0, "klq", 0, "kls/game." + h + ".klq"},
        {kPathSnapshot, 7, "png", 0, "snaps/7.png"},
        {kPathSnapshot, 7, "png", 1, "snaps/game-7.png"},
        {kPathBattery, 0, "sav", 0, "sav/game." + h + ".sav"},
        {kPathCheats, 0, nullptr, 0, "cheats/game.cht"},
        {kPathDiskBios, 0, nullptr, 0, "disksys.rom"},
        {kPathGamePalette, 0, nullptr, 0, "gameinfo/game.pal"},
        {kPathGameGenieRom, 0, nullptr, 0, "gg.rom"},
        {kPathDiskSave, 0, nullptr, 0, "sav/game." + h + ".fds"},
        {kPathMovie, 2, nullptr, 0, "kls/game." + h + ".2.klm"},
        {0, 0, nullptr, 0, ""},
        {11, 0, nullptr, 0, ""},
        {-1, 0, nullptr, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " number " << c.number);
        coreSettings.snapshotNamesWithGame = c.snapshotNaming;
        // "None" is compared as a plain empty string, since Under("") would give the folder with a
        // slash.
        EXPECT_EQ(ComposePath(c.kind, c.number, c.extension), c.expected.empty() ? "" : Under(c.expected));
    }
    // The patch lies beside the game and not under the base directory, so it cannot share the
    // table's expectations.
    EXPECT_EQ(ComposePath(kPathIpsPatch, 0, nullptr), "roms/game.nes.ips");
}

// A name without the digest is used only while such a file exists. Composing before, during and
// after its existence shows that the disk is looked at again on later calls and no earlier answer
// is kept.
TEST_F(GamePathTest, ShortNameOnlyWhenItExists) {
    const std::string& h = kDigestText;
    struct Case {
        int kind, number;
        const char* extension;
        const char* shortName;
        std::string longName;
    };
    const Case kCases[] = {
        {kPathState, 4, nullptr, "kls/game.kl4", "kls/game." + h + ".kl4"},
        {kPathBattery, 0, "sav", "sav/game.sav", "sav/game." + h + ".sav"},
        {kPathMovie, 1, nullptr, "kls/game.1.klm", "kls/game." + h + ".1.klm"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shortName);
        EXPECT_EQ(ComposePath(c.kind, c.number, c.extension), Under(c.longName));
        Touch(Under(c.shortName));
        EXPECT_EQ(ComposePath(c.kind, c.number, c.extension), Under(c.shortName));
        std::filesystem::remove(Under(c.shortName));
        EXPECT_EQ(ComposePath(c.kind, c.number, c.extension), Under(c.longName));
    }
    // Another slot's short file does not count.
    Touch(Under("kls/game.kl5"));
    EXPECT_EQ(ComposePath(kPathState, 4, nullptr), Under("kls/game." + h + ".kl4"));
}

TEST_F(GamePathTest, LongGameNamesGetShortSideFileNames) {
    const std::string kLong(240, 'x');
    // "é" is two bytes, so a cut at byte 191 would split one.
    std::string accented;
    while (accented.size() < 230) accented += "\xC3\xA9";
    struct Case {
        std::string baseName;
        std::string sideName;  // "" when it is cut: then only its form is checked
    };
    const Case kCases[] = {
        {"game", "game"},
        {std::string(200, 'a'), std::string(200, 'a')},  // the longest name kept as it is
        {std::string(201, 'a'), ""},
        {kLong, ""},
        {kLong + "y", ""},
        {accented, ""},
    };
    std::vector<std::string> cutNames;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.baseName.size());
        std::string game = "roms/" + c.baseName + ".nes";
        SplitGamePath(game.c_str());
        std::string cheats = ComposePath(kPathCheats, 0, nullptr);
        // rfind with position 0 tests for a prefix. It is fatal because the substr below relies on
        // it.
        ASSERT_EQ(cheats.rfind(Under("cheats/"), 0), 0u) << cheats;
        std::string side = cheats.substr(Under("cheats/").size());
        // Keeps the unsigned subtraction below from wrapping around.
        ASSERT_GT(side.size(), 4u);
        side.resize(side.size() - 4);  // ".cht"
        if (!c.sideName.empty()) {
            EXPECT_EQ(side, c.sideName);
        } else {
            // A cut name is the start of the real name, then '~' and eight more characters. In a
            // 200-byte name the '~' is at index 191. The size test keeps the index in range.
            ASSERT_EQ(side.size() >= 9 ? side[side.size() - 9] : 0, '~') << side;
            EXPECT_LE(side.size(), 200u);
            EXPECT_EQ(side.substr(0, side.size() - 9), c.baseName.substr(0, side.size() - 9));
            // Looks at the first byte that was dropped. A UTF-8 continuation byte has the form
            // 10xxxxxx: 0xA9 & 0xC0 is 0x80, so a cut before the second byte of "é" is caught.
            EXPECT_NE((static_cast<unsigned char>(c.baseName[side.size() - 9]) & 0xC0), 0x80) << "half a character";
            cutNames.push_back(side);
        }
        // The same name gives the same files every time.
        SplitGamePath(game.c_str());
        EXPECT_EQ(ComposePath(kPathCheats, 0, nullptr), cheats);
        // Every side file fits in a folder entry with room for a temporary suffix, and can be made.
        for (int kind : {kPathState, kPathBattery, kPathCheats, kPathGamePalette, kPathDiskSave, kPathMovie}) {
            std::string path = ComposePath(kind, 9, kind == kPathBattery ? "sav" : nullptr);
            ASSERT_FALSE(path.empty()) << kind;
            // The longest case is the movie: 200 bytes of name, a dot, 32 of digest and ".9.klm"
            // make 239, and the suffix brings it to 246, below the usual limit of 255.
            EXPECT_LE(strlen(FileNamePart(path.c_str())) + strlen(".99.rec"), size_t{NAME_MAX}) << kind;
            // Only the suffixed file is created, so it never counts as an existing short name in
            // later compositions.
            Touch(path + ".99.rec", "x");
            EXPECT_TRUE(std::filesystem::exists(path + ".99.rec")) << path;
        }
        // The patch keeps the game's own full name.
        EXPECT_EQ(ComposePath(kPathIpsPatch, 0, nullptr), game + ".ips");
    }
    ASSERT_EQ(cutNames.size(), 4u);
    // The two names of x's share their first 240 bytes, so only the characters after '~' can tell
    // them apart.
    for (size_t i = 0; i < cutNames.size(); ++i)
        for (size_t j = i + 1; j < cutNames.size(); ++j) EXPECT_NE(cutNames[i], cutNames[j]) << i << " " << j;
}

class HomeTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* home = getenv("HOME");
        // Kept apart from the text so that TearDown can tell an unset HOME from an empty one.
        hadHome = home != nullptr;
        // Copied because setenv may invalidate the pointer that getenv returned.
        if (home) savedHome = home;
    }
    void TearDown() override {
        if (hadHome)
            setenv("HOME", savedHome.c_str(), 1);
        else
            unsetenv("HOME");
        SetBaseDirectory("");
    }
    bool hadHome = false;
    std::string savedHome;
};

TEST_F(HomeTest, DefaultBaseDirectory) {
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(DefaultBaseDirectory(), "/home/player/.kestalune");
    // An empty HOME counts as an unset one, otherwise the folder would land in the root directory.
    setenv("HOME", "", 1);
    EXPECT_EQ(DefaultBaseDirectory(), "./.kestalune");
    unsetenv("HOME");
    EXPECT_EQ(DefaultBaseDirectory(), "./.kestalune");
}

// A long HOME is neither cut nor overflowed: the whole name, or none when the host could not open it.
TEST_F(HomeTest, LongHome) {
    struct Case {
        size_t homeLength;
        bool composed;
    };
    // With a PATH_MAX of 4096 the second HOME has 4076 characters. "/.kestalune" makes 4087 and
    // "/cheats/game.cht" makes 4103, which is too long; even "/disksys.rom" gives 4099.
    const Case kCases[] = {{3000, true}, {PATH_MAX - 20, false}, {10000, false}};
    SplitGamePath("game.nes");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.homeLength);
        std::string home = "/" + std::string(c.homeLength - 1, 'h');
        setenv("HOME", home.c_str(), 1);
        std::string base = DefaultBaseDirectory();
        EXPECT_EQ(base, home + "/.kestalune");
        SetBaseDirectory(base.c_str());
        // The base directory itself is kept whole even when no usable file name can be built from
        // it.
        EXPECT_EQ(BaseDirectory(), base);
        std::string cheats = ComposePath(kPathCheats, 0, nullptr);
        EXPECT_EQ(cheats, c.composed ? base + "/cheats/game.cht" : "");
        EXPECT_EQ(ComposePath(kPathDiskBios, 0, nullptr).empty(), !c.composed);
    }
}

// The load path: split, compose the patch name next to the game, open and patch, probe.
struct ProbeRecord {
    int calls = 0;
    std::vector<uint8_t> seen;
};
// A global, because the probe is a plain function and has no argument through which a test could
// pass its record.
ProbeRecord probeRecord;

int RecordingProbe(MemoryFile* file, const char*) {
    ++probeRecord.calls;
    probeRecord.seen.assign(file->data, file->data + file->size);
    return 0;  // this format, but failed: LoadGame stops without powering the machine
}
const GameLoaderEntry kRecordingLoaders[] = {{"recording", RecordingProbe}};

TEST(LoadGameLongPath, PatchFoundOrSkippedNeverCut) {
    struct Case {
        size_t gamePathLength;
        bool patched;
    };
    // 2100 characters of directory; then a game path so long that its ".ips" name is too long for the host.
    const Case kCases[] = {{2100 + strlen("/g.nes"), true}, {PATH_MAX - 3, false}};
    const GameLoaderEntry* savedLoaders = gameLoaders;
    int savedCount = gameLoaderCount;
    gameLoaders = kRecordingLoaders;
    gameLoaderCount = 1;
    // With a PATH_MAX of 4096 the second game path has 4093 characters and can still be opened,
    // but ".ips" makes it 4097.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.gamePathLength);
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        std::string directory = dir.Path();
        size_t directoryLength = c.gamePathLength - strlen("/g.nes");
        while (directory.size() < directoryLength) {
            // One component may not exceed the host's name limit, so the directory grows in steps
            // of up to 200 characters plus a slash. The -1 reserves room for that slash.
            size_t part = std::min<size_t>(200, directoryLength - directory.size() - 1);
            if (part == 0) {  // one character short: lengthen the last component instead
                directory.push_back('e');
                continue;
            }
            directory += "/" + std::string(part, 'd');
        }
        ASSERT_EQ(directory.size(), directoryLength);
        std::filesystem::create_directories(directory);
        std::string game = directory + "/g.nes";
        Touch(game, std::string("\x01\x02\x03\x04", 4));
        // One IPS record: offset 1, length 1, byte 0x7F, between "PATCH" and "EOF". The explicit
        // 14 keeps the zero bytes, and the literal is split because the E would be read as part of
        // the hex escape. In the longer case the name cannot be opened, so no patch file appears.
        Touch(game + ".ips", std::string("PATCH\x00\x00\x01\x00\x01\x7f"
                                         "EOF",
                                         14));

        probeRecord = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadGame(game.c_str()), nullptr);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gameInfo, nullptr);
        ASSERT_EQ(probeRecord.calls, 1) << output;
        // The patch changes only the byte at offset 1, from 2 to 0x7F.
        std::vector<uint8_t> expected = {1, static_cast<uint8_t>(c.patched ? 0x7f : 2), 3, 4};
        EXPECT_EQ(probeRecord.seen, expected);
        EXPECT_EQ(output.find("Applying IPS") != std::string::npos, c.patched);
    }
    gameLoaders = savedLoaders;
    gameLoaderCount = savedCount;
}

}  // namespace
