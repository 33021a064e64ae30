// Save-state files: the header, the preview, the sections and their total; loading all or nothing;
// slot files written through a temporary file; the slots, their selector and the automatic state.
#include "features/state_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "boards/mmc3.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/overlay.h"
#include "features/slot_digits.h"
#include "features/state_sections.h"
#include "ines_image.h"
#include "media/game_path.h"
#include "sound/apu.h"
#include "test_support.h"

using Overlay::overlay;
using StateSlots::slots;

namespace {

constexpr size_t kHeaderBytes = 32;
// The preview is 64 x 60 bytes, one for each 4 x 4 block of the 256 x 240 picture.
constexpr size_t kSectionsStart = kHeaderBytes + kStatePreviewBytes;  // 3872

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return LoadLE32(bytes.data() + at);
}

// A state file taken apart into its sections, and put together again with a fresh total.
struct Record {
    std::string tag;  // four bytes, NUL-padded
    std::vector<uint8_t> data;
};
struct Section {
    uint8_t id;
    std::vector<uint8_t> body;

    // Splits a body into records of a 4-byte tag, a little-endian 32-bit size and that many bytes.
    // Sizes are taken as they stand, so the body has to be well formed. The 10 bytes 'P' 'C' 0 0,
    // 2 0 0 0 and two of data give one record and end the loop at 10. Fewer than 8 bytes at the
    // end are ignored.
    std::vector<Record> Records() const {
        std::vector<Record> records;
        for (size_t at = 0; at + 8 <= body.size();) {
            uint32_t size = LoadLE32(body.data() + at + 4);
            records.push_back({std::string(reinterpret_cast<const char*>(&body[at]), 4),
                               std::vector<uint8_t>(body.begin() + at + 8, body.begin() + at + 8 + size)});
            at += 8 + size;
        }
        return records;
    }
    // The reverse of Records. Tags are written at their own length, so they have to be exactly
    // four bytes, as Tag makes them. The section's own size and the file's total are not stored
    // here; StateImage::Bytes derives them.
    void SetRecords(const std::vector<Record>& records) {
        body.clear();
        for (const Record& record : records) {
            body.insert(body.end(), record.tag.begin(), record.tag.end());
            uint8_t size[4];
            StoreLE32(size, static_cast<uint32_t>(record.data.size()));
            body.insert(body.end(), size, size + 4);
            body.insert(body.end(), record.data.begin(), record.data.end());
        }
    }
};
// Lets a test change, add or replace sections and still get a consistent file: Parse takes it
// apart, Bytes joins it with the sizes and the total computed anew. The head keeps the total it
// was read with until Bytes patches its copy.
struct StateImage {
    std::vector<uint8_t> head;  // header and preview
    std::vector<Section> sections;

    // Expects a complete state, at least kSectionsStart bytes long with correct section sizes.
    // Each section has a 5-byte header, the id and a little-endian 32-bit size, followed by its
    // body.
    static StateImage Parse(const std::vector<uint8_t>& bytes) {
        StateImage image;
        image.head.assign(bytes.begin(), bytes.begin() + kSectionsStart);
        for (size_t at = kSectionsStart; at + 5 <= bytes.size();) {
            uint32_t size = Le32(bytes, at + 1);
            image.sections.push_back(
                {bytes[at], std::vector<uint8_t>(bytes.begin() + at + 5, bytes.begin() + at + 5 + size)});
            at += 5 + size;
        }
        return image;
    }
    // A missing id fails the test but still returns the first section, so the caller has a valid
    // reference to go on with; the list must not be empty. Inserting into sections afterwards may
    // invalidate the reference.
    Section& Find(uint8_t id) {
        for (Section& section : sections)
            if (section.id == id) return section;
        ADD_FAILURE() << "no section " << int(id);
        return sections.front();
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes = head;
        uint32_t total = 0;
        for (const Section& section : sections) {
            bytes.push_back(section.id);
            uint8_t size[4];
            StoreLE32(size, static_cast<uint32_t>(section.body.size()));
            bytes.insert(bytes.end(), size, size + 4);
            bytes.insert(bytes.end(), section.body.begin(), section.body.end());
            // The section header counts towards the total, so an empty section still adds 5.
            total += 5 + static_cast<uint32_t>(section.body.size());
        }
        // The total sits at offset 20 of the header. It is stored last, when the sizes of the
        // sections are known.
        StoreLE32(bytes.data() + 20, total);
        return bytes;
    }
};

// Record tags are compared with all four bytes, so "PC" has to become 'P', 'C', 0, 0 before it can
// match.
std::string Tag(const char* text) {
    std::string tag(text);
    tag.resize(4, '\0');
    return tag;
}

// Copies the raw bytes of an object, including padding and the addresses in any pointers. That
// suits comparing one object with itself at two moments, not comparing two objects.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(bytes, bytes + sizeof value);
}

// Concatenates the live values that a field list points at, in list order. An entry without data
// ends the list.
void AppendFieldBytes(const StateField* list, std::vector<uint8_t>& out) {
    for (const StateField* field = list; field->data; ++field) {
        // This entry's data is another list and its size a marker, so it has to be recognised
        // before the size is used as a byte count.
        if (field->size == kStateNestedList) {
            AppendFieldBytes(static_cast<const StateField*>(field->data), out);
            continue;
        }
        const auto* data = static_cast<const uint8_t*>(field->data);
        // The kStateMultiByte flag shares the size value and is masked off to leave the number of
        // bytes.
        out.insert(out.end(), data, data + (field->size & ~kStateMultiByte));
    }
}

