// The output palette: base palette choice, emphasis, the NTSC colour model and its adjustment.
#include "core/palette.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/machine.h"
#include "media/game_path.h"
#include "test_support.h"

// Shown by the test framework when a colour differs.
static std::ostream& operator<<(std::ostream& out, const RgbColour& c) {
    // The casts make the channels print as numbers; a uint8_t would be written as a character.
    return out << '(' << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ')';
}

namespace {

using Palette::palette;

RgbColour received[256];
int sinkCalls[256];

// The assertions return from this function on failure, so a bad index is reported without writing
// outside the arrays. Counting calls separately from the stored colour lets tests tell an entry
// sent as black from one not sent at all.
void RecordingSink(int index, uint8_t red, uint8_t green, uint8_t blue) {
    ASSERT_GE(index, 0);
    ASSERT_LE(index, 255);
    received[index] = {red, green, blue};
    ++sinkCalls[index];
}

// Splits 0xRRGGBB by shifting and keeping the low byte: 0x8000F0 gives (128, 0, 240).
constexpr RgbColour Hex(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
}

// A game palette file whose colour i is (i, 2i, 255 - i).
std::vector<uint8_t> RampPaletteFile() {
    // Three bytes for each of 64 colours make 192. No channel wraps: 2i reaches 126 and 255 - i
    // goes down to 192. Colour 9 is (9, 18, 246), the value expected wherever the file wins.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i) {
        bytes.push_back(static_cast<uint8_t>(i));
        bytes.push_back(static_cast<uint8_t>(2 * i));
        bytes.push_back(static_cast<uint8_t>(255 - i));
    }
    return bytes;
}

// The palette module keeps its state in globals, so the fixture rebuilds a known state before each
// test and puts the machine's globals back afterwards. Tests start with an NTSC cartridge selected
// but no colours installed; the first call that selects a palette fills the output.
class PaletteTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(directory_.Path().empty());
        savedGameInfo_ = gameInfo;
        savedIsPal_ = isPal;
        std::filesystem::create_directory(directory_.File("gameinfo"));
        SetBaseDirectory(directory_.Path().c_str());
        // The palette file's name comes from the game's path: "roms/game.nes" leads to
        // gameinfo/game.pal under the base directory. The ROM itself need not exist.
        SplitGamePath("roms/game.nes");

        // Back to the start-up state, with no game so nothing is installed yet.
        gameInfo = nullptr;
        SetPaletteSink(nullptr);
        SetCustomPalette(nullptr, 0);
        SetNtscColour(0, 56, 72);
        palette.gamePaletteLoaded = false;
        palette.emphasis = 0;
        palette.adjustSetting = Palette::kAdjustNone;
        palette.adjustCountdown = 0;
        palette.hasBase = false;
        memset(palette.output, 0, sizeof palette.output);
        memset(palette.outputSet, 0, sizeof palette.outputSet);
        vsPaletteIndex = 0;
        memset(received, 0, sizeof received);
        memset(sinkCalls, 0, sizeof sinkCalls);

        game_ = {};
        game_.videoSystem = kVideoNtsc;
        game_.port0Device = game_.port1Device = game_.expansionDevice = -1;
        gameInfo = &game_;
        isPal = 0;
    }
    void TearDown() override {
        SetPaletteSink(nullptr);
        // game_ is a member of the fixture and dies with it, so the global pointer must stop
        // referring to it here.
        gameInfo = savedGameInfo_;
        isPal = savedIsPal_;
        SetBaseDirectory("");
    }
    void WritePaletteFile(const std::vector<uint8_t>& bytes) {
        test_support::WriteWholeFile(directory_.File("gameinfo/game.pal"), bytes);
    }
    // The 64 colours at $80-$BF.
    std::vector<RgbColour> BaseEntries() const {
        std::vector<RgbColour> colours;
        for (int i = 0; i < 64; ++i) colours.push_back(OutputPaletteEntry(0x80 + i));
        return colours;
    }

    test_support::TemporaryDirectory directory_;
    GameInfo game_;
    GameInfo* savedGameInfo_ = nullptr;
    uint8_t savedIsPal_ = 0;
};

