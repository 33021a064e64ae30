// The NSF and NSFE player: loading both formats and their broken forms, the music's place in the
// address space (fixed, bank-switched, in the disk chip's RAM), the expansion chips' ports, the
// driver program calling init and play, the region, the pads choosing songs and the screen.
#include "sound/nsf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "cpu_bus.h"
#include "features/overlay.h"
#include "media/game_path.h"
#include "media/memory_file.h"
#include "nsf_image.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

namespace {

using Nsf::info;
using Nsf::player;
using test_support::CpuRead;
using test_support::CpuWrite;
using test_support::InfoChunk;
using test_support::NsfeBytes;
using test_support::NsfeChunk;
using test_support::NsfImage;

// A plain substring search, so an expected text may stand anywhere in the output. The tests end
// some of their texts with a newline to pin down where the printed line stops.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Bytes of `pages` 4 KiB pages, each filled with its own number.
std::vector<uint8_t> NumberedPages(int pages) {
    std::vector<uint8_t> data(pages * 0x1000);
    // Each byte names its own page, so one CpuRead tells which page a window shows: byte 0x2345
    // lies in page 2 and holds 2. Page 0 holds zeros, just as empty memory reads, so tests that
    // must tell the two apart overwrite its first byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 0x1000);
    return data;
}

// Runs a fresh core in a temporary folder for each test. A test makes an image in memory, passes
// it to Load, advances the machine with RunFrames or EmulateFrame, and then looks at the player's
// globals or reads the music's counters through the CPU bus. Some tests load again and again
// without unloading in between, so LoadGame has to replace the running game.
class NsfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test's body, but TearDown still runs.
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
    }
    void TearDown() override {
        // This also runs after tests that have unloaded already or whose file was refused, so
        // UnloadGame must accept having nothing to close. The game goes first, while the core it
        // belongs to is still up.
        UnloadGame();
        SetSoundRate(0);
        ShutdownCore();
    }

    // Goes through a real file and LoadGame, so format detection takes part too. What the loader
    // prints is captured and handed over in `output`, or dropped when that is null. The capture
    // ends before anything is checked, so a refused file does not leave stdout redirected. Returns
    // null for a refused file.
    GameInfo* Load(const std::vector<uint8_t>& bytes, std::string* output = nullptr, const char* name = "music.nsf") {
        test_support::WriteWholeFile(directory_.File(name), bytes);
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File(name).c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        if (output) *output = printed;
        if (game) {
            // Both ports share the one word `pads_`, and only a loaded game gets them. The port is
            // given its address, not its value, so a test presses buttons by changing the field
            // between frames.
            SetPortDevice(0, kPortGamepad, &pads_, 0);
            SetPortDevice(1, kPortGamepad, &pads_, 0);
        }
        return game;
    }

    // Drops each frame's picture and sound; a test that needs them calls EmulateFrame itself for
    // the last frame.
    void RunFrames(int count) {
        for (int i = 0; i < count; ++i) EmulateFrame(0);
    }

    test_support::TemporaryDirectory directory_;
    // The buttons of four pads, eight bits each: pad 1 in the lowest byte and pad 4 in the
    // highest. The core holds its address after Load, so it must live as long as the game, which
    // TearDown closes before the fixture goes.
    uint32_t pads_ = 0;
};

TEST_F(NsfTest, NsfHeaderFieldsBecomeTheRecord) {
    NsfImage image;
    image.title = std::string("Tab\tin title") + std::string(40, 'x');  // 32 bytes, the last one forced to 0
    std::string output;
    GameInfo* game = Load(image.Bytes(), &output);
    ASSERT_NE(game, nullptr) << output;
    EXPECT_EQ(game->kind, kGameNsf);
    EXPECT_EQ(game->port0Device, kPortGamepad);
    EXPECT_EQ(game->port1Device, kPortGamepad);
    EXPECT_EQ(game->inputHint, 4);
    // The 32-byte field leaves 31 characters: the 12 of "Tab in title" and 19 of the 40 x's. The
    // tab has become a space.
    EXPECT_EQ(*info.title, "Tab in title" + std::string(19, 'x'));
    EXPECT_STREQ(game->name, info.title->c_str());
    EXPECT_EQ(*info.artist, "Kestalune");
    EXPECT_FALSE(info.ripper.has_value());
    EXPECT_EQ(info.totalSongs, 3);
    EXPECT_EQ(info.startingSong, 0);
    EXPECT_EQ(info.loadAddress, 0x8000);
    EXPECT_EQ(info.initAddress, test_support::kMusicInit);
    EXPECT_EQ(info.playAddress, test_support::kMusicPlay);
    EXPECT_FALSE(player.bankSwitched);
    // The driver calls this file's routines.
    EXPECT_EQ(CpuRead(0x3812) | CpuRead(0x3813) << 8, test_support::kMusicInit);
    // The operands of the driver's calls lie in memory low byte first. The shift binds tighter
    // than the OR, so only the second byte is moved up.
    EXPECT_EQ(CpuRead(0x3819) | CpuRead(0x381A) << 8, test_support::kMusicPlay);
    for (const char* line : {"NSF Loaded.  File information:\n", "Music Artist:\tKestalune\n",
                             "Copyright:\t\t2026 Nobody\n", "Load address:  $8000\n", "Init address:  $8000\n",
                             "Play address:  $8010\n", "NTSC\n", "Starting song:  1 / 3\n"})
        EXPECT_TRUE(Contains(output, line)) << line << " in:\n" << output;
    EXPECT_FALSE(Contains(output, "Ripper")) << output;
    EXPECT_FALSE(Contains(output, "Bank-switched")) << output;
}

TEST_F(NsfTest, StartingSongIsZeroBasedAndKeptInsideTheCount) {
    struct Case {
        uint8_t songs, startByte;
        int startingSong;
        const char* printed;
    };
    // The header's byte counts from 1 and the record from 0, so byte 2 gives song 1, printed as 2
    // / 3. A byte past the count falls back to the first song, not to the last: 6 with five songs
    // gives 0.
    const Case kCases[] = {
        {3, 0, 0, "Starting song:  1 / 3"},  // 0 counts as 1
        {3, 2, 1, "Starting song:  2 / 3"},
        {5, 200, 0, "Starting song:  1 / 5"},  // past the count
        {5, 6, 0, "Starting song:  1 / 5"},
    };
    for (const Case& c : kCases) {
        NsfImage image;
        image.songs = c.songs;
        image.startingSong = c.startByte;
        std::string output;
        ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
        EXPECT_EQ(info.startingSong, c.startingSong) << int(c.startByte);
        EXPECT_TRUE(Contains(output, c.printed)) << output;
        // Three frames are enough for the driver to get through its warm-up and call init. The
        // test music leaves the song number it was given at kSongAddress, so the next check covers
        // what the music was told, not only what the record says.
        RunFrames(3);
        EXPECT_EQ(CpuRead(test_support::kSongAddress), c.startingSong) << int(c.startByte);
    }
}

