// The message line, the text renderer, the overlay order and PNG snapshots of the picture.
#include "features/overlay.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/machine.h"
#include "core/palette.h"
#include "features/fonts.h"
#include "media/game_path.h"
#include "test_support.h"

namespace {

using Overlay::overlay;
using Picture = std::vector<uint8_t>;

// Bytes per picture row, so pixel (x, y) sits at y * kStride + x; row 2, column 5 is byte 517. A
// buffer of kStride * 16 bytes has room for one line of text, which is 13 rows high.
constexpr int kStride = 256;

// Base colours with every colour bit varying, so dimming shows which bits it keeps.
Picture PatternPicture() {
    // Values run from 0x80 to 0xBF, so no base pixel can pass for text in colour 1 or for a dimmed
    // pixel, which lies in 0xC0 to 0xCF. Column 5 of row 10 gives 5 + 30 = 35, stored as 0xA3.
    Picture picture(65536);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) picture[y * kStride + x] = static_cast<uint8_t>(0x80 | ((x + 3 * y) & 0x3F));
    return picture;
}

// The code under test works on globals, so the fixture points them at its own members and puts the
// old values back afterwards. A test that changes another global must have it reset in TearDown
// too, or the change leaks into later tests.
class OverlayTest : public testing::Test {
  protected:
    // Saves the globals before changing them; the order matters because TearDown writes back
    // whatever was saved here.
    void SetUp() override {
        ASSERT_TRUE(InitText());
        savedGameInfo_ = gameInfo;
        savedSettings_ = coreSettings;
        savedIsPal_ = isPal;
        savedFrameBuffer_ = frameBuffer;
        savedOverlay_ = overlay;
        game_ = {};
        game_.kind = kGameCartridge;
        game_.videoSystem = kVideoNtsc;
        game_.port0Device = game_.port1Device = game_.expansionDevice = -1;
        gameInfo = &game_;
        isPal = 0;
        SetRenderedLines(8, 231, 0, 239);
        coreSettings.snapshotNamesWithGame = 0;
        // Starts from a default state, with no message showing. FailureIsReportedAndLeavesNoFile
        // relies on this, as it expects numbering to begin at 0 without setting the counter
        // itself.
        overlay = {};
        frame_ = PatternPicture();
        // The global points into frame_, so frame_ must not be resized while a test runs.
        frameBuffer = frame_.data();
    }
    // Runs after failed tests too, so a test that stops at an ASSERT still has its forced write
    // failures, colour settings and base directory undone here. The pointers into this object are
    // replaced before it is destroyed.
    void TearDown() override {
        FailAtomicWritesAfter(-1);
        SetNtscColour(0, 56, 72);
        Palette::palette.adjustSetting = Palette::kAdjustNone;
        Palette::palette.adjustCountdown = 0;
        SetBaseDirectory("");
        overlay = savedOverlay_;
        frameBuffer = savedFrameBuffer_;
        isPal = savedIsPal_;
        coreSettings = savedSettings_;
        gameInfo = savedGameInfo_;
    }

    GameInfo game_;
    Picture frame_;
    GameInfo* savedGameInfo_ = nullptr;
    CoreSettings savedSettings_{};
    uint8_t savedIsPal_ = 0;
    uint8_t* savedFrameBuffer_ = nullptr;
    Overlay::State savedOverlay_{};
};

// ---- Text ----

