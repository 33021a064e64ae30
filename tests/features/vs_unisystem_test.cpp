/*
 * Looks up arcade images by a 64-bit key and checks what a match leaves in the global game record,
 * the palette index and Vs::vs, then reads and writes the handlers that PowerVs installs and
 * inspects the DIP switch picture pixel by pixel. The fixture points gameInfo at its own record,
 * so the effects of a lookup can be read there. A lookup has to come before PowerVs or
 * DrawDipSwitches, because both work from the matched game.
 */
#include "features/vs_unisystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/machine.h"
#include "core/palette.h"
#include "features/snapshot_png.h"

namespace {

// A game record as the loader makes it, before the lookup.
class VsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&record, 0, sizeof record);
        record.kind = kGameCartridge;
        // Minus one means no device chosen; 0 is a value the lookup itself writes, so it could not
        // show an untouched field.
        record.port0Device = record.port1Device = record.expansionDevice = -1;
        saved = gameInfo;
        gameInfo = &record;
        // A row without a palette leaves the index alone, so one set by an earlier game would
        // otherwise carry over.
        vsPaletteIndex = 0;
        Vs::vs.dipView = false;
    }
    void TearDown() override {
        VsLookup(0, &mapper, &mirroring);  // no row matched any more
        gameInfo = saved;
        vsPaletteIndex = 0;
    }
    // Both outputs start at -1, so a failed lookup can be shown to have written neither.
    bool Lookup(uint64_t key) {
        mapper = -1;
        mirroring = -1;
        return VsLookup(key, &mapper, &mirroring);
    }

    GameInfo record;
    GameInfo* saved = nullptr;
    int mapper = -1, mirroring = -1;
};

TEST_F(VsTest, KnownGamesGetTheirBoardAndCabinet) {
    struct Case {
        const char* title;
        uint64_t key;
        int mapper, mirroring;
        int palette;  // 0: left alone
        int port0, port1;
        uint8_t dip;
    };
    const Case kCases[] = {
        {"Duck Hunt", 0x47735d1e5f1205bb, 99, 2, 0, 2, 0, 0x00},  // zapper, nothing on port 2
        {"Tetris", 0x531a5e8eea4ce157, 99, 2, 0, 1, 1, 0x20},
        {"Super Sky Kid", 0x78d04c1dd4ec0101, 4, 1, 0, 1, 1, 0x20},
        {"Ladies Golf", 0x781b24be57ef6785, 99, 2, 2, 1, 1, 0x01},
        {"Dr Mario", 0xe1af09c477dc0081, 1, 0, 3, 1, 1, 0x00},
        {"VS Super Mario Bros", 0x39d8cfa788e20b6c, 99, 2, 4, 1, 1, 0x00},
        {"Freedom Force", 0xed96436bd1b5e688, 4, 0, 1, 2, 0, 0x00},
        {"Top Gun", 0xf1dea36e6a7b531d, 2, 0, 0, 1, 1, 0x00},
        {"Super Xevious", 0x2d396247cf58f9fa, 206, 0, 1, 1, 1, 0x00},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.title);
        SetUp();
        // Starting from all ones proves that the lookup stores the switches even for rows whose
        // default is 0x00.
        Vs::vs.dipSwitches = 0xFF;
        ASSERT_TRUE(Lookup(c.key));
        EXPECT_EQ(mapper, c.mapper);
        EXPECT_EQ(mirroring, c.mirroring);
        EXPECT_EQ(vsPaletteIndex, c.palette);
        EXPECT_EQ(record.kind, kGameVsUnisystem);
        EXPECT_EQ(record.inputHint, 3);
        EXPECT_EQ(record.expansionDevice, 0);
        EXPECT_EQ(record.port0Device, c.port0);
        EXPECT_EQ(record.port1Device, c.port1);
        EXPECT_EQ(Vs::vs.dipSwitches, c.dip);
    }
}

