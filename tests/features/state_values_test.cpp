// A state file is outside input: a record patched to any bytes loads into a value the machine
// can use, and the game runs on under the sanitizers.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "boards/mmc3.h"
#include "core/cpu.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/state_file.h"
#include "features/state_sections.h"
#include "ines_image.h"
#include "media/game_path.h"
#include "sound/apu.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

namespace {

using Apu::apu;
using Cpu::cpu;
using Ppu::ppu;

constexpr uint64_t kAllOnes = ~0ull;

// The part's own step after its section was read.
void AfterLoad(int identifier) {
    switch (identifier) {
        case 2: CpuAfterStateLoad(); break;
        case 3: PpuAfterLoad(); break;
        case 5: ApuAfterStateLoad(); break;
        case 16:
            if (StateRestoreHook) StateRestoreHook(static_cast<int>(kStateVersion));
            break;
        default: break;  // sections 1 and 4 hold nothing that needs bringing into range
    }
}

std::vector<uint8_t> WriteSection(int identifier) {
    PpuBeforeSave();
    CpuBeforeStateSave();
    std::vector<uint8_t> bytes;
    FILE* file = tmpfile();
    if (!file) return bytes;
    if (WriteStateSection(file, static_cast<uint8_t>(identifier),
                          StateSectionFields(static_cast<uint8_t>(identifier)))) {
        bytes.resize(static_cast<size_t>(ftell(file)));
        rewind(file);
        if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
    fclose(file);
    return bytes;
}

// A tag of up to four characters as the four NUL-padded bytes of a record.
std::array<char, 4> Tag(const char* text) {
    std::array<char, 4> tag = {};
    for (size_t i = 0; i < 4 && text[i]; ++i) tag[i] = text[i];
    return tag;
}

uint32_t Little32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Fills each element of the record's data with the low bytes of `value`; false without the record.
bool PatchRecord(std::vector<uint8_t>& section, const char* tag, uint32_t elementSize, uint64_t value) {
    std::array<char, 4> padded = Tag(tag);
    for (size_t at = 5; at + 8 <= section.size();) {
        uint32_t size = Little32(&section[at + 4]);
        if (memcmp(&section[at], padded.data(), 4) == 0) {
            for (uint32_t i = 0; i < size; ++i)
                section[at + 8 + i] = static_cast<uint8_t>(value >> (8 * (i % elementSize)));
            return true;
        }
        at += 8 + size;
    }
    return false;
}

bool ReadSection(const std::vector<uint8_t>& section, int identifier) {
    FILE* file = tmpfile();
    if (!file) return false;
    bool good = fwrite(section.data(), 1, section.size(), file) == section.size();
    rewind(file);
    good = good && fgetc(file) == identifier;
    uint8_t size[4];
    good = good && fread(size, 1, 4, file) == 4;
    good = good && ReadStateSection(file, StateSectionFields(static_cast<uint8_t>(identifier)), Little32(size));
    fclose(file);
    return good;
}

// Elements of a field (1, 2 or 4 bytes each), as numbers.
int64_t Element(const void* data, uint32_t elementSize, bool isSigned, uint32_t index) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data) + index * elementSize;
    uint64_t value = 0;
    for (uint32_t i = 0; i < elementSize; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    if (isSigned && elementSize < 8 && (value >> (8 * elementSize - 1)) & 1) value |= ~0ull << (8 * elementSize);
    return static_cast<int64_t>(value);
}

enum Rom { kDemo, kMmc1, kMapper45 };

struct Case {
    const char* tag;
    int section;
    uint32_t size;
    uint32_t elementSize;
    uint64_t value;                   // each element's bytes, low first
    int64_t min, max;                 // elements are signed when min is below 0
    const char* companion = nullptr;  // a one-byte record set to 1 with it
    // What is checked instead of the field's elements: a value the after-load step derives.
    int64_t (*derived)() = nullptr;
    Rom rom = kDemo;
};

// Ranges: what the registers and timers can produce. Fields of the full byte range take any
// value; for them the frames run afterwards are the check.
const Case kCases[] = {
    // CPU: budget, unreported cycles, interrupt lines, jam flag, the previous P.
    {"ICou", 2, 4, 4, kAllOnes, -65536, 0},
    {"ICou", 2, 4, 4, 0x7FFFFFFF, -65536, 0},
    {"ICou", 2, 4, 4, 0x80000000, -65536, 0},
    {"ICoa", 2, 4, 4, kAllOnes, 0, 2048},
    {"IQLB", 2, 4, 4, kAllOnes, 0, kKnownInterruptBits},
    {"JAMM", 2, 1, 1, kAllOnes, 0, 1},
    // A record not filled for this P leaves the previous P equal to P.
    {"SVST", 2, 4, 4, kAllOnes, 0, 0, nullptr, [] { return int64_t{cpu.savedStatus ^ cpu.p}; }},
    {"S", 1, 1, 1, kAllOnes, 0, 0xFF},
    // PPU: scroll, toggle, addresses, frame parity and warm-up, sprite latch, palette, backdrop.
    {"XOFF", 3, 1, 1, kAllOnes, 0, 7},
    {"VTOG", 3, 1, 1, kAllOnes, 0, 1},
    {"RADD", 3, 2, 2, kAllOnes, 0, 0x7FFF, nullptr, [] { return int64_t{ppu.vramAddress}; }},
    {"TADD", 3, 2, 2, kAllOnes, 0, 0x7FFF, nullptr, [] { return int64_t{ppu.tempAddress}; }},
    {"KOOK", 3, 1, 1, kAllOnes, 0, 1},
    {"DEAD", 3, 1, 1, kAllOnes, 0, 2},
    {"PSPL", 3, 1, 1, kAllOnes, 0, 0xFF},
    {"PPUR", 3, 4, 1, kAllOnes, 0, 0xFF},
    {"PRAM", 3, 32, 1, kAllOnes, 0, 0x3F},
    {"SPRA", 3, 256, 1, kAllOnes, 0, 0xFF},
    {"BDRP", 3, 1, 1, kAllOnes, 0, 31},
    // Input ports: read counters past the sixteen bits, the strobe bit.
    {"JYRB", 4, 2, 1, kAllOnes, 0, 0xFF},
    {"LSTS", 4, 1, 1, kAllOnes, 0, 0xFF},
    // Sound: envelopes (with constant volume and with decay), lengths, sweeps, timers.
    {"E0SP", 5, 1, 1, kAllOnes, 0, 15, "E0MO"},
    {"E1SP", 5, 1, 1, kAllOnes, 0, 15, "E1MO"},
    {"E2SP", 5, 1, 1, kAllOnes, 0, 15, "E2MO"},
    {"E0DV", 5, 1, 1, kAllOnes, 0, 15},
    {"E1DV", 5, 1, 1, kAllOnes, 0, 15},
    {"E2DV", 5, 1, 1, kAllOnes, 0, 15},
    {"E0MO", 5, 1, 1, kAllOnes, 0, 3},
    {"E1MO", 5, 1, 1, kAllOnes, 0, 3},
    {"E2MO", 5, 1, 1, kAllOnes, 0, 3},
    {"E0D1", 5, 1, 1, kAllOnes, 0, 16},
    {"E1D1", 5, 1, 1, kAllOnes, 0, 16},
    {"E2D1", 5, 1, 1, kAllOnes, 0, 16},
    {"E0ST", 5, 1, 1, kAllOnes, 0, 1},
    {"E1ST", 5, 1, 1, kAllOnes, 0, 1},
    {"E2ST", 5, 1, 1, kAllOnes, 0, 1},
    {"LEN0", 5, 4, 4, kAllOnes, 0, 254},
    {"LEN1", 5, 4, 4, kAllOnes, 0, 254},
    {"LEN2", 5, 4, 4, kAllOnes, 0, 254, "TRIC"},
    {"LEN3", 5, 4, 4, kAllOnes, 0, 254},
    {"CRF1", 5, 4, 4, kAllOnes, 0, 0x7FF, "SWEE"},
    {"CRF2", 5, 4, 4, kAllOnes, 0, 0x7FF},
    {"SWEE", 5, 2, 1, kAllOnes, 0, 1},
    {"SWCT", 5, 2, 1, kAllOnes, 0, 8},
    {"SWRL", 5, 8, 4, kAllOnes, 0, 8},
    {"SWSH", 5, 8, 4, kAllOnes, 0, 7, "SWEE"},
    {"SWRF", 5, 2, 1, kAllOnes, 0, 1},
    {"PTIM", 5, 8, 4, kAllOnes, 0, 4096},
    {"PDUT", 5, 8, 4, kAllOnes, 0, 7},
    {"TRIC", 5, 1, 1, kAllOnes, 0, 0x7F},
    {"TRIM", 5, 1, 1, kAllOnes, 0, 1},
    {"TPOS", 5, 4, 4, kAllOnes, 0, 31},
    {"TTIM", 5, 4, 4, kAllOnes, 0, 2048},
    {"NREG", 5, 2, 2, kAllOnes, 0, 0x7FFF},
    {"NTIM", 5, 4, 4, kAllOnes, 0, 4068},
    {"PSG", 5, 16, 1, kAllOnes, 0, 0xFF},
    {"ENCH", 5, 1, 1, kAllOnes, 0, 0x1F},
    {"SIRQ", 5, 1, 1, kAllOnes, 0, 0xC0},
    // Sound: the sample channel and the frame sequencer.
    {"5ACC", 5, 4, 4, kAllOnes, 1, 428, "5HVS"},
    {"5ACC", 5, 4, 4, 0x80000000, 1, 428, "5HVS"},
    {"5ACC", 5, 4, 4, 0x7FFFFFFF, 1, 428, "5HVS"},
    {"5BIT", 5, 1, 1, kAllOnes, 0, 7},
    {"5ADD", 5, 4, 4, kAllOnes, 0, 0x7FFF, "5HVD"},
    {"5SIZ", 5, 4, 4, kAllOnes, 0, 4081},
    {"5SHF", 5, 1, 1, kAllOnes, 0, 0xFF, "5HVS"},
    {"5BUF", 5, 1, 1, kAllOnes, 0, 0xFF, "5HVD"},
    {"5FMT", 5, 1, 1, kAllOnes, 54, 428, nullptr, [] { return int64_t{apu.dmcPeriod}; }},
    {"RWDA", 5, 1, 1, kAllOnes, 0, 0x7F},
    {"FHCN", 5, 4, 4, kAllOnes, 1, 2 * Apu::kSequencerPeriodNtsc},
    {"FHCN", 5, 4, 4, 0x80000000, 1, 2 * Apu::kSequencerPeriodNtsc, "FCNT"},
    {"FHCN", 5, 4, 4, 0x7FFFFFFF, 1, 2 * Apu::kSequencerPeriodNtsc, "IQFM"},
    {"FCNT", 5, 1, 1, kAllOnes, 0, 3},
    {"IQFM", 5, 1, 1, kAllOnes, 0, 3},
    // Boards: the MMC1's registers and mapper 45's fill index (its fifth extra byte).
    {"DREG", 16, 4, 1, kAllOnes, 0, 0x1F, nullptr, nullptr, kMmc1},
    {"EXPR", 16, 5, 1, kAllOnes, 0, 3, nullptr, [] { return int64_t{Mmc3::mmc3.extra[4]}; }, kMapper45},
};

class StateValues : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(home_.Path().c_str());
        SetSoundRate(48000);
        test_support::InesImage mmc1;
        mmc1.prgCount = 8;
        mmc1.chrCount = 2;
        mmc1.flags6 = 0x10;
        test_support::WriteWholeFile(RomPath(kMmc1), mmc1.Bytes());
        test_support::InesImage mapper45;
        mapper45.prgCount = 16;
        mapper45.chrCount = 16;
        mapper45.flags6 = 0xD0;
        mapper45.flags7 = 0x20;
        test_support::WriteWholeFile(RomPath(kMapper45), mapper45.Bytes());
    }
    void TearDown() override {
        SetPortDevice(0, kPortNone, nullptr, 0);
        UnloadGame();
        ShutdownCore();
    }

    std::string RomPath(Rom rom) const {
        switch (rom) {
            case kMmc1: return home_.File("mmc1.nes");
            case kMapper45: return home_.File("mapper45.nes");
            default: return KESTALUNE_TESTROM_DIR "/demo.nes";
        }
    }

    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            padWord_ = i & 1 ? kPadA : kPadB;
            EmulateFrame(0);
        }
    }

    test_support::TemporaryDirectory home_;
    uint32_t padWord_ = 0;
};

