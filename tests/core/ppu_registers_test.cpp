// The PPU as the CPU sees it: $2000-$3FFF, sprite DMA, the address registers, the I/O latch,
// the layer toggles and the state fix-ups, on a synthetic NROM cartridge.
#include <cstdio>
#include <cstring>

#include "core/cpu.h"
#include "core/ppu.h"
#include "features/state_sections.h"
#include "ppu_fixture.h"

namespace {

using Ppu::ppu;
using ppu_test::CpuRead;
using ppu_test::CpuWrite;
using ppu_test::NametableByte;
using ppu_test::PatternByte;
using ppu_test::SetVramAddress;
using ppu_test::WriteVram;

// Each test in this class starts with a CHR RAM cartridge loaded, vertical mirroring on and the
// two warm-up frames already run, so register accesses can begin at once. Tests that need another
// cartridge derive from the base fixture directly.
class PpuRegistersTest : public ppu_test::PpuFixture {
  protected:
    // The base SetUp has to run first: Load writes its image into the temporary directory and
    // depends on the iNES loader and the core that the base installs.
    void SetUp() override {
        PpuFixture::SetUp();
        Load();
    }
};

// Two known bytes, one to prime the buffer and one to read, separate the delayed value from the
// current one. Both reads after the address change also advance the address, from $2108 to $210A.
TEST_F(PpuRegistersTest, DataReadsGoThroughTheBuffer) {
    WriteVram(0x2108, {0x5C});
    WriteVram(0x2000, {0x11});
    SetVramAddress(0x2000);
    CpuRead(0x2007);  // buffer: $11, the byte at $2000
    // The pair is written directly because SetVramAddress left the toggle clear and the $2007 read
    // does not change it. The buffer must still hold $11 after the address moves.
    CpuWrite(0x2006, 0x21);
    CpuWrite(0x2006, 0x08);
    EXPECT_EQ(CpuRead(0x2007), 0x11) << "first read returns the old buffer";
    EXPECT_EQ(CpuRead(0x2007), 0x5C) << "second read returns the byte at $2108";
    EXPECT_EQ(ppu.vramAddress, 0x210A);
    // The buffer refills from pattern memory below $2000 as well.
    PatternByte(0x0123) = 0xA7;
    // The first read only loads the buffer from $0123, so its result is ignored; the second one
    // returns that byte.
    SetVramAddress(0x0123);
    CpuRead(0x2007);
    EXPECT_EQ(CpuRead(0x2007), 0xA7);
}

TEST_F(PpuRegistersTest, PaletteWritesShareTheBackgroundEntries) {
    struct Case {
        uint16_t address;
        uint8_t value;
        int entry;
    };
    // The entry is the address's low 5 bits, and when its low 2 bits are zero, bit 4 is dropped as
    // well. $3F1C gives $1C and then 12, $3F11 stays 17, and $3F30 gives $10 and then 0.
    const Case kCases[] = {
        {0x3F10, 0x0F, 0},  {0x3F14, 0x21, 4},  {0x3F18, 0x22, 8}, {0x3F1C, 0x23, 12},
        {0x3F11, 0x24, 17}, {0x3F04, 0x25, 4},  {0x3F00, 0xFF, 0},  // 6 bits kept
        {0x3F30, 0x26, 0},  {0x3FFD, 0x27, 29},                     // mirrors up to $3FFF
    };
    for (const Case& c : kCases) {
        // Both palette copies are filled with a value that no case writes, so checking all 32
        // entries also catches a write that lands in a second place.
        memset(ppu.paletteRam, 0x3A, sizeof ppu.paletteRam);
        memset(ppu.renderPalette, 0x3A, sizeof ppu.renderPalette);
        WriteVram(c.address, {c.value});
        for (int i = 0; i < 32; ++i) {
            uint8_t expected = i == c.entry ? (c.value & 0x3F) : 0x3A;
            ASSERT_EQ(ppu.paletteRam[i], expected) << std::hex << c.address << " entry " << std::dec << i;
            ASSERT_EQ(ppu.renderPalette[i], expected) << std::hex << c.address << " entry " << std::dec << i;
        }
    }
}

// Palette addresses overlay the nametable mirror, so a read at $3F01 refills the buffer from
// $2F01. Three different bytes tell the old buffer ($44), the palette entry ($2C) and the
// nametable byte ($6B) apart.
TEST_F(PpuRegistersTest, PaletteReadsRefillFromTheNametableUnderneath) {
    WriteVram(0x2F01, {0x6B});
    WriteVram(0x3F01, {0x2C});
    WriteVram(0x2000, {0x44});
    SetVramAddress(0x2000);
    CpuRead(0x2007);  // buffer $44
    SetVramAddress(0x3F01);
    EXPECT_EQ(CpuRead(0x2007), 0x44) << "the buffered byte, not palette entry 1";
    EXPECT_EQ(ppu.readBuffer, 0x6B) << "refilled from $2F01";
    EXPECT_EQ(CpuRead(0x2007), 0x6B);
    EXPECT_EQ(ppu.paletteRam[1], 0x2C) << "reading does not disturb the palette";
}

TEST_F(PpuRegistersTest, StatusReadShowsVblankWithTheLatchAndClearsIt) {
    struct Case {
        uint8_t status;
        uint8_t latch;  // written to $2002, which only sets the latch
        uint8_t first, second;
    };
    // A status read combines the top 3 status bits with the low 5 latch bits: $80 with latch $5A
    // gives $80 | $1A = $9A. The result becomes the new latch, and with bit 7 cleared the second
    // read gives $1A.
    const Case kCases[] = {
        {0x80, 0x5A, 0x9A, 0x1A},
        {0xE0, 0x1F, 0xFF, 0x7F},
        {0x40, 0xE0, 0x40, 0x40},
        {0x00, 0x00, 0x00, 0x00},
    };
    for (const Case& c : kCases) {
        ppu.status = c.status;
        // The $2005 write comes before the $2002 write so that the latch ends up holding the
        // case's value. A $2002 write leaves the toggle set, as the next check shows.
        CpuWrite(0x2005, 0x00);  // first write: the toggle is set
        CpuWrite(0x2002, c.latch);
        EXPECT_EQ(ppu.writeToggle, 1);
        EXPECT_EQ(CpuRead(0x2002), c.first) << std::hex << int(c.status) << " " << int(c.latch);
        EXPECT_EQ(ppu.writeToggle, 0) << "the read resets the toggle";
        EXPECT_EQ(ppu.ppuLatch, c.first);
        EXPECT_EQ(CpuRead(0x2002), c.second) << "bit 7 clears on the first read";
        EXPECT_EQ(ppu.status, c.status & 0x7F);
    }
    // After the reset toggle, a $2006 pair starts with the high byte.
    CpuWrite(0x2006, 0x3F);
    // Without this reset the $21 would complete a pair begun by $3F, giving address $3F21, and $43
    // would be taken as the high byte of another pair.
    CpuRead(0x2002);
    CpuWrite(0x2006, 0x21);
    CpuWrite(0x2006, 0x43);
    EXPECT_EQ(ppu.vramAddress, 0x2143);
}

TEST_F(PpuRegistersTest, EnablingNmiDuringVblankRaisesOneDelayedNmi) {
    struct Case {
        uint8_t status;
        uint8_t oldCtrl, value;
        bool nmi;
    };
    // An NMI needs both vblank (status bit 7) and a 0 to 1 change of PPUCTRL bit 7. The value $7F
    // sets every other bit to show that none of them triggers it.
    const Case kCases[] = {
        {0x80, 0x00, 0x80, true},  {0x80, 0x80, 0x80, false},  // already set: none
        {0x80, 0x80, 0x00, false}, {0x00, 0x00, 0x80, false},  // outside vblank
        {0x80, 0x00, 0x7F, false},
    };
    for (const Case& c : kCases) {
        ppu.status = c.status;
        ppu.ctrl = c.oldCtrl;
        // The pending flags are cleared for each case, since a request left by an earlier one
        // would look like a new NMI.
        Cpu::cpu.pendingInterrupts = 0;
        CpuWrite(0x2000, c.value);
        EXPECT_EQ((Cpu::cpu.pendingInterrupts & kNmiAfterNextInstruction) != 0, c.nmi)
            << std::hex << int(c.status) << " " << int(c.oldCtrl) << " " << int(c.value);
        // The request must be the delayed kind, which lets one more instruction run first, and not
        // the immediate one.
        EXPECT_EQ(Cpu::cpu.pendingInterrupts & kNmiRequest, 0u);
        EXPECT_EQ(ppu.ctrl, c.value);
    }
    // Set, written again while still set and in vblank: nothing more.
    ppu.status = 0x80;
    ppu.ctrl = 0;
    Cpu::cpu.pendingInterrupts = 0;
    CpuWrite(0x2000, 0x80);
    // Dropping the request from the first write leaves bit 7 set in PPUCTRL, so the second write
    // is no longer a rising edge.
    Cpu::cpu.pendingInterrupts = 0;
    CpuWrite(0x2000, 0x80);
    EXPECT_EQ(Cpu::cpu.pendingInterrupts, 0u);
}

// A $2003 write also loads the latch with the address's low 3 bits. While the latch is below 8 it
// chooses the destination, yet OAMADDR advances too: from $10, eight bytes fill 0-7 as OAMADDR
// reaches $18, and the next four go to $18-$1B. Bytes $10-$17 are skipped.
TEST_F(PpuRegistersTest, OamWritesFromAnUnalignedAddressFillTheFirstEightBytes) {
    memset(ppu.oam, 0xEE, sizeof ppu.oam);
    CpuWrite(0x2003, 0x10);
    for (int i = 0; i < 12; ++i) CpuWrite(0x2004, static_cast<uint8_t>(0xA0 + i));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ppu.oam[i], 0xA0 + i) << i;
    for (int i = 0x10; i < 0x18; ++i) EXPECT_EQ(ppu.oam[i], 0xEE) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ppu.oam[0x18 + i], 0xA8 + i) << i;
    EXPECT_EQ(ppu.oam[0x1C], 0xEE);
    EXPECT_EQ(ppu.oamAddress, 0x1C);

    // From an aligned address the bytes go where OAMADDR says; OAMADDR below 8 past the latch drops them.
    memset(ppu.oam, 0xEE, sizeof ppu.oam);
    // The latch starts at $FC & 7 = 4, so bytes 0-3 go to OAM 4-7 while OAMADDR wraps to 0. Bytes
    // 4-11 then meet OAMADDR 0-7 with the latch past 7 and are dropped, and bytes 12-15 land at
    // 8-11.
    CpuWrite(0x2003, 0xFC);
    for (int i = 0; i < 16; ++i) CpuWrite(0x2004, static_cast<uint8_t>(i));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ppu.oam[4 + i], i) << "latch 4-7";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ppu.oam[i], 0xEE) << "OAMADDR 0-7 past the latch: dropped";
        EXPECT_EQ(ppu.oam[0xFC + i], 0xEE) << "the latch took these";
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ppu.oam[8 + i], 12 + i) << "OAMADDR 8-11";
}

