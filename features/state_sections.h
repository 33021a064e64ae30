// Save-state fields: what each machine part saves, and the sections built from them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

struct StateField {
    void* data;     // null ends a list
    uint32_t size;  // bytes in bits 0-30; bit 31 marks little-endian multi-byte values
    char tag[4];    // ASCII, NUL-padded
};

constexpr uint32_t kStateMultiByte = 0x80000000u;
constexpr uint32_t kStateNestedList = 0xFFFFFFFFu;

constexpr StateField Field(void* data, uint32_t size, const char (&tag)[2]) {
    return {data, size, {tag[0], 0, 0, 0}};
}
constexpr StateField Field(void* data, uint32_t size, const char (&tag)[3]) {
    return {data, size, {tag[0], tag[1], 0, 0}};
}
constexpr StateField Field(void* data, uint32_t size, const char (&tag)[4]) {
    return {data, size, {tag[0], tag[1], tag[2], 0}};
}
constexpr StateField Field(void* data, uint32_t size, const char (&tag)[5]) {
    return {data, size, {tag[0], tag[1], tag[2], tag[3]}};
}
// An entry that stands for a whole list, expanded in place when written.
constexpr StateField NestedFields(StateField* list) {
    return {list, kStateNestedList, {0, 0, 0, 0}};
}
constexpr StateField EndOfFields() {
    return {nullptr, 0, {0, 0, 0, 0}};
}

// Restores the board's banks from its restored registers; given the file's version.
extern void (*StateRestoreHook)(int version);

using StateSaveHook = void (*)();

// One field (size in bytes, tag of one to four characters), or with size -1 and a null tag
// a whole list owned by the caller. Entries beyond the 63rd are dropped with a message.
void AddStateFields(void* data, int32_t size, bool multiByte, const char* tag);
// Drops every registered entry and installs the game's hooks run around its section's write.
void ResetStateFields(StateSaveHook beforeSave, StateSaveHook afterSave);
// Installs the game's two hooks and keeps its registered entries (for a board whose fields follow
// the loader's own).
void SetStateSaveHooks(StateSaveHook beforeSave, StateSaveHook afterSave);

// The game's registry: its list (always ended), and its two hooks (may be null).
const StateField* GameStateFields();
StateSaveHook GameStateBeforeSave();
StateSaveHook GameStateAfterSave();
// The game's hook run once a state file has passed its checks, just before its records are
// applied: what it leaves in a field is what a state without that record restores. Cleared by
// ResetStateFields.
void SetStateLoadHook(StateSaveHook beforeLoad);
StateSaveHook GameStateBeforeLoad();

// Writes identifier, section size and the records of the list (nested lists expanded in place).
// Returns section size + 5, or 0 when a write failed.
uint64_t WriteStateSection(FILE* file, uint8_t identifier, const StateField* list);

// Reads the records of a section whose identifier and size were just read. Known records of the
// right size fill their fields; the rest are skipped. Fails on a record cut short by the section
// or by the end of the file, leaving that field untouched. On return the file stands after the
// section, or at its end when the section runs past it.
bool ReadStateSection(FILE* file, const StateField* list, uint32_t sectionSize);

// The field the record of this tag and size fills, when it is the record of that tag numbered
// `occurrence` (from 0) in its section; or null. Records of a tag go to the entries of that tag
// in walk order, the first to the first, the second to the second, each only when the sizes agree.
const StateField* FindStateField(const StateField* list, const char tag[4], uint32_t size, uint32_t occurrence = 0);

// Matches the records of one section, in file order, to the fields of a list.
class StateRecordMatcher {
  public:
    explicit StateRecordMatcher(const StateField* list) : list_(list) {}
    const StateField* Match(const char tag[4], uint32_t size);

  private:
    struct Seen {
        std::array<char, 4> tag;
        uint32_t count;
    };
    const StateField* list_;
    std::vector<Seen> seen_;
};
