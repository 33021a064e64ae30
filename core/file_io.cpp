#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {
long long atomicWriteAllowance = -1;
}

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

constexpr int kNotRegular = -1;

// The stream, or null with the error number (or kNotRegular) in *error.
FILE* OpenRegular(const char* path, int* error) {
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = S_ISDIR(status.st_mode) ? EISDIR : kNotRegular;
        close(descriptor);
        return nullptr;
    }
    int flags = fcntl(descriptor, F_GETFL);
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

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temporaryPath_(path_ + ".tmp") {
    file_ = fopen(temporaryPath_.c_str(), "wb");
    if (!file_) NoteFailure(temporaryPath_, errno);
}

void AtomicFile::NoteFailure(const std::string& where, int error) {
    if (failedError_) return;  // the first failure is the cause
    failedPath_ = where;
    failedError_ = error ? error : EIO;
}

std::string AtomicFile::FailureReason() const {
    if (!failedError_) return temporaryPath_ + ": " + strerror(EIO);
    return failedPath_ + ": " + strerror(failedError_);
}

AtomicFile::~AtomicFile() {
    if (file_) {
        fclose(file_);
        remove(temporaryPath_.c_str());
    }
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    if (atomicWriteAllowance >= 0) {
        if (static_cast<long long>(size) > atomicWriteAllowance) {
            fwrite(data, 1, static_cast<size_t>(atomicWriteAllowance), file_);
            atomicWriteAllowance = 0;
            failed_ = true;
            NoteFailure(temporaryPath_, ENOSPC);
            return false;
        }
        atomicWriteAllowance -= static_cast<long long>(size);
    }
    if (size && fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        NoteFailure(temporaryPath_, errno);
    }
    return !failed_;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    bool ok = !Failed();
    if (!ok) NoteFailure(temporaryPath_, EIO);
    if (ok && fflush(file_) != 0) {
        ok = false;
        NoteFailure(temporaryPath_, errno);
    }
    if (fclose(file_) != 0 && ok) {
        ok = false;
        NoteFailure(temporaryPath_, errno);
    }
    file_ = nullptr;
    if (ok && rename(temporaryPath_.c_str(), path_.c_str()) == 0) return true;
    if (ok) NoteFailure(path_, errno);
    remove(temporaryPath_.c_str());
    return false;
}