TEST_F(PpuRegistersTest, OamDataReadsShowTheEvaluationBus) {
    struct Case {
        int pal;
        int dot;
        uint8_t expected;
    };
    // The cases sit on both sides of each change: dot 320 reads $FF, 321 to 339 read $00, and 340
    // reads $FF again. The PAL rows repeat the edges because a dot lasts 15 master clocks there
    // instead of 16.
    const Case kCases[] = {
        {0, 0, 0xFF},   {0, 100, 0xFF}, {0, 320, 0xFF}, {0, 321, 0x00}, {0, 330, 0x00},
        {0, 339, 0x00}, {0, 340, 0xFF}, {1, 320, 0xFF}, {1, 321, 0x00}, {1, 340, 0xFF},
    };
    // OAM holds a byte that is neither $FF nor $00, so a read that returned the stored sprite data
    // would fail.
    memset(ppu.oam, 0x12, sizeof ppu.oam);
    for (const Case& c : kCases) {
        SetRegion(c.pal);
        ppu_test::PlaceAtDot(c.dot);
        // This confirms that the requested dot survives the conversion to a timestamp and back in
        // the selected region, so a failure below concerns the read itself.
        ASSERT_EQ(ppu_test::CurrentDot(), c.dot);
        ppu.ppuLatch = 0x5D;
        EXPECT_EQ(CpuRead(0x2004), c.expected) << "pal " << c.pal << " dot " << c.dot;
        EXPECT_EQ(ppu.ppuLatch, 0x5D) << "no latch change";
    }
}

