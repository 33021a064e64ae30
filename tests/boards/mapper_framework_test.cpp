// The mapper framework: the board tables, the UNIF NROM boards and the old-style common set-up,
// bank recording and restore, run on synthetic iNES images.
#include "boards/mapper_framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/machine.h"
#include "cpu_bus.h"
#include "features/state_sections.h"
#include "ines_image.h"
#include "media/game_path.h"
#include "media/ines.h"
#include "test_support.h"

namespace {

using Cart::cart;
using OldMapper::old;
using test_support::CpuRead;
using test_support::CpuWrite;
using test_support::InesImage;

// The page pointers are biased: an entry is indexed with the full PPU address, not with the offset
// inside its 1 KiB page. Address $1FFF picks entry 7 and then index $1FFF, so entry 7 has to point
// $1C00 bytes before the data of its page.
uint8_t PatternByte(uint32_t address) {
    return cart.patternPages[address >> 10][address];
}

// Tags come back in list order, and the tests compare that order too. A field with null data ends
// the list. A tag may fill its four bytes without a terminator, hence the strnlen bound; a shorter
// one such as "PBL" loses its padding.
std::vector<std::string> RegisteredTags() {
    std::vector<std::string> tags;
    for (const StateField* field = GameStateFields(); field->data; ++field)
        tags.push_back(std::string(field->tag, strnlen(field->tag, 4)));
    return tags;
}

// Mapper 100 is in neither table: its images run on the common set-up alone.
constexpr uint8_t kMapper100Flags6 = 0x40;
// The iNES header splits the mapper number: the high nibble of flags 6 is its low half and the
// high nibble of flags 7 its high half, so $40 and $60 give $64, which is 100.
constexpr uint8_t kMapper100Flags7 = 0x60;

// Fixture that gives each test an initialised core and its own temporary base directory, so images
// and battery files do not carry over between tests. Within a test Load() may run several times;
// it rewrites the same game.nes.
class MapperFrameworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("sav"));
    }
    // This also runs after tests that have already unloaded their last game, so UnloadGame has to
    // accept that none is loaded.
    void TearDown() override {
        UnloadGame();
        ShutdownCore();
    }
    // Loader messages are captured so that they show up only as the text of a failed assertion.
    // The ASSERT macros need a function returning void, so the game pointer is not handed back;
    // tests look at `cart` and `old` instead.
    void Load(const InesImage& image) {
        test_support::WriteWholeFile(directory_.File("game.nes"), image.Bytes());
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File("game.nes").c_str());
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(game, nullptr) << output;
    }
    // 64 KiB PRG (8 KiB banks 0-7) and 16 KiB CHR (1 KiB banks 0-15).
    void LoadMapper100(uint8_t moreFlags6 = 0, int chrCount = 2) {
        // `moreFlags6` adds header bits beside the mapper nibble: $01 vertical mirroring, $02
        // battery, $08 four-screen. A `chrCount` of 0 makes an image without CHR ROM, which runs
        // on CHR RAM.
        Load({.prgCount = 4,
              .chrCount = chrCount,
              .flags6 = static_cast<uint8_t>(kMapper100Flags6 | moreFlags6),
              .flags7 = kMapper100Flags7});
    }

    test_support::TemporaryDirectory directory_;
};

TEST_F(MapperFrameworkTest, TablesAreConsistent) {
    std::set<int> newStyle;
    // A negative mapper number ends this table and a null name ends the UNIF one. The insert
    // reports false for a key already in the set, so a duplicate entry fails with its number or
    // name.
    for (const iNesBoard* board = iNesBoardTable; board->mapper >= 0; ++board) {
        EXPECT_NE(board->init, nullptr) << board->mapper;
        EXPECT_EQ(iNesMapperTable[board->mapper], nullptr) << "mapper " << board->mapper << " is in both tables";
        EXPECT_TRUE(newStyle.insert(board->mapper).second) << board->mapper;
    }
    EXPECT_EQ(iNesMapperTable[0], nullptr);  // NROM needs no routine
    EXPECT_EQ(FindiNesBoard(0), nullptr);
    std::set<std::string> names;
    for (const BoardInfo* board = UnifBoardTable; board->name; ++board) {
        EXPECT_NE(board->init, nullptr) << board->name;
        EXPECT_TRUE(names.insert(board->name).second) << board->name;
    }
}

