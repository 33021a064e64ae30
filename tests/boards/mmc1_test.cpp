// The MMC1 family on synthetic images: iNES 1, 105 and 155 through the iNES loader, and the
// S*ROM boards started the way a UNIF loader starts them.
#include "boards/mmc1.h"

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "board_harness.h"
#include "core/alloc.h"
#include "ines_image.h"

namespace {

using namespace board_harness;

// Register windows; the fifth serial write's address picks one.
constexpr uint16_t kControl = 0x8000;
// Each window is 8 KiB wide, so any address from $A000 to $BFFF reaches this register;
// SerialRegister checks that with $BFFF and $DFFF.
constexpr uint16_t kChr0 = 0xA000;
constexpr uint16_t kChr1 = 0xC000;
constexpr uint16_t kPrg = 0xE000;

// The five serial writes that load `value`, low bit first, the way games shift it out with LSR:
// bits above bit 0 carry the rest of the value and must not matter.
std::vector<Op> Serial(uint16_t address, uint8_t value) {
    std::vector<Op> ops;
    // Serial(kPrg, 5) writes 5, 2, 1, 0, 0, whose low bits are 1, 0, 1, 0, 0. Keep `value` to five
    // bits: one of $80 or more would have bit 7 set in the first write, and that resets the shift
    // register instead of loading it.
    for (int bit = 0; bit < 5; ++bit) ops.push_back(W(address, static_cast<uint8_t>(value >> bit)));
    return ops;
}

// Joins sequences in order. A single operation such as Power() has to be put in braces to become a
// sequence of its own.
std::vector<Op> Then(std::initializer_list<std::vector<Op>> parts) {
    std::vector<Op> ops;
    for (const std::vector<Op>& part : parts) ops.insert(ops.end(), part.begin(), part.end());
    return ops;
}

// 256 KiB of PRG are 16 KiB banks 0-15, or 8 KiB banks 0-31, so the fixed last bank shows up as 30
// and 31 in the expectations. 128 KiB of CHR are 4 KiB banks 0-31.
constexpr Board kMmc1{.mapper = 1, .prgKiB = 256, .chrKiB = 128};
constexpr Board kMmc1ChrRam{.mapper = 1, .prgKiB = 256, .chrKiB = 0};
constexpr Board kSurom{.mapper = 1, .prgKiB = 512, .chrKiB = 0};
constexpr Board kEvent{.mapper = 105, .prgKiB = 256, .chrKiB = 0};

// 8 KiB PRG banks at $6000-$FFFF with work RAM at $6000.
constexpr std::array<int, 5> Prg(int a, int b, int c, int d) {
    return {kRam, a, b, c, d};
}
// 1 KiB pages of two 4 KiB CHR banks.
constexpr std::array<int, 8> Chr4(int low, int high) {
    // A 4 KiB bank number times four is its first 1 KiB page: Chr4(5, 10) is pages 20-23 and
    // 40-43.
    return {low * 4, low * 4 + 1, low * 4 + 2, low * 4 + 3, high * 4, high * 4 + 1, high * 4 + 2, high * 4 + 3};
}
constexpr std::array<int, 8> Chr8(int bank) {
    // An 8 KiB bank is two neighbouring 4 KiB banks: Chr8(2) is Chr4(4, 5), pages 16-23.
    return Chr4(bank * 2, bank * 2 + 1);
}
// The same layout as Chr4, but Ram() marks the pages as CHR RAM, so CHR ROM pages with equal
// numbers do not match.
constexpr std::array<int, 8> ChrRam4(int low, int high) {
    return {Ram(low * 4),  Ram(low * 4 + 1),  Ram(low * 4 + 2),  Ram(low * 4 + 3),
            Ram(high * 4), Ram(high * 4 + 1), Ram(high * 4 + 2), Ram(high * 4 + 3)};
}

// The registered state field of this tag and size, or null.
const StateField* Registered(const char* tag, uint32_t size) {
    // The lookup gets a four-byte tag, so a shorter one is padded with zeros. The strnlen bound
    // keeps the copy inside the buffer and leaves out the terminator of a four-letter tag.
    char padded[4] = {};
    memcpy(padded, tag, strnlen(tag, 4));
    return FindStateField(GameStateFields(), padded, size);
}

class Mmc1Test : public BoardHarness {
  protected:
    // An iNES image whose CRC-32 (of PRG and CHR, as the loader computes it) is `crc`.
    bool LoadWithCrc(const Board& board, uint32_t crc) {
        if (gameInfo) UnloadGame();
        std::vector<uint8_t> bytes = ImageBytes(board);
        // Offset 16 skips the iNES header, which is not part of the checksum. The image is altered
        // until its CRC matches, so a test must not rely on every ROM byte being the usual
        // pattern.
        test_support::ForceCrc32(bytes, 16, crc);
        test_support::WriteWholeFile(directory_.File("game.nes"), bytes);
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File("game.nes").c_str());
        loaderOutput_ = testing::internal::GetCapturedStdout();
        return game != nullptr;
    }

