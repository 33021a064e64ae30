// The iNES loader: header checks and clean-up, buffers, digests, the game database, the board
// hand-over, the battery file and the trainer, with synthetic images.
#include "media/ines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/machine.h"
#include "cpu_bus.h"
#include "features/state_sections.h"
#include "ines_image.h"
#include "media/game_database.h"
#include "media/game_path.h"
#include "media/md5.h"
#include "media/memory_file.h"
#include "test_support.h"

namespace {

using Ines::ines;
using OldMapper::old;
using test_support::CpuRead;
using test_support::CpuWrite;
using test_support::InesImage;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The section list ends at the entry with null data. A tag may fill its four bytes without a
// terminator, so strnlen bounds the copy.
std::vector<std::string> RegisteredTags() {
    std::vector<std::string> tags;
    for (const StateField* field = GameStateFields(); field->data; ++field)
        tags.push_back(std::string(field->tag, strnlen(field->tag, 4)));
    return tags;
}

// Reads the section list afresh, so the answer holds for the game loaded at the time of the call.
bool HasTag(const std::string& tag) {
    for (const std::string& registered : RegisteredTags())
        if (registered == tag) return true;
    return false;
}

// Offers two ways in. Probe calls iNesLoad directly on bytes in memory and never powers the
// machine; Load writes a file and goes through LoadGame, as needed for tests that read the CPU bus
// or the battery file.
class InesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        // Battery files are written below the base directory, and their folder has to be there
        // first.
        std::filesystem::create_directories(directory_.File("sav"));
    }

    void TearDown() override {
        // A test that stopped at a fatal check may have left an allocation failure armed, so it is
        // switched off before anything else runs.
        FailAllocationAfter(0);
        // The game goes before the core, so that its close hooks run while the core is still up.
        // The board table is put back last, after the game that was found through it is gone.
        UnloadGame();
        ShutdownCore();
        iNesBoards = iNesBoardTable;
    }

    // Hands the bytes straight to the probe, with a fresh GameInfo as LoadGame makes it.
    int Probe(std::vector<uint8_t> bytes, std::string* output = nullptr) {
        // Drops the game of an earlier call, so one test can probe many images in a row.
        UnloadGame();
        gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
        gameInfo->videoSystem = kVideoEither;
        // -1 stands for no preference; the input database overwrites it for games it knows.
        gameInfo->port0Device = gameInfo->port1Device = gameInfo->expansionDevice = -1;
        std::string path = directory_.File("game.nes");
        SplitGamePath(path.c_str());
        // The bytes move into a member because MemoryFile gets only a pointer to them. They also
        // stay readable after the probe, so a test can check that the image was not changed.
        image_ = std::move(bytes);
        MemoryFile file{image_.data(), image_.size(), 0};
        testing::internal::CaptureStdout();
        int result = iNesLoad(&file, path.c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        if (output) *output = printed;
        // Only 1 means that a game is loaded. For -1 and 0 the helper discards the GameInfo
        // itself, so the next UnloadGame does not meet a half-made game.
        if (result != 1) {
            free(gameInfo);
            gameInfo = nullptr;
        }
        return result;
    }

    // The whole load sequence from a file, powered on.
    GameInfo* Load(const std::vector<uint8_t>& bytes, std::string* output = nullptr, const char* name = "game.nes") {
        // LoadGame takes a path, so the image has to be on disk first. A battery file left in
        // "sav" by an earlier load under the same name and digest is read again.
        test_support::WriteWholeFile(directory_.File(name), bytes);
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File(name).c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        if (output) *output = printed;
        return game;
    }

    // Returns the entries in no fixed order, and throws if the folder is missing.
    std::vector<std::filesystem::path> SaveFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.File("sav")))
            files.push_back(entry.path());
        return files;
    }

    test_support::TemporaryDirectory directory_;
    std::vector<uint8_t> image_;
};

