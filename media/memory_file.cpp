#include "media/memory_file.h"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"

namespace {

// No NES, FDS or NSF image comes near this; anything bigger is a bomb or a wrong file.
constexpr uint64_t kMaxGameFileSize = 64ull << 20;
constexpr unsigned kGzipBlock = 64 * 1024;
constexpr size_t kZipNameSize = 512;

MemoryFile* NewMemoryFile(uint8_t* data, uint64_t size) {
    MemoryFile* file = static_cast<MemoryFile*>(CheckedAlloc(sizeof(MemoryFile)));
    if (!file) {
        free(data);
        return nullptr;
    }
    file->data = data;
    file->size = size;
    file->position = 0;
    return file;
}

void ReportTooLarge(const char* path) {
    PrintError(Translate("\"%s\" is too large (over %d MiB); refusing to load it."), path,
               static_cast<int>(kMaxGameFileSize >> 20));
}

bool EndsWithNoCase(const char* text, size_t length, const char* suffix) {
    size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcasecmp(text + length - suffixLength, suffix) == 0;
}

bool IsGameMemberName(const char* name) {
    static const char* const kFourCharacterSuffixes[] = {".nes", ".fds", ".nsf", ".unf", ".nez"};
    size_t length = strlen(name);
    if (length > 3)
        for (const char* suffix : kFourCharacterSuffixes)
            if (EndsWithNoCase(name, length, suffix)) return true;
    return length > 4 && EndsWithNoCase(name, length, ".unif");
}

// Picks the first member with a game extension, or the first member when none has one.
bool ChooseZipMember(unzFile zip) {
    if (unzGoToFirstFile(zip) != UNZ_OK) return false;
    char name[kZipNameSize] = {};
    for (int status = UNZ_OK; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        // minizip only terminates names shorter than the buffer it is told about.
        if (unzGetCurrentFileInfo64(zip, &info, name, kZipNameSize - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        name[kZipNameSize - 1] = 0;
        if (IsGameMemberName(name)) return true;
    }
    return unzGoToFirstFile(zip) == UNZ_OK;
}

// Reads the chosen member whole; its stored size, its byte count and its CRC must all agree.
MemoryFile* ReadZipMember(unzFile zip, const char* path) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return nullptr;
    if (info.uncompressed_size > kMaxGameFileSize) {
        ReportTooLarge(path);
        return nullptr;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) return nullptr;
    uint64_t size = info.uncompressed_size;
    uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!data) {
        unzCloseCurrentFile(zip);
        return nullptr;
    }
    uint64_t got = 0;
    while (got < size) {
        int count = unzReadCurrentFile(zip, data + got, static_cast<unsigned>(size - got));
        if (count <= 0) break;
        got += static_cast<uint64_t>(count);
    }
    // One byte past the stated size tells a member longer than its directory entry claims.
    uint8_t extra;
    bool longer = got == size && unzReadCurrentFile(zip, &extra, 1) > 0;
    int closed = unzCloseCurrentFile(zip);
    if (got != size || longer || closed != UNZ_OK) {
        PrintError(Translate("\"%s\": the zip member is damaged or its size is wrong."), path);
        free(data);
        return nullptr;
    }
    return NewMemoryFile(data, size);
}

MemoryFile* OpenZip(unzFile zip, const char* path) {
    MemoryFile* file = ChooseZipMember(zip) ? ReadZipMember(zip, path) : nullptr;
    unzClose(zip);
    return file;
}

bool GzipFailed(gzFile stream) {
    int error = Z_OK;
    gzerror(stream, &error);
    return error != Z_OK && error != Z_STREAM_END;
}

// Counts the stream first so the image is allocated once, at its true size.
MemoryFile* ReadGzipStream(gzFile stream, const char* path) {
    std::vector<uint8_t> block(kGzipBlock);
    uint64_t size = 0;
    for (;;) {
        int count = gzread(stream, block.data(), kGzipBlock);
        if (count < 0 || GzipFailed(stream)) return nullptr;
        if (count == 0) break;
        size += static_cast<uint64_t>(count);
        if (size > kMaxGameFileSize) {
            ReportTooLarge(path);
            return nullptr;
        }
    }
    if (gzseek(stream, 0, SEEK_SET) != 0) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!data) return nullptr;
    uint64_t got = 0;
    while (got < size) {
        int count = gzread(stream, data + got, static_cast<unsigned>(size - got));
        if (count <= 0) break;
        got += static_cast<uint64_t>(count);
    }
    if (got != size || GzipFailed(stream)) {
        free(data);
        return nullptr;
    }
    return NewMemoryFile(data, size);
}