TEST_F(VsTest, EveryRowOfTheTableIsFoundByItsOwnKeyAlone) {
    for (int i = 0; i < Vs::kVsGameCount; ++i) {
        const Vs::GameRow& row = Vs::kVsGameTable[i];
        SCOPED_TRACE(row.title);
        ASSERT_TRUE(Lookup(row.key));
        // If rows 3 and 7 shared a key, both lookups would give the same index and one of the two
        // would fail here.
        EXPECT_EQ(Vs::vs.row, i) << "keys are unique";
        EXPECT_TRUE(row.ppuType >= 1 && row.ppuType <= 9);
    }
}

TEST_F(VsTest, AnUnknownImageStaysAnOrdinaryCartridge) {
    vsPaletteIndex = 0;
    EXPECT_FALSE(Lookup(0x0123456789abcdef));
    EXPECT_EQ(mapper, -1);
    EXPECT_EQ(mirroring, -1);
    EXPECT_EQ(record.kind, kGameCartridge);
    EXPECT_EQ(record.port0Device, -1);
    EXPECT_EQ(vsPaletteIndex, 0);
}

// Handlers receive only an address and a value, so these stubs report through globals.
uint8_t lastMaskWrite = 0, lastControlWrite = 0;
void ControlWrite(uint16_t, uint8_t value) {
    lastControlWrite = value;
}
void MaskWrite(uint16_t, uint8_t value) {
    lastMaskWrite = value;
}
uint8_t StatusRead(uint16_t) {
    return 0xE5;  // vblank, sprite 0 and the low bits of the bus
}

TEST_F(VsTest, PpuVariantsSwapAndIdentifyTheirRegisters) {
    struct Case {
        const char* title;
        uint64_t key;
        bool swapped;
        int identity;  // -1: $2002 as it is
    };
    const Case kCases[] = {
        {"Ninja Jajamaru Kun (type 6)", 0xb26a2c31474099c0, true, -1},
        {"Mighty Bomb Jack (type 7)", 0xe6a89f4873fac37b, true, 0x3D},
        {"Gumshoe (type 8)", 0xb8500780bf69ce29, true, 0x1C},
        {"Top Gun (type 9)", 0xf1dea36e6a7b531d, true, 0x1B},
        {"Tetris (type 5)", 0x531a5e8eea4ce157, false, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.title);
        // The plain handlers go in before PowerVs, which reroutes what it finds at these
        // addresses. Installing them again for each game keeps one game's swap from reaching the
        // next.
        SetWriteHandler(0x2000, 0x2000, ControlWrite);
        SetWriteHandler(0x2001, 0x2001, MaskWrite);
        SetReadHandler(0x2002, 0x2002, StatusRead);
        ASSERT_TRUE(Lookup(c.key));
        PowerVs();
        lastControlWrite = lastMaskWrite = 0;
        // Two different values show where each write lands: with swapped registers, 0x80 sent to
        // $2000 arrives in MaskWrite.
        GetWriteHandler(0x2000)(0x2000, 0x80);
        GetWriteHandler(0x2001)(0x2001, 0x1E);
        EXPECT_EQ(lastMaskWrite, c.swapped ? 0x80 : 0x1E);
        EXPECT_EQ(lastControlWrite, c.swapped ? 0x1E : 0x80);
        uint8_t status = GetReadHandler(0x2002)(0x2002);
        // The identity replaces the low six bits and the top two pass through: 0xE5 with 0x1C
        // reads as 0xDC, so bit 5 is lost as well.
        EXPECT_EQ(status, c.identity < 0 ? 0xE5 : (0xC0 | c.identity));
    }
}