TEST_F(OverlayTest, CentredTextStartsHalfTheRoomLeftIn) {
    struct Case {
        const char* text;
        int room;    // the width given
        int width;   // of the kept characters
        int offset;  // where the first one starts
    };
    // The widths follow from 6 pixels for a narrow character, 8 for a medium and 12 for a wide
    // one. The empty text has width 0 and must leave the picture untouched.
    const Case kCases[] = {
        {"State 3 loaded.", 256, 90, 83},  // 15 narrow characters
        {"State 3 saved.", 256, 84, 86},
        {"W", 256, 6, 125},
        {"\xE4\xB8\xAD", 256, 12, 122},      // one wide glyph
        {"\xCE\xA3\xCE\xA3", 256, 16, 120},  // two medium glyphs
        {"", 256, 0, 128},
        {"State 3 loaded.", 255, 90, 82},  // an odd pixel left over goes to the right
        {"W", 7, 6, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.room);
        Picture plain(kStride * 16, 0x80), centred(kStride * 16, 0x80);
        EXPECT_EQ(DrawText(plain.data(), c.room, c.text, 1, false), c.width);
        EXPECT_EQ(DrawText(centred.data(), c.room, c.text, 1, true), c.width);
        for (int row = 0; row < 13; ++row)
            for (int x = 0; x < 256; ++x) {
                // Columns left of the offset must keep the background, so a stray pixel there
                // fails as well as a wrong shift.
                uint8_t expected = x >= c.offset ? plain[row * kStride + x - c.offset] : 0x80;
                ASSERT_EQ(centred[row * kStride + x], expected) << "row " << row << " column " << x;
            }
    }
}

