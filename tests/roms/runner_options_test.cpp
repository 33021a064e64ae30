// The runner's picture and screen outputs and its halt check, on two tiny NROM programs of our own.
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/palette.h"
#include "media/game_path.h"
#include "test_support.h"

#ifdef KESTALUNE_HEADLESS
#define KESTALUNE_OPTIONS_RUNNER KESTALUNE_HEADLESS
#else
#define KESTALUNE_OPTIONS_RUNNER KESTALUNE_BINARY_DIR "/kestalune-headless"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBackdrop = 0x16;                // written to $3F00; rendering stays off
constexpr uint8_t kFramePixel = 0x80 | kBackdrop;  // no emphasis: tag $80
const char kFirstRowText[] = "HELLO..~ !";         // the tiles below, as --screen-text shows them

// At $C000 (16 KiB PRG, mirrored at $8000): wait for two vblanks, write ten tiles at $2000,
// set the backdrop colour, then loop.
const uint8_t kScreenProgram[] = {
    0x2C, 0x02,      0x20,  // C000  BIT $2002
    0x10, 0xFB,             // C003  BPL $C000
    0x2C, 0x02,      0x20,  // C005  BIT $2002
    0x10, 0xFB,             // C008  BPL $C005
    0xA9, 0x20,             // C00A  LDA #$20
    0x8D, 0x06,      0x20,  // C00C  STA $2006
    0xA9, 0x00,             // C00F  LDA #$00
    0x8D, 0x06,      0x20,  // C011  STA $2006
    0xA2, 0x00,             // C014  LDX #$00
    0xBD, 0x40,      0xC0,  // C016  LDA $C040,X
    0x8D, 0x07,      0x20,  // C019  STA $2007
    0xE8,                   // C01C  INX
    0xE0, 0x0A,             // C01D  CPX #10
    0xD0, 0xF5,             // C01F  BNE $C016
    0xA9, 0x3F,             // C021  LDA #$3F
    0x8D, 0x06,      0x20,  // C023  STA $2006
    0xA9, 0x00,             // C026  LDA #$00
    0x8D, 0x06,      0x20,  // C028  STA $2006
    0xA9, kBackdrop,        // C02B  LDA #$16
    0x8D, 0x07,      0x20,  // C02D  STA $2007
    0x4C, 0x30,      0xC0,  // C030  JMP $C030
};
const uint8_t kScreenTiles[] = {'H', 'E', 'L', 'L', 'O', 0x01, 0x7F, '~', ' ', '!'};  // at $C040

// At $C000: start the $6000 result protocol, then read pad 1 every pass and finish with code 0
// once exactly A and START are held.
const uint8_t kPadProgram[] = {
    0xA9, 0x80,        // C000  LDA #$80
    0x8D, 0x00, 0x60,  // C002  STA $6000
    0xA9, 0x00,        // C005  LDA #$00
    0x8D, 0x04, 0x60,  // C007  STA $6004   empty text
    0xA9, 0xDE,        // C00A  LDA #$DE
    0x8D, 0x01, 0x60,  // C00C  STA $6001
    0xA9, 0xB0,        // C00F  LDA #$B0
    0x8D, 0x02, 0x60,  // C011  STA $6002
    0xA9, 0x61,        // C014  LDA #$61
    0x8D, 0x03, 0x60,  // C016  STA $6003
    0xA9, 0x01,        // C019  LDA #$01    strobe
    0x8D, 0x16, 0x40,  // C01B  STA $4016
    0xA9, 0x00,        // C01E  LDA #$00
    0x8D, 0x16, 0x40,  // C020  STA $4016
    0x85, 0x10,        // C023  STA $10
    0xA2, 0x08,        // C025  LDX #$08
    0xAD, 0x16, 0x40,  // C027  LDA $4016   A first: it ends up in bit 7
    0x4A,              // C02A  LSR A
    0x26, 0x10,        // C02B  ROL $10
    0xCA,              // C02D  DEX
    0xD0, 0xF7,        // C02E  BNE $C027
    0xA5, 0x10,        // C030  LDA $10
    0xC9, 0x90,        // C032  CMP #$90    A and START
    0xD0, 0xE3,        // C034  BNE $C019
    0xA9, 0x00,        // C036  LDA #$00
    0x8D, 0x00, 0x60,  // C038  STA $6000
    0x4C, 0x3B, 0xC0,  // C03B  JMP $C03B
};