    // What a UNIF loader does for a board (there is no UNIF loader yet): the ROM chunks as PRG
    // chip 0 and, when there is one, CHR chip 0; a cleared record with the file's battery flag;
    // the board's init; power-on. The ROM arrives through an iNES image of the same sizes whose
    // own board is closed and whose state fields are dropped first.
    bool LoadUnif(const char* name, const Board& image) {
        // The order matters: the iNES board is closed while its record still holds the close
        // callback, then the record, the state fields and the restore hook are emptied, and only
        // then does the UNIF board's init fill them. Returns false for an unknown name, a failed
        // load or a failed init.
        const BoardInfo* info = FindUnifBoard(name);
        if (!info) return false;
        Board asMapper1 = image;
        asMapper1.mapper = 1;
        if (!Load(asMapper1)) return false;
        CartRecord& record = Ines::ines.record;
        if (record.close) record.close();
        // Empties PRG chip 16 after the close, so that the UNIF board does not start with what the
        // iNES board had registered there.
        SetupPrgChip(16, nullptr, 0, false);
        record = {};
        record.hasBattery = (image.flags6 & Ines::kBattery) ? 1 : 0;
        // Without this, Registered() could find the fields of the closed iNES board and a test
        // would pass on them.
        ResetStateFields(nullptr, nullptr);
        StateRestoreHook = nullptr;
        if (!info->init(&record)) return false;
        PowerMachine();
        return true;
    }

    // The UNIF counterpart of Run(): the board comes up through LoadUnif(), then the operations
    // run and the expectation is checked. It stops at the first fatal failure, because the later
    // steps would only add confusing messages.
    void RunUnif(const char* name, const Case& c) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadUnif(name, c.board)) << name;
        for (const Op& op : c.ops) {
            Apply(op);
            if (HasFatalFailure()) return;
        }
        Check(c.name, c.expect);
    }

    void Do(const std::vector<Op>& ops) {
        for (const Op& op : ops) Apply(op);
    }

    // Lists whatever is in the save directory, so a test can check the number of files as well as
    // their contents.
    std::vector<std::filesystem::path> BatteryFiles() {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.File("sav")))
            files.push_back(entry.path());
        return files;
    }
};

