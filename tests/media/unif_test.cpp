// The UNIF loader: chunks and what they set, the board lookup, the buffers with their padding and
// digest, the mirroring the loader fixes, broken files of every kind, and the game events.
#include "media/unif.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/cart.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "cpu_bus.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "media/md5.h"
#include "media/memory_file.h"
#include "test_support.h"
#include "unif_image.h"

namespace {

using test_support::BankNumberedBytes;
using test_support::CpuRead;
using test_support::CpuWrite;
using test_support::UnifImage;
using Unif::unif;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Low byte first, as UNIF chunk lengths are stored: 17 becomes 11 00 00 00 in hex.
// BrokenFilesAreRefused uses it to write a length that need not match the data behind it.
std::vector<uint8_t> Little32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// A plain NROM file: the board, 32 KiB of PRG, 8 KiB of CHR.
UnifImage Nrom(const char* board = "NES-NROM") {
    // Returned by value, so a test can append further chunks after these three and spoil only its
    // own copy.
    UnifImage image;
    image.Board(board).Rom("PRG", {32}).Rom("CHR", {8});
    return image;
}

// Fixture around the global core: gameInfo, unif and Cart::cart are shared state that the tests
// read directly after a load. Load goes through LoadGame with a real file on disk, while Probe
// calls UnifLoad itself on bytes in memory. Both leave the printed messages to the caller.
class UnifTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT leaves SetUp at once and the test body is not run, so no test works on a
        // core that did not start.
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("sav"));
    }
    // Runs even after a fatal assertion in the test body, so a game may still be loaded here. It
    // has to go before ShutdownCore takes down the core it belongs to.
    void TearDown() override {
        if (gameInfo) UnloadGame();
        ShutdownCore();
    }
    // Drops a game that is still loaded, so one test can load several images in a row. The file
    // name is the same each time, which gives the default name "game" and lets a second load find
    // what the first one saved. Returns null when the file is refused.
    GameInfo* Load(const std::vector<uint8_t>& bytes, std::string* output = nullptr) {
        if (gameInfo) UnloadGame();
        test_support::WriteWholeFile(directory_.File("game.unf"), bytes);
        // Only one stdout capture can be active at a time, so nothing may return between this and
        // GetCapturedStdout.
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File("game.unf").c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        if (output) *output = printed;
        return game;
    }
    // The probe alone, for its -1 / 0 / 1.
    int Probe(std::vector<uint8_t> bytes, std::string* output) {
        // UnifLoad is called without LoadGame here, so the zeroed gameInfo and the split path must
        // be prepared by hand first. The bytes parameter is a copy that outlives the MemoryFile
        // pointing into it.
        gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
        std::string path = directory_.File("game.unf");
        SplitGamePath(path.c_str());
        MemoryFile file{bytes.data(), bytes.size(), 0};
        testing::internal::CaptureStdout();
        int result = UnifLoad(&file, path.c_str());
        *output = testing::internal::GetCapturedStdout();
        // Only a successful probe leaves a loaded game for UnloadGame to release. After 0 or -1
        // the hand-made gameInfo is freed here and set to null, or TearDown would try to unload
        // it.
        if (result == 1) {
            UnloadGame();
        } else {
            // The name is still null from calloc if the loader set none, and free accepts null.
            free(gameInfo->name);
            free(gameInfo);
            gameInfo = nullptr;
        }
        return result;
    }

    test_support::TemporaryDirectory directory_;
};