TEST_F(MapperFrameworkTest, UnifBoardsAreFoundByExactName) {
    struct Case {
        const char* name;
        bool found;
    };
    // The lookup compares whole names and case: "NROM-12" is only the beginning of a registered
    // name, and "NES-NROM" shows that the lookup does not strip a prefix itself.
    const Case kCases[] = {
        {"NROM", true},  {"NROM-128", true},  {"NROM-256", true}, {"RROM", true}, {"RROM-128", true},
        {"nrom", false}, {"NES-NROM", false}, {"NROM-12", false}, {"", false},
    };
    for (const Case& c : kCases) {
        const BoardInfo* board = FindUnifBoard(c.name);
        EXPECT_EQ(board != nullptr, c.found) << '"' << c.name << '"';
        if (board) {
            EXPECT_STREQ(board->name, c.name);
        }
    }
}

TEST_F(MapperFrameworkTest, UnifNromBoardsMapFixedBanks) {
    struct Case {
        const char* board;
        int prgKiB;
        uint8_t atC000;  // 8 KiB bank number seen at $C000
    };
    // With 32 KiB, $C000 is offset $4000 of the ROM, 8 KiB bank 2, when the board maps it straight
    // through. A 16 KiB ROM repeats and shows bank 0 there. NROM-128 and RROM show the first 16
    // KiB in both halves even when the ROM has 32 KiB.
    const Case kCases[] = {
        {"NROM", 32, 2}, {"NROM", 16, 0}, {"NROM-256", 32, 2}, {"NROM-128", 32, 0}, {"RROM", 32, 0},
    };
    for (const Case& c : kCases) {
        std::vector<uint8_t> prg(c.prgKiB * 1024);
        for (size_t i = 0; i < prg.size(); ++i) prg[i] = InesImage::PrgByte(static_cast<uint32_t>(i));
        std::vector<uint8_t> chr(0x2000);
        for (size_t i = 0; i < chr.size(); ++i) chr[i] = InesImage::ChrByte(static_cast<uint32_t>(i));
        ResetChipRegistry();
        SetupPrgChip(0, prg.data(), static_cast<uint32_t>(prg.size()), false);
        SetupChrChip(0, chr.data(), static_cast<uint32_t>(chr.size()), false);
        CartRecord record{};
        const BoardInfo* board = FindUnifBoard(c.board);
        ASSERT_NE(board, nullptr);
        // init only fills in the record; the banks are mapped by its power callback, so nothing
        // can be read from the cartridge space before that has run.
        ASSERT_EQ(board->init(&record), 1);
        ASSERT_NE(record.power, nullptr);
        record.power();
        EXPECT_EQ(CpuRead(0x8000), 0) << c.board << " " << c.prgKiB;
        EXPECT_EQ(CpuRead(0xC000), c.atC000) << c.board << " " << c.prgKiB;
        EXPECT_EQ(PatternByte(0x1FFF), InesImage::ChrByte(0x1FFF)) << c.board;
        // The chips point into `prg` and `chr`, which die with this iteration, so the registry is
        // emptied before they go.
        ResetChipRegistry();
    }
}