TEST_F(PpuRegistersTest, DataAccessesStepByOneOrThirtyTwo) {
    struct Case {
        uint8_t ctrl;
        bool write;
        uint16_t step;
    };
    const Case kCases[] = {{0x00, true, 1}, {0x04, true, 32}, {0x00, false, 1}, {0x04, false, 32}};
    for (const Case& c : kCases) {
        // The step must be 1 while the area is cleared, because WriteVram relies on it. The $80
        // bytes cover $2000-$207F, which includes the farthest stepped write at $2040.
        CpuWrite(0x2000, 0x00);
        WriteVram(0x2000, std::vector<uint8_t>(0x80, 0x00));
        CpuWrite(0x2000, c.ctrl);
        SetVramAddress(0x2000);
        for (int i = 0; i < 3; ++i) {
            if (c.write)
                CpuWrite(0x2007, static_cast<uint8_t>(0x71 + i));
            else
                CpuRead(0x2007);
        }
        EXPECT_EQ(ppu.vramAddress, 0x2000 + 3 * c.step) << int(c.ctrl) << " " << c.write;
        if (c.write) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(NametableByte(0x2000 + i * c.step), 0x71 + i);
            if (c.step == 32) {
                // With a step of 32 the second byte belongs at $2020, so $2001 must keep its
                // cleared value.
                EXPECT_EQ(NametableByte(0x2001), 0x00);
            }
        }
    }
}