TEST_F(UnifTest, LoadsAnNromFileAndPrintsItsChunks) {
    std::string output;
    ASSERT_NE(Load(Nrom().Bytes(), &output), nullptr) << output;
    EXPECT_TRUE(Contains(output, "Board name: NES-NROM\n")) << output;
    EXPECT_TRUE(Contains(output, "PRG ROM 0 size: 32768\n")) << output;
    EXPECT_TRUE(Contains(output, "CHR ROM 0 size: 8192\n")) << output;
    EXPECT_TRUE(Contains(output, "ROM MD5:  0x")) << output;
    EXPECT_EQ(gameInfo->kind, kGameCartridge);
    EXPECT_STREQ(unif.lookupName, "NROM");
    EXPECT_EQ(CpuRead(0x8000), 0);     // bank 0, low byte
    // $FC00 - $8000 = $7C00 = 31 * 1024, so together with the read at $8000 this checks both ends
    // of the 32 KiB.
    EXPECT_EQ(CpuRead(0xFC00), 31);    // 1 KiB bank 31 at the top
    EXPECT_EQ(CpuRead(0xFC01), 0x80);  // with its marker
    // The name comes from the file name when there is no NAME chunk.
    EXPECT_STREQ(gameInfo->name, "game");
}

TEST_F(UnifTest, ChunksSetTheGameAndTheCartridge) {
    // DINF has a fixed layout of 204 bytes: 100 for the dumper, then day, month and a two-byte
    // year with the low byte first, then 100 for the dumping program. CF 07 is 0x07CF = 1999. The
    // zero fill also terminates both texts.
    std::vector<uint8_t> dinf(204, 0);
    memcpy(dinf.data(), "Dumper", 6);
    dinf[100] = 17;  // day
    dinf[101] = 3;   // March
    dinf[102] = 0xCF;
    dinf[103] = 0x07;  // 1999
    memcpy(dinf.data() + 104, "Agent", 5);
    UnifImage image;
    // CTRL is a set of bits: bit 0 puts a gamepad on both ports, then bit 1 replaces the second
    // one by a zapper. The 3 here therefore gives devices 1 and 2. BATR is 0 on purpose, since the
    // chunk's presence alone turns the battery on.
    image.Text("NAME", "A Game").Chunk("DINF", dinf).Byte("TVCI", 1).Byte("CTRL", 3).Byte("BATR", 0);
    image.Byte("MIRR", 1).Board("NROM").Rom("PRG", {32});
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_STREQ(gameInfo->name, "A Game");
    EXPECT_EQ(gameInfo->videoSystem, kVideoPal);
    EXPECT_EQ(gameInfo->port0Device, 1);   // gamepad
    EXPECT_EQ(gameInfo->port1Device, 2);   // zapper
    EXPECT_EQ(unif.record.hasBattery, 1);  // whatever the byte says
    const char* kPrinted[] = {"Name: A Game\n",
                              "Dumped by: Dumper\n",
                              "Dumped with: Agent\n",
                              "Dumped on: March 17, 1999\n",
                              "TV Standard Compatibility: PAL\n",
                              "Battery-backed.\n",
                              "Name/Attribute Table Mirroring: Vertical\n"};
    for (const char* text : kPrinted) EXPECT_TRUE(Contains(output, text)) << text << "\n" << output;
}

TEST_F(UnifTest, ChunkTextsByValue) {
    // Each row loads a file with just one chunk under test, so the other fields hold what a file
    // without those chunks gives: kVideoEither for the video system and -1 for both ports.
    struct Case {
        const char* id;
        uint8_t value;
        const char* printed;  // null: nothing of the kind printed
        int videoSystem;
        int port0, port1;
    };
    const Case kCases[] = {
        {"TVCI", 0, "TV Standard Compatibility: NTSC\n", kVideoNtsc, -1, -1},
        {"TVCI", 2, "TV Standard Compatibility: NTSC and PAL\n", kVideoEither, -1, -1},
        {"TVCI", 3, nullptr, kVideoEither, -1, -1},
        {"CTRL", 0, nullptr, kVideoEither, 0, 0},
        {"CTRL", 1, nullptr, kVideoEither, 1, 1},
        {"CTRL", 2, nullptr, kVideoEither, 0, 2},
        {"MIRR", 4, "Name/Attribute Table Mirroring: \"Four-screen\"\n", kVideoEither, -1, -1},
        {"MIRR", 5, "Name/Attribute Table Mirroring: Controlled by Mapper Hardware\n", kVideoEither, -1, -1},
        {"MIRR", 6, nullptr, kVideoEither, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.value));
        UnifImage image;
        image.Byte(c.id, c.value).Board("NROM").Rom("PRG", {32});
        std::string output;
        ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
        if (c.printed) {
            EXPECT_TRUE(Contains(output, c.printed)) << output;
        } else {
            // Rows with no expected text must print neither line. For the CTRL rows this holds
            // because their file has no TVCI or MIRR chunk at all.
            EXPECT_FALSE(Contains(output, "TV Standard")) << output;
            EXPECT_FALSE(Contains(output, "Mirroring:")) << output;
        }
        EXPECT_EQ(gameInfo->videoSystem, c.videoSystem);
        EXPECT_EQ(gameInfo->port0Device, c.port0);
        EXPECT_EQ(gameInfo->port1Device, c.port1);
    }
}

