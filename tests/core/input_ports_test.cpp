// The controller ports at $4016/$4017 and the simple commands, on a tiny machine of our own.
#include "core/input_ports.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu_render.h"
#include "features/movie.h"
#include "features/vs_unisystem.h"
#include "media/memory_file.h"
#include "test_support.h"

namespace {

using InputPorts::input;

// A fake cartridge of 32 KiB at $8000; by default it spins at its reset address.
uint8_t program[0x8000];
// FakeProbe copies this into gameInfo, so it has to hold the wanted kind before LoadGame runs.
int gameKind;
// FakeBoardEvent counts the machine's events here. Loading a game also powers it, so tests that
// count commands zero these after Load.
int powerEvents, resetEvents;
std::vector<int> diskCommands;

uint8_t ReadProgram(uint16_t address) {
    return program[address & 0x7FFF];
}

void FakeBoardEvent(int event) {
    if (event == kGamePower) {
        ++powerEvents;
        // The handler is installed on the power event, so the program becomes readable only once
        // the machine has been powered.
        SetReadHandler(0x8000, 0xFFFF, ReadProgram);
    } else if (event == kGameReset) {
        ++resetEvents;
    }
}

int FakeProbe(MemoryFile* file, const char*) {
    // The size test comes first so that memcmp never reads past the end of a short file.
    if (file->size < 6 || memcmp(file->data, "KLPADS", 6) != 0) return -1;
    gameInfo->kind = gameKind;
    gameEventHook = FakeBoardEvent;
    return 1;
}

const GameLoaderEntry kFakeLoaders[] = {{"fake", FakeProbe}};

void RecordDiskCommand(int code) {
    diskCommands.push_back(code);
}

// Unused bytes become $EA, the 6502's NOP. The NMI, reset and IRQ vectors at $FFFA, $FFFC and
// $FFFE all lead to $8000, so an interrupt restarts the code. The vectors are written last and
// would overwrite code reaching offset 0x7FFA.
void SetProgram(const std::vector<uint8_t>& code) {
    memset(program, 0xEA, sizeof program);
    memcpy(program, code.data(), code.size());
    program[0x7FFA] = 0x00, program[0x7FFB] = 0x80;
    program[0x7FFC] = 0x00, program[0x7FFD] = 0x80;
    program[0x7FFE] = 0x00, program[0x7FFF] = 0x80;
}

const std::vector<uint8_t> kSpin = {0x4C, 0x00, 0x80};  // JMP $8000

// Pad bytes 1-4 as the front end hands them over.
constexpr uint32_t PadWord(uint8_t pad1, uint8_t pad2, uint8_t pad3, uint8_t pad4) {
    // Pad 4 is widened before the shift because a byte above 0x7F moved up 24 places does not fit
    // a signed int. PadWord(0x81, 0x42, 0x18, 0x24) gives 0x24184281.
    return pad1 | pad2 << 8 | pad3 << 16 | static_cast<uint32_t>(pad4) << 24;
}

// This calls the port's handler directly, without a CPU instruction, so bits 6 and 7 come from
// whatever the test left in dataBus.
uint8_t Read(uint16_t address) {
    return AddressSpace::bus.read[address](address);
}
void Write4016(uint8_t value) {
    AddressSpace::bus.write[0x4016](0x4016, value);
}
// The pads restart on the fall from 1 to 0, so both writes are needed and the next read gives bit
// 0 of the pad.
void Strobe() {
    Write4016(1);
    Write4016(0);
}

// Bit 0 of `count` reads as a string of '0' and '1'.
std::string ReadBits(uint16_t address, int count) {
    std::string bits;
    for (int i = 0; i < count; ++i) bits += (Read(address) & 1) ? '1' : '0';
    return bits;
}

class InputPortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        gameLoaders = kFakeLoaders;
        gameLoaderCount = 1;
        powerEvents = resetEvents = 0;
        diskCommands.clear();
        MovieMode = 0;
        // Coins, DIP switches and row flags are global state, which would otherwise carry over
        // from the test before.
        Vs::vs = {};
        SetProgram(kSpin);
        // Both ports share one word: port 0 takes its first and third bytes, port 1 its second and
        // fourth.
        SetPortDevice(0, kPortGamepad, &padWord_, 0);
        SetPortDevice(1, kPortGamepad, &padWord_, 0);
        SetExpansionDevice(kExpansionNone, nullptr, 0);
        SetFourPlayerOff(0);
        // The recorder stands in for the disk drive, so tests can see which codes get through and
        // in what order.
        SetDiskCommandHandler(RecordDiskCommand);
        test_support::WriteWholeFile(directory_.File("pads.nes"), {'K', 'L', 'P', 'A', 'D', 'S'});
    }
    void TearDown() override {
        UnloadGame();
        ShutdownCore();
        // The ports must not keep pointing into this fixture.
        SetPortDevice(0, kPortNone, nullptr, 0);
        SetPortDevice(1, kPortNone, nullptr, 0);
        SetDiskCommandHandler(nullptr);
        MovieMode = 0;
    }
    void Load(int kind = kGameCartridge) {
        gameKind = kind;
        ASSERT_NE(LoadGame(directory_.File("pads.nes").c_str()), nullptr);
        Cpu::cpu.dataBus = 0;
    }
    // What the front end polled, taken over as a frame starts.
    void Press(uint32_t word) {
        padWord_ = word;
        // Changing the word alone does nothing to the ports. UpdateInput copies it into
        // input.pads, which the reads then shift out.
        UpdateInput();
    }

    uint32_t padWord_ = 0;
    test_support::TemporaryDirectory directory_;
};