// -1 means "not this format", unlike 0, which means "this format, but broken". Nothing may be
// printed, since another loader may still accept the file.
TEST_F(InesTest, OtherFormatsAreLeftSilentlyToTheNextProbe) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> fifteen = InesImage{}.Bytes();
    // One byte less than the 16-byte header.
    fifteen.resize(15);
    std::vector<uint8_t> badSignature = InesImage{}.Bytes();
    // The good signature has 0x1A here.
    badSignature[3] = 0x1B;
    const Case kCases[] = {
        {"empty file", {}},
        {"15 bytes of a good header", fifteen},
        {"NES followed by 0x1B", badSignature},
        {"UNIF", {'U', 'N', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        std::string output;
        EXPECT_EQ(Probe(c.bytes, &output), -1) << c.what;
        EXPECT_EQ(output, "") << c.what;
    }
}

TEST_F(InesTest, BrokenImagesFailWithTheirMessageAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        InesImage image;
        const char* message;
    };
    // The sizes in the header are checked against the bytes that follow: two PRG units need 0x8000
    // bytes but get 0x4000, and two CHR units need 0x4000 but get 0x2FFF. The trainer comes before
    // PRG, so its message appears even though PRG is missing as well.
    const Case kCases[] = {
        {"no PRG", {.prgCount = 0, .chrCount = 1}, "No PRG ROM present!"},
        {"PRG larger than the file", {.prgCount = 2, .chrCount = 0, .prgBytes = 0x4000}, "Error reading PRG VROM data"},
        {"header only", {.prgCount = 1, .chrCount = 0, .prgBytes = 0}, "Error reading PRG VROM data"},
        {"PRG one byte short", {.prgCount = 1, .chrCount = 0, .prgBytes = 0x3FFF}, "Error reading PRG VROM data"},
        {"CHR truncated", {.prgCount = 1, .chrCount = 2, .chrBytes = 0x2FFF}, "Error reading CHR ROM data"},
        {"trainer truncated",
         {.prgCount = 1, .flags6 = 0x04, .prgBytes = 0, .chrBytes = 0, .trainerBytes = 100},
         "Error reading trainer data"},
    };
    for (const Case& c : kCases) {
        std::string output;
        EXPECT_EQ(Probe(c.image.Bytes(), &output), 0) << c.what;
        EXPECT_TRUE(Contains(output, c.message)) << c.what << ": " << output;
        // A failed load must leave no pointer in the loader's state or the chip table and no
        // registered state section, because these would refer to freed memory.
        EXPECT_EQ(ines.prg, nullptr) << c.what;
        EXPECT_EQ(ines.chr, nullptr) << c.what;
        EXPECT_EQ(ines.trainer, nullptr) << c.what;
        EXPECT_EQ(Cart::cart.prgChips[0].data, nullptr) << c.what;
        EXPECT_TRUE(RegisteredTags().empty()) << c.what;
    }
}

TEST_F(InesTest, AllocationFailuresAreReportedAndFreeWhatWasAllocated) {
    struct Case {
        int failingAllocation;  // counted from the start of the probe
        const char* message;
    };
    // The buffers are allocated in the order PRG, CHR, trainer, so the second and third cases also
    // show that the earlier buffers are released.
    const Case kCases[] = {
        {1, "Error allocating memory for PRG ROM data"},
        {2, "Error allocating memory for CHR ROM data"},
        {3, "Error allocating memory for trainer data"},
    };
    // 0x04 is the trainer flag; without it there would be no third allocation to fail.
    InesImage image{.prgCount = 1, .chrCount = 1, .flags6 = 0x04};
    for (const Case& c : kCases) {
        std::string output;
        FailAllocationAfter(c.failingAllocation);
        EXPECT_EQ(Probe(image.Bytes(), &output), 0) << c.message;
        FailAllocationAfter(0);
        EXPECT_TRUE(Contains(output, c.message)) << output;
        EXPECT_EQ(ines.prg, nullptr);
        EXPECT_EQ(ines.chr, nullptr);
    }
}