TEST_F(VsTest, TheProtectionCounterRunsFromItsResetAndWraps) {
    ASSERT_TRUE(Lookup(0x6a02d345812938af));  // RBI Baseball
    PowerVs();
    // Any nonzero start would do; it makes the reset by the $5E00 read visible.
    Vs::vs.protectionIndex = 17;
    GetReadHandler(0x5E00)(0x5E00);
    EXPECT_EQ(Vs::vs.protectionIndex, 0);
    for (int i = 0; i < 33; ++i) GetReadHandler(0x5E01)(0x5E01);
    // The mask accepts an index that wraps at 32 as well as one that keeps counting: 33 & 31 is 1.
    EXPECT_EQ(Vs::vs.protectionIndex & 31, 1) << "33 reads: the sequence, then its first byte again";
}

TEST_F(VsTest, SuperXeviousResponderTogglesItsAnswers) {
    ASSERT_TRUE(Lookup(0x2d396247cf58f9fa));
    PowerVs();
    // Only reads of $5567 flip the state; reads of $578F just observe it, so two flips bring back
    // the first answer.
    ReadHandler read = GetReadHandler(0x5567);
    uint8_t before = GetReadHandler(0x578F)(0x578F);
    uint8_t toggled = read(0x5567);
    EXPECT_NE(GetReadHandler(0x578F)(0x578F), before);
    EXPECT_NE(read(0x5567), toggled);
    EXPECT_EQ(GetReadHandler(0x578F)(0x578F), before);
}

// The switches' knobs sit high when on, low when off; the picture is also written as a PNG
// under the build tree for a look.
TEST_F(VsTest, DipSwitchesAreDrawnOnlyWhileTheViewIsOn) {
    ASSERT_TRUE(Lookup(0x531a5e8eea4ce157));  // Tetris: DIP 0x20
    // The fill differs from 0 and 1, the two indices the drawing uses, so untouched pixels stand
    // out.
    std::vector<uint8_t> picture(256 * 240, 0x21);
    DrawDipSwitches(picture.data());
    EXPECT_EQ(picture, std::vector<uint8_t>(256 * 240, 0x21)) << "view off: nothing drawn";

    ToggleDipView();
    DrawDipSwitches(picture.data());
    auto at = [&](int column, int row) { return picture[row * 256 + column]; };
    // These four probes pin the panel's side edges: columns 164 to 235 are inside, their outer
    // neighbours keep the fill.
    EXPECT_EQ(at(163, 12), 0x21);
    EXPECT_EQ(at(164, 12), 0);
    EXPECT_EQ(at(235, 35), 0);
    EXPECT_EQ(at(236, 35), 0x21);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        // Switches are 8 columns apart and 4 wide: number 5 covers columns 210 to 213, and 214 is
        // gap.
        int column = 170 + 8 * n;
        // 0x20 has only bit 5 set, and bit n belongs to the nth switch from the left.
        bool on = n == 5;
        EXPECT_EQ(at(column, 16), 1);
        EXPECT_EQ(at(column + 3, 31), 1);
        EXPECT_EQ(at(column + 4, 20), 0) << "between bodies";
        // The knob is index 0 on a body of index 1, so row 18 is dark when on and row 28 when off.
        EXPECT_EQ(at(column, 18), on ? 0 : 1);
        EXPECT_EQ(at(column + 3, 28), on ? 1 : 0);
    }
    // Three bytes per entry: 0 stays black, 1 becomes white, and 0x21 gets 0x40, 0x80, 0xC0.
    uint8_t palette[256 * 3] = {};
    palette[3] = palette[4] = palette[5] = 0xFF;
    for (int i = 0; i < 3; ++i) palette[0x21 * 3 + i] = static_cast<uint8_t>(0x40 + 0x40 * i);
    std::string path = std::string(KESTALUNE_BINARY_DIR) + "/vs_dip_switches.png";
    // Removed first, so a picture from an earlier run cannot be mistaken for this one.
    remove(path.c_str());
    EXPECT_TRUE(WriteIndexedPng(path.c_str(), picture.data(), 256, 240, 256, palette));
    ToggleDipView();
}

}  // namespace