// The rows fix the order of precedence. A palette file wins over everything, the NTSC model
// applies to cartridges in the NTSC region, and otherwise a built-in table is used, chosen by slot
// for VS. games. Entry $89 is colour 9 of the base palette, which differs between these sources.
TEST_F(PaletteTest, BaseChoiceFollowsFileThenNtscModelThenTable) {
    struct Case {
        const char* what;
        int kind;
        int pal;
        int ntsc;
        bool paletteFile;
        int vsSlot;
        RgbColour expected09;  // output entry $89
    };
    const Case kCases[] = {
        {"NTSC cartridge, model off", kGameCartridge, 0, 0, false, 0, Hex(0x004400)},
        {"NTSC cartridge, model on", kGameCartridge, 0, 1, false, 0, {28, 116, 0}},
        {"PAL cartridge, model on", kGameCartridge, 1, 1, false, 0, Hex(0x004400)},
        {"VS. game, model on, slot 1", kGameVsUnisystem, 0, 1, false, 1, Hex(0x747474)},
        {"VS. game, slot 2", kGameVsUnisystem, 0, 0, false, 2, Hex(0x8000F0)},
        {"file beats the model", kGameCartridge, 0, 1, true, 0, {9, 18, 246}},
        {"file beats the VS. palette", kGameVsUnisystem, 0, 1, true, 3, {9, 18, 246}},
        {"file on a PAL game", kGameCartridge, 1, 0, true, 0, {9, 18, 246}},
        {"slot out of range falls back to slot 0", kGameVsUnisystem, 0, 0, false, 9, Hex(0x004400)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Removed on each round so that a file written by an earlier row cannot decide a later
        // one.
        std::filesystem::remove(directory_.File("gameinfo/game.pal"));
        if (c.paletteFile) WritePaletteFile(RampPaletteFile());
        game_.kind = c.kind;
        isPal = static_cast<uint8_t>(c.pal);
        vsPaletteIndex = c.vsSlot;
        LoadGamePalette();
        EXPECT_EQ(palette.gamePaletteLoaded, c.paletteFile);
        // This call also installs the palette, even with the model off, so it has to follow
        // LoadGamePalette, which decides whether a file takes part.
        SetNtscColour(c.ntsc, 56, 72);
        EXPECT_EQ(OutputPaletteEntry(0x89), c.expected09);
    }
}

// Four bytes fill colour 0 and the red of colour 1, giving (40, 0, 0); whatever the file does not
// reach is zero. An empty file therefore yields an all-black palette instead of falling back to
// the built-in one. The long file has 200 bytes, and its last 8 must not disturb colour 63.
TEST_F(PaletteTest, ShortOrLongPaletteFileIsReadAsFarAs192Bytes) {
    std::vector<uint8_t> longFile = RampPaletteFile();
    longFile.insert(longFile.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int index;
        RgbColour expected;
    };
    const Case kCases[] = {
        {"first whole colour", {10, 20, 30, 40}, 0x80, {10, 20, 30}},
        {"cut colour keeps zeros", {10, 20, 30, 40}, 0x81, {40, 0, 0}},
        {"missing colours are black", {10, 20, 30, 40}, 0xBF, {0, 0, 0}},
        {"an empty file still counts", {}, 0x89, {0, 0, 0}},
        {"an empty file still counts, dimmed", {}, 0xC0, {0, 0, 0}},
        {"bytes past 192 are ignored", longFile, 0xBF, {63, 126, 192}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        WritePaletteFile(c.bytes);
        LoadGamePalette();
        EXPECT_TRUE(palette.gamePaletteLoaded);
        SelectPalette();
        EXPECT_EQ(OutputPaletteEntry(c.index), c.expected);
    }
}

// The second load finds no file and must clear the flag, or the next game would be shown in the
// previous game's colours. Entry $80 going back to the built-in grey shows that the old colours
// are gone as well.
TEST_F(PaletteTest, MissingPaletteFileClearsTheFlagOfThePreviousGame) {
    WritePaletteFile(RampPaletteFile());
    LoadGamePalette();
    ASSERT_TRUE(palette.gamePaletteLoaded);
    std::filesystem::remove(directory_.File("gameinfo/game.pal"));
    LoadGamePalette();
    EXPECT_FALSE(palette.gamePaletteLoaded);
    SelectPalette();
    EXPECT_EQ(OutputPaletteEntry(0x80), Hex(0x747474));
}

TEST_F(PaletteTest, VsSlotsAreDefaultPaletteColours) {
    struct Case {
        int slot;
        int index;
        RgbColour expected;  // the default palette's colour named in the slot's table
    };
    const Case kCases[] = {
        {1, 0x00, Hex(0xFCC4D8)}, {1, 0x06, Hex(0x000000)}, {1, 0x3E, Hex(0x887000)}, {2, 0x01, Hex(0xFC9838)},
        {2, 0x3F, Hex(0x747474)}, {3, 0x04, Hex(0x00A800)}, {3, 0x3F, Hex(0x183C5C)}, {4, 0x00, Hex(0x887000)},
        {4, 0x37, Hex(0x9CFCF0)}, {4, 0x3F, Hex(0x004400)},
    };
    game_.kind = kGameVsUnisystem;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " colour " << c.index);
        vsPaletteIndex = c.slot;
        SelectPalette();
        EXPECT_EQ(OutputPaletteEntry(0x80 + c.index), c.expected);
    }
}