TEST_F(InputPortsTest, GamepadsShiftOutTheirPadsThenPadsThreeAndFourThenTheAdapterSignature) {
    struct Case {
        const char* what;
        int fourPlayerOff;
        uint16_t address;
        const char* bits;  // 32 reads after a strobe, in groups of eight
    };
    // Pad 1 A+RIGHT, pad 2 B+LEFT, pad 3 START+UP, pad 4 SELECT+DOWN.
    const Case kCases[] = {
        {"$4016 with the adapter", 0, 0x4016, "10000001 00011000 00010000 00000000"},
        {"$4017 with the adapter", 0, 0x4017, "01000010 00100100 00100000 00000000"},
        {"$4016, four-player off", 1, 0x4016, "10000001 11111111 11111111 11111111"},
        {"$4017, four-player off", 1, 0x4017, "01000010 11111111 11111111 11111111"},
    };
    Load();
    for (const Case& c : kCases) {
        SetFourPlayerOff(c.fourPlayerOff);
        // Each pad byte goes out lowest bit first, so 0x18 reads "00011000" and 0x24 "00100100".
        // The adapter's signature is a single 1, on the 20th read of $4016 and the 19th of $4017.
        Press(PadWord(0x81, 0x42, 0x18, 0x24));
        Strobe();
        std::string expected = c.bits;
        // The spaces only mark the groups of eight for the reader, while ReadBits returns an
        // unbroken string.
        std::erase(expected, ' ');
        EXPECT_EQ(ReadBits(c.address, 32), expected) << c.what;
    }
}

TEST_F(InputPortsTest, TheReadCounterWrapsAfter256ReadsBackToPadOne) {
    Load();
    Press(PadWord(0x02, 0, 0, 0));
    Strobe();
    for (int i = 0; i < 256; ++i) Read(0x4016);
    // Pad 1 holds only bit 1, so "010" shows that the 257th read starts again at bit 0 without a
    // strobe.
    EXPECT_EQ(ReadBits(0x4016, 3), "010");
}

TEST_F(InputPortsTest, BitsSixAndSevenAreTheLastByteOnTheBus) {
    struct Case {
        uint8_t dataBus;
        uint8_t expected;  // pad 1 holds A, so bit 0 is set
    };
    // Only the top two bits of the bus come through: $FF adds $C0 to the pad's 1 and gives $C1,
    // while $3E adds nothing.
    const Case kCases[] = {{0x00, 0x01}, {0x40, 0x41}, {0xFF, 0xC1}, {0x80, 0x81}, {0x3E, 0x01}};
    Load();
    Press(PadWord(0x01, 0, 0, 0));
    for (const Case& c : kCases) {
        // Each read uses up one pad bit, so every case needs its own strobe to find A on bit 0
        // again.
        Strobe();
        Cpu::cpu.dataBus = c.dataBus;
        EXPECT_EQ(Read(0x4016), c.expected) << "bus $" << std::hex << int(c.dataBus);
    }
}