TEST_F(NsfTest, NsfeReadsEveryChunkKind) {
    std::string output;
    GameInfo* game = Load(NsfeBytes(test_support::FullNsfe()), &output, "music.nsfe");
    ASSERT_NE(game, nullptr) << output;
    EXPECT_EQ(*info.title, "Our Album");
    EXPECT_EQ(*info.artist, "Our Artist");
    EXPECT_EQ(*info.copyright, "2026 Us");
    EXPECT_EQ(*info.ripper, "Our Ripper");
    EXPECT_STREQ(game->name, "Our Album");
    ASSERT_EQ(info.songTitles.size(), 3u);
    EXPECT_EQ(*info.songTitles[0], "Overworld");
    EXPECT_EQ(*info.songTitles[1], "Cave Theme");  // the bell became a space
    EXPECT_EQ(*info.songTitles[2], "Ending");
    EXPECT_EQ(info.songTimes, (std::vector<int32_t>{90000, 45000, -1}));
    EXPECT_EQ(info.fadeTimes, (std::vector<int32_t>{1000, 2000, 3000}));
    // The chunk is kept whole, header included: its length 3 as four bytes, low byte first, then
    // its id, then its three bytes of data.
    EXPECT_EQ(info.otherChunks, (std::vector<uint8_t>{3, 0, 0, 0, 'x', 't', 'r', 'a', 1, 2, 3}));
    EXPECT_EQ(info.startingSong, 1);
    EXPECT_TRUE(Contains(output, "Ripper:\t\tOur Ripper\n")) << output;
    EXPECT_TRUE(Contains(output, "Starting song:  2 / 3\n")) << output;
    RunFrames(3);
    EXPECT_EQ(CpuRead(test_support::kSongAddress), 1);
}

TEST_F(NsfTest, NsfeWithoutOptionalChunksHasNoTextsAndOneSong) {
    std::vector<uint8_t> info8 = InfoChunk(1, 0).body;
    // Cutting the body to eight bytes drops the last two fields, and the loader falls back to one
    // song, the first. Eight bytes are still accepted, while the four-byte INFO among the broken
    // files is refused.
    info8.resize(8);  // no song count, no starting song
    ASSERT_NE(Load(NsfeBytes({{"INFO", info8}, {"DATA", test_support::MusicProgram()}}), nullptr, "music.nsfe"),
              nullptr);
    EXPECT_EQ(info.totalSongs, 1);
    EXPECT_EQ(info.startingSong, 0);
    EXPECT_FALSE(info.title || info.artist || info.copyright || info.ripper);
    EXPECT_FALSE(info.songTitles[0].has_value());
    // The list has one entry for each song even without a "time" chunk, and -1 stands for a song
    // that was given no time.
    EXPECT_EQ(info.songTimes, (std::vector<int32_t>{-1}));
    EXPECT_EQ(gameInfo->name, std::string("music"));  // from the file name
}

TEST_F(NsfTest, FixedMusicIsLaidOutInPowerOfTwoPages) {
    NsfImage image;
    image.load = 0x8A00;
    image.data.assign(6000, 0);
    // The values run from 1 to 251 and are never 0, so music cannot be mistaken for padding. A run
    // of 251 does not divide a page of 4096, so the same offset in two neighbouring pages holds
    // different values.
    for (size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<uint8_t>(1 + i % 251);
    ASSERT_NE(Load(image.Bytes()), nullptr);
    // The music starts $A00 = 2560 bytes into its first page: 2560 + 6000 = 8560 bytes touch three
    // pages. A power of two lets a plain AND with the mask wrap a page number.
    EXPECT_EQ(info.pageCount, 4u);  // 3 pages, rounded up
    EXPECT_EQ(info.pageMask, 3u);
    EXPECT_EQ(CpuRead(0x8A00), 1);
    // The last byte of the music: 5999 % 251 is 226, so it holds 227.
    EXPECT_EQ(CpuRead(0x8A00 + 5999), 1 + 5999 % 251);
    for (uint16_t address : {0x8000, 0x8555, 0x89FF}) EXPECT_EQ(CpuRead(address), 0) << std::hex << address;
    // With mask 3 the page wanted at $C000 is 4 & 3 = 0, so the upper 16 KiB repeat the lower. The
    // loop stops early to keep address + 0x4000 below $FFF0: before the first frame the vectors at
    // the top belong to the driver, and reading them can change the player's state.
    for (uint16_t address = 0x8000; address < 0xBFF0; address += 0x1F3)
        EXPECT_EQ(CpuRead(address + 0x4000), CpuRead(address)) << std::hex << address;
    // Read-only, and the player's RAM at $6000.
    CpuWrite(0x8A00, 0x55);
    EXPECT_EQ(CpuRead(0x8A00), 1);
    CpuWrite(0x6000, 0x77);
    EXPECT_EQ(CpuRead(0x6000), 0x77);
}

TEST_F(NsfTest, MusicLoadedHighLeavesTheWindowsBelowEmpty) {
    NsfImage image;
    image.load = 0xC000;
    image.data = NumberedPages(2);
    // Page 0 would otherwise read as 0, the same as the empty windows below the load address.
    image.data[0] = 0xAB;
    ASSERT_NE(Load(image.Bytes()), nullptr);
    EXPECT_EQ(CpuRead(0xC000), 0xAB);
    EXPECT_EQ(CpuRead(0xD000), 1);
    EXPECT_EQ(CpuRead(0xE000), 0xAB);  // page 2 & mask 1 = page 0
    EXPECT_EQ(CpuRead(0x8000), 0);
}

TEST_F(NsfTest, BankRegistersSwitchFourKilobytePages) {
    NsfImage image;
    image.data = NumberedPages(8);
    // The pages are mapped in reverse, so each window differs from what a fixed layout would show
    // there.
    for (int i = 0; i < 8; ++i) image.banks[i] = static_cast<uint8_t>(7 - i);
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr);
    EXPECT_TRUE(player.bankSwitched);
    EXPECT_TRUE(Contains(output, "Bank-switched\n")) << output;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(CpuRead(0x8000 + i * 0x1000 + 0x123), 7 - i) << i;
    // $5FF8 to $5FFF each choose the page of one window, from $8000 up to $F000. The write takes
    // effect at once, without a frame being run.
    CpuWrite(0x5FF8, 2);
    EXPECT_EQ(CpuRead(0x8000), 2);
    CpuWrite(0x5FFF, 9);  // 9 AND the page mask 7
    EXPECT_EQ(CpuRead(0xF000), 1);
    CpuWrite(0x5FF6, 3);  // only with the disk chip
    EXPECT_EQ(CpuRead(0x6000), 0);
    // A new song maps the initial banks again.
    RunFrames(3);
    EXPECT_EQ(CpuRead(0x8000 + 0x123), 7);
    EXPECT_EQ(CpuRead(0xF000), 0);
}

