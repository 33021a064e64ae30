// Opens the input as a game file: as a zip archive, a gzip stream or a plain file, whichever
// it looks like (a game image's signature first means plain). Then walks it with every read call and checks the
// position stays in bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/memory_file.h"

namespace {

std::string TemporaryDirectory() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

void Check(bool condition) {
    if (!condition) abort();
}

void Walk(MemoryFile* file) {
    uint64_t size = MemoryFileSize(file);
    uint8_t buffer[16];
    Check(MemoryFileRead4(file, buffer) == (size >= 4 ? 1 : 0));
    Check(MemoryFileSeek(file, static_cast<int64_t>(size), 0) == -1);
    Check(MemoryFileSeek(file, 0, 1) == 0);
    if (size) Check(MemoryFileSeek(file, static_cast<int64_t>(size - 1), 0) == 0);
    Check(MemoryFileSeek(file, 2, 1) == -1);
    Check(MemoryFileSeek(file, -static_cast<int64_t>(file->position), 1) == 0 && file->position == 0);
    uint64_t total = 0;
    for (;;) {
        uint64_t got = MemoryFileRead(file, buffer, 3, 5);
        total += got * 3;
        Check(file->position <= size);
        if (got < 5) break;
    }
    Check(total <= size && size - total < 15);
    Check(MemoryFileReadByte(file) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are printed on the console; thousands a second only slow the run.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = TemporaryDirectory() + "/fuzz_memory_file-XXXXXX";
    int descriptor = mkstemp(path.data());
    if (descriptor < 0) return 0;
    bool written = write(descriptor, data, size) == static_cast<ssize_t>(size);
    close(descriptor);
    if (written) {
        MemoryFile* file = OpenMemoryFile(path.c_str(), nullptr, "rb");
        // Without a gzip header or a zip end record the bytes come back as they are, and so they do
        // after a game image's signature, whatever follows it.
        static const uint8_t kGzip[3] = {0x1F, 0x8B, 0x08};
        bool gzip = size >= 3 && memcmp(data, kGzip, 3) == 0;
        bool zip = memmem(data, size, "PK\5\6", 4) || memmem(data, size, "PK\6\7", 4);
        bool game = size >= 4 && (memcmp(data, "NES\x1A", 4) == 0 || memcmp(data, "UNIF", 4) == 0 ||
                                  memcmp(data, "NSFE", 4) == 0 || memcmp(data, "FDS\x1A", 4) == 0);
        if (game || (!gzip && !zip))
            Check(file && file->size == size && (size == 0 || memcmp(file->data, data, size) == 0));
        if (file) Walk(file);
        CloseMemoryFile(file);
    }
    unlink(path.c_str());
    return 0;
}