// The fields of the CPU, PPU, sound and game sections.
void AppendSavedFields(std::vector<uint8_t>& out) {
    const StateField* lists[] = {cpuRegisterFields, ppuStateFields, apuStateFields, GameStateFields()};
    for (const StateField* list : lists) AppendFieldBytes(list, out);
}

// Everything a load could touch, by part, so a difference names the part it is in.
using MachineImage = std::vector<std::pair<const char*, std::vector<uint8_t>>>;

// Captures whole structures and not just the saved fields, so that a rejected load is also caught
// when it alters something derived. The fields of the game come through their list.
MachineImage CaptureMachine() {
    std::vector<uint8_t> gameFields;
    AppendFieldBytes(GameStateFields(), gameFields);
    return {
        {"CPU registers", BytesOf(Cpu::cpu)},
        {"work RAM", std::vector<uint8_t>(WorkRam(), WorkRam() + 0x800)},
        {"PPU", BytesOf(Ppu::ppu)},
        {"APU", BytesOf(Apu::apu)},
        {"input ports", BytesOf(InputPorts::input)},
        {"MMC3 board", BytesOf(Mmc3::mmc3)},
        {"bank mapping", BytesOf(Cart::cart)},
        {"game fields", gameFields},
        {"timestamp base", BytesOf(cycleTimestampBase)},
    };
}

// Parts are matched by position, so both images have to come from CaptureMachine. The first
// difference ends the search in a part, which gives one message per part instead of one per byte.
void ExpectSameMachine(const MachineImage& before, const MachineImage& after, const std::string& what) {
    ASSERT_EQ(before.size(), after.size());
    for (size_t part = 0; part < before.size(); ++part) {
        const std::vector<uint8_t>& a = before[part].second;
        const std::vector<uint8_t>& b = after[part].second;
        ASSERT_EQ(a.size(), b.size()) << what << ": " << before[part].first;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                ADD_FAILURE() << what << ": " << before[part].first << " differs at byte " << i << " (" << int(a[i])
                              << " before, " << int(b[i]) << " after)";
                break;
            }
        }
    }
}

// Changes in every part a state holds, so that a load that applies anything shows.
void DisturbMachine() {
    WorkRam()[0x123] ^= 0x5A;
    Cpu::cpu.a ^= 0xFF;
    Cpu::cpu.pc ^= 0x0101;
    Ppu::ppu.nametableRam[0x10] ^= 0xFF;
    Ppu::ppu.oam[7] ^= 0x33;
    Ppu::ppu.savedVramAddress ^= 0x0F0F;
    Apu::apu.registers[2] ^= 0x77;
    InputPorts::input.pads[0] ^= 0x81;
    Mmc3::mmc3.regs[6] ^= 0x01;
    Mmc3::mmc3.irqLatch ^= 0x40;
}

// Gives each test a started core and a temporary base folder. LoadDemo or LoadImage then supplies
// the game. The folder is a member and is therefore removed after TearDown, when the game is
// already unloaded.
class StateFileTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        ASSERT_FALSE(directory_.Path().empty());
        SetBaseDirectory(directory_.Path().c_str());
        // Slot files and named states go into this folder. Saving does not create it, as
        // SaveToAMissingFolderFails shows.
        std::filesystem::create_directories(directory_.File("kls"));
        FailAtomicWritesAfter(-1);
    }
    // Runs even when an assertion ended the test early, so a write limit, message or loaded game
    // does not leak into the next test.
    void TearDown() override {
        FailAtomicWritesAfter(-1);
        UnloadGame();
        ClearMessage();
        SetBaseDirectory("");
        ShutdownCore();
    }

    // Our MMC3 demo, run far enough that its balls move and its RAM is busy.
    void LoadDemo(int frames = 20) {
        ASSERT_NE(LoadGame(KESTALUNE_TESTROM_DIR "/demo_mmc3.nes"), nullptr);
        RunFrames(frames);
    }
    void LoadImage(const test_support::InesImage& image) {
        std::string path = directory_.File("game.nes");
        test_support::WriteWholeFile(path, image.Bytes());
        ASSERT_NE(LoadGame(path.c_str()), nullptr);
    }
    void RunFrames(int frames) {
        for (int i = 0; i < frames; ++i) EmulateFrame(0);
    }

    // Uses EXPECT because ASSERT needs a function that returns void. If the file cannot be opened
    // the result is empty, and if the save fails it is whatever reached the file.
    std::vector<uint8_t> SaveToBytes() {
        std::string path = directory_.File("state.bin");
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!file) return {};
        EXPECT_TRUE(SaveStateFile(file));
        fclose(file);
        return test_support::ReadWholeFile(path);
    }
    // Goes through the open-file interface, so no slot is involved. The result is that of
    // LoadStateFile, or false when the file could not be opened.
    bool LoadFromBytes(const std::vector<uint8_t>& bytes) {
        std::string path = directory_.File("load.bin");
        test_support::WriteWholeFile(path, bytes);
        FILE* file = fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        if (!file) return false;
        bool loaded = LoadStateFile(file);
        fclose(file);
        return loaded;
    }
    std::string SlotPath(int slot) const { return ComposePath(kPathState, slot, nullptr); }
    // A message counts while its timer runs; text left in the buffer after that is treated as no
    // message.
    std::string Message() const { return overlay.message.timer ? overlay.message.text : ""; }

    test_support::TemporaryDirectory directory_;
};