TEST_F(NsfTest, BankRegistersDoNothingForFixedMusic) {
    NsfImage image;
    image.data = NumberedPages(8);
    ASSERT_NE(Load(image.Bytes()), nullptr);
    // Were the register live, page 5 would appear and the read below would give 5.
    CpuWrite(0x5FF8, 5);
    EXPECT_EQ(CpuRead(0x8000 + 0x10), 0);
}

TEST_F(NsfTest, DiskChipMusicLivesInFortyKilobytesOfRam) {
    NsfImage image;
    image.chips = Nsf::kChipFds;
    image.load = 0x6000;
    // Ten pages fill the ten windows from $6000 to $FFFF exactly, which is the 40960 bytes of RAM
    // checked below. Ten rounds up to 16 pages, hence the mask 15.
    image.data = NumberedPages(10);
    image.data[0] = 0x42;
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_TRUE(Contains(output, "Expansion hardware:  Nintendo FDS\n")) << output;
    EXPECT_EQ(player.ramSize, 40960u);
    // Fixed: page n at $6000 + n x 4 KiB (10 windows, page mask 15).
    EXPECT_EQ(CpuRead(0x6000), 0x42);
    EXPECT_EQ(CpuRead(0x9000), 3);
    EXPECT_EQ(CpuRead(0xF000), 9);
    CpuWrite(0x9000, 0x99);
    EXPECT_EQ(CpuRead(0x9000), 0x99);
    CpuWrite(0xDFFF, 0x98);
    EXPECT_EQ(CpuRead(0xDFFF), 0x98);
    // $DFFF, written just before, is the last address that takes a write. $E000 is window 8
    // counted from $6000, so it must still show page 8.
    CpuWrite(0xE000, 0x97);  // above $DFFF the RAM takes no writes
    EXPECT_EQ(CpuRead(0xE000), 8);
    // Its sound registers are in place.
    EXPECT_NE(GetWriteHandler(0x4080), DefaultWrite);
}

