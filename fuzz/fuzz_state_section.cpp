// Reads the input as one save-state section (identifier, size, records) into a field list with
// nested lists, then checks that no field overflowed and that what was read writes back and
// reads again to the same values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/file_io.h"
#include "features/state_sections.h"

namespace {

constexpr uint8_t kGuardByte = 0xA5;

// Fields laid out between guard bytes: an overflow inside one object is invisible to ASan.
struct Fields {
    uint8_t guard0[4];
    uint8_t a;
    uint8_t guard1[4];
    uint16_t pc;
    uint8_t guard2[4];
    uint8_t ram[16];
    uint8_t guard3[4];
    uint8_t sprites[8];
    uint8_t guard4[4];
    uint32_t deep;
    uint8_t guard5[4];
    uint8_t xByte;
    uint8_t guard6[4];
    uint8_t xWord[2];
    uint8_t guard7[4];
    uint8_t zero[1];
    uint8_t guard8[4];
    uint8_t workRam[0x800];
    uint8_t guard9[4];
};

// One copy of the machine's description, pointing at one Fields.
struct FieldLists {
    explicit FieldLists(Fields& f)
        : deepest{Field(&f.deep, 4 | kStateMultiByte, "DEEP"), EndOfFields()},
          inner{Field(f.sprites, 8, "SPR"), NestedFields(deepest), Field(&f.xByte, 1, "X"), EndOfFields()},
          second{Field(f.xWord, 2, "X"), Field(f.zero, 0, "ZERO"), EndOfFields()},
          top{Field(&f.a, 1, "A"),
              Field(&f.pc, 2 | kStateMultiByte, "PC"),
              Field(f.ram, 16, "RAM"),
              NestedFields(inner),
              NestedFields(second),
              Field(f.workRam, sizeof f.workRam, "WRAM"),
              EndOfFields()} {}
    StateField deepest[2];
    StateField inner[4];
    StateField second[3];
    StateField top[7];
};

void Prepare(Fields& f) {
    memset(&f, kGuardByte, sizeof f);
    f.a = 1;
    f.pc = 0x1234;
}

bool GuardsIntact(const Fields& f) {
    const uint8_t* guards[] = {f.guard0, f.guard1, f.guard2, f.guard3, f.guard4,
                               f.guard5, f.guard6, f.guard7, f.guard8, f.guard9};
    for (const uint8_t* guard : guards)
        for (int i = 0; i < 4; ++i)
            if (guard[i] != kGuardByte) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> input(data, data + size);
    FILE* file = fmemopen(input.data(), input.size(), "rb");
    if (!file) return 0;

    static Fields fields;
    static FieldLists lists(fields);
    Prepare(fields);

    uint32_t sectionSize = 0;
    bool ok = false;
    if (fgetc(file) != EOF && ReadLE32(file, &sectionSize)) {
        ok = ReadStateSection(file, lists.top, sectionSize);
        long position = ftell(file);
        if (position < 5 || static_cast<uint64_t>(position) > size) __builtin_trap();
        if (ok && static_cast<uint64_t>(position) != 5ull + sectionSize) __builtin_trap();
    }
    fclose(file);
    if (!GuardsIntact(fields)) __builtin_trap();
    if (!ok) return 0;

    // What was read must survive a write and a read into fresh fields.
    char* written = nullptr;
    size_t writtenSize = 0;
    FILE* out = open_memstream(&written, &writtenSize);
    if (!out) return 0;
    uint64_t added = WriteStateSection(out, 16, lists.top);
    fclose(out);
    if (added != writtenSize) __builtin_trap();

    static Fields copy;
    static FieldLists copyLists(copy);
    Prepare(copy);
    FILE* back = fmemopen(written, writtenSize, "rb");
    if (!back) {
        free(written);
        return 0;
    }
    uint32_t copySize = 0;
    if (fgetc(back) != 16 || !ReadLE32(back, &copySize) || !ReadStateSection(back, copyLists.top, copySize))
        __builtin_trap();
    fclose(back);
    free(written);
    if (memcmp(&copy, &fields, sizeof copy) != 0) __builtin_trap();
    return 0;
}
