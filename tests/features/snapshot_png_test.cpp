/*
 * Writes indexed pictures with WriteIndexedPng and reads the files back with a small PNG decoder
 * of its own, so the writer is judged by the bytes on disk. MakePicture and MakePalette supply
 * known input, DecodePng walks the chunks and inflates the rows, and ExpectDecodesTo compares the
 * result with that input. Where libpng is available it reads the same files as a second opinion.
 * The remaining tests cover refused arguments and writes cut short through FailAtomicWritesAfter,
 * which is put back to -1 after each attempt so that later writes run unhindered.
 */
#include "features/snapshot_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "test_support.h"

#ifdef KESTALUNE_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores integers high byte first. The top byte is widened before its shift because 0x80 or
// more moved up by 24 would reach the sign bit of an int. The bytes 00 00 01 2C give 300.
uint32_t LoadBE32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

// What an independent reading of the file finds; error is empty when the file is a good PNG.
struct DecodedPng {
    std::string error;
    std::vector<std::string> chunkTypes;
    uint32_t width = 0, height = 0;
    // A byte from the file cannot be -1, so a file without IHDR fails the comparisons with 0
    // instead of passing by default.
    int bitDepth = -1, colourType = -1, compression = -1, filter = -1, interlace = -1;
    Bytes palette;
    Bytes scanlines;  // inflated IDAT: per row the filter byte, then the row
};

// Stops at the first fault and returns with error set; the other fields then hold what had been
// read up to that point. The order of the chunks is not judged here but recorded in chunkTypes for
// the caller.
DecodedPng DecodePng(const Bytes& file) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    DecodedPng png;
    if (file.size() < 8 || memcmp(file.data(), kSignature, 8) != 0) {
        png.error = "no PNG signature";
        return png;
    }
    Bytes compressed;
    size_t at = 8;
    bool ended = false;
    while (at < file.size()) {
        if (ended) {
            png.error = "bytes after IEND";
            return png;
        }
        // Even a chunk without data takes 12 bytes: length, type and CRC at 4 bytes each.
        if (file.size() - at < 12) {
            png.error = "truncated chunk header";
            return png;
        }
        uint32_t length = LoadBE32(&file[at]);
        // The check above keeps this subtraction from going below zero. Adding length to at
        // instead could wrap where size_t has 32 bits.
        if (file.size() - at - 12 < length) {
            png.error = "chunk runs past the end of the file";
            return png;
        }
        std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        uint32_t storedCrc = LoadBE32(data + length);
        // The CRC covers type and data but not the length field, hence the start at offset 4 and
        // the 4 extra bytes. The inner call yields zlib's starting value.
        uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), &file[at + 4], length + 4));
        if (crc != storedCrc) {
            png.error = "bad CRC in chunk " + type;
            return png;
        }
        png.chunkTypes.push_back(type);
        if (type == "IHDR") {
            if (length != 13) {
                png.error = "IHDR is not 13 bytes";
                return png;
            }
            png.width = LoadBE32(data);
            png.height = LoadBE32(data + 4);
            png.bitDepth = data[8];
            png.colourType = data[9];
            png.compression = data[10];
            png.filter = data[11];
            png.interlace = data[12];
        } else if (type == "PLTE") {
            png.palette.assign(data, data + length);
        } else if (type == "IDAT") {
            // PNG lets one zlib stream be split over several IDAT chunks at any byte, so the
            // pieces are joined before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + static_cast<size_t>(length);
    }
    if (!ended) {
        png.error = "no IEND";
        return png;
    }
    // One spare byte shows a stream that holds more than the rows.
    size_t expected = (static_cast<size_t>(png.width) + 1) * png.height;
    // At one byte per pixel a 256 x 240 picture needs 257 * 240 = 61680 bytes, and the buffer gets
    // 61681. One byte too many fills the spare and shows in the count; a longer stream ends in a
    // zlib error.
    png.scanlines.resize(expected + 1);
    uLongf got = png.scanlines.size();
    uLong used = compressed.size();
    // Both lengths go in and out: got is the room and then the bytes written, used is the bytes
    // offered and then those consumed. A smaller used means that something follows the zlib
    // stream.
    int status = uncompress2(png.scanlines.data(), &got, compressed.data(), &used);
    if (status != Z_OK || got != expected || used != compressed.size()) {
        png.error = "IDAT does not inflate to exactly the rows (zlib status " + std::to_string(status) + ", " +
                    std::to_string(got) + " of " + std::to_string(expected) + " bytes)";
        return png;
    }
    png.scanlines.resize(expected);
    return png;
}

struct Picture {
    int width, height, stride;
    Bytes pixels;  // stride * height, the padding past width filled with a marker
};

