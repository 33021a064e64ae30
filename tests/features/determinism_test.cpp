// A save state holds the whole machine: after loading it, the frames that follow are the ones
// that followed the save, picture for picture and cycle for cycle of sound.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/state_file.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "sound/apu.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

namespace {

constexpr int kSoundRate = 48000;

using TemporaryFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// Sections 1-5 and 16, as a state file holds them after its header.
bool SaveMachine(FILE* file) {
    PpuBeforeSave();
    CpuBeforeStateSave();
    for (int identifier = 1; identifier <= 5; ++identifier)
        if (!WriteStateSection(file, static_cast<uint8_t>(identifier),
                               StateSectionFields(static_cast<uint8_t>(identifier))))
            return false;
    if (StateSaveHook before = GameStateBeforeSave()) before();
    bool written = WriteStateSection(file, 16, GameStateFields()) != 0;
    if (StateSaveHook after = GameStateAfterSave()) after();
    return written && fflush(file) == 0;
}

// Reads the sections back with the fix-ups a state load runs.
bool LoadMachine(FILE* file) {
    rewind(file);
    bool good = true;
    for (int identifier; (identifier = fgetc(file)) != EOF;) {
        uint8_t size[4];
        if (fread(size, 1, 4, file) != 4) return false;
        uint32_t sectionSize = size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24;
        const StateField* list = StateSectionFields(static_cast<uint8_t>(identifier));
        if (!list) return false;
        good = ReadStateSection(file, list, sectionSize) && good;
        if (identifier == 2) CpuAfterStateLoad();
    }
    if (StateRestoreHook) StateRestoreHook(static_cast<int>(kStateVersion));
    PpuAfterLoad();
    ApuAfterStateLoad();
    return good;
}

// The machine's own sound: the APU's words of the frame, one per CPU cycle of the five channels'
// levels, as they stand before the host side mixes, filters and resamples them.
uLong levelsCrc;
int64_t levelsCount;
void HashLevels(const uint32_t* words, int32_t count) {
    levelsCrc = crc32(levelsCrc, reinterpret_cast<const Bytef*>(words), static_cast<uInt>(count * sizeof *words));
    levelsCount += count;
}

struct FrameRecord {
    uint32_t pictureCrc;
    uint32_t levelsCrc;
    int64_t levelsCount;
    std::vector<float> samples;  // the resampled output
};

// A pad schedule busy enough that input reaches every game: A, B, START and directions change
// at different rates.
uint32_t PadsOnFrame(int frame) {
    uint32_t pads = 0;
    if (frame % 11 < 4) pads |= kPadA;
    if (frame % 7 < 2) pads |= kPadB;
    if (frame % 37 == 5) pads |= kPadStart;
    if (frame % 13 >= 9) pads |= kPadRight;
    if (frame % 17 < 3) pads |= kPadDown;
    return pads | (frame % 5 == 0 ? kPadSelect << 8 : 0);
}

// 16 KiB of PRG at $C000 (the program, then `data` at $C060, the vectors at $FFFA) and 8 KiB
// of blank CHR.
std::vector<uint8_t> NromImage(const uint8_t* program, size_t size, const std::vector<uint8_t>& data,
                               const uint8_t vectors[6]) {
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0};
    image.resize(16, 0);
    std::vector<uint8_t> prg(0x4000, 0);
    memcpy(prg.data(), program, size);
    if (!data.empty()) memcpy(prg.data() + 0x60, data.data(), data.size());
    memcpy(prg.data() + 0x3FFA, vectors, 6);
    image.insert(image.end(), prg.begin(), prg.end());
    image.resize(image.size() + 0x2000, 0);
    return image;
}