TEST_F(PpuRegistersTest, ScrollAndAddressWritesComposeTheAddresses) {
    struct Write {
        uint16_t address;
        uint8_t value;
    };
    struct Case {
        const char* name;
        Write writes[4];
        uint16_t temp, vram;
        uint8_t fineX, toggle;
    };
    // Worked values: $7D splits into coarse X 15 and fine X 5. $5E splits into coarse Y 11 (11 <<
    // 5 = $160) and fine Y 6 (6 << 12 = $6000), together $6160. In the last case PPUCTRL and the
    // scroll pair build $0422, then $2A replaces the high byte and gives $2A22, while v waits for
    // the second write.
    const Case kCases[] = {
        {"PPUCTRL picks the nametable bits", {{0x2000, 0x03}}, 0x0C00, 0x0000, 0, 0},
        {"first $2005 write: coarse and fine X", {{0x2005, 0x7D}}, 0x000F, 0x0000, 5, 1},
        {"second $2005 write: coarse and fine Y", {{0x2005, 0x00}, {0x2005, 0x5E}}, 0x6160, 0x0000, 0, 0},
        {"$2006 pair copies t into v", {{0x2006, 0xFF}, {0x2006, 0x12}}, 0x3F12, 0x3F12, 0, 0},
        {"$2006 then $2005 share one toggle", {{0x2006, 0x04}, {0x2005, 0x28}}, 0x04A0, 0x0000, 0, 0},
        {"scroll, then a first address write",
         {{0x2000, 0x01}, {0x2005, 0x13}, {0x2005, 0x08}, {0x2006, 0x2A}},
         0x2A22,
         0x0000,
         3,
         1},
    };
    for (const Case& c : kCases) {
        // Some cases end between the two writes of a pair, so the toggle is reset here before the
        // addresses are zeroed.
        CpuRead(0x2002);
        ppu.tempAddress = ppu.vramAddress = 0;
        ppu.fineX = 0;
        // Unused slots of the four-entry array are zero-filled, and address 0 marks them as
        // nothing to write.
        for (const Write& w : c.writes)
            if (w.address) CpuWrite(w.address, w.value);
        EXPECT_EQ(ppu.tempAddress, c.temp) << c.name;
        EXPECT_EQ(ppu.vramAddress, c.vram) << c.name;
        EXPECT_EQ(ppu.fineX, c.fineX) << c.name;
        EXPECT_EQ(ppu.writeToggle, c.toggle) << c.name;
    }
}

TEST_F(PpuRegistersTest, WriteOnlyRegistersReadTheLatch) {
    // Registers repeat every 8 bytes, so $3FF8, $2EEB and $3456 are mirrors of $2000, $2003 and
    // $2006. Reading them all after one write also shows that these reads leave the latch
    // unchanged.
    const uint16_t kReadsOfTheLatch[] = {0x2000, 0x2001, 0x2003, 0x2005, 0x2006, 0x3FF8, 0x2EEB, 0x3456};
    const uint16_t kWrites[] = {0x2002, 0x2001, 0x2003, 0x2004, 0x3FFA};
    uint8_t value = 0x35;
    for (uint16_t written : kWrites) {
        // The step gives each register its own value ($5E, $87, $B0, $D9, then $02 after the 8-bit
        // wrap), so a latch left from the previous write is noticed.
        value += 0x29;
        CpuWrite(written, value);
        for (uint16_t read : kReadsOfTheLatch)
            EXPECT_EQ(CpuRead(read), value) << std::hex << "write $" << written << ", read $" << read;
    }
    // $2007 reads put the returned byte into the latch.
    WriteVram(0x2345, {0x9E, 0x00});
    SetVramAddress(0x2345);
    CpuRead(0x2007);
    EXPECT_EQ(CpuRead(0x2007), 0x9E);
    EXPECT_EQ(CpuRead(0x2000), 0x9E);
}

