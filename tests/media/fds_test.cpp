// The Disk System: disk images and their errors, the BIOS file, the drive registers with the byte
// transfer, the interval timer, the disk commands, save-state differences and the modified-disk file.
// The BIOS here is a few bytes of our own: an idle loop and its vectors.
#include "media/fds.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "cpu_bus.h"
#include "fds_image.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "media/memory_file.h"
#include "sound/fds_sound.h"
#include "sound/sound_pipeline.h"
#include "test_support.h"

namespace {

using Fds::fds;
using test_support::CpuRead;
using test_support::CpuWrite;
using test_support::Image;
using test_support::Side;
using test_support::StandInBios;
// Exercises the disk system from outside, through game loading, CPU register accesses, cycle
// hooks, user commands and save-state hooks, and then looks at the globals fds, Cpu::cpu and
// FdsSound::sound for the result. The fixture brings the core up on a temporary folder holding a
// BIOS and a save folder, and its load helpers write an image there and hand the path to LoadGame.
// Register behaviour is written as tables of steps that RunSequence plays against the loaded disk.
// Because the core is global and a changed disk is written out when its game is unloaded, the
// order of unloading, clearing the save folder and loading decides what the next load sees.
constexpr uint32_t kSide = Fds::kSideSize;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Compresses through a real file, since gzopen works on paths, and then reads the compressed bytes
// back. The scratch file stays at `path`, so it needs another name than the one the game is later
// loaded from.
std::vector<uint8_t> Gzipped(const std::vector<uint8_t>& bytes, const std::string& path) {
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
    return test_support::ReadWholeFile(path);
}

class FdsTest : public ::testing::Test {
  protected:
    // The base directory must be set before a load, because the BIOS and the saved disks are
    // looked up under it. The save folder is made here since a save into a missing one is reported
    // as an error. A failed InitCore ends the set-up at once and the test body does not run.
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("sav"));
        test_support::WriteWholeFile(directory_.File("disksys.rom"), StandInBios());
    }

    void TearDown() override {
        // Lifted before the unload: a test may leave a write limit set, and UnloadGame can itself
        // write the disk file.
        FailAtomicWritesAfter(-1);
        UnloadGame();
        ShutdownCore();
    }

    // The whole load sequence from a file, powered on.
    GameInfo* Load(const std::vector<uint8_t>& bytes, std::string* output = nullptr, const char* name = "game.fds") {
        // The file is written anew on each call, so a test can load different images under one
        // name, and the loader sees the same path each time.
        test_support::WriteWholeFile(directory_.File(name), bytes);
        return LoadFile(directory_.File(name), output);
    }
    // Stdout is captured around LoadGame so that messages can be checked. GoogleTest allows one
    // stdout capture at a time, so a caller must not already be capturing. The capture is ended
    // even when the load fails and returns null.
    GameInfo* LoadFile(const std::string& path, std::string* output = nullptr) {
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(path.c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        if (output) *output = printed;
        return game;
    }
    // Saving a changed disk happens inside UnloadGame, so this is where tests pick up the messages
    // about a failed save.
    std::string Unload() {
        testing::internal::CaptureStdout();
        UnloadGame();
        return testing::internal::GetCapturedStdout();
    }

    // Call it with no changed disk loaded: a later unload would write the save file again. The
    // folder is recreated at once because SaveFiles and the save itself need it.
    void ForgetSavedDisks() const {
        std::filesystem::remove_all(directory_.File("sav"));
        std::filesystem::create_directories(directory_.File("sav"));
    }

    // The iterator throws when the folder is missing, and its order is unspecified, so callers
    // should rely on the number of files and not on their sequence.
    std::vector<std::filesystem::path> SaveFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.File("sav")))
            files.push_back(entry.path());
        return files;
    }

    // Destroyed after TearDown has run, so the folder still exists when the last game is unloaded
    // and may save its disk.
    test_support::TemporaryDirectory directory_;
};

// ---- Disk images ----

TEST_F(FdsTest, DiskImagesLoadWithOrWithoutHeaderAndBrokenOnesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
        int sides;
        const char* printed;  // part of the output, or ""
    };
    // The arguments of Image are: with a header or not, the side count named in it, the whole
    // sides present, and extra bytes after them. A side that is partly there is accepted, as with
    // 1000 of 65500 bytes, which leaves it 64500 short; a named side with no bytes at all is
    // refused. A header count of 0 is taken as 1, and a count of 9 is cut to 8.
    const Case kCases[] = {
        {"header, one side", Image(true, 1, 1), true, 1, " Sides: 1"},
        {"header, two sides", Image(true, 2, 2), true, 2, " Sides: 2"},
        {"no header, 65499 bytes", Image(false, 0, 0, kSide - 1), true, 1, "1 bytes short of side 1"},
        {"no header, two sides", Image(false, 0, 2), true, 2, " Sides: 2"},
        {"header naming 0 sides, one present", Image(true, 0, 1), true, 1, " Sides: 1"},
        {"header naming 9 sides", Image(true, 9, 9), true, 8, "only the first 8 are used"},
        {"header, second side cut short", Image(true, 2, 1, 1000), true, 2, "64500 bytes short of side 2"},
        {"header naming 2 sides, one present", Image(true, 2, 1), false, 0, "ends inside side 2 of 2"},
        {"header naming 0 sides, none present", Image(true, 0, 0), false, 0, "ends inside side 1 of 1"},
        {"header naming 9 sides, none present", Image(true, 9, 0), false, 0, "ends inside side 1 of 8"},
        {"a header cut short", {'F', 'D', 'S', 0x1A, 1}, false, 0, "Unrecognized file format."},
        {"not a disk", std::vector<uint8_t>(100, 0x55), false, 0, "formats tried: iNES, UNIF, FDS"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string output;
        GameInfo* game = Load(c.bytes, &output);
        EXPECT_EQ(game != nullptr, c.loads) << output;
        if (game) {
            EXPECT_EQ(game->kind, kGameDiskSystem);
            EXPECT_EQ(fds.sideCount, c.sides);
        }
        EXPECT_TRUE(Contains(output, c.printed)) << output;
        // Runs after refused loads too, so unloading with no game must be harmless. Afterwards no
        // state fields may stay registered, and a disk that was only loaded must not have produced
        // a save file.
        UnloadGame();
        EXPECT_EQ(GameStateFields()->data, nullptr);
        EXPECT_TRUE(SaveFiles().empty());
    }
}