TEST_F(StateFileTest, HeaderHoldsMagicVersionTotalAndZeros) {
    LoadDemo();
    std::vector<uint8_t> bytes = SaveToBytes();
    ASSERT_GT(bytes.size(), kSectionsStart);
    // The magic fills all 16 bytes and has no terminating NUL, so the version follows directly at
    // 16.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), "KESTALUNESVSTATE");
    EXPECT_EQ(Le32(bytes, 16), 101u);
    EXPECT_EQ(Le32(bytes, 20), bytes.size() - kSectionsStart) << "the total covers every section, nothing else";
    for (size_t i = 24; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(StateFileTest, SectionsComeInOrderWithTheirFields) {
    LoadDemo();
    std::vector<uint8_t> bytes = SaveToBytes();
    StateImage image = StateImage::Parse(bytes);
    std::vector<int> ids;
    uint64_t sum = 0;
    for (const Section& section : image.sections) {
        ids.push_back(section.id);
        sum += 5 + section.body.size();
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 16}));
    EXPECT_EQ(sum, Le32(bytes, 20));
    // Equality here also confirms that the test's own parser and writer lose nothing, on which the
    // tests with altered files depend.
    EXPECT_EQ(image.Bytes(), bytes) << "the sections lie back to back to the end of the file";

    struct Expected {
        uint8_t section;
        const char* tag;
        size_t size;
    };
    // A selection and not the full set: section 1 also has records such as X and S, which this
    // test does not ask for.
    const Expected kExpected[] = {
        {1, "PC", 2},      {1, "A", 1},     {1, "RAM", 2048}, {2, "JAMM", 1},  {2, "IQLB", 4}, {2, "TSBS", 8},
        {3, "NTAR", 2048}, {3, "PRAM", 32}, {3, "SPRA", 256}, {3, "PPUR", 4},  {3, "RADD", 2}, {4, "JYRB", 2},
        {4, "JOYS", 4},    {4, "LSTS", 1},  {5, "PSG", 16},   {16, "REGS", 8},
    };
    for (const Expected& expected : kExpected) {
        bool found = false;
        for (const Record& record : image.Find(expected.section).Records())
            if (record.tag == Tag(expected.tag)) found = record.data.size() == expected.size;
        EXPECT_TRUE(found) << expected.tag << " in section " << int(expected.section);
    }
    // Record values are the machine's, little-endian.
    const std::vector<Record> cpuRecords = image.Find(1).Records();
    ASSERT_EQ(cpuRecords.front().tag, Tag("PC"));
    EXPECT_EQ(cpuRecords.front().data[0] | (cpuRecords.front().data[1] << 8), Cpu::cpu.pc);
}

TEST_F(StateFileTest, PreviewTakesTheMostFrequentIndexOfEachBlock) {
    // No frame is emulated, so the picture consists of what the test itself puts into frameBuffer.
    LoadDemo(0);
    // Blocks written row by row; each lists its 16 pixels as rows of the picture.
    struct Case {
        const char* what;
        uint8_t pixels[4][4];  // [row][column]
        uint8_t expected;
    };
    // In the last case 0x41 occurs nine times and 1 seven times. Were the upper bits dropped, the
    // two would merge into a single index 1 and the result would be wrong.
    const Case kCases[] = {
        {"one colour", {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}}, 7},
        {"plain majority", {{1, 2, 2, 2}, {2, 3, 2, 2}, {2, 2, 1, 2}, {2, 2, 2, 3}}, 2},
        // 1 and 2 both occur six times: counted down the columns 1 gets there first, along the
        // rows it would be 2.
        {"tie by column order", {{3, 1, 2, 2}, {1, 2, 1, 3}, {1, 2, 2, 3}, {2, 1, 1, 3}}, 1},
        {"tie, left half first", {{9, 9, 4, 4}, {9, 9, 4, 4}, {9, 9, 4, 4}, {9, 9, 4, 4}}, 9},
        {"emphasis bits make another index",
         {{0x41, 0x41, 0x41, 1}, {1, 1, 0x41, 1}, {0x41, 0x41, 0x41, 0x41}, {1, 1, 1, 0x41}},
         0x41},
    };
    memset(frameBuffer, 0x0F, kFrameBytes);
    // Case 2, for instance, starts at pixel (8, 8) and is expected at preview byte 2 * 64 + 2 =
    // 130.
    for (size_t c = 0; c < std::size(kCases); ++c) {
        // Case c at block column c of block row c, so none shares a row or column with another.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) frameBuffer[(4 * c + y) * kFrameWidth + 4 * c + x] = kCases[c].pixels[y][x];
    }
    frameBuffer[239 * kFrameWidth + 255] = 0x2A;  // the last block: its corner alone loses to 0x0F
    std::vector<uint8_t> bytes = SaveToBytes();
    ASSERT_GT(bytes.size(), kSectionsStart);
    const uint8_t* preview = bytes.data() + kHeaderBytes;
    for (size_t c = 0; c < std::size(kCases); ++c) EXPECT_EQ(preview[c * 64 + c], kCases[c].expected) << kCases[c].what;
    // The block to the right of case 0 was left at the fill value, which shows that a case does
    // not spill over into its neighbour.
    EXPECT_EQ(preview[1], 0x0F);
    EXPECT_EQ(preview[59 * 64 + 63], 0x0F);
}

TEST_F(StateFileTest, StateWithoutGameFieldsHasAnEmptySection16AndLoads) {
    LoadImage(test_support::InesImage{});  // NROM with CHR ROM
    // Empties the game's field list. The file must still contain section 16, reduced to its 5-byte
    // header.
    ResetStateFields(nullptr, nullptr);
    RunFrames(3);
    std::vector<uint8_t> bytes = SaveToBytes();
    StateImage image = StateImage::Parse(bytes);
    ASSERT_EQ(image.sections.size(), 6u);
    EXPECT_EQ(image.sections.back().id, 16);
    EXPECT_TRUE(image.sections.back().body.empty());
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 5, bytes.end()), (std::vector<uint8_t>{16, 0, 0, 0, 0}));
    uint8_t ramByte = WorkRam()[0x200];
    // The changed byte proves that the load really applied the file and did not merely return
    // true.
    WorkRam()[0x200] ^= 0xFF;
    EXPECT_TRUE(LoadFromBytes(bytes));
    EXPECT_EQ(WorkRam()[0x200], ramByte);
}