MemoryFile* ReadGzip(gzFile stream, const char* path) {
    MemoryFile* file = ReadGzipStream(stream, path);
    if (!file && GzipFailed(stream)) PrintError(Translate("\"%s\": the gzip stream is damaged or cut short."), path);
    return file;
}

MemoryFile* ReadPlain(FILE* host, const char* path) {
    if (fseek(host, 0, SEEK_END) != 0) return nullptr;
    long end = ftell(host);
    if (end < 0 || fseek(host, 0, SEEK_SET) != 0) return nullptr;
    uint64_t size = static_cast<uint64_t>(end);
    if (size > kMaxGameFileSize) {
        ReportTooLarge(path);
        return nullptr;
    }
    uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!data) return nullptr;
    if (fread(data, 1, size, host) != size || ferror(host)) {
        free(data);
        return nullptr;
    }
    return NewMemoryFile(data, size);
}

MemoryFile* OpenHostFile(const char* path, const char* mode) {
    FILE* host = fopen(path, mode);
    if (!host) return nullptr;
    uint8_t magic[3] = {};
    size_t magicLength = fread(magic, 1, 3, host);
    if (ferror(host)) {
        fclose(host);
        return nullptr;
    }
    MemoryFile* file = nullptr;
    bool done = false;
    if (magicLength == 3 && magic[0] == 0x1F && magic[1] == 0x8B && magic[2] == 0x08) {
        int descriptor = dup(fileno(host));
        gzFile stream = nullptr;
        if (descriptor >= 0 && lseek(descriptor, 0, SEEK_SET) == 0) stream = gzdopen(descriptor, "rb");
        if (stream) {
            file = ReadGzip(stream, path);
            gzclose(stream);
            done = true;
        } else if (descriptor >= 0) {
            close(descriptor);
        }
    }
    if (!done) file = ReadPlain(host, path);
    fclose(host);
    return file;
}

// Grows the image to newSize, zero-filling the new bytes; capacity doubles so that many small
// growths stay linear.
bool GrowImage(MemoryFile* file, uint64_t newSize, uint64_t* capacity) {
    if (newSize <= file->size) return true;
    if (newSize > kMaxGameFileSize) return false;
    if (newSize > *capacity) {
        uint64_t grown = *capacity * 2 > newSize ? *capacity * 2 : newSize;
        if (grown > kMaxGameFileSize) grown = kMaxGameFileSize;
        uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(grown));
        if (!data) return false;
        memcpy(data, file->data, file->size);
        free(file->data);
        file->data = data;
        *capacity = grown;
    }
    memset(file->data + file->size, 0, newSize - file->size);
    file->size = newSize;
    return true;
}

bool ReadBigEndian(FILE* patch, int byteCount, uint32_t* value) {
    uint8_t bytes[3];
    if (fread(bytes, 1, static_cast<size_t>(byteCount), patch) != static_cast<size_t>(byteCount)) return false;
    *value = 0;
    for (int i = 0; i < byteCount; ++i) *value = (*value << 8) | bytes[i];
    return true;
}

}  // namespace