TEST_F(InesTest, HeaderCleanupZeroesToolSignatures) {
    struct Case {
        const char* what;
        // Nine characters and the terminator. Only the nine are copied into the header.
        const char tail[10];     // header bytes 7-15 as found
        const uint8_t clean[9];  // bytes 7-15 after the clean-up
    };
    // "Ni03" is looked for at byte 10. After "Dis" it clears bytes 7 to 15, after anything else
    // only bytes 10 to 15, so " ab" survives. The two longer signatures must match in full: one
    // different last letter leaves the header alone.
    const Case kCases[] = {
        {"dumper's tool", "DiskDude!", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"release group", "demiforce", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Ni03 after the tool's first letters", "DisNi03zz", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Ni03 after anything else", " abNi03zz", {' ', 'a', 'b', 0, 0, 0, 0, 0, 0}},
        {"near miss of the tool", "DiskDudz!", {'D', 'i', 's', 'k', 'D', 'u', 'd', 'z', '!'}},
        {"near miss of the group", "demiforcf", {'d', 'e', 'm', 'i', 'f', 'o', 'r', 'c', 'f'}},
        {"plain mapper nibble", "\x40\0\0\0\0\0\0\0", {0x40, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        uint8_t header[16] = {'N', 'E', 'S', 0x1A, 1, 1, 0x10};
        memcpy(header + 7, c.tail, 9);
        CleanHeader(header);
        EXPECT_EQ(memcmp(header + 7, c.clean, 9), 0) << c.what;
        // Byte 6 holds the low half of the mapper number and must survive the clean-up.
        EXPECT_EQ(header[6], 0x10) << c.what;
    }
}

// The mapper number takes its low half from the upper four bits of byte 6 and its high half from
// those of byte 7. 0x30 alone gives 3. In the last case byte 7 is kept as 0x20, so the result is
// 0x23, printed as 35.
TEST_F(InesTest, CleanedHeadersGiveTheMapperOfByteSixAlone) {
    struct Case {
        const char* tail;
        int mapper;
    };
    const Case kCases[] = {
        {"DiskDude!", 3},  // 'D' = 0x44 would make it 67
        {"demiforce", 3},  // 'd' = 0x64 would make it 99
        {"\x20xyNi03zz", 0x23},
    };
    for (const Case& c : kCases) {
        InesImage image{.prgCount = 1, .chrCount = 1, .flags6 = 0x30, .headerTail = c.tail};
        std::string output;
        ASSERT_EQ(Probe(image.Bytes(), &output), 1) << c.tail;
        EXPECT_EQ(ines.mapper, c.mapper) << c.tail;
        EXPECT_TRUE(Contains(output, "Mapper:  " + std::to_string(c.mapper) + "\n")) << output;
    }
}

TEST_F(InesTest, OddPrgCountIsPaddedAndTheDigestsCoverThePadding) {
    InesImage image{.prgCount = 3, .chrCount = 0};
    std::string output;
    ASSERT_EQ(Probe(image.Bytes(), &output), 1);
    // Three units are rounded up to four, while the printed report further down keeps the header's
    // count of 3.
    EXPECT_EQ(ines.prgUnits, 4);
    std::vector<uint8_t> padded = image.Prg();
    // 3 x 0x4000 is 0xC000 bytes; the rest up to 0x10000 is filled with 0xFF. The digests are
    // computed over this padded buffer, so a change of the fill byte would change them and break
    // database lookups.
    padded.resize(0x10000, 0xFF);
    EXPECT_EQ(memcmp(ines.prg, padded.data(), padded.size()), 0);

    uint32_t crc = static_cast<uint32_t>(crc32(0L, padded.data(), static_cast<uInt>(padded.size())));
    uint8_t digest[16];
    Md5Digest(padded.data(), padded.size(), digest);
    EXPECT_EQ(ines.crc32, crc);
    EXPECT_EQ(ines.record.crc32, crc);
    EXPECT_EQ(memcmp(gameInfo->md5, digest, 16), 0);
    EXPECT_EQ(memcmp(ines.record.md5, digest, 16), 0);

    char crcLine[64];
    snprintf(crcLine, sizeof crcLine, "ROM CRC32:  0x%08x\n", crc);
    // The report prints the high half of a byte first, unlike Md5Text, which is used for file
    // names. That is why the text is built by hand here.
    std::string md5Line = "ROM MD5:  0x";
    for (uint8_t byte : digest) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        md5Line += hex;
    }
    EXPECT_TRUE(Contains(output, "PRG ROM:    3 x 16KiB\nCHR ROM:    0 x  8KiB\n")) << output;
    EXPECT_TRUE(Contains(output, crcLine)) << output;
    EXPECT_TRUE(Contains(output, md5Line + "\n")) << output;
    EXPECT_TRUE(Contains(output, "Mapper:  0\nMirroring: Horizontal\n")) << output;
}

TEST_F(InesTest, DigestsRunThroughPrgThenChr) {
    // 0x0B sets the four-screen, battery and vertical bits together. Four-screen wins over
    // vertical, which gives mirroring 2.
    InesImage image{.prgCount = 1, .chrCount = 3, .flags6 = 0x0B};
    std::string output;
    ASSERT_EQ(Probe(image.Bytes(), &output), 1);
    std::vector<uint8_t> whole = image.Prg();
    std::vector<uint8_t> chr = image.Chr();
    // Three CHR units are padded to four with 0xFF, as PRG is, and the CRC runs over the padded
    // data.
    chr.resize(4 * 0x2000, 0xFF);
    whole.insert(whole.end(), chr.begin(), chr.end());
    EXPECT_EQ(ines.chrUnits, 4);
    EXPECT_EQ(ines.crc32, static_cast<uint32_t>(crc32(0L, whole.data(), static_cast<uInt>(whole.size()))));
    EXPECT_TRUE(Contains(output, "Mirroring: None(Four-screen)\nBattery-backed.\n")) << output;
    EXPECT_EQ(ines.record.mirroring, 2);
    EXPECT_EQ(ines.record.hasBattery, 1);
}

// The database tables themselves, through the correction step, keyed by entries of the tables.
TEST_F(InesTest, DatabaseCorrectionsFixTheFactsTheyKnow) {
    constexpr uint64_t kBatteryGame = 0x498c10dc463cfe95;  // first entry of the battery list
    struct Case {
        const char* what;
        uint32_t crc32;
        uint64_t batteryKey;
        CartridgeFacts before;
        // The fields are the mapper, the mirroring, the battery flag and whether there is CHR ROM.
        CartridgeFacts after;
        // A sum of what was corrected and reported: 1 for the mapper, 2 for the mirroring, 4 for
        // the battery, 8 for CHR ROM.
        int flags;
    };
    // In the first case the mapper goes from 0 to 51, the mirroring from 2 to 0 and CHR ROM is
    // dropped: 1 + 2 + 8 = 11. A fact that is already right sets no flag. Two changes of mirroring
    // are made without a flag: the one to single-screen and the one for mapper 99. For mapper 118
    // the rule against four-screen applies to the corrected mapper, so the lookup has to come
    // first.
    const Case kCases[] = {
        {"mapper 51 without CHR ROM", 0xa912b064, 0, {0, 2, false, true}, {51, 0, false, false}, 1 | 2 | 8},
        {"already right", 0xa912b064, 0, {51, 0, false, false}, {51, 0, false, false}, 0},
        {"not four-screen, already so", 0x9cbadc25, 0, {5, 1, false, true}, {5, 1, false, true}, 0},
        {"fixed vertical", 0xa5e6baf9, 0, {4, 0, false, true}, {4, 5, false, true}, 2},
        {"fixed single-screen is not reported", 0x243a8735, 0, {0, 0, false, true}, {32, 20, false, true}, 1},
        {"mirroring only", 0xaf5d7aa2, 0, {3, 1, false, true}, {3, 0, false, true}, 2},
        {"four-screen wanted", 0x404b2e8b, 0, {0, 0, false, true}, {4, 2, false, true}, 1 | 2},
        {"battery list", 0, kBatteryGame, {1, 0, false, true}, {1, 0, true, true}, 4},
        {"battery already set", 0, kBatteryGame, {1, 0, true, true}, {1, 0, true, true}, 0},
        {"mapper 24 has no four-screen RAM", 0, 0, {24, 2, false, true}, {24, 0, false, true}, 2},
        {"mapper 118 has no four-screen RAM", 0x90c773c1, 0, {4, 2, false, true}, {118, 0, false, true}, 1 | 2},
        {"mapper 99 is always four-screen", 0, 0, {99, 1, false, true}, {99, 2, false, true}, 0},
        {"unknown game", 0x12345678, 0x1122334455667788, {1, 1, false, true}, {1, 1, false, true}, 0},
    };
    for (const Case& c : kCases) {
        // The correction edits the facts in place, so it works on a copy and the table stays
        // constant.
        CartridgeFacts facts = c.before;
        EXPECT_EQ(CorrectCartridgeFacts(c.crc32, c.batteryKey, &facts), c.flags) << c.what;
        EXPECT_EQ(facts.mapper, c.after.mapper) << c.what;
        EXPECT_EQ(facts.mirroring, c.after.mirroring) << c.what;
        EXPECT_EQ(facts.battery, c.after.battery) << c.what;
        EXPECT_EQ(facts.hasChrRom, c.after.hasChrRom) << c.what;
    }
}

// Only facts whose flag is set are named, and without flags the message is empty whatever the
// facts hold. Mirroring 5 is worded as "Vertical", so the fixed kind looks the same as the plain
// one to the user.
TEST_F(InesTest, CorrectionMessageNamesEveryFixInOrder) {
    EXPECT_EQ(CorrectionMessage(0, {0, 0, false, false}), "");
    EXPECT_EQ(CorrectionMessage(1 | 2 | 4 | 8, {51, 5, true, false}),
              "The iNES header contains incorrect information.  For now, the information will be corrected in RAM.  "
              "The mapper number should be set to 51.  Mirroring should be set to \"Vertical\".  "
              "The battery-backed bit should be set.  This game should not have any CHR ROM.  \n");
    EXPECT_TRUE(Contains(CorrectionMessage(2, {4, 2, false, true}), "Mirroring should be set to \"Four-screen\"."));
}

TEST_F(InesTest, DatabaseLookupsFindTheirRows) {
    EXPECT_STREQ(FindBadDumpTitle(0xecf78d8a13a030a6), "Ai Sensei no Oshiete");
    EXPECT_STREQ(FindBadDumpTitle(0xfffda4407d80885a), "Sweet Home");
    EXPECT_EQ(FindBadDumpTitle(0x0123456789abcdef), nullptr);
    EXPECT_TRUE(IsInBatteryList(0x836c0ff4f3e06e45));
    // A key that differs by one must not match: the lookup is exact.
    EXPECT_FALSE(IsInBatteryList(0x836c0ff4f3e06e46));
    const InputDatabaseEntry* zapperGame = FindInputDevices(0xbbe40dc4);
    ASSERT_NE(zapperGame, nullptr);
    EXPECT_EQ(zapperGame->port0Device, -1);
    EXPECT_EQ(zapperGame->port1Device, 2);
    EXPECT_EQ(zapperGame->expansionDevice, 0);
    const HeaderCorrection* last = FindHeaderCorrection(0xa912b064);
    ASSERT_NE(last, nullptr);
    // The row holds more than the plain number: its low byte 0x33 is 51, the mapper that the
    // correction gives for this CRC.
    EXPECT_EQ(last->mapper, 0x833);
}

// Images whose CRC-32 is forced onto a database entry go through the whole probe.
TEST_F(InesTest, KnownGamesAreCorrectedInMemory) {
    // The header claims mapper 0, four-screen and one CHR unit, so the database entry has three
    // facts to correct.
    InesImage image{.prgCount = 1, .chrCount = 1, .flags6 = 0x08};
    std::vector<uint8_t> bytes = image.Bytes();
    // The offset 16 leaves the header out, because the loader's CRC covers only the ROM data. Both
    // ROM sizes are even or one here, so no padding changes the sum.
    test_support::ForceCrc32(bytes, 16, 0xa912b064);
    ASSERT_EQ(crc32(0L, bytes.data() + 16, static_cast<uInt>(bytes.size() - 16)), 0xa912b064u);

    std::string output;
    ASSERT_EQ(Probe(bytes, &output), 1);
    EXPECT_EQ(ines.crc32, 0xa912b064u);
    EXPECT_EQ(ines.mapper, 51);
    EXPECT_EQ(ines.mirroring, 0);
    // The image does contain CHR data, but the correction says there is none, so the buffer, its
    // unit count and the chip entry all have to go.
    EXPECT_EQ(ines.chr, nullptr);
    EXPECT_EQ(ines.chrUnits, 0);
    EXPECT_EQ(Cart::cart.chrChips[0].data, nullptr);
    EXPECT_EQ(ines.record.mirroring, 0);
    EXPECT_TRUE(Contains(output,
                         "The mapper number should be set to 51.  Mirroring should be set to \"Horizontal\".  This "
                         "game should not have any CHR ROM.  \n"))
        << output;
    // The file is never rewritten.
    EXPECT_EQ(image_[6], 0x08);
}

TEST_F(InesTest, InputDatabaseSetsThePreferredDevices) {
    InesImage image{.prgCount = 1, .chrCount = 1};
    std::vector<uint8_t> bytes = image.Bytes();
    // Any image with this CRC is taken for the known game, so synthetic data is enough to reach
    // the database row.
    test_support::ForceCrc32(bytes, 16, 0x3a1694f9);
    ASSERT_EQ(Probe(bytes), 1);
    EXPECT_EQ(gameInfo->port0Device, 1);
    EXPECT_EQ(gameInfo->port1Device, 1);
    EXPECT_EQ(gameInfo->expansionDevice, 3);

    ASSERT_EQ(Probe(image.Bytes()), 1);  // the unforced CRC: no preference
    EXPECT_EQ(gameInfo->port0Device, -1);
    EXPECT_EQ(gameInfo->expansionDevice, -1);
}

TEST_F(InesTest, MapperZeroRunsFromAFile) {
    struct Case {
        const char* what;
        InesImage image;
        // In 32 KiB, $C000 shows PRG offset 0x4000, which holds 2. With 16 KiB the single unit
        // appears again there, so offset 0 is read and gives 0.
        uint8_t atC000;  // PRG byte seen at $C000
    };
    const Case kCases[] = {
        {"32 KiB", {.prgCount = 2, .chrCount = 1}, 2},
        {"16 KiB seen twice", {.prgCount = 1, .chrCount = 1}, 0},
    };
    for (const Case& c : kCases) {
        std::string output;
        GameInfo* game = Load(c.image.Bytes(), &output);
        ASSERT_NE(game, nullptr) << c.what << ": " << output;
        // The 6502 reads its reset vector from $FFFC with the low byte first.
        EXPECT_EQ(CpuRead(0xFFFC), InesImage::kResetVector & 0xFF) << c.what;
        EXPECT_EQ(CpuRead(0xFFFD), InesImage::kResetVector >> 8) << c.what;
        EXPECT_EQ(CpuRead(0x8000), 0) << c.what;
        EXPECT_EQ(CpuRead(0xC000), c.atC000) << c.what;
        // Pattern pages cover 1 KiB each and are indexed with the full address, not with an offset
        // into the page: 0x1C00 belongs to page 7.
        EXPECT_EQ(Cart::cart.patternPages[7][0x1C00], InesImage::ChrByte(0x1C00)) << c.what;
        EXPECT_EQ(Cart::cart.patternWritable, 0) << c.what;
        EXPECT_TRUE(Contains(output, "Mapper:  0\n")) << output;
        EXPECT_FALSE(Contains(output, "not supported")) << output;
        EXPECT_EQ(game->kind, kGameCartridge);
        // Unloading inside the loop shows that the buffers are released after a good load too, and
        // gives the next image a clean start.
        UnloadGame();
        EXPECT_EQ(ines.prg, nullptr) << c.what;
    }
}

TEST_F(InesTest, MapperZeroWithoutChrRomDrawsFromChrRam) {
    ASSERT_NE(Load(InesImage{.prgCount = 1, .chrCount = 0}.Bytes()), nullptr);
    // One bit for each of the eight pages: all of them are writable RAM.
    EXPECT_EQ(Cart::cart.patternWritable, 0xFF);
    // Address 0x0C10 lies in page 3. A write through the page must appear at the same offset of
    // chrRam, which proves that the page points there.
    Cart::cart.patternPages[3][0x0C10] = 0x99;
    EXPECT_EQ(old.memory.chrRam[0x0C10], 0x99);
    EXPECT_TRUE(HasTag("CHRR"));
    EXPECT_FALSE(HasTag("MPBY"));
}

TEST_F(InesTest, UnsupportedMapperLoadsAndIsReportedAtPowerOn) {
    std::string output;
    // 100 is in neither mapper table.
    ASSERT_NE(Load(InesImage{.prgCount = 2, .chrCount = 1, .flags6 = 0x40, .flags7 = 0x60}.Bytes(), &output), nullptr);
    // The load powers the machine once, so the message appears exactly once. It is a warning only:
    // the load succeeds and PRG is mapped, as the reset vector shows.
    EXPECT_EQ(CountOf(output, "iNES mapper #100 is not supported at all.\n"), 1) << output;
    EXPECT_EQ(CpuRead(0xFFFD), InesImage::kResetVector >> 8);
    testing::internal::CaptureStdout();
    // The message belongs to power-on and not to the probe, so a further power-on prints it again.
    PowerMachine();
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "iNES mapper #100 is not supported at all."));
}

