// What the runner says when a game, a side file or a saved file is wrong: the core's line, then
// a line with the reason. Side files that are FIFOs are skipped instead of waited on.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "ines_image.h"
#include "test_support.h"

namespace {

using test_support::Quote;
using test_support::RunHeadless;
using test_support::RunResult;

// A run that would wait on a FIFO is stopped with status 124 instead of hanging the suite.
constexpr int kTimeLimitSeconds = 60;
constexpr int kTimedOut = 124;

// The line after `first` in the output, or "(no line after ...)".
std::string LineAfter(const std::string& output, const std::string& first) {
    size_t at = output.find(first + "\n");
    if (at == std::string::npos) return "(no line \"" + first + "\")";
    size_t start = at + first.size() + 1;
    return output.substr(start, output.find('\n', start) - start);
}

// A small NROM image, with battery-backed RAM when asked.
std::vector<uint8_t> Game(bool battery = false) {
    test_support::InesImage image;
    image.flags6 = battery ? 2 : 0;
    return image.Bytes();
}

// Our iNES image followed by a zip archive holding one small member, stored.
std::vector<uint8_t> GameWithZipTail() {
    std::vector<uint8_t> bytes = Game();
    const uint8_t kMember[] = {'h', 'i', '\n'};
    const char kName[] = "a.txt";
    uint32_t crc = static_cast<uint32_t>(crc32(0, kMember, sizeof kMember));
    auto le16 = [](std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    };
    auto le32 = [&](std::vector<uint8_t>& out, uint32_t v) {
        le16(out, v & 0xFFFF);
        le16(out, v >> 16);
    };
    std::vector<uint8_t> zip = {'P', 'K', 3, 4};
    le16(zip, 10), le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0);  // version, flags, stored, time, date
    le32(zip, crc), le32(zip, sizeof kMember), le32(zip, sizeof kMember), le16(zip, 5), le16(zip, 0);
    zip.insert(zip.end(), kName, kName + 5);
    zip.insert(zip.end(), kMember, kMember + sizeof kMember);
    uint32_t directory = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), {'P', 'K', 1, 2});
    le16(zip, 10), le16(zip, 10), le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0);
    le32(zip, crc), le32(zip, sizeof kMember), le32(zip, sizeof kMember), le16(zip, 5);
    le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0), le32(zip, 0), le32(zip, 0);
    zip.insert(zip.end(), kName, kName + 5);
    uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
    zip.insert(zip.end(), {'P', 'K', 5, 6});
    le16(zip, 0), le16(zip, 0), le16(zip, 1), le16(zip, 1), le32(zip, directorySize), le32(zip, directory);
    le16(zip, 0);
    bytes.insert(bytes.end(), zip.begin(), zip.end());
    return bytes;
}

class LoadErrors : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(home_.Path().empty()); }
    std::string Base() const { return home_.File(".kestalune"); }
    void MakeBase() const {
        for (const char* sub : {"kls", "klm", "snaps", "gameinfo", "sav", "cheats"})
            std::filesystem::create_directories(Base() + "/" + sub);
    }
    RunResult Run(const std::string& arguments) const { return RunHeadless(arguments, home_, kTimeLimitSeconds); }

    test_support::TemporaryDirectory home_;
};