TEST_F(FdsTest, ShortSideTailReadsAsZerosAndTheDigestCoversAllSides) {
    // The image has 65499 bytes, so index 65498 is the last one from the file and index 65499 is
    // the filled-in zero.
    ASSERT_NE(Load(Image(false, 0, 0, kSide - 1)), nullptr);
    EXPECT_EQ(fds.sides[0][kSide - 2], Side(0)[kSide - 2]);
    EXPECT_EQ(fds.sides[0][kSide - 1], 0);
    uint8_t first[16];
    // Copied out because the next load replaces the game that gameInfo describes.
    memcpy(first, gameInfo->md5, 16);
    ASSERT_NE(Load(Image(true, 2, 2)), nullptr);
    EXPECT_NE(memcmp(first, gameInfo->md5, 16), 0);
}

TEST_F(FdsTest, ZippedAndGzippedImagesLoadThroughTheLoaderChain) {
    std::vector<uint8_t> gz = Gzipped(Image(true, 2, 2), directory_.File("made.gz"));
    ASSERT_NE(Load(gz, nullptr, "game.fds.gz"), nullptr);
    EXPECT_EQ(fds.sideCount, 2);
    // A byte of the second side shows that the unpacked data was split at the right offset, not
    // just that the header was read.
    EXPECT_EQ(fds.sides[1][100], Side(1)[100]);
}

TEST_F(FdsTest, MissingOrShortBiosIsNamedAndTheLoadFails) {
    for (const test_support::BrokenBios& c : test_support::kBrokenBioses) {
        SCOPED_TRACE(c.name);
        // The BIOS of the set-up or of the previous case has to go first, since a negative size in
        // the table means no file at all and nothing would then overwrite it. Other sizes give a
        // file of that many zero bytes.
        std::filesystem::remove(directory_.File("disksys.rom"));
        if (c.bytes >= 0) test_support::WriteWholeFile(directory_.File("disksys.rom"), std::vector<uint8_t>(c.bytes));
        std::string output;
        EXPECT_EQ(Load(Image(true, 1, 1), &output), nullptr);
        EXPECT_TRUE(Contains(output, c.message)) << output;
        EXPECT_TRUE(Contains(output, directory_.File("disksys.rom"))) << output;
        EXPECT_EQ(GameStateFields()->data, nullptr);
    }
}

TEST_F(FdsTest, PowerMapsRamAndBiosAndInsertsTheFirstSide) {
    ASSERT_NE(Load(Image(true, 2, 2)), nullptr);
    EXPECT_EQ(fds.insertedSide, 0);
    // The reset vector is stored low byte first, so 0x00 and 0xE0 give $E000, where the idle loop
    // begins with 0x4C, the JMP opcode checked below.
    EXPECT_EQ(CpuRead(0xFFFC), 0x00);
    EXPECT_EQ(CpuRead(0xFFFD), 0xE0);
    EmulateFrame(0);
    EXPECT_GE(Cpu::cpu.pc, 0xE000);  // in the stand-in's idle loop
    EXPECT_LE(Cpu::cpu.pc, 0xE003);
    CpuWrite(0x6000, 0x12);
    CpuWrite(0xDFFF, 0x34);
    EXPECT_EQ(fds.programRam[0], 0x12);
    EXPECT_EQ(CpuRead(0xDFFF), 0x34);
    CpuWrite(0xE000, 0x99);  // the BIOS is ROM
    EXPECT_EQ(CpuRead(0xE000), 0x4C);
    EXPECT_EQ(CpuRead(0x4033), 0x80);
}

// ---- Drive and timer, as sequences of register accesses and CPU cycles ----