TEST_F(InesTest, BatteryRamIsKeptOnlyWithTheBatteryFlag) {
    struct Case {
        const char* what;
        uint8_t flags6;
        bool kept;
    };
    const Case kCases[] = {
        {"battery", 0x02, true},
        {"no battery", 0x00, false},
    };
    for (const Case& c : kCases) {
        // Removes the save files of the previous case, otherwise the count below would be wrong.
        std::filesystem::remove_all(directory_.File("sav"));
        std::filesystem::create_directories(directory_.File("sav"));
        std::vector<uint8_t> bytes = InesImage{.prgCount = 1, .chrCount = 1, .flags6 = c.flags6}.Bytes();
        ASSERT_NE(Load(bytes), nullptr) << c.what;
        CpuWrite(0x6000, 0x5A);
        // $6000 and $7FFF are the first and last bytes of the 8 KiB of work RAM, so the whole
        // range has to reach the file.
        CpuWrite(0x7FFF, 0xA5);
        EXPECT_EQ(CpuRead(0x6000), 0x5A) << c.what;
        // This power-on clears the work RAM unless the battery flag is set.
        PowerMachine();
        EXPECT_EQ(CpuRead(0x6000), c.kept ? 0x5A : 0x00) << c.what;
        // The battery file is written when the game is unloaded, so the folder is examined only
        // after this.
        UnloadGame();

        std::vector<std::filesystem::path> files = SaveFiles();
        ASSERT_EQ(files.size(), c.kept ? 1u : 0u) << c.what;
        if (!c.kept) continue;
        std::vector<uint8_t> saved = test_support::ReadWholeFile(files[0].string());
        ASSERT_EQ(saved.size(), 8192u);
        EXPECT_EQ(saved[0], 0x5A);
        EXPECT_EQ(saved[0x1FFF], 0xA5);

        // The next session starts with the saved RAM.
        memset(old.memory.workRam, 0, sizeof old.memory.workRam);
        // The RAM was zeroed just before, so the values read below can only come from the battery
        // file.
        ASSERT_NE(Load(bytes), nullptr);
        EXPECT_EQ(CpuRead(0x6000), 0x5A);
        EXPECT_EQ(CpuRead(0x7FFF), 0xA5);
        UnloadGame();
    }
}