TEST_F(PpuRegistersTest, NametableWritesReachOnlyWritableSlots) {
    // Static storage, because the slot still refers to this buffer when the test body returns and
    // TearDown has yet to run.
    static uint8_t readOnly[0x400];
    memset(readOnly, 0x5E, sizeof readOnly);
    SetNametableSlot(readOnly, false, 2);
    struct Case {
        uint16_t address;
        bool stored;
    };
    // Address bits 10-11 pick the slot, so $2810 and its mirror $3810 both reach the read-only
    // slot 2. $3EFF is the last address before the palette.
    const Case kCases[] = {{0x2010, true}, {0x2410, true},  {0x2810, false}, {0x2C10, true},
                           {0x3010, true}, {0x3810, false}, {0x3EFF, true}};
    for (const Case& c : kCases) {
        uint8_t before = NametableByte(c.address);
        // Inverting the current byte guarantees that a stored write is visible whatever the slot
        // held.
        WriteVram(c.address, {static_cast<uint8_t>(before ^ 0xFF)});
        EXPECT_EQ(NametableByte(c.address), c.stored ? before ^ 0xFF : before) << std::hex << c.address;
    }
    EXPECT_EQ(readOnly[0x10], 0x5E);
}

// Loads nothing in SetUp, since its test switches between a CHR RAM and a CHR ROM cartridge
// itself.
class PpuPatternWriteTest : public ppu_test::PpuFixture {};

TEST_F(PpuPatternWriteTest, PatternWritesReachOnlyWritablePages) {
    struct Case {
        bool chrRam;
        bool stored;
    };
    const Case kCases[] = {{true, true}, {false, false}};
    for (const Case& c : kCases) {
        Load(c.chrRam);
        for (uint16_t address : {0x0000, 0x0ABC, 0x1FFF}) {
            uint8_t before = PatternByte(address);
            WriteVram(address, {static_cast<uint8_t>(before ^ 0x5A)});
            EXPECT_EQ(PatternByte(address), c.stored ? before ^ 0x5A : before)
                << (c.chrRam ? "CHR RAM " : "CHR ROM ") << std::hex << address;
        }
        if (!c.chrRam) {
            // $0ABC lies in 1 KiB bank 2, and the image fills each bank with $40 plus its number.
            EXPECT_EQ(PatternByte(0x0ABC), 0x42) << "CHR ROM keeps its contents";
        }
        // Each pass unloads its cartridge before the next Load. TearDown calls UnloadGame again
        // after the last pass, so that call has to work with no game loaded.
        UnloadGame();
    }
}

TEST_F(PpuRegistersTest, BackdropFollowsAddressesIntoPaletteRam) {
    struct Case {
        uint16_t address;
        int steps;  // $2007 reads after setting the address
        uint8_t backdrop;
    };
    // The index is the palette address & $0C: $3F09 gives 8 and $3F1E gives 12. A step counts as
    // well, so $3F03 moves to $3F04 and gives 4, and $3EFF moves to $3F00 and gives 0. The order
    // matters, because the $2000 case expects the 4 left by $3F15.
    const Case kCases[] = {
        {0x3F09, 0, 8}, {0x3F00, 0, 0}, {0x3F1E, 0, 12},
        {0x3F15, 0, 4}, {0x2000, 0, 4},                  // outside the palette: left as it was
        {0x3F03, 1, 4}, {0x3EFF, 1, 0}, {0x7F0B, 0, 8},  // $2006 keeps 14 bits
    };
    ppu.backdropIndex = 4;
    for (const Case& c : kCases) {
        SetVramAddress(c.address);
        for (int i = 0; i < c.steps; ++i) CpuRead(0x2007);
        EXPECT_EQ(ppu.backdropIndex, c.backdrop) << std::hex << c.address;
    }
}