TEST_F(NsfTest, DiskChipBanksAreCopiedIntoTheRam) {
    NsfImage image;
    image.chips = Nsf::kChipFds;
    image.data = NumberedPages(8);
    // The last two bank numbers serve two windows each. Bank 6 is 7 and shows at $E000 and $6000;
    // bank 7 is 8, wraps to page 0, and shows at $F000 and $7000.
    for (int i = 0; i < 8; ++i) image.banks[i] = static_cast<uint8_t>(i + 1);  // page 8 & mask 7 = 0
    ASSERT_NE(Load(image.Bytes()), nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(CpuRead(0x8000 + i * 0x1000), (i + 1) & 7) << i;
    EXPECT_EQ(CpuRead(0x6000), 7);  // bank 6 also at $6000
    EXPECT_EQ(CpuRead(0x7000), 0);  // bank 7 also at $7000
    // With the disk chip $5FF6 and $5FF7 are live as well and choose the pages at $6000 and $7000.
    // The test for plain bank-switched music shows $5FF6 doing nothing without the chip.
    CpuWrite(0x5FF6, 4);
    EXPECT_EQ(CpuRead(0x6000), 4);
    CpuWrite(0x5FF7, 5);
    EXPECT_EQ(CpuRead(0x7000), 5);
    CpuWrite(0x5FFA, 6);
    EXPECT_EQ(CpuRead(0xA000), 6);
}

TEST_F(NsfTest, OnlyTheLowestExpansionChipIsNamedAndPowered) {
    struct Case {
        uint8_t chips;
        const char* name;          // printed, or null for none
        uint16_t installed;        // a port of the chip
        uint16_t notInstalled[2];  // ports of chips that must stay absent
    };
    const Case kCases[] = {
        {Nsf::kChipVrc6 | Nsf::kChipNamco106, "Konami VRCVI", 0x9000, {0x4800, 0xF800}},
        {Nsf::kChipVrc7, "Konami VRCVII", 0x9030, {0x9000, 0x5000}},
        {Nsf::kChipMmc5 | Nsf::kChipFme07, "Nintendo MMC5", 0x5000, {0xC000, 0xE000}},
        {Nsf::kChipNamco106, "Namco 106", 0x4800, {0x9000, 0x5000}},
        {Nsf::kChipFme07, "Sunsoft FME-07", 0xE000, {0x9000, 0x4800}},
        {0xC0, nullptr, 0, {0x9000, 0x4800}},  // bits 6 and 7 name no chip
    };
    const char* const kNames[] = {"Konami VRCVI",  "Konami VRCVII", "Nintendo FDS",
                                  "Nintendo MMC5", "Namco 106",     "Sunsoft FME-07"};
    // An address that no chip has claimed still has DefaultWrite as its handler, so comparing
    // handlers shows which chip was powered without playing anything. The first and third case ask
    // for two chips, and the ports of the higher one must stay unclaimed.
    for (const Case& c : kCases) {
        NsfImage image;
        image.chips = c.chips;
        std::string output;
        ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
        for (const char* name : kNames) {
            bool expected = c.name && !strcmp(name, c.name);
            EXPECT_EQ(Contains(output, std::string("Expansion hardware:  ") + name + "\n"), expected)
                << name << " in:\n"
                << output;
        }
        // The record keeps just the one chip that was chosen, not the header's whole byte: VRC6
        // with Namco 106 leaves a single bit, and $C0 leaves none.
        EXPECT_EQ(__builtin_popcount(info.expansion), c.name ? 1 : 0) << int(c.chips);
        if (c.installed) {
            EXPECT_NE(GetWriteHandler(c.installed), DefaultWrite) << std::hex << c.installed;
        }
        for (uint16_t address : c.notInstalled)
            EXPECT_EQ(GetWriteHandler(address), DefaultWrite) << std::hex << int(c.chips) << " " << address;
    }
}

TEST_F(NsfTest, Mmc5MusicHasExtraRamAndTheMultiplier) {
    NsfImage image;
    image.chips = Nsf::kChipMmc5;
    ASSERT_NE(Load(image.Bytes()), nullptr);
    // Writing the two factors starts the multiplication, and the same addresses read back the
    // product: the low byte $20 at $5205 and the high byte $4E at $5206.
    CpuWrite(0x5205, 200);
    CpuWrite(0x5206, 100);  // 20000 = $4E20
    EXPECT_EQ(CpuRead(0x5205), 0x20);
    EXPECT_EQ(CpuRead(0x5206), 0x4E);
    CpuWrite(0x5C00, 0x11);
    CpuWrite(0x5FEF, 0x22);
    EXPECT_EQ(CpuRead(0x5C00), 0x11);
    EXPECT_EQ(CpuRead(0x5FEF), 0x22);
    // The extra RAM is indexed from $5C00, so $5FEF is byte $3EF. That is below the bank
    // registers, the lowest of which in these tests is $5FF6.
    EXPECT_EQ(player.exRam[0x3EF], 0x22);
}

TEST_F(NsfTest, Namco106MusicWritesItsOwnSoundRam) {
    NsfImage image;
    image.chips = Nsf::kChipNamco106;
    ASSERT_NE(Load(image.Bytes()), nullptr);
    // Bit 7 makes the address step on after each access to $4800, so the two bytes land at $10 and
    // $11. Later the address is set without that bit, to read $10 back.
    CpuWrite(0xF800, 0x80 | 0x10);  // address $10, auto-increment
    CpuWrite(0x4800, 0xA1);
    CpuWrite(0x4800, 0xB2);
    EXPECT_EQ(player.namcoRam[0x10], 0xA1);
    EXPECT_EQ(player.namcoRam[0x11], 0xB2);
    CpuWrite(0xF800, 0x10);
    EXPECT_EQ(CpuRead(0x4800), 0xA1);
}

TEST_F(NsfTest, DriverCallsInitOnceAndPlayEveryFrame) {
    ASSERT_NE(Load(NsfImage{}.Bytes()), nullptr);
    // Power: the vectors lead into the driver until the reset vector's high byte was read.
    EXPECT_EQ(CpuRead(0xFFFA), 0x00);
    EXPECT_EQ(CpuRead(0xFFFB), 0x38);
    // Only the low byte of the reset vector is read here. Reading the high byte at $FFFD would end
    // the power-on state and hand the vectors over before the machine has started, and the check
    // of powerVector below would fail.
    EXPECT_EQ(CpuRead(0xFFFC), 0x20);
    EXPECT_EQ(player.powerVector, 1);
    RunFrames(10);
    EXPECT_EQ(player.powerVector, 0);
    // Two warm-up frames without vertical blank, then one NMI a frame.
    EXPECT_EQ(CpuRead(test_support::kInitCount), 1);
    // Ten frames less the two of the warm-up leave eight calls of play.
    EXPECT_EQ(CpuRead(test_support::kPlayCount), 8);
    EXPECT_EQ(player.driverFlags, 3);
    EXPECT_EQ(player.songChange, 0);
}

TEST_F(NsfTest, InitThatNeverReturnsIsNotInterruptedByPlay) {
    NsfImage image;
    image.init = test_support::kMusicHangingInit;
    ASSERT_NE(Load(image.Bytes()), nullptr);
    // Twenty frames are far more than the two after which ordinary music gets its first play call,
    // so a count of 0 means that play is held back and not merely late.
    RunFrames(20);
    EXPECT_EQ(CpuRead(test_support::kHangCount), 1);
    EXPECT_EQ(CpuRead(test_support::kPlayCount), 0);
    // Meanwhile the vectors are the music's own.
    EXPECT_EQ(player.driverFlags & 2, 0);
    EXPECT_EQ(CpuRead(0xFFFA), 0);  // the music's page, zero past its data
}

TEST_F(NsfTest, InitIsToldTheRegionInForce) {
    struct Case {
        uint8_t regionByte;
        int preference;
        int videoSystem;
        int x;
    };
    // The first two rows set the preference against the file, so a player that followed the
    // setting would hand init the wrong value. In the other rows the file accepts either system
    // and the setting alone decides.
    const Case kCases[] = {
        {0, 1, kVideoNtsc, 0},   {1, 0, kVideoPal, 1},    {2, 0, kVideoEither, 0},
        {2, 1, kVideoEither, 1}, {3, 0, kVideoEither, 0},  // bit 0 set, but not 0 or 1: the setting decides
    };
    for (const Case& c : kCases) {
        // The setting has to be in place before the load and the first frames, because init is
        // told the region only when the song starts.
        SetRegion(c.preference);
        NsfImage image;
        image.region = c.regionByte;
        ASSERT_NE(Load(image.Bytes()), nullptr);
        EXPECT_EQ(gameInfo->videoSystem, c.videoSystem) << int(c.regionByte);
        RunFrames(3);
        EXPECT_EQ(CpuRead(test_support::kRegionAddress), c.x) << int(c.regionByte) << " " << c.preference;
    }
    // TearDown does not touch the region setting, so it is put back here for the tests that
    // follow.
    SetRegion(0);
}

TEST_F(NsfTest, PadsChooseSongsOnNewPressesOnly) {
    struct Case {
        const char* what;
        int songs, from;
        uint8_t button;
        int to;
        bool restarted;
    };
    // At either end right and left do nothing at all, whereas up and down stop at the end and
    // still restart the song. From 15, ten on would be 25 and stops at 19; from 4, ten back would
    // be -6 and stops at 0.
    const Case kCases[] = {
        {"right: the next song", 20, 3, kPadRight, 4, true},
        {"right on the last song does nothing", 20, 19, kPadRight, 19, false},
        {"left: the previous song", 20, 3, kPadLeft, 2, true},
        {"left on the first song does nothing", 20, 0, kPadLeft, 0, false},
        {"up: ten on", 20, 3, kPadUp, 13, true},
        {"up near the end stops at the last", 20, 15, kPadUp, 19, true},
        {"up on the last song restarts it", 20, 19, kPadUp, 19, true},
        {"down: ten back", 20, 12, kPadDown, 2, true},
        {"down near the start stops at the first", 20, 4, kPadDown, 0, true},
        {"start restarts", 20, 7, kPadStart, 7, true},
        {"right wins over left", 20, 5, kPadRight | kPadLeft, 6, true},
        {"a chooses nothing", 20, 5, kPadA, 5, false},
    };
    for (const Case& c : kCases) {
        NsfImage image;
        image.songs = static_cast<uint8_t>(c.songs);
        ASSERT_NE(Load(image.Bytes()), nullptr) << c.what;
        // Choosing the start before any frame has run spares the test the presses that would
        // otherwise be needed to reach the song.
        ASSERT_TRUE(NsfSetStartingSong(c.from));
        RunFrames(6);  // playing for four frames
        ASSERT_EQ(CpuRead(test_support::kPlayCount), 4) << c.what;
        pads_ = static_cast<uint32_t>(c.button) << 24;  // pad 4 counts as well
        // If a held button acted on every frame, right from song 3 would end at 6 instead of 4.
        // The release and the frame after it show that letting go starts nothing either.
        RunFrames(3);                                   // held: one action only
        pads_ = 0;
        RunFrames(1);
        EXPECT_EQ(info.currentSong, c.to) << c.what;
        EXPECT_EQ(CpuRead(test_support::kSongAddress), c.to) << c.what;
        // A restart cleared the RAM and began counting again.
        EXPECT_EQ(CpuRead(test_support::kPlayCount), c.restarted ? 3 : 8) << c.what;
    }
}

TEST_F(NsfTest, ResetAndPowerStartTheStartingSongAgain) {
    // Both commands take the same path through the test, with a fresh load for each.
    for (void (*command)() : {CommandReset, CommandPower}) {
        NsfImage image;
        // The header counts from 1, so this is song 1 in the record, and one press of right leads
        // to song 2.
        image.startingSong = 2;
        ASSERT_NE(Load(image.Bytes()), nullptr);
        RunFrames(4);
        pads_ = kPadRight;
        RunFrames(1);
        pads_ = 0;
        RunFrames(2);
        // Makes sure that the song really changed; otherwise finding song 1 after the command
        // would prove nothing.
        ASSERT_EQ(CpuRead(test_support::kSongAddress), 2);
        command();
        RunFrames(4);
        EXPECT_EQ(info.currentSong, 1);
        EXPECT_EQ(CpuRead(test_support::kSongAddress), 1);
        // The count is 1 although init has already run for songs 1 and 2, so the music's RAM was
        // cleared before init was called again.
        EXPECT_EQ(CpuRead(test_support::kInitCount), 1);
    }
}

TEST_F(NsfTest, StartingSongCanBeChosenAfterLoading) {
    // SetUp loads no game, so the call is refused here even for song 0.
    ASSERT_FALSE(NsfSetStartingSong(0));  // nothing loaded
    ASSERT_NE(Load(NsfImage{}.Bytes()), nullptr);
    // Songs run from 0 to 2 here; the count itself is the first number that is out of range. The
    // driver has not run yet, so the choice below reaches init directly.
    EXPECT_FALSE(NsfSetStartingSong(3));
    EXPECT_FALSE(NsfSetStartingSong(-1));
    EXPECT_TRUE(NsfSetStartingSong(2));
    RunFrames(3);
    EXPECT_EQ(CpuRead(test_support::kSongAddress), 2);
}

TEST_F(NsfTest, ScreenShowsTheTextsAndTheSong) {
    ASSERT_NE(Load(NsfeBytes(test_support::FullNsfe()), nullptr, "music.nsfe"), nullptr);
    RunFrames(2);
    EmulatedFrameResult frame = EmulateFrame(0);
    ASSERT_NE(frame.picture, nullptr);
    std::vector<uint8_t> expected = test_support::SongScreen(
        {{10, "Our Album"}, {26, "Our Artist"}, {42, "2026 Us"}, {70, "Cave Theme"}, {84, "<2/3>"}});
    // Every pixel is compared, so anything drawn beyond these texts fails as well. Sound is off in
    // this test, which keeps the scope out of the picture.
    EXPECT_EQ(std::vector<uint8_t>(frame.picture, frame.picture + kFrameBytes), expected);
}

TEST_F(NsfTest, ScreenSaysSongWhenTheSongHasNoTitle) {
    ASSERT_NE(Load(NsfImage{}.Bytes()), nullptr);
    RunFrames(2);
    EmulatedFrameResult frame = EmulateFrame(0);
    std::vector<uint8_t> expected = test_support::SongScreen(
        {{10, "Test Tune"}, {26, "Kestalune"}, {42, "2026 Nobody"}, {70, "Song:"}, {84, "<1/3>"}});
    EXPECT_EQ(std::vector<uint8_t>(frame.picture, frame.picture + kFrameBytes), expected);
}

TEST_F(NsfTest, ScreenDrawsTheScopeOnlyWhileSoundIsMade) {
    ASSERT_NE(Load(NsfImage{}.Bytes()), nullptr);
    auto scopePixels = [](const uint8_t* picture) {
        int count = 0;
        // The scope draws with palette index 5. The first count, taken with the texts on the
        // screen, comes to 0, which shows that they do not use it.
        for (int i = 0; i < kFrameBytes; ++i) count += picture[i] == 5;
        return count;
    };
    RunFrames(2);
    EXPECT_EQ(scopePixels(EmulateFrame(0).picture), 0);
    SetSoundRate(48000);
    RunFrames(3);
    EmulatedFrameResult frame = EmulateFrame(0);
    ASSERT_GT(frame.soundCount, 0);
    // Silence sits at half scale: the middle row, one pixel a column.
    int count = scopePixels(frame.picture);
    EXPECT_EQ(count, kFrameWidth);
    int middle = 0;
    // The total already equals one pixel a column. Finding the same number within rows 110 to 130
    // proves that none of them lies anywhere else.
    for (int x = 0; x < kFrameWidth; ++x)
        for (int y = 110; y <= 130; ++y) middle += frame.picture[y * kFrameWidth + x] == 5;
    EXPECT_EQ(middle, kFrameWidth);
}

TEST_F(NsfTest, ClosingFreesTheMusic) {
    ASSERT_NE(Load(NsfeBytes(test_support::FullNsfe()), nullptr, "music.nsfe"), nullptr);
    // Without this the null checks after UnloadGame would also pass for music that had never been
    // laid out.
    ASSERT_NE(info.pages, nullptr);
    UnloadGame();
    EXPECT_FALSE(player.loaded);
    EXPECT_EQ(info.pages, nullptr);
    EXPECT_EQ(player.ram, nullptr);
    EXPECT_TRUE(info.songTitles.empty());
}

// ---- Broken files ----

struct BrokenCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;  // printed
};