TEST_F(InesTest, TrainerLandsInWorkRam) {
    std::string output;
    ASSERT_NE(Load(InesImage{.prgCount = 1, .chrCount = 1, .flags6 = 0x04}.Bytes(), &output), nullptr);
    EXPECT_TRUE(Contains(output, "Trained.\n")) << output;
    // The trainer's 512 bytes occupy $7000 to $71FF. They are read over the CPU bus, so the
    // mapping is checked along with the copy.
    for (uint16_t i = 0; i < 512; ++i) ASSERT_EQ(CpuRead(0x7000 + i), InesImage::TrainerByte(i)) << i;
    // Where the board has RAM, the trainer is plain data in it and the ordinary RAM handler stays
    // in place.
    EXPECT_EQ(GetReadHandler(0x7000), OldWorkRamRead);
    // The reset vector still comes from PRG: the trainer shifted nothing.
    EXPECT_EQ(CpuRead(0xFFFC), InesImage::kResetVector & 0xFF);
}

// Runs the usual power routine and then takes the handlers of $6000-$7FFF away, which imitates a
// board without RAM there.
void PowerWithoutRamAt7000() {
    OldMapperPower();
    SetReadHandler(0x6000, 0x7FFF, nullptr);
    SetWriteHandler(0x6000, 0x7FFF, nullptr);
}

