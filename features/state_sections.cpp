#include "features/state_sections.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/file_io.h"
#include "core/log.h"

// Flagged fields are kept in host order and the files are little-endian: on this host both agree,
// so multi-byte fields are written and read as they lie in memory.
static_assert(std::endian::native == std::endian::little, "multi-byte state fields need conversion on this host");

void (*StateRestoreHook)(int version);

namespace {

constexpr int kMaxGameFields = 63;
constexpr uint32_t kRecordHeaderBytes = 8;
constexpr uint32_t kSectionHeaderBytes = 5;
constexpr size_t kMaxTagLength = 4;

struct Registry {
    StateField fields[kMaxGameFields + 1];  // the last one always stays an end marker
    int count;
    StateSaveHook beforeSave;
    StateSaveHook afterSave;
    StateSaveHook beforeLoad;
};
Registry registry;

uint32_t DataSize(const StateField& field) {
    return field.size & ~kStateMultiByte;
}

const StateField* NestedList(const StateField& field) {
    return static_cast<const StateField*>(field.data);
}

uint64_t RecordBytes(const StateField* list) {
    uint64_t total = 0;
    for (const StateField* field = list; field->data; ++field)
        total +=
            field->size == kStateNestedList ? RecordBytes(NestedList(*field)) : kRecordHeaderBytes + DataSize(*field);
    return total;
}

bool WriteRecords(FILE* file, const StateField* list) {
    for (const StateField* field = list; field->data; ++field) {
        if (field->size == kStateNestedList) {
            if (!WriteRecords(file, NestedList(*field))) return false;
            continue;
        }
        uint32_t size = DataSize(*field);
        if (fwrite(field->tag, 1, sizeof field->tag, file) != sizeof field->tag) return false;
        if (!WriteLE32(file, size)) return false;
        if (size && fwrite(field->data, 1, size, file) != size) return false;
    }
    return true;
}

// Scratch space for one record, so a record cut short never reaches its field.
class RecordBuffer {
  public:
    RecordBuffer() = default;
    ~RecordBuffer() { free(bytes_); }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;

    uint8_t* Get(uint32_t size) {
        if (size <= capacity_) return bytes_;
        free(bytes_);
        bytes_ = static_cast<uint8_t*>(CheckedAlloc(size));
        capacity_ = bytes_ ? size : 0;
        return bytes_;
    }