// Adds the one check that most broken files share. Tests whose file may load after all, such as
// the cut NSFE, call Load themselves.
class NsfBrokenTest : public NsfTest {
  protected:
    void ExpectRefused(const BrokenCase& c) {
        std::string output;
        // The name ends in .nsf even for NSFE bytes, so the format has to be told from the
        // contents. The expectations are non-fatal and carry the case's name, so one bad case does
        // not hide the ones after it.
        EXPECT_EQ(Load(c.bytes, &output, "broken.nsf"), nullptr) << c.what;
        EXPECT_TRUE(Contains(output, c.message)) << c.what << ":\n" << output;
        EXPECT_FALSE(player.loaded) << c.what;
        EXPECT_EQ(info.pages, nullptr) << c.what;
        EXPECT_EQ(gameInfo, nullptr) << c.what;
    }
};

TEST_F(NsfBrokenTest, NsfCutInsideItsHeaderIsRefused) {
    std::vector<uint8_t> whole = NsfImage{}.Bytes();
    for (size_t cut = 0; cut < 128; ++cut) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
        // Four bytes or fewer are no NSF at all.
        ExpectRefused(
            {"cut", bytes, cut < 5 ? "Unrecognized file format." : "The NSF file ends inside its 128-byte header."});
    }
    // The header alone: no music, but a file.
    std::vector<uint8_t> header(whole.begin(), whole.begin() + 128);
    ASSERT_NE(Load(header), nullptr);
    // Even without any music one page is laid out, so the page mask has something to point at.
    EXPECT_EQ(info.pageCount, 1u);
}