TEST_F(InesTest, TrainerIsServedByItsOwnHandlerWithoutRam) {
    ASSERT_NE(Load(InesImage{.prgCount = 1, .chrCount = 1, .flags6 = 0x04}.Bytes()), nullptr);
    // Set after the load, because loading fills in the record. The next power-on is the first to
    // use it.
    ines.record.power = PowerWithoutRamAt7000;
    PowerMachine();
    EXPECT_EQ(GetReadHandler(0x7000), TrainerReadHandler);
    EXPECT_EQ(GetReadHandler(0x71FF), TrainerReadHandler);
    // $71FF is the last trainer address, so the handler must not reach $7200.
    EXPECT_NE(GetReadHandler(0x7200), TrainerReadHandler);
    for (uint16_t i = 0; i < 512; ++i) ASSERT_EQ(CpuRead(0x7000 + i), InesImage::TrainerByte(i)) << i;
}

// Order of the board hooks on the loader's game events.
std::string hookCalls;
void OldReset() {
    hookCalls += "old-reset ";
}
void RecordReset() {
    hookCalls += "record-reset ";
}
void OldClose() {
    hookCalls += "old-close ";
}
void RecordClose() {
    hookCalls += "record-close ";
}

// On reset the old-style hook runs before the record's; on close the order is reversed.
TEST_F(InesTest, GameEventsCallTheBoardHooksInOrder) {
    ASSERT_NE(Load(InesImage{.prgCount = 1, .chrCount = 1, .flags6 = 0x40, .flags7 = 0x60}.Bytes()), nullptr);
    hookCalls.clear();
    // The hooks are installed after the load, which has already filled these fields and would
    // overwrite earlier values. Mapper 100 is used because neither mapper table has a board for
    // it.
    old.reset = OldReset;
    old.close = OldClose;
    ines.record.reset = RecordReset;
    ines.record.close = RecordClose;
    ResetMachine();
    EXPECT_EQ(hookCalls, "old-reset record-reset ");
    hookCalls.clear();
    UnloadGame();
    EXPECT_EQ(hookCalls, "record-close old-close ");
    // The hooks must be gone after unloading, or the next game's events would call into the old
    // board.
    EXPECT_EQ(old.reset, nullptr);
    EXPECT_EQ(ines.record.reset, nullptr);
}