TEST_F(InputPortsTest, ProgramThatStrobesAndReadsSeesItsPadsAndTheOperandOnTheBus) {
    // LDA #1; STA $4016; LDA #0; STA $4016; LDA $4016; STA $20; LDA $4017; STA $21; spin.
    SetProgram({0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xAD, 0x16,
                0x40, 0x85, 0x20, 0xAD, 0x17, 0x40, 0x85, 0x21, 0x4C, 0x14, 0x80});
    // There is no Press here: the power-on clears the pads, so EmulateFrame itself must take this
    // word over.
    padWord_ = PadWord(0x01, 0x00, 0, 0);
    Load();
    EmulateFrame(1);
    EXPECT_EQ(WorkRam()[0x20], 0x41);  // A on pad 1, and $40 from the address just fetched
    EXPECT_EQ(WorkRam()[0x21], 0x40);
}

TEST_F(InputPortsTest, OnlyAFallingStrobeRestartsThePads) {
    struct Case {
        std::vector<uint8_t> writes;
        bool restarts;
    };
    // Only bit 0 of the written value counts. $FF then $FE is a fall, but 2 then 0 is not, because
    // bit 0 stays low throughout.
    const Case kCases[] = {
        {{1, 0}, true},       {{1, 1, 0}, true}, {{0, 0}, false}, {{1}, false},
        {{0xFF, 0xFE}, true}, {{2, 0}, false},   {{0, 1}, false},
    };
    Load();
    Press(PadWord(0x01, 0x01, 0, 0));  // A only: bit 0 reads 1, bit 1 reads 0
    for (const Case& c : kCases) {
        // The fall in this strobe also clears a line that the previous case left high, so cases do
        // not affect each other.
        Strobe();
        // This read consumes bit 0. The next one therefore gives 1 after a restart and 0, the
        // pad's bit 1, otherwise.
        ASSERT_EQ(ReadBits(0x4016, 1), "1");
        ASSERT_EQ(ReadBits(0x4017, 1), "1");
        for (uint8_t value : c.writes) Write4016(value);
        const char* next = c.restarts ? "1" : "0";
        EXPECT_EQ(ReadBits(0x4016, 1), next) << "writes ending " << int(c.writes.back());
        EXPECT_EQ(ReadBits(0x4017, 1), next) << "writes ending " << int(c.writes.back());
    }
}