// Compares the cut text with a picture of only the kept part drawn in the full 256 pixels, where
// no cutting is needed. Whole characters are dropped, never parts of them: 256 / 6 leaves 42
// narrow letters and 256 / 12 leaves 21 wide glyphs.
TEST_F(OverlayTest, TextTooWideIsCutBeforeTheFirstCharacterThatDoesNotFit) {
    const std::string wide22 = [] {
        std::string text;
        for (int i = 0; i < 22; ++i) text += "\xE4\xB8\xAD";
        return text;
    }();
    struct Case {
        const char* what;
        int width;
        std::string text;
        std::string kept;
    };
    // Cutting ends the text instead of skipping one character. In the 24-pixel case ABC takes 18,
    // the wide glyph would reach 30, and the full stop is dropped although 18 + 6 = 24 fits. The
    // substr length is in bytes, three for each wide glyph.
    const Case kCases[] = {
        {"43 narrow letters in 256 pixels", 256, std::string(43, 'M'), std::string(42, 'M')},
        {"42 narrow letters fit exactly", 252, std::string(42, 'M'), std::string(42, 'M')},
        {"22 wide glyphs in 256 pixels", 256, wide22, wide22.substr(0, 21 * 3)},
        {"a later narrow letter that would fit is dropped too", 24, "ABC\xE4\xB8\xAD.", "ABC"},
        {"nothing fits", 5, "A", ""},
        // The mark is kept (it adds no width) but its partner is not: its columns 8-11 stay clear.
        {"a kept mark never draws past the width", 8, "A\xCC\x81\xE4\xB8\xAD", "A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Picture cut(kStride * 16, 0x80), expected(kStride * 16, 0x80);
        int keptWidth = DrawText(expected.data(), 256, c.kept.c_str(), 1, false);
        EXPECT_EQ(DrawText(cut.data(), c.width, c.text.c_str(), 1, false), keptWidth);
        EXPECT_LE(keptWidth, c.width);
        EXPECT_EQ(cut, expected);
    }
}

// Two kinds of bad input are told apart. A malformed or overlong sequence ends decoding and keeps
// what came before, while a complete sequence for a surrogate or a value above U+10FFFF becomes
// U+FFFD and decoding goes on.
TEST_F(OverlayTest, DecodesUtf8UntilTheFirstIllFormedSequence) {
    struct Case {
        const char* what;
        const char* bytes;
        std::vector<uint32_t> expected;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: \x80B
    // would be read as one escape, not as the byte 0x80 and the letter B. Keep the split when
    // editing these cases.
    const Case kCases[] = {
        {"ASCII and two-byte", "A\xC3\xA9", {0x41, 0xE9}},
        {"three- and four-byte", "\xE4\xB8\xAD\xF0\x9F\x98\x80", {0x4E2D, 0x1F600}},
        {"highest scalar value", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"overlong two-byte stops",
         "A\xC0\x80"
         "B",
         {0x41}},
        {"overlong three-byte stops",
         "A\xE0\x80\xAF"
         "B",
         {0x41}},
        {"overlong four-byte stops", "A\xF0\x8F\xBF\xBF", {0x41}},
        {"stray continuation byte stops", "x\x80y", {'x'}},
        {"invalid lead byte stops", "xy\xFFz", {'x', 'y'}},
        {"sequence cut short by the end", "AB\xE2\x82", {0x41, 0x42}},
        {"sequence cut short by a new character",
         "A\xE2\x82"
         "BC",
         {0x41}},
        {"high surrogate", "\xED\xA0\x80Z", {0xFFFD, 'Z'}},
        {"low surrogate", "\xED\xBF\xBF", {0xFFFD}},
        {"above U+10FFFF",
         "\xF4\x90\x80\x80"
         "a",
         {0xFFFD, 'a'}},
        {"F5 lead, far above U+10FFFF", "\xF5\x80\x80\x80", {0xFFFD}},
        {"empty", "", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint32_t decoded[16];
        // The return value is the number of code points written, and only that many entries of
        // decoded are compared; the rest are uninitialised.
        int count = DecodeUtf8(c.bytes, decoded, 16);
        EXPECT_EQ(std::vector<uint32_t>(decoded, decoded + count), c.expected);
    }
    // With more text than room, decoding stops at the limit passed in and returns exactly that
    // limit, so the array is filled but not overrun.
    std::string many(300, 'a');
    uint32_t decoded[Overlay::kMaxCodePoints];
    EXPECT_EQ(DecodeUtf8(many.c_str(), decoded, Overlay::kMaxCodePoints), Overlay::kMaxCodePoints);
}

// Each text must draw exactly what its stand-in draws.
TEST_F(OverlayTest, DrawsTheCharactersTheTextStandsFor) {
    struct Case {
        const char* what;
        const char* text;
        const char* drawnAs;
        int width;
    };
    // A combining mark is drawn over the character after it and adds no width, so a, U+0308, o
    // looks like a followed by o with a diaeresis and measures 6 + 6 = 12. With nothing after it,
    // the mark takes its own 6 pixels.
    const Case kCases[] = {
        {"drawing stops at an ill-formed byte",
         "Ab\xC0"
         "cd",
         "Ab", 12},
        {"a surrogate shows the replacement glyph", "\xED\xA0\x80", "\xEF\xBF\xBD", 6},
        {"a character no font has is a question mark", "\xC4\x80", "?", 6},
        {"so is one above U+FFFF", "\xF0\x9F\x98\x80", "?", 6},
        {"a combining mark is drawn over the next character",
         "\xCC\x81"
         "e",
         "\xC3\xA9", 6},
        {"a final combining mark keeps its width", "e\xCC\x81", "e\xCC\x81", 12},
        {"a mark between letters adds nothing",
         "a\xCC\x88"
         "o",
         "a\xC3\xB6", 12},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Picture drawn(kStride * 16, 0x80), standIn(kStride * 16, 0x80);
        EXPECT_EQ(DrawText(drawn.data(), 256, c.text, 1, false), c.width);
        DrawText(standIn.data(), 256, c.drawnAs, 1, false);
        EXPECT_EQ(drawn, standIn);
        // Without this check, two blank pictures would count as a match.
        EXPECT_NE(drawn, Picture(kStride * 16, 0x80));
    }
}

// Checks the drawn pixels against the font data itself, not against another DrawText call, so an
// error shared by two drawings cannot hide here.
TEST_F(OverlayTest, EAcuteComesFromTheNarrowFont) {
    Glyph glyph = FontGlyph(Fonts::kFontNarrow, 0xE9);
    ASSERT_NE(glyph.rows, nullptr);
    Picture drawn(kStride * 16, 0);
    EXPECT_EQ(DrawText(drawn.data(), 256, "\xC3\xA9", 4, false), 6);
    int set = 0;
    for (int row = 0; row < 13; ++row)
        for (int x = 0; x < 16; ++x) {
            // The column test comes first so that Pixel is asked only about the 6 columns of a
            // narrow glyph; columns 6 to 15 must stay clear.
            bool expected = x < 6 && glyph.Pixel(row, x);
            EXPECT_EQ(drawn[row * kStride + x], expected ? 4 : 0) << "row " << row << " column " << x;
            set += expected;
        }
    // Guards against an empty glyph, which would agree with an empty picture.
    EXPECT_GT(set, 10);
}

// ---- The message line ----

TEST_F(OverlayTest, MessageIsFormattedAndCut) {
    // The numbered arguments are used out of order, which checks that the format string may
    // rearrange them, as a translated message may need.
    DisplayMessage("%2$s has %1$d lives", 3, "Player");
    EXPECT_STREQ(overlay.message.text, "Player has 3 lives");
    EXPECT_EQ(overlay.message.timer, 180);

    std::string longText(100, 'x');
    DisplayMessage("%s!", longText.c_str());
    // At most 79 characters are kept. The text would be 101 characters long, so the closing
    // exclamation mark is lost along with 21 of the letters.
    EXPECT_EQ(strlen(overlay.message.text), 79u);
    EXPECT_EQ(std::string(overlay.message.text), std::string(79, 'x'));

    ClearMessage();
    EXPECT_EQ(overlay.message.timer, 0);
    Picture picture = frame_;
    DrawOverlays(picture.data());
    EXPECT_EQ(picture, frame_);
}

// A frame is either drawn with DrawOverlays or skipped with AdvanceOverlays, and both use up one
// of the 180 counts. Calling both for one frame would shorten the message's life, and calling
// neither would lengthen it.
TEST_F(OverlayTest, MessageLastsFor180FramesDrawnOrSkipped) {
    struct Case {
        const char* what;
        bool (*skipped)(int frame);
    };
    const Case kCases[] = {
        {"every frame drawn", [](int) { return false; }},
        {"every third frame skipped", [](int frame) { return frame % 3 == 2; }},
        {"first 100 frames skipped", [](int frame) { return frame < 100; }},
        {"every frame skipped", [](int) { return true; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        DisplayMessage("Hello");
        for (int frame = 0; frame < 180; ++frame) {
            if (c.skipped(frame)) {
                AdvanceOverlays();
                continue;
            }
            // A fresh copy for each frame keeps the band of an earlier frame from making this one
            // look changed.
            Picture picture = frame_;
            DrawOverlays(picture.data());
            ASSERT_NE(picture, frame_) << "frame " << frame;
        }
        Picture after = frame_;
        // The 181st frame must come out untouched, and the timer must stay at 0 instead of going
        // below it.
        DrawOverlays(after.data());
        EXPECT_EQ(after, frame_);
        EXPECT_EQ(overlay.message.timer, 0);
    }
}

TEST_F(OverlayTest, MessageBandIsDimmedInSteps) {
    // Columns left clear at both ends of each of the 14 band rows, which gives the band its
    // stepped ends. Row 0 covers columns 81 to 174, and rows 6 and 7 cover the full width.
    const int kInset[14] = {81, 49, 30, 17, 8, 3, 0, 0, 3, 8, 17, 30, 49, 81};
    struct Case {
        int lastLine;
        int top;  // -1: the band does not fit and nothing is drawn
    };
    // The band starts 16 rows above the last drawn line: 231 - 16 = 215. A last line of 16 just
    // gives row 0, while 15 would give -1, so the band is left out whole and not clipped.
    const Case kCases[] = {{231, 215}, {239, 223}, {200, 184}, {16, 0}, {15, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lastLine);
        SetRenderedLines(0, c.lastLine, 0, c.lastLine);
        DisplayMessage(" ");  // no glyph pixels: only the band shows
        Picture picture = frame_;
        DrawOverlays(picture.data());
        // The count goes down from 180 to 179 even when the band does not fit, so a message that
        // cannot be shown still runs out.
        EXPECT_EQ(overlay.message.timer, 179);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 256; ++x) {
                uint8_t original = frame_[y * kStride + x];
                uint8_t expected = original;
                int i = y - c.top;
                // Dimming keeps the low four bits and sets the high four to 0xC, so 0xA3 becomes
                // 0xC3. Pixels outside the band must stay exactly as they were.
                if (c.top >= 0 && i >= 0 && i < 14 && x >= kInset[i] && x <= 255 - kInset[i])
                    expected = static_cast<uint8_t>((original & 0x0F) | 0xC0);
                ASSERT_EQ(picture[y * kStride + x], expected) << "row " << y << " column " << x;
            }
    }
}

TEST_F(OverlayTest, MessageTextIsCentredOnTheBandTopRowInColourOne) {
    DisplayMessage("State %d loaded.", 3);
    Picture picture(65536, 0x80);
    DrawOverlays(picture.data());
    Picture text(65536, 0x80);
    DrawText(text.data() + 215 * kStride, 256, "State 3 loaded.", 1, true);
    int textPixels = 0;
    for (int i = 0; i < 65536; ++i) {
        // Only the positions of colour 1 are compared, because the band turns the 0x80 background
        // into 0xC0 around the text. Row 215 follows from the last drawn line of 231 set in SetUp.
        EXPECT_EQ(picture[i] == 1, text[i] == 1) << "row " << i / kStride << " column " << i % kStride;
        textPixels += text[i] == 1;
    }
    EXPECT_GT(textPixels, 50);
}

TEST_F(OverlayTest, PaletteAdjustmentLabelIsDrawnAtRow180) {
    struct Case {
        void (*select)();
        const char* label;
    };
    const Case kCases[] = {{SelectHueAdjust, "Hue"}, {SelectTintAdjust, "Tint"}};
    SetNtscColour(1, 56, 72);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        c.select();
        Picture picture(65536, 0x80), label(65536, 0x80);
        DrawOverlays(picture.data());
        DrawText(label.data() + 180 * kStride, 256, c.label, 0x85, false);
        // Compares the 13 text rows over their full width, so anything else drawn beside the label
        // would fail too. The label starts at the left edge in colour 0x85.
        for (int i = 180 * kStride; i < 193 * kStride; ++i) ASSERT_EQ(picture[i], label[i]) << "at " << i;
        EXPECT_NE(label, Picture(65536, 0x80));
    }
}

// ---- Snapshots ----

uint32_t LoadBE32(const uint8_t* bytes) {
    // The first byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

// An empty error means the file decoded; with an error set, the other fields are at their
// defaults.
struct DecodedPng {
    std::string error;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> scanlines;  // per row the filter byte, then the row
};

DecodedPng Failed(std::string why) {
    DecodedPng png;
    png.error = std::move(why);
    return png;
}

// Walks the chunks after the signature, checks each CRC, joins the IDAT data and inflates it in
// one go. It does not undo row filters and reckons one byte per pixel, which suits the 8-bit
// palette pictures tested here. The first problem found is returned as text.
DecodedPng DecodePng(const std::vector<uint8_t>& file) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    DecodedPng png;
    if (file.size() < 8 || memcmp(file.data(), kSignature, 8) != 0) return Failed("no signature");
    std::vector<uint8_t> packed;
    bool ended = false;
    for (size_t at = 8; at < file.size() && !ended;) {
        // A chunk takes 12 bytes besides its data: length, type and CRC, four each. This check
        // must come before the next one, whose unsigned subtraction would otherwise wrap round to
        // a huge number.
        if (file.size() - at < 12) return Failed("chunk header cut short");
        uint32_t length = LoadBE32(&file[at]);
        if (file.size() - at - 12 < length) return Failed("chunk cut short");
        std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // starting at the type.
        if (crc32(0, &file[at + 4], length + 4) != LoadBE32(data + length)) return Failed("bad CRC in " + type);
        if (type == "IHDR") {
            png.width = LoadBE32(data);
            png.height = LoadBE32(data + 4);
            png.bitDepth = data[8];
            png.colourType = data[9];
        } else if (type == "PLTE") {
            png.palette.assign(data, data + length);
        } else if (type == "IDAT") {
            packed.insert(packed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended) return Failed("no IEND");
    // Each row is a filter byte plus its pixels: 224 rows of 257 bytes make 57568. uncompress
    // takes size as the room available and sets it to the bytes produced, so too much data fails
    // there and too little is caught by the comparison after it.
    uLongf size = static_cast<uLongf>(png.height) * (png.width + 1);
    png.scanlines.resize(size);
    if (uncompress(png.scanlines.data(), &size, packed.data(), packed.size()) != Z_OK)
        return Failed("IDAT does not inflate");
    if (size != png.scanlines.size()) return Failed("IDAT has the wrong size");
    return png;
}

// Gives each test its own base directory with a snaps folder and a loaded game name. The members
// are public because the failure cases reach them through a SnapshotTest reference inside lambdas,
// where protected access would not compile.
class SnapshotTest : public OverlayTest {
  public:
    void SetUp() override {
        OverlayTest::SetUp();
        ASSERT_FALSE(directory_.Path().empty());
        SetBaseDirectory(directory_.Path().c_str());
        SplitGamePath("roms/Some Game.nes");
        // The folder has to be made here, since TakeSnapshot reports an error when it is missing.
        std::filesystem::create_directory(Snaps());
        SelectPalette();
    }
    std::string Snaps() const { return directory_.File("snaps"); }
    std::string Snap(const std::string& name) const { return Snaps() + "/" + name; }
    std::vector<std::string> SnapFiles() const {
        std::vector<std::string> names;
        // With an error code passed in, a missing folder gives an empty list instead of an
        // exception; one failure case removes the folder. The names are sorted because directory
        // order is unspecified.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(Snaps(), ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TemporaryDirectory directory_;
};

TEST_F(SnapshotTest, HoldsTheDrawnLinesAndTheOutputPalette) {
    struct Case {
        int first, last;
        uint32_t height;
    };
    // The height counts both end lines: 231 - 8 + 1 = 224. The last case is the smallest picture,
    // a single line.
    const Case kCases[] = {{8, 231, 224}, {0, 239, 240}, {100, 100, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.height);
        // The old file must go and the counter return to 0, or the next case would be saved as
        // 1.png and the checks would read the earlier picture.
        std::filesystem::remove(Snap("0.png"));
        overlay.snapshotCounter = 0;
        SetRenderedLines(c.first, c.last, c.first, c.last);
        TakeSnapshot();
        EXPECT_STREQ(overlay.message.text, "Screen snapshot 0 saved.");
        DecodedPng png = DecodePng(test_support::ReadWholeFile(Snap("0.png")));
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(png.width, 256u);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colourType, 3);
        ASSERT_EQ(png.palette.size(), 768u);
        for (int i = 0; i < 256; ++i) {
            RgbColour colour = OutputPaletteEntry(i);
            ASSERT_EQ(png.palette[3 * i], colour.red) << i;
            ASSERT_EQ(png.palette[3 * i + 1], colour.green) << i;
            ASSERT_EQ(png.palette[3 * i + 2], colour.blue) << i;
        }
        EXPECT_EQ(png.palette[3], 252);  // overlay colour 1 is set, so the palette is the real one
        for (uint32_t y = 0; y < png.height; ++y) {
            // Rows are 257 bytes apart, one filter byte and 256 pixels. A filter of 0 means the
            // pixels are stored as they are, so they can be compared directly with frame_ from
            // line c.first on.
            const uint8_t* line = &png.scanlines[y * 257];
            ASSERT_EQ(line[0], 0) << "filter of row " << y;
            ASSERT_EQ(memcmp(line + 1, &frame_[(c.first + y) * kStride], 256), 0) << "row " << y;
        }
    }
}

// The search starts at the counter and takes the first number without a file. With 0, 1 and 3
// present it takes 2; the next search starts at 2, passes 2 and 3, and takes 4.
TEST_F(SnapshotTest, NumberingContinuesAfterExistingFiles) {
    struct Case {
        const char* what;
        std::vector<int> existing;
        int counter;
        std::vector<int> taken;
    };
    const Case kCases[] = {
        {"files 0 to 4 present", {0, 1, 2, 3, 4}, 0, {5, 6}},
        {"a gap is filled first", {0, 1, 3}, 0, {2, 4}},
        {"the search starts at the counter", {}, 7, {7, 8}},
        {"lower free numbers before the counter stay free", {5}, 5, {6}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Snaps());
        std::filesystem::create_directory(Snaps());
        // The single byte 1 is not a picture, so an existing file that gets overwritten is noticed
        // when it is read back below.
        for (int number : c.existing) test_support::WriteWholeFile(Snap(std::to_string(number) + ".png"), {1});
        overlay.snapshotCounter = c.counter;
        for (int number : c.taken) {
            TakeSnapshot();
            EXPECT_EQ(std::string(overlay.message.text), "Screen snapshot " + std::to_string(number) + " saved.");
            EXPECT_EQ(overlay.message.timer, 180);
            // The counter holds the number just used, not the next one; the following search moves
            // on because that file now exists.
            EXPECT_EQ(overlay.snapshotCounter, number);
            EXPECT_EQ(DecodePng(test_support::ReadWholeFile(Snap(std::to_string(number) + ".png"))).error, "");
        }
        for (int number : c.existing)
            EXPECT_EQ(test_support::ReadWholeFile(Snap(std::to_string(number) + ".png")), std::vector<uint8_t>{1});
        EXPECT_EQ(SnapFiles().size(), c.existing.size() + c.taken.size());
    }
}

TEST_F(SnapshotTest, SnapnameNamesFilesAfterTheGame) {
    struct Case {
        int withGame;
        std::vector<std::string> present;
        std::string expected;
    };
    // The two naming styles are numbered apart: Some Game-0.png does not stop 0.png from being
    // used, and with game names on, only files of that style push the number up.
    const Case kCases[] = {
        {0, {}, "0.png"},
        {1, {}, "Some Game-0.png"},
        {1, {"0.png", "Some Game-0.png"}, "Some Game-1.png"},
        {0, {"Some Game-0.png"}, "0.png"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        std::filesystem::remove_all(Snaps());
        std::filesystem::create_directory(Snaps());
        for (const std::string& name : c.present) test_support::WriteWholeFile(Snap(name), {1});
        overlay.snapshotCounter = 0;
        SetSnapshotNaming(c.withGame);
        TakeSnapshot();
        EXPECT_TRUE(std::filesystem::exists(Snap(c.expected)));
        EXPECT_EQ(SnapFiles().size(), c.present.size() + 1);
    }
}

TEST_F(SnapshotTest, FailureIsReportedAndLeavesNoFile) {
    struct Case {
        const char* what;
        void (*arrange)(SnapshotTest& test);
        const char* reason;  // ends the console line
    };
    // The path in the reason shows how far saving got. Without the folder 0.png cannot exist, so
    // number 0 is tried; in the write failure 0.png is present, so it is 1. The name ends in .tmp
    // because the data is first written to a temporary file.
    const Case kCases[] = {
        {"no snaps folder", [](SnapshotTest& test) { std::filesystem::remove_all(test.Snaps()); },
         "/snaps/0.png.tmp: No such file or directory"},
        {"a write fails", [](SnapshotTest&) { FailAtomicWritesAfter(100); },
         "/snaps/1.png.tmp: No space left on device"},
        {"no picture", [](SnapshotTest&) { frameBuffer = nullptr; }, "no picture to save"},
        {"no drawn lines", [](SnapshotTest&) { SetRenderedLines(20, 10, 20, 10); }, "no picture to save"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Snaps());
        std::filesystem::create_directory(Snaps());
        test_support::WriteWholeFile(Snap("0.png"), {7});
        // Undoes what an earlier case arranged, such as the null picture or the empty line range,
        // before the next arrangement is made.
        frameBuffer = frame_.data();
        SetRenderedLines(8, 231, 0, 239);
        c.arrange(*this);
        testing::internal::CaptureStdout();
        TakeSnapshot();
        std::string console = testing::internal::GetCapturedStdout();
        // Ends the forced failure before the next case; the cases share one process-wide setting.
        FailAtomicWritesAfter(-1);
        EXPECT_TRUE(console.starts_with("Error saving screen snapshot. ")) << console;
        // Only the end of the line is compared, because the path in front of it begins with a
        // temporary directory that varies.
        EXPECT_TRUE(console.ends_with(std::string(c.reason) + "\n")) << console;
        EXPECT_STREQ(overlay.message.text, "Error saving screen snapshot.");
        EXPECT_EQ(overlay.message.timer, 180);
        std::vector<std::string> left = SnapFiles();
        // The first case has no folder to look into. In the others the old 0.png must survive
        // unchanged, with neither a new picture nor a .tmp file beside it.
        if (std::filesystem::exists(Snaps())) {
            EXPECT_EQ(left, std::vector<std::string>{"0.png"});
            EXPECT_EQ(test_support::ReadWholeFile(Snap("0.png")), std::vector<uint8_t>{7});
        }
    }
}

}  // namespace

namespace {

// The text rows of a drawn block: for each 16-row band, the first and last column holding colour 1.
struct Band {
    // These starting values lie outside the picture on opposite sides, so the first pixel found
    // replaces both, and last staying at -1 marks a band without text.
    int first = 256, last = -1;
};
std::vector<Band> Bands(const std::vector<uint8_t>& picture, int top) {
    std::vector<Band> bands;
    // Lines of text are 16 rows apart and 13 rows high, and a band counts only if those 13 rows
    // fit in the picture. The last band may have fewer than 16 rows, hence the extra limit in the
    // loop over y.
    for (int row = top; row + 13 <= kFrameHeight; row += 16) {
        Band band;
        for (int y = row; y < row + 16 && y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                if (picture[y * kFrameWidth + x] == 1)
                    band.first = std::min(band.first, x), band.last = std::max(band.last, x);
        bands.push_back(band);
    }
    return bands;
}

}  // namespace

TEST_F(OverlayTest, TextBlockWrapsWordsAndLongWordsWithinTheMargins) {
    EXPECT_EQ(MeasureText(""), 0);
    EXPECT_EQ(MeasureText("FDS disk"), MeasureText("FDS") + MeasureText(" ") + MeasureText("disk"));
    const std::string kPath = "\"/home/player/with/a/rather/long/folder/name/.kestalune/disksys.rom\"";
    // Makes sure the path, which has no spaces, really is wider than the room between two 8-pixel
    // margins; otherwise the long-word case would test nothing.
    ASSERT_GT(MeasureText(kPath.c_str()), kFrameWidth - 16);
    struct Case {
        std::string text;
        int lines;
    };
    const Case kCases[] = {
        {"One line", 1},
        {"Two\nlines", 2},
        {"Blank\n\nbetween", 3},
        {"looked for as " + kPath + ": No such file or directory.", 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> picture(kFrameBytes, 0);
        EXPECT_EQ(DrawTextBlock(picture.data(), 24, c.text, 1), c.lines);
        std::vector<Band> bands = Bands(picture, 24);
        for (size_t i = 0; i < bands.size(); ++i) {
            bool drawn = bands[i].last >= 0;
            // The empty line between two line breaks counts towards the total and takes up 16
            // rows, but nothing is drawn in it, so band 1 must be empty.
            bool blank = c.text.find("\n\n") != std::string::npos && i == 1;
            EXPECT_EQ(drawn, static_cast<int>(i) < c.lines && !blank) << "band " << i;
            if (!drawn) continue;
            EXPECT_GE(bands[i].first, 8) << "band " << i;
            EXPECT_LT(bands[i].last, kFrameWidth - 8) << "band " << i;
        }
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < kFrameWidth; ++x) ASSERT_EQ(picture[y * kFrameWidth + x], 0) << x << "," << y;
    }
    // Lines that would fall below the picture are counted, not drawn.
    std::vector<uint8_t> picture(kFrameBytes, 0);
    // Starting 20 rows above the bottom, the first line fits in 13 rows, while the second would
    // start 16 rows lower with only 4 left. The return value is still 3, so a caller can tell how
    // much room the text needs.
    EXPECT_EQ(DrawTextBlock(picture.data(), kFrameHeight - 20, "first\nsecond\nthird", 1), 3);
    // Nothing may appear above the starting row, not even from the lines that did not fit.
    EXPECT_EQ(std::count(picture.begin(), picture.begin() + (kFrameHeight - 20) * kFrameWidth, 1), 0);
}
