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
// a failed one makes Commit fail, removes the temporary file and keeps the old file. The file
// reaches the disk before the rename and the rename before Commit returns, so a power cut
// leaves the old file or the new one.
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

// A recording that grows while it runs (a movie, a sound recording). It is written under a name
// of its own beside the target: "<target>.rec", or "<target>.2.rec" up to ".99.rec" when that
// is taken (by a recording a crash cut short), created only where no file is, so nothing that
// exists is ever written over. The writer makes it playable at each Flush; after a crash it
// stays with everything up to the last flush. Finish renames it to the target.
class RecordingFile {
  public:
    RecordingFile() = default;
    ~RecordingFile();  // without a successful Finish: closed and removed
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // False with errno set when no free name could be created.
    bool Create(const std::string& target);
    FILE* Stream() const { return file_; }
    const std::string& Path() const { return path_; }  // the in-progress name
    // True when an earlier recording's file had the first name, so another one was taken.
    bool TookAnotherName() const { return path_ != target_ + ".rec"; }
    bool Write(const void* data, size_t size);                 // at the stream's position
    bool WriteAt(long offset, const void* data, size_t size);  // leaves the stream's position
    bool Flush();
    bool Failed() const { return failed_ || !file_ || ferror(file_); }
    // Syncs and closes the file, then renames it to the target; with replace false an existing
    // target is kept and so is the recording (errno EEXIST).
    bool Finish(bool replace);

  private:
    std::string target_;
    std::string path_;
    FILE* file_ = nullptr;
    bool failed_ = false;
    char buffer_[65536];  // a second of events or samples fits, so only Flush writes
};

// Forces the file's data to the disk; a device that cannot be synced counts as done.
bool SyncFile(FILE* file);
// Syncs the folder that holds `path`, so a rename there survives a power cut.
void SyncFolderOf(const std::string& path);

// How many saves through AtomicFile failed (the file could not be made, it was given up before
// Commit, or Commit failed) since the program started: lets a caller that does not see the save itself tell that one
// failed.
long SaveFailureCount();

// Test seam: writes through AtomicFile and RecordingFile fail once this many more bytes were
// written (-1 = never).
void FailAtomicWritesAfter(long long bytes);