TEST_F(UnifTest, UnknownMonthIsNamedUnknown) {
    // Every byte but the month is 'a' = 97, so the day prints as 97 and the year as 0x6161 =
    // 24929. The dumper's 100 bytes have no terminator; the expected 99 letters show that the last
    // byte gives way to one.
    std::vector<uint8_t> dinf(204, 'a');
    dinf[101] = 13;
    std::string output;
    UnifImage image;
    image.Chunk("DINF", dinf).Board("NROM").Rom("PRG", {32});
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_TRUE(Contains(output, "Dumped by: " + std::string(99, 'a') + "\n")) << output;
    EXPECT_TRUE(Contains(output, "Dumped on: Unknown 97, 24929\n")) << output;
}

// A 24 KiB chunk gets a 32 KiB buffer whose last 8 KiB read 0xFF; the digest covers all of it.
TEST_F(UnifTest, ChunkBuffersArePaddedAndDigestedWhole) {
    UnifImage image;
    image.Board("NROM").Rom("PRG", {24}).Chunk("CHR0", BankNumberedBytes(0, 1));
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_EQ(unif.prgSize[0], 0x8000u);
    EXPECT_EQ(unif.chrSize[0], 0x2000u);  // 1 KiB of CHR gets the 8 KiB minimum
    // Last byte of the real data: offset 0x5FFF, in 1 KiB bank 23. Odd addresses hold the high
    // part of the bank number with the marker 0x80, and that part is 0 for bank 23. The next
    // address, offset 0x6000 = 24 KiB, is the first padding byte.
    EXPECT_EQ(CpuRead(0xDFFF), 0x80 | 0);
    EXPECT_EQ(CpuRead(0xE000), 0xFF);
    EXPECT_EQ(CpuRead(0xFFFF), 0xFF);
    // Rebuilds what the loader digests: the padded PRG buffer followed by the padded CHR buffer,
    // 32768 + 8192 = 40960 bytes. Digesting only the data from the file, or CHR before PRG, would
    // give another value.
    std::vector<uint8_t> whole = BankNumberedBytes(0, 24);
    whole.resize(0x8000, 0xFF);
    std::vector<uint8_t> chr = BankNumberedBytes(0, 1);
    chr.resize(0x2000, 0xFF);
    whole.insert(whole.end(), chr.begin(), chr.end());
    uint8_t digest[16];
    Md5Digest(whole.data(), whole.size(), digest);
    EXPECT_EQ(memcmp(gameInfo->md5, digest, 16), 0);
    // 32 hex digits and a terminator. Each snprintf writes two digits and a terminator, which the
    // next round overwrites.
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_TRUE(Contains(output, std::string("ROM MD5:  0x") + hex + "\n\n")) << output;
}