TEST_F(StateFileTest, LoadRestoresWhatWasSaved) {
    LoadDemo();
    std::vector<uint8_t> bytes = SaveToBytes();
    std::vector<uint8_t> saved;
    AppendSavedFields(saved);
    // Running on and then disturbing moves the machine away from the saved moment, so that
    // equality afterwards has to come from the file.
    RunFrames(30);
    DisturbMachine();
    ASSERT_TRUE(LoadFromBytes(bytes));
    std::vector<uint8_t> loaded;
    AppendSavedFields(loaded);
    EXPECT_EQ(saved, loaded);
    // These two are checked against the loaded fields: the second status copy equals p, and the
    // working VRAM address is the low 15 bits of the saved one.
    EXPECT_EQ(Cpu::cpu.savedStatus, Cpu::cpu.p);
    EXPECT_EQ(Ppu::ppu.vramAddress, Ppu::ppu.savedVramAddress & 0x7FFF);
}

TEST_F(StateFileTest, UnknownSectionIsSkipped) {
    LoadDemo();
    StateImage image = StateImage::Parse(SaveToBytes());
    // Its body is no list of records at all; a reader of known sections must not care.
    image.sections.insert(image.sections.end() - 1, Section{9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    uint8_t a = Cpu::cpu.a;
    Cpu::cpu.a ^= 0xFF;
    uint8_t irqLatch = Mmc3::mmc3.irqLatch;
    Mmc3::mmc3.irqLatch ^= 0xFF;
    EXPECT_TRUE(LoadFromBytes(image.Bytes()));
    EXPECT_EQ(Cpu::cpu.a, a);
    EXPECT_EQ(Mmc3::mmc3.irqLatch, irqLatch) << "section 16 after the unknown one is read too";
}

// A file written by a build that had one more field in a section, and one field fewer.
TEST_F(StateFileTest, StateOfAnotherFieldSetLoads) {
    LoadDemo();
    StateImage image = StateImage::Parse(SaveToBytes());
    Section& cpuSection = image.Find(1);
    std::vector<Record> records = cpuSection.Records();
    std::vector<Record> changed;
    uint8_t savedX = 0;
    for (const Record& record : records) {
        if (record.tag == Tag("X")) {
            savedX = record.data[0];
            continue;  // not in that build
        }
        changed.push_back(record);
        // The 6-byte record lands in the middle of the section, so the records after it are found
        // only if its size is used to skip it.
        if (record.tag == Tag("A")) changed.push_back({Tag("NEWF"), {1, 2, 3, 4, 5, 6}});
    }
    changed.push_back({Tag("S"), {0, 0}});  // a known tag of another size: skipped
    cpuSection.SetRecords(changed);

    // The live value is made to differ from the saved one; otherwise keeping X and loading X would
    // look the same.
    Cpu::cpu.x = static_cast<uint8_t>(savedX ^ 0xFF);
    uint8_t liveX = Cpu::cpu.x;
    // No frame has run since the save, so the live S is also the one in the file.
    uint8_t savedS = Cpu::cpu.s;
    WorkRam()[0x77] ^= 0xFF;
    // Flipping the byte back gives the value from before the change, which is the one in the file.
    uint8_t savedRam = static_cast<uint8_t>(WorkRam()[0x77] ^ 0xFF);
    ASSERT_TRUE(LoadFromBytes(image.Bytes()));
    EXPECT_EQ(Cpu::cpu.x, liveX) << "a field the file lacks keeps its value";
    EXPECT_EQ(Cpu::cpu.s, savedS) << "the S record of the file's own S came first and was read";
    EXPECT_EQ(WorkRam()[0x77], savedRam) << "records after the unknown one are read";
}

TEST_F(StateFileTest, BrokenStateChangesNothing) {
    LoadDemo();
    std::string slotFile = SlotPath(4);
    // The load below names neither path nor extension and so reads the selected slot, the file
    // that each case overwrites.
    slots.selected = 4;
    std::vector<uint8_t> good = SaveToBytes();
    StateImage image = StateImage::Parse(good);
    // Where each section starts, to cut the file exactly between two of them.
    std::vector<size_t> sectionStarts;
    // Entries hold the offset of the id byte. Index and id differ: sectionStarts[0] belongs to
    // section 1 and sectionStarts[5] to section 16.
    for (size_t at = kSectionsStart, i = 0; i < image.sections.size(); ++i) {
        sectionStarts.push_back(at);
        at += 5 + image.sections[i].body.size();
    }

    auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    // Overwrites bytes in place and leaves the length and all other fields alone, so one field at
    // a time is wrong.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> file = good;
        std::copy(bytes.begin(), bytes.end(), file.begin() + at);
        return file;
    };
    // Bytes recomputes sizes and total, so the file is sound on the outside and the fault lies in
    // the records of one section. A reader has to look into the bodies before it applies anything.
    auto withSection = [&](uint8_t id, std::vector<uint8_t> body) {
        StateImage copy = image;
        copy.Find(id).body = std::move(body);
        return copy.Bytes();
    };
    std::vector<uint8_t> garbage(300);
    // Read as a record, bytes 4 to 7 are 0x91, 0xF2, 0x53, 0xB4, a size of 0xB453F291 in a body of
    // 300 bytes.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 97 + 13);
    std::vector<uint8_t> cpuBody = image.Find(1).body;

    struct Case {
        std::string what;
        std::vector<uint8_t> file;
    };
    // Offset + 1 in a section is its size field: 00 00 01 00 claims 65536 bytes. With FF FF FF FF,
    // size + 5 would wrap to 4 in 32-bit arithmetic and look harmless. A total of 0x10 ends inside
    // section 1. The overlong record claims 2 bytes where 1 is left.
    const std::vector<Case> kCases = {
        {"empty file", {}},
        {"wrong magic", patched(0, {'k'})},
        {"cut in the magic", cut(10)},
        {"cut in the header", cut(24)},
        {"cut after the header", cut(kHeaderBytes)},
        {"cut in the preview", cut(1000)},
        {"cut after the preview", cut(kSectionsStart)},
        {"cut in a section header", cut(kSectionsStart + 3)},
        {"cut inside section 1", cut(sectionStarts[1] - 700)},
        {"cut between sections 1 and 2", cut(sectionStarts[1])},
        {"cut between sections 2 and 3", cut(sectionStarts[2])},
        {"cut inside a record header of section 3", cut(sectionStarts[2] + 5 + 3)},
        {"cut between sections 5 and 16", cut(sectionStarts[5])},
        {"cut one byte short", cut(good.size() - 1)},
        {"section size past the end", patched(sectionStarts[2] + 1, {0x00, 0x00, 0x01, 0x00})},
        {"section size of 4 GiB", patched(sectionStarts[0] + 1, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"total past the end", patched(20, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"total ending inside a section", patched(20, {0x10, 0x00, 0x00, 0x00})},
        {"garbage body of section 1", withSection(1, garbage)},
        {"garbage body of section 3", withSection(3, std::vector<uint8_t>(64, 0xFF))},
        {"garbage body of section 16", withSection(16, garbage)},
        {"record longer than its section", withSection(1, {'P', 'C', 0, 0, 2, 0, 0, 0, 0x34})},
        {"section 1 cut inside its last record",
         withSection(1, std::vector<uint8_t>(cpuBody.begin(), cpuBody.end() - 1))},
    };
    for (const Case& c : kCases) {
        test_support::WriteWholeFile(slotFile, c.file);
        RunFrames(2);
        // Done before the capture, so the machine differs from the good file and a section applied
        // ahead of the error shows as a change.
        DisturbMachine();
        MachineImage before = CaptureMachine();
        ClearMessage();
        EXPECT_FALSE(LoadState(nullptr, nullptr)) << c.what;
        // This text is for a file that exists but cannot be used; a slot without a file reports
        // "load error." instead.
        EXPECT_EQ(Message(), "State 4 read error!") << c.what;
        ExpectSameMachine(before, CaptureMachine(), c.what);
    }
}

// StateRestoreHook is a plain function pointer that carries no context, so the recorder leaves its
// results in globals. The test resets the counter before use.
int restoredVersion;
int restoreCalls;
void RecordRestore(int version) {
    restoredVersion = version;
    ++restoreCalls;
}

TEST_F(StateFileTest, RestoreHookGetsTheVersionOnlyAfterAGoodLoad) {
    LoadDemo();
    std::vector<uint8_t> bytes = SaveToBytes();
    void (*boardHook)(int) = StateRestoreHook;
    ASSERT_NE(boardHook, nullptr) << "the MMC3 rebuilds its banks after a load";
    StateRestoreHook = RecordRestore;
    restoreCalls = 0;
    // Offset 16 is the version field. The value reaches the hook as it stands in the file.
    StoreLE32(bytes.data() + 16, 77);  // another version loads all the same
    EXPECT_TRUE(LoadFromBytes(bytes));
    EXPECT_EQ(restoreCalls, 1);
    EXPECT_EQ(restoredVersion, 77);
    bytes.resize(bytes.size() - 10);
    EXPECT_FALSE(LoadFromBytes(bytes));
    EXPECT_EQ(restoreCalls, 1) << "a failed load runs no fix-up";
    // The hook is global, so the board's own one is put back for whatever runs after this test.
    StateRestoreHook = boardHook;
}

TEST_F(StateFileTest, LoadLeavesTheFileRightAfterTheState) {
    LoadDemo();
    std::vector<uint8_t> bytes = SaveToBytes();
    size_t stateSize = bytes.size();
    // The total in the header still covers the state alone. A loader that read to the end of the
    // file would take these bytes for another section.
    for (char c : std::string("EVENTS")) bytes.push_back(static_cast<uint8_t>(c));
    std::string path = directory_.File("movie.bin");
    test_support::WriteWholeFile(path, bytes);
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(LoadStateFile(file));
    EXPECT_EQ(ftell(file), static_cast<long>(stateSize));
    char rest[7] = {};
    EXPECT_EQ(fread(rest, 1, 6, file), 6u);
    EXPECT_STREQ(rest, "EVENTS");
    fclose(file);

    // A state cut short leaves the file where it was.
    bytes.resize(stateSize - 100);
    test_support::WriteWholeFile(path, bytes);
    file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(LoadStateFile(file));
    EXPECT_EQ(ftell(file), 0);
    fclose(file);
}

TEST_F(StateFileTest, SaveWritesBehindExistingBytesAndLeavesTheFileAtTheEnd) {
    LoadDemo();
    std::string path = directory_.File("offset.bin");
    FILE* file = fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    // Four bytes without a terminating NUL. Offsets inside the state must count from here and not
    // from the start of the file, above all when the total is filled in.
    fputs("LEAD", file);
    ASSERT_TRUE(SaveStateFile(file));
    long end = ftell(file);
    fclose(file);
    std::vector<uint8_t> bytes = test_support::ReadWholeFile(path);
    EXPECT_EQ(end, static_cast<long>(bytes.size()));
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 20), "KESTALUNESVSTATE");
    EXPECT_EQ(Le32(bytes, 4 + 20), bytes.size() - 4 - kSectionsStart) << "the total sits 20 bytes into the state";
}

TEST_F(StateFileTest, SlotSaveAndLoadReport) {
    LoadDemo();
    SelectStateSlot(3);
    ASSERT_TRUE(SaveState(nullptr, nullptr));
    EXPECT_EQ(Message(), "State 3 saved.");
    EXPECT_TRUE(slots.used[3]);
    EXPECT_TRUE(std::filesystem::exists(SlotPath(3)));
    EXPECT_FALSE(std::filesystem::exists(SlotPath(3) + ".tmp"));
    uint8_t a = Cpu::cpu.a;
    // Nothing has run since the save, so the load has to bring back the value noted above.
    Cpu::cpu.a ^= 0xFF;
    ASSERT_TRUE(LoadState(nullptr, nullptr));
    EXPECT_EQ(Message(), "State 3 loaded.");
    EXPECT_EQ(Cpu::cpu.a, a);

    SelectStateSlot(5);
    EXPECT_FALSE(LoadState(nullptr, nullptr));
    EXPECT_EQ(Message(), "State 5 load error.");
    EXPECT_FALSE(slots.used[5]);
}

TEST_F(StateFileTest, FailedSaveKeepsTheOldSlotFile) {
    LoadDemo();
    SelectStateSlot(3);
    ASSERT_TRUE(SaveState(nullptr, nullptr));
    std::vector<uint8_t> old = test_support::ReadWholeFile(SlotPath(3));
    ASSERT_FALSE(old.empty());
    RunFrames(10);
    // Makes the new state differ from the old one, so that old bytes in the slot file can only
    // mean that it was left alone.
    DisturbMachine();
    // The cuts fall before the first byte, in the header (31 is one short of it), in the preview,
    // right behind it at 3872, in section 1 and before the last byte.
    const long long kAllowances[] = {0, 1, 31, 100, 3872, 5000, static_cast<long long>(old.size()) - 1};
    for (long long allowance : kAllowances) {
        ClearMessage();
        FailAtomicWritesAfter(allowance);
        EXPECT_FALSE(SaveState(nullptr, nullptr)) << allowance;
        // The limit is lifted before the checks, so it cannot affect anything that follows.
        FailAtomicWritesAfter(-1);
        EXPECT_EQ(Message(), "State 3 save error.") << allowance;
        EXPECT_EQ(test_support::ReadWholeFile(SlotPath(3)), old) << allowance;
        EXPECT_FALSE(std::filesystem::exists(SlotPath(3) + ".tmp")) << allowance;
    }
    // Once the disk takes writes again the slot is replaced.
    ASSERT_TRUE(SaveState(nullptr, nullptr));
    EXPECT_NE(test_support::ReadWholeFile(SlotPath(3)), old);
}

TEST_F(StateFileTest, SaveToAMissingFolderFails) {
    LoadDemo();
    std::filesystem::remove_all(directory_.File("kls"));
    SelectStateSlot(2);
    // The output is collected in two separate captures, so each search sees the text of its own
    // save.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveState(nullptr, nullptr));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Message(), "State 2 save error.");
    // The picture has room for the slot only; the console tells which file and why.
    EXPECT_NE(console.find(SlotPath(2) + ".tmp: No such file or directory\n"), std::string::npos) << console;
    ClearMessage();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveState(nullptr, "klq"));
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Message(), "") << "a named state shows nothing in the picture";
    EXPECT_NE(console.find("Error saving state \""), std::string::npos) << console;
    EXPECT_NE(console.find(".klq.tmp: No such file or directory\n"), std::string::npos) << console;
}