enum Op { kWrite, kRead, kCycles, kPending, kPosition, kSideByte, kCommand, kLatch, kTimerOn };
// Which fields count depends on the operation: kCycles uses only `value`, kCommand only `address`,
// and kPending, kPosition, kLatch and kTimerOn only `value`. Unused fields are 0 in the tables.
struct Step {
    Op op;
    int address;  // register, side offset, or command
    int value;    // written, expected, or cycle count
};
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// Plays the steps against the game already loaded, so state left by one step carries into the
// next. Checks are EXPECTs: after a mismatch the remaining steps still run, and the traces name
// the sequence and step.
void RunSequence(const Sequence& sequence) {
    SCOPED_TRACE(sequence.name);
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& s = sequence.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.op) {
            case kWrite: CpuWrite(static_cast<uint16_t>(s.address), static_cast<uint8_t>(s.value)); break;
            case kRead: EXPECT_EQ(CpuRead(static_cast<uint16_t>(s.address)), s.value); break;
            // Calls the hook directly instead of running instructions, which lets a table stop one
            // cycle before an interrupt is due, as with 199 and then 1 of 200.
            case kCycles: CpuCycleHook(s.value); break;
            // Only the two lowest bits are compared: 1 is the interval timer and 2 the byte
            // transfer.
            case kPending: EXPECT_EQ(Cpu::cpu.pendingInterrupts & 3, static_cast<uint32_t>(s.value)); break;
            case kPosition: EXPECT_EQ(fds.diskPosition, static_cast<uint32_t>(s.value)); break;
            case kSideByte: EXPECT_EQ(fds.sides[0][s.address], s.value); break;
            case kCommand: ExecuteCommand(s.address); break;
            case kLatch: EXPECT_EQ(fds.timerLatch, static_cast<uint32_t>(s.value)); break;
            case kTimerOn: EXPECT_EQ((fds.timerControl & Fds::kTimerEnabled) != 0, s.value != 0); break;
        }
    }
}

TEST_F(FdsTest, DriveRegisters) {
    // $4031 reads move the head and $4024 writes do not. In the write sequence four reads bring it
    // to 4, the first two writes are dropped, the third lands at 4 - 2 = 2, and the head is still
    // at 4. When a transfer stops, the head goes back two: three reads reach 3, stopping leaves 1,
    // and the next read gives '*' again. From position 0 the step back is held at 0.
    const Sequence kSequences[] = {
        {"reads advance the head from the start",
         {{kWrite, 0x4025, 0x06},
          {kRead, 0x4031, 0x01},
          {kRead, 0x4031, '*'},
          {kPosition, 0, 2},
          {kRead, 0x4031, 'N'}}},
        {"stopping a transfer at the start leaves the head at 0",
         {{kWrite, 0x4025, 0x42}, {kWrite, 0x4025, 0x00}, {kPosition, 0, 0}, {kRead, 0x4031, 0x01}}},
        {"stopping a transfer steps back two bytes",
         {{kWrite, 0x4025, 0x46},
          {kWrite, 0x4025, 0x44},
          {kRead, 0x4031, 0x01},
          {kRead, 0x4031, '*'},
          {kRead, 0x4031, 'N'},
          {kWrite, 0x4025, 0x04},
          {kPosition, 0, 1},
          {kRead, 0x4031, '*'}}},
        {"a ready byte raises the transfer interrupt only with bit 7",
         {{kWrite, 0x4025, 0x44},
          {kCycles, 0, 300},
          {kPending, 0, 0},
          {kWrite, 0x4025, 0xC4},
          {kCycles, 0, 199},
          {kPending, 0, 0},
          {kCycles, 0, 1},
          {kPending, 0, 2}}},
        {"reading the byte acknowledges and the next is 150 cycles away",
         {{kWrite, 0x4025, 0xC4},
          {kCycles, 0, 200},
          {kPending, 0, 2},
          {kRead, 0x4031, 0x01},
          {kPending, 0, 0},
          {kCycles, 0, 149},
          {kPending, 0, 0},
          {kCycles, 0, 1},
          {kPending, 0, 2}}},
        {"$4030 tells the source and acknowledges both",
         {{kWrite, 0x4025, 0xC4}, {kCycles, 0, 200}, {kRead, 0x4030, 0x02}, {kPending, 0, 0}, {kRead, 0x4030, 0x00}}},
        {"a $4025 write acknowledges the transfer interrupt",
         {{kWrite, 0x4025, 0xC4}, {kCycles, 0, 200}, {kPending, 0, 2}, {kWrite, 0x4025, 0x84}, {kPending, 0, 0}}},
        {"writes land two bytes behind the head after two ignored ones",
         {{kWrite, 0x4023, 0x01},
          {kWrite, 0x4025, 0x06},
          {kRead, 0x4031, 0x01},
          {kRead, 0x4031, '*'},
          {kRead, 0x4031, 'N'},
          {kRead, 0x4031, 'I'},
          {kWrite, 0x4025, 0x40},
          {kWrite, 0x4024, 0xAA},
          {kWrite, 0x4024, 0xBB},
          {kSideByte, 2, 'N'},
          {kWrite, 0x4024, 0xCC},
          {kSideByte, 2, 0xCC},
          {kPosition, 0, 4}}},
        {"no writes in read mode or with $4023 bit 0 clear",
         {{kWrite, 0x4023, 0x00},
          {kWrite, 0x4025, 0x06},
          {kRead, 0x4031, 0x01},
          {kRead, 0x4031, '*'},
          {kRead, 0x4031, 'N'},
          {kWrite, 0x4025, 0x40},
          {kWrite, 0x4024, 1},
          {kWrite, 0x4024, 2},
          {kWrite, 0x4024, 3},
          {kWrite, 0x4023, 0x01},
          {kWrite, 0x4025, 0x44},
          {kWrite, 0x4024, 4},
          {kSideByte, 1, '*'}}},
        {"$4032 ready bits follow the motor, the rewind and the disk",
         {{kRead, 0x4032, 0x02},
          {kWrite, 0x4025, 0x01},
          {kRead, 0x4032, 0x00},
          {kWrite, 0x4025, 0x03},
          {kRead, 0x4032, 0x02},
          {kCommand, kCommandEjectDisk, 0},
          {kRead, 0x4032, 0x05}}},
        {"without a disk $4031 gives the last byte read",
         {{kWrite, 0x4025, 0x06},
          {kRead, 0x4031, 0x01},
          {kRead, 0x4031, '*'},
          {kCommand, kCommandEjectDisk, 0},
          {kRead, 0x4031, '*'},
          {kPosition, 0, 2}}},
    };
    for (const Sequence& sequence : kSequences) {
        // Unload first: a sequence that wrote to the disk saves it here. Clearing the folder
        // before this would let that file appear afterwards and be read by the next load.
        UnloadGame();
        ForgetSavedDisks();  // each sequence starts from the disk of the game file
        std::string output;
        ASSERT_NE(Load(Image(true, 2, 2), &output), nullptr) << output;
        // The data bus carries $FF, so only the drive's own bits of $4032 count.
        Cpu::cpu.dataBus = 0xFF;
        Sequence masked = sequence;
        // The tables name just the low three bits of $4032, so an expected 0x02 becomes 0xFA and
        // 0x05 becomes 0xFD. The change is made on a copy because the tables are const.
        for (Step& s : masked.steps)
            if (s.op == kRead && s.address == 0x4032) s.value |= 0xF8;
        RunSequence(masked);
    }
}