TEST_F(UnifTest, ChunkNumbersRunFromZeroToQuestionMark) {
    // The slot is the ID's last character minus '0'. ':' follows '9' in ASCII and so means 10, and
    // '?' is 0x3F - 0x30 = 15, the last slot.
    UnifImage image;
    image.Board("NROM")
        .Rom("PRG", {32})
        .Chunk("PRG:", BankNumberedBytes(100, 2))
        .Chunk("CHR?", BankNumberedBytes(7, 8));
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_NE(Cart::cart.prgChips[10].data, nullptr);
    // 2 KiB of PRG stays 0x800 bytes; the 8 KiB minimum seen for CHR does not apply to it.
    EXPECT_EQ(Cart::cart.prgChips[10].size, 0x800u);
    EXPECT_NE(Cart::cart.chrChips[15].data, nullptr);
    EXPECT_TRUE(Contains(output, "PRG ROM 10 size: 2048")) << output;
}

TEST_F(UnifTest, BoardNamesAndPrefixes) {
    struct Case {
        const char* mapr;
        bool loads;
        const char* lookup;
    };
    // One known prefix is cut off and later hyphens stay, so "BTL-MARIO1-MALEE2" is looked up as
    // "MARIO1-MALEE2"; "8237" needs no prefix. Both the prefix and the name are case-sensitive:
    // "nes-SNROM" keeps its prefix and finds no board, and "NES-nrom" finds none after losing it.
    const Case kCases[] = {
        {"NES-SNROM", true, "SNROM"},
        {"UNL-Sachen-8259A", true, "Sachen-8259A"},
        {"HVC-NROM", true, "NROM"},
        {"BTL-MARIO1-MALEE2", true, "MARIO1-MALEE2"},
        {"BMC-Super24in1SC03", true, "Super24in1SC03"},
        {"8237", true, "8237"},
        {"nes-SNROM", false, nullptr},
        {"NES-nrom", false, nullptr},
        {"XYZ-NROM", false, nullptr},
        {"NES-", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mapr);
        UnifImage image;
        // The sizes are the same for each row, so whether a row loads depends on the board name
        // alone.
        image.Board(c.mapr).Rom("PRG", {128}).Rom("CHR", {128});
        std::string output;
        GameInfo* game = Load(image.Bytes(), &output);
        EXPECT_EQ(game != nullptr, c.loads) << output;
        if (game) {
            EXPECT_STREQ(unif.lookupName, c.lookup);
        } else {
            EXPECT_TRUE(Contains(output, "Board type not supported.\n")) << output;
        }
    }
}

