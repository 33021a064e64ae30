// The controllers other than the pad: host data in, the bits of $4016/$4017 out.
#include "core/input_devices.h"

#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"

namespace {

using namespace device_fixture;
using InputDevicesTest = DeviceTest;

TEST_F(InputDevicesTest, PowerPadSidesShiftTheirMatBitsOnBitsThreeAndFour) {
    struct Case {
        int kind;
        uint32_t host;
        const char* bit3;  // 10 reads after a strobe
        const char* bit4;
    };
    // Host button j is mat bit A[j] on side A and B[j] on side B; bit 4 carries mat bits 8-11,
    // then ones from the fifth read, and both bits read 1 after the eighth.
    const Case kCases[] = {
        {kPortPowerPadA, 0x000, "0000000011", "0000111111"},
        {kPortPowerPadA, 0x004, "1000000011", "0000111111"},  // host 2 -> mat 0
        {kPortPowerPadA, 0x001, "0000000011", "1000111111"},  // host 0 -> mat 8
        {kPortPowerPadA, 0x810, "0001000011", "0001111111"},  // host 4 -> mat 11, host 11 -> mat 3
        {kPortPowerPadA, 0xFFF, "1111111111", "1111111111"},
        {kPortPowerPadB, 0x001, "0100000011", "0000111111"},  // host 0 -> mat 1
        {kPortPowerPadB, 0x008, "0000000011", "1000111111"},  // host 3 -> mat 8
        {kPortPowerPadB, 0x080, "0000000011", "0001111111"},  // host 7 -> mat 11
    };
    Load();
    for (const Case& c : kCases) {
        for (uint16_t address : {0x4016, 0x4017}) {
            uint32_t host = c.host;
            Plug(address & 1, c.kind, &host);
            UpdateInput();
            Strobe();
            std::string bit3, bit4;
            for (int i = 0; i < 10; ++i) {
                uint8_t value = Read(address);
                bit3 += (value & 0x08) ? '1' : '0';
                bit4 += (value & 0x10) ? '1' : '0';
            }
            EXPECT_EQ(bit3, c.bit3) << "kind " << c.kind << " host " << std::hex << c.host;
            EXPECT_EQ(bit4, c.bit4) << "kind " << c.kind << " host " << std::hex << c.host;
            Plug(address & 1, kPortNone, nullptr);
        }
    }
}

// The paddle value from the mouse x, inverted, most significant bit first.
TEST_F(InputDevicesTest, ArkanoidPaddlesSendTheirInvertedPositionThenOnes) {
    struct Case {
        int32_t x, buttons;
        int position;
    };
    const Case kCases[] = {{0, 0, 98}, {100, 1, 158}, {240, 2, 242}, {255, 0, 242}, {239, 0, 241}, {INT32_MAX, 0, 242}};
    Load();
    for (const Case& c : kCases) {
        MouseRecord mouse = {c.x, 50, c.buttons};
        const std::string expected = Bits(c.position ^ 0xFF, 8, true) + "111";
        // On the NES port: bit 4 the position, bit 3 the button.
        Plug(1, kPortArkanoid, &mouse);
        UpdateInput();
        Strobe();
        EXPECT_EQ(ReadBits(0x4017, 0x08, 1), c.buttons ? "1" : "0") << "x " << c.x;
        Strobe();
        EXPECT_EQ(ReadBits(0x4017, 0x10, 11), expected) << "x " << c.x;
        Plug(1, kPortNone, nullptr);
        // On the Famicom expansion port: bit 1 of $4016 the button, bit 1 of $4017 the position.
        SetExpansionDevice(kExpansionArkanoid, &mouse, 0);
        UpdateInput();
        Strobe();
        EXPECT_EQ(ReadBits(0x4016, 0x02, 3), c.buttons ? "111" : "000") << "x " << c.x;
        EXPECT_EQ(ReadBits(0x4017, 0x02, 11), expected) << "x " << c.x;
        SetExpansionDevice(kExpansionNone, nullptr, 0);
    }
}

TEST_F(InputDevicesTest, ArkanoidPaddleStartsAtRestWithTheButtonUp) {
    Load();
    Plug(0, kPortArkanoid, nullptr);
    Strobe();
    EXPECT_EQ(ReadBits(0x4016, 0x18, 9), Bits(98 ^ 0xFF, 8, true) + "1");
    Strobe();
    EXPECT_EQ(Read(0x4016) & 0x08, 0);
}

TEST_F(InputDevicesTest, FourPlayerAdapterGivesPadsThreeAndFourOnBitOneAndKeepsOnlyBitZero) {
    uint32_t pads = 0x42810301;  // pad 1 A, pad 2 A+B, pad 3 A+RIGHT, pad 4 B+LEFT
    Load();
    Plug(0, kPortGamepad, &pads);
    Plug(1, kPortGamepad, &pads);
    SetExpansionDevice(kExpansionFourPlayer, nullptr, 0);
    UpdateInput();
    Strobe();
    EXPECT_EQ(ReadBits(0x4016, 0x02, 10), "1000000111");
    EXPECT_EQ(ReadBits(0x4017, 0x02, 10), "0100001011");
    Strobe();
    EXPECT_EQ(Read(0x4016), 0x03);  // pad 1's A on bit 0, pad 3's A on bit 1, nothing else
    Strobe();
    EXPECT_EQ(ReadBits(0x4017, 0x01, 8), "11000000");  // bit 0 still carries pad 2
}

TEST_F(InputDevicesTest, KeyboardScansRowsAndColumnsAndPressedKeysReadLow) {
    uint8_t keys[kKeyboardKeyCount] = {};
    Load();
    SetExpansionDevice(kExpansionKeyboard, keys, 0);
    UpdateInput();
    Strobe();
    Write4016(0x04);
    EXPECT_EQ(Read(0x4017) & 0x1E, 0x1E);  // no keys: every line high

    struct Case {
        int key;
        int row, column;
        uint8_t lines;  // bits 1-4 read for that row and column
    };
    const Case kCases[] = {
        {8, 0, 0, 0x1C},  {36, 0, 0, 0x1A}, {22, 0, 1, 0x0E}, {1, 7, 0, 0x1C},
        {10, 7, 1, 0x0E}, {66, 8, 0, 0x1C}, {67, 8, 1, 0x0E}, {72, 8, 1, 0x1C},
    };
    for (const Case& c : kCases) {
        memset(keys, 0, sizeof keys);
        keys[c.key - 1] = 1;
        UpdateInput();
        Strobe();  // row 0, column 0
        for (int row = 0; row < 9; ++row) {
            for (int column = 0; column < 2; ++column) {
                // Column 0 is written with bit 1 low; the fall of bit 1 after column 1 moves the row.
                Write4016(column ? 0x06 : 0x04);
                uint8_t expected = (row == c.row && column == c.column) ? c.lines : 0x1E;
                EXPECT_EQ(Read(0x4017) & 0x1E, expected) << "key " << c.key << " row " << row << " col " << column;
            }
        }
    }
}

TEST_F(InputDevicesTest, WordDevicesAnswerOnFourSeventeen) {
    struct Case {
        const char* what;
        int kind;
        uint32_t word;
        std::vector<uint8_t> writes;  // to $4016 before the reads; a 1 then 0 pair strobes
        uint8_t mask;
        std::vector<uint8_t> reads;  // $4017 AND mask
    };
    const Case kCases[] = {
        // Hyper Shot: the four buttons latched on the strobe into bits 1-4.
        {"hyper shot", kExpansionHyperShot, 0x5, {1, 0}, 0x1E, {0x0A, 0x0A}},
        {"hyper shot before a strobe", kExpansionHyperShot, 0xF, {}, 0x1E, {0x00}},
        // Mahjong: write (v >> 1) & 3 chooses the group, shifted out of bit 7 on bit 1.
        {"mahjong group 2", kExpansionMahjong, 0x0000A5, {4}, 0x02, {2, 0, 2, 0, 0, 2, 0, 2, 0}},
        {"mahjong group 1", kExpansionMahjong, 0x002A00, {2}, 0x02, {0, 0, 2, 0, 2, 0, 2, 0}},
        {"mahjong group 3", kExpansionMahjong, 0x1FC000, {6}, 0x02, {0, 2, 2, 2, 2, 2, 2, 2, 0}},
        {"mahjong group 0", kExpansionMahjong, 0x1FFFFF, {0}, 0x02, {0, 0, 0}},
        // Quiz King: three buzzers at a time on bits 2-4, then the filler the write chose.
        {"quiz, flag set", kExpansionQuizKing, 0x0B, {5, 4}, 0x1C, {0x0C, 0x04, 0x14, 0x14}},
        {"quiz, flag clear", kExpansionQuizKing, 0x0B, {1, 0}, 0x1C, {0x0C, 0x04, 0x1C, 0x1C}},
        {"quiz before a strobe", kExpansionQuizKing, 0x3F, {}, 0x1C, {0x00}},
        // Family Trainer: the write picks a row of four; pressed buttons read 0.
        {"trainer A row 2", kExpansionFamilyTrainerA, 0x100, {0}, 0x1E, {0x1C}},
        {"trainer A row 0", kExpansionFamilyTrainerA, 0x003, {3}, 0x1E, {0x18}},
        {"trainer A row 1", kExpansionFamilyTrainerA, 0x010, {5}, 0x1E, {0x1C}},
        {"trainer A none", kExpansionFamilyTrainerA, 0xFFF, {7}, 0x1E, {0x1E}},
        {"trainer B row 2", kExpansionFamilyTrainerB, 0x100, {0}, 0x1E, {0x0E}},
        {"trainer B row 0", kExpansionFamilyTrainerB, 0x003, {3}, 0x1E, {0x06}},
        // Serial reader: the byte three times over on bit 3, loaded by a write.
        {"serial", kExpansionSerialReader, 0xA5, {0}, 0x18, {8, 0, 8, 0, 0, 8, 0, 8, 8, 0}},
        {"serial without a write", kExpansionSerialReader, 0xFF, {}, 0x18, {0, 0}},
    };
    Load();
    for (const Case& c : kCases) {
        uint32_t word = c.word;
        SetExpansionDevice(c.kind, &word, 0);
        UpdateInput();
        for (uint8_t value : c.writes) Write4016(value);
        std::vector<uint8_t> reads;
        for (size_t i = 0; i < c.reads.size(); ++i) reads.push_back(Read(0x4017) & c.mask);
        EXPECT_EQ(reads, c.reads) << c.what;
        SetExpansionDevice(kExpansionNone, nullptr, 0);
    }
}

TEST_F(InputDevicesTest, SerialReaderRepeatsItsByteInThreeBytes) {
    uint32_t word = 0x3C;
    Load();
    SetExpansionDevice(kExpansionSerialReader, &word, 0);
    UpdateInput();
    Write4016(0);
    std::string bits = ReadBits(0x4017, 0x08, 26);
    EXPECT_EQ(bits, Bits(0x3C, 8, false) + Bits(0x3C, 8, false) + Bits(0x3C, 8, false) + "00");
}

// The tablet's word: pen in bits 0-1, y in 2-9, x in 10-17, clocked out of bit 18 inverted on bit 3.
TEST_F(InputDevicesTest, OekaKidsTabletClocksOutItsPositionAndPen) {
    struct Case {
        int32_t x, y, buttons;
        uint32_t word;
    };
    const Case kCases[] = {
        {0, 0, 0, 0x02000},      // x 8, y 0 (negative), pen up above the strip
        {128, 100, 1, 0x2017B},  // x 128, y 94, pen down
        {255, 60, 0, 0x3DCD2},   // x 247, y 52, pen up below line 47
        {20, 5, 0, 0x06800},     // x 26, y 0
    };
    MouseRecord mouse{};
    Load();
    SetExpansionDevice(kExpansionOekaKids, &mouse, 0);
    for (const Case& c : kCases) {
        mouse = {c.x, c.y, c.buttons};
        UpdateInput();
        Write4016(0);  // reload the word
        EXPECT_EQ(Read(0x4017) & 0x1C, 0) << "x " << c.x;
        Write4016(1);  // bit 0 high, bit 1 low: ready
        EXPECT_EQ(Read(0x4017) & 0x1C, 4) << "x " << c.x;
        std::string bits;
        for (int i = 0; i < 18; ++i) {
            Write4016(3);  // rising bit 1: shift
            bits += (Read(0x4017) & 0x08) ? '1' : '0';
            Write4016(1);
        }
        // Each shift shows the next bit below bit 18, inverted: bits 17 down to 0.
        std::string expected;
        for (int bit = 17; bit >= 0; --bit) expected += (c.word >> bit) & 1 ? '0' : '1';
        EXPECT_EQ(bits, expected) << "x " << c.x << " y " << c.y;
    }
    SetExpansionDevice(kExpansionNone, nullptr, 0);
}

// A start read, then per byte a first read, eight inverted data bits and a quiet read.
TEST_F(InputDevicesTest, BarcodeReaderSendsTheDigitsAndTheTrailerAsTwentyBytes) {
    BarcodeBlock block = {1, "4901234567894"};
    Load();
    SetExpansionDevice(kExpansionBarcode, &block, 0);
    EXPECT_EQ(Read(0x4017) & 0x04, 0);  // nothing before the update
    UpdateInput();
    EXPECT_EQ(block.ready, 0);
    ASSERT_EQ(Read(0x4017) & 0x04, 4);  // the start read
    std::vector<uint8_t> bytes;
    for (int byte = 0; byte < 20; ++byte) {
        ASSERT_EQ(Read(0x4017) & 0x04, 4) << "first read of byte " << byte;
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (!(Read(0x4017) & 0x04)) value |= static_cast<uint8_t>(1 << bit);
        bytes.push_back(value);
        Read(0x4017);
    }
    const std::string digits = "4901234567894";
    std::vector<uint8_t> expected(digits.begin(), digits.end());
    for (uint8_t trailer : {0x53, 0x55, 0x4E, 0x53, 0x4F, 0x46, 0x54}) expected.push_back(trailer);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ReadBits(0x4017, 0x04, 20), std::string(20, '0'));  // afterwards nothing
}

TEST_F(InputDevicesTest, BarcodeShorterThanThirteenDigitsIsPaddedWithZeros) {
    BarcodeBlock block = {1, "12345678"};
    Load();
    SetExpansionDevice(kExpansionBarcode, &block, 0);
    UpdateInput();
    Read(0x4017);
    std::vector<uint8_t> bytes;
    for (int byte = 0; byte < 20; ++byte) {
        Read(0x4017);
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (!(Read(0x4017) & 0x04)) value |= static_cast<uint8_t>(1 << bit);
        bytes.push_back(value);
        Read(0x4017);
    }
    const std::vector<uint8_t> expected = {'1', '2', '3', '4',  '5',  '6',  '7',  '8',  0,    0,
                                           0,   0,   0,   0x53, 0x55, 0x4E, 0x53, 0x4F, 0x46, 0x54};
    EXPECT_EQ(bytes, expected);
}

}  // namespace