TEST_F(InputPortsTest, PortsTakeTheirPadsFromTheWordAndNoneReadsNothing) {
    struct Case {
        int port0Kind, port1Kind;
        bool nullData;
        uint8_t pads[4];
    };
    // An unplugged port loses both of its pads, 1 and 3 or 2 and 4. A gamepad with null data must
    // read as released buttons.
    const Case kCases[] = {
        {kPortGamepad, kPortGamepad, false, {0x11, 0x22, 0x33, 0x44}},
        {kPortGamepad, kPortNone, false, {0x11, 0x00, 0x33, 0x00}},
        {kPortNone, kPortGamepad, false, {0x00, 0x22, 0x00, 0x44}},
        {kPortGamepad, kPortGamepad, true, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : kCases) {
        SetPortDevice(0, c.port0Kind, c.nullData ? nullptr : &padWord_, 0);
        SetPortDevice(1, c.port1Kind, c.nullData ? nullptr : &padWord_, 0);
        Load();  // the power-on clears the pads and re-selects both ports
        Press(PadWord(0x11, 0x22, 0x33, 0x44));
        for (int pad = 0; pad < 4; ++pad) EXPECT_EQ(input.pads[pad], c.pads[pad]) << "pad " << pad + 1;
        Strobe();
        // Twenty-four reads reach past both pads into the group where the adapter signature would
        // stand.
        if (c.port1Kind == kPortNone) {
            EXPECT_EQ(ReadBits(0x4017, 24), std::string(24, '0'));  // nothing plugged in: no signature either
        }
    }
}

TEST_F(InputPortsTest, UnknownKindsLeaveTheDeviceInPlace) {
    Load();
    SetPortDevice(0, 42, &padWord_, 0);
    // The expansion port starts at none, so this call must neither fail nor disturb the gamepads.
    SetExpansionDevice(-3, nullptr, 0);
    Press(PadWord(0x05, 0, 0, 0));
    Strobe();
    EXPECT_EQ(ReadBits(0x4016, 8), "10100000");
    PowerMachine();  // re-selecting from the unknown kind keeps the gamepad too
    Press(PadWord(0x05, 0, 0, 0));
    Strobe();
    EXPECT_EQ(ReadBits(0x4016, 8), "10100000");
}

// A device of our own that logs what the ports hand it.
struct DeviceLog {
    // One entry is added per call, across all log functions, so comparing the whole list checks
    // the order as well as the arguments.
    std::vector<std::string> calls;
} deviceLog;

uint8_t LogRead(int port) {
    deviceLog.calls.push_back("read " + std::to_string(port));
    // The port number in bit 0 makes the two ports' answers differ, $10 and $11, and bit 4 shows
    // that the ports pass on more than the pad bit.
    return static_cast<uint8_t>(0x10 | port);
}
void LogWrite(uint8_t bit) {
    deviceLog.calls.push_back("write " + std::to_string(bit));
}
void LogStrobe(int port) {
    deviceLog.calls.push_back("strobe " + std::to_string(port));
}
void LogLineDrawn(int port, uint8_t* pixels, int zero, int from, int to) {
    deviceLog.calls.push_back("line " + std::to_string(port) + " " + std::to_string(pixels[0]) + " " +
                              std::to_string(zero) + " " + std::to_string(from) + "-" + std::to_string(to));
}
void LogOverlay(int port, uint8_t*, int extra) {
    deviceLog.calls.push_back("overlay " + std::to_string(port) + " " + std::to_string(extra));
}
// The expansion device receives what the port device returned and gives back the combined value,
// so $10 goes in and $12 comes out.
uint8_t LogExpansionRead(int port, uint8_t valueSoFar) {
    deviceLog.calls.push_back("x-read " + std::to_string(port) + " " + std::to_string(valueSoFar));
    return static_cast<uint8_t>(valueSoFar | 0x02);
}
void LogExpansionWrite(uint8_t value) {
    deviceLog.calls.push_back("x-write " + std::to_string(value));
}
void LogExpansionStrobe() {
    deviceLog.calls.push_back("x-strobe");
}
void LogExpansionOverlay(uint8_t*, int extra) {
    deviceLog.calls.push_back("x-overlay " + std::to_string(extra));
}

// The null entry is an operation this device does without. LogLineDrawn makes it a line watcher,
// which the line hook test relies on.
constexpr PortDevice kLogDevice = {LogRead, LogWrite, LogStrobe, nullptr, LogLineDrawn, LogOverlay};
constexpr ExpansionDevice kLogExpansion = {LogExpansionRead, LogExpansionWrite, LogExpansionStrobe,
                                           nullptr,          nullptr,           LogExpansionOverlay};

TEST_F(InputPortsTest, PortsDriveEveryOperationOfThePluggedDevicesInOrder) {
    Load();
    // These calls store the extra values 7, 9 and 5. The pointers are then swapped directly in
    // input, so the overlays must receive those stored values.
    SetPortDevice(0, kPortNone, nullptr, 7);
    SetPortDevice(1, kPortNone, nullptr, 9);
    SetExpansionDevice(kExpansionNone, nullptr, 5);
    input.portDevice[0] = input.portDevice[1] = &kLogDevice;
    input.expansionDevice = &kLogExpansion;
    deviceLog.calls.clear();

    // The expansion device gets the full byte, 7 and then 6, but the port devices only bit 0, 1
    // and then 0. That fall brings the strobes, which come after the writes.
    Write4016(0x07);
    Write4016(0x06);
    Cpu::cpu.dataBus = 0x40;
    EXPECT_EQ(Read(0x4016), 0x52);  // device $10, expansion adds $02, bus adds $40
    EXPECT_EQ(Read(0x4017), 0x53);
    // Sixteen bytes are enough because the logging overlays never touch the frame. A device that
    // draws would need a full one.
    uint8_t frame[16] = {};
    DrawInputOverlays(frame);
    const std::vector<std::string> expected = {
        "x-write 7", "write 1", "write 1",     "x-write 6", "write 0",     "write 0",     "strobe 0",    "strobe 1",
        "x-strobe",  "read 0",  "x-read 0 16", "read 1",    "x-read 1 17", "overlay 0 7", "overlay 1 9", "x-overlay 5",
    };
    EXPECT_EQ(deviceLog.calls, expected);
    SetExpansionDevice(kExpansionNone, nullptr, 0);
    SetPortDevice(0, kPortNone, nullptr, 0);
    SetPortDevice(1, kPortNone, nullptr, 0);
}

TEST_F(InputPortsTest, TheLineHookIsInstalledOnlyWhileADeviceWatchesLines) {
    Load();
    EXPECT_EQ(LineDrawnHook, nullptr);
    input.portDevice[1] = &kLogDevice;
    SetPortDevice(1, 99, nullptr, 0);  // an unknown kind keeps the device; the hook follows it
    ASSERT_NE(LineDrawnHook, nullptr);
    deviceLog.calls.clear();
    // The first pixel, $21, is logged as 33, which shows that the hook passes the line buffer on.
    uint8_t pixels[256] = {0x21};
    LineDrawnHook(pixels, 0, 3, 9);
    EXPECT_EQ(deviceLog.calls, std::vector<std::string>{"line 1 33 0 3-9"});
    // Port 0 holds a gamepad, so replacing the device on port 1 removes the last line watcher and
    // the hook must go with it.
    SetPortDevice(1, kPortGamepad, &padWord_, 0);
    EXPECT_EQ(LineDrawnHook, nullptr);
}

TEST_F(InputPortsTest, VsPortsCarryTheCoinSlotAndDipSwitchesInsteadOfOpenBus) {
    struct Case {
        uint8_t dip;
        uint8_t coin;
        uint32_t pads;
        uint8_t port0, port1;  // the first read of each after a strobe
    };
    // DIP bits 0 and 1 appear as bits 3 and 4 of $4016, and bits 2 to 7 keep their places on
    // $4017, so $A5 gives $08 and $A4. A running coin countdown adds $04 to $4016. In the last row
    // $18, $04 and pad bit 1 make $1D.
    const Case kCases[] = {
        {0x00, 0, PadWord(0, 0, 0, 0), 0x00, 0x00}, {0x03, 0, PadWord(0, 0, 0, 0), 0x18, 0x00},
        {0xFC, 0, PadWord(0, 0, 0, 0), 0x00, 0xFC}, {0xA5, 0, PadWord(0, 0, 0, 0), 0x08, 0xA4},
        {0x00, 3, PadWord(0, 0, 0, 0), 0x04, 0x00}, {0x00, 0, PadWord(1, 1, 0, 0), 0x01, 0x01},
        {0xFF, 1, PadWord(1, 1, 0, 0), 0x1D, 0xFD},
    };
    Load(kGameVsUnisystem);
    for (const Case& c : kCases) {
        Press(c.pads);
        Vs::vs.dipSwitches = c.dip;
        Vs::vs.coinCountdown = c.coin;
        Strobe();
        // With every bus bit high, open bus would show as $C0 on $4016, so the expected values
        // prove that it is left out.
        Cpu::cpu.dataBus = 0xFF;
        EXPECT_EQ(Read(0x4016), c.port0) << "dip $" << std::hex << int(c.dip);
        EXPECT_EQ(Read(0x4017), c.port1) << "dip $" << std::hex << int(c.dip);
    }
}

TEST_F(InputPortsTest, VsGamepadsGiveEightBitsThenOnesWithNoFourPlayerSignature) {
    Load(kGameVsUnisystem);
    // Pads 3 and 4 hold every button, yet the ones after the eighth read are not theirs. The
    // gamepad test on a plain cartridge gets pads 3 and 4 there.
    Press(PadWord(0x81, 0x42, 0xFF, 0xFF));  // pads 3 and 4 are not wired
    Strobe();
    EXPECT_EQ(ReadBits(0x4016, 24), "10000001" + std::string(16, '1'));
    EXPECT_EQ(ReadBits(0x4017, 24), "01000010" + std::string(16, '1'));
    Strobe();
    EXPECT_EQ(ReadBits(0x4016, 8), "10000001");
}

TEST_F(InputPortsTest, ACoinShowsOnTheVsPortForTheNextSixFrames) {
    // Spin reading $4016 into $20: each frame leaves what the game saw during it.
    SetProgram({0xAD, 0x16, 0x40, 0x85, 0x20, 0x4C, 0x00, 0x80});
    Load(kGameVsUnisystem);
    // This frame shows that the coin bit is clear before the command, so the later ones come from
    // the coin.
    EmulateFrame(1);
    EXPECT_EQ(WorkRam()[0x20] & 0x04, 0);
    ExecuteCommand(kCommandInsertCoin);
    for (int frame = 1; frame <= 8; ++frame) {
        EmulateFrame(1);
        // The countdown starts at 6, so the bit is seen in frames 1 to 6 and is gone in 7 and 8.
        // The game's last store in a frame decides what is checked.
        EXPECT_EQ((WorkRam()[0x20] & 0x04) != 0, frame <= 6) << "frame " << frame;
    }
}

TEST_F(InputPortsTest, VsPadsOneAndTwoSwapExceptSelectAndStartWhenTheRowSaysSo) {
    struct Case {
        int kind;
        uint8_t rowFlags;
        uint8_t pad1, pad2;  // after the frame's hand-over
    };
    // Live: pad 1 A+START, pad 2 B+SELECT.
    const Case kCases[] = {
        {kGameVsUnisystem, Vs::kVsSwappedPads, 0x0A, 0x05},
        {kGameVsUnisystem, 0x00, 0x09, 0x06},
        {kGameCartridge, Vs::kVsSwappedPads, 0x09, 0x06},
    };
    // SELECT and START are bits 2 and 3 and stay with their pad. Pad 1 keeps $08 of $09 and takes
    // $02 from pad 2, giving $0A; pad 2 keeps $04 and takes $01, giving $05. The flag has no
    // effect on a plain cartridge.
    for (const Case& c : kCases) {
        Load(c.kind);
        Vs::vs.rowFlags = c.rowFlags;
        // The swap happens during this hand-over, so the row flags must be set before it.
        Press(PadWord(0x09, 0x06, 0, 0));
        EXPECT_EQ(input.pads[0], c.pad1) << "kind " << c.kind << " flags " << int(c.rowFlags);
        EXPECT_EQ(input.pads[1], c.pad2) << "kind " << c.kind << " flags " << int(c.rowFlags);
    }
}

TEST_F(InputPortsTest, DipSwitchCommandsToggleTheirBit) {
    struct Case {
        std::vector<int> codes;
        uint8_t dip;
    };
    // Codes 8 to 15 toggle bits 0 to 7: 10, 13 and 15 give $04 + $20 + $80 = $A4, and a repeated
    // code undoes itself. Codes just outside the range leave the switches alone.
    const Case kCases[] = {
        {{8}, 0x01}, {{15}, 0x80}, {{8, 8}, 0x00}, {{10, 13, 15}, 0xA4}, {{16, 7, 0, 23}, 0x00},
    };
    Load(kGameVsUnisystem);
    for (const Case& c : kCases) {
        Vs::vs.dipSwitches = 0;
        for (int code : c.codes) ExecuteCommand(code);
        EXPECT_EQ(Vs::vs.dipSwitches, c.dip) << "first code " << c.codes[0];
    }
}

TEST_F(InputPortsTest, NamedCommandsCarryTheirCodes) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain pointer, which lets commands with an
        // argument share the table.
        void (*command)();
        int powers, resets;
        uint8_t coin, dip;
        std::vector<int> disk;
    };
    const Case kCases[] = {
        {"reset", CommandReset, 0, 1, 0, 0, {}},
        {"power", CommandPower, 1, 0, 0, 0, {}},
        {"coin", CommandInsertCoin, 0, 0, 6, 0, {}},
        {"dip 5", [] { CommandToggleDip(5); }, 0, 0, 0, 0x20, {}},
        {"dip 8", [] { CommandToggleDip(8); }, 0, 0, 0, 0x00, {}},
        {"dip -1", [] { CommandToggleDip(-1); }, 0, 0, 0, 0x00, {}},
        {"insert/eject", CommandInsertEjectDisk, 0, 0, 0, 0, {24}},
        {"eject", CommandEjectDisk, 0, 0, 0, 0, {25}},
        {"select", CommandSelectDisk, 0, 0, 0, 0, {26}},
    };
    for (const Case& c : kCases) {
        // The disk commands are passed on only for a disk system game, so every case loads that
        // kind.
        Load(kGameDiskSystem);
        // The load has just powered the machine, and that event must not count towards the
        // command.
        powerEvents = resetEvents = 0;
        diskCommands.clear();
        Vs::vs = {};
        c.command();
        EXPECT_EQ(powerEvents, c.powers) << c.name;
        EXPECT_EQ(resetEvents, c.resets) << c.name;
        EXPECT_EQ(Vs::vs.coinCountdown, c.coin) << c.name;
        EXPECT_EQ(Vs::vs.dipSwitches, c.dip) << c.name;
        EXPECT_EQ(diskCommands, c.disk) << c.name;
    }
}

