// The binary configuration file: a flat run of records (NUL-ended name, signed 32-bit little-endian
// length, that many bytes of data), read and written through a table that binds names to variables.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a configuration table. A row without a name points to a nested table, which is read
// and written at the place where it stands. A table ends at a row whose pointer is null.
struct ConfigEntry {
    const char* name;
    void* pointer;  // the variable, a char* holding a malloc'd string (size 0), or the nested table
    int size;       // bytes of the variable; 0 for a string
};

constexpr ConfigEntry NestedConfig(const ConfigEntry* table) {
    return {nullptr, const_cast<ConfigEntry*>(table), 0};  // read through, never written
}

constexpr int kConfigLongestName = 256;  // with its NUL

// Each row takes the last record of its name whose length fits; others keep their values.
// A string row takes a record of any length and holds a fresh NUL-ended copy of it.
void LoadConfigFromBytes(const uint8_t* data, size_t size, const ConfigEntry* table);
// Nothing happens when the file cannot be read.
void LoadConfig(const char* path, const ConfigEntry* table);
// Writes every row in table order (a string row holding null writes nothing) to a temporary file
// renamed over the old one; false, with the old file kept, when anything failed.
bool SaveConfig(const char* path, const ConfigEntry* table);