TEST_F(NsfBrokenTest, NsfeCutAtEveryByteLoadsOnlyWithItsInfoAndData) {
    std::vector<NsfeChunk> chunks = test_support::FullNsfe();
    std::vector<uint8_t> whole = NsfeBytes(chunks);
    // Where each chunk ends.
    std::vector<size_t> boundaries;
    // The list begins after the four bytes of the file's signature, and each chunk adds an
    // eight-byte header and its body. DATA is the third chunk of this file, which is why
    // boundaries[2] marks the first cut that can play.
    size_t end = 4;
    for (const NsfeChunk& chunk : chunks) boundaries.push_back(end += 8 + chunk.body.size());
    size_t afterData = boundaries[2];
    for (size_t cut = 4; cut < whole.size(); ++cut) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
        // A cut at 4 leaves an empty list. It counts as a clean end, but the file is still refused
        // for its missing DATA.
        bool boundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end() || cut == 4;
        std::string output;
        GameInfo* game = Load(bytes, &output, "cut.nsfe");
        // A list that stops between chunks has ended; it plays once INFO and DATA came.
        EXPECT_EQ(game != nullptr, boundary && cut >= afterData) << cut << ":\n" << output;
        // The message depends on where the cut falls: fewer than eight bytes after a boundary it
        // splits a chunk's header, later it splits the body.
        if (!boundary) {
            EXPECT_TRUE(Contains(output, "ends inside a chunk header") || Contains(output, "runs past the end"))
                << cut << ":\n"
                << output;
        }
        if (boundary && cut < afterData) {
            EXPECT_TRUE(Contains(output, "has no \"DATA\" chunk")) << cut << output;
        }
        UnloadGame();
    }
}

TEST_F(NsfBrokenTest, BrokenFilesAreRefusedWithTheirReason) {
    std::vector<uint8_t> program = test_support::MusicProgram();
    NsfImage noSongs;
    noSongs.songs = 0;
    NsfImage low;
    // One byte below the lowest address allowed, as is $5FFF for the disk chip, whose RAM begins
    // at $6000.
    low.load = 0x7FFF;
    NsfImage lowDisk;
    lowDisk.load = 0x5FFF;
    lowDisk.chips = Nsf::kChipFds;
    // The third member is the length that the chunk claims, here far more than its four bytes.
    // Read as a signed 32-bit number it would be -4096, so a signed comparison with the bytes left
    // would let it through.
    NsfeChunk hugeData{"DATA", {1, 2, 3, 4}, 0xFFFFF000};
    NsfeChunk longInfo{"INFO", InfoChunk(1, 0).body, 11};
    const BrokenCase kCases[] = {
        {"NSF with no songs", noSongs.Bytes(), "Total number of songs is less than 1!"},
        {"NSF below $8000", low.Bytes(), "Load address is invalid!"},
        {"disk music below $6000", lowDisk.Bytes(), "Load address is invalid!"},
        {"NSFE with no songs", NsfeBytes({InfoChunk(0, 0), {"DATA", program}, {"NEND", {}}}),
         "Total number of songs is less than 1!"},
        {"NSFE below $8000", NsfeBytes({InfoChunk(1, 0, 0, 0, 0x6000), {"DATA", program}}), "Load address is invalid!"},
        {"DATA longer than the file", NsfeBytes({InfoChunk(1, 0), hugeData}), "\"DATA\" runs past the end"},
        {"INFO longer than the file", NsfeBytes({longInfo}), "\"INFO\" runs past the end"},
        {"INFO too short", NsfeBytes({{"INFO", {0, 0x80, 0, 0x80}}, {"DATA", program}}), "\"INFO\" is shorter"},
        {"time before INFO", NsfeBytes({{"time", {1, 0, 0, 0}}, InfoChunk(1, 0), {"DATA", program}}),
         "\"time\" comes before \"INFO\""},
        {"fade before INFO", NsfeBytes({{"fade", {1, 0, 0, 0}}, InfoChunk(1, 0), {"DATA", program}}),
         "\"fade\" comes before \"INFO\""},
        {"tlbl before INFO", NsfeBytes({{"tlbl", {'a', 0}}, InfoChunk(1, 0), {"DATA", program}}),
         "\"tlbl\" comes before \"INFO\""},
        {"no DATA", NsfeBytes({InfoChunk(1, 0), {"NEND", {}}}), "has no \"DATA\" chunk"},
        {"NEND not empty", NsfeBytes({InfoChunk(1, 0), {"DATA", program}, {"NEND", {0}}}), "\"NEND\" is not empty"},
        {"unknown upper-case chunk", NsfeBytes({InfoChunk(1, 0), {"DATA", program}, {"Xtra", {}}}),
         "\"Xtra\" is one this player cannot play"},
        {"unprintable chunk id", NsfeBytes({InfoChunk(1, 0), {"DATA", program}, {"Q\x01\x02\x03", {}}}),
         "\"Q???\" is one this player cannot play"},
    };
    for (const BrokenCase& c : kCases) ExpectRefused(c);
}

TEST_F(NsfBrokenTest, OverlongAndUnterminatedChunksStayInsideThemselves) {
    std::vector<uint8_t> program = test_support::MusicProgram();
    // A hundred times for two songs: only the first two may be kept, as the list is sized by the
    // song count. "tlbl" likewise carries one title too many, and that title has no NUL.
    std::vector<uint32_t> hundred(100, 7);
    // A final "auth" and "tlbl" without NULs end at the file's end.
    std::vector<uint8_t> bytes = NsfeBytes({InfoChunk(2, 0),
                                            {"DATA", program},
                                            {"time", test_support::Values(hundred)},
                                            {"tlbl", {'O', 'n', 'e', 0, 'T', 'w', 'o', 0, 'T', 'h', 'r', 'e', 'e'}},
                                            {"auth", {'A', 'l', 'b', 'u', 'm', 0, 'W', 'h', 'o'}}});
    std::string output;
    ASSERT_NE(Load(bytes, &output, "long.nsfe"), nullptr) << output;
    EXPECT_EQ(info.songTimes, (std::vector<int32_t>{7, 7}));
    EXPECT_EQ(*info.songTitles[0], "One");
    EXPECT_EQ(*info.songTitles[1], "Two");
    EXPECT_EQ(*info.title, "Album");
    EXPECT_EQ(*info.artist, "Who");
    // "auth" ends within its second text, so the artist stops at the end of the chunk and the
    // texts after it are absent, not empty.
    EXPECT_FALSE(info.copyright.has_value());
    EmulateFrame(0);  // the screen with them
}