TEST_F(InputPortsTest, PlayerCommandsAreRefusedWhileAMoviePlaysButRecordedOnesRun) {
    struct Case {
        int movieMode;
        bool performed;
    };
    // Zero is no movie and a positive mode is recording, and both let the player act. Both
    // negative modes stand for playback.
    const Case kCases[] = {{0, true}, {1, true}, {-1, false}, {-10, false}};
    for (const Case& c : kCases) {
        Load(kGameDiskSystem);
        powerEvents = resetEvents = 0;
        diskCommands.clear();
        Vs::vs = {};
        MovieMode = c.movieMode;
        // The five codes cover one reset, one power-on, one coin, DIP bit 1 and one disk command,
        // so each counter should rise by one or not at all.
        for (int code : {1, 2, 7, 9, 24}) ExecuteCommand(code);
        int expected = c.performed ? 1 : 0;
        EXPECT_EQ(resetEvents, expected) << "movie mode " << c.movieMode;
        EXPECT_EQ(powerEvents, expected) << "movie mode " << c.movieMode;
        EXPECT_EQ(Vs::vs.coinCountdown, c.performed ? 6 : 0) << "movie mode " << c.movieMode;
        EXPECT_EQ(Vs::vs.dipSwitches, c.performed ? 0x02 : 0x00) << "movie mode " << c.movieMode;
        EXPECT_EQ(diskCommands, c.performed ? std::vector<int>{24} : std::vector<int>{});

        // The movie itself replays its commands during playback.
        PerformCommand(kCommandPower);
        // PerformCommand skips the playback check, so there is one more power-on: 2 in all when
        // the player's own was accepted, 1 when it was refused.
        EXPECT_EQ(powerEvents, expected + 1) << "movie mode " << c.movieMode;
        // The mode goes back to none before the next case loads its game.
        MovieMode = 0;
    }
}