TEST_F(FdsTest, HeadStopsAtTheEndOfTheSide) {
    ASSERT_NE(Load(Image(true, 1, 1)), nullptr);
    // With 65500 bytes to a side, the first read takes byte 65497 and moves the head to 65498. The
    // second returns byte 65498 without moving, and so does the third, so the final byte of the
    // side is not reached by reading.
    fds.diskPosition = kSide - 3;
    EXPECT_EQ(CpuRead(0x4031), Side(0)[kSide - 3]);
    EXPECT_EQ(CpuRead(0x4031), Side(0)[kSide - 2]);
    EXPECT_EQ(CpuRead(0x4031), Side(0)[kSide - 2]);
    EXPECT_EQ(fds.diskPosition, kSide - 2);
}

TEST_F(FdsTest, IntervalTimer) {
    // The latch is $4020 plus 256 times $4021, so 0x2C and 0x01 give 300. In $4022 bit 1 enables
    // the timer and bit 0 makes it repeat, which is why 0x01 alone stays quiet. A one-shot clears
    // its latch, and enabling it again without a new latch value must not fire. In the repeat case
    // the $4020 write only acknowledges: the next interrupt still comes 300 cycles after the last.
    const Sequence kSequences[] = {
        {"one-shot fires once, then the latch is 0",
         {{kWrite, 0x4020, 100},
          {kWrite, 0x4021, 0},
          {kWrite, 0x4022, 0x02},
          {kCycles, 0, 99},
          {kPending, 0, 0},
          {kCycles, 0, 1},
          {kPending, 0, 1},
          {kLatch, 0, 0},
          {kTimerOn, 0, 0},
          {kRead, 0x4030, 0x01},
          {kPending, 0, 0},
          {kWrite, 0x4022, 0x02},
          {kCycles, 0, 100000},
          {kPending, 0, 0}}},
        {"repeat reloads from the latch",
         {{kWrite, 0x4020, 0x2C},
          {kWrite, 0x4021, 0x01},
          {kWrite, 0x4022, 0x03},
          {kCycles, 0, 300},
          {kPending, 0, 1},
          {kLatch, 0, 300},
          {kTimerOn, 0, 1},
          {kWrite, 0x4020, 0x2C},
          {kPending, 0, 0},
          {kCycles, 0, 299},
          {kPending, 0, 0},
          {kCycles, 0, 1},
          {kPending, 0, 1}}},
        {"an instruction past the end fires it",
         {{kWrite, 0x4020, 5}, {kWrite, 0x4021, 0}, {kWrite, 0x4022, 0x02}, {kCycles, 0, 7}, {kPending, 0, 1}}},
        {"disabled, it stays quiet",
         {{kWrite, 0x4020, 5}, {kWrite, 0x4021, 0}, {kWrite, 0x4022, 0x01}, {kCycles, 0, 100}, {kPending, 0, 0}}},
        {"each latch write acknowledges",
         {{kWrite, 0x4020, 1},
          {kWrite, 0x4021, 0},
          {kWrite, 0x4022, 0x02},
          {kCycles, 0, 1},
          {kPending, 0, 1},
          {kWrite, 0x4021, 0},
          {kPending, 0, 0}}},
    };
    for (const Sequence& sequence : kSequences) {
        ASSERT_NE(Load(Image(true, 1, 1)), nullptr);
        RunSequence(sequence);
    }
}

// ---- Disk commands ----

