/*
 * Opens, writes and syncs files so that a failed save does not cost the old one. OpenRegular is
 * the shared way in for reading; CheckedWrite carries the data given to the Write methods of both
 * writer classes. Each writer fills a file under another name beside the target, stays failed
 * after one error, and at the end syncs, closes and renames, in that order. AtomicFile also counts
 * its failed saves, once each.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {

// One allowance shared by all writers; a negative value means no limit.
long long atomicWriteAllowance = -1;
long saveFailures = 0;

// One write through the test seam: 0, or the error that stopped it (ENOSPC from the seam).
int CheckedWrite(FILE* file, const void* data, size_t size) {
    if (atomicWriteAllowance >= 0) {
        if (static_cast<long long>(size) > atomicWriteAllowance) {
            // The part that fits is still written, as on a disk filling up: with 10 bytes left, a
            // write of 16 puts down 10 and returns ENOSPC.
            fwrite(data, 1, static_cast<size_t>(atomicWriteAllowance), file);
            atomicWriteAllowance = 0;
            return ENOSPC;
        }
        atomicWriteAllowance -= static_cast<long long>(size);
    }
    // errno can be 0 after a short write; EIO keeps the result non-zero, which the callers take as
    // failure.
    if (size && fwrite(data, 1, size, file) != size) return errno ? errno : EIO;
    return 0;
}

constexpr int kRecordingNames = 99;

}  // namespace

void FailAtomicWritesAfter(long long bytes) {
    atomicWriteAllowance = bytes;
}

size_t WriteLE16(FILE* file, uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return fwrite(bytes, 1, 2, file) == 2 ? 2 : 0;
}

size_t WriteLE32(FILE* file, uint32_t value) {
    uint8_t bytes[4];
    StoreLE32(bytes, value);
    return fwrite(bytes, 1, 4, file) == 4 ? 4 : 0;
}

// After a short read *value keeps what it had.
bool ReadLE16(FILE* file, uint16_t* value) {
    uint8_t bytes[2];
    if (fread(bytes, 1, 2, file) != 2) return false;
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool ReadLE32(FILE* file, uint32_t* value) {
    uint8_t bytes[4];
    if (fread(bytes, 1, 4, file) != 4) return false;
    *value = LoadLE32(bytes);
    return true;
}

namespace {

// Negative, so it cannot clash with an errno value.
constexpr int kNotRegular = -1;

// The stream, or null with the error number (or kNotRegular) in *error.
FILE* OpenRegular(const char* path, int* error) {
    // O_NONBLOCK lets open() return at once on a FIFO without a writer, so that fstat can then
    // refuse it.
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat status = {};
    // A folder can be opened for reading, so it is caught here and gets its own error.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = S_ISDIR(status.st_mode) ? EISDIR : kNotRegular;
        close(descriptor);
        return nullptr;
    }
    int flags = fcntl(descriptor, F_GETFL);
    // The flag was only for opening. On success the stream owns the descriptor and fclose closes
    // both; on failure it is closed by hand, after errno is saved.
    FILE* file =
        flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(descriptor, "rb") : nullptr;
    if (!file) {
        *error = errno;
        close(descriptor);
    }
    return file;
}

std::string ErrorText(int error) {
    return error == kNotRegular ? Translate("not a regular file") : strerror(error);
}

}  // namespace

FILE* OpenRegularFile(const char* path, std::string* reason) {
    int error = 0;
    FILE* file = OpenRegular(path, &error);
    if (!file && reason) *reason = ErrorText(error);
    return file;
}

FILE* OpenSideFile(const std::string& path) {
    if (path.empty()) return nullptr;
    int error = 0;
    FILE* file = OpenRegular(path.c_str(), &error);
    // Missing, or a folder on the way missing: nothing to say, the file is simply not there.
    if (!file && error != ENOENT && error != ENOTDIR)
        PrintMessage(Translate("Skipping \"%s\": %s.\n"), path.c_str(), ErrorText(error).c_str());
    return file;
}

bool SyncFile(FILE* file) {
    // fsync reaches only what the kernel already has, so the stream's own buffer must be emptied
    // first.
    if (fflush(file) != 0) return false;
    int descriptor = fileno(file);
    struct stat status;
    if (fstat(descriptor, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return true;
    return fsync(descriptor) == 0 || errno == EINVAL || errno == ENOTSUP;
}

void SyncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "saves/a" gives "saves", "a" gives "." and "/a" gives "/".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    fsync(descriptor);  // the rename is done; a folder that cannot be synced changes nothing
    close(descriptor);
}

long SaveFailureCount() {
    return saveFailures;
}

// path_ is declared before temporaryPath_ and so initialised first, which path_ + ".tmp" relies
// on. A failed open is counted here; file_ stays null, so Commit and the destructor do not count
// it again.
AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temporaryPath_(path_ + ".tmp") {
    file_ = fopen(temporaryPath_.c_str(), "wb");
    if (!file_) {
        NoteFailure(temporaryPath_, errno);
        ++saveFailures;
    }
}

void AtomicFile::NoteFailure(const std::string& where, int error) {
    if (failedError_) return;  // the first failure is the cause
    failedPath_ = where;
    failedError_ = error ? error : EIO;
}

std::string AtomicFile::FailureReason() const {
    // Reached when a failure was never noted, such as MarkFailed or an error on the stream, and
    // Commit has not run yet.
    if (!failedError_) return temporaryPath_ + ": " + strerror(EIO);
    return failedPath_ + ": " + strerror(failedError_);
}

AtomicFile::~AtomicFile() {
    if (file_) {
        // Given up before Commit, after a failed write: the save did not happen.
        fclose(file_);
        remove(temporaryPath_.c_str());
        ++saveFailures;
    }
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    int error = CheckedWrite(file_, data, size);
    if (error) {
        failed_ = true;
        NoteFailure(temporaryPath_, error);
    }
    return !failed_;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    bool ok = !Failed();
    // Takes effect only if no earlier error was noted.
    if (!ok) NoteFailure(temporaryPath_, EIO);
    if (ok && !SyncFile(file_)) {
        ok = false;
        NoteFailure(temporaryPath_, errno);
    }
    // The close runs even after a failure, and on a good file its result counts too, since it can
    // report a late write error.
    if (fclose(file_) != 0 && ok) {
        ok = false;
        NoteFailure(temporaryPath_, errno);
    }
    file_ = nullptr;
    if (ok && rename(temporaryPath_.c_str(), path_.c_str()) == 0) {
        SyncFolderOf(path_);
        return true;
    }
    // ok still being true means that only the rename failed, so the target is the file to name.
    if (ok) NoteFailure(path_, errno);
    remove(temporaryPath_.c_str());
    ++saveFailures;
    return false;
}

RecordingFile::~RecordingFile() {
    if (!file_) return;
    fclose(file_);
    remove(path_.c_str());
}

bool RecordingFile::Create(const std::string& target) {
    target_ = target;
    for (int number = 1; number <= kRecordingNames; ++number) {
        path_ = number == 1 ? target + ".rec" : target + "." + std::to_string(number) + ".rec";
        // Exclusive: a file, a link or a device of that name is never opened.
        int descriptor = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (descriptor < 0) {
            // Only a taken name leads to the next number; other errors end the search with errno
            // as open() left it.
            if (errno == EEXIST) continue;
            return false;
        }
        file_ = fdopen(descriptor, "wb");
        if (!file_) {
            // close and remove may change errno, which the caller reads.
            int error = errno;
            close(descriptor);
            remove(path_.c_str());
            errno = error;
            return false;
        }
        // Must precede the first use of the stream, which then works in buffer_ until it is closed
        // and so must not outlive this object.
        setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool RecordingFile::Write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    if (CheckedWrite(file_, data, size)) failed_ = true;
    return !failed_;
}

// Earlier data is flushed before the patch goes out. The chain stops at the first step that fails,
// and the recording is then marked failed because the stream's position is no longer certain.
bool RecordingFile::WriteAt(long offset, const void* data, size_t size) {
    if (!Flush()) return false;
    long position = ftell(file_);
    bool ok = position >= 0 && fseek(file_, offset, SEEK_SET) == 0 && Write(data, size) && Flush() &&
              fseek(file_, position, SEEK_SET) == 0;
    if (!ok) failed_ = true;
    return ok;
}

// Hands the data to the kernel without fsync: it survives a crash of the program, but a power cut
// may still lose it.
bool RecordingFile::Flush() {
    if (Failed()) return false;
    if (fflush(file_) != 0) failed_ = true;
    return !failed_;
}

bool RecordingFile::Finish(bool replace) {
    if (!file_) return false;
    bool ok = !Failed() && SyncFile(file_);
    // fclose stands on the left so that it runs even when ok is already false.
    ok = (fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) {
        remove(path_.c_str());
        return false;
    }
    bool renamed = false;
    // rename would replace an existing target. Without replace, link gives the file the target as
    // a second name and fails with EEXIST if that is taken, leaving errno for the caller.
    if (replace) {
        renamed = rename(path_.c_str(), target_.c_str()) == 0;
    } else if (link(path_.c_str(), target_.c_str()) == 0) {
        unlink(path_.c_str());  // if it stays, both names hold the finished recording
        renamed = true;
    } else if (errno != EEXIST) {
        // A file system without hard links: check, then rename.
        struct stat status;
        // lstat also finds a symbolic link that points nowhere, which stat would report as
        // missing.
        if (lstat(target_.c_str(), &status) == 0)
            errno = EEXIST;
        else
            renamed = rename(path_.c_str(), target_.c_str()) == 0;
    }
    if (!renamed) return false;  // the recording stays under its in-progress name
    SyncFolderOf(target_);
    return true;
}