TEST_F(StateFileTest, ScanMarksTheSlotsThatHaveFiles) {
    LoadDemo();
    for (int slot : {2, 7}) {
        SelectStateSlot(slot);
        ASSERT_TRUE(SaveState(nullptr, nullptr));
    }
    // Values that the scan must reset: the timer is running, and slot 7 is still selected from the
    // loop above.
    slots.selectorTimer = 50;
    ScanStateSlots();
    for (int slot = 0; slot < kStateSlots; ++slot) EXPECT_EQ(slots.used[slot], slot == 2 || slot == 7) << slot;
    EXPECT_EQ(SelectedStateSlot(), 0);
    EXPECT_EQ(slots.selectorTimer, 0);

    // Another game of its own name sees none of them.
    UnloadGame();
    test_support::InesImage other;
    // No scan is requested here; closing one game and loading another has to refresh the flags.
    LoadImage(other);
    for (int slot = 0; slot < kStateSlots; ++slot) EXPECT_FALSE(slots.used[slot]) << slot;
}

TEST_F(StateFileTest, SelectingASlotReadsItsPreview) {
    LoadDemo();
    // With one index over the whole frame each block's most frequent value is 0x21, so the
    // expected preview is uniform.
    memset(frameBuffer, 0x21, kFrameBytes);
    SelectStateSlot(2);
    ASSERT_TRUE(SaveState(nullptr, nullptr));

    DisplayMessage("something");
    SelectStateSlot(3);
    EXPECT_EQ(SelectedStateSlot(), 3);
    EXPECT_EQ(slots.selectorTimer, 180);
    EXPECT_EQ(Message(), "") << "selecting a slot clears the message";
    EXPECT_EQ(std::vector<uint8_t>(slots.preview, slots.preview + kStatePreviewBytes),
              std::vector<uint8_t>(kStatePreviewBytes, 0))
        << "no file: an all-black preview";

    // The preview was zeroed by slot 3, so 0x21 must have been read from the file of slot 2 again.
    SelectStateSlot(2);
    EXPECT_EQ(std::vector<uint8_t>(slots.preview, slots.preview + kStatePreviewBytes),
              std::vector<uint8_t>(kStatePreviewBytes, 0x21));
    SelectStateSlot(-1);
    EXPECT_EQ(slots.selectorTimer, 0);
    EXPECT_EQ(SelectedStateSlot(), 2) << "hiding keeps the slot";
    SelectStateSlot(10);
    EXPECT_EQ(SelectedStateSlot(), 2) << "no slot 10";
}