void ApplyIpsPatch(MemoryFile* file, FILE* patch) {
    PrintMessage("%s", Translate(" Applying IPS...\n"));
    char magic[5];
    if (fread(magic, 1, 5, patch) != 5 || memcmp(magic, "PATCH", 5) != 0) {
        fclose(patch);
        return;
    }
    uint64_t capacity = file->size;
    std::vector<uint8_t> record;
    for (int count = 0;; ++count) {
        uint8_t offsetBytes[3];
        if (fread(offsetBytes, 1, 3, patch) != 3) break;
        // An offset of 0x454F46 reads as the end marker: such a record cannot be expressed.
        if (memcmp(offsetBytes, "EOF", 3) == 0) {
            PrintMessage(Translate(" IPS EOF:  Did %d patches\n\n"), count);
            fclose(patch);
            return;
        }
        uint32_t offset = (offsetBytes[0] << 16) | (offsetBytes[1] << 8) | offsetBytes[2];
        uint32_t length;
        if (!ReadBigEndian(patch, 2, &length)) break;
        if (length) {
            record.resize(length);
            if (fread(record.data(), 1, length, patch) != length) break;
            if (!GrowImage(file, uint64_t{offset} + length, &capacity)) {
                PrintMessage(Translate("  Oops.  IPS patch %d(type normal) goes beyond end of file.  Could not "
                                       "allocate memory.\n"),
                             count);
                fclose(patch);
                return;
            }
            memcpy(file->data + offset, record.data(), length);
        } else {
            uint32_t run, value;
            if (!ReadBigEndian(patch, 2, &run) || !ReadBigEndian(patch, 1, &value)) break;
            if (!GrowImage(file, uint64_t{offset} + run, &capacity)) {
                PrintMessage(Translate("  Oops.  IPS patch %d(type RLE) goes beyond end of file.  Could not "
                                       "allocate memory.\n"),
                             count);
                fclose(patch);
                return;
            }
            memset(file->data + offset, static_cast<int>(value), run);
        }
    }
    PrintMessage("%s", Translate(" Hard IPS end!\n"));
    fclose(patch);
}

MemoryFile* OpenMemoryFile(const char* path, const char* patchPath, const char* mode) {
    FILE* patch = nullptr;
    if (patchPath && strchr(mode, 'r')) patch = fopen(patchPath, "rb");

    // Directories and FIFOs are no games, and opening a FIFO would wait for a writer.
    struct stat status;
    MemoryFile* file = nullptr;
    if (stat(path, &status) == 0 && S_ISREG(status.st_mode)) {
        if (unzFile zip = unzOpen64(path))
            file = OpenZip(zip, path);
        else
            file = OpenHostFile(path, mode);
    }

    if (patch) {
        if (file)
            ApplyIpsPatch(file, patch);
        else
            fclose(patch);
    }
    return file;
}

void CloseMemoryFile(MemoryFile* file) {
    if (!file) return;
    free(file->data);
    free(file);
}

uint64_t MemoryFileRead(MemoryFile* file, void* destination, uint64_t itemSize, uint64_t itemCount) {
    if (itemSize == 0) return 0;
    uint64_t remaining = file->size - file->position;
    uint64_t wanted;
    if (!__builtin_mul_overflow(itemSize, itemCount, &wanted) && wanted <= remaining) {
        if (wanted) memcpy(destination, file->data + file->position, wanted);
        file->position += wanted;
        return itemCount;
    }
    if (remaining) memcpy(destination, file->data + file->position, remaining);
    file->position = file->size;
    return remaining / itemSize;
}

int MemoryFileReadByte(MemoryFile* file) {
    if (file->position >= file->size) return -1;
    return file->data[file->position++];
}

int MemoryFileRead4(MemoryFile* file, uint8_t* destination) {
    if (file->size - file->position < 4) return 0;
    memcpy(destination, file->data + file->position, 4);
    file->position += 4;
    return 1;
}

int MemoryFileSeek(MemoryFile* file, int64_t offset, int origin) {
    switch (origin) {
        case 0:
            if (offset < 0 || static_cast<uint64_t>(offset) >= file->size) return -1;
            file->position = static_cast<uint64_t>(offset);
            return 0;
        case 1:
            if (offset < 0 ? static_cast<uint64_t>(-(offset + 1)) + 1 > file->position
                           : static_cast<uint64_t>(offset) > file->size - file->position)
                return -1;
            file->position += static_cast<uint64_t>(offset);
            return 0;
        default: return 0;
    }
}