TEST_F(PaletteTest, CustomPaletteReplacesSlotZero) {
    std::vector<RgbColour> user(64);
    // Red falls from 200 to 137 over the 64 entries and blue equals the index, so a shifted or
    // swapped colour is noticed.
    for (int i = 0; i < 64; ++i) user[i] = {static_cast<uint8_t>(200 - i), 7, static_cast<uint8_t>(i)};
    // The change shows without a SelectPalette call, because a game is present and the setter
    // reinstalls the base itself.
    SetCustomPalette(user.data(), 64);
    EXPECT_EQ(OutputPaletteEntry(0x80), (RgbColour{200, 7, 0}));
    EXPECT_EQ(OutputPaletteEntry(0xBF), (RgbColour{137, 7, 63}));

    SetCustomPalette(user.data(), 2);  // the colours after the list stay built in
    EXPECT_EQ(OutputPaletteEntry(0x81), (RgbColour{199, 7, 1}));
    EXPECT_EQ(OutputPaletteEntry(0x82), Hex(0x0000A8));

    SetCustomPalette(nullptr, 0);
    EXPECT_EQ(OutputPaletteEntry(0x80), Hex(0x747474));
    EXPECT_EQ(OutputPaletteEntry(0xBD), Hex(0xC4C4C4));
}

// Entries 0-6 are fixed overlay colours, and $C0-$FF repeat the base palette at three quarters of
// its brightness. For $C0, 116 times 0.75 is 87.
TEST_F(PaletteTest, OverlayColoursAndDimmedEntries) {
    struct Case {
        int index;
        RgbColour expected;
    };
    const Case kCases[] = {
        {0, {0, 0, 0}},          {1, {252, 252, 208}},  {2, {0, 0, 0}},       {3, {0, 48, 32}}, {4, {190, 0, 0}},
        {5, {224, 255, 224}},    {6, {255, 160, 160}},  {0xC0, {87, 87, 87}},  // 747474 times 0.75
        {0xE0, {189, 189, 189}}, {0xC1, {27, 18, 105}}, {0xFF, {0, 0, 0}},
    };
    SelectPalette();
    for (const Case& c : kCases) EXPECT_EQ(OutputPaletteEntry(c.index), c.expected) << "entry " << c.index;
}