const uint8_t kHaltProgram[] = {
    0xEA,  // C000  NOP
    0x02,  // C001  JAM
};

// Header, 16 KiB PRG (seen at $8000 and $C000), 8 KiB of zeroed CHR ROM; horizontal mirroring.
Bytes NromImage(const uint8_t* program, size_t programSize, const uint8_t* data, size_t dataSize) {
    constexpr size_t kHeader = 16, kPrg = 0x4000, kChr = 0x2000;
    Bytes image(kHeader + kPrg + kChr, 0);
    const uint8_t header[6] = {'N', 'E', 'S', 0x1A, 1, 1};
    memcpy(image.data(), header, sizeof header);
    uint8_t* prg = image.data() + kHeader;
    memset(prg, 0xEA, kPrg);
    memcpy(prg, program, programSize);
    if (data) memcpy(prg + 0x40, data, dataSize);
    const uint8_t vectors[6] = {0x30, 0xC0, 0x00, 0xC0, 0x30, 0xC0};  // NMI, reset, IRQ
    memcpy(prg + 0x3FFA, vectors, sizeof vectors);
    return image;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct RunResult {
    int exitCode = -1;
    std::string output, errors;
};

RunResult RunHeadless(const std::string& arguments, const test_support::TemporaryDirectory& home) {
    std::string errorsPath = home.File("stderr.txt");
    std::string command = "HOME=" + Quote(home.Path()) + " " + Quote(KESTALUNE_OPTIONS_RUNNER) + " " + arguments +
                          " 2>" + Quote(errorsPath);
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes errors = test_support::ReadWholeFile(errorsPath);
    result.errors.assign(errors.begin(), errors.end());
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

uint32_t LoadBE32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

struct Png {
    bool good = false;
    uint32_t width = 0, height = 0;
    Bytes palette, rows;  // rows: inflated IDAT, a filter byte before each row
};

// Enough of a reader for the runner's own files: chunk walk, IHDR size, PLTE, inflated IDAT.
Png ReadPng(const std::string& path) {
    Png png;
    Bytes file = test_support::ReadWholeFile(path);
    if (file.size() < 8 || memcmp(file.data(), "\x89PNG\r\n\x1A\n", 8) != 0) return png;
    Bytes compressed;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = LoadBE32(&file[at]);
        if (file.size() - at - 12 < length) return png;
        std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (type == "IHDR" && length == 13) {
            png.width = LoadBE32(data);
            png.height = LoadBE32(data + 4);
        } else if (type == "PLTE") {
            png.palette.assign(data, data + length);
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + static_cast<size_t>(length);
    }
    png.rows.resize((static_cast<size_t>(png.width) + 1) * png.height);
    uLongf size = png.rows.size();
    png.good =
        uncompress(png.rows.data(), &size, compressed.data(), compressed.size()) == Z_OK && size == png.rows.size();
    return png;
}

class RunnerOptions : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(home_.Path().empty());
        screenRom_ = home_.File("screen.nes");
        haltRom_ = home_.File("halt.nes");
        padRom_ = home_.File("pad.nes");
        test_support::WriteWholeFile(
            screenRom_, NromImage(kScreenProgram, sizeof kScreenProgram, kScreenTiles, sizeof kScreenTiles));
        test_support::WriteWholeFile(haltRom_, NromImage(kHaltProgram, sizeof kHaltProgram, nullptr, 0));
        test_support::WriteWholeFile(padRom_, NromImage(kPadProgram, sizeof kPadProgram, nullptr, 0));
    }

    test_support::TemporaryDirectory home_;
    std::string screenRom_, haltRom_, padRom_;
};

TEST_F(RunnerOptions, ScreenTextShowsNametableZeroAsThirtyRowsOfThirtyTwo) {
    RunResult run = RunHeadless("--frames 8 --screen-text " + Quote(screenRom_), home_);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    std::vector<std::string> lines = Lines(run.output);
    ASSERT_GE(lines.size(), 30u) << run.output;
    std::vector<std::string> screen(lines.end() - 30, lines.end());
    // Printable tiles as themselves, $01 and $7F as '.', the untouched tiles (0) as '.'.
    EXPECT_EQ(screen[0], std::string(kFirstRowText) + std::string(32 - strlen(kFirstRowText), '.'));
    for (int row = 1; row < 30; ++row) EXPECT_EQ(screen[row], std::string(32, '.')) << "row " << row;
}