TEST_F(StateFileTest, NamedStateRoundTripIsSilent) {
    LoadDemo();
    SelectStateSlot(6);
    ClearMessage();
    ASSERT_TRUE(SaveState(nullptr, "klq"));
    EXPECT_EQ(Message(), "");
    uint8_t md5[16];
    memcpy(md5, gameInfo->md5, sizeof md5);
    // A named state is stored under the game's name, its MD5 as text and the given extension. The
    // number of the selected slot plays no part, which the check on slot 6 confirms.
    std::string expected = directory_.File("kls/demo_mmc3." + Md5Text(md5) + ".klq");
    EXPECT_TRUE(std::filesystem::exists(expected)) << expected;
    EXPECT_FALSE(std::filesystem::exists(SlotPath(6)));

    std::vector<uint8_t> saved;
    AppendFieldBytes(cpuRegisterFields, saved);
    RunFrames(5);
    DisturbMachine();
    ASSERT_TRUE(LoadState(nullptr, "klq"));
    EXPECT_EQ(Message(), "");
    std::vector<uint8_t> loaded;
    AppendFieldBytes(cpuRegisterFields, loaded);
    EXPECT_EQ(saved, loaded);

    EXPECT_FALSE(LoadState(nullptr, "nothere"));
    EXPECT_EQ(Message(), "") << "a missing named state fails silently";

    // A path is used as it is.
    std::string path = directory_.File("elsewhere.state");
    // With a path given, neither the folder for states nor the game's name is used, and the
    // messages stay silent as for a named state.
    ASSERT_TRUE(SaveState(path.c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(LoadState(path.c_str(), nullptr));
    EXPECT_EQ(Message(), "");
}

TEST_F(StateFileTest, AutoStateSurvivesClosingAndReopening) {
    LoadDemo(40);
    ASSERT_TRUE(SaveState(nullptr, "klq"));
    // The values are copied out before the game is closed. After reopening, GameStateFields is
    // asked again, so no list from the closed game is relied upon.
    std::vector<uint8_t> saved;
    AppendFieldBytes(cpuRegisterFields, saved);
    AppendFieldBytes(GameStateFields(), saved);
    UnloadGame();
    ASSERT_NE(LoadGame(KESTALUNE_TESTROM_DIR "/demo_mmc3.nes"), nullptr);
    ASSERT_TRUE(LoadState(nullptr, "klq"));
    std::vector<uint8_t> loaded;
    AppendFieldBytes(cpuRegisterFields, loaded);
    AppendFieldBytes(GameStateFields(), loaded);
    EXPECT_EQ(saved, loaded);
    RunFrames(2);  // and the game runs on from there
}

// The selector's pixels, relative to the last drawn line L.
class SlotSelectorTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        // 0x10000 bytes are 256 rows of 256, more than the 240 lines of a frame. The fill value
        // 0x2B marks pixels that were not drawn.
        picture_.assign(0x10000, 0x2B);
        // Preview values run from 0x10 to 0x3F, so none can be mistaken for the outline's index 4.
        for (int i = 0; i < kStatePreviewBytes; ++i) preview_[i] = static_cast<uint8_t>(0x10 + i % 48);
    }
    void TearDown() override {
        slots = {};
        ShutdownCore();
    }
    uint8_t At(int column, int row) const { return picture_[row * kFrameWidth + column]; }
    void Draw(int selected) { DrawSlotSelector(picture_.data(), preview_, used_, selected, "-select state-"); }

    std::vector<uint8_t> picture_;
    uint8_t preview_[kStatePreviewBytes];
    bool used_[kStateSlots] = {false, true, false, true, false, false, false, false, false, true};
};