TEST_F(MapperFrameworkTest, PowerMapsTheFirstAndLastBanks) {
    LoadMapper100();
    // The image has 8 KiB banks 0-7: the first 16 KiB go to $8000-$BFFF and the last 16 KiB to
    // $C000-$FFFF.
    const uint8_t kBanks[4] = {0, 1, 6, 7};
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(CpuRead(0x8000 + slot * 0x2000), kBanks[slot]) << slot;
    // The last bank is recorded as -1 masked to a byte; SetPrg8 masks it again on restore.
    const uint8_t kRecorded[4] = {0, 1, 0xFE, 0xFF};
    // 16 KiB bank -1 is 8 KiB banks -2 and -1, stored as $FE and $FF. Masked with 7 for this ROM
    // they become banks 6 and 7, which is what the CPU reads above.
    EXPECT_EQ(memcmp(old.memory.prgBankList, kRecorded, 4), 0);
    for (int page = 0; page < 8; ++page) EXPECT_EQ(old.chrBankList[page], page) << page;
    EXPECT_EQ(PatternByte(0x0000), InesImage::ChrByte(0));
    EXPECT_EQ(StateRestoreHook, OldMapperRestore);
    EXPECT_EQ(GetReadHandler(0x6000), OldWorkRamRead);
    EXPECT_EQ(GetWriteHandler(0x7FFF), OldWorkRamWrite);
    EXPECT_EQ(GetReadHandler(0x8000), CartRead);
}

TEST_F(MapperFrameworkTest, PowerRegistersTheFieldsOfTheMapper) {
    struct Case {
        const char* what;
        InesImage image;
        std::vector<std::string> tags;
    };
    const std::vector<std::string> kShared = {"MPBY", "MIRR", "IRQC", "IQL1", "IRQA", "PBL",  "CBL0",
                                              "CBL1", "CBL2", "CBL3", "CBL4", "CBL5", "CBL6", "CBL7"};
    // The RAM fields come first and the shared register fields follow, in the order in which the
    // list holds them. Mapper 0 has no registers to save, so its cases expect RAM fields alone.
    std::vector<std::string> mapper100 = {"WRAM"};
    mapper100.insert(mapper100.end(), kShared.begin(), kShared.end());
    std::vector<std::string> mapper100ChrRam = {"WRAM", "CHRR", "EXNR"};
    mapper100ChrRam.insert(mapper100ChrRam.end(), kShared.begin(), kShared.end());
    const Case kCases[] = {
        {"mapper 0 with CHR ROM", {.prgCount = 1, .chrCount = 1}, {"WRAM"}},
        {"mapper 0 with CHR RAM", {.prgCount = 1, .chrCount = 0}, {"WRAM", "CHRR"}},
        {"mapper 0 four-screen", {.prgCount = 1, .chrCount = 1, .flags6 = 0x08}, {"WRAM", "EXNR"}},
        {"mapper 100", {.prgCount = 1, .chrCount = 1, .flags6 = 0x40, .flags7 = 0x60}, mapper100},
        {"mapper 100, CHR RAM, four-screen",
         {.prgCount = 1, .chrCount = 0, .flags6 = 0x48, .flags7 = 0x60},
         mapper100ChrRam},
    };
    for (const Case& c : kCases) {
        Load(c.image);
        EXPECT_EQ(RegisteredTags(), c.tags) << c.what;
        UnloadGame();
    }
}

// The four-screen RAM is in the state exactly when the cartridge ends up four-screen: by the
// header bit, by mapper 99's rule, or not at all when a board's rule takes the bit away.
TEST_F(MapperFrameworkTest, FourScreenRamIsSavedWhenTheCartridgeEndsFourScreen) {
    struct Case {
        const char* what;
        InesImage image;
        bool saved;
    };
    // The mapper numbers come from the two flag bytes: $30 and $60 give $63 (99), $88 and $10 give
    // $18 (24) with the four-screen bit $08 on top, $68 and $70 give $76 (118), again with that
    // bit.
    const Case kCases[] = {
        {"mapper 0 with the bit", {.prgCount = 1, .chrCount = 1, .flags6 = 0x08}, true},
        {"mapper 0 without it", {.prgCount = 1, .chrCount = 1}, false},
        {"mapper 99 without the bit", {.prgCount = 2, .chrCount = 1, .flags6 = 0x30, .flags7 = 0x60}, true},
        {"mapper 24 with the bit", {.prgCount = 2, .chrCount = 1, .flags6 = 0x88, .flags7 = 0x10}, false},
        {"mapper 4 with the bit", {.prgCount = 2, .chrCount = 1, .flags6 = 0x48}, true},
        {"mapper 118 with the bit", {.prgCount = 2, .chrCount = 1, .flags6 = 0x68, .flags7 = 0x70}, false},
    };
    for (const Case& c : kCases) {
        Load(c.image);
        std::vector<std::string> tags = RegisteredTags();
        // Counting instead of searching also catches the field being registered twice.
        EXPECT_EQ(std::count(tags.begin(), tags.end(), "EXNR"), c.saved ? 1 : 0) << c.what;
        UnloadGame();
    }
}