TEST_F(InputPortsTest, DiskCommandsReachOnlyADiskSystemGame) {
    struct Case {
        int kind;
        bool reaches;
    };
    const Case kCases[] = {
        {kGameCartridge, false}, {kGameVsUnisystem, false}, {kGameDiskSystem, true}, {kGameNsf, false}};
    for (const Case& c : kCases) {
        Load(c.kind);
        diskCommands.clear();
        // The codes are out of numerical order so that the comparison also proves they arrive in
        // the order given.
        for (int code : {24, 26, 25}) ExecuteCommand(code);
        // Replay skips the movie check but not the check on the game's kind, so other kinds still
        // receive nothing.
        for (int code : {24, 26}) PerformCommand(code);  // as a movie would replay them
        std::vector<int> expected = c.reaches ? std::vector<int>{24, 26, 25, 24, 26} : std::vector<int>{};
        EXPECT_EQ(diskCommands, expected) << "kind " << c.kind;
    }
    UnloadGame();
    diskCommands.clear();
    // The handler is still installed here, so an empty list means the command was stopped for want
    // of a game.
    ExecuteCommand(kCommandSelectDisk);  // no game at all
    EXPECT_TRUE(diskCommands.empty());
}

TEST_F(InputPortsTest, PowerOnClearsPadsCountersAndTheStrobeLatch) {
    Load();
    Press(PadWord(0xFF, 0xFF, 0xFF, 0xFF));
    Write4016(1);  // left high: a power cycle must forget it
    // Five reads move the counter off zero, so the check after the power cycle can fail if it is
    // not cleared.
    for (int i = 0; i < 5; ++i) Read(0x4016);
    PowerMachine();
    // The host word still has every button down. The pads stay at zero because no input update has
    // run since the power-on.
    EXPECT_EQ(input.pads[0] | input.pads[1] | input.pads[2] | input.pads[3], 0);
    EXPECT_EQ(input.readCounter[0], 0);
    EXPECT_EQ(input.lastStrobe, 0);
    Write4016(0);  // no falling edge now: the counter keeps counting from 0
    // Pressing again is needed because the power-on cleared the pads. With the counter at 0, pad
    // 1's A is the first bit read.
    Press(PadWord(0x01, 0, 0, 0));
    EXPECT_EQ(ReadBits(0x4016, 2), "10");
}

}  // namespace