  private:
    uint8_t* bytes_ = nullptr;
    uint32_t capacity_ = 0;
};

// Bytes from the current position to the end of the file, or -1 when the file cannot seek.
int64_t BytesLeftInFile(FILE* file) {
    long start = ftell(file);
    if (start < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
    long end = ftell(file);
    if (end < 0 || fseek(file, start, SEEK_SET) != 0) return -1;
    return end > start ? end - start : 0;
}

}  // namespace

void AddStateFields(void* data, int32_t size, bool multiByte, const char* tag) {
    const char* shownTag = tag ? tag : "(list)";
    bool isList = size == -1 && !tag;
    size_t tagLength = tag ? strnlen(tag, kMaxTagLength + 1) : 0;
    if (!data || (!isList && (size < 0 || tagLength == 0 || tagLength > kMaxTagLength))) {
        PrintError(Translate("Bad save-state field \"%.8s\" is not saved."), shownTag);
        return;
    }
    if (registry.count >= kMaxGameFields) {
        PrintError(Translate("Too many save-state fields: \"%s\" is not saved."), shownTag);
        return;
    }
    StateField& field = registry.fields[registry.count++];
    field.data = data;
    field.size = isList ? kStateNestedList : static_cast<uint32_t>(size) | (multiByte ? kStateMultiByte : 0);
    memset(field.tag, 0, sizeof field.tag);
    if (tag) memcpy(field.tag, tag, tagLength);
}

void ResetStateFields(StateSaveHook beforeSave, StateSaveHook afterSave) {
    memset(registry.fields, 0, sizeof registry.fields);
    registry.count = 0;
    registry.beforeSave = beforeSave;
    registry.afterSave = afterSave;
    registry.beforeLoad = nullptr;
}

void SetStateSaveHooks(StateSaveHook beforeSave, StateSaveHook afterSave) {
    registry.beforeSave = beforeSave;
    registry.afterSave = afterSave;
}

const StateField* GameStateFields() {
    return registry.fields;
}
StateSaveHook GameStateBeforeSave() {
    return registry.beforeSave;
}
StateSaveHook GameStateAfterSave() {
    return registry.afterSave;
}

void SetStateLoadHook(StateSaveHook beforeLoad) {
    registry.beforeLoad = beforeLoad;
}
StateSaveHook GameStateBeforeLoad() {
    return registry.beforeLoad;
}

uint64_t WriteStateSection(FILE* file, uint8_t identifier, const StateField* list) {
    uint64_t sectionSize = RecordBytes(list);
    if (sectionSize > UINT32_MAX) return 0;
    if (fputc(identifier, file) == EOF) return 0;
    if (!WriteLE32(file, static_cast<uint32_t>(sectionSize))) return 0;
    if (!WriteRecords(file, list)) return 0;
    return sectionSize + kSectionHeaderBytes;
}

namespace {

// Walks the list counting the entries of the tag; `remaining` is how many are still to be passed.
const StateField* FindNthField(const StateField* list, const char tag[4], uint32_t& remaining) {
    for (const StateField* field = list; field->data; ++field) {
        if (field->size == kStateNestedList) {
            if (const StateField* found = FindNthField(NestedList(*field), tag, remaining)) return found;
            continue;
        }
        if (memcmp(field->tag, tag, sizeof field->tag) != 0) continue;
        if (remaining == 0) return field;
        --remaining;
    }
    return nullptr;
}

}  // namespace

const StateField* FindStateField(const StateField* list, const char tag[4], uint32_t size, uint32_t occurrence) {
    const StateField* field = FindNthField(list, tag, occurrence);
    return field && DataSize(*field) == size ? field : nullptr;
}

const StateField* StateRecordMatcher::Match(const char tag[4], uint32_t size) {
    auto seen = std::find_if(seen_.begin(), seen_.end(),
                             [tag](const Seen& s) { return memcmp(s.tag.data(), tag, s.tag.size()) == 0; });
    if (seen == seen_.end()) {
        Seen first{{tag[0], tag[1], tag[2], tag[3]}, 0};
        seen = seen_.insert(seen_.end(), first);
    }
    return FindStateField(list_, tag, size, seen->count++);
}

bool ReadStateSection(FILE* file, const StateField* list, uint32_t sectionSize) {
    long start = ftell(file);
    int64_t inFile = BytesLeftInFile(file);
    if (start < 0 || inFile < 0) return false;
    // Every bound is in 64 bits: the section size and each record size may lie.
    const uint64_t limit = std::min<uint64_t>(sectionSize, static_cast<uint64_t>(inFile));
    uint64_t offset = 0;
    bool complete = true;
    RecordBuffer buffer;
    StateRecordMatcher matcher(list);
    while (offset < sectionSize) {
        uint8_t header[kRecordHeaderBytes];
        if (limit - offset < kRecordHeaderBytes || fread(header, 1, sizeof header, file) != sizeof header) {
            complete = false;
            break;
        }
        offset += kRecordHeaderBytes;
        uint32_t recordSize = LoadLE32(header + 4);
        if (recordSize > limit - offset) {
            complete = false;
            break;
        }
        const StateField* field = matcher.Match(reinterpret_cast<const char*>(header), recordSize);
        if (field && recordSize) {
            uint8_t* bytes = buffer.Get(recordSize);
            if (!bytes || fread(bytes, 1, recordSize, file) != recordSize) {
                complete = false;
                break;
            }
            memcpy(field->data, bytes, recordSize);
        } else if (!field && fseek(file, static_cast<long>(recordSize), SEEK_CUR) != 0) {
            complete = false;
            break;
        }
        offset += recordSize;
    }
    if (fseek(file, start + static_cast<long>(limit), SEEK_SET) != 0) return false;
    return complete;
}