TEST_F(UnifTest, MirroringFromTheFileAndTheBoard) {
    struct Case {
        const char* name;
        const char* board;
        int mirr;  // -1: no MIRR chunk
        // One letter for each nametable slot: A is the first KiB of the PPU's nametable RAM, B the
        // second, X is memory elsewhere.
        const char* slots;
        bool fixed;
    };
    const Case kCases[] = {
        {"no MIRR: horizontal, fixed", "NROM", -1, "AABB", true},
        {"vertical", "NROM", 1, "ABAB", true},
        {"single screen on $2400", "NROM", 3, "BBBB", true},
        {"four-screen", "NROM", 4, "ABXX", true},
        {"by the board", "NROM", 5, "AABB", false},
        {"TR1ROM is four-screen whatever MIRR says", "TR1ROM", 1, "ABXX", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UnifImage image;
        image.Board(c.board).Rom("PRG", {32}).Rom("CHR", {8});
        if (c.mirr >= 0) image.Byte("MIRR", static_cast<uint8_t>(c.mirr));
        ASSERT_NE(Load(image.Bytes()), nullptr);
        // Stands in for a board that asks for vertical mirroring. Where the loader has fixed the
        // mirroring the request must change nothing; otherwise the slots become ABAB. The
        // "vertical" row reads ABAB either way, so there only the mirroringFixed check tells the
        // two apart.
        SetMirroring(1);
        std::string slots;
        for (uint8_t* slot : Cart::cart.nametableSlots)
            slots += slot == Ppu::ppu.nametableRam ? 'A' : slot == Ppu::ppu.nametableRam + 0x400 ? 'B' : 'X';
        EXPECT_EQ(slots, c.fixed ? c.slots : "ABAB");
        EXPECT_EQ(Cart::cart.mirroringFixed, c.fixed);
    }
}

TEST_F(UnifTest, LoaderChrRamAndItsStateField) {
    UnifImage image;
    // This board comes without a CHR chunk, so the loader supplies CHR RAM and installs it as CHR
    // chip 0.
    image.Board("UNL-Sachen-8259B").Rom("PRG", {32});
    ASSERT_NE(Load(image.Bytes()), nullptr);
    ASSERT_TRUE(UnifHasBoardChrRam());
    EXPECT_EQ(Cart::cart.chrChips[0].data, unif.boardChrRam);
    EXPECT_TRUE(Cart::cart.chrChips[0].writable);
    bool registered = false;
    // The list ends at an entry whose data is null. The field must point at this very buffer, or a
    // saved state would miss the CHR RAM; the tag is compared by its four characters only.
    for (const StateField* field = GameStateFields(); field->data; ++field)
        registered |= field->data == unif.boardChrRam && strncmp(field->tag, "CHRR", 4) == 0;
    EXPECT_TRUE(registered);
    // A non-zero value first, since otherwise the 0 after PowerMachine would prove nothing.
    unif.boardChrRam[100] = 0x42;
    PowerMachine();
    EXPECT_EQ(unif.boardChrRam[100], 0);  // cleared at every power-on
    // With a CHR chunk the board banks it instead.
    image.Rom("CHR", {8});
    ASSERT_NE(Load(image.Bytes()), nullptr);
    EXPECT_FALSE(UnifHasBoardChrRam());
}

// Broken files: each gives a clear message and frees everything; none crashes.
TEST_F(UnifTest, BrokenFilesAreRefused) {
    auto header = [] { return UnifImage(); };
    // Starts a new image whose first chunk declares any length, whatever the size of its data.
    // With 16 bytes of data, a length of 17 is one byte past the end.
    auto withChunk = [](const char* id, uint32_t length, std::vector<uint8_t> data) {
        UnifImage image;
        image.Raw({static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(id[2]),
                   static_cast<uint8_t>(id[3])});
        image.Raw(Little32(length)).Raw(data);
        return image;
    };
    std::vector<uint8_t> sixteen(16, 'N');
    std::vector<uint8_t> megabytes(3 << 20, 'A');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        const char* printed;
    };
    // A result of -1 means the bytes are not UNIF at all, 0 that they are but were refused. The
    // huge lengths test the bounds arithmetic: 0xFFFFFFF0 plus 16 is 2^32, which wraps to 0 in 32
    // bits and would pass a careless check. In "PRGA" the slot would be 0x41 - 0x30 = 17, and a
    // space gives -16, both outside 0 to 15. DINF is one byte short of its 204.
    std::vector<Case> cases = {
        {"not UNIF", {'U', 'N', 'I', 'X', 0, 0, 0, 0}, -1, ""},
        {"empty", {}, -1, ""},
        {"header cut short", {'U', 'N', 'I', 'F', 7, 0}, 0, "The UNIF header is cut short."},
        {"header only", header().Bytes(), 0, "The UNIF header is cut short."},
        {"chunk ID of 3 bytes", Nrom().Raw({'A', 'B', 'C'}).Bytes(), 0, "Read Error!"},
        {"chunk without its length", Nrom().Raw({'A', 'B', 'C', 'D', 1, 0}).Bytes(), 0, "Read Error!"},
        {"PRG0 length near 2^32 in a small file",
         withChunk("MAPR", 5, {'N', 'R', 'O', 'M', 0}).Chunk("PRG0", sixteen, 0xFFFFFFF0).Bytes(), 0, "Read Error!"},
        {"PRG0 one byte past the end", withChunk("MAPR", 5, {'N', 'R', 'O', 'M', 0}).Chunk("PRG0", sixteen, 17).Bytes(),
         0, "Read Error!"},
        {"CHR0 length 2^31", Nrom().Chunk("CHR1", sixteen, 0x80000000u).Bytes(), 0, "Read Error!"},
        {"MAPR length 0xFFFFFFFF", withChunk("MAPR", 0xFFFFFFFFu, sixteen).Bytes(), 0, "Read Error!"},
        {"MAPR length past the end", withChunk("MAPR", 17, sixteen).Bytes(), 0, "Read Error!"},
        {"MAPR of megabytes without terminator", UnifImage().Rom("PRG", {32}).Chunk("MAPR", megabytes).Bytes(), 0,
         "Board type not supported."},
        {"unknown board", Nrom("NES-XYZROM").Bytes(), 0, "Board type not supported."},
        {"no MAPR", UnifImage().Rom("PRG", {32}).Bytes(), 0, "No board name (MAPR chunk) in the file."},
        {"no PRG chunk 0", UnifImage().Board("NROM").Chunk("PRG1", sixteen).Bytes(), 0, "No PRG ROM present!"},
        {"header and MAPR only", UnifImage().Board("NROM").Bytes(), 0, "No PRG ROM present!"},
        {"PRG followed by A", Nrom().Chunk("PRGA", sixteen).Bytes(), 0, ""},
        {"CHR followed by a space", Nrom().Chunk("CHR ", sixteen).Bytes(), 0, ""},
        {"unknown chunk past the end", Nrom().Chunk("WHAT", sixteen, 17).Bytes(), 0, "Read Error!"},
        {"CTRL without its byte", Nrom().Raw({'C', 'T', 'R', 'L', 1, 0, 0, 0}).Bytes(), 0, "Read Error!"},
        {"TVCI without its byte", Nrom().Raw({'T', 'V', 'C', 'I', 1, 0, 0, 0}).Bytes(), 0, "Read Error!"},
        {"BATR without its byte", Nrom().Raw({'B', 'A', 'T', 'R', 1, 0, 0, 0}).Bytes(), 0, "Read Error!"},
        {"DINF cut short", Nrom().Chunk("DINF", std::vector<uint8_t>(203, 'd')).Bytes(), 0, "Read Error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        // Bounds the time as well, so that neither a huge declared length nor megabytes of board
        // name can stall the loader. steady_clock is not moved by changes to the system time.
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Probe(c.bytes, &output), c.result) << output;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(Contains(output, c.printed)) << output;
        // Checked after each row, because unif and Cart::cart are global and a leftover pointer
        // would reach the next load.
        for (int n = 0; n < Unif::kChunkSlots; ++n) {
            EXPECT_EQ(unif.prg[n], nullptr);
            EXPECT_EQ(unif.chr[n], nullptr);
        }
        EXPECT_EQ(unif.boardName, nullptr);
        EXPECT_EQ(Cart::cart.prgChips[0].data, nullptr);
        // A null first entry means an empty list: no state field is left pointing into a freed
        // buffer.
        EXPECT_EQ(GameStateFields()->data, nullptr);
    }
}