// Needs stride >= width. For 3 x 7 with stride 5 the buffer has 35 bytes, 14 of them 0xEE padding.
// Neighbouring pixels differ in both directions, such as 0 at the origin, 32 to its right and 18
// below it, so shifted or swapped rows show.
Picture MakePicture(int width, int height, int stride) {
    Picture picture{width, height, stride, Bytes(static_cast<size_t>(stride) * height, 0xEE)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels[static_cast<size_t>(y) * stride + x] =
                static_cast<uint8_t>((x * 31 + y * 17 + (x ^ y)) & 0xFF);
    return picture;
}

// The three channels run differently, entry 1 being 1, 254, 84, so swapped channels or a shifted
// entry cannot pass unnoticed.
Bytes MakePalette() {
    Bytes palette(256 * 3);
    for (int i = 0; i < 256; ++i) {
        palette[i * 3] = static_cast<uint8_t>(i);
        palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        palette[i * 3 + 2] = static_cast<uint8_t>(i * 73 + 11);
    }
    return palette;
}

void ExpectDecodesTo(const std::string& path, const Picture& picture, const Bytes& palette) {
    DecodedPng png = DecodePng(test_support::ReadWholeFile(path));
    // This has to come first: after an error the scanlines may be missing. A fatal failure leaves
    // this helper but not the calling test.
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.chunkTypes, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_EQ(png.width, static_cast<uint32_t>(picture.width));
    EXPECT_EQ(png.height, static_cast<uint32_t>(picture.height));
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, 3);
    EXPECT_EQ(png.compression, 0);
    EXPECT_EQ(png.filter, 0);
    EXPECT_EQ(png.interlace, 0);
    EXPECT_EQ(png.palette, palette);
    size_t rowBytes = static_cast<size_t>(picture.width) + 1;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = &png.scanlines[y * rowBytes];
        // Filter type 0 stores a row as it is, which is what permits the direct comparison with
        // the source pixels below.
        ASSERT_EQ(row[0], 0) << "filter byte of row " << y;
        const uint8_t* source = &picture.pixels[static_cast<size_t>(y) * picture.stride];
        ASSERT_TRUE(std::equal(row + 1, row + rowBytes, source)) << "row " << y;
    }
}

#ifdef KESTALUNE_HAVE_LIBPNG
// A second, unrelated decoder: every pixel must come out as its palette colour.
void ExpectLibpngReadsColours(const std::string& path, const Picture& picture, const Bytes& palette) {
    png_image image;
    memset(&image, 0, sizeof image);
    // The simplified libpng interface wants a zeroed structure with its version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    ASSERT_EQ(image.width, static_cast<png_uint_32>(picture.width));
    ASSERT_EQ(image.height, static_cast<png_uint_32>(picture.height));
    // The format is chosen before PNG_IMAGE_SIZE, which computes the buffer size from it. Palette
    // entries are expanded to three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            int index = picture.pixels[static_cast<size_t>(y) * picture.stride + x];
            const uint8_t* got = &rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            ASSERT_TRUE(std::equal(got, got + 3, &palette[index * 3])) << "pixel " << x << "," << y;
        }
}
#endif