TEST_F(StateValues, EveryPatchedFieldComesBackInRangeAndTheGameRunsOn) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.tag << " = 0x" << std::hex << c.value);
        ASSERT_NE(LoadGame(RomPath(c.rom).c_str()), nullptr);
        SetPortDevice(0, kPortGamepad, &padWord_, 0);
        Frames(20);

        std::vector<uint8_t> section = WriteSection(c.section);
        ASSERT_FALSE(section.empty());
        const StateField* field =
            FindStateField(StateSectionFields(static_cast<uint8_t>(c.section)), Tag(c.tag).data(), c.size);
        ASSERT_NE(field, nullptr) << "no field of this size";
        ASSERT_TRUE(PatchRecord(section, c.tag, c.elementSize, c.value));
        if (c.companion) {
            ASSERT_TRUE(PatchRecord(section, c.companion, 1, 1));
        }
        ASSERT_TRUE(ReadSection(section, c.section));
        AfterLoad(c.section);

        if (c.derived) {
            EXPECT_GE(c.derived(), c.min);
            EXPECT_LE(c.derived(), c.max);
        }
        for (uint32_t i = 0; !c.derived && i < c.size / c.elementSize; ++i) {
            int64_t value = Element(field->data, c.elementSize, c.min < 0, i);
            EXPECT_GE(value, c.min) << "element " << i;
            EXPECT_LE(value, c.max) << "element " << i;
        }
        // Under the sanitizers any out-of-range use on the way stops the program here.
        Frames(2);
        UnloadGame();
    }
}

// A state written before "SVST" existed takes P as the previous P.
TEST_F(StateValues, AStateWithoutThePreviousStatusTakesP) {
    ASSERT_NE(LoadGame(RomPath(kDemo).c_str()), nullptr);
    Frames(5);
    std::vector<uint8_t> section = WriteSection(2);
    // Rename the record: the reader skips a tag it does not know.
    for (size_t at = 5; at + 8 <= section.size(); at += 8 + Little32(&section[at + 4]))
        if (memcmp(&section[at], "SVST", 4) == 0) memcpy(&section[at], "XXXX", 4);
    Frames(1);
    cpu.p = 0x24;
    cpu.savedStatus = 0x00;
    ASSERT_TRUE(ReadSection(section, 2));
    CpuAfterStateLoad();
    EXPECT_EQ(cpu.savedStatus, cpu.p);
}

}  // namespace