// The result for colour n lands in entry $40 + n, leaving the base at $80 + n unchanged. Gains can
// exceed 1, so results are clamped: in the row for value 4, green and blue stop at 255.
TEST_F(PaletteTest, EmphasisScalesTheBaseIntoTheMiddleQuarter) {
    struct Case {
        int value;
        int colour;
        RgbColour expected;
    };
    const Case kCases[] = {
        {6, 0x20, {186, 248, 25}}, {6, 0x11, {0, 110, 23}},  {4, 0x20, {228, 255, 255}},  // blue gain above 1
        {1, 0x00, {143, 106, 86}}, {3, 0x11, {0, 109, 154}},
    };
    SelectPalette();
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "emphasis " << c.value << " colour " << c.colour);
        SetEmphasisPalette(c.value);
        EXPECT_EQ(OutputPaletteEntry(0x40 + c.colour), c.expected);
    }
}

// The gain is a fixed-point number with 15 fraction bits, and the shift truncates. A blue of 252
// gives 252 * 3309 = 833868, and shifting right by 15 leaves 25, as in the first row of the test
// above.
TEST_F(PaletteTest, EmphasisSixScalesEveryBlueBy3309) {
    SelectPalette();
    SetEmphasisPalette(6);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(OutputPaletteEntry(0x40 + i).blue, (OutputPaletteEntry(0x80 + i).blue * 3309) >> 15) << i;
}

TEST_F(PaletteTest, UnemphasizedFrameKeepsTheLastEmphasis) {
    SelectPalette();
    SetEmphasisPalette(3);
    std::vector<RgbColour> before;
    for (int i = 0x40; i < 0x80; ++i) before.push_back(OutputPaletteEntry(i));
    SetPaletteSink(RecordingSink);
    // Installing a sink replays the entries already set, so the counters are cleared after it;
    // what they show from here on comes from the emphasis calls.
    memset(sinkCalls, 0, sizeof sinkCalls);
    // Zero neither rebuilds the middle quarter nor replaces the remembered 3, which is why the
    // next call counts as the same value.
    SetEmphasisPalette(0);
    SetEmphasisPalette(3);  // same value again: nothing to rebuild
    for (int i = 0x40; i < 0x80; ++i) {
        EXPECT_EQ(OutputPaletteEntry(i), before[i - 0x40]) << i;
        EXPECT_EQ(sinkCalls[i], 0) << i;
    }
    // A new base palette is emphasized with the remembered value.
    SetNtscColour(1, 56, 72);
    EXPECT_EQ(OutputPaletteEntry(0x60), (RgbColour{255, 249, 166}));  // white of the model
}

// With no game there is no base to scale, so the call can just store the 6. SelectPalette applies
// it once a game exists, giving the same white as when the emphasis is set afterwards.
TEST_F(PaletteTest, EmphasisChosenWithoutAGameIsUsedByTheNext) {
    gameInfo = nullptr;
    SetEmphasisPalette(6);
    gameInfo = &game_;
    SelectPalette();
    EXPECT_EQ(OutputPaletteEntry(0x60), (RgbColour{186, 248, 25}));
}

TEST_F(PaletteTest, SinkReceivesExactlyWhatIsStored) {
    SetPaletteSink(RecordingSink);
    SetEmphasisPalette(2);
    SetNtscColour(1, 90, 30);
    for (int i = 0; i < 256; ++i) {
        // Entries 0-6 hold the overlay and $40-$FF the emphasized, base and dimmed colours; 7-$3F
        // are not assigned. The first loop accepts repeated calls, since several steps may rewrite
        // an entry.
        bool set = i < 7 || i >= 0x40;
        EXPECT_EQ(sinkCalls[i] > 0, set) << i;
        if (set) {
            EXPECT_EQ(received[i], OutputPaletteEntry(i)) << i;
        }
    }

    // A sink installed later is handed the entries already set, and nothing else.
    SetPaletteSink(nullptr);
    memset(received, 0, sizeof received);
    memset(sinkCalls, 0, sizeof sinkCalls);
    // Changed while no sink is installed, so the replay must deliver the current colours and not
    // those last sent. Each of the 199 set entries is expected exactly once.
    SetEmphasisPalette(5);
    SetPaletteSink(RecordingSink);
    for (int i = 0; i < 256; ++i) {
        bool set = i < 7 || i >= 0x40;
        EXPECT_EQ(sinkCalls[i], set ? 1 : 0) << i;
        if (set) {
            EXPECT_EQ(received[i], OutputPaletteEntry(i)) << i;
        }
    }
}