TEST_F(PpuRegistersTest, SpriteDmaCopiesThroughTheOamDataRuleIn512Cycles) {
    struct Range {
        int oam, count, source;
    };
    struct Case {
        uint8_t oamAddress;
        Range copied[3];
        Range untouched;
    };
    // Each range gives the OAM start, the length and the source offset. From $04, bytes 0-3 go to
    // 4-7 through the latch and 4-251 fill 8-255. By byte 252 the latch has wrapped too (4 + 252 =
    // 256), so the last four are stored at 0-3 and not dropped.
    const Case kCases[] = {
        {0x00, {{0, 256, 0}}, {0, 0, 0}},
        {0x04, {{4, 4, 0}, {8, 248, 4}, {0, 4, 252}}, {0, 0, 0}},
        // The latch covers bytes 0-7, then OAMADDR runs from $18, wraps, and drops bytes for 0-7.
        {0x10, {{0, 8, 0}, {0x18, 232, 8}, {8, 8, 248}}, {0x10, 8, 0}},
    };
    // Multiplying by an odd number modulo 256 gives every source offset its own byte, so a copy
    // shifted by any amount fails.
    for (int i = 0; i < 256; ++i) WorkRam()[0x300 + i] = static_cast<uint8_t>(i * 7 + 3);
    for (const Case& c : kCases) {
        memset(ppu.oam, 0xEE, sizeof ppu.oam);
        CpuWrite(0x2003, c.oamAddress);
        uint32_t before = cycleTimestamp;
        CpuWrite(0x4014, 0x03);
        // The 512 cycles must be charged by the $4014 write itself, as no CPU instruction runs
        // between the two timestamps.
        EXPECT_EQ(cycleTimestamp - before, 512u);
        for (const Range& r : c.copied)
            for (int i = 0; i < r.count; ++i)
                ASSERT_EQ(ppu.oam[r.oam + i], WorkRam()[0x300 + r.source + i])
                    << "OAMADDR " << int(c.oamAddress) << " oam " << r.oam + i;
        for (int i = 0; i < c.untouched.count; ++i) EXPECT_EQ(ppu.oam[c.untouched.oam + i], 0xEE);
        EXPECT_EQ(ppu.oamAddress, c.oamAddress) << "256 steps wrap around";
    }
}

TEST_F(PpuRegistersTest, TogglePpuLayersFlipsTheHiddenLayers) {
    struct Case {
        int sprites, background;
        uint8_t hidden;
        bool bgEnabled, spritesEnabled;
    };
    // Bit 0 hides sprites and bit 1 hides the background, and each row builds on the one before:
    // 0, 1, 3, 2, then both flip to give 1. The final row passes 0 and 1, which change nothing.
    const Case kCases[] = {
        {-1, -1, 0, true, true}, {2, -1, 1, true, false}, {-1, 2, 3, false, false},
        {2, -1, 2, false, true}, {2, 2, 1, true, false},  {0, 1, 1, true, false},  // only 2 toggles
    };
    // Both layers are turned on in PPUMASK first, so the enable flags below depend on the hidden
    // bits alone.
    CpuWrite(0x2001, 0x18);
    for (const Case& c : kCases) {
        TogglePpuLayers(c.sprites, c.background);
        EXPECT_EQ(ppu.hideLayers, c.hidden) << c.sprites << " " << c.background;
        EXPECT_EQ(ppu.bgEnabled, c.bgEnabled);
        EXPECT_EQ(ppu.spritesEnabled, c.spritesEnabled);
    }
    // The user's choice outlives resets and power cycles, and PPUMASK writes respect it.
    ResetMachine();
    PowerOn();
    EXPECT_EQ(ppu.hideLayers, 1);
    // The power cycle cleared PPUMASK, so both layers are requested again; only the background
    // comes on because sprites are still hidden.
    CpuWrite(0x2001, 0x18);
    EXPECT_TRUE(ppu.bgEnabled);
    EXPECT_FALSE(ppu.spritesEnabled);
    EXPECT_TRUE(Ppu::MaskRenderingEnabled());
}

// The hook lambda captures nothing, so it records into this namespace-scope vector, which is
// emptied before each case.
std::vector<uint32_t> hookAddresses;

// Boards with pattern latches watch the CPU side's address changes too.
TEST_F(PpuRegistersTest, AddressHookSeesCpuSideAddressChanges) {
    struct Access {
        uint16_t address;
        int value;  // -1: a read
    };
    struct Case {
        const char* name;
        uint8_t ctrl;
        Access accesses[3];
        std::vector<uint32_t> calls;
    };
    // The address carries over between cases: the pair sets $0FD8, the read moves it to $0FD9, and
    // the write with step 32 moves it to $0FF9. Reordering or removing a case changes the
    // addresses expected after it.
    const Case kCases[] = {
        {"$2006 pair", 0x00, {{0x2006, 0x0F}, {0x2006, 0xD8}}, {0x0FD8}},
        {"$2007 read: old and new address", 0x00, {{0x2007, -1}}, {0x0FD8, 0x0FD9}},
        {"$2007 write: new address", 0x04, {{0x2007, 0x00}}, {0x0FF9}},
        {"first $2006 write and $2005: none", 0x00, {{0x2006, 0x3F}, {0x2005, 0x10}, {0x2000, 0x10}}, {}},
        {"stepping past $3FFF wraps to 14 bits",
         0x00,
         {{0x2006, 0x3F}, {0x2006, 0xFF}, {0x2007, 0x01}},
         {0x3FFF, 0x0000}},
    };
    PatternByte(0x0FD8) = 0;  // CHR RAM: the $2007 write case stores into it
    for (const Case& c : kCases) {
        CpuWrite(0x2000, c.ctrl);
        hookAddresses.clear();
        // Installed after the PPUCTRL write and removed before the comparison, so only the listed
        // accesses are recorded.
        PpuAddressHook = [](uint32_t address) { hookAddresses.push_back(address); };
        for (const Access& access : c.accesses) {
            if (!access.address) continue;
            if (access.value < 0)
                CpuRead(access.address);
            else
                CpuWrite(access.address, static_cast<uint8_t>(access.value));
        }
        PpuAddressHook = nullptr;
        EXPECT_EQ(hookAddresses, c.calls) << c.name;
    }
}