TEST_F(NsfBrokenTest, NsfeStartingSongPastTheCountStartsTheFirst) {
    std::vector<uint8_t> bytes = NsfeBytes(
        {InfoChunk(3, 9), {"DATA", test_support::MusicProgram()}, {"tlbl", test_support::Texts({"A", "B", "C"})}});
    ASSERT_NE(Load(bytes, nullptr, "start.nsfe"), nullptr);
    // INFO counts its starting song from 0, so with three songs 9 is out of range. As with an NSF,
    // the first song takes its place.
    EXPECT_EQ(info.startingSong, 0);
    RunFrames(2);
    EmulatedFrameResult frame = EmulateFrame(0);
    std::vector<uint8_t> expected = test_support::SongScreen({{70, "A"}, {84, "<1/3>"}});
    EXPECT_EQ(std::vector<uint8_t>(frame.picture, frame.picture + kFrameBytes), expected);
}

TEST_F(NsfTest, LowerCaseChunksAreKeptAndSkipped) {
    std::vector<uint8_t> bytes = NsfeBytes({{"zzzz", {9}},
                                            InfoChunk(1, 0),
                                            {"DATA", test_support::MusicProgram()},
                                            {"psfx", {}},
                                            {"NEND", {}},
                                            {"junk after the end", {}}});
    ASSERT_NE(Load(bytes, nullptr, "kept.nsfe"), nullptr);
    // "zzzz" takes eight bytes of header and one of data, "psfx" the header alone: 17 bytes. INFO
    // need not come first for such chunks, and nothing after NEND is read, so the last entry adds
    // nothing and does no harm.
    EXPECT_EQ(info.otherChunks.size(), 9u + 8u);
}

// ---- The load sequence ----

std::vector<uint8_t> StoredZip(const std::string& name, const std::vector<uint8_t>& member) {
    auto le16 = [](std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); };
    auto le32 = [](std::vector<uint8_t>& v, uint32_t x) { test_support::AppendLe32(v, x); };
    // Builds a ZIP archive with one member, stored without compression: local header, data,
    // central directory and end record. The checksum covers the plain bytes, and since the method
    // is 0 the packed and the unpacked size are the same number.
    uint32_t crc = static_cast<uint32_t>(crc32(0, member.data(), static_cast<uInt>(member.size())));
    uint32_t size = static_cast<uint32_t>(member.size());
    uint16_t nameSize = static_cast<uint16_t>(name.size());
    std::vector<uint8_t> zip = {'P', 'K', 3, 4};
    le16(zip, 10), le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0);
    le32(zip, crc), le32(zip, size), le32(zip, size), le16(zip, nameSize), le16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), member.begin(), member.end());
    uint32_t directory = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), {'P', 'K', 1, 2});
    le16(zip, 10), le16(zip, 10), le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0);
    le32(zip, crc), le32(zip, size), le32(zip, size), le16(zip, nameSize);
    // Of these fields the last is the offset of the member's local header. It is 0 because that
    // header opens the archive.
    le16(zip, 0), le16(zip, 0), le16(zip, 0), le16(zip, 0), le32(zip, 0), le32(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    // Has to be taken before the end record is appended, or the record's own bytes would count as
    // part of the directory.
    uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
    zip.insert(zip.end(), {'P', 'K', 5, 6});
    le16(zip, 0), le16(zip, 0), le16(zip, 1), le16(zip, 1), le32(zip, directorySize), le32(zip, directory);
    le16(zip, 0);
    return zip;
}

TEST_F(NsfTest, MusicLoadsPlainZippedAndGzipped) {
    for (const std::vector<uint8_t>& music : {NsfImage{}.Bytes(), NsfeBytes(test_support::FullNsfe())}) {
        std::string gzipPath = directory_.File("made.gz");
        gzFile out = gzopen(gzipPath.c_str(), "wb");
        gzwrite(out, music.data(), static_cast<unsigned>(music.size()));
        // Closing writes out what zlib still holds, so it has to come before the file is read back
        // for the table below.
        gzclose(out);
        struct Case {
            const char* name;
            std::vector<uint8_t> bytes;
        };
        const Case kCases[] = {
            {"plain.nsf", music},
            {"zipped.zip", StoredZip("inner.nsf", music)},
            {"gzipped.nsf.gz", test_support::ReadWholeFile(gzipPath)},
        };
        for (const Case& c : kCases) {
            std::string output;
            GameInfo* game = Load(c.bytes, &output, c.name);
            ASSERT_NE(game, nullptr) << c.name << ":\n" << output;
            EXPECT_EQ(game->kind, kGameNsf) << c.name;
            EXPECT_TRUE(Contains(output, "NSF Loaded.")) << output;
            RunFrames(3);
            EXPECT_EQ(CpuRead(test_support::kInitCount), 1) << c.name;
            UnloadGame();
        }
    }
}

TEST_F(NsfTest, AllocationFailuresRefuseTheFileAndKeepNothing) {
    struct Case {
        int failing;  // which allocation of the load fails
        const char* message;
    };
    const Case kCases[] = {
        {1, "Error allocating memory!"},                        // the music's pages
        {2, "Error allocating memory for NSF expansion RAM."},  // the player's RAM
    };
    NsfImage image;
    // Copying a title would take an allocation of its own and shift the numbers in the table.
    image.title = "";  // no name to copy
    std::vector<uint8_t> bytes = image.Bytes();
    for (const Case& c : kCases) {
        GameInfo game{};
        // NsfLoad is called directly, without LoadGame, so that the load's own allocations are the
        // only ones counted. It fills in the global record, which therefore has to point at
        // something first.
        gameInfo = &game;
        MemoryFile file{bytes.data(), bytes.size(), 0};
        FailAllocationAfter(c.failing);
        testing::internal::CaptureStdout();
        int result = NsfLoad(&file, "music.nsf");
        std::string output = testing::internal::GetCapturedStdout();
        // 0 switches the failing off again, before the checks and TearDown allocate anything.
        FailAllocationAfter(0);
        // `game` is a local of this loop, so the global must let go of it before it disappears and
        // before TearDown unloads.
        gameInfo = nullptr;
        EXPECT_EQ(result, 0) << c.failing;
        EXPECT_TRUE(Contains(output, c.message)) << output;
        EXPECT_FALSE(player.loaded);
        EXPECT_EQ(info.pages, nullptr);
        EXPECT_EQ(player.ram, nullptr);
        EXPECT_EQ(game.name, nullptr);
    }
}

// Spread of the output samples over some frames: 0 for silence.
double OutputSpread(int frames) {
    // The standard deviation, so a constant offset does not count as sound: samples all at 0.5
    // give 0, while equal numbers of 0 and 0.1 give 0.05. Without any samples the result is -1,
    // which no real spread can be, and the division by zero is avoided.
    double sum = 0, squares = 0;
    long count = 0;
    for (int i = 0; i < frames; ++i) {
        EmulatedFrameResult frame = EmulateFrame(0);
        for (int s = 0; s < frame.soundCount; ++s, ++count) {
            sum += frame.sound[s];
            squares += frame.sound[s] * frame.sound[s];
        }
    }
    if (!count) return -1;
    double mean = sum / count;
    return std::sqrt(squares / count - mean * mean);
}