TEST_F(SlotSelectorTest, DrawsAboveTheLastDrawnLine) {
    const int kLastLines[] = {231, 239, 62};
    // 62 is the smallest line that leaves room for the box, whose top edge then lies on row 0.
    for (int last : kLastLines) {
        SetRenderedLines(8, last, 0, 239);
        picture_.assign(0x10000, 0x2B);
        Draw(3);
        SCOPED_TRACE("last line " + std::to_string(last));
        // The box: outline of index 4, 66 x 62 from (8, L - 62); the preview inside it.
        for (int column = 8; column < 74; ++column) {
            EXPECT_EQ(At(column, last - 62), 4);
            EXPECT_EQ(At(column, last - 1), 4);
        }
        for (int row = last - 62; row < last; ++row) {
            EXPECT_EQ(At(8, row), 4);
            EXPECT_EQ(At(73, row), 4);
        }
        EXPECT_EQ(At(9, last - 61), preview_[0]);
        // The preview starts at (9, L - 61), so column 72 and row L - 2 are its column 63 and row
        // 59, the last byte.
        EXPECT_EQ(At(72, last - 2), preview_[59 * 64 + 63]);
        EXPECT_EQ(At(40, last - 30), preview_[31 * 64 + 31]);
        // Untouched around it.
        EXPECT_EQ(At(7, last - 30), 0x2B);
        if (last > 62) {
            EXPECT_EQ(At(20, last - 63), 0x2B);
        }
        EXPECT_EQ(At(20, last), 0x2B);
        EXPECT_EQ(At(248, last - 20), 0x2B);
        EXPECT_EQ(At(100, last - 39), 0x2B);
        // The slot bar: 170 x 32 from (78, L - 38), dimmed below the cells.
        EXPECT_EQ(At(78, last - 7), 0xCB);
        EXPECT_EQ(At(247, last - 7), 0xCB);
        EXPECT_EQ(At(77, last - 7), 0x2B);
        EXPECT_EQ(At(78, last - 6), 0x2B);
        // The caption "-select state-" in colour 1 somewhere in its 13 rows from L - 24.
        int captionPixels = 0;
        // Untouched pixels are 0x2B and dimmed ones 0xCB, so index 1 in these rows belongs to the
        // caption. The count is a loose lower bound that does not fix the shape of the letters.
        for (int row = last - 24; row < last - 11; ++row)
            for (int column = 78; column < 248; ++column) captionPixels += At(column, row) == 1;
        EXPECT_GT(captionPixels, 20);
    }
}