// A new-style board for the hand-over: it allocates like a real board and reports failure.
struct TestBoard {
    uint8_t* memory;
    // A copy of the record as it was on entry to the init routine, for checking after the probe.
    CartRecord seen;
    int inits, closes;
};
TestBoard testBoard;

// Clears the pointer after freeing, so a repeated close would free null, which does nothing.
void TestBoardClose() {
    ++testBoard.closes;
    free(testBoard.memory);
    testBoard.memory = nullptr;
}

// Copies the record before changing it. The memory comes from CheckedAlloc so that
// FailAllocationAfter can make it fail. The close hook is set only on success, so a failed init
// leaves nothing to close, and 0 tells the loader to give up.
int TestBoardInit(CartRecord* record) {
    ++testBoard.inits;
    testBoard.seen = *record;
    testBoard.memory = static_cast<uint8_t*>(CheckedAlloc(4096));
    if (!testBoard.memory) return 0;
    record->close = TestBoardClose;
    return 1;
}

// The table ends with the -1 entry. Mapper 100 is 0x64: 4 from the upper half of byte 6 and 6 from
// that of byte 7.
const iNesBoard kTestBoards[] = {{100, TestBoardInit}, {-1, nullptr}};

TEST_F(InesTest, NewStyleBoardGetsTheRecordAndChrRam) {
    iNesBoards = kTestBoards;
    testBoard = {};
    // 0x4B is the mapper's 4 plus the four-screen, battery and vertical bits. With no CHR ROM the
    // loader has to supply CHR RAM before it calls the board.
    InesImage image{.prgCount = 1, .chrCount = 0, .flags6 = 0x4B, .flags7 = 0x60};
    ASSERT_EQ(Probe(image.Bytes()), 1);
    EXPECT_EQ(testBoard.inits, 1);
    EXPECT_EQ(testBoard.seen.crc32, ines.crc32);
    EXPECT_EQ(testBoard.seen.mirroring, 2);
    EXPECT_EQ(testBoard.seen.hasBattery, 1);
    EXPECT_EQ(memcmp(testBoard.seen.md5, gameInfo->md5, 16), 0);
    ASSERT_NE(ines.chrRam, nullptr);
    // The loader's own buffer is entered as chip 0 and is writable, so the board can map it like
    // ROM.
    EXPECT_EQ(Cart::cart.chrChips[0].data, ines.chrRam);
    EXPECT_TRUE(Cart::cart.chrChips[0].writable);
    EXPECT_TRUE(HasTag("CHRR"));
    EXPECT_TRUE(HasTag("EXNR"));
    EXPECT_EQ(ines.record.power, nullptr);  // not the old-style power routine
    UnloadGame();
    EXPECT_EQ(testBoard.closes, 1);
    EXPECT_EQ(ines.chrRam, nullptr);
}