// The restore hook is a plain function pointer and cannot capture anything, so the version it
// receives goes through this global. Tests set it to -1 first, so a hook that was not called
// cannot pass on an old value.
int restoredVersion;
void RecordRestoreVersion(int version) {
    restoredVersion = version;
}

TEST_F(MapperFrameworkTest, RestoreReappliesTheRecordedBanks) {
    LoadMapper100();
    OldSetPrg8(0xA000, 5);
    OldSetChr1(0x0400, 9);
    OldSetChr4(0x0800, 3);  // 1 KiB banks 12-15 at pages 2-5
    OldSetChr2(0x0800, 5);  // 10 and 11 at pages 2 and 3
    OldSetChr2(0x1000, 3);  // 6 and 7 at pages 4 and 5
    // Later calls overwrite earlier ones page by page. Pages 2-5 first hold 12-15, then 10 and 11,
    // then 6 and 7; pages 0, 6 and 7 still have their power-on banks.
    const uint16_t kChrBanks[8] = {0, 9, 10, 11, 6, 7, 6, 7};
    for (int page = 0; page < 8; ++page) EXPECT_EQ(old.chrBankList[page], kChrBanks[page]) << page;

    // What a state load leaves behind: the recorded numbers, but other banks in the page tables.
    SetPrg8(0xA000, 0);
    SetPrg8(0xE000, 0);
    SetChr8(1);
    old.restore = RecordRestoreVersion;
    restoredVersion = -1;
    // The SetPrg8 and SetChr8 calls above go past the recording, so the lists in `old` still hold
    // the wanted banks. The hook has to map those again and pass the version on to `old.restore`.
    StateRestoreHook(1234);

    EXPECT_EQ(restoredVersion, 1234);
    const uint8_t kPrgBanks[4] = {0, 5, 6, 7};
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(CpuRead(0x8000 + slot * 0x2000), kPrgBanks[slot]) << slot;
    // Reads the last byte of each page and compares it with the byte for the start of the expected
    // bank; this works because the image repeats one byte through a 1 KiB bank.
    for (int page = 0; page < 8; ++page)
        EXPECT_EQ(PatternByte(page * 0x400 + 0x3FF), InesImage::ChrByte(kChrBanks[page] * 0x400)) << page;
}

TEST_F(MapperFrameworkTest, RestoreOfMapperZeroOnlyCallsTheHook) {
    Load({.prgCount = 2, .chrCount = 1});
    // Bank 3 is mapped without being recorded. Mapper 0 does not have its bank list in the state,
    // so a restore that applied the list would replace this mapping.
    SetPrg8(0x8000, 3);
    old.restore = RecordRestoreVersion;
    restoredVersion = -1;
    OldMapperRestore(7);
    EXPECT_EQ(restoredVersion, 7);
    EXPECT_EQ(CpuRead(0x8000), 3);  // nothing re-applied
}