TEST_F(SlotSelectorTest, CellsShowTheDigitsWithEmptySlotsGreyed) {
    SetRenderedLines(8, 231, 0, 239);
    const int top = 231 - 38;
    Draw(3);
    for (int cell = 0; cell < kStateSlots; ++cell) {
        // The cells run 1 to 9 and then 0, so slot 0 is the last one, at column 78 + 17 * 9 = 231.
        int slot = (cell + 1) % 10;
        int left = 78 + 17 * cell;
        SCOPED_TRACE("slot " + std::to_string(slot));
        for (int row = 0; row < 13; ++row) {
            for (int column = 0; column < 17; ++column) {
                bool outline = slot == 3 && (row == 0 || row == 12 || column == 0 || column == 16);
                // Digits are 12 rows apart in the strip but 13 are drawn, so row 12 of one cell is
                // also row 0 of the next.
                uint8_t image = SlotDigitPixel(cell * 12 + row, column);
                // The outline wins over the greying, and greying affects background pixels alone,
                // so the digit of an empty slot stays readable. In the remaining case the XOR
                // turns 0x80-0x83 into picture indexes 0-3.
                uint8_t expected = outline ? 4 : (!used_[slot] && image == kSlotDigitBackground) ? 2 : image ^ 0x80;
                ASSERT_EQ(At(left + column, top + row), expected) << "row " << row << " column " << column;
            }
        }
    }
    // The digit strip: every byte in 0x80-0x83, its first row blank.
    for (int row = 0; row < kSlotDigitRows; ++row)
        for (int column = 0; column < kSlotDigitWidth; ++column) {
            uint8_t byte = SlotDigitPixel(row, column);
            EXPECT_TRUE(byte >= 0x80 && byte <= 0x83) << row << "," << column;
            if (row == 0) {
                EXPECT_EQ(byte, kSlotDigitBackground);
            }
        }
    // Each digit draws some ink, and no two digits look alike.
    for (int a = 0; a < 10; ++a) {
        int ink = 0;
        for (int row = 0; row < 13; ++row)
            for (int column = 0; column < 17; ++column) ink += SlotDigitPixel(a * 12 + row, column) == kSlotDigitInk;
        EXPECT_GT(ink, 10) << a;
        // Comparing with smaller indexes alone covers each of the 45 pairs once.
        for (int b = 0; b < a; ++b) {
            bool same = true;
            for (int row = 0; row < 13 && same; ++row)
                for (int column = 0; column < 17; ++column)
                    same = same && SlotDigitPixel(a * 12 + row, column) == SlotDigitPixel(b * 12 + row, column);
            EXPECT_FALSE(same) << a << " and " << b;
        }
    }
}

TEST_F(SlotSelectorTest, VsGameKeepsTheColourBitsWhenDimming) {
    SetRenderedLines(8, 231, 0, 239);
    GameInfo vs{};
    vs.kind = kGameVsUnisystem;
    gameInfo = &vs;
    picture_.assign(0x10000, 0x2B);
    Draw(0);
    // gameInfo points at a local object, so it is cleared before the check and before TearDown
    // shuts down the core.
    gameInfo = nullptr;
    // 0x2B with 0xC0 added is 0xEB, where an ordinary game gets 0xCB.
    EXPECT_EQ(At(100, 231 - 7), 0xEB);
}

TEST_F(SlotSelectorTest, NothingBelowLine62) {
    // The box would start at row 61 - 62 = -1, above the picture. The whole selector is left out
    // then, including the slot bar that would still fit.
    SetRenderedLines(8, 61, 0, 239);
    Draw(1);
    EXPECT_EQ(picture_, std::vector<uint8_t>(0x10000, 0x2B));
}

TEST_F(SlotSelectorTest, SelectorShowsFor180FramesFromTheOverlays) {
    SetRenderedLines(8, 231, 0, 239);
    slots.selectorTimer = 180;
    slots.used[4] = true;
    int drawn = 0;
    for (int frame = 0; frame < 200; ++frame) {
        // A fresh picture for each frame, so that the corner tested below cannot be left over from
        // the frame before.
        picture_.assign(0x10000, 0x2B);
        if (frame % 3 == 2) {
            AdvanceOverlays();  // a skipped frame counts too
            continue;
        }
        DrawOverlays(picture_.data());
        bool shown = At(8, 231 - 62) == 4;
        if (shown) ++drawn;
        EXPECT_EQ(shown, frame < 180) << "frame " << frame;
    }
    // Frames 0 to 179 contain 60 skipped ones, which use up the timer without drawing, and 180 -
    // 60 leaves 120.
    EXPECT_EQ(drawn, 120);
    EXPECT_EQ(slots.selectorTimer, 0);
}

}  // namespace