TEST_F(FdsTest, DiskCommands) {
    struct Step {
        int command;
        int inserted;
        int selected;
        const char* message;
    };
    // A side number is split as disk = side / 2 and letter = side % 2, so side 3 is Disk 1 Side B.
    // Selecting works only while the disk is out and goes round four sides, so 3 is followed by 0
    // even on this six-side image. The rows depend on each other and must stay in order.
    const Step kSteps[] = {
        {kCommandSelectDisk, 0, 0, "Eject disk before selecting."},
        {kCommandInsertEjectDisk, Fds::kNoDisk, 0, "Disk 0 Side A Ejected"},
        {kCommandSelectDisk, Fds::kNoDisk, 1, "Disk 0 Side B Selected"},
        {kCommandInsertEjectDisk, 1, 1, "Disk 0 Side B Inserted"},
        {kCommandEjectDisk, Fds::kNoDisk, 1, "Disk 0 Side B Inserted"},  // silent
        {kCommandSelectDisk, Fds::kNoDisk, 2, "Disk 1 Side A Selected"},
        {kCommandSelectDisk, Fds::kNoDisk, 3, "Disk 1 Side B Selected"},
        {kCommandSelectDisk, Fds::kNoDisk, 0, "Disk 0 Side A Selected"},  // sides 4 and 5 cannot be chosen
    };
    ASSERT_NE(Load(Image(true, 6, 6)), nullptr);
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.message);
        ExecuteCommand(s.command);
        EXPECT_EQ(fds.insertedSide, s.inserted);
        EXPECT_EQ(fds.selectedSide, s.selected);
        // The overlay keeps its last text, so the silent eject is checked by finding the message
        // of the previous row still there.
        EXPECT_STREQ(Overlay::overlay.message.text, s.message);
    }
}

TEST_F(FdsTest, InsertedSideIsTheOneTheDriveReads) {
    ASSERT_NE(Load(Image(true, 2, 2)), nullptr);
    ExecuteCommand(kCommandEjectDisk);
    ExecuteCommand(kCommandSelectDisk);
    ExecuteCommand(kCommandInsertEjectDisk);
    // Placed by hand after the insertion, so the check does not depend on where inserting leaves
    // the head.
    fds.diskPosition = 20;
    EXPECT_EQ(CpuRead(0x4031), Side(1)[20]);
}

// ---- Save states ----

TEST_F(FdsTest, StateHoldsOnlyTheChangesOfTheDisk) {
    ASSERT_NE(Load(Image(true, 2, 2)), nullptr);
    fds.sides[1][500] ^= 0x5A;
    // Before a save the sides are XORed with the copy taken from the game file, so untouched bytes
    // become 0 and the changed byte becomes 0x5A. The hook after the save undoes this; between the
    // two calls fds.sides does not hold a usable disk.
    GameStateBeforeSave()();
    for (int side = 0; side < 2; ++side)
        for (uint32_t i = 0; i < kSide; ++i) ASSERT_EQ(fds.sides[side][i], side == 1 && i == 500 ? 0x5A : 0) << i;
    GameStateAfterSave()();
    EXPECT_EQ(fds.sides[1][500], Side(1)[500] ^ 0x5A);
    EXPECT_EQ(fds.sides[1][501], Side(1)[501]);
}

// The 65500 bytes of the record with this tag in a state file.
std::vector<uint8_t> StateRecord(const std::vector<uint8_t>& file, const char tag[5]) {
    // A record is a four-byte tag, a little-endian size and the data; 65500 is 0xFFDC, hence the
    // bytes DC FF 00. Checking the size as well keeps a chance match of the tag elsewhere from
    // being taken. The loop bound leaves room for header and data, so a short file gives an empty
    // result, which callers catch by its size.
    for (size_t at = 0; at + 8 + kSide <= file.size(); ++at)
        if (memcmp(&file[at], tag, 4) == 0 && file[at + 4] == 0xDC && file[at + 5] == 0xFF && file[at + 6] == 0)
            return std::vector<uint8_t>(file.begin() + static_cast<long>(at + 8),
                                        file.begin() + static_cast<long>(at + 8 + kSide));
    return {};
}