TEST_F(LoadErrors, EachBadGameFileGetsTheCoreLineAndItsReason) {
    std::filesystem::create_directory(home_.File("folder.nes"));
    ASSERT_EQ(mkfifo(home_.File("fifo.nes").c_str(), 0600), 0);
    test_support::WriteWholeFile(home_.File("empty.nes"), {});
    test_support::WriteWholeFile(home_.File("text.nes"), {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    test_support::WriteWholeFile(home_.File("junk.nes.gz"), {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p', 0, 1, 2, 3});
    test_support::WriteWholeFile(home_.File("damaged.nes.gz"), {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF});
    // A zip holding only a text file (stored), and an archive with nothing in it.
    std::vector<uint8_t> readme = GameWithZipTail();
    readme.erase(readme.begin(), readme.begin() + static_cast<long>(Game().size()));
    test_support::WriteWholeFile(home_.File("readme.zip"), readme);
    test_support::WriteWholeFile(home_.File("nothing.zip"),
                                 {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    const std::string kOpening = "Error opening \"%\"!";
    const std::string kUnknown = "Unrecognized file format.  Sorry.";
    struct Case {
        const char* name;
        std::string line;  // the core's line; % stands for the path
        const char* reason;
    };
    const Case kCases[] = {
        {"missing.nes", kOpening, "No such file or directory"},
        {"folder.nes", kOpening, "Is a directory"},
        {"fifo.nes", kOpening, "not a regular file"},
        {"damaged.nes.gz", kOpening, "the gzip stream is damaged or cut short"},
        {"nothing.zip", kUnknown, "the zip archive holds no game image"},
        {"empty.nes", kUnknown, "the file is empty"},
        {"text.nes", kUnknown, "formats tried: iNES, UNIF, FDS"},
        {"readme.zip", kUnknown, "the zip archive holds no game image"},
        {"junk.nes.gz", kUnknown, "not a gzip stream"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = home_.File(c.name);
        std::string line = c.line;
        if (size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, path);
        RunResult run = Run(Quote(path));
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_EQ(LineAfter(run.output, line), c.reason) << run.output;
    }
}

TEST_F(LoadErrors, AnImageEndingWithAZipLoadsAsTheImage) {
    std::string game = home_.File("tail.nes");
    test_support::WriteWholeFile(game, GameWithZipTail());
    test_support::WriteWholeFile(home_.File("plain.nes"), Game());
    RunResult tail = Run("--frames 2 --frame-crc " + Quote(game));
    ASSERT_EQ(tail.exitCode, 0) << tail.output;
    RunResult plain = Run("--frames 2 --frame-crc " + Quote(home_.File("plain.nes")));
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_NE(tail.output.find("Mapper:  0"), std::string::npos) << tail.output;
    EXPECT_EQ(tail.output.substr(tail.output.find("frame crc32")),
              plain.output.substr(plain.output.find("frame crc32")));
}

TEST_F(LoadErrors, PublicRomWithAZipAfterItsDataLoads) {
    KESTALUNE_REQUIRE_TESTROMS(roms);
    std::string rom;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(roms))
        if (entry.path().stem() == "ppu_read_buffer" || entry.path().filename() == "test_ppu_read_buffer.nes")
            rom = entry.path().string();
    if (rom.empty()) GTEST_SKIP() << "ppu_read_buffer is not in " << roms;
    RunResult run = Run("--frames 2 " + Quote(rom));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Unrecognized file format."), std::string::npos) << run.output;
}

// A FIFO at each place a side file is looked for: the run goes on (or, where the file was asked
// for by name, ends with status 2) at once, naming the file it skipped.
TEST_F(LoadErrors, SideFilesThatAreFifosAreSkippedNotWaitedOn) {
    MakeBase();
    std::string game = home_.File("game.nes");
    test_support::WriteWholeFile(game, Game(true));
    struct Case {
        const char* label;
        std::string fifo;
        std::string options;
        int exitCode;
        const char* message;  // empty: "Skipping "<fifo>": not a regular file."
    };
    const Case kCases[] = {
        {"IPS patch beside the game", home_.File("game.nes.ips"), "", 0, ""},
        {"game palette", Base() + "/gameinfo/game.pal", "", 0, ""},
        {"state slot", Base() + "/kls/game.kl3", "", 0, ""},
        {"movie slot", Base() + "/kls/game.2.klm", "", 0, ""},
        {"battery save", Base() + "/sav/game.sav", "", 0, ""},
        {"--load-state", home_.File("state.kls"), "--load-state " + Quote(home_.File("state.kls")), 2,
         "not a regular file"},
        {"--play-movie", home_.File("movie.klm"), "--play-movie " + Quote(home_.File("movie.klm")), 2, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
        RunResult run = Run("--frames 2 " + c.options + " " + Quote(game));
        EXPECT_NE(run.exitCode, kTimedOut) << "waited on the FIFO\n" << run.output;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        std::string message = *c.message ? c.message : "Skipping \"" + c.fifo + "\": not a regular file.";
        EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        std::filesystem::remove(c.fifo);
    }
}

// Files the run writes: the old message, then the system's reason with the file that failed.
TEST_F(LoadErrors, FilesThatCannotBeWrittenSayWhy) {
    std::string game = home_.File("game.nes");
    test_support::WriteWholeFile(game, Game(true));
    MakeBase();
    // A file where the battery folder should be: creating anything in it fails, even for root.
    std::filesystem::remove(Base() + "/sav");
    test_support::WriteWholeFile(Base() + "/sav", {});
    std::string noFolder = home_.File("no/such/folder");
    RunResult run = Run("--frames 2 --save-state " + Quote(noFolder + "/a.kls@1") + " --png " +
                        Quote(noFolder + "/a.png") + " " + Quote(game));
    EXPECT_NE(run.output.find("cannot save the state to \"" + noFolder + "/a.kls\": " + noFolder +
                              "/a.kls.tmp: No such file or directory"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("cannot write the picture \"" + noFolder + "/a.png\": " + noFolder +
                              "/a.png.tmp: No such file or directory"),
              std::string::npos)
        << run.output;
    size_t battery = run.output.find("WRAM file \"" + Base() + "/sav/game.");
    ASSERT_NE(battery, std::string::npos) << run.output;
    size_t reason = run.output.find(".sav.tmp: Not a directory", battery);
    EXPECT_NE(reason, std::string::npos) << run.output;
}

}  // namespace