TEST_F(PpuRegistersTest, MaskWritesKeepTheLastEmphasis) {
    struct Case {
        uint8_t mask, emphasis;
    };
    // Emphasis is mask >> 5, but a zero result keeps the previous one: $E0 gives 7, $18 keeps 7,
    // $20 gives 1 and $1F keeps 1.
    const Case kCases[] = {{0xE0, 7}, {0x18, 7}, {0x20, 1}, {0x1F, 1}, {0xC1, 6}, {0x00, 6}};
    for (const Case& c : kCases) {
        CpuWrite(0x2001, c.mask);
        EXPECT_EQ(ppu.currentEmphasis, c.emphasis) << std::hex << int(c.mask);
        EXPECT_EQ(ppu.mask, c.mask);
    }
}

TEST_F(PpuRegistersTest, ResetKeepsFineXAndMemoriesPowerClearsThem) {
    // Sets every checked field to something other than its reset value, so one that is left alone
    // cannot pass as cleared.
    auto scramble = [] {
        ppu.tempAddress = 0x1234;
        ppu.vramAddress = 0x2345;
        ppu.oamAddress = 5;
        ppu.status = 0xE0;
        ppu.mask = 0x1E;
        ppu.ctrl = 0x88;
        ppu.readBuffer = 9;
        ppu.oamLowLatch = 3;
        ppu.ppuLatch = 7;
        ppu.writeToggle = 1;
        ppu.oddFrame = 1;
        ppu.warmupFrames = 0;
        ppu.fineX = 5;
        ppu.oam[10] = 0xAB;
        ppu.nametableRam[0x432] = 0xCD;
        ppu.paletteRam[3] = ppu.renderPalette[3] = 0x12;
    };
    auto expectRegistersReset = [](const char* when) {
        EXPECT_EQ(ppu.tempAddress, 0) << when;
        EXPECT_EQ(ppu.vramAddress, 0) << when;
        EXPECT_EQ(ppu.oamAddress, 0) << when;
        EXPECT_EQ(ppu.status, 0) << when;
        EXPECT_EQ(ppu.mask, 0) << when;
        EXPECT_EQ(ppu.ctrl, 0) << when;
        EXPECT_EQ(ppu.readBuffer, 0) << when;
        EXPECT_EQ(ppu.oamLowLatch, 0) << when;
        EXPECT_EQ(ppu.ppuLatch, 0) << when;
        EXPECT_EQ(ppu.writeToggle, 0) << when;
        EXPECT_EQ(ppu.oddFrame, 0) << when;
        EXPECT_EQ(ppu.warmupFrames, 2) << when;
        EXPECT_FALSE(ppu.bgEnabled || ppu.spritesEnabled) << when;
        // Fine X is the exception in this list: both the reset and the power cycle are expected to
        // leave it at 5.
        EXPECT_EQ(ppu.fineX, 5) << when;
    };
    scramble();
    ResetMachine();
    expectRegistersReset("reset");
    EXPECT_EQ(ppu.oam[10], 0xAB);
    EXPECT_EQ(ppu.nametableRam[0x432], 0xCD);
    EXPECT_EQ(ppu.paletteRam[3], 0x12);

    // The reset has already zeroed the registers, so they are scrambled again; otherwise the power
    // check would pass without clearing anything.
    scramble();
    // Called directly and not through PowerOn, whose warm-up frames would count warmupFrames down
    // from the 2 checked here.
    PowerMachine();
    expectRegistersReset("power");
    EXPECT_EQ(ppu.oam[10], 0);
    EXPECT_EQ(ppu.nametableRam[0x432], 0);
    EXPECT_EQ(ppu.paletteRam[3], 0);
    EXPECT_EQ(ppu.renderPalette[3], 0);
    EXPECT_EQ(GetWriteHandler(0x3FFF), GetWriteHandler(0x2007)) << "registers repeat every 8 bytes";
    EXPECT_EQ(GetReadHandler(0x2A0A), GetReadHandler(0x2002));
}

