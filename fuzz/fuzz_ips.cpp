// Applies the input as an IPS patch to a small image and compares the result with a plain
// reading of the format: records until "EOF" or a cut record, growth zero-filled.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "media/memory_file.h"

namespace {

constexpr size_t kImageSize = 64;

void Check(bool condition) {
    if (!condition) abort();
}

// Serves as the reference result. The image comes in by value, so growing and patching it leaves
// the caller's bytes alone, and a patch without the "PATCH" signature returns it unchanged.
std::vector<uint8_t> Expected(std::vector<uint8_t> image, const uint8_t* patch, size_t size) {
    if (size < 5 || memcmp(patch, "PATCH", 5) != 0) return image;
    size_t at = 5;
    auto take = [&](size_t count, uint32_t* value) {
        // Since at never passes size, this subtraction cannot wrap; a failed take leaves at where
        // it was.
        if (size - at < count) return false;
        *value = 0;
        for (size_t i = 0; i < count; ++i) *value = (*value << 8) | patch[at + i];
        at += count;
        return true;
    };
    for (;;) {
        uint32_t offset, length;
        // 0x454F46 is "EOF" read as a big-endian offset, so no record can start at that offset.
        if (!take(3, &offset) || offset == 0x454F46 || !take(2, &length)) break;
        if (length) {
            // A literal record cut short is dropped whole, before it can grow the image.
            if (size - at < length) break;
            if (offset + length > image.size()) image.resize(offset + length, 0);
            memcpy(image.data() + offset, patch + at, length);
            at += length;
        } else {
            uint32_t run, value;
            if (!take(2, &run) || !take(1, &value)) break;
            // A run of 0 still grows the image: offset 100 with run 0 takes 64 bytes to 100, the
            // new ones zero.
            if (offset + run > image.size()) image.resize(offset + run, 0);
            memset(image.data() + offset, static_cast<int>(value), run);
        }
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen wants at least one byte
    std::vector<uint8_t> patchBytes(data, data + size);
    FILE* patch = fmemopen(patchBytes.data(), patchBytes.size(), "rb");
    if (!patch) return 0;

    MemoryFile* file = static_cast<MemoryFile*>(AllocOrExit(sizeof(MemoryFile)));
    file->data = static_cast<uint8_t*>(AllocOrExit(kImageSize));
    for (size_t i = 0; i < kImageSize; ++i) file->data[i] = static_cast<uint8_t>(i);
    file->size = kImageSize;
    file->position = 0;

    // Has to be worked out before the patch is applied, which changes file->data.
    std::vector<uint8_t> expected = Expected(std::vector<uint8_t>(file->data, file->data + kImageSize), data, size);
    ApplyIpsPatch(file, patch);  // closes the patch
    // Sizes are compared first, so memcmp stays within both buffers.
    Check(file->size == expected.size() && memcmp(file->data, expected.data(), expected.size()) == 0);
    CloseMemoryFile(file);
    return 0;
}