// NROM, rendering off all along: every 32 frames the NMI handler points the VRAM address into
// $3F00, $3F04, $3F08 or $3F0C in turn and away again, so the whole picture shows that entry.
std::vector<uint8_t> BackdropRom() {
    const uint8_t kProgram[] = {
        0x78,              // C000  SEI
        0xA2, 0xFF,        // C001  LDX #$FF
        0x9A,              // C003  TXS
        0x2C, 0x02, 0x20,  // C004  BIT $2002
        0x10, 0xFB,        // C007  BPL $C004
        0x2C, 0x02, 0x20,  // C009  BIT $2002
        0x10, 0xFB,        // C00C  BPL $C009
        0xA9, 0x3F,        // C00E  LDA #$3F
        0x8D, 0x06, 0x20,  // C010  STA $2006
        0xA9, 0x00,        // C013  LDA #$00
        0x8D, 0x06, 0x20,  // C015  STA $2006
        0xA2, 0x00,        // C018  LDX #$00
        0xBD, 0x60, 0xC0,  // C01A  LDA $C060,X
        0x8D, 0x07, 0x20,  // C01D  STA $2007
        0xE8,              // C020  INX
        0xE0, 0x10,        // C021  CPX #$10
        0xD0, 0xF5,        // C023  BNE $C01A
        0xA9, 0x80,        // C025  LDA #$80
        0x8D, 0x00, 0x20,  // C027  STA $2000   NMI on, rendering stays off
        0x4C, 0x2A, 0xC0,  // C02A  JMP $C02A
        0x00, 0x00, 0x00,  //
        0xE6, 0x00,        // C030  INC $00     NMI: count frames
        0xA5, 0x00,        // C032  LDA $00
        0x29, 0x1F,        // C034  AND #$1F
        0xD0, 0x19,        // C036  BNE $C051
        0xE6, 0x01,        // C038  INC $01
        0xA5, 0x01,        // C03A  LDA $01
        0x29, 0x03,        // C03C  AND #$03
        0x0A,              // C03E  ASL A
        0x0A,              // C03F  ASL A
        0xAA,              // C040  TAX
        0xA9, 0x3F,        // C041  LDA #$3F
        0x8D, 0x06, 0x20,  // C043  STA $2006
        0x8E, 0x06, 0x20,  // C046  STX $2006   $3F00 + 4n: the backdrop entry
        0xA9, 0x00,        // C049  LDA #$00
        0x8D, 0x06, 0x20,  // C04B  STA $2006
        0x8D, 0x06, 0x20,  // C04E  STA $2006   away from the palette again
        0x40,              // C051  RTI
    };
    // Entries 0, 4, 8 and 12 differ.
    const uint8_t kPalette[16] = {0x01, 0x11, 0x21, 0x31, 0x16, 0x26, 0x36, 0x06,
                                  0x2A, 0x1A, 0x0A, 0x3A, 0x30, 0x10, 0x00, 0x20};
    const uint8_t kVectors[6] = {0x30, 0xC0, 0x00, 0xC0, 0x51, 0xC0};  // NMI, RESET, IRQ
    return NromImage(kProgram, sizeof kProgram, std::vector<uint8_t>(kPalette, kPalette + 16), kVectors);
}

