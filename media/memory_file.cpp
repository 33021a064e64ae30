/*
 * Loads a whole game image into memory and serves reads and seeks from that copy. OpenMemoryFile
 * lets the file's content pick the route: a known image signature is read plainly, otherwise a zip
 * member or a gzip stream is unpacked, and whatever is left is read as it stands. An IPS patch, if
 * there is one, is then applied to the copy. Failures and hints go through an Opening, and
 * CloseMemoryFile frees both the image and its handle.
 */
#include "media/memory_file.h"

#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "core/file_io.h"
#include "core/log.h"

namespace {

// No NES, FDS or NSF image comes near this; anything bigger is a bomb or a wrong file.
constexpr uint64_t kMaxGameFileSize = 64ull << 20;
constexpr unsigned kGzipBlock = 64 * 1024;
constexpr size_t kZipNameSize = 512;
constexpr size_t kSignatureBytes = 16;  // the raw disk side's "\x01*NINTENDO-HVC*" is the longest

// Takes over data, which must come from the malloc family, and frees it even when the handle
// cannot be allocated, so callers never clean up after this call.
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

// One opening: where reasons go. With a report the caller tells them; without one the loud
// ones are logged here, as they always were.
struct Opening {
    const char* path;
    MemoryFileReport* report;

    // The first reason wins: when a gzip stream is refused as too large, the general reason that
    // ReadGzip gives afterwards does not replace it.
    void Refuse(const char* reason, bool loud) const {
        if (report) {
            if (report->failure.empty()) report->failure = reason;
        } else if (loud) {
            PrintError("\"%s\": %s.", path, reason);
        }
    }
    void RefuseTooLarge() const {
        if (report)
            Refuse(Translate("the file is larger than 64 MiB, too large for a game"), true);
        else
            PrintError(Translate("\"%s\" is too large (over %d MiB); refusing to load it."), path,
                       static_cast<int>(kMaxGameFileSize >> 20));
    }
    // Unlike a refusal, a hint goes with a file that may still open, and a later hint replaces an
    // earlier one.
    void Hint(const char* hint) const {
        if (report) report->unrecognisedHint = hint;
    }
};

// The length test keeps the comparison from starting before the text. For "GAME.NES" and ".nes" it
// starts at index 4.
bool EndsWithNoCase(const char* text, size_t length, const char* suffix) {
    size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcasecmp(text + length - suffixLength, suffix) == 0;
}

bool IsGameMemberName(const char* name) {
    static const char* const kFourCharacterSuffixes[] = {".nes", ".fds", ".nsf", ".unf", ".nez"};
    size_t length = strlen(name);
    // A bare ".nes" of four characters counts as a match; ".unif" has five, hence the separate
    // test below.
    if (length > 3)
        for (const char* suffix : kFourCharacterSuffixes)
            if (EndsWithNoCase(name, length, suffix)) return true;
    return length > 4 && EndsWithNoCase(name, length, ".unif");
}

// Picks the first member with a game extension, or the first member when none has one.
bool ChooseZipMember(unzFile zip, const Opening& opening) {
    if (unzGoToFirstFile(zip) != UNZ_OK) {
        opening.Refuse(Translate("the zip archive holds no game image"), false);
        return false;
    }
    char name[kZipNameSize] = {};
    for (int status = UNZ_OK; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        // minizip only terminates names shorter than the buffer it is told about.
        if (unzGetCurrentFileInfo64(zip, &info, name, kZipNameSize - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        // Covers a name that fills all 511 bytes offered to minizip. A longer name is cut there
        // and may lose its extension.
        name[kZipNameSize - 1] = 0;
        // Returning here leaves the archive positioned on this member, which is the one
        // ReadZipMember reads.
        if (IsGameMemberName(name)) return true;
    }
    // The first member may still be an image under another name, so this is only a hint and the
    // loaders decide.
    opening.Hint(Translate("the zip archive holds no game image"));
    return unzGoToFirstFile(zip) == UNZ_OK;
}

// Reads the chosen member whole; its stored size, its byte count and its CRC must all agree.
MemoryFile* ReadZipMember(unzFile zip, const Opening& opening) {
    const char* damaged = Translate("the zip member is damaged or its size is wrong");
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        opening.Refuse(damaged, false);
        return nullptr;
    }
    // Checked before allocating, so a huge stated size never reaches CheckedAlloc.
    if (info.uncompressed_size > kMaxGameFileSize) {
        opening.RefuseTooLarge();
        return nullptr;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        opening.Refuse(damaged, false);
        return nullptr;
    }
    uint64_t size = info.uncompressed_size;
    uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!data) {
        unzCloseCurrentFile(zip);
        opening.Refuse(strerror(ENOMEM), false);
        return nullptr;
    }
    uint64_t got = 0;
    // minizip may deliver less than asked, hence the loop. An error or an early end leaves got
    // below size and is caught after closing.
    while (got < size) {
        int count = unzReadCurrentFile(zip, data + got, static_cast<unsigned>(size - got));
        if (count <= 0) break;
        got += static_cast<uint64_t>(count);
    }
    // One byte past the stated size tells a member longer than its directory entry claims.
    uint8_t extra;
    bool longer = got == size && unzReadCurrentFile(zip, &extra, 1) > 0;
    // For a member that was read to its end, closing is where minizip reports a CRC mismatch, so
    // this result must be checked.
    int closed = unzCloseCurrentFile(zip);
    if (got != size || longer || closed != UNZ_OK) {
        opening.Refuse(damaged, true);
        free(data);
        return nullptr;
    }
    return NewMemoryFile(data, size);
}

// minizip reads the archive through the descriptor already opened and checked, never by name.
voidpf OpenSameDescriptor(voidpf opaque, const void*, int) {
    // The duplicate gives minizip a descriptor of its own to close, so the caller can close its
    // own stream while the archive stays open.
    int descriptor = dup(*static_cast<int*>(opaque));
    if (descriptor < 0) return nullptr;
    FILE* stream = fdopen(descriptor, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!stream) close(descriptor);
    return stream;
}

// Only the opening function is replaced; minizip's stdio functions work on the FILE that
// OpenSameDescriptor returns. The descriptor is passed by address, so the variable must still
// exist when minizip opens the archive.
unzFile OpenZipOnDescriptor(int* descriptor, const char* path) {
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenSameDescriptor;
    functions.opaque = descriptor;
    return unzOpen2_64(path, &functions);
}

// Closes the archive whether or not a member could be read.
MemoryFile* OpenZip(unzFile zip, const Opening& opening) {
    MemoryFile* file = ChooseZipMember(zip, opening) ? ReadZipMember(zip, opening) : nullptr;
    unzClose(zip);
    return file;
}

bool GzipFailed(gzFile stream) {
    int error = Z_OK;
    gzerror(stream, &error);
    return error != Z_OK && error != Z_STREAM_END;
}

// Counts the stream first so the image is allocated once, at its true size.
MemoryFile* ReadGzipStream(gzFile stream, const Opening& opening) {
    std::vector<uint8_t> block(kGzipBlock);
    uint64_t size = 0;
    for (;;) {
        int count = gzread(stream, block.data(), kGzipBlock);
        // A stream that is cut short can still hand out its last bytes, so the error state is
        // checked as well as the count.
        if (count < 0 || GzipFailed(stream)) return nullptr;
        if (count == 0) break;
        size += static_cast<uint64_t>(count);
        // Tested within the loop, so an oversized stream is abandoned at most one block past the
        // limit with only that block in memory.
        if (size > kMaxGameFileSize) {
            opening.RefuseTooLarge();
            return nullptr;
        }
    }
    // Rewinding makes zlib unpack the stream a second time, now straight into the image.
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

MemoryFile* ReadGzip(gzFile stream, const Opening& opening) {
    MemoryFile* file = ReadGzipStream(stream, opening);
    // Loud only for a stream error. An oversized stream has been reported already, and without a
    // report this call then stays silent.
    if (!file)
        opening.Refuse(GzipFailed(stream) ? Translate("the gzip stream is damaged or cut short")
                                          : Translate("the gzip stream cannot be read"),
                       GzipFailed(stream));
    return file;
}

MemoryFile* ReadPlain(FILE* host, const Opening& opening) {
    auto fail = [&](int error) -> MemoryFile* {
        opening.Refuse(strerror(error), false);
        return nullptr;
    };
    if (fseek(host, 0, SEEK_END) != 0) return fail(errno);
    long end = ftell(host);
    if (end < 0 || fseek(host, 0, SEEK_SET) != 0) return fail(errno);
    uint64_t size = static_cast<uint64_t>(end);
    if (size > kMaxGameFileSize) {
        opening.RefuseTooLarge();
        return nullptr;
    }
    uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!data) return fail(ENOMEM);
    if (fread(data, 1, size, host) != size || ferror(host)) {
        free(data);
        // A short read need not set errno, so EIO stands in when it is 0.
        return fail(errno ? errno : EIO);
    }
    return NewMemoryFile(data, size);
}

// The first bytes of every image the loaders take. Such a file is read as it is, even when it
// carries a zip archive after its data.
bool HasGameSignature(const uint8_t* bytes, size_t length) {
    static const struct {
        const char* bytes;
        size_t length;
    } kSignatures[] = {
        {"NES\x1A", 4}, {"UNIF", 4}, {"FDS\x1A", 4}, {"\x01*NINTENDO-HVC*", 15}, {"NESM\x1A", 5}, {"NSFE", 4},
    };
    // A file shorter than a signature cannot match it, and the length test keeps bytes that were
    // never read out of the comparison.
    for (const auto& signature : kSignatures)
        if (length >= signature.length && memcmp(bytes, signature.bytes, signature.length) == 0) return true;
    return false;
}

enum class ZipLook { kNone, kArchive, kEmptyArchive };

// A zip starts with a local header, or (self-extracting and other prefixed archives) ends with
// its end-of-central-directory record: 22 bytes, the entry count at 10, a comment of up to 65535.
ZipLook LookForZip(FILE* host, const uint8_t* head, size_t headLength) {
    bool localHeader = headLength >= 4 && memcmp(head, "PK\3\4", 4) == 0;
    ZipLook found = localHeader ? ZipLook::kArchive : ZipLook::kNone;
    constexpr long kTail = 22 + 65535;
    if (fseek(host, 0, SEEK_END) != 0) return found;
    long size = ftell(host);
    // Too short for an end record, so the local header alone decides.
    if (size < 22) return found;
    long start = size > kTail ? size - kTail : 0;
    std::vector<uint8_t> tail(static_cast<size_t>(size - start));
    if (fseek(host, start, SEEK_SET) != 0 || fread(tail.data(), 1, tail.size(), host) != tail.size()) return found;
    // Starts at the last place where 22 bytes still fit and walks backwards, so the record nearest
    // the end counts. That also keeps the reads at i + 10 and i + 11 inside the buffer.
    for (size_t i = tail.size() - 22 + 1; i-- > 0;)
        if (memcmp(&tail[i], "PK\5\6", 4) == 0)
            return tail[i + 10] | tail[i + 11] ? ZipLook::kArchive : ZipLook::kEmptyArchive;
    return found;
}

// The checks run from the most to the least specific, and each fallback continues on the same open
// file. If minizip or zlib cannot open it, the plain read still follows, and a hint records what
// the file looked like.
MemoryFile* OpenHostFile(const Opening& opening) {
    std::string reason;
    FILE* host = OpenRegularFile(opening.path, &reason);
    if (!host) {
        opening.Refuse(reason.c_str(), false);
        return nullptr;
    }
    uint8_t head[kSignatureBytes] = {};
    size_t headLength = fread(head, 1, sizeof head, host);
    if (ferror(host)) {
        opening.Refuse(strerror(errno ? errno : EIO), false);
        fclose(host);
        return nullptr;
    }
    // A known signature rules out both unpacking routes, even if a zip archive follows the image
    // data.
    bool game = HasGameSignature(head, headLength);
    int descriptor = fileno(host);
    ZipLook zipLook = game ? ZipLook::kNone : LookForZip(host, head, headLength);
    if (zipLook != ZipLook::kNone) {
        if (unzFile zip = OpenZipOnDescriptor(&descriptor, opening.path)) {
            // minizip holds its own duplicate, so the host stream is no longer needed.
            fclose(host);
            return OpenZip(zip, opening);
        }
    }
    bool gzipMagic = headLength >= 2 && head[0] == 0x1F && head[1] == 0x8B;
    // The third byte, 8, is gzip's code for deflate; without it the file is read plainly.
    if (!game && gzipMagic && headLength >= 3 && head[2] == 0x08) {
        int copy = dup(descriptor);
        gzFile stream = nullptr;
        // A duplicate shares its file offset with the original, and the checks above have moved
        // it, so it is set back to the start. Once gzdopen succeeds, gzclose closes the copy.
        if (copy >= 0 && lseek(copy, 0, SEEK_SET) == 0) stream = gzdopen(copy, "rb");
        if (stream) {
            MemoryFile* file = ReadGzip(stream, opening);
            gzclose(stream);
            fclose(host);
            return file;
        }
        // zlib did not take the descriptor over, so it is still ours to close.
        if (copy >= 0) close(copy);
    }
    MemoryFile* file = ReadPlain(host, opening);
    fclose(host);
    if (file && file->size == 0)
        opening.Hint(Translate("the file is empty"));
    else if (file && zipLook == ZipLook::kEmptyArchive)
        opening.Hint(Translate("the zip archive holds no game image"));
    else if (file && zipLook == ZipLook::kArchive)
        opening.Hint(Translate("the zip archive is damaged"));
    else if (file && (gzipMagic || EndsWithNoCase(opening.path, strlen(opening.path), ".gz")))
        opening.Hint(Translate("not a gzip stream"));
    return file;
}

// Grows the image to newSize, zero-filling the new bytes; capacity doubles so that many small
// growths stay linear.
bool GrowImage(MemoryFile* file, uint64_t newSize, uint64_t* capacity) {
    if (newSize <= file->size) return true;
    if (newSize > kMaxGameFileSize) return false;
    if (newSize > *capacity) {
        // Growing a 40,000-byte image by 10 bytes reserves 80,000, and the next small growths need
        // no new buffer. The cap below still leaves room for newSize, which was checked against
        // the same limit.
        uint64_t grown = *capacity * 2 > newSize ? *capacity * 2 : newSize;
        if (grown > kMaxGameFileSize) grown = kMaxGameFileSize;
        uint8_t* data = static_cast<uint8_t*>(CheckedAlloc(grown));
        // The old buffer has not been touched yet, so a failed growth leaves the image as it was.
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

// byteCount may be at most 3, the size of the buffer. Bytes 01 02 give 258.
bool ReadBigEndian(FILE* patch, int byteCount, uint32_t* value) {
    uint8_t bytes[3];
    if (fread(bytes, 1, static_cast<size_t>(byteCount), patch) != static_cast<size_t>(byteCount)) return false;
    *value = 0;
    for (int i = 0; i < byteCount; ++i) *value = (*value << 8) | bytes[i];
    return true;
}

}  // namespace

// Takes over the patch stream and closes it on every way out. Records are applied one by one, so
// those before a failure stay in the image.
void ApplyIpsPatch(MemoryFile* file, FILE* patch) {
    PrintMessage("%s", Translate(" Applying IPS...\n"));
    char magic[5];
    if (fread(magic, 1, 5, patch) != 5 || memcmp(magic, "PATCH", 5) != 0) {
        fclose(patch);
        return;
    }
    // The image's buffer starts out exactly full, so the first record reaching past its end forces
    // a new one.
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
        // Bytes 00 80 10 give offset 0x8010, or 32784, counted from the start of the image, header
        // included.
        uint32_t offset = (offsetBytes[0] << 16) | (offsetBytes[1] << 8) | offsetBytes[2];
        uint32_t length;
        if (!ReadBigEndian(patch, 2, &length)) break;
        if (length) {
            // The record is read whole before the image changes, so a patch that ends inside it
            // leaves no half-written record.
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
            // A length of 0 marks a run: a two-byte count and then the one byte to repeat.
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
    // Reached when the patch ends before its end marker.
    PrintMessage("%s", Translate(" Hard IPS end!\n"));
    fclose(patch);
}

MemoryFile* OpenMemoryFile(const char* path, const char* patchPath, const char* mode, MemoryFileReport* report) {
    // Games and patches are only read; a FIFO or a directory in either place is refused unopened.
    FILE* patch = patchPath && strchr(mode, 'r') ? OpenSideFile(patchPath) : nullptr;
    MemoryFile* file = OpenHostFile(Opening{path, report});
    if (patch) {
        // ApplyIpsPatch closes the patch itself; without an image it has to be closed here.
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

// Counts whole items as fread does. With 10 bytes left, asking for 3 items of 4 copies all 10,
// moves to the end and returns 2.
uint64_t MemoryFileRead(MemoryFile* file, void* destination, uint64_t itemSize, uint64_t itemCount) {
    if (itemSize == 0) return 0;
    // Cannot wrap below zero, because reads and seeks keep position at or below size.
    uint64_t remaining = file->size - file->position;
    uint64_t wanted;
    // A product too large for 64 bits is treated like a request beyond the end.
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

// All or nothing: with fewer than 4 bytes left it returns 0 and the position does not move.
int MemoryFileRead4(MemoryFile* file, uint8_t* destination) {
    if (file->size - file->position < 4) return 0;
    memcpy(destination, file->data + file->position, 4);
    file->position += 4;
    return 1;
}

int MemoryFileSeek(MemoryFile* file, int64_t offset, int origin) {
    switch (origin) {
        case 0:
            // An absolute seek must land on an existing byte, so an offset equal to the size is
            // refused; a relative seek may stop exactly at the end.
            if (offset < 0 || static_cast<uint64_t>(offset) >= file->size) return -1;
            file->position = static_cast<uint64_t>(offset);
            return 0;
        case 1:
            // Adding 1 before negating gives the distance without overflow even for the smallest
            // int64_t.
            if (offset < 0 ? static_cast<uint64_t>(-(offset + 1)) + 1 > file->position
                           : static_cast<uint64_t>(offset) > file->size - file->position)
                return -1;
            // A negative offset wraps as unsigned and the sum wraps back: position 10 with offset
            // -4 gives 6.
            file->position += static_cast<uint64_t>(offset);
            return 0;
        default: return 0;
    }
}
