#include "core/file_io.h"

#include <cstdio>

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

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temporaryPath_(path_ + ".tmp") {
    file_ = fopen(temporaryPath_.c_str(), "wb");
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
            return false;
        }
        atomicWriteAllowance -= static_cast<long long>(size);
    }
    if (size && fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool AtomicFile::Commit() {
    if (!file_) return false;
    bool ok = !Failed() && fflush(file_) == 0;
    ok = (fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && rename(temporaryPath_.c_str(), path_.c_str()) == 0) return true;
    remove(temporaryPath_.c_str());
    return false;
}