// NROM: once a frame, at a point that moves from frame to frame, all five channels are set up
// again, with new settings every 16 frames (envelopes, sweeps, lengths, periods, a looping
// sample): timers, sequencer positions and latched settings stand anywhere at a frame's end.
std::vector<uint8_t> SoundWorkoutRom() {
    // clang-format off
    const uint8_t kProgram[] = {
        // C000 reset: SEI, LDX #$FF, TXS, LDA #$1F, STA $4015, LDA #$80, STA $2000, JMP $C00E
        0x78, 0xA2, 0xFF, 0x9A, 0xA9, 0x1F, 0x8D, 0x15, 0x40, 0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x0E,
        0xC0,
        // C011 NMI: INC $00 (frames), LDA $00, LSR A x4, STA $01 (the phase)
        0xE6, 0x00, 0xA5, 0x00, 0x4A, 0x4A, 0x4A, 0x4A, 0x85, 0x01,
        // C01B wait ((7 x frames + 5 x phase AND 15) + 6) x 1280 cycles
        0xA5, 0x01, 0x0A, 0x0A, 0x18, 0x65, 0x01, 0x85, 0x02, 0xA5, 0x00, 0x0A, 0x0A, 0x0A, 0x38, 0xE5,
        0x00, 0x18, 0x65, 0x02, 0x29, 0x0F, 0x18, 0x69, 0x06, 0xAA, 0xA0, 0x00, 0x88, 0xD0, 0xFD, 0xCA,
        0xD0, 0xF8,
        // C03D $4000 = duty by phase, decay 5; on the phase's first frame only (the sweep works on
        // the period for the rest of it) $4001 = $80 | phase << 3 | phase: sweep shift, negate
        // and period by phase, and $4002 = phase << 5; $4003 = $09
        0xA5, 0x01, 0x6A, 0x6A, 0x6A, 0x29, 0xC0, 0x09, 0x05, 0x8D, 0x00, 0x40, 0xA5, 0x00, 0x29, 0x0F,
        0xD0, 0x16, 0xA5, 0x01, 0x0A, 0x0A, 0x0A, 0x05, 0x01, 0x09, 0x80, 0x8D, 0x01, 0x40, 0xA5, 0x01,
        0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x8D, 0x02, 0x40, 0xA9, 0x09, 0x8D, 0x03, 0x40,
        // C06A $4004 = $40 | (phase & 15): decay by phase; $4005 = 0; $4006 = $80 | phase << 3;
        // $4007 = $08
        0xA5, 0x01, 0x29, 0x0F, 0x09, 0x40, 0x8D, 0x04, 0x40, 0xA9, 0x00, 0x8D, 0x05, 0x40, 0xA5, 0x01,
        0x0A, 0x0A, 0x0A, 0x09, 0x80, 0x8D, 0x06, 0x40, 0xA9, 0x08, 0x8D, 0x07, 0x40,
        // C087 $4008 = $FF: the triangle held on; $400A = phase << 4; $400B = $08
        0xA9, 0xFF, 0x8D, 0x08, 0x40, 0xA5, 0x01, 0x0A, 0x0A, 0x0A, 0x0A, 0x8D, 0x0A, 0x40, 0xA9, 0x08,
        0x8D, 0x0B, 0x40,
        // C09A $400C = $04 | (phase & 2) << 4: decay, looping by phase; $400E = phase & $8F;
        // $400F = $08
        0xA5, 0x01, 0x29, 0x02, 0x0A, 0x0A, 0x0A, 0x0A, 0x09, 0x04, 0x8D, 0x0C, 0x40, 0xA5, 0x01, 0x29,
        0x8F, 0x8D, 0x0E, 0x40, 0xA9, 0x08, 0x8D, 0x0F, 0x40,
        // C0B3 $4010 = $40 | (phase & 15): looping, rate by phase; $4012 = 0 ($C000); $4013 = $0B
        // (177 bytes); $4015 = $1F; RTI. C0CC IRQ: RTI
        0xA5, 0x01, 0x29, 0x0F, 0x09, 0x40, 0x8D, 0x10, 0x40, 0xA9, 0x00, 0x8D, 0x12, 0x40, 0xA9, 0x0B,
        0x8D, 0x13, 0x40, 0xA9, 0x1F, 0x8D, 0x15, 0x40, 0x40, 0x40,
    };
    // clang-format on
    const uint8_t kVectors[6] = {0x11, 0xC0, 0x00, 0xC0, 0xCC, 0xC0};  // NMI, RESET, IRQ
    return NromImage(kProgram, sizeof kProgram, {}, kVectors);
}

struct Case {
    const char* name;
    std::string path;  // empty: the public ROM folder is missing
    int framesBefore;
    int framesAfter;
    bool moving;  // the picture changes during the frames after the save
    // Later frames are tried until this holds at a frame's end: the state to catch; and the
    // moment of the game loaded afresh to load it into.
    bool (*saveWhen)() = nullptr;
    bool (*loadWhen)() = nullptr;
};

// The flags a register write leaves for the next sequencer clock, and the sample buffer: all
// set at the save, and the flags clear where the state is loaded, so that each must come back.
bool SoundFlagsAllSet() {
    const Apu::State& apu = Apu::apu;
    return apu.envelope[0].start && apu.envelope[1].start && apu.envelope[2].start && apu.sweepReloadFlag[0] &&
           apu.sweepReloadFlag[1] && apu.dmcBufferFull;
}
bool SoundFlagsClear() {
    const Apu::State& apu = Apu::apu;
    return !apu.envelope[0].start && !apu.envelope[1].start && !apu.envelope[2].start && !apu.sweepReloadFlag[0] &&
           !apu.sweepReloadFlag[1];
}

