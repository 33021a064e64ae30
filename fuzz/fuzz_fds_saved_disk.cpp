// Feeds the input to the reader of the modified-disk file: alone, where whole headerless sides
// must come back byte for byte, and as the saved disk of a fixed one-side disk through the whole
// load, which takes it only with one side, keeps the game file's digest, and writes it back at
// close.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/machine.h"
#include "fds_fuzz_support.h"
#include "media/fds.h"
#include "media/game_path.h"
#include "media/memory_file.h"

namespace {

std::vector<uint8_t> fixedDisk;
uint8_t fixedDigest[16];

void CheckReader(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);  // the reader takes a writable buffer
    MemoryFile file{bytes.data(), bytes.size(), 0};
    Fds::DiskImage image;
    int result = ReadDiskImage(&file, &image, true);
    if (result != 1) {
        if (image.sideCount != 0) abort();
        return;
    }
    if (image.sideCount < 1 || image.sideCount > Fds::kMaxSides) abort();
    bool headered = size >= 4 && memcmp(data, "FDS\x1A", 4) == 0;
    size_t start = headered ? Fds::kHeaderSize : 0;
    for (int i = 0; i < image.sideCount; ++i) {
        // A saved disk is never cut short: every side is whole in the file.
        if (!image.sides[i] || start + (i + 1) * Fds::kSideSize > size) abort();
        if (memcmp(image.sides[i], data + start + i * Fds::kSideSize, Fds::kSideSize) != 0) abort();
    }
    FreeDiskImage(&image);
}

void CheckLoad(const uint8_t* data, size_t size) {
    std::string path = fds_fuzz::StartGame();
    memcpy(gameInfo->md5, fixedDigest, sizeof fixedDigest);
    std::string saved = ComposePath(kPathDiskSave, 0, nullptr);
    fds_fuzz::WriteFile(saved, data, size);
    std::vector<uint8_t> disk = fixedDisk;
    MemoryFile file{disk.data(), disk.size(), 0};
    if (FdsLoad(&file, path.c_str()) != 1) {
        fds_fuzz::DropGame();
        return;
    }
    if (Fds::fds.sideCount != 1 || !Fds::fds.diskWritten) abort();
    if (memcmp(gameInfo->md5, fixedDigest, sizeof fixedDigest) != 0) abort();
    std::vector<uint8_t> side(Fds::fds.sides[0], Fds::fds.sides[0] + Fds::kSideSize);
    UnloadGame();
    // Written back whole, under the same name.
    FILE* back = fopen(saved.c_str(), "rb");
    if (!back) abort();
    std::vector<uint8_t> bytes(Fds::kSideSize + 1);
    size_t got = fread(bytes.data(), 1, bytes.size(), back);
    fclose(back);
    if (got != Fds::kSideSize || memcmp(bytes.data(), side.data(), Fds::kSideSize) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fds_fuzz::Initialize("fuzz_fds_saved_disk");
    fixedDisk = fds_fuzz::FixedDisk(1);
    fds_fuzz::DigestOf(fixedDisk, fixedDigest);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckReader(data, size);
    CheckLoad(data, size);
    return 0;
}
