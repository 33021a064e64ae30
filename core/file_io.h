// Little-endian file helpers and the atomic writer that every saved file goes through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Return the byte count written (2 or 4), or 0 on a short write.
size_t WriteLE16(FILE* file, uint16_t value);
size_t WriteLE32(FILE* file, uint32_t value);
bool ReadLE16(FILE* file, uint16_t* value);
bool ReadLE32(FILE* file, uint32_t* value);

inline void StoreLE32(uint8_t* buffer, uint32_t value) {
    buffer[0] = static_cast<uint8_t>(value);
    buffer[1] = static_cast<uint8_t>(value >> 8);
    buffer[2] = static_cast<uint8_t>(value >> 16);
    buffer[3] = static_cast<uint8_t>(value >> 24);
}
inline uint32_t LoadLE32(const uint8_t* buffer) {
    return buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (static_cast<uint32_t>(buffer[3]) << 24);
}

// Opens an existing file for reading without waiting: a FIFO or a device would block open() or
// read() until someone writes to it, so anything but a regular file is refused. On failure the
// result is null and *reason (when given) is the system's error text or "not a regular file".
FILE* OpenRegularFile(const char* path, std::string* reason = nullptr);
// OpenRegularFile for the files looked for beside a game or in the base directory (patches,
// palettes, saves, states, movies, settings): a missing one is silent, anything else that cannot
// be opened (a FIFO, a folder, no permission) is skipped with a message naming it.
FILE* OpenSideFile(const std::string& path);

// Writes "<path>.tmp" beside the target and renames it over the target on Commit, so a crash,
// a kill or a full disk never leaves a half-written or emptied file. Every write is checked;
// a failed one makes Commit fail, removes the temporary file and keeps the old file.
class AtomicFile {
  public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();  // without a successful Commit: the temporary file is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    FILE* Stream() const { return file_; }  // for writers built on stdio; check Failed() after
    bool Write(const void* data, size_t size);
    bool Put(uint8_t byte) { return Write(&byte, 1); }
    void MarkFailed() { failed_ = true; }
    bool Failed() const { return failed_ || !file_ || ferror(file_); }
    bool Commit();
    // After a failure: "<file>: <system error text>", naming the file that failed (the temporary
    // one, or the target when the rename failed).
    std::string FailureReason() const;

  private:
    void NoteFailure(const std::string& where, int error);

    std::string path_;
    std::string temporaryPath_;
    FILE* file_ = nullptr;
    bool failed_ = false;
    std::string failedPath_;
    int failedError_ = 0;
};

// Test seam: writes through AtomicFile fail once this many more bytes were written (-1 = never).
void FailAtomicWritesAfter(long long bytes);