TEST_F(MapperFrameworkTest, PrgCallsRecordEveryEightKiB) {
    struct Case {
        void (*map)();
        uint8_t recorded[4];
    };
    // A call is recorded in 8 KiB units before any masking: 32 KiB bank 1 becomes 4-7, 16 KiB bank
    // 3 becomes 6 and 7, and bank 9 stays 9 although the ROM has only 8 banks.
    const Case kCases[] = {
        {[] { OldSetPrg32(1); }, {4, 5, 6, 7}},
        {[] { OldSetPrg16(0x8000, 3); }, {6, 7, 0xFE, 0xFF}},
        {[] { OldSetPrg16(0xC000, 1); }, {0, 1, 2, 3}},
        {[] { OldSetPrg8(0xE000, 9); }, {0, 1, 0xFE, 9}},
        {[] { OldSetPrg8(0x6000, 3); }, {0, 1, 0xFE, 0xFF}},  // below $8000: not recorded
    };
    LoadMapper100();
    for (const Case& c : kCases) {
        // Power-on puts the list back to 0, 1, $FE, $FF, so each case shows only what its own call
        // changed.
        PowerMachine();
        c.map();
        EXPECT_EQ(memcmp(old.memory.prgBankList, c.recorded, 4), 0)
            << int(old.memory.prgBankList[0]) << " " << int(old.memory.prgBankList[1]) << " "
            << int(old.memory.prgBankList[2]) << " " << int(old.memory.prgBankList[3]);
        // The mapping wraps where the record does not: the recorded 9 reads as bank 1.
        for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(CpuRead(0x8000 + slot * 0x2000), c.recorded[slot] & 7) << slot;
    }
}

TEST_F(MapperFrameworkTest, ChrRamPagesAreBankedOneKiBAtATime) {
    LoadMapper100(0, 0);
    EXPECT_EQ(cart.patternWritable, 0xFF);
    // The 8 KiB of CHR RAM have eight pages, so 13 is masked to 5 before it is recorded. A write
    // through PPU page 2 then lands at offset $1400 of the RAM.
    OldSetChrRam1(0x0800, 13);  // page 5 of the CHR RAM
    EXPECT_EQ(old.chrBankList[2], 5);
    cart.patternPages[2][0x0800] = 0x77;
    EXPECT_EQ(old.memory.chrRam[5 * 0x400], 0x77);
    EXPECT_TRUE(cart.patternWritable & 0x04);
    // CHR RAM pages are not re-applied on restore.
    SetChrPointer8(old.memory.chrRam);
    // The page table is back to the straight layout while the list still says 5 for page 2. Had
    // the restore applied the list, page 2 would point at offset $1400 instead of $0800.
    OldMapperRestore(0);
    EXPECT_EQ(cart.patternPages[2] + 0x0800, old.memory.chrRam + 0x0800);
}

TEST_F(MapperFrameworkTest, MirroringCallsStoreTheirCode) {
    LoadMapper100(0x01);
    EXPECT_EQ(old.mirroring, 1);
    struct Case {
        void (*set)();
        uint8_t code;
        int slotMatchingSlot0;  // -1: all four slots are the same nametable
    };
    // Code 0 pairs slots 0 and 1, code 1 pairs slots 0 and 2, and the inverted call swaps the two.
    // The one-screen codes are 16 and 17; argument 6 stores 17 although its bit 0 is clear, so the
    // argument is not cut down to its low bit.
    const Case kCases[] = {
        {[] { OldSetMirroring(0); }, 0, 1},         {[] { OldSetMirroring(1); }, 1, 2},
        {[] { OldSetMirroringInverted(1); }, 0, 1}, {[] { OldSetMirroringInverted(0); }, 1, 2},
        {[] { OldSetOneScreen(0); }, 16, -1},       {[] { OldSetOneScreen(1); }, 17, -1},
        {[] { OldSetOneScreen(6); }, 17, -1},
    };
    for (const Case& c : kCases) {
        c.set();
        EXPECT_EQ(old.mirroring, c.code);
        if (c.slotMatchingSlot0 < 0) {
            EXPECT_EQ(cart.nametableSlots[0], cart.nametableSlots[3]) << int(c.code);
        } else {
            EXPECT_EQ(cart.nametableSlots[0], cart.nametableSlots[c.slotMatchingSlot0]) << int(c.code);
            // Slot 3 shows the other nametable in both two-screen layouts, which tells them apart
            // from one-screen.
            EXPECT_NE(cart.nametableSlots[0], cart.nametableSlots[3]) << int(c.code);
        }
    }
}