TEST_F(RunnerOptions, FrameCrcAndPngDescribeTheSameLastFrame) {
    std::string picture = home_.File("frame.png");
    RunResult run = RunHeadless("--frames 8 --frame-crc --png " + Quote(picture) + " " + Quote(screenRom_), home_);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;

    // Rendering is off, so every pixel is the backdrop colour with the no-emphasis tag.
    Bytes frame(kFrameBytes, kFramePixel);
    char expected[32];
    snprintf(expected, sizeof expected, "frame crc32 %08x",
             static_cast<unsigned>(crc32(crc32(0, Z_NULL, 0), frame.data(), kFrameBytes)));
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;

    Png png = ReadPng(picture);
    ASSERT_TRUE(png.good);
    EXPECT_EQ(png.width, 256u);
    EXPECT_EQ(png.height, 240u);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t* row = &png.rows[y * 257];
        ASSERT_EQ(row[0], 0) << "row " << y;
        ASSERT_TRUE(std::all_of(row + 1, row + 257, [](uint8_t pixel) { return pixel == kFramePixel; })) << "row " << y;
    }

    // The PLTE is the palette the core puts in force for this game.
    ASSERT_TRUE(InitCore());
    SetBaseDirectory(home_.Path().c_str());
    ASSERT_NE(LoadGame(screenRom_.c_str()), nullptr);
    ASSERT_EQ(png.palette.size(), 768u);
    for (int index = 0; index < 256; ++index) {
        RgbColour colour = OutputPaletteEntry(index);
        const uint8_t* entry = &png.palette[index * 3];
        EXPECT_EQ(entry[0], colour.red) << "entry " << index;
        EXPECT_EQ(entry[1], colour.green) << "entry " << index;
        EXPECT_EQ(entry[2], colour.blue) << "entry " << index;
    }
    RgbColour backdrop = OutputPaletteEntry(kFramePixel);
    EXPECT_NE(backdrop.red | backdrop.green | backdrop.blue, 0) << "the backdrop colour should not be black";
    ShutdownCore();
}

TEST_F(RunnerOptions, PictureFailuresExitWithStatusTwoAndLeaveNoFile) {
    struct Case {
        std::string arguments;
        const char* message;
    };
    const Case kCases[] = {
        {"--frames 3 --png " + Quote(home_.File("no/such/folder/a.png")) + " " + Quote(screenRom_),
         "cannot write the picture"},
        {"--frames 0 --png " + Quote(home_.File("a.png")) + " " + Quote(screenRom_), "no frame was drawn"},
        {Quote(screenRom_) + " --png", "--png needs a file name"},
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless(c.arguments, home_);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.arguments << "\n" << run.errors;
        EXPECT_FALSE(std::filesystem::exists(home_.File("a.png"))) << c.arguments;
    }
}

TEST_F(RunnerOptions, AHaltedCpuStopsTheRunWithStatusTwo) {
    RunResult run = RunHeadless("--frames 100 " + Quote(haltRom_), home_);
    EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
    EXPECT_NE(run.errors.find("the CPU jammed on a halt opcode at $C001 in frame 1"), std::string::npos) << run.errors;

    // The test-ROM protocol does not hide it either.
    run = RunHeadless("--test-rom --frames 100 " + Quote(haltRom_), home_);
    EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;

    // A program that keeps running is not reported.
    run = RunHeadless("--frames 10 " + Quote(screenRom_), home_);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors.find("jammed"), std::string::npos) << run.errors;
}

TEST_F(RunnerOptions, PressHoldsPadOneButtonsForTheGivenFrames) {
    struct Case {
        std::string presses;
        int exitCode;
    };
    const Case kCases[] = {
        {"", 3},                            // nothing held: the frame limit comes first
        {"--press 5-8:a+start", 0},         // both held
        {"--press 5:a,5:START", 0},         // ranges of the same frame add up, names in any case
        {"--press 5-8:a", 3},               // A alone is not enough
        {"--press 5-8:a+start+select", 3},  // nor is a superset
        {"--press 40-50:a+start", 3},       // after the last frame
    };
    for (const Case& c : kCases) {
        RunResult run = RunHeadless("--test-rom --frames 20 " + c.presses + " " + Quote(padRom_), home_);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.presses << "\n" << run.output << run.errors;
    }
    RunResult bad = RunHeadless("--press 5-x:a " + Quote(padRom_), home_);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.errors.find("\"x\" is not a frame number"), std::string::npos) << bad.errors;
}

}  // namespace
