/*
 * Checks the binary form of save-state sections and the registry of fields that games fill. Write
 * tests run lists through Encode into memory and compare bytes and the returned length; read tests
 * build records by hand, feed them through ReadRecords from a temporary file, and compare the
 * result, the file position and the variables the list points at. Lookup tests ask which entry a
 * record belongs to, first directly and then through whole sections. The registry tests share one
 * process-wide list, so their fixture empties it around each test.
 */
#include "features/state_sections.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The section as WriteStateSection puts it in a file, and what it returned.
struct Encoded {
    Bytes bytes;
    uint64_t returned;
};

// Runs the writer against a growing memory stream, so the exact bytes can be compared without a
// file on disk. The checks here are EXPECT and not ASSERT because a fatal gtest assertion may only
// be used in a function returning void.
Encoded Encode(uint8_t identifier, const StateField* list) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&buffer, &length);
    EXPECT_NE(file, nullptr);
    uint64_t returned = WriteStateSection(file, identifier, list);
    // open_memstream brings buffer and length up to date on a flush or close, so the stream has to
    // be closed before they are read. The buffer then belongs to the caller, which copies it and
    // frees it.
    fclose(file);
    Encoded encoded{Bytes(buffer, buffer + length), returned};
    free(buffer);
    return encoded;
}

// Low byte first, whatever the host's own byte order: 0x00000102 gives 02 01 00 00.
void AppendLE32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// One record: four tag bytes, the declared size, then the payload (which may differ from it).
void AppendRecord(Bytes& out, const char* tag, uint32_t declaredSize, const Bytes& payload) {
    char tagBytes[4] = {};
    // strnlen stops at four, so "IRQC" fills the tag with no terminator, while "PC" copies two
    // bytes and leaves the zeros from the initializer: 'P', 'C', 0, 0. Copying a fixed four bytes
    // would read past the end of a literal such as "A".
    memcpy(tagBytes, tag, strnlen(tag, 4));
    out.insert(out.end(), tagBytes, tagBytes + 4);
    // The declared size is written as given and not taken from the payload, which lets a test
    // build a record that lies about its length.
    AppendLE32(out, declaredSize);
    out.insert(out.end(), payload.begin(), payload.end());
}

struct ReadOutcome {
    bool ok;
    long position;  // where the file stands afterwards
};

