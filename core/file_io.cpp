#include "core/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

long long atomicWriteAllowance = -1;
long saveFailures = 0;

// One checked write through the test seam; false once the stream or the seam failed.
bool CheckedWrite(FILE* file, const void* data, size_t size, bool* failed) {
    if (!file || *failed) return false;
    if (atomicWriteAllowance >= 0) {
        if (static_cast<long long>(size) > atomicWriteAllowance) {
            fwrite(data, 1, static_cast<size_t>(atomicWriteAllowance), file);
            atomicWriteAllowance = 0;
            *failed = true;
            return false;
        }
        atomicWriteAllowance -= static_cast<long long>(size);
    }
    if (size && fwrite(data, 1, size, file) != size) *failed = true;
    return !*failed;
}

constexpr int kRecordingNames = 99;

}  // namespace

bool SyncFile(FILE* file) {
    if (fflush(file) != 0) return false;
    int descriptor = fileno(file);
    struct stat status;
    if (fstat(descriptor, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return true;
    return fsync(descriptor) == 0 || errno == EINVAL || errno == ENOTSUP;
}

void SyncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    fsync(descriptor);  // the rename is done; a folder that cannot be synced changes nothing
    close(descriptor);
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

long SaveFailureCount() {
    return saveFailures;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temporaryPath_(path_ + ".tmp") {
    file_ = fopen(temporaryPath_.c_str(), "wb");
    if (!file_) ++saveFailures;
}

AtomicFile::~AtomicFile() {
    if (file_) {
        fclose(file_);
        remove(temporaryPath_.c_str());
    }
}

bool AtomicFile::Write(const void* data, size_t size) {
    return CheckedWrite(file_, data, size, &failed_);
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    bool ok = !Failed() && SyncFile(file_);
    ok = (fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && rename(temporaryPath_.c_str(), path_.c_str()) == 0) {
        SyncFolderOf(path_);
        return true;
    }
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
            if (errno == EEXIST) continue;
            return false;
        }
        file_ = fdopen(descriptor, "wb");
        if (!file_) {
            int error = errno;
            close(descriptor);
            remove(path_.c_str());
            errno = error;
            return false;
        }
        setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool RecordingFile::Write(const void* data, size_t size) {
    return CheckedWrite(file_, data, size, &failed_);
}

bool RecordingFile::WriteAt(long offset, const void* data, size_t size) {
    if (!Flush()) return false;
    long position = ftell(file_);
    bool ok = position >= 0 && fseek(file_, offset, SEEK_SET) == 0 && Write(data, size) && Flush() &&
              fseek(file_, position, SEEK_SET) == 0;
    if (!ok) failed_ = true;
    return ok;
}

bool RecordingFile::Flush() {
    if (Failed()) return false;
    if (fflush(file_) != 0) failed_ = true;
    return !failed_;
}

bool RecordingFile::Finish(bool replace) {
    if (!file_) return false;
    bool ok = !Failed() && SyncFile(file_);
    ok = (fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) {
        remove(path_.c_str());
        return false;
    }
    bool renamed = false;
    if (replace) {
        renamed = rename(path_.c_str(), target_.c_str()) == 0;
    } else if (link(path_.c_str(), target_.c_str()) == 0) {
        unlink(path_.c_str());  // if it stays, both names hold the finished recording
        renamed = true;
    } else if (errno != EEXIST) {
        // A file system without hard links: check, then rename.
        struct stat status;
        if (lstat(target_.c_str(), &status) == 0)
            errno = EEXIST;
        else
            renamed = rename(path_.c_str(), target_.c_str()) == 0;
    }
    if (!renamed) return false;  // the recording stays under its in-progress name
    SyncFolderOf(target_);
    return true;
}