// Without a game, selecting a palette sends nothing. An NSF gets the seven overlay colours but no
// base, so the emphasis request has nothing to scale and $40-$FF stay unset.
TEST_F(PaletteTest, NsfAndNoGameInstallNoBasePalette) {
    SetPaletteSink(RecordingSink);
    gameInfo = nullptr;
    SelectPalette();
    for (int i = 0; i < 256; ++i) EXPECT_EQ(sinkCalls[i], 0) << i;

    gameInfo = &game_;
    game_.kind = kGameNsf;
    SetEmphasisPalette(4);
    SelectPalette();
    for (int i = 0; i < 256; ++i) EXPECT_EQ(sinkCalls[i], i < 7 ? 1 : 0) << i;
    EXPECT_EQ(received[1], (RgbColour{252, 252, 208}));
}

// Luma and colour are scaled by 256, truncated and clamped to 0-255: 0.24 * 256 is 61.44 and gives
// 61, while 1.0 gives 256 and is held at 255. Tint acts as the saturation and hue turns the angle.
// Column 1 is at 216 degrees with hue 72 and at 180 with hue 0, half a degree per step.
TEST_F(PaletteTest, NtscModelEntriesFromTheColourFormula) {
    struct Case {
        int tint, hue;
        int colour;
        RgbColour expected;
    };
    const Case kCases[] = {
        {56, 72, 0x00, {128, 128, 128}},  // column 0: luma 6/12, no colour
        {56, 72, 0x20, {255, 255, 255}},  // luma 1.0 gives 256, clamped
        {56, 72, 0x1D, {61, 61, 61}},     // column 13: 0.24
        {56, 72, 0x09, {28, 116, 0}},     // 336 degrees; blue below 0 clamps
        {56, 72, 0x01, {8, 90, 164}},     // 216 degrees
        {128, 0, 0x21, {186, 138, 255}},  // 180 degrees, full saturation; blue above 255 clamps
        {100, 20, 0x3A, {33, 255, 195}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "tint " << c.tint << " hue " << c.hue << " colour " << c.colour);
        SetNtscColour(1, c.tint, c.hue);
        EXPECT_EQ(OutputPaletteEntry(0x80 + c.colour), c.expected);
    }
}

TEST_F(PaletteTest, NtscModelGreyAndBlackColumns) {
    // The products are truncated, not rounded: 0.73 * 256 is 186.88 and gives 186.
    const uint8_t kGreyByRow[4] = {74, 115, 186, 230};  // 0.29, 0.45, 0.73, 0.9 of 256
    for (int hue : {0, 72, 128}) {
        // Tint 0 removes the colour part, so columns 1-12 collapse to their row's grey whatever
        // the hue is.
        SetNtscColour(1, 0, hue);
        for (int row = 0; row < 4; ++row) {
            for (int column = 1; column <= 12; ++column) {
                uint8_t grey = kGreyByRow[row];
                EXPECT_EQ(OutputPaletteEntry(0x80 + row * 16 + column), (RgbColour{grey, grey, grey}))
                    << "hue " << hue << " row " << row << " column " << column;
            }
        }
        for (int tint : {0, 56, 128}) {
            SetNtscColour(1, tint, hue);
            for (int row = 0; row < 4; ++row) {
                // The last two columns stay black at every tint and hue tried, so neither setting
                // may leak colour into them.
                for (int column : {14, 15}) {
                    EXPECT_EQ(OutputPaletteEntry(0x80 + row * 16 + column), (RgbColour{0, 0, 0}))
                        << "tint " << tint << " hue " << hue << " row " << row;
                }
            }
        }
    }
}