TEST_F(Mmc1Test, PowerState) {
    // In the reset case, control $02 means 32 KiB PRG mode, 8 KiB CHR mode and vertical mirroring.
    // PRG bank 6 loses its low bit and gives 8 KiB banks 12-15, and CHR bank 5 is halved to 2. The
    // power case runs the same writes and must lose them.
    const Case kCases[] = {
        // The header says vertical; control $1F makes it horizontal.
        {"last 16 KiB at $C000, 4 KiB CHR banks 0 and 0, horizontal",
         {.mapper = 1, .prgKiB = 256, .chrKiB = 128, .flags6 = Ines::kVerticalMirroring},
         {},
         {.prg = Prg(0, 1, 30, 31), .chr = Chr4(0, 0), .nametables = "AABB", .irq = 0}},
        {"power-on after writes goes back to the power state",
         kMmc1,
         Then({Serial(kControl, 0x02), Serial(kChr0, 5), Serial(kPrg, 6), {Power()}}),
         {.prg = Prg(0, 1, 30, 31), .chr = Chr4(0, 0), .nametables = "AABB"}},
        {"a console reset keeps the registers",
         kMmc1,
         Then({Serial(kControl, 0x02), Serial(kChr0, 5), Serial(kPrg, 6), {Reset()}}),
         {.prg = Prg(12, 13, 14, 15), .chr = Chr8(2), .nametables = "ABAB"}},
        {"CHR RAM image: the loader's 8 KiB, 4 KiB bank 0 twice",
         kMmc1ChrRam,
         {},
         {.prg = Prg(0, 1, 30, 31), .chr = ChrRam4(0, 0)}},
        {"iNES 155 powers up the same", {.mapper = 155, .prgKiB = 128, .chrKiB = 64}, {}, {.prg = Prg(0, 1, 14, 15)}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc1Test, PrgChrAndMirroringModes) {
    // Control bits 0-1 are the mirroring, bits 2-3 the PRG mode and bit 4 the CHR mode. In 32 KiB
    // mode PRG 5 is 16 KiB bank 4, so 8-11. On 128 KiB, bank 13 wraps to 5, giving 10 and 11. On
    // 32 KiB of CHR, bank 9 wraps to 1 and $0F to 7.
    const Case kCases[] = {
        {"PRG mode 0: 32 KiB, bank bit 0 ignored",
         kMmc1,
         Then({Serial(kControl, 0x00), Serial(kPrg, 5)}),
         {.prg = Prg(8, 9, 10, 11)}},
        {"PRG mode 1: 32 KiB as well",
         kMmc1,
         Then({Serial(kControl, 0x04), Serial(kPrg, 7)}),
         {.prg = Prg(12, 13, 14, 15)}},
        {"PRG mode 2: first bank fixed at $8000",
         kMmc1,
         Then({Serial(kControl, 0x08), Serial(kPrg, 5)}),
         {.prg = Prg(0, 1, 10, 11)}},
        {"PRG mode 3: last bank fixed at $C000",
         kMmc1,
         Then({Serial(kControl, 0x0C), Serial(kPrg, 5)}),
         {.prg = Prg(10, 11, 30, 31)}},
        {"PRG bank wraps on a 128 KiB ROM",
         {.mapper = 1, .prgKiB = 128, .chrKiB = 128},
         Then({Serial(kControl, 0x0C), Serial(kPrg, 13)}),
         {.prg = Prg(10, 11, 14, 15)}},
        {"CHR 8 KiB mode: bank 0 halved, bank 1 unused",
         kMmc1,
         Then({Serial(kControl, 0x0C), Serial(kChr0, 5), Serial(kChr1, 9)}),
         {.chr = Chr8(2)}},
        {"CHR 4 KiB mode: two independent banks",
         kMmc1,
         Then({Serial(kControl, 0x1C), Serial(kChr0, 5), Serial(kChr1, 10)}),
         {.chr = Chr4(5, 10)}},
        {"CHR 4 KiB bank wraps on a 32 KiB CHR ROM",
         {.mapper = 1, .prgKiB = 128, .chrKiB = 32},
         Then({Serial(kControl, 0x1C), Serial(kChr0, 9), Serial(kChr1, 0x0F)}),
         {.chr = Chr4(1, 7)}},
        {"CHR 4 KiB mode on CHR RAM",
         kMmc1ChrRam,
         Then({Serial(kControl, 0x1C), Serial(kChr0, 1), Serial(kChr1, 0)}),
         {.chr = ChrRam4(1, 0)}},
        {"mirroring 0: one screen, first KiB", kMmc1, Serial(kControl, 0x0C), {.nametables = "AAAA"}},
        {"mirroring 1: one screen, second KiB", kMmc1, Serial(kControl, 0x0D), {.nametables = "BBBB"}},
        {"mirroring 2: vertical", kMmc1, Serial(kControl, 0x0E), {.nametables = "ABAB"}},
        {"mirroring 3: horizontal",
         kMmc1,
         Then({Serial(kControl, 0x0E), Serial(kControl, 0x0F)}),
         {.nametables = "AABB"}},
        {"a four-screen image keeps its nametables",
         {.mapper = 1, .prgKiB = 256, .chrKiB = 128, .flags6 = Ines::kFourScreen},
         Serial(kControl, 0x0C),
         {.nametables = "ABXX"}},
    };
    // The horizontal case goes through vertical first: horizontal is also the power-on setting, so
    // a lone write of it would pass even if it did nothing.
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc1Test, SerialRegister) {
    // Only the low bits enter the shift register, first write lowest. In the mixed-address case
    // they are 1, 0, 0, 0, 0 and the last write is at $FFFF, so PRG bank 1 is loaded and control
    // and CHR keep their power values.
    const Case kCases[] = {
        {"writes of 1, 0, 0, 0, 0 to $E000 select PRG bank 1",
         kMmc1,
         {W(0xE000, 1), W(0xE000, 0), W(0xE000, 0), W(0xE000, 0), W(0xE000, 0)},
         {.prg = Prg(2, 3, 30, 31)}},
        {"four writes change nothing",
         kMmc1,
         {W(kPrg, 1), W(kPrg, 1), W(kPrg, 1), W(kPrg, 1)},
         {.prg = Prg(0, 1, 30, 31)}},
        {"the fifth write's address picks the register",
         kMmc1,
         {W(0x8000, 1), W(0xA000, 0), W(0xC000, 0), W(0x9FFF, 0), W(0xFFFF, 0)},
         {.prg = Prg(2, 3, 30, 31), .chr = Chr4(0, 0), .nametables = "AABB"}},
        {"$BFFF is still CHR bank 0", kMmc1, Serial(0xBFFF, 3), {.chr = Chr4(3, 0)}},
        {"$C000-$DFFF is CHR bank 1", kMmc1, Serial(0xDFFF, 3), {.chr = Chr4(0, 3)}},
        {"bit 7 drops a half-shifted value",
         kMmc1,
         Then({{W(kPrg, 1), W(kPrg, 1), W(kPrg, 0x80)}, Serial(kPrg, 2)}),
         {.prg = Prg(4, 5, 30, 31)}},
        {"bit 7 sets PRG mode 3 and keeps mirroring and CHR mode",
         kMmc1,
         Then({Serial(kControl, 0x01), Serial(kPrg, 5), {W(kControl, 0x80)}}),
         {.prg = Prg(10, 11, 30, 31), .chr = Chr8(0), .nametables = "BBBB"}},
        {"bit 7 at any register address resets control",
         kMmc1,
         Then({Serial(kControl, 0x00), Serial(kPrg, 5), {W(kChr1, 0xFF)}}),
         {.prg = Prg(10, 11, 30, 31), .chr = Chr8(0)}},
        // INC $8000 on a value with bit 7 set: the second write is one cycle after the reset write.
        // Had it counted, the fourth of the next writes would load PRG bank 7.
        {"read-modify-write after a reset: the second write is ignored",
         kMmc1,
         {W(kControl, 0x80), Rmw(kControl, 0x01), W(kPrg, 1), W(kPrg, 1), W(kPrg, 0), W(kPrg, 0), W(kPrg, 0)},
         {.prg = Prg(6, 7, 30, 31)}},
        {"a write two cycles after the reset counts",
         kMmc1,
         {W(kControl, 0x80), Rmw(kControl, 0x00), Rmw(kPrg, 1), W(kPrg, 0), W(kPrg, 0), W(kPrg, 0), W(kPrg, 0)},
         {.prg = Prg(2, 3, 30, 31)}},
    };
    // In the bit 7 case the two ones must be gone. Had they stayed, the next three writes would
    // have completed 1, 1, 0, 1, 0, which is bank 11, 8 KiB banks 22 and 23. In the last case the
    // write that counts comes one cycle after an ignored write, so an ignored write does not block
    // the one that follows it.
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc1Test, OuterBankOf512KiBPrg) {
    // 512 KiB are 16 KiB banks 0-31, and bit 4 of CHR bank 0 adds 16 to the selected and the fixed
    // bank alike. PRG 2 becomes 18 (36 and 37), and the fixed 15 becomes 31 (62 and 63). In 32 KiB
    // mode PRG 4 becomes 20, which gives 40-43.
    const Case kCases[] = {
        {"lower half: fixed bank is 16 KiB bank 15", kSurom, Serial(kPrg, 2), {.prg = Prg(4, 5, 30, 31)}},
        {"CHR bank 0 bit 4 moves both windows, the fixed bank too",
         kSurom,
         Then({Serial(kChr0, 0x10), Serial(kPrg, 2)}),
         {.prg = Prg(36, 37, 62, 63)}},
        {"mode 2 in the upper half: its first bank at $8000",
         kSurom,
         Then({Serial(kControl, 0x08), Serial(kChr0, 0x10), Serial(kPrg, 3)}),
         {.prg = Prg(32, 33, 38, 39)}},
        {"32 KiB mode in the upper half",
         kSurom,
         Then({Serial(kControl, 0x00), Serial(kChr0, 0x10), Serial(kPrg, 4)}),
         {.prg = Prg(40, 41, 42, 43)}},
        {"8 KiB CHR mode uses the same bit",
         kSurom,
         Then({Serial(kControl, 0x0C), Serial(kChr0, 0x11), Serial(kPrg, 1)}),
         {.prg = Prg(34, 35, 62, 63)}},
        {"back to the lower half",
         kSurom,
         Then({Serial(kChr0, 0x10), Serial(kPrg, 1), Serial(kChr0, 0x00)}),
         {.prg = Prg(2, 3, 30, 31)}},
        {"a 256 KiB ROM has no upper half",
         kMmc1ChrRam,
         Then({Serial(kChr0, 0x10), Serial(kPrg, 2)}),
         {.prg = Prg(4, 5, 30, 31)}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(Mmc1Test, WorkRamDisable) {
    // PRG value $13 is the disable bit $10 together with bank 3, so the ROM still switches to 8
    // KiB banks 6 and 7 while $6000 reads as open bus.
    const Case kCases[] = {
        {"PRG bank bit 4 disables the work RAM: open bus",
         kMmc1,
         Serial(kPrg, 0x13),
         {.prg = {kOpenBus, 6, 7, 30, 31}}},
        {"clearing it enables the work RAM again",
         kMmc1,
         Then({Serial(kPrg, 0x10), Serial(kPrg, 0x00)}),
         {.prg = Prg(0, 1, 30, 31)}},
        {"iNES 155 ignores the disable bit",
         {.mapper = 155, .prgKiB = 256, .chrKiB = 128},
         Serial(kPrg, 0x13),
         {.prg = Prg(6, 7, 30, 31)}},
        {"iNES 105 honours it", kEvent, Serial(kPrg, 0x10), {.prg = {kOpenBus, kAny, kAny, kAny, kAny}}},
    };
    for (const Case& c : kCases) Run(c);

    // Writes while disabled are dropped.
    ASSERT_TRUE(Load(kMmc1));
    // The two values differ, so the final read tells whether the write made while disabled got
    // through. It also shows that disabling keeps the contents.
    CpuWrite(0x6123, 0x33);
    Do(Serial(kPrg, 0x10));
    CpuWrite(0x6123, 0x44);
    Do(Serial(kPrg, 0x00));
    EXPECT_EQ(CpuRead(0x6123), 0x33);
}

TEST_F(Mmc1Test, StateFieldsAndBatteryAreas) {
    // `loaderChrRam` is true for the images without CHR ROM, where "CHRR" has to be in the state.
    // `batteryBytes` can be 0 although the header has the battery flag, as for mapper 105.
    struct FieldCase {
        const char* name;
        Board board;
        uint32_t workRamBytes;
        bool loaderChrRam;
        int batteryBytes;  // 0: no battery area
    };
    const FieldCase kCases[] = {
        {"iNES 1", kMmc1, 8192, false, 0},
        {"iNES 1, battery", {.mapper = 1, .prgKiB = 128, .chrKiB = 0, .flags6 = Ines::kBattery}, 8192, true, 8192},
        {"iNES 155, battery", {.mapper = 155, .prgKiB = 128, .chrKiB = 8, .flags6 = Ines::kBattery}, 8192, false, 8192},
        {"iNES 105 has no battery",
         {.mapper = 105, .prgKiB = 256, .chrKiB = 0, .flags6 = Ines::kBattery},
         8192,
         true,
         0},
    };
    for (const FieldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board));
        EXPECT_NE(Registered("DREG", 4), nullptr);
        EXPECT_NE(Registered("LRST", 8), nullptr);
        const StateField* workRam = Registered("WRAM", c.workRamBytes);
        ASSERT_NE(workRam, nullptr);
        EXPECT_EQ(Registered("CHRR", 8192) != nullptr, c.loaderChrRam);
        const CartRecord& record = Ines::ines.record;
        EXPECT_EQ(record.saveRamSize[0], c.batteryBytes);
        // The battery area has to be the same memory as the "WRAM" state field and not a copy;
        // otherwise the save file and the save state could disagree.
        EXPECT_EQ(record.saveRam[0], c.batteryBytes ? workRam->data : nullptr);
        // This is what makes the registers outlast a console reset in PowerState; a reset callback
        // here would have to leave them alone.
        EXPECT_EQ(record.reset, nullptr) << "a console reset leaves the MMC1 alone";
    }
}

TEST_F(Mmc1Test, BatteryWorkRamSurvivesPowerAndIsSaved) {
    ASSERT_TRUE(Load({.mapper = 1, .prgKiB = 128, .chrKiB = 0, .flags6 = Ines::kBattery}));
    CpuWrite(0x6000, 0x42);
    CpuWrite(0x7FFF, 0x24);
    PowerMachine();
    EXPECT_EQ(CpuRead(0x6000), 0x42);
    // Unloading writes the battery file. The next load has to read it back, since the board gets
    // its work RAM anew.
    UnloadGame();
    std::vector<std::filesystem::path> files = BatteryFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), 8192u);

    ASSERT_TRUE(Load({.mapper = 1, .prgKiB = 128, .chrKiB = 0, .flags6 = Ines::kBattery}));
    EXPECT_EQ(CpuRead(0x6000), 0x42);
    EXPECT_EQ(CpuRead(0x7FFF), 0x24);

    // Without a battery the work RAM is cleared at every power-on and no file is written.
    ASSERT_TRUE(Load(kMmc1));  // unloading the battery game writes its file again
    std::filesystem::remove(files[0]);
    CpuWrite(0x6000, 0x42);
    PowerMachine();
    EXPECT_EQ(CpuRead(0x6000), 0x00);
    UnloadGame();
    // The old file was removed after the battery game had been unloaded, so any file found here
    // was written by the game without a battery.
    EXPECT_TRUE(BatteryFiles().empty());
}

TEST_F(Mmc1Test, SixteenKiBWorkRamForFiveGames) {
    // The loader picks these games by the checksum of the ROM data, so the images hold synthetic
    // data forced to the listed CRC.
    const uint32_t kCrcs[] = {0x2225c20f, 0x29449ba9, 0x2b11e0b0, 0x4642dda6, 0xc6182024};
    const Board kGame{.mapper = 1, .prgKiB = 256, .chrKiB = 0, .flags6 = Ines::kBattery};
    for (uint32_t crc : kCrcs) {
        SCOPED_TRACE(crc);
        ASSERT_TRUE(LoadWithCrc(kGame, crc));
        // Checks the forced checksum itself first: if it were wrong, the failures below would
        // point at the board instead of at the image.
        ASSERT_EQ(Ines::ines.crc32, crc);
        EXPECT_NE(loaderOutput_.find(" >8KB external WRAM present.  Use UNIF if you hack the ROM image.\n"),
                  std::string::npos);
        const StateField* workRam = Registered("WRAM", 16384);
        ASSERT_NE(workRam, nullptr);
        // The battery keeps the upper 8 KiB.
        EXPECT_EQ(Ines::ines.record.saveRam[0], static_cast<uint8_t*>(workRam->data) + 8192);
        EXPECT_EQ(Ines::ines.record.saveRamSize[0], 8192);
    }

    // The same image with another checksum must give 8 KiB and no message, which shows that the
    // checksum decides and not the sizes or the battery flag.
    ASSERT_TRUE(LoadWithCrc(kGame, 0x12345678));
    EXPECT_EQ(loaderOutput_.find(">8KB"), std::string::npos);
    EXPECT_NE(Registered("WRAM", 8192), nullptr);
    EXPECT_EQ(Registered("WRAM", 16384), nullptr);
}

TEST_F(Mmc1Test, SixteenKiBWorkRamHalves) {
    ASSERT_TRUE(LoadWithCrc({.mapper = 1, .prgKiB = 256, .chrKiB = 0, .flags6 = Ines::kBattery}, 0x2225c20f));
    struct Step {
        const char* name;
        std::vector<Op> ops;
        uint8_t write;  // 0: read only
        uint8_t expect;
    };
    // The steps run on one loaded game and build on each other, so their order matters. $11 marks
    // the lower half and $22 the upper. The fifth step writes only control: CHR bank 0 still holds
    // $10 from the step before, and the change to 4 KiB mode alone must switch the half.
    const Step kSteps[] = {
        {"power: lower half", {}, 0x11, 0x11},
        {"8 KiB CHR mode: bit 3 picks the upper half", Then({Serial(kControl, 0x0C), Serial(kChr0, 0x08)}), 0x22, 0x22},
        {"bit 3 clear: the lower half again", Serial(kChr0, 0x00), 0, 0x11},
        {"8 KiB CHR mode ignores bit 4", Serial(kChr0, 0x10), 0, 0x11},
        {"4 KiB CHR mode: bit 4 picks the upper half", Serial(kControl, 0x1C), 0, 0x22},
        {"4 KiB CHR mode ignores bit 3", Serial(kChr0, 0x08), 0, 0x11},
        {"the half is restored with the registers",
         Then({Serial(kChr0, 0x10), {SaveState()}, Serial(kChr0, 0x00), {LoadState()}}), 0, 0x22},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        Do(step.ops);
        // 0 stands for no write, so a step cannot write that value; the read then shows what an
        // earlier step stored.
        if (step.write) CpuWrite(0x6000, step.write);
        EXPECT_EQ(CpuRead(0x6000), step.expect);
    }

    // Power clears the lower half; the battery-backed upper half stays.
    PowerMachine();
    EXPECT_EQ(CpuRead(0x6000), 0x00);
    // Power-on goes back to 4 KiB CHR mode, where bit 3 has no say, so control is written again
    // before bit 3 can select the upper half.
    Do(Then({Serial(kControl, 0x0C), Serial(kChr0, 0x08)}));
    EXPECT_EQ(CpuRead(0x6000), 0x22);
    UnloadGame();
    std::vector<std::filesystem::path> files = BatteryFiles();
    ASSERT_EQ(files.size(), 1u);
    std::vector<uint8_t> saved = test_support::ReadWholeFile(files[0].string());
    ASSERT_EQ(saved.size(), 8192u);
    // The file has 8 KiB and begins with the byte from the upper half, so the lower half is not
    // saved.
    EXPECT_EQ(saved[0], 0x22);
}

TEST_F(Mmc1Test, Mapper105EventBoard) {
    // In 8 KiB CHR mode the CHR bank 0 register alone sets the board register. Power-on is in 4
    // KiB mode, where a later write to CHR bank 1 replaces that value, so most cases switch the
    // mode first.
    const std::vector<Op> kEightKiBChr = Serial(kControl, 0x0C);
    // Board value $04 has 2 in bits 1-2, so 32 KiB bank 2, 8-11; $06 gives bank 3, 12-15. With bit
    // 3 set the MMC1 bank counts from 16 KiB bank 8: PRG 2 becomes 10 (20 and 21) and the fixed
    // bank is 15 (30 and 31). In PRG mode 0, PRG 5 loses its low bit and becomes 12, so 24-27.
    const Case kCases[] = {
        {"power: first 32 KiB, 8 KiB CHR RAM, no IRQ",
         kEvent,
         {},
         {.prg = Prg(0, 1, 2, 3), .chr = ChrRam4(0, 1), .irq = 0}},
        {"board register bits 1-2 pick a 32 KiB bank of the first 128 KiB",
         kEvent,
         Then({kEightKiBChr, Serial(kChr0, 0x04)}),
         {.prg = Prg(8, 9, 10, 11)}},
        {"MMC1 PRG writes do not move it while bit 3 is clear",
         kEvent,
         Then({kEightKiBChr, Serial(kChr0, 0x06), Serial(kPrg, 2)}),
         {.prg = Prg(12, 13, 14, 15)}},
        {"4 KiB CHR mode: CHR bank 1 is the value that remains",
         kEvent,
         Then({Serial(kChr0, 0x04), Serial(kChr1, 0x02)}),
         {.prg = Prg(4, 5, 6, 7)}},
        {"bit 3: MMC1 banking in the upper 128 KiB",
         kEvent,
         Then({kEightKiBChr, Serial(kChr0, 0x08), Serial(kPrg, 2)}),
         {.prg = Prg(20, 21, 30, 31)}},
        {"bit 3 with PRG mode 0",
         kEvent,
         Then({Serial(kControl, 0x00), Serial(kChr0, 0x08), Serial(kPrg, 5)}),
         {.prg = Prg(24, 25, 26, 27)}},
        {"CHR stays the 8 KiB CHR RAM",
         kEvent,
         Then({Serial(kControl, 0x1C), Serial(kChr0, 0x01), Serial(kChr1, 0x03)}),
         {.chr = ChrRam4(0, 1)}},
        {"timer: no IRQ one cycle early", kEvent, {Cycles(0x21FFFFFF)}, {.irq = 0}},
        {"timer: IRQ when the counter reaches the switch setting", kEvent, {Cycles(0x21FFFFFF), Cycles(1)}, {.irq = 1}},
        {"bit 4 acknowledges the IRQ",
         kEvent,
         Then({{Cycles(0x22000000)}, kEightKiBChr, Serial(kChr0, 0x10)}),
         {.irq = 0}},
        {"bit 4 holds the counter at 0",
         kEvent,
         Then({{Cycles(0x21000000)},
               kEightKiBChr,
               Serial(kChr0, 0x10),
               {Cycles(0x30000000)},
               Serial(kChr0, 0x00),
               {Cycles(0x21FFFFFF)}}),
         {.irq = 0}},
        {"and counting restarts from 0 when it clears",
         kEvent,
         Then({{Cycles(0x21000000)},
               kEightKiBChr,
               Serial(kChr0, 0x10),
               Serial(kChr0, 0x00),
               {Cycles(0x21FFFFFF), Cycles(1)}}),
         {.irq = 1}},
    };
    // The counter fires at $22000000, one more than the $21FFFFFF that must stay quiet. In the
    // hold cases $21000000 cycles have already been counted, so if bit 4 did not clear them the
    // later $21FFFFFF would go far past the limit.
    for (const Case& c : kCases) Run(c);

    // After firing, the counter starts again from 0.
    ASSERT_TRUE(Load(kEvent));
    Apply(Cycles(0x22000000));
    ASSERT_EQ(IrqLine(), 1);
    // The line stays asserted until something releases it. Releasing it by hand, without a
    // register write, leaves the counter alone, so the second interrupt shows that the counter
    // went back to 0 by itself.
    IrqRelease(kIrqBoard);
    Apply(Cycles(0x21FFFFFF));
    EXPECT_EQ(IrqLine(), 0);
    Apply(Cycles(1));
    EXPECT_EQ(IrqLine(), 1);
}

TEST_F(Mmc1Test, SaveScrambleLoad) {
    // Writes all four registers with values unlike those the cases save. PRG $19 is bank 9 with
    // the work RAM disabled, so a restore that forgets $6000 would be noticed as well.
    const std::vector<Op> kScramble =
        Then({Serial(kControl, 0x0E), Serial(kChr0, 0x00), Serial(kChr1, 0x01), Serial(kPrg, 0x19)});
    // In the mid-sequence case 1 and 0 are in the shift register when the state is saved, and the
    // two ones after it must vanish on load. Three zeros then complete 1, 0, 0, 0, 0, PRG bank 1,
    // which is 2 and 3.
    const Case kCases[] = {
        {"iNES 1: PRG, CHR and mirroring come back",
         kMmc1,
         Then({Serial(kControl, 0x10),
               Serial(kChr0, 3),
               Serial(kChr1, 6),
               Serial(kPrg, 4),
               {SaveState()},
               kScramble,
               {LoadState()}}),
         {.prg = Prg(8, 9, 10, 11), .chr = Chr4(3, 6), .nametables = "AAAA"}},
        {"a state saved mid-sequence goes on with it",
         kMmc1,
         Then({{W(kPrg, 1), W(kPrg, 0), SaveState(), W(kPrg, 1), W(kPrg, 1), LoadState()},
               {W(kPrg, 0), W(kPrg, 0), W(kPrg, 0)}}),
         {.prg = Prg(2, 3, 30, 31)}},
        {"restore of a state saved between sequences starts a fresh one",
         kMmc1,
         Then({{SaveState(), W(kPrg, 1), W(kPrg, 1), W(kPrg, 1), LoadState()}, Serial(kPrg, 2)}),
         {.prg = Prg(4, 5, 30, 31)}},
        {"a reset just before the save does not drop the first write after the load",
         kMmc1,
         Then({{W(kControl, 0x80), SaveState(), LoadState(), Rmw(kPrg, 1)},
               {W(kPrg, 0), W(kPrg, 0), W(kPrg, 0), W(kPrg, 0)}}),
         {.prg = Prg(2, 3, 30, 31)}},
        {"512 KiB: the outer bank comes back",
         kSurom,
         Then({Serial(kChr0, 0x10), Serial(kPrg, 1), {SaveState()}, kScramble, {LoadState()}}),
         {.prg = Prg(34, 35, 62, 63)}},
        {"disabled work RAM stays disabled",
         kMmc1,
         Then({Serial(kPrg, 0x10), {SaveState()}, Serial(kPrg, 0x00), {LoadState()}}),
         {.prg = {kOpenBus, 0, 1, 30, 31}}},
        {"iNES 105: the board register is rebuilt from the CHR registers",
         kEvent,
         Then({Serial(kControl, 0x0C), Serial(kChr0, 0x04), {SaveState()}, Serial(kChr0, 0x08), {LoadState()}}),
         {.prg = Prg(8, 9, 10, 11)}},
        {"iNES 105 in MMC1 mode",
         kEvent,
         Then({Serial(kControl, 0x0C),
               Serial(kChr0, 0x08),
               Serial(kPrg, 3),
               {SaveState()},
               Serial(kChr0, 0x00),
               {LoadState()}}),
         {.prg = Prg(22, 23, 30, 31)}},
    };
    // In the case with a reset before the save, the first write after the load comes one cycle
    // later and would be dropped if the time of the reset still counted. Four writes would then be
    // left and PRG would stay at bank 0, not 1.
    for (const Case& c : kCases) Run(c);

    // Work RAM contents are in the state.
    ASSERT_TRUE(Load(kMmc1));
    // The byte is overwritten between save and load, so finding $5A again means that it came from
    // the state.
    CpuWrite(0x6ABC, 0x5A);
    Apply(SaveState());
    CpuWrite(0x6ABC, 0x00);
    Apply(LoadState());
    EXPECT_EQ(CpuRead(0x6ABC), 0x5A);
}

// A state without the shift state (an older file) leaves "SHFT" as the last save or load left it:
// cleared, so the serial sequence starts afresh.
TEST_F(Mmc1Test, StateWithoutTheShiftStateStartsAFreshSequence) {
    ASSERT_TRUE(Load(kMmc1));
    ASSERT_NE(Registered("SHFT", 2), nullptr);
    for (const Op& op : {W(kPrg, 1), W(kPrg, 1)}) Apply(op);
    ASSERT_NE(StateRestoreHook, nullptr);
    // Calling the hook directly plays a load that changed no field. The two ones written before
    // must not count: with them, Serial(kPrg, 2) would load bank 11 (22 and 23) after its third
    // write instead of bank 2 (4 and 5).
    StateRestoreHook(101);
    for (const Op& op : Serial(kPrg, 2)) Apply(op);
    Check("fresh sequence", {.prg = Prg(4, 5, 30, 31)});
}

// Mapper 105's timer counts on from where the state was saved.
TEST_F(Mmc1Test, EventTimerComesBackWithTheState) {
    ASSERT_TRUE(Load(kEvent));
    const StateField* counter = Registered("EVCN", 4);
    ASSERT_NE(counter, nullptr);
    // The stored size carries a flag bit beside the byte count. Registered() found the field by 4
    // alone, so the lookup leaves that flag out of the comparison.
    EXPECT_EQ(counter->size, 4 | kStateMultiByte);
    // Stops $100 cycles short of the limit of $22000000, so after the load $200 more are enough to
    // fire.
    Apply(Cycles(0x21FFFF00));
    Apply(SaveState());
    Apply(Cycles(0x1000));  // past the limit: the IRQ fires and the count starts again
    ASSERT_EQ(IrqLine(), 1);
    // Without the release the line would still be high from the first interrupt, and the last
    // check would pass whether or not the counter came back.
    IrqRelease(kIrqBoard);
    Apply(LoadState());
    uint32_t restored;
    memcpy(&restored, counter->data, sizeof restored);
    EXPECT_EQ(restored, 0x21FFFF00u);
    // If the load had left the counter alone, it would stand at $F00, the rest of the $1000 cycles
    // after firing, and $200 more would not fire.
    Apply(Cycles(0x200));
    EXPECT_EQ(IrqLine(), 1);
}

TEST_F(Mmc1Test, RestoredRegistersOutOfRangeAreMasked) {
    ASSERT_TRUE(Load(kMmc1));
    const StateField* registers = Registered("DREG", 4);
    ASSERT_NE(registers, nullptr);
    // Writing into the registered memory and calling the hook does what a load of a state with
    // these bytes would do. Masked to five bits, $FF is $1F.
    memset(registers->data, 0xFF, 4);
    ASSERT_NE(StateRestoreHook, nullptr);
    StateRestoreHook(101);
    // As if all four were $1F: mode 3, 4 KiB CHR, bank 15 of the (absent) upper half, work RAM off.
    Check("registers $FF", {.prg = {kOpenBus, 30, 31, 30, 31}, .chr = Chr4(31, 31), .nametables = "AABB"});
    // The mask is written back to the register and not just applied while mapping, so the next
    // state saved holds a value in range.
    EXPECT_EQ(static_cast<uint8_t*>(registers->data)[3], 0x1F);
}

struct UnifCase {
    const char* board;
    bool chrRom;
    uint32_t workRamBytes;  // 0: nothing at $6000
    bool battery;           // with the file's battery flag set
};

TEST_F(Mmc1Test, UnifBoards) {
    const UnifCase kCases[] = {
        {"SAROM", true, 8192, true},   {"SBROM", true, 0, false},  {"SCROM", true, 0, false},
        {"SEROM", true, 0, false},     {"SGROM", false, 0, false}, {"SKROM", true, 8192, true},
        {"SLROM", true, 0, false},     {"SL1ROM", true, 0, false}, {"SNROM", false, 8192, true},
        {"SOROM", false, 16384, true},
    };
    for (const UnifCase& u : kCases) {
        SCOPED_TRACE(u.board);
        // The battery flag is set for every board here, so the `battery` column tells whether the
        // board itself makes use of it.
        Board image{.mapper = 1, .prgKiB = 256, .chrKiB = u.chrRom ? 64 : 0, .flags6 = Ines::kBattery};
        std::array<int, 5> prg = {u.workRamBytes ? kRam : kOpenBus, 4, 5, 30, 31};
        // CHR ROM takes banks 3 and 2 as written. The 8 KiB of CHR RAM have only two 4 KiB banks,
        // so 3 wraps to 1 and 2 to 0.
        std::array<int, 8> chr = u.chrRom ? Chr4(3, 2) : ChrRam4(1, 0);
        // Control $1C means one-screen mirroring on the first KiB, PRG mode 3 and 4 KiB CHR banks.
        // PRG bank 2 therefore shows as 8 KiB banks 4 and 5, with the last 16 KiB fixed at $C000.
        std::vector<Op> ops = Then({Serial(kControl, 0x1C), Serial(kChr0, 3), Serial(kChr1, 2), Serial(kPrg, 2)});
        RunUnif(u.board, {u.board, image, ops, {.prg = prg, .chr = chr, .nametables = "AAAA"}});
        if (HasFatalFailure()) return;

        EXPECT_NE(Registered("DREG", 4), nullptr);
        EXPECT_NE(Registered("LRST", 8), nullptr);
        if (u.workRamBytes) {
            EXPECT_NE(Registered("WRAM", u.workRamBytes), nullptr);
        } else {
            // A board without work RAM must not register a field for it; this relies on LoadUnif()
            // having dropped the fields of the iNES board.
            EXPECT_EQ(Registered("WRAM", 8192), nullptr);
        }
        // The board's own CHR RAM, not one a loader supplied.
        EXPECT_EQ(Registered("CHRR", 8192) != nullptr, !u.chrRom);
        if (!u.chrRom) {
            // The iNES loader made CHR RAM for this image as well. Comparing the pointers shows
            // that CHR chip 0 is now the memory that the board's init allocated.
            EXPECT_NE(Cart::cart.chrChips[0].data, Ines::ines.chrRam);
        }
        const CartRecord& record = Ines::ines.record;
        EXPECT_EQ(record.saveRam[0] != nullptr, u.battery);
        // SOROM has 16 KiB of work RAM, yet its battery area is 8 KiB, like that of the other
        // battery boards.
        EXPECT_EQ(record.saveRamSize[0], u.battery ? 8192 : 0);
    }

    // Without the file's battery flag no board has a battery area.
    for (const char* name : {"SAROM", "SKROM", "SNROM", "SOROM"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(LoadUnif(name, {.mapper = 1, .prgKiB = 128, .chrKiB = 0}));
        EXPECT_EQ(Ines::ines.record.saveRam[0], nullptr);
    }
}

TEST_F(Mmc1Test, SoromChrRamAndWorkRamHalves) {
    // SOROM: its CHR RAM is writable through the PPU's pattern pages, and its work RAM halves work.
    ASSERT_TRUE(LoadUnif("SOROM", {.mapper = 1, .prgKiB = 256, .chrKiB = 0}));
    EXPECT_EQ(Cart::cart.patternWritable, 0xFF);
    CpuWrite(0x6000, 0x11);
    Do(Then({Serial(kControl, 0x0C), Serial(kChr0, 0x08)}));
    // The upper half reads 0 because power-on cleared it, not the $11 just written to the lower
    // half, so the two halves are separate memory. The last read shows that the write of $22 left
    // the lower half alone.
    EXPECT_EQ(CpuRead(0x6000), 0x00);
    CpuWrite(0x6000, 0x22);
    Do(Serial(kChr0, 0x00));
    EXPECT_EQ(CpuRead(0x6000), 0x11);
}

TEST_F(Mmc1Test, AllocationFailureFreesAndReports) {
    struct FailCase {
        const char* board;
        int failingAllocation;  // counted from the init's first
    };
    // SOROM fails once at its first and once at its second allocation, so the path with nothing to
    // free and the path with one block to free are both taken.
    const FailCase kCases[] = {{"SOROM", 1}, {"SOROM", 2}, {"SGROM", 1}, {"SNROM", 2}};
    for (const FailCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.board << " allocation " << c.failingAllocation);
        ASSERT_TRUE(Load({.mapper = 1, .prgKiB = 128, .chrKiB = 0}));
        CartRecord& record = Ines::ines.record;
        // Closes the iNES board and empties the record and the field list, so whatever the checks
        // find afterwards was left by the failing init.
        record.close();
        record = {};
        ResetStateFields(nullptr, nullptr);
        FailAllocationAfter(c.failingAllocation);
        testing::internal::CaptureStdout();
        int result = FindUnifBoard(c.board)->init(&record);
        std::string output = testing::internal::GetCapturedStdout();
        // Switched off before the checks, so that later allocations in this test and the next load
        // are not hit.
        FailAllocationAfter(0);
        EXPECT_EQ(result, 0);
        EXPECT_NE(output.find("Error allocating memory!"), std::string::npos);
        EXPECT_EQ(GameStateFields()->data, nullptr) << "no field registered";
        EXPECT_EQ(record.saveRam[0], nullptr);
        // Anything allocated before the failure is freed (the leak checker sees the rest).
        UnloadGame();
    }
}

}  // namespace