TEST(SnapshotPng, WrittenFilesDecodeToTheRowsAndPalette) {
    struct Case {
        int width, height, stride;
    };
    const Case kCases[] = {
        {256, 240, 256},             // the emulated frame
        {1, 1, 1},       {3, 7, 5},  // rows taken from a wider buffer
        {300, 2, 301},   {2048, 40, 4096},
    };
    test_support::TemporaryDirectory folder;
    Bytes palette = MakePalette();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " + std::to_string(c.stride));
        Picture picture = MakePicture(c.width, c.height, c.stride);
        // The name is the same for each case, so from the second one on the write also replaces an
        // existing file.
        std::string path = folder.File("picture.png");
        ASSERT_TRUE(WriteIndexedPng(path.c_str(), picture.pixels.data(), c.width, c.height, c.stride, palette.data()));
        ExpectDecodesTo(path, picture, palette);
#ifdef KESTALUNE_HAVE_LIBPNG
        ExpectLibpngReadsColours(path, picture, palette);
#endif
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

TEST(SnapshotPng, TheDecoderHereNoticesACorruptedByte) {
    test_support::TemporaryDirectory folder;
    Picture picture = MakePicture(16, 16, 16);
    Bytes palette = MakePalette();
    std::string path = folder.File("picture.png");
    ASSERT_TRUE(WriteIndexedPng(path.c_str(), picture.pixels.data(), 16, 16, 16, palette.data()));
    Bytes file = test_support::ReadWholeFile(path);
    ASSERT_EQ(DecodePng(file).error, "");
    // The sum skips the signature, the IHDR chunk (8 + 13 + 4) and the PLTE chunk's length and
    // type. Byte 100 of the palette is the green value of entry 33.
    file[8 + 8 + 13 + 4 + 8 + 100] ^= 0x01;  // inside the PLTE data
    EXPECT_EQ(DecodePng(file).error, "bad CRC in chunk PLTE");
}

TEST(SnapshotPng, BadArgumentsWriteNothing) {
    test_support::TemporaryDirectory folder;
    Picture picture = MakePicture(8, 8, 8);
    Bytes palette = MakePalette();
    std::string path = folder.File("picture.png");
    struct Case {
        const char* what;
        const char* path;
        const uint8_t* pixels;
        int width, height, stride;
        const uint8_t* palette;
    };
    const Case kCases[] = {
        {"no path", nullptr, picture.pixels.data(), 8, 8, 8, palette.data()},
        {"empty path", "", picture.pixels.data(), 8, 8, 8, palette.data()},
        {"no pixels", path.c_str(), nullptr, 8, 8, 8, palette.data()},
        {"no palette", path.c_str(), picture.pixels.data(), 8, 8, 8, nullptr},
        {"zero width", path.c_str(), picture.pixels.data(), 0, 8, 8, palette.data()},
        {"zero height", path.c_str(), picture.pixels.data(), 8, 0, 8, palette.data()},
        {"negative width", path.c_str(), picture.pixels.data(), -8, 8, 8, palette.data()},
        {"stride below width", path.c_str(), picture.pixels.data(), 8, 8, 7, palette.data()},
    };
    for (const Case& c : kCases) {
        EXPECT_FALSE(WriteIndexedPng(c.path, c.pixels, c.width, c.height, c.stride, c.palette)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
    std::string missingFolder = folder.File("no/such/folder/picture.png");
    EXPECT_FALSE(WriteIndexedPng(missingFolder.c_str(), picture.pixels.data(), 8, 8, 8, palette.data()));
    // An empty folder also rules out leftover temporary files, which the checks on path alone
    // would miss.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(SnapshotPng, AFailedWriteKeepsTheOldFileWhole) {
    test_support::TemporaryDirectory folder;
    std::string path = folder.File("picture.png");
    Bytes palette = MakePalette();
    Picture old = MakePicture(4, 4, 4);
    ASSERT_TRUE(WriteIndexedPng(path.c_str(), old.pixels.data(), 4, 4, 4, palette.data()));
    Bytes oldBytes = test_support::ReadWholeFile(path);

    Picture picture = MakePicture(64, 64, 64);
    std::string reference = folder.File("reference.png");
    ASSERT_TRUE(WriteIndexedPng(reference.c_str(), picture.pixels.data(), 64, 64, 64, palette.data()));
    // The size of a complete file places the last cuts: size - 20 lies 4 bytes before the CRC of
    // IDAT, since that CRC and IEND take the final 16 bytes.
    long long size = static_cast<long long>(std::filesystem::file_size(reference));

    // Cut in the signature, the IHDR, the PLTE, the IDAT and at the last byte of IEND.
    for (long long allowance : {0LL, 5LL, 20LL, 400LL, size - 20, size - 1}) {
        FailAtomicWritesAfter(allowance);
        EXPECT_FALSE(WriteIndexedPng(path.c_str(), picture.pixels.data(), 64, 64, 64, palette.data()))
            << "after " << allowance << " bytes";
        FailAtomicWritesAfter(-1);
        EXPECT_EQ(test_support::ReadWholeFile(path), oldBytes) << "after " << allowance << " bytes";
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << "after " << allowance << " bytes";
    }
    // An allowance of exactly the file's size must still succeed, which pins the limit from the
    // other side of size - 1.
    FailAtomicWritesAfter(size);
    EXPECT_TRUE(WriteIndexedPng(path.c_str(), picture.pixels.data(), 64, 64, 64, palette.data()));
    FailAtomicWritesAfter(-1);
    ExpectDecodesTo(path, picture, palette);
}

TEST(SnapshotPng, AGoodWriteReplacesTheOldFile) {
    test_support::TemporaryDirectory folder;
    std::string path = folder.File("picture.png");
    // The old content is no PNG, so any of it left in front of or behind the new picture makes
    // DecodePng report an error.
    test_support::WriteWholeFile(path, Bytes(5000, 'x'));
    Picture picture = MakePicture(256, 240, 256);
    Bytes palette = MakePalette();
    ASSERT_TRUE(WriteIndexedPng(path.c_str(), picture.pixels.data(), 256, 240, 256, palette.data()));
    ExpectDecodesTo(path, picture, palette);
}

}  // namespace