// Out-of-range values are stored clamped, not rejected: 500 and -3 read back as 128 and 0. The two
// settings are clamped independently.
TEST_F(PaletteTest, NtscSettingsAreClampedTo0Through128) {
    struct Case {
        int tint, hue;
        NtscColour expected;
    };
    const Case kCases[] = {{500, -3, {128, 0}}, {-1, 129, {0, 128}}, {0, 128, {0, 128}}, {56, 72, {56, 72}}};
    for (const Case& c : kCases) {
        SetNtscColour(1, c.tint, c.hue);
        NtscColour got = GetNtscColour();
        EXPECT_EQ(got.tint, c.expected.tint) << c.tint;
        EXPECT_EQ(got.hue, c.expected.hue) << c.hue;
    }
}

TEST_F(PaletteTest, AdjustmentStepsAndClamps) {
    struct Case {
        const char* what;
        bool hue;
        int start;
        int step;
        int expected;
    };
    const Case kCases[] = {
        {"tint up", false, 56, 1, 57},          {"tint down", false, 56, -1, 55},
        {"tint up at 128", false, 128, 1, 128}, {"tint down at 0", false, 0, -1, 0},
        {"hue up to 128", true, 127, 1, 128},   {"hue down at 0", true, 0, -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetNtscColour(1, c.hue ? 56 : c.start, c.hue ? c.start : 72);
        // Selecting a setting also starts its display, so the very next press already changes the
        // value instead of just bringing the bars up.
        c.hue ? SelectHueAdjust() : SelectTintAdjust();
        c.step > 0 ? AdjustNtscUp() : AdjustNtscDown();
        NtscColour got = GetNtscColour();
        EXPECT_EQ(c.hue ? got.hue : got.tint, c.expected);
        // The setting that was not selected must keep its starting value.
        EXPECT_EQ(c.hue ? got.tint : got.hue, c.hue ? 56 : 72);
    }
}

TEST_F(PaletteTest, AdjustmentRegeneratesTheModel) {
    SetNtscColour(1, 57, 72);
    RgbColour expected = OutputPaletteEntry(0x81);
    SetNtscColour(1, 56, 72);
    // Checks first that one tint step visibly changes this entry; otherwise the final comparison
    // would pass even if nothing was regenerated.
    ASSERT_FALSE(OutputPaletteEntry(0x81) == expected);
    SelectTintAdjust();
    AdjustNtscUp();
    EXPECT_EQ(OutputPaletteEntry(0x81), expected);
}

TEST_F(PaletteTest, FirstPressAfterTheDisplayTimedOutOnlyShowsIt) {
    SetNtscColour(1, 56, 72);
    SelectTintAdjust();
    // A null frame draws nothing but still counts one frame off the 360, so time can pass without
    // a buffer. After 359 calls one frame remains.
    for (int frame = 0; frame < 359; ++frame) DrawPaletteAdjustOverlay(nullptr);
    AdjustNtscUp();  // one frame left: still showing
    EXPECT_EQ(GetNtscColour().tint, 57);
    // These 360 calls run the display out. The next press brings it back and leaves the tint at
    // 57, and the press after that works normally.
    for (int frame = 0; frame < 360; ++frame) DrawPaletteAdjustOverlay(nullptr);
    AdjustNtscUp();
    EXPECT_EQ(GetNtscColour().tint, 57);
    AdjustNtscDown();
    EXPECT_EQ(GetNtscColour().tint, 56);
}

TEST_F(PaletteTest, AdjustmentOnlyWhereTheModelApplies) {
    struct Case {
        const char* what;
        int kind;
        int pal;
        int ntsc;
        bool select;
    };
    const Case kCases[] = {
        {"PAL region", kGameCartridge, 1, 1, true},
        {"VS. game", kGameVsUnisystem, 0, 1, true},
        {"NSF", kGameNsf, 0, 1, true},
        {"model off", kGameCartridge, 0, 0, true},
        {"nothing selected", kGameCartridge, 0, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The selection is global, so one left by an earlier row would spoil the "nothing
        // selected" case.
        palette.adjustSetting = Palette::kAdjustNone;
        palette.adjustCountdown = 0;
        game_.kind = c.kind;
        isPal = static_cast<uint8_t>(c.pal);
        SetNtscColour(c.ntsc, 56, 72);
        if (c.select) SelectTintAdjust();
        AdjustNtscUp();
        // Pressed twice because a first press may do no more than bring the display up; a second
        // would change the tint if adjustment were allowed.
        AdjustNtscUp();
        EXPECT_EQ(GetNtscColour().tint, 56);
        std::vector<uint8_t> frame(kFrameBytes, 0);
        DrawPaletteAdjustOverlay(frame.data());
        // $85 is the colour index the bars are drawn in, so a count of zero means that no display
        // appeared.
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0x85), 0);
    }
}