TEST_F(FdsTest, StateFileRoundTripKeepsTheDiskChanges) {
    ASSERT_NE(Load(Image(true, 2, 2)), nullptr);
    fds.sides[0][300] = 0x77;
    std::string path = directory_.File("disk.kls");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SaveState(path.c_str(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fds.sides[0][300], 0x77);  // the disk is whole again after the save

    std::vector<uint8_t> file = test_support::ReadWholeFile(path);
    std::vector<uint8_t> first = StateRecord(file, "DDT0"), second = StateRecord(file, "DDT1");
    ASSERT_EQ(first.size(), kSide);
    ASSERT_EQ(second.size(), kSide);
    std::vector<uint8_t> expected(kSide, 0);
    expected[300] = static_cast<uint8_t>(0x77 ^ Side(0)[300]);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, std::vector<uint8_t>(kSide, 0));

    // Both sides are changed after the save, so the load has to bring back 0x77 and also remove
    // 0x99. That works only if the stored differences are applied to the game file's copy and not
    // to the current contents.
    fds.sides[0][300] = 0x11;
    fds.sides[1][5] = 0x99;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadState(path.c_str(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fds.sides[0][300], 0x77);
    EXPECT_EQ(fds.sides[1][5], Side(1)[5]);
}

TEST_F(FdsTest, RestoredFieldsAreBroughtIntoRange) {
    struct Case {
        const char* name;
        void (*patch)();
        void (*check)();
    };
    // The lambdas capture nothing, so they convert to plain function pointers and can reach only
    // globals. Some fields are reset and others masked: 99 & 7 gives phase 3, and the wave
    // position keeps its low 25 bits, while a head or selected side out of range goes to 0 and an
    // inserted side out of range means no disk.
    const Case kCases[] = {
        {"inserted side beyond the disk", [] { fds.insertedSide = 40; },
         [] { EXPECT_EQ(fds.insertedSide, Fds::kNoDisk); }},
        {"selected side beyond the disk", [] { fds.selectedSide = 40; }, [] { EXPECT_EQ(fds.selectedSide, 0); }},
        {"selected side 2 of 2", [] { fds.selectedSide = 2; }, [] { EXPECT_EQ(fds.selectedSide, 0); }},
        {"head far past the side", [] { fds.diskPosition = 0x7FFFFFFF; }, [] { EXPECT_EQ(fds.diskPosition, 0u); }},
        {"head just past the side", [] { fds.diskPosition = kSide; }, [] { EXPECT_EQ(fds.diskPosition, 0u); }},
        {"timer control bits", [] { fds.timerControl = 0xFF; }, [] { EXPECT_EQ(fds.timerControl, 3); }},
        {"wave position beyond 25 bits", [] { FdsSound::sound.wavePosition = 0xFFFFFFFF; },
         [] { EXPECT_EQ(FdsSound::sound.wavePosition, 0x1FFFFFFu); }},
        {"phase beyond 7", [] { FdsSound::sound.phase = 99; }, [] { EXPECT_EQ(FdsSound::sound.phase, 3u); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Load(Image(true, 2, 2)), nullptr);
        GameStateBeforeSave()();  // the fields now hold what a state file holds
        c.patch();
        // Stands in for the end of a state load: it corrects the fields and also turns the
        // differences back into whole sides, so GameStateAfterSave is not called here.
        StateRestoreHook(101);
        c.check();
        EXPECT_EQ(fds.sides[0][77], Side(0)[77]);
        // Reads, a frame and an insert or eject make the drive use the corrected fields as
        // indexes, which would go wrong if one were still out of range.
        CpuRead(0x4031);
        EmulateFrame(0);
        ExecuteCommand(kCommandInsertEjectDisk);
        CpuRead(0x4031);
    }
}

TEST_F(FdsTest, RestoreAppliesTheMirroringOfTheControlRegister) {
    ASSERT_NE(Load(Image(true, 1, 1)), nullptr);
    GameStateBeforeSave()();
    // Set directly and not through $4025, so the nametable slots can change only if the restore
    // applies the register.
    fds.registers[5] = Fds::kControlHorizontal;
    StateRestoreHook(101);
    EXPECT_EQ(Cart::cart.nametableSlots[1], Cart::cart.nametableSlots[0]);  // horizontal: $2000 = $2400
    EXPECT_NE(Cart::cart.nametableSlots[2], Cart::cart.nametableSlots[0]);
}

// ---- The sound channel ----

class FdsSoundTest : public FdsTest {
  protected:
    void SetUp() override {
        FdsTest::SetUp();
        SetSoundRate(44100);
        ASSERT_NE(Load(Image(true, 1, 1)), nullptr);
        // With SoundOffset and the timestamp at 0, an index into ExpansionSoundBuffer equals the
        // number of cycles since here. The channel is then synced to that same time, and the
        // buffer is cleared last so that no sound from loading remains.
        savedOffset_ = SoundOffset;
        SoundOffset = 0;
        cycleTimestamp = 0;
        expansionSound.sync(0);
        memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
    }
    void TearDown() override {
        // The offset and timestamp are globals that outlive the test, so they are put back before
        // the game is unloaded.
        SoundOffset = savedOffset_;
        cycleTimestamp = 0;
        FdsTest::TearDown();
        SetSoundRate(0);
    }
    // A ramp 0-63 in the wave table, full volume, frequency F, modulation off.
    void PlayRamp(int frequency, uint8_t control4089) {
        // Bit 7 of $4089 opens the wave table, and without it the 64 writes that follow would be
        // dropped. The caller's value comes last: with bit 7 clear it locks the table and starts
        // playing, and its low bits choose the master volume.
        CpuWrite(0x4089, 0x80);
        for (int i = 0; i < 64; ++i) CpuWrite(static_cast<uint16_t>(0x4040 + i), static_cast<uint8_t>(i));
        CpuWrite(0x4080, 0x80 | 32);
        CpuWrite(0x4087, 0x80);
        CpuWrite(0x4082, static_cast<uint8_t>(frequency));
        CpuWrite(0x4083, static_cast<uint8_t>(frequency >> 8));
        CpuWrite(0x4089, control4089);
    }
    // Moves the clock without running the CPU, then has the channel render up to the new time.
    // Consecutive calls continue where the last one ended.
    void RunCycles(uint32_t cycles) {
        cycleTimestamp += cycles;
        expansionSound.fill();
    }

    int32_t savedOffset_ = 0;
};

TEST_F(FdsSoundTest, UnmodulatedWaveTakesTwoToThe22OverFCyclesPerPeriodAtItsLevel) {
    // The position has 25 bits, the top six being the table entry, and moves by 8 F per cycle.
    // With F = 0x100 that is 2048 per cycle: 32768 after 16 cycles, 256 cycles per entry, and back
    // to 0 after 16384.
    PlayRamp(0x100, 0x00);
    RunCycles(16);
    EXPECT_EQ(FdsSound::sound.wavePosition, 0x100u * 128);
    RunCycles((1u << 22) / 0x100 - 16);
    EXPECT_EQ(FdsSound::sound.wavePosition, 0u);  // one whole period
    // Each of the 64 levels for 256 cycles: entry i at volume 32 and master volume 2/2 is 64 i,
    // output 1.5 times that.
    std::vector<int> counts(64, 0);
    for (uint32_t entry = 0; entry < (1u << 22) / 0x100; ++entry) {
        int value = ExpansionSoundBuffer[entry];
        ASSERT_EQ(value % 96, 0) << entry;
        ++counts[value / 96];
    }
    for (int level = 0; level < 64; ++level) EXPECT_NEAR(counts[level], 256, 1) << level;
}

TEST_F(FdsSoundTest, MasterVolumeDividesTheOutput) {
    struct Case {
        uint8_t control;
        int level63;  // output of entry 63 at volume 32
    };
    // Divisions truncate before the half is added: 63 * 128 is 8064, which gives 4032 + 2016 =
    // 6048 for control 0, 2688 + 1344 = 4032 for control 1, and 1612 + 806 = 2418 for control 3.
    const Case kCases[] = {
        {0, 63 * 128 / 2 * 3 / 2}, {1, 63 * 128 / 3 + 63 * 128 / 3 / 2}, {3, 63 * 128 / 5 + 63 * 128 / 5 / 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.control);
        PlayRamp(0, c.control);
        // Set after PlayRamp; frequency 0 then keeps the channel on entry 63 while it renders.
        FdsSound::sound.wavePosition = 63u << 19;
        memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
        // The clock keeps running from case to case, so the output is looked up at the time this
        // case began.
        uint32_t start = cycleTimestamp;
        RunCycles(4);
        EXPECT_EQ(ExpansionSoundBuffer[start], c.level63);
    }
}

TEST_F(FdsSoundTest, WithWaveWritesEnabledTheChannelIsSilentAndStill) {
    PlayRamp(0x400, 0x80);
    FdsSound::sound.wavePosition = 40u << 19;
    RunCycles(1000);
    EXPECT_EQ(FdsSound::sound.wavePosition, 40u << 19);
    for (int entry = 0; entry < 1000; ++entry) ASSERT_EQ(ExpansionSoundBuffer[entry], 0) << entry;
    CpuWrite(0x4089, 0x00);
    CpuWrite(0x4045, 9);  // the table is locked while playing
    EXPECT_EQ(CpuRead(0x4045) & 0x3F, 5);
}

TEST_F(FdsSoundTest, ModulationTableAndGainRegisters) {
    // $4085 sets the entry and each $4088 write stores its low three bits and moves on by one of
    // 32, so 0x0D is kept as 5 in entry 30. After the $4087 write below, the next value is
    // expected in entry 0 again, not in entry 1 where the run would have continued.
    CpuWrite(0x4085, 30);
    CpuWrite(0x4088, 0x0D);
    CpuWrite(0x4088, 0x03);
    CpuWrite(0x4088, 0x06);  // wraps to entry 0
    EXPECT_EQ(FdsSound::sound.modulationTable[30], 5);
    EXPECT_EQ(FdsSound::sound.modulationTable[31], 3);
    EXPECT_EQ(FdsSound::sound.modulationTable[0], 6);
    CpuWrite(0x4087, 0x00);
    CpuWrite(0x4088, 0x01);
    EXPECT_EQ(FdsSound::sound.modulationTable[0], 1);
    CpuWrite(0x4080, 0x80 | 45);
    CpuWrite(0x4084, 0x80 | 70);
    CpuWrite(0x4080, 12);  // envelope mode: the gain stays until the envelope moves it
    // The upper two bits of the gain registers come from the data bus, here 0xC0. The lower six
    // carry the gain, so 70 reads back as 6.
    Cpu::cpu.dataBus = 0xFF;
    EXPECT_EQ(CpuRead(0x4090), 0xC0 | 45);
    EXPECT_EQ(CpuRead(0x4092), 0xC0 | 6);
}

TEST_F(FdsSoundTest, VolumeEnvelopeRisesOneStepPerPeriod) {
    PlayRamp(0, 0x00);
    CpuWrite(0x408A, 1);         // a period of 3 steps per divider count
    CpuWrite(0x4080, 0x40 | 1);  // rise, divider 1
    uint8_t before = FdsSound::sound.gains[0];
    // The first clock comes with the first step (the countdown starts at 0), then one every 3 steps
    // of 2 cycles; with divider 1 a rise takes two clocks: 1 + 10 rises in 120 cycles.
    RunCycles(120);
    EXPECT_EQ(FdsSound::sound.gains[0], before + 11);
    // The same 120 cycles that gave 11 rises must now give none.
    CpuWrite(0x4083, 0x40);  // envelopes halted
    RunCycles(120);
    EXPECT_EQ(FdsSound::sound.gains[0], before + 11);
}

// ---- The modified-disk file ----

TEST_F(FdsTest, WrittenDiskIsSavedAtCloseAndReadAtTheNextLoad) {
    const std::vector<uint8_t> image = Image(true, 2, 2);
    ASSERT_NE(Load(image), nullptr);
    Unload();
    EXPECT_TRUE(SaveFiles().empty());  // nothing written, nothing saved

    ASSERT_NE(Load(image), nullptr);
    // Three reads bring the head to 3, two writes are skipped, and 0xE7 lands at 3 - 2 = 1,
    // replacing '*'.
    RunSequence({"write one byte",
                 {{kWrite, 0x4023, 0x01},
                  {kWrite, 0x4025, 0x06},
                  {kRead, 0x4031, 0x01},
                  {kRead, 0x4031, '*'},
                  {kRead, 0x4031, 'N'},
                  {kWrite, 0x4025, 0x40},
                  {kWrite, 0x4024, 0},
                  {kWrite, 0x4024, 0},
                  {kWrite, 0x4024, 0xE7}}});
    EXPECT_EQ(fds.diskWritten, 1);
    // Taken while the game is still loaded, because the file is checked only after the unload.
    std::string name = ComposePath(kPathDiskSave, 0, nullptr);
    Unload();
    ASSERT_EQ(SaveFiles().size(), 1u);
    // The saved file is the bare sides with no header: 131000 bytes.
    EXPECT_EQ(std::filesystem::file_size(name), 2u * kSide);

    ASSERT_NE(Load(image), nullptr);
    EXPECT_EQ(fds.sides[0][1], 0xE7);
    EXPECT_EQ(fds.sides[Fds::kMaxSides][1], '*');  // the copy from the game file
    // Reading a modified-disk file marks the disk as written, so it counts as changed although
    // this session has written nothing.
    EXPECT_EQ(fds.diskWritten, 1);
    EXPECT_EQ(ComposePath(kPathDiskSave, 0, nullptr), name);  // found again under the same name
    // Differences are taken against the game file and not against the saved disk, so a state also
    // carries changes from earlier sessions: 0xE7 ^ 0x2A = 0xCD.
    GameStateBeforeSave()();
    EXPECT_EQ(fds.sides[0][1], 0xE7 ^ '*');
    GameStateAfterSave()();
}

TEST_F(FdsTest, FailedSaveKeepsTheOldFileAndSaysSo) {
    const std::vector<uint8_t> image = Image(true, 2, 2);
    ASSERT_NE(Load(image), nullptr);
    fds.sides[0][10] = 0x11;
    // The byte above was changed without the drive registers, so the mark that makes the unload
    // save has to be set by hand.
    fds.diskWritten = 1;
    std::string name = ComposePath(kPathDiskSave, 0, nullptr);
    Unload();
    std::vector<uint8_t> old = test_support::ReadWholeFile(name);
    ASSERT_EQ(old.size(), 2u * kSide);

    ASSERT_NE(Load(image), nullptr);
    fds.sides[0][10] = 0x22;
    // 70000 lies between one side (65500) and the whole file (131000), so the save breaks off
    // partway. The old file must then be intact, and the single entry in the folder shows that no
    // partial file is left beside it.
    FailAtomicWritesAfter(70000);
    std::string output = Unload();
    EXPECT_TRUE(Contains(output, "Error saving FDS image!")) << output;
    EXPECT_EQ(test_support::ReadWholeFile(name), old);
    EXPECT_EQ(SaveFiles().size(), 1u);
}

TEST_F(FdsTest, SaveToAMissingFolderIsReported) {
    ASSERT_NE(Load(Image(true, 1, 1)), nullptr);
    fds.diskWritten = 1;
    // Removed only after the load, so that the save alone fails.
    std::filesystem::remove_all(directory_.File("sav"));
    std::string output = Unload();
    EXPECT_TRUE(Contains(output, "Error saving FDS image!")) << output;
}

TEST_F(FdsTest, UnusableModifiedDiskFileFailsTheLoad) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    // This file is judged more strictly than a game image: 30000 bytes of a side are refused here,
    // where a game's short side is filled with zeros. The side count must also match, and data
    // without a disk's opening bytes is still measured in whole sides, so three sides of zeros are
    // reported as 3.
    const Case kCases[] = {
        {"two sides for a one-side disk", Image(false, 0, 2), "it holds 2 sides, the disk 1"},
        {"cut short", Image(false, 0, 0, 30000), "ends inside side 1 of 1"},
        {"not a disk", std::vector<uint8_t>(1000, 'x'), "it is not a disk image"},
        {"whole sides, too many", std::vector<uint8_t>(3 * kSide, 0), "it holds 3 sides, the disk 1"},
        {"larger than any disk", std::vector<uint8_t>(9 * kSide, 1), "larger than any disk"},
    };
    const std::vector<uint8_t> image = Image(true, 1, 1);
    ASSERT_NE(Load(image), nullptr);
    // The game is loaded once just to learn the name of its save file. The disk is unchanged, so
    // the unload below writes nothing.
    std::string name = ComposePath(kPathDiskSave, 0, nullptr);
    UnloadGame();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test_support::WriteWholeFile(name, c.file);
        std::string output;
        // A bad file stops the load instead of being ignored; otherwise the next save could
        // replace it.
        EXPECT_EQ(Load(image, &output), nullptr);
        EXPECT_TRUE(Contains(output, "Error reading auxillary FDS file.")) << output;
        EXPECT_TRUE(Contains(output, c.reason)) << output;
        EXPECT_EQ(test_support::ReadWholeFile(name), c.file);  // left as it was
    }
}

}  // namespace