// A MIRR chunk at the very end has no byte: it is taken as 255, the board's choice.
TEST_F(UnifTest, MirrAtTheEndWithoutItsByteLeavesMirroringToTheBoard) {
    std::string output;
    // The chunk declares one byte and the file ends there. CTRL, TVCI and BATR in the same
    // position are refused with a read error; MIRR alone still loads.
    ASSERT_NE(Load(Nrom().Raw({'M', 'I', 'R', 'R', 1, 0, 0, 0}).Bytes(), &output), nullptr) << output;
    EXPECT_EQ(unif.mirroring, 255);
    EXPECT_FALSE(Cart::cart.mirroringFixed);
}

TEST_F(UnifTest, DuplicateChunksTakeTheLastOne) {
    UnifImage image;
    image.Board("NROM-128").Text("NAME", "First").Text("NAME", "Second");
    // Bank numbers start at 5 in the first chunk and at 9 in the second, so the byte at $8000
    // tells which one is mapped.
    image.Chunk("PRG0", BankNumberedBytes(5, 16)).Chunk("PRG0", BankNumberedBytes(9, 16));
    image.Board("NROM");  // the second MAPR replaces the first
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_STREQ(unif.boardName, "NROM");
    EXPECT_EQ(CpuRead(0x8000), 9);
    EXPECT_STREQ(gameInfo->name, "First");  // the game keeps the first name
}

