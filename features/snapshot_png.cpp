/*
 * Turns a picture of palette indexes into a PNG file, with zlib doing the compression and the
 * checksums. The rows are gathered and compressed completely in memory, so running out of memory
 * or failing to compress is noticed before the output file is created. The chunks then pass in
 * their required order through one AtomicFile, and the picture counts as saved only once Commit
 * succeeds.
 */
#include "features/snapshot_png.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/file_io.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourTypeIndexed = 3;
constexpr uint8_t kFilterNone = 0;

// PNG stores integers with the highest byte first: 256 becomes 00 00 01 00.
void StoreBE32(uint8_t* buffer, uint32_t value) {
    buffer[0] = static_cast<uint8_t>(value >> 24);
    buffer[1] = static_cast<uint8_t>(value >> 16);
    buffer[2] = static_cast<uint8_t>(value >> 8);
    buffer[3] = static_cast<uint8_t>(value);
}

// Length, type, data, then the CRC-32 of type and data.
bool WriteChunk(AtomicFile& file, const char type[4], const uint8_t* data, uint32_t size) {
    uint8_t header[8];
    StoreBE32(header, size);
    memcpy(header + 4, type, 4);
    // With a null buffer zlib returns the starting value of a CRC.
    uLong crc = crc32(0, Z_NULL, 0);
    crc = crc32(crc, header + 4, 4);
    // Skipped for the empty IEND chunk, because a null buffer would make zlib return the starting
    // value and lose the CRC of the type.
    if (size) crc = crc32_z(crc, data, size);
    uint8_t trailer[4];
    StoreBE32(trailer, static_cast<uint32_t>(crc));
    return file.Write(header, sizeof header) && (!size || file.Write(data, size)) &&
           file.Write(trailer, sizeof trailer);
}

}  // namespace

bool WriteIndexedPng(const char* path, const uint8_t* pixels, int width, int height, int stride,
                     const uint8_t palette[256 * 3], std::string* reason) {
    auto fail = [reason](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (!path || !*path || !pixels || !palette) return fail("no file or no picture");
    // An int never exceeds PNG's limit of 2^31-1 per side.
    if (width <= 0 || height <= 0 || stride < width) return fail("no picture of that size");

    // Every row: filter byte 0, then the row's index bytes as they are.
    size_t rowBytes = static_cast<size_t>(width) + 1;
    // A picture of 256 by 224 needs 257 * 224 = 57568 bytes.
    size_t rawSize = rowBytes * static_cast<size_t>(height);
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[rawSize]);
    if (!raw) return fail(strerror(ENOMEM));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = raw.get() + static_cast<size_t>(y) * rowBytes;
        row[0] = kFilterNone;
        // Only `width` bytes are taken from each row; any padding up to the stride is left out.
        memcpy(row + 1, pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), static_cast<size_t>(width));
    }
    // The worst-case size, so the buffer cannot be too small; compress then replaces packedSize
    // with the length really used.
    uLongf packedSize = compressBound(rawSize);
    if (packedSize > 0xFFFFFFFFu) return fail("the picture is too large");  // one IDAT chunk holds 2^32-1 bytes
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[packedSize]);
    if (!packed || compress(packed.get(), &packedSize, raw.get(), rawSize) != Z_OK)
        return fail("the picture cannot be compressed");
    raw.reset();

    uint8_t header[13];
    StoreBE32(header, static_cast<uint32_t>(width));
    StoreBE32(header + 4, static_cast<uint32_t>(height));
    header[8] = kBitDepth;
    header[9] = kColourTypeIndexed;
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering, the only method
    header[12] = 0;  // not interlaced

    AtomicFile file(path);
    bool written = file.Write(kPngSignature, sizeof kPngSignature) && WriteChunk(file, "IHDR", header, 13) &&
                   WriteChunk(file, "PLTE", palette, 256 * 3) &&
                   WriteChunk(file, "IDAT", packed.get(), static_cast<uint32_t>(packedSize)) &&
                   WriteChunk(file, "IEND", nullptr, 0);
    // The && chain stops at the first failed write, so Commit is reached only with every chunk
    // written.
    if (written && file.Commit()) return true;
    return fail(file.FailureReason());
}