class StateDeterminism : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(home_.Path().c_str());
        SetSoundRate(kSoundRate);
    }
    void TearDown() override {
        ApuLevelsHook = nullptr;
        SetPortDevice(0, kPortNone, nullptr, 0);
        SetPortDevice(1, kPortNone, nullptr, 0);
        UnloadGame();
        ShutdownCore();
    }

    std::vector<FrameRecord> RunFrames(int first, int count) {
        std::vector<FrameRecord> records;
        for (int frame = first; frame < first + count; ++frame) {
            padWord_ = PadsOnFrame(frame);
            levelsCrc = crc32(0, Z_NULL, 0);
            levelsCount = 0;
            EmulatedFrameResult result = EmulateFrame(0);
            FrameRecord record{};
            if (result.picture)
                record.pictureCrc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), result.picture, kFrameBytes));
            record.levelsCrc = static_cast<uint32_t>(levelsCrc);
            record.levelsCount = levelsCount;
            record.samples.assign(result.sound, result.sound + result.soundCount);
            records.push_back(std::move(record));
        }
        return records;
    }

    void CheckRom(const Case& c);

    test_support::TemporaryDirectory home_;
    uint32_t padWord_ = 0;
};

std::vector<Case> Cases(const std::string& backdropRom, const std::string& soundRom) {
    std::string roms = test_support::TestRomsDirectory();
    auto publicRom = [&](const char* file) { return roms.empty() ? std::string() : roms + "/" + file; };
    return {
        {"NROM with rendering off", backdropRom, 70, 60, true},
        {"NROM with all five channels", soundRom, 100, 100, false, SoundFlagsAllSet, SoundFlagsClear},
        {"NROM with music", KESTALUNE_TESTROM_DIR "/demo.nes", 90, 120, true},
        {"MMC3 with scanline IRQ", KESTALUNE_TESTROM_DIR "/demo_mmc3.nes", 100, 120, true},
        {"NROM tones", KESTALUNE_TESTROM_DIR "/tone.nes", 70, 100, false},
        {"MMC1 sound tests", publicRom("apu_test/apu_test.nes"), 120, 120, false},
        {"MMC1 instruction tests", publicRom("instr_test-v5/official_only.nes"), 80, 80, false},
        {"CNROM controller reads", publicRom("read_joy3/thorough_test.nes"), 60, 120, false},
        {"UxROM suite", publicRom("240pee/240pee.nes"), 90, 120, false},
        {"MMC3 scanline timing", publicRom("mmc3_test_2/rom_singles/4-scanline_timing.nes"), 60, 100, false},
    };
}

// Whether two runs of the same frames gave the same pictures, channel levels and output.
void ExpectSameFrames(const std::vector<FrameRecord>& want, const std::vector<FrameRecord>& got, int firstFrame) {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        int frame = firstFrame + static_cast<int>(i);
        ASSERT_EQ(want[i].pictureCrc, got[i].pictureCrc) << "picture of frame " << frame;
        ASSERT_EQ(want[i].levelsCount, got[i].levelsCount) << "sound cycles of frame " << frame;
        ASSERT_EQ(want[i].levelsCrc, got[i].levelsCrc) << "channel levels of frame " << frame;
        ASSERT_EQ(want[i].samples.size(), got[i].samples.size()) << "samples of frame " << frame;
        ASSERT_EQ(0, memcmp(want[i].samples.data(), got[i].samples.data(), want[i].samples.size() * sizeof(float)))
            << "resampled output of frame " << frame;
    }
}

