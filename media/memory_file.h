// A whole game file in memory: plain, gzip or a zip member, with its IPS patch applied.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct MemoryFile {
    uint8_t* data;  // owned
    uint64_t size;
    uint64_t position;
};

// What an opening found out, for the messages of a failed load.
struct MemoryFileReport {
    std::string failure;           // why the result is none: the system's error text or what was wrong
    std::string unrecognisedHint;  // why no loader may take the file (empty, not a gzip stream, a zip
                                   // without a game image); empty when only the formats tried can tell
};

// None when the file cannot be opened or read whole; the patch is only looked at for "r" modes.
// A file that starts with a game image's signature is read as it is, never as an archive.
// With a report the reasons go into it; without one damaged archives are logged.
MemoryFile* OpenMemoryFile(const char* path, const char* patchPath, const char* mode,
                           MemoryFileReport* report = nullptr);
void CloseMemoryFile(MemoryFile* file);
// Applies an IPS patch read from the stream, growing the image where records reach past it,
// and closes the stream. Records applied before a bad one stay applied.
void ApplyIpsPatch(MemoryFile* file, FILE* patch);

// Whole items read; a short tail is copied and counted as tail / itemSize.
uint64_t MemoryFileRead(MemoryFile* file, void* destination, uint64_t itemSize, uint64_t itemCount);
int MemoryFileReadByte(MemoryFile* file);  // -1 at the end
int MemoryFileRead4(MemoryFile* file, uint8_t* destination);
int MemoryFileSeek(MemoryFile* file, int64_t offset, int origin);
inline uint64_t MemoryFileSize(const MemoryFile* file) {
    return file->size;
}
inline uint8_t* MemoryFileData(const MemoryFile* file) {
    return file->data;
}
