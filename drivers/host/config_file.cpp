#include "drivers/host/config_file.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"

// Variables are stored as they lie in memory, which the file defines as little-endian.
static_assert(std::endian::native == std::endian::little, "the configuration file is little-endian");

namespace {

constexpr size_t kLargestConfigFile = 16 << 20;

bool IsNested(const ConfigEntry& row) {
    return row.name == nullptr;
}

void LoadRow(const uint8_t* data, size_t size, const ConfigEntry& row) {
    size_t position = 0;
    while (position < size) {
        // The name ends at a NUL within 256 bytes; one that runs on, or off the end, ends the scan.
        size_t limit = size - position < kConfigLongestName ? size - position : kConfigLongestName;
        const void* nul = memchr(data + position, 0, limit);
        if (!nul) return;
        const char* name = reinterpret_cast<const char*>(data + position);
        position = static_cast<const uint8_t*>(nul) - data + 1;
        if (size - position < 4) return;
        int32_t length = static_cast<int32_t>(LoadLE32(data + position));
        position += 4;
        // A negative length would step back onto the same record forever; a length past the end
        // of the file is a cut or damaged file. Either way nothing after it can be trusted.
        if (length < 0 || static_cast<size_t>(length) > size - position) return;
        const uint8_t* value = data + position;
        position += static_cast<size_t>(length);
        if (strcmp(name, row.name) != 0) continue;
        if (row.size == 0) {
            char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
            if (!copy) continue;
            memcpy(copy, value, static_cast<size_t>(length));
            copy[length] = 0;  // a record without its NUL still gives a proper string
            char** target = static_cast<char**>(row.pointer);
            free(*target);
            *target = copy;
        } else if (length == row.size) {
            memcpy(row.pointer, value, static_cast<size_t>(length));
        }
    }
}

bool SaveRows(AtomicFile& file, const ConfigEntry* table) {
    for (const ConfigEntry* row = table; row->pointer; ++row) {
        if (IsNested(*row)) {
            if (!SaveRows(file, static_cast<const ConfigEntry*>(row->pointer))) return false;
            continue;
        }
        const void* value = row->pointer;
        size_t length = static_cast<size_t>(row->size);
        if (row->size == 0) {
            const char* text = *static_cast<char* const*>(row->pointer);
            if (!text) continue;
            value = text;
            length = strlen(text) + 1;
        }
        uint8_t lengthBytes[4];
        StoreLE32(lengthBytes, static_cast<uint32_t>(length));
        if (!file.Write(row->name, strlen(row->name) + 1) || !file.Write(lengthBytes, 4) || !file.Write(value, length))
            return false;
    }
    return true;
}

}  // namespace

void LoadConfigFromBytes(const uint8_t* data, size_t size, const ConfigEntry* table) {
    for (const ConfigEntry* row = table; row->pointer; ++row) {
        if (IsNested(*row))
            LoadConfigFromBytes(data, size, static_cast<const ConfigEntry*>(row->pointer));
        else
            LoadRow(data, size, *row);
    }
}

void LoadConfig(const char* path, const ConfigEntry* table) {
    FILE* file = OpenSideFile(path);
    if (!file) return;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    // Every key together is some 30 KiB; a file far larger is not one of ours, and only its start is read.
    while (bytes.size() < kLargestConfigFile && (got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return;
    LoadConfigFromBytes(bytes.data(), bytes.size(), table);
}

bool SaveConfig(const char* path, const ConfigEntry* table) {
    AtomicFile file(path);
    if (file.IsOpen() && SaveRows(file, table) && file.Commit()) return true;
    // The old file is kept; the settings of this run are what is lost.
    PrintError(Translate("Error saving the settings to \"%s\"."), path);
    PrintError("%s", file.FailureReason().c_str());
    return false;
}