// Runs the game to the save and on; then loads the state into the running game, and into the
// game loaded afresh, and runs on from there.
void StateDeterminism::CheckRom(const Case& c) {
    ASSERT_NE(LoadGame(c.path.c_str()), nullptr) << c.path;
    SetPortDevice(0, kPortGamepad, &padWord_, 0);
    SetPortDevice(1, kPortGamepad, &padWord_, 0);
    ApuLevelsHook = HashLevels;
    RunFrames(0, c.framesBefore);
    int saveFrame = c.framesBefore;
    for (; c.saveWhen && !c.saveWhen() && saveFrame < c.framesBefore + 600; ++saveFrame) RunFrames(saveFrame, 1);
    if (c.saveWhen) {
        ASSERT_TRUE(c.saveWhen()) << "no frame ended in the state to catch";
    }

    TemporaryFile state(tmpfile(), fclose);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(SaveMachine(state.get()));
    // The resampler's history and the samples it carries between frames belong to the host,
    // not to the machine: every run starts it afresh here, so that its output can be compared
    // too.
    RebuildSound();
    std::vector<FrameRecord> first = RunFrames(saveFrame, c.framesAfter);
    bool pictureChanged = false;
    for (const FrameRecord& record : first) pictureChanged = pictureChanged || record.pictureCrc != first[0].pictureCrc;
    EXPECT_GT(first.back().levelsCount, 29000) << "the APU's words were not seen";
    EXPECT_FALSE(first.back().samples.empty()) << "no resampled output";
    if (c.moving) {
        EXPECT_TRUE(pictureChanged) << "the picture stood still: the frames prove little";
    }

    ASSERT_TRUE(LoadMachine(state.get()));
    RebuildSound();
    {
        SCOPED_TRACE("loaded into the running game");
        ExpectSameFrames(first, RunFrames(saveFrame, c.framesAfter), saveFrame);
    }

    // As after a restart, and with other input: whatever the state lacks now holds what another
    // moment of the game left there.
    ASSERT_NE(LoadGame(c.path.c_str()), nullptr);
    SetPortDevice(0, kPortGamepad, &padWord_, 0);
    SetPortDevice(1, kPortGamepad, &padWord_, 0);
    RunFrames(1000, 37);
    for (int frame = 1037; c.loadWhen && !c.loadWhen() && frame < 1600; ++frame) RunFrames(frame, 1);
    if (c.loadWhen) {
        ASSERT_TRUE(c.loadWhen()) << "no frame ended in the state to load into";
    }
    ASSERT_TRUE(LoadMachine(state.get()));
    RebuildSound();
    SCOPED_TRACE("loaded into the game loaded afresh and run elsewhere");
    ExpectSameFrames(first, RunFrames(saveFrame, c.framesAfter), saveFrame);
}

TEST_F(StateDeterminism, FramesAfterALoadRepeatTheFramesAfterTheSave) {
    std::string backdropRom = home_.File("backdrop.nes");
    test_support::WriteWholeFile(backdropRom, BackdropRom());
    std::string soundRom = home_.File("sound.nes");
    test_support::WriteWholeFile(soundRom, SoundWorkoutRom());
    int ran = 0;
    for (const Case& c : Cases(backdropRom, soundRom)) {
        if (c.path.empty()) continue;
        SCOPED_TRACE(c.name);
        CheckRom(c);
        ApuLevelsHook = nullptr;
        UnloadGame();
        ++ran;
    }
    EXPECT_GE(ran, 5);
}