TEST_F(MapperFrameworkTest, FourScreenCartridgesIgnoreMirroringWrites) {
    LoadMapper100(0x08);
    EXPECT_EQ(old.mirroring, 2);
    uint8_t* slots[4];
    // Code 2 stands for four-screen. The slot pointers are copied before the calls, so the
    // comparison below proves that no slot moved, not just that the code stayed.
    memcpy(slots, cart.nametableSlots, sizeof slots);
    OldSetMirroring(0);
    OldSetMirroringInverted(0);
    EXPECT_EQ(old.mirroring, 2);
    EXPECT_EQ(memcmp(slots, cart.nametableSlots, sizeof slots), 0);
    EXPECT_EQ(cart.nametableSlots[2], old.memory.nametableRam);
    EXPECT_EQ(cart.nametableSlots[3], old.memory.nametableRam + 0x400);
}

TEST_F(MapperFrameworkTest, PowerClearsTheBlockExceptBatteryBackedWorkRam) {
    struct Case {
        const char* what;
        uint8_t flags6;
        uint8_t workRamAfterPower;
    };
    const Case kCases[] = {
        {"battery", 0x02, 0x11},
        {"no battery", 0x00, 0x00},
    };
    for (const Case& c : kCases) {
        // A CHR count of 0 puts the CHR RAM to use, so its clearing can be checked along with the
        // rest. The battery changes the result for the work RAM alone.
        LoadMapper100(c.flags6, 0);
        CpuWrite(0x6000, 0x11);
        CpuWrite(0x7FFF, 0x11);
        old.memory.extraRam[0] = 0x22;
        old.memory.chrRam[0x1FFF] = 0x33;
        old.memory.mapperBytes[31] = 0x44;
        old.irqCounter = 5;
        old.irqLatch = 6;
        old.irqEnable = 1;
        old.chrBankList[3] = 0x1234;  // outside the block: kept
        OldSetOneScreen(1);           // outside the block: kept
        PowerMachine();
        EXPECT_EQ(CpuRead(0x6000), c.workRamAfterPower) << c.what;
        EXPECT_EQ(CpuRead(0x7FFF), c.workRamAfterPower) << c.what;
        EXPECT_EQ(old.memory.extraRam[0], 0) << c.what;
        EXPECT_EQ(old.memory.chrRam[0x1FFF], 0) << c.what;
        EXPECT_EQ(old.memory.mapperBytes[31], 0) << c.what;
        EXPECT_EQ(old.irqCounter, 0) << c.what;
        EXPECT_EQ(old.irqLatch, 0) << c.what;
        EXPECT_EQ(old.irqEnable, 0) << c.what;
        EXPECT_EQ(old.chrBankList[3], 0x1234) << c.what;
        EXPECT_EQ(old.mirroring, 17) << c.what;
        UnloadGame();
    }
}

TEST_F(MapperFrameworkTest, BatteryAreasFollowTheRecord) {
    // The two areas have different sizes and slot 1 stays empty between them, so areas that were
    // swapped or moved up to close the gap would be noticed.
    uint8_t first[4], third[2];
    CartRecord record{};
    record.saveRam[0] = first;
    record.saveRamSize[0] = sizeof first;
    record.saveRam[2] = third;
    record.saveRamSize[2] = sizeof third;
    record.hasBattery = 1;
    BatteryAreas areas = CartBatteryAreas(record);
    EXPECT_TRUE(areas.hasBattery);
    EXPECT_EQ(areas.saveRam[0], first);
    EXPECT_EQ(areas.saveRamSize[0], 4u);
    EXPECT_EQ(areas.saveRam[1], nullptr);
    EXPECT_EQ(areas.saveRam[2], third);
    EXPECT_EQ(areas.saveRamSize[2], 2u);
}

}  // namespace