TEST_F(NsfTest, MusicForAChipIsHeardOnlyThroughThatChip) {
    // init at $8000 sets up one tone and returns; play at $80F0 returns at once.
    const std::vector<uint8_t> kVrc7Tone = {
        0xA9, 0x30, 0x8D, 0x10, 0x90, 0xA9, 0x10, 0x8D, 0x30, 0x90,  // instrument 1, loudest
        0xA9, 0x10, 0x8D, 0x10, 0x90, 0xA9, 0xAC, 0x8D, 0x30, 0x90,  // f-number low
        0xA9, 0x20, 0x8D, 0x10, 0x90, 0xA9, 0x1C, 0x8D, 0x30, 0x90,  // key on, octave 6
        0x60,
    };
    // The loop runs X from 0 to 63 and lets bit 5 choose the value: entries 0 to 31 get 0 and
    // entries 32 to 63 get 63, one square wave across the table.
    const std::vector<uint8_t> kDiskTone = {
        0xA2, 0x00,                                      // a square wave into $4040-$407F
        0x8A, 0x29, 0x20, 0xF0, 0x02, 0xA9, 0x3F, 0x9D,  //
        0x40, 0x40, 0xE8, 0xE0, 0x40, 0xD0, 0xF1,        //
        0xA9, 0x00, 0x8D, 0x89, 0x40,                    // wave RAM closed, full master volume
        0xA9, 0xA0, 0x8D, 0x80, 0x40,                    // volume 32, set directly
        0xA9, 0x00, 0x8D, 0x82, 0x40, 0xA9, 0x04, 0x8D,  // frequency $400
        0x83, 0x40,                                      //
        0xA9, 0x80, 0x8D, 0x87, 0x40,                    // no modulation
        0x60,
    };
    // The last write carries both the enable bit and the upper part of the period: $81 is bit 7
    // with 1 above the low byte 0, which makes $100.
    const std::vector<uint8_t> kVrc6Tone = {
        0xA9, 0x3F, 0x8D, 0x00, 0x90,  // pulse 1: duty 3, volume 15
        0xA9, 0x00, 0x8D, 0x01, 0x90,  // period $100
        0xA9, 0x81, 0x8D, 0x02, 0x90,  // enabled
        0x60,
    };
    const std::vector<uint8_t> kMmc5Tone = {
        0xA9, 0x01, 0x8D, 0x15, 0x50,  // pulse 1 on
        0xA9, 0xBF, 0x8D, 0x00, 0x50,  // duty 2, volume 15
        0xA9, 0x00, 0x8D, 0x02, 0x50,  // period $100, running
        0xA9, 0x01, 0x8D, 0x03, 0x50,  //
        0x60,
    };
    // The loop writes eight bytes of $FF and eight of 0, two 4-bit samples in each. It relies on
    // LDA leaving the carry alone, as the branch after LDA #$FF still tests the comparison of X
    // with 8. The channel's eight registers are then filled in order from $78 to $7F, because the
    // address steps on by itself.
    const std::vector<uint8_t> kNamcoTone = {
        0xA9, 0x80, 0x8D, 0x00, 0xF8,                    // sound RAM from 0, counting up
        0xA2, 0x00,                                      // 32 samples: 16 at 15, 16 at 0
        0x8A, 0xC9, 0x08, 0xA9, 0xFF, 0x90, 0x02, 0xA9,  //
        0x00, 0x8D, 0x00, 0x48, 0xE8, 0xE0, 0x10, 0xD0,  //
        0xEF,                                            //
        0xA9, 0xF8, 0x8D, 0x00, 0xF8,                    // channel 7 from $78
        0xA9, 0x00, 0x8D, 0x00, 0x48, 0xA9, 0x00, 0x8D,  // frequency $4000
        0x00, 0x48, 0xA9, 0x40, 0x8D, 0x00, 0x48, 0xA9,  //
        0x00, 0x8D, 0x00, 0x48,                          //
        0xA9, 0xE0, 0x8D, 0x00, 0x48,                    // sounding, 32 samples long
        0xA9, 0x00, 0x8D, 0x00, 0x48,                    //
        0xA9, 0x00, 0x8D, 0x00, 0x48,                    // wave at sample 0
        0xA9, 0x0F, 0x8D, 0x00, 0x48,                    // volume 15, one channel
        0x60,
    };
    // Each register takes two writes, its number to $C000 and its value to $E000. In register 7 a
    // 0 bit switches a source on, so $FE leaves tone 0 alone.
    const std::vector<uint8_t> kFme07Tone = {
        0xA9, 0x07, 0x8D, 0x00, 0xC0, 0xA9, 0xFE, 0x8D, 0x00, 0xE0,  // tone 0 only
        0xA9, 0x00, 0x8D, 0x00, 0xC0, 0xA9, 0x00, 0x8D, 0x00, 0xE0,  // period $100
        0xA9, 0x01, 0x8D, 0x00, 0xC0, 0xA9, 0x01, 0x8D, 0x00, 0xE0,  //
        0xA9, 0x08, 0x8D, 0x00, 0xC0, 0xA9, 0x0F, 0x8D, 0x00, 0xE0,  // volume 15
        0x60,
    };
    struct Case {
        const char* what;
        uint8_t chip;
        std::vector<uint8_t> init;
    };
    const Case kCases[] = {
        {"VRC6", Nsf::kChipVrc6, kVrc6Tone},
        {"VRC7", Nsf::kChipVrc7, kVrc7Tone},
        {"disk", Nsf::kChipFds, kDiskTone},
        {"MMC5", Nsf::kChipMmc5, kMmc5Tone},
        {"Namco 106", Nsf::kChipNamco106, kNamcoTone},
        {"FME-07", Nsf::kChipFme07, kFme07Tone},
    };
    for (const Case& c : kCases) {
        // The same program runs with and without its chip bit. Without it the writes reach no
        // sound hardware, so any sound would mean that the chip had been powered regardless.
        for (bool withChip : {true, false}) {
            NsfImage image;
            image.chips = withChip ? c.chip : 0;
            image.play = 0x80F0;
            // The bytes around the program are NOPs, and play is a lone RTS at offset $F0. A tone
            // program has to stay shorter than that, or the RTS would overwrite part of it.
            image.data.assign(0x100, 0xEA);
            std::copy(c.init.begin(), c.init.end(), image.data.begin());
            image.data[0xF0] = 0x60;
            ASSERT_NE(Load(image.Bytes()), nullptr) << c.what;
            SetSoundRate(48000);
            // Lets the warm-up frames, init and the jolt of the tone's start pass, so that the 20
            // frames measured hold only the steady state.
            RunFrames(10);
            double spread = OutputSpread(20);
            if (withChip)
                EXPECT_GT(spread, 0.01) << c.what;
            else
                EXPECT_LT(spread, 0.001) << c.what << " without the chip";
            UnloadGame();
            SetSoundRate(0);
        }
    }
}

}  // namespace