// Reads records from a file holding exactly `bytes` (the section header already consumed).
ReadOutcome ReadRecords(const Bytes& bytes, const StateField* list, uint32_t sectionSize) {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    // Skipped for an empty section, where data() may be null and there is nothing to write.
    if (!bytes.empty()) {
        EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    // A stream that was just written must be repositioned before it is read; this also puts the
    // reader at the first record.
    rewind(file);
    ReadOutcome outcome;
    outcome.ok = ReadStateSection(file, list, sectionSize);
    outcome.position = ftell(file);
    fclose(file);
    return outcome;
}

// A four-character tag fills the array and has no terminator, so the length must be bounded before
// a string is made from it.
std::string TagOf(const StateField& field) {
    return std::string(field.tag, strnlen(field.tag, 4));
}

// ---------------------------------------------------------------------------------------------
// Encoding

uint8_t encodeA = 0x12;
// The two bytes differ, so the expected output shows their order: 0x34 comes before 0x12.
uint16_t encodePc = 0x1234;
uint8_t encodeRam[3] = {1, 2, 3};
uint8_t encodeIrq = 0xAB;
StateField encodeJustA[] = {Field(&encodeA, 1, "A"), EndOfFields()};
StateField encodeNone[] = {EndOfFields()};
StateField encodePcOnly[] = {Field(&encodePc, 2 | kStateMultiByte, "PC"), EndOfFields()};
StateField encodeInner[] = {Field(encodeRam, 3, "RAM"), EndOfFields()};
StateField encodeWithNested[] = {Field(&encodeA, 1, "A"), NestedFields(encodeInner),
                                 Field(&encodePc, 2 | kStateMultiByte, "PC"), EndOfFields()};
StateField encodeFullTag[] = {Field(&encodeIrq, 1, "IRQC"), EndOfFields()};

TEST(StateSectionWrite, EncodesBytesExactly) {
    struct Case {
        const char* name;
        const StateField* list;
        uint8_t identifier;
        Bytes expected;
    };
    // Each expected section is the identifier, a 32-bit size, then the records. The size counts
    // the records but not the five bytes before them: one field of one byte makes a record of 4 +
    // 4 + 1 = 9, so the section says 9 and takes 14. In the nested case the records take 9 + 11 +
    // 10 = 30, or 0x1E, and the inner list leaves no mark of its own in the file.
    const Case kCases[] = {
        {"one byte field", encodeJustA, 3, {0x03, 0x09, 0, 0, 0, 'A', 0, 0, 0, 0x01, 0, 0, 0, 0x12}},
        {"list without fields", encodeNone, 16, {0x10, 0, 0, 0, 0}},
        {"multi-byte flag left out of the record size, value little-endian",
         encodePcOnly,
         2,
         {0x02, 0x0A, 0, 0, 0, 'P', 'C', 0, 0, 0x02, 0, 0, 0, 0x34, 0x12}},
        // clang-format off
        {"nested list expanded where it stands", encodeWithNested, 1,
         {0x01, 0x1E, 0, 0, 0,
          'A', 0, 0, 0,     0x01, 0, 0, 0, 0x12,
          'R', 'A', 'M', 0, 0x03, 0, 0, 0, 1, 2, 3,
          'P', 'C', 0, 0,   0x02, 0, 0, 0, 0x34, 0x12}},
        // clang-format on
        {"four-character tag", encodeFullTag, 5, {0x05, 0x09, 0, 0, 0, 'I', 'R', 'Q', 'C', 0x01, 0, 0, 0, 0xAB}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Encoded encoded = Encode(c.identifier, c.list);
        EXPECT_EQ(encoded.bytes, c.expected);
        // The return value covers the whole section with its five-byte header, unlike the size
        // stored inside it.
        EXPECT_EQ(encoded.returned, c.expected.size());
    }
}

// A stream opened for reading refuses writes, and the writer has to report that as 0. Even a list
// without fields returns 5 on success, so 0 cannot be mistaken for a written section.
TEST(StateSectionWrite, FailedWriteReturnsZero) {
    char buffer[64] = {};
    FILE* readOnly = fmemopen(buffer, sizeof buffer, "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(WriteStateSection(readOnly, 3, encodeJustA), 0u);
    fclose(readOnly);
}

// ---------------------------------------------------------------------------------------------
// Reading

// A: 1 byte, PC: 2 bytes multi-byte, then a nested list with RAM (4 bytes) and a list inside it
// with "DEEP" (2 bytes).
class StateSectionRead : public ::testing::Test {
  protected:
    // Starting values that differ from what the records carry for the same field, so a field left
    // alone can be told from one that was overwritten.
    static constexpr uint8_t kOldA = 0xEE;
    static constexpr uint16_t kOldPc = 0xBEEF;
    static constexpr uint8_t kOldRamByte = 0x77;
    static constexpr uint16_t kOldDeep = 0x5A5A;

    // Also called by hand from the tests, before each table case or second phase. It changes
    // values only; the lists below keep pointing at the same members.
    void SetUp() override {
        a = kOldA;
        pc = kOldPc;
        memset(ram, kOldRamByte, sizeof ram);
        deep = kOldDeep;
    }

    bool RamIs(uint8_t byte0, uint8_t byte1, uint8_t byte2, uint8_t byte3) const {
        return ram[0] == byte0 && ram[1] == byte1 && ram[2] == byte2 && ram[3] == byte3;
    }
    bool RamIsOld() const { return RamIs(kOldRamByte, kOldRamByte, kOldRamByte, kOldRamByte); }

    uint8_t a;
    uint16_t pc;
    uint8_t ram[4];
    uint16_t deep;
    // The entries hold addresses of this fixture's own members, so a read through list lands in a,
    // pc, ram and deep. Each list must finish with EndOfFields, which is what stops a walk over
    // it.
    StateField deepest[2] = {Field(&deep, 2 | kStateMultiByte, "DEEP"), EndOfFields()};
    StateField inner[3] = {Field(ram, 4, "RAM"), NestedFields(deepest), EndOfFields()};
    StateField list[4] = {Field(&a, 1, "A"), Field(&pc, 2 | kStateMultiByte, "PC"), NestedFields(inner), EndOfFields()};
};

TEST_F(StateSectionRead, RoundTripThroughNestedLists) {
    a = 0x42;
    pc = 0xC123;
    ram[0] = 9, ram[1] = 8, ram[2] = 7, ram[3] = 6;
    deep = 0x1357;
    Encoded encoded = Encode(16, list);
    // Drops the five header bytes, as ReadStateSection starts at the first record. The remaining
    // records take 9 + 10 + 12 + 10 = 41 bytes.
    const uint32_t sectionSize = static_cast<uint32_t>(encoded.bytes.size() - 5);
    Bytes records(encoded.bytes.begin() + 5, encoded.bytes.end());
    records.push_back(0x09);  // the next section's identifier must be left unread

    // Puts the old values back, so the values checked below can only have come from the file.
    SetUp();
    ReadOutcome outcome = ReadRecords(records, list, sectionSize);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.position, static_cast<long>(sectionSize));
    EXPECT_EQ(a, 0x42);
    EXPECT_EQ(pc, 0xC123);
    EXPECT_TRUE(RamIs(9, 8, 7, 6));
    EXPECT_EQ(deep, 0x1357);
}

TEST_F(StateSectionRead, SkipsOrRefusesRecords) {
    struct Case {
        const char* name;
        Bytes records;
        // Wider than the 32-bit size it stands for, so that -1 stays distinct from 0xFFFFFFFF,
        // which is a case of its own.
        int64_t sectionSize;  // -1: the size of the records
        bool ok;
        long position;
        uint8_t a;
        uint16_t pc;
        bool ramIsOld;
    };
    struct Record {
        const char* tag;
        uint32_t declaredSize;
        Bytes payload;
    };
    auto records = [](std::initializer_list<Record> list) {
        Bytes out;
        for (const Record& record : list) AppendRecord(out, record.tag, record.declaredSize, record.payload);
        return out;
    };
    // Positions follow from eight header bytes plus payload per record: an unknown record of 3
    // bytes and "A" end at 11 + 9 = 20. A refused section leaves the file at the end of the
    // section or of the file, whichever comes first. With a section size of 12, "A" takes 9 and
    // the 3 bytes left cannot hold a header, so reading fails at 12. With size 10, the "RAM"
    // header leaves 2 bytes for a payload of 4, which fails at 10. Fields completed before the
    // failure keep their new values.
    const Case kCases[] = {
        {"unknown tag skipped", records({{"ZZZZ", 3, {1, 2, 3}}, {"A", 1, {0x55}}}), -1, true, 20, 0x55, kOldPc, true},
        {"record larger than the field skipped", records({{"PC", 4, {1, 2, 3, 4}}, {"A", 1, {0x55}}}), -1, true, 21,
         0x55, kOldPc, true},
        {"record smaller than the field skipped", records({{"RAM", 2, {1, 2}}}), -1, true, 10, kOldA, kOldPc, true},
        {"tag compared on all four bytes", records({{"AB", 1, {1}}, {"a", 1, {2}}}), -1, true, 18, kOldA, kOldPc, true},
        {"a second record of a tag with one entry is skipped", records({{"A", 1, {1}}, {"A", 1, {2}}}), -1, true, 18, 1,
         kOldPc, true},
        {"empty section", records({{"A", 1, {1}}}), 0, true, 0, kOldA, kOldPc, true},
        {"section shorter than the records: the rest is left unread",
         records({{"A", 1, {0x31}}, {"PC", 2, {0x34, 0x12}}}), 9, true, 9, 0x31, kOldPc, true},
        {"record size beyond the section, inside the file", records({{"RAM", 4, {1, 2, 3, 4}}}), 10, false, 10, kOldA,
         kOldPc, true},
        {"record size near 2^32", records({{"RAM", 0xFFFFFFFF, {1, 2, 3, 4}}}), -1, false, 12, kOldA, kOldPc, true},
        {"record size with bit 31", records({{"PC", 0x80000002, {1, 2}}}), -1, false, 10, kOldA, kOldPc, true},
        {"unknown record running past the file", records({{"A", 1, {0x31}}, {"ZZZZ", 0x100, {1}}}), 0x200, false, 18,
         0x31, kOldPc, true},
        {"section size past the file keeps what was read", records({{"A", 1, {0x31}}, {"PC", 2, {0x34, 0x12}}}), 1000,
         false, 19, 0x31, 0x1234, true},
        {"section ends inside a record header", records({{"A", 1, {0x31}}, {"PC", 2, {0x34, 0x12}}}), 12, false, 12,
         0x31, kOldPc, true},
        {"largest section size", records({{"A", 1, {0x31}}}), 0xFFFFFFFF, false, 9, 0x31, kOldPc, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint32_t sectionSize =
            c.sectionSize < 0 ? static_cast<uint32_t>(c.records.size()) : static_cast<uint32_t>(c.sectionSize);
        ReadOutcome outcome = ReadRecords(c.records, list, sectionSize);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.position, c.position);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(pc, c.pc);
        EXPECT_EQ(RamIsOld(), c.ramIsOld);
        // No case carries a "DEEP" record, so the innermost field must keep its old value
        // throughout.
        EXPECT_EQ(deep, kOldDeep);
    }
}

// Every cut of a valid section fails, and no field is ever left half old, half new.
TEST_F(StateSectionRead, TruncatedSectionRefusedAtEveryLength) {
    Bytes records;
    AppendRecord(records, "A", 1, {0x31});
    AppendRecord(records, "RAM", 4, {1, 2, 3, 4});
    AppendRecord(records, "PC", 2, {0x34, 0x12});
    // Stays at the full 31 bytes for every cut. That is why cuts at 0, 9 and 21, which fall
    // exactly between records, must fail too.
    const uint32_t sectionSize = static_cast<uint32_t>(records.size());
    for (size_t cut = 0; cut < records.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        SetUp();
        ReadOutcome outcome = ReadRecords(Bytes(records.begin(), records.begin() + cut), list, sectionSize);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.position, static_cast<long>(cut));
        // "A" ends at offset 9 and "RAM" at 9 + 12 = 21. A cut at 20 leaves three of the four RAM
        // bytes in the file, and ram must still hold its old contents, so a payload may not reach
        // the field until it is complete. "PC" would need all 31 bytes, which no cut has.
        EXPECT_EQ(a, cut >= 9 ? 0x31 : kOldA);
        EXPECT_TRUE(cut >= 21 ? RamIs(1, 2, 3, 4) : RamIsOld());
        EXPECT_EQ(pc, kOldPc);
    }
}

// ---------------------------------------------------------------------------------------------
// Field lookup

// Records of one tag fill the entries of that tag in walk order, across nested lists; a record of
// the wrong size is skipped and still counts.
TEST(StateFieldLookup, RecordsOfATagFillItsEntriesInOrder) {
    uint8_t x1 = 0, x2[2] = {}, x3 = 0, z1 = 0, z2[2] = {};
    StateField firstNested[] = {Field(&x1, 1, "X"), EndOfFields()};
    StateField secondNested[] = {Field(x2, 2, "X"), Field(&x3, 1, "X"), EndOfFields()};
    StateField list[] = {NestedFields(firstNested), NestedFields(secondNested), Field(&z1, 1, "Z"), Field(z2, 2, "Z"),
                         EndOfFields()};
    struct Case {
        const char* name;
        const char tag[4];
        uint32_t size;
        uint32_t occurrence;
        const StateField* expected;
    };
    // The occurrence counts from zero over all entries with the tag, whatever their size, and the
    // size is compared only with the entry that count selects. Asking for "X" of size 2 at
    // occurrence 0 selects firstNested[0], which holds 1 byte, and gives null instead of moving on
    // to secondNested[0].
    const Case kCases[] = {
        {"first record: the first nested list's entry", {'X', 0, 0, 0}, 1, 0, &firstNested[0]},
        {"second record: the second nested list's first entry", {'X', 0, 0, 0}, 2, 1, &secondNested[0]},
        {"third record: its second entry", {'X', 0, 0, 0}, 1, 2, &secondNested[1]},
        {"first record of the wrong size", {'X', 0, 0, 0}, 2, 0, nullptr},
        {"a fourth record has no entry", {'X', 0, 0, 0}, 1, 3, nullptr},
        {"outer entry of the right size", {'Z', 0, 0, 0}, 1, 0, &list[2]},
        {"second outer entry", {'Z', 0, 0, 0}, 2, 1, &list[3]},
        {"second outer entry is not the first", {'Z', 0, 0, 0}, 2, 0, nullptr},
        {"unknown tag", {'Q', 0, 0, 0}, 1, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindStateField(list, c.tag, c.size, c.occurrence), c.expected);
    }

    struct SectionCase {
        const char* name;
        std::vector<std::pair<uint32_t, uint8_t>> records;  // "X" records: size, fill byte
        uint8_t x1, x2, x3;                                 // x2: both bytes
    };
    // In the last case the 3-byte record is occurrence 1 and does not fit x2, so x2 stays 0. It
    // still uses up that occurrence, which makes the next record occurrence 2 and sends 0x77 to
    // x3. Without the count, that record would be tried against x2 and dropped.
    const SectionCase kSections[] = {
        {"three records fill the three entries", {{1, 0x66}, {2, 0x55}, {1, 0x77}}, 0x66, 0x55, 0x77},
        {"one record fills only the first", {{1, 0x66}}, 0x66, 0, 0},
        {"a record of the wrong size is skipped and counted", {{1, 0x66}, {3, 0x55}, {1, 0x77}}, 0x66, 0, 0x77},
    };
    for (const SectionCase& c : kSections) {
        SCOPED_TRACE(c.name);
        // The variables are shared by all cases, so values from the previous section have to be
        // cleared first.
        x1 = x3 = 0;
        x2[0] = x2[1] = 0;
        Bytes records;
        for (const auto& [size, fill] : c.records) AppendRecord(records, "X", size, Bytes(size, fill));
        ReadOutcome outcome = ReadRecords(records, list, static_cast<uint32_t>(records.size()));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(x2[0], c.x2);
        EXPECT_EQ(x2[1], c.x2);
        EXPECT_EQ(x3, c.x3);
    }
}

TEST(StateFieldLookup, MultiByteFlagIgnoredWhenMatching) {
    uint16_t pc = 0;
    StateField list[] = {Field(&pc, 2 | kStateMultiByte, "PC"), EndOfFields()};
    // The literal's own terminator supplies the fourth tag byte. The flag lives only in the entry,
    // so a plain 2 matches, while a size with the flag set does not.
    EXPECT_EQ(FindStateField(list, "PC\0", 2), &list[0]);
    EXPECT_EQ(FindStateField(list, "PC\0", 2 | kStateMultiByte), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The game's registry

int beforeSaveCalls;
int afterSaveCalls;
void CountBeforeSave() {
    ++beforeSaveCalls;
}
void CountAfterSave() {
    ++afterSaveCalls;
}

class GameStateRegistry : public ::testing::Test {
  protected:
    void SetUp() override { ResetStateFields(nullptr, nullptr); }
    // Entries may point at locals of the test body, which are gone by now, so the list must not
    // outlive the test.
    void TearDown() override { ResetStateFields(nullptr, nullptr); }

    // Counts up to the first entry with null data, the mark that ends a list.
    static int RegisteredCount() {
        int count = 0;
        while (GameStateFields()[count].data) ++count;
        return count;
    }
};

TEST_F(GameStateRegistry, KeepsSixtyThreeEntriesAndReportsTheNext) {
    uint8_t values[64] = {};
    char tags[64][5];
    // gtest allows one stdout capture at a time, so each must be collected before the next starts.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 63; ++i) {
        snprintf(tags[i], sizeof tags[i], "F%02d", i);
        AddStateFields(&values[i], 1, false, tags[i]);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(RegisteredCount(), 63);

    testing::internal::CaptureStdout();
    AddStateFields(&values[63], 1, false, "F63");
    // A list has no tag, so the message names it "(list)". The byte array can pass for a list here
    // only because the registry is full and the entry is not stored; otherwise a walk would read
    // it as StateField entries.
    AddStateFields(values, -1, false, nullptr);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Too many save-state fields: \"F63\""), std::string::npos) << output;
    EXPECT_NE(output.find("Too many save-state fields: \"(list)\""), std::string::npos) << output;
    EXPECT_EQ(RegisteredCount(), 63);
    EXPECT_EQ(TagOf(GameStateFields()[62]), "F62");

    // Section of the whole registry: 63 records of 9 bytes.
    Encoded encoded = Encode(16, GameStateFields());
    EXPECT_EQ(encoded.returned, 5u + 63 * 9);

    // A reset empties it, so the next game gets all 63 again.
    ResetStateFields(nullptr, nullptr);
    EXPECT_EQ(RegisteredCount(), 0);
    for (int i = 0; i < 63; ++i) AddStateFields(&values[i], 1, false, tags[i]);
    EXPECT_EQ(RegisteredCount(), 63);
}

TEST_F(GameStateRegistry, StoresFieldsListsAndFlags) {
    uint16_t pc = 0x1234;
    uint8_t irq = 0x56;
    uint8_t ram[3] = {7, 8, 9};
    StateField nested[] = {Field(ram, 3, "RAM"), EndOfFields()};
    char tag[5] = "PC";
    AddStateFields(&pc, 2, true, tag);
    strcpy(tag, "XY");  // the registry holds its own copy of the tag
    AddStateFields(&irq, 1, false, "IRQC");
    AddStateFields(nested, -1, false, nullptr);

    const StateField* fields = GameStateFields();
    ASSERT_EQ(RegisteredCount(), 3);
    EXPECT_EQ(fields[0].size, 2 | kStateMultiByte);
    EXPECT_EQ(memcmp(fields[0].tag, "PC\0\0", 4), 0);
    EXPECT_EQ(fields[1].size, 1u);
    EXPECT_EQ(memcmp(fields[1].tag, "IRQC", 4), 0);
    // The size -1 given on registration is stored as the nested-list marker. The data pointer is
    // kept as it is and the list is not copied, so the nested list must live as long as its
    // registration.
    EXPECT_EQ(fields[2].size, kStateNestedList);
    EXPECT_EQ(fields[2].data, nested);

    Encoded encoded = Encode(16, fields);
    // clang-format off
    const Bytes expected = {0x10, 0x1E, 0, 0, 0,
                            'P', 'C', 0, 0,     0x02, 0, 0, 0, 0x34, 0x12,
                            'I', 'R', 'Q', 'C', 0x01, 0, 0, 0, 0x56,
                            'R', 'A', 'M', 0,   0x03, 0, 0, 0, 7, 8, 9};
    // clang-format on
    EXPECT_EQ(encoded.bytes, expected);

    // Clears the variables so the checks below prove the read. It goes through the registry's own
    // list, showing that registered fields can be both saved and restored.
    pc = 0, irq = 0, ram[0] = ram[1] = ram[2] = 0;
    ReadOutcome outcome = ReadRecords(Bytes(encoded.bytes.begin() + 5, encoded.bytes.end()), fields,
                                      static_cast<uint32_t>(encoded.returned - 5));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(pc, 0x1234);
    EXPECT_EQ(irq, 0x56);
    EXPECT_EQ(ram[2], 9);
}

TEST_F(GameStateRegistry, RefusesMalformedRegistrations) {
    uint8_t value = 0;
    struct Case {
        const char* name;
        void* data;
        int32_t size;
        const char* tag;
    };
    // Each case breaks one rule: data is not null, a field has a positive size and a tag of one to
    // four characters, and a list has size -1 and no tag. A null pointer matters most, since it
    // would hide all entries after it.
    const Case kCases[] = {
        {"null data would end the list", nullptr, 1, "A"},
        {"tag longer than four characters", &value, 1, "ABCDE"},
        {"empty tag", &value, 1, ""},
        {"field without a tag", &value, 1, nullptr},
        {"negative size other than -1", &value, -2, "A"},
        {"list with a tag", &value, -1, "A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        AddStateFields(c.data, c.size, false, c.tag);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Bad save-state field"), std::string::npos) << output;
        // A refused entry must leave no trace, so the list is still empty for the next case.
        EXPECT_EQ(RegisteredCount(), 0);
    }
}

// A reset empties the list and replaces both hooks at once. Passing null clears that hook, so a
// caller who wants to keep the other one has to pass it again, as the second reset does. The hooks
// are compared by address and are not run.
TEST_F(GameStateRegistry, ResetInstallsAndClearsHooks) {
    uint8_t value = 0;
    AddStateFields(&value, 1, false, "A");
    ResetStateFields(CountBeforeSave, CountAfterSave);
    EXPECT_EQ(RegisteredCount(), 0);
    EXPECT_EQ(GameStateBeforeSave(), &CountBeforeSave);
    EXPECT_EQ(GameStateAfterSave(), &CountAfterSave);
    ResetStateFields(nullptr, CountAfterSave);
    EXPECT_EQ(GameStateBeforeSave(), nullptr);
    EXPECT_EQ(GameStateAfterSave(), &CountAfterSave);
    ResetStateFields(nullptr, nullptr);
    EXPECT_EQ(GameStateAfterSave(), nullptr);
}

}  // namespace