TEST_F(PaletteTest, AdjustmentBarsShowTheValue) {
    struct Case {
        bool hue;
        int tint, hueValue;
        // The bars use the 128 even columns of the picture, one for each step of the value. For
        // tint 10, columns 0 to 18 are tall, 10 * 13 = 130 pixels, and the other 118 are short,
        // 590 pixels, which makes 720.
        long barPixels;  // 13 rows for each even column below 2 * value, 5 rows for the rest
    };
    const int kBarsFrom = 193;  // the first row below the label
    const Case kCases[] = {
        {false, 10, 72, 10 * 13 + 118 * 5}, {false, 0, 72, 128 * 5},    {false, 128, 72, 128 * 13},
        {true, 10, 72, 72 * 13 + 56 * 5},   {false, 900, 72, 128 * 13},  // clamped on the way in
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.hue ? "hue " : "tint ") << (c.hue ? c.hueValue : c.tint));
        SetNtscColour(1, c.tint, c.hueValue);
        c.hue ? SelectHueAdjust() : SelectTintAdjust();
        std::vector<uint8_t> frame(kFrameBytes, 0);
        DrawPaletteAdjustOverlay(frame.data());
        // The label above the bars (rows 180-192) is drawn in the same colour once the font is built.
        EXPECT_EQ(std::count(frame.begin() + kBarsFrom * kFrameWidth, frame.end(), 0x85), c.barPixels);
    }

    SetNtscColour(1, 10, 72);
    SelectTintAdjust();
    std::vector<uint8_t> frame(kFrameBytes, 0);
    DrawPaletteAdjustOverlay(frame.data());
    struct Pixel {
        int x, y;
        uint8_t expected;
    };
    // With tint 10, column 18 is the last tall bar, covering rows 194-206, and column 20 the first
    // short one, covering rows 198-202. The pixels probe both sides of those edges, the gap in odd
    // column 19, and the last bar at column 254.
    const Pixel kPixels[] = {
        {0, 194, 0x85}, {18, 206, 0x85}, {0, 193, 0},      {0, 207, 0},   {19, 200, 0},  {20, 194, 0},
        {20, 197, 0},   {20, 198, 0x85}, {254, 202, 0x85}, {254, 203, 0}, {255, 200, 0}, {20, 206, 0},
    };
    for (const Pixel& p : kPixels) EXPECT_EQ(frame[p.y * kFrameWidth + p.x], p.expected) << p.x << "," << p.y;
}

TEST_F(PaletteTest, AdjustmentDisplayLasts360Frames) {
    SetNtscColour(1, 56, 72);
    SelectHueAdjust();
    std::vector<uint8_t> frame(kFrameBytes, 0);
    for (int i = 0; i < 359; ++i) DrawPaletteAdjustOverlay(nullptr);
    DrawPaletteAdjustOverlay(frame.data());  // the 360th frame still shows the bars
    EXPECT_GT(std::count(frame.begin(), frame.end(), 0x85), 0);
    // Wiped so that the next count sees just what the 361st call draws, which must be nothing.
    std::fill(frame.begin(), frame.end(), 0);
    DrawPaletteAdjustOverlay(frame.data());
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0x85), 0);
}

}  // namespace