TEST_F(UnifTest, MaprWithoutTerminatorAndUnknownChunksSkipped) {
    UnifImage image;
    // WHAT has three bytes that must be skipped exactly, or the PRG header after it would be
    // misread. The 1 at $8400, the start of the second KiB, shows that PRG was found at its place.
    image.Chunk("MAPR", {'N', 'R', 'O', 'M'}).Chunk("WHAT", {1, 2, 3}).Rom("PRG", {32});
    std::string output;
    ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
    EXPECT_STREQ(unif.boardName, "NROM");
    EXPECT_EQ(CpuRead(0x8400), 1);
}

// Boards that map chunks the file lacks still run: Supervision16in1 with only PRG chunk 0.
TEST_F(UnifTest, BoardsWithMissingChunksRunFrames) {
    for (const char* board : {"Supervision16in1", "MARIO1-MALEE2", "Super24in1SC03", "8237"}) {
        SCOPED_TRACE(board);
        UnifImage image;
        image.Board(board).Rom("PRG", {16});
        std::string output;
        ASSERT_NE(Load(image.Bytes(), &output), nullptr) << output;
        // Nothing is compared here: the test passes if the boards run four frames with 16 KiB of
        // PRG, no CHR and no other chunk.
        for (int frame = 0; frame < 4; ++frame) EmulateFrame(0);
        UnloadGame();
    }
}

TEST_F(UnifTest, BatteryRamIsSavedAndLoaded) {
    UnifImage image;
    image.Byte("BATR", 1).Board("NES-SNROM").Rom("PRG", {128});
    ASSERT_NE(Load(image.Bytes()), nullptr);
    ASSERT_NE(unif.record.saveRam[0], nullptr);
    CpuWrite(0x6123, 0x77);
    // The value has to outlive the unload. Load then writes the same bytes under the same name, so
    // the second run is the same game and finds its saved RAM.
    UnloadGame();
    ASSERT_NE(Load(image.Bytes()), nullptr);
    EXPECT_EQ(CpuRead(0x6123), 0x77);
}

TEST_F(UnifTest, AllocationFailureInABoardFailsTheLoad) {
    UnifImage image;
    image.Board("Supervision16in1").Rom("PRG", {32});
    int failures = 0;
    // Each round lets the load get further before an allocation fails. The first round that
    // succeeds ends the loop, as larger countdowns would succeed too.
    for (int countdown = 1; countdown < 8; ++countdown) {
        std::string output;
        gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
        std::string path = directory_.File("game.unf");
        SplitGamePath(path.c_str());
        std::vector<uint8_t> bytes = image.Bytes();
        MemoryFile file{bytes.data(), bytes.size(), 0};
        // Armed just before the load and disarmed with 0 right after it, so that the failure falls
        // inside UnifLoad and not in the clean-up or the next round.
        FailAllocationAfter(countdown);
        testing::internal::CaptureStdout();
        int result = UnifLoad(&file, path.c_str());
        output = testing::internal::GetCapturedStdout();
        FailAllocationAfter(0);
        if (result == 1) {
            UnloadGame();
            break;
        }
        // As in Probe, a failed load leaves no game to unload, so the hand-made gameInfo is freed
        // directly.
        free(gameInfo->name);
        free(gameInfo);
        gameInfo = nullptr;
        ++failures;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(Contains(output, "Error allocating memory!")) << output;
        EXPECT_EQ(unif.prg[0], nullptr);
    }
    // Without this the test would also pass if the first round succeeded and no failure was ever
    // exercised.
    EXPECT_GE(failures, 2);  // the PRG buffer, the board's CHR RAM
}

}  // namespace