TEST_F(InesTest, FailedBoardInitFailsTheLoad) {
    iNesBoards = kTestBoards;
    struct Case {
        const char* what;
        int chrCount;
        int failingAllocation;  // PRG, [CHR ROM or CHR RAM], then the board's own
        int inits;
    };
    // The first allocation is PRG and the second CHR ROM or CHR RAM, so the third is the board's.
    // When the second fails for CHR RAM, the board is never called and inits stays 0.
    const Case kCases[] = {
        {"board's allocation, CHR ROM", 1, 3, 1},
        {"board's allocation, CHR RAM", 0, 3, 1},
        {"loader's CHR RAM", 0, 2, 0},
    };
    for (const Case& c : kCases) {
        testBoard = {};
        InesImage image{.prgCount = 1, .chrCount = c.chrCount, .flags6 = 0x40, .flags7 = 0x60};
        std::string output;
        FailAllocationAfter(c.failingAllocation);
        EXPECT_EQ(Probe(image.Bytes(), &output), 0) << c.what;
        FailAllocationAfter(0);
        EXPECT_EQ(testBoard.inits, c.inits) << c.what;
        // One failure gives one message, whether the board or the loader ran out of memory.
        EXPECT_EQ(CountOf(output, "Error allocating memory!"), 1) << c.what << ": " << output;
        EXPECT_EQ(ines.prg, nullptr) << c.what;
        EXPECT_EQ(ines.chrRam, nullptr) << c.what;
        EXPECT_EQ(Cart::cart.prgChips[0].data, nullptr) << c.what;
        EXPECT_EQ(Cart::cart.chrChips[0].data, nullptr) << c.what;
        EXPECT_TRUE(RegisteredTags().empty()) << c.what;
        // A close hook left here would call the failed board at the next unload.
        EXPECT_EQ(ines.record.close, nullptr) << c.what;
    }
}

}  // namespace