// Idle loops are skipped as their cycles: the pictures, the channel levels cycle by cycle, the
// output and the whole machine at the end are what running every pass gives. Both runs start
// from one state, saved once the game is past its warm-up.
TEST_F(StateDeterminism, SkippedIdleLoopsChangeNothing) {
    struct IdleCase {
        const char* name;
        std::string path;  // empty: the public ROM folder is missing
        int frames;
        uint64_t leastSkipped = 0;  // 0: 2000 cycles a frame
    };
    std::string roms = test_support::TestRomsDirectory();
    auto publicRom = [&](const char* file) { return roms.empty() ? std::string() : roms + "/" + file; };
    const IdleCase kCases[] = {
        {"each way of waiting", KESTALUNE_TESTROM_DIR "/idle_loops.nes", 80},
        {"NROM with music", KESTALUNE_TESTROM_DIR "/demo.nes", 60},
        {"MMC3 with scanline IRQ", KESTALUNE_TESTROM_DIR "/demo_mmc3.nes", 60},
        {"MMC5 split", KESTALUNE_TESTROM_DIR "/mmc5.nes", 60},
        // With a board counting cycles only the JMP to itself is skipped, between the interrupts.
        {"each way of waiting, on a board that counts cycles", KESTALUNE_TESTROM_DIR "/idle_loops_vrc4.nes", 80, 20000},
        {"VRC4 split", KESTALUNE_TESTROM_DIR "/demo_vrc4.nes", 60},
        {"NROM tones", KESTALUNE_TESTROM_DIR "/tone.nes", 60},
        {"NMI-synchronised raster", publicRom("nmi_sync/demo_ntsc.nes"), 60},
        {"CNROM demo", publicRom("other/quantum_disco_brothers_by_wAMMA.nes"), 120},
        {"moving sprites", publicRom("spritecans-2011/spritecans.nes"), 60},
    };
    constexpr int kWarmUp = 3;
    for (const IdleCase& c : kCases) {
        if (c.path.empty()) continue;
        SCOPED_TRACE(c.name);
        ASSERT_NE(LoadGame(c.path.c_str()), nullptr) << c.path;
        SetPortDevice(0, kPortGamepad, &padWord_, 0);
        SetPortDevice(1, kPortGamepad, &padWord_, 0);
        ApuLevelsHook = HashLevels;
        RunFrames(0, kWarmUp);
        TemporaryFile start(tmpfile(), fclose);
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(SaveMachine(start.get()));

        std::vector<FrameRecord> frames[2];
        std::vector<uint64_t> skippedByFrame[2];
        std::string machine[2];
        for (int skipping = 0; skipping < 2; ++skipping) {
            SetIdleLoopSkipping(skipping != 0);
            ASSERT_TRUE(LoadMachine(start.get()));
            RebuildSound();
            for (int frame = kWarmUp; frame < kWarmUp + c.frames; ++frame) {
                uint64_t before = IdleCyclesSkipped();
                std::vector<FrameRecord> one = RunFrames(frame, 1);
                frames[skipping].push_back(std::move(one[0]));
                skippedByFrame[skipping].push_back(IdleCyclesSkipped() - before);
            }
            TemporaryFile end(tmpfile(), fclose);
            ASSERT_NE(end, nullptr);
            ASSERT_TRUE(SaveMachine(end.get()));
            rewind(end.get());
            for (int byte; (byte = fgetc(end.get())) != EOF;) machine[skipping] += static_cast<char>(byte);
        }
        SetIdleLoopSkipping(true);
        ApuLevelsHook = nullptr;
        UnloadGame();
        ExpectSameFrames(frames[0], frames[1], kWarmUp);
        EXPECT_TRUE(machine[0] == machine[1]) << "the machine differs after the last frame";
        uint64_t skipped = 0;
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(skippedByFrame[0][i], 0u) << "skipped while switched off, frame " << kWarmUp + i;
            skipped += skippedByFrame[1][i];
        }
        uint64_t least = c.leastSkipped ? c.leastSkipped : static_cast<uint64_t>(c.frames) * 2000;
        EXPECT_GT(skipped, least) << "hardly anything skipped: the run proves little";
        if (c.path.find("idle_loops.nes") != std::string::npos) {
            // Every way of waiting has a loop that can be skipped: the one on $2002 is followed by one
            // through a JMP.
            for (int i = 0; i < c.frames; ++i) EXPECT_GT(skippedByFrame[1][i], 1000u) << "frame " << kWarmUp + i;
        }
    }
}

// A slice that ends right on CLI or SEI leaves the IRQ test one instruction behind P; a load
// must bring back that lag, not just P.
TEST_F(StateDeterminism, InterruptLagOfTheLastInstructionSurvivesALoad) {
    struct Case {
        const char* name;
        uint8_t opcode;
        uint8_t statusBefore;
        uint16_t pcAfterNextSlice;  // $0302: the NOP ran first; $C051: the IRQ was taken
    };
    const Case kCases[] = {
        {"CLI: the IRQ waits for one more instruction", 0x58, 0x24, 0x0302},
        {"SEI: the IRQ still comes in", 0x78, 0x20, 0xC051},
    };
    std::string rom = home_.File("backdrop.nes");
    test_support::WriteWholeFile(rom, BackdropRom());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(LoadGame(rom.c_str()), nullptr);
        RunFrames(0, 3);
        uint8_t* ram = WorkRam();
        ram[0x300] = c.opcode;
        ram[0x301] = ram[0x302] = ram[0x303] = 0xEA;  // NOP
        Cpu::cpu.pc = 0x0300;
        Cpu::cpu.p = Cpu::cpu.savedStatus = c.statusBefore;
        Cpu::cpu.pendingInterrupts = 0;
        Cpu::cpu.clockBudget = 0;
        RunCpu(6);  // one two-cycle instruction
        ASSERT_EQ(Cpu::cpu.pc, 0x0301);
        IrqAssert(kIrqBoard);

        TemporaryFile state(tmpfile(), fclose);
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(SaveMachine(state.get()));
        RunCpu(6);
        RunCpu(30);
        Cpu::cpu.pc = 0x1234;
        Cpu::cpu.savedStatus = static_cast<uint8_t>(~Cpu::cpu.savedStatus);
        ASSERT_TRUE(LoadMachine(state.get()));
        ASSERT_EQ(Cpu::cpu.pc, 0x0301);
        RunCpu(6);
        EXPECT_EQ(Cpu::cpu.pc, c.pcAfterNextSlice);
        IrqRelease(kIrqBoard);
    }
}

}  // namespace