// A state with out-of-range PPU fields (XOFF = $FF among them) loads masked and renders cleanly.
TEST_F(PpuRegistersTest, StateLoadMasksOutOfRangeFields) {
    struct Case {
        const char* name;
        uint8_t fineX, toggle, palette;
        uint16_t vram, temp;
        uint8_t loadedFineX, loadedToggle, loadedPalette;
        uint16_t loadedVram, loadedTemp;
    };
    // The second row shows the widths kept on load: 3 bits of fine X, 1 of the toggle, 6 of each
    // palette entry and 15 of both addresses.
    const Case kCases[] = {
        {"in range", 5, 1, 0x2A, 0x2345, 0x1234, 5, 1, 0x2A, 0x2345, 0x1234},
        {"out of range", 0xFF, 0xFF, 0xFF, 0xFFFF, 0xFFFF, 7, 1, 0x3F, 0x7FFF, 0x7FFF},
    };
    for (const Case& c : kCases) {
        ppu.fineX = c.fineX;
        ppu.writeToggle = c.toggle;
        // Only paletteRam gets the case's value. The renderPalette check after the load therefore
        // requires that copy to be derived from paletteRam.
        memset(ppu.paletteRam, c.palette, sizeof ppu.paletteRam);
        ppu.vramAddress = c.vram;
        ppu.tempAddress = c.temp;
        ppu.mask = 0x1E;
        ppu.ctrl = 0x08;
        PpuBeforeSave();
        FILE* file = fopen(directory_.File("ppu.state").c_str(), "w+b");
        ASSERT_NE(file, nullptr);
        ASSERT_NE(WriteStateSection(file, 3, ppuStateFields), 0u);

        // The live fields and the saved address copies are wiped, so the values checked later can
        // only come from the file.
        ppu.fineX = ppu.writeToggle = 0;
        ppu.vramAddress = ppu.tempAddress = ppu.savedVramAddress = ppu.savedTempAddress = 0;
        memset(ppu.paletteRam, 0, sizeof ppu.paletteRam);
        memset(ppu.renderPalette, 0, sizeof ppu.renderPalette);
        ppu.mask = 0;
        // Assigning mask alone does not update the enable flags. Writing 0 through the register
        // turns them off, so finding them on after the load shows that they were recomputed.
        CpuWrite(0x2001, 0);

        // The stream was just written, and C requires a repositioning call before the same stream
        // is read.
        rewind(file);
        uint8_t header[5];
        ASSERT_EQ(fread(header, 1, sizeof header, file), sizeof header);
        EXPECT_EQ(header[0], 3);
        // The header is an id byte followed by a 32-bit little-endian size. The top byte is cast
        // first because shifting a promoted int left by 24 could reach its sign bit.
        // ReadStateSection is given this size with the file already past the header.
        uint32_t size = header[1] | header[2] << 8 | header[3] << 16 | static_cast<uint32_t>(header[4]) << 24;
        ASSERT_TRUE(ReadStateSection(file, ppuStateFields, size));
        fclose(file);
        PpuAfterLoad();

        EXPECT_EQ(ppu.fineX, c.loadedFineX) << c.name;
        EXPECT_EQ(ppu.writeToggle, c.loadedToggle) << c.name;
        EXPECT_EQ(ppu.vramAddress, c.loadedVram) << c.name;
        EXPECT_EQ(ppu.tempAddress, c.loadedTemp) << c.name;
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(ppu.paletteRam[i], c.loadedPalette) << c.name << " " << i;
            ASSERT_EQ(ppu.renderPalette[i], c.loadedPalette) << c.name << " " << i;
        }
        EXPECT_EQ(ppu.mask, 0x1E) << c.name;
        EXPECT_TRUE(ppu.bgEnabled && ppu.spritesEnabled) << "enables recomputed: " << c.name;

        // The first frame after the load runs the renderer on the restored fields (sanitizers watch).
        EmulateFrame(0);
        EXPECT_EQ(ppu.fineX, c.loadedFineX) << c.name;
        // Samples row 100, column 100 and compares only the top two bits, leaving out the 6-bit
        // colour, which differs between the cases.
        EXPECT_EQ(frameBuffer[100 * kFrameWidth + 100] & 0xC0, 0x80) << c.name;
    }
}

}  // namespace
