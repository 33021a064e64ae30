/*
 * Writes small plain, gzip, zip and patch files into a temporary directory, opens them through the
 * memory file loader, and compares the resulting bytes, read position and printed messages with
 * what is expected. Most damaged inputs are built by making a valid archive first and then
 * altering its bytes on disk. The read and seek tests at the end skip the loader and build the
 * in-memory object by hand. Whichever way an object is made, the test that holds it must pass it
 * to CloseMemoryFile.
 */
#include "media/memory_file.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/alloc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one directory for the life of the object and deletes it with its contents. An empty path_
// means that creation failed, so Ok() has to be checked before Path() is used: otherwise Path("a")
// would yield "/a", in the root directory.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestalune-media-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) path_ = made;
    }
    ~TempDir() {
        // The guard keeps a failed construction from passing an empty path to the recursive
        // delete.
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    bool Ok() const { return !path_.empty(); }

  private:
    std::string path_;
};

// Replaces a file that already exists, which lets the table-driven tests reuse one path for case
// after case. The stream is flushed and closed on return, so the loader can open the file right
// away.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the raw bytes; formatted extraction would skip those that look
    // like white space. A file that cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ at every position, so a wrong offset or a stale byte shows.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // Multiplying by 7 visits all 256 values before repeating, and i >> 8 shifts the next round:
    // byte 0 is the seed, byte 256 is the seed plus 1. Data moved by exactly 256 bytes is
    // therefore noticed as well.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

struct ZipMember {
    std::string name;
    Bytes data;
};

// Members are written in the given order, which matters to tests about which one is chosen. Method
// 0 stores the data uncompressed. An empty list gives an archive with no members.
bool MakeZip(const std::string& path, const std::vector<ZipMember>& members, int method = Z_DEFLATED) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const ZipMember& member : members) {
        zip_fileinfo info = {};
        // Once a step fails, ok short-circuits the remaining calls, but the loop still runs out so
        // that the archive is closed below.
        ok = ok && zipOpenNewFileInZip(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                       method ? Z_DEFAULT_COMPRESSION : 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, member.data.data(), static_cast<unsigned>(member.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands on the left so that it runs even when ok is false; it writes the central
    // directory and releases the handle.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool MakeGzip(const std::string& path, const Bytes& data) {
    gzFile out = gzopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok =
        data.empty() || gzwrite(out, data.data(), static_cast<unsigned>(data.size())) == static_cast<int>(data.size());
    // gzclose comes first for the same reason: it flushes the remaining output, writes the trailer
    // and frees the stream even after a failed write.
    return gzclose(out) == Z_OK && ok;
}

// Rewrites the uncompressed size of every local and central directory entry.
void SetZipSizes(Bytes& zip, uint32_t size) {
    for (size_t i = 0; i + 30 <= zip.size(); ++i) {
        size_t field = 0;
        // The uncompressed size lies 22 bytes into a local header and 24 into a central directory
        // entry. Zero can stand for "no match" because a real field offset is at least 22, and the
        // 30-byte loop bound keeps either field inside the buffer.
        if (memcmp(&zip[i], "PK\3\4", 4) == 0) field = i + 22;
        if (memcmp(&zip[i], "PK\1\2", 4) == 0) field = i + 24;
        if (field)
            for (int b = 0; b < 4; ++b) zip[field + b] = static_cast<uint8_t>(size >> (8 * b));
    }
}

// The result of one open: the file, null if it was refused, and what was printed to standard
// output meanwhile. The test owns the file.
struct Opened {
    MemoryFile* file;
    std::string output;
};

Opened OpenCapturing(const std::string& path, const char* patch = nullptr) {
    // Only one capture of standard output can be active at a time, so it begins and ends within
    // this helper. Tests that capture by themselves must do so outside a call to it.
    testing::internal::CaptureStdout();
    MemoryFile* file = OpenMemoryFile(path.c_str(), patch, "rb");
    return {file, testing::internal::GetCapturedStdout()};
}

// Copies the whole image regardless of the read position. The pointer is dereferenced, so callers
// assert that it is not null first.
Bytes Contents(const MemoryFile* file) {
    return Bytes(file->data, file->data + file->size);
}

class MemoryFileOpen : public testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test runs with an empty
    // directory path. Each test gets its own fixture object and thus its own directory.
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir;
};

TEST_F(MemoryFileOpen, ZipMemberChoice) {
    struct Case {
        const char* label;
        std::vector<const char*> names;
        // Index into names of the member whose data must come back. In "first of two games" it is
        // 1, since archive order decides between b.fds and c.nes.
        int chosen;
    };
    const Case kCases[] = {
        {"game member after a text", {"readme.txt", "game.NES"}, 1},
        {"no game member takes the first", {"a.bin"}, 0},
        {"no game member among several", {"one.txt", "two.bin"}, 0},
        {"first of two games", {"x.txt", "b.fds", "c.nes"}, 1},
        {"unif needs five characters", {"n.txt", "p.UNIF"}, 1},
        {"unf and nez and nsf", {"n.txt", "q.unf"}, 1},
        {"nez", {"n.txt", "r.NeZ"}, 1},
        {"nsf", {"n.txt", "s.nsf"}, 1},
        {"the bare suffix counts", {"n.txt", ".nes"}, 1},
        {"too short for the suffix", {"n.txt", "nes"}, 0},
        {"suffix in the middle", {"n.txt", "game.nes.txt"}, 0},
        {"name longer than the buffer", {"<long>", "g.nes"}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<ZipMember> members;
        for (size_t i = 0; i < c.names.size(); ++i) {
            // 600 characters: more than minizip is allowed to write into the name buffer.
            std::string name = strcmp(c.names[i], "<long>") == 0 ? std::string(600, 'l') + ".txt" : c.names[i];
            // Both the size and the seed depend on the index: members 0, 1 and 2 have 100, 150 and
            // 200 bytes and seeds 0, 40 and 80. Reading the wrong one cannot pass the comparison.
            members.push_back({name, Pattern(100 + i * 50, static_cast<uint8_t>(i * 40))});
        }
        std::string path = dir.Path("choice.zip");
        ASSERT_TRUE(MakeZip(path, members));
        Opened opened = OpenCapturing(path);
        ASSERT_NE(opened.file, nullptr);
        EXPECT_EQ(Contents(opened.file), members[c.chosen].data);
        EXPECT_EQ(opened.file->position, 0u);
        CloseMemoryFile(opened.file);
    }
}

// The name has 704 characters, so its suffix lies beyond what fits the name buffer. Being the sole
// member, it must be read whether or not the suffix is recognised.
TEST_F(MemoryFileOpen, LongMemberNameEndingInGameSuffixIsStillRead) {
    std::string path = dir.Path("long.zip");
    Bytes data = Pattern(64, 3);
    ASSERT_TRUE(MakeZip(path, {{std::string(700, 'n') + ".nes", data}}));
    Opened opened = OpenCapturing(path);
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(Contents(opened.file), data);
    CloseMemoryFile(opened.file);
}

TEST_F(MemoryFileOpen, DamagedZipsAreRefused) {
    struct Case {
        const char* label;
        int method;
        uint32_t claimedSize;  // 0: keep the true size
        bool flipData;
        const char* message;
    };
    // Stored data has no structure of its own to violate, so there only the checksum can reveal a
    // flipped byte. The wrong sizes are tried both above and below the true 16 KiB. The 80 MiB
    // claim must be refused for the claim itself, as the real data is small.
    const Case kCases[] = {
        {"stored member with a flipped byte", 0, 0, true, "damaged"},
        {"deflated member with a flipped byte", Z_DEFLATED, 0, true, "damaged"},
        {"directory claims 64 KiB for 16 KiB", Z_DEFLATED, 64 * 1024, false, "damaged"},
        {"directory claims 64 KiB, stored", 0, 64 * 1024, false, "damaged"},
        {"directory claims 1 KiB for 16 KiB", Z_DEFLATED, 1024, false, "damaged"},
        {"directory claims more than the cap", Z_DEFLATED, 80u << 20, false, "too large"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.Path("bad.zip");
        Bytes data = Pattern(16 * 1024, 9);
        ASSERT_TRUE(MakeZip(path, {{"game.nes", data}}, c.method));
        Bytes zip = ReadBytes(path);
        if (c.claimedSize) SetZipSizes(zip, c.claimedSize);
        if (c.flipData) {
            // The data follows the 30-byte local header, the name and the extra field, whose
            // little-endian lengths are at 26 and 28. For the 8-character name and an empty extra
            // field that is offset 38, so the byte flipped below is at 138, well inside the data.
            size_t dataStart = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
            zip[dataStart + 100] ^= 0x40;
        }
        WriteBytes(path, zip);
        Opened opened = OpenCapturing(path);
        EXPECT_EQ(opened.file, nullptr);
        EXPECT_NE(opened.output.find(c.message), std::string::npos) << opened.output;
        // The expected pointer here is null, so CloseMemoryFile has to accept null.
        CloseMemoryFile(opened.file);
    }
}

TEST_F(MemoryFileOpen, GzipRecognisedByItsBytes) {
    struct Case {
        const char* name;
        bool compress;
    };
    // Name and content are crossed on purpose: compressed data under a plain .nes name must be
    // unpacked, and uncompressed data under a .gz name must come back as it is.
    const Case kCases[] = {{"game.nes", true}, {"game.gz", true}, {"game.nes.gz", false}, {"plain", false}};
    Bytes data = Pattern(5000, 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Path(c.name);
        if (c.compress)
            ASSERT_TRUE(MakeGzip(path, data));
        else
            WriteBytes(path, data);
        Opened opened = OpenCapturing(path);
        ASSERT_NE(opened.file, nullptr);
        EXPECT_EQ(Contents(opened.file), data);
        CloseMemoryFile(opened.file);
    }
}

TEST_F(MemoryFileOpen, GzipMagicWithoutDeflateIsPlain) {
    // The first two bytes are the gzip magic, but the third, the compression method, is 7 where
    // deflate is 8. The loader must then hand back all six bytes unchanged and not report a
    // damaged stream.
    Bytes data = {0x1F, 0x8B, 0x07, 1, 2, 3};
    WriteBytes(dir.Path("odd"), data);
    Opened opened = OpenCapturing(dir.Path("odd"));
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(Contents(opened.file), data);
    CloseMemoryFile(opened.file);
}

TEST_F(MemoryFileOpen, DamagedGzipIsRefused) {
    struct Case {
        const char* label;
        // Negative values are special: -1 keeps the first half of the file and -2 keeps just the
        // 10-byte header.
        int cutBytes;     // removed from the end
        int flipFromEnd;  // byte flipped, counted from the end (0: none)
    };
    // A gzip file ends with a 4-byte CRC and a 4-byte length. Cutting 2 bytes therefore splits the
    // length, cutting 8 removes both fields, and flipping the byte 8 from the end hits the first
    // CRC byte while the compressed data stays intact.
    const Case kCases[] = {
        {"cut in half", -1, 0},      {"length field cut", 2, 0},      {"whole trailer cut", 8, 0},
        {"trailer CRC wrong", 0, 8}, {"only the header left", -2, 0},
    };
    Bytes data = Pattern(20000, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.Path("game.nes.gz");
        ASSERT_TRUE(MakeGzip(path, data));
        Bytes gz = ReadBytes(path);
        if (c.cutBytes == -1) gz.resize(gz.size() / 2);
        if (c.cutBytes == -2) gz.resize(10);
        if (c.cutBytes > 0) gz.resize(gz.size() - c.cutBytes);
        if (c.flipFromEnd) gz[gz.size() - c.flipFromEnd] ^= 1;
        WriteBytes(path, gz);
        Opened opened = OpenCapturing(path);
        EXPECT_EQ(opened.file, nullptr);
        EXPECT_NE(opened.output.find("gzip stream is damaged"), std::string::npos) << opened.output;
        CloseMemoryFile(opened.file);
    }
}

TEST_F(MemoryFileOpen, SizeCap) {
    // 64 MiB, or 67108864 bytes, is the largest accepted size; the limit itself is inclusive. It
    // has to be kept in step with the limit the loader applies.
    constexpr off_t kCap = 64 << 20;
    struct Case {
        const char* label;
        off_t size;
        bool gzip;
        bool accepted;
    };
    const Case kCases[] = {
        {"plain at the cap", kCap, false, true},
        {"plain one byte over", kCap + 1, false, false},
        {"gzip over the cap", kCap + 4096, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.Path("big.nes");
        if (c.gzip) {
            // Zeros compress to a small fraction of their size, so the file on disk is far below
            // the cap. The refusal has to come from the unpacked size.
            ASSERT_TRUE(MakeGzip(path, Bytes(static_cast<size_t>(c.size), 0)));
        } else {
            // resize_file needs an existing file. Extending the empty one fills it with zeros
            // without pushing 64 MiB through a stream.
            WriteBytes(path, {});
            std::filesystem::resize_file(path, static_cast<uintmax_t>(c.size));
        }
        Opened opened = OpenCapturing(path);
        EXPECT_EQ(opened.file != nullptr, c.accepted);
        if (opened.file) {
            EXPECT_EQ(opened.file->size, static_cast<uint64_t>(c.size));
        } else {
            EXPECT_NE(opened.output.find("too large"), std::string::npos) << opened.output;
        }
        CloseMemoryFile(opened.file);
        // Frees the disk space before the next case and lets it start without a leftover file.
        std::filesystem::remove(path);
    }
}

TEST_F(MemoryFileOpen, UnopenablePathsGiveNone) {
    std::filesystem::create_directory(dir.Path("folder.nes"));
    // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test.
    // The loader must turn it down without waiting.
    ASSERT_EQ(mkfifo(dir.Path("fifo.nes").c_str(), 0600), 0);
    const char* kNames[] = {"missing.nes", "folder.nes", "fifo.nes"};
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenCapturing(dir.Path(name)).file, nullptr);
    }
}

// An empty file is a valid result and not a failure: the pointer is set, the size is 0, and the
// first read already reports the end with -1.
TEST_F(MemoryFileOpen, EmptyPlainFileOpens) {
    WriteBytes(dir.Path("empty.nes"), {});
    Opened opened = OpenCapturing(dir.Path("empty.nes"));
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(opened.file->size, 0u);
    EXPECT_EQ(MemoryFileReadByte(opened.file), -1);
    CloseMemoryFile(opened.file);
}

// IPS: "PATCH", records of a 3-byte big-endian offset, a 2-byte length and data (or, for
// length 0, a 2-byte run and a value), then "EOF".
Bytes Ips(std::initializer_list<Bytes> records, bool withEnd = true) {
    Bytes patch = {'P', 'A', 'T', 'C', 'H'};
    // Records are joined exactly as given, with no check of their lengths, so a case can pass a
    // record that stops midway. Leaving out the end marker then makes the patch end at that very
    // byte.
    for (const Bytes& record : records) patch.insert(patch.end(), record.begin(), record.end());
    if (withEnd) patch.insert(patch.end(), {'E', 'O', 'F'});
    return patch;
}

TEST_F(MemoryFileOpen, IpsPatches) {
    struct Case {
        const char* label;
        Bytes patch;
        Bytes expected;  // from the base image 10 11 12 13 14 15 16 17
        // Text that must occur somewhere in the output; the header-less cases below demand an
        // exact match.
        const char* message;
    };
    // An image grows to offset plus length when a record ends beyond it: offset 6 with 4 bytes
    // turns 8 bytes into 10, and a run of 2 at offset 9 gives 11 with byte 8 zeroed. A record cut
    // short changes nothing, not even the size: the one at offset 6 holding 2 of its 4 bytes
    // leaves bytes 6 and 7 alone. Complete records before the cut stay applied.
    const Case kCases[] = {
        {"normal record",
         Ips({{0, 0, 2, 0, 2, 0xAA, 0xBB}}),
         {0x10, 0x11, 0xAA, 0xBB, 0x14, 0x15, 0x16, 0x17},
         " IPS EOF:  Did 1 patches\n"},
        {"four bytes at size - 2 grow by two",
         Ips({{0, 0, 6, 0, 4, 1, 2, 3, 4}}),
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 1, 2, 3, 4},
         "Did 1 patches"},
        {"a gap is zero-filled",
         Ips({{0, 0, 11, 0, 1, 0xCC}}),
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0, 0, 0, 0xCC},
         "Did 1 patches"},
        {"run inside",
         Ips({{0, 0, 1, 0, 0, 0, 3, 0x55}}),
         {0x10, 0x55, 0x55, 0x55, 0x14, 0x15, 0x16, 0x17},
         "Did 1 patches"},
        {"run past the end",
         Ips({{0, 0, 9, 0, 0, 0, 2, 0x77}}),
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0, 0x77, 0x77},
         "Did 1 patches"},
        {"two records counted",
         Ips({{0, 0, 0, 0, 1, 0xEE}, {0, 0, 7, 0, 0, 0, 1, 0x99}}),
         {0xEE, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x99},
         "Did 2 patches"},
        {"offset 0x454F46 is the end marker",
         Ips({{0, 0, 0, 0, 1, 0xEE}, {'E', 'O', 'F', 0, 1, 0xFF}}, false),
         {0xEE, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         "Did 1 patches"},
        {"no end marker",
         Ips({{0, 0, 3, 0, 1, 0xAB}}, false),
         {0x10, 0x11, 0x12, 0xAB, 0x14, 0x15, 0x16, 0x17},
         " Hard IPS end!\n"},
        {"cut inside the offset",
         Ips({{0, 0, 3, 0, 1, 0xAB}, {0, 0}}, false),
         {0x10, 0x11, 0x12, 0xAB, 0x14, 0x15, 0x16, 0x17},
         " Hard IPS end!\n"},
        {"cut inside the length",
         Ips({{0, 0, 3, 0, 1, 0xAB}, {0, 0, 20, 0}}, false),
         {0x10, 0x11, 0x12, 0xAB, 0x14, 0x15, 0x16, 0x17},
         " Hard IPS end!\n"},
        {"cut inside the data",
         Ips({{0, 0, 6, 0, 4, 1, 2}}, false),
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         " Hard IPS end!\n"},
        {"cut one byte into a run length",
         Ips({{0, 0, 30, 0, 0, 0}}, false),
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         " Hard IPS end!\n"},
        {"cut before the run value",
         Ips({{0, 0, 30, 0, 0, 0, 8}}, false),
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         " Hard IPS end!\n"},
        {"no PATCH header",
         {'P', 'A', 'T', 'C', 'X', 0, 0, 0, 0, 1, 0xAB},
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         " Applying IPS...\n"},
        {"empty patch file", {}, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, " Applying IPS...\n"},
    };
    const Bytes base = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Both files are rewritten for each case, so a case starts from the unpatched image.
        WriteBytes(dir.Path("game.nes"), base);
        WriteBytes(dir.Path("game.nes.ips"), c.patch);
        Opened opened = OpenCapturing(dir.Path("game.nes"), dir.Path("game.nes.ips").c_str());
        // Even a truncated or unusable patch must not stop the game from loading.
        ASSERT_NE(opened.file, nullptr);
        EXPECT_EQ(Contents(opened.file), c.expected);
        EXPECT_EQ(opened.file->position, 0u);
        EXPECT_NE(opened.output.find(c.message), std::string::npos) << opened.output;
        // A patch without its header is ignored with nothing more said.
        if (std::string(c.message) == " Applying IPS...\n") {
            // The substring check above would also pass if a further message followed, so the
            // whole output is compared here.
            EXPECT_EQ(opened.output, c.message);
        }
        CloseMemoryFile(opened.file);
    }
}

TEST_F(MemoryFileOpen, MissingPatchLoadsUnpatched) {
    const Bytes base = Pattern(32, 2);
    WriteBytes(dir.Path("game.nes"), base);
    Opened opened = OpenCapturing(dir.Path("game.nes"), dir.Path("game.nes.ips").c_str());
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(Contents(opened.file), base);
    // A patch path that does not exist counts as the normal situation, so nothing at all may be
    // printed.
    EXPECT_EQ(opened.output, "");
    CloseMemoryFile(opened.file);
}

// Offsets in the patch refer to the extracted member, not to the archive: offset 1 changes the
// second byte of g.nes. Choosing the member and unpacking it must therefore come before patching.
TEST_F(MemoryFileOpen, PatchAppliesToZipMember) {
    ASSERT_TRUE(MakeZip(dir.Path("game.zip"), {{"readme.txt", Pattern(10, 0)}, {"g.nes", Bytes(4, 0x20)}}));
    WriteBytes(dir.Path("game.zip.ips"), Ips({{0, 0, 1, 0, 1, 0x44}}));
    Opened opened = OpenCapturing(dir.Path("game.zip"), dir.Path("game.zip.ips").c_str());
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(Contents(opened.file), (Bytes{0x20, 0x44, 0x20, 0x20}));
    CloseMemoryFile(opened.file);
}

TEST_F(MemoryFileOpen, GrowthFailureKeepsEarlierRecords) {
    struct Case {
        const char* label;
        Bytes patch;
        const char* message;
    };
    // The first record fits in the 8-byte image; the second starts at offset 8 and needs it to
    // grow. Records are numbered from 0 in the message, so "patch 1" is the second one. The two
    // cases cover the separate growth paths for plain data and for runs.
    const Case kCases[] = {
        {"normal", Ips({{0, 0, 0, 0, 1, 0xEE}, {0, 0, 8, 0, 1, 0xAB}}),
         "  Oops.  IPS patch 1(type normal) goes beyond end of file.  Could not allocate memory.\n"},
        {"run", Ips({{0, 0, 0, 0, 1, 0xEE}, {0, 0, 8, 0, 0, 0, 2, 0xAB}}),
         "  Oops.  IPS patch 1(type RLE) goes beyond end of file.  Could not allocate memory.\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        WriteBytes(dir.Path("game.nes"), Bytes(8, 0x10));
        Opened opened = OpenCapturing(dir.Path("game.nes"));
        ASSERT_NE(opened.file, nullptr);
        // Serves the patch from memory as a stream. The cast is needed because fmemopen takes a
        // non-const pointer, though mode "rb" only reads.
        FILE* patch = fmemopen(const_cast<uint8_t*>(c.patch.data()), c.patch.size(), "rb");
        ASSERT_NE(patch, nullptr);
        testing::internal::CaptureStdout();
        // Armed only after the image is loaded and the stream exists, so that the failure meets
        // the growth of the image and not the setup. It is switched off again straight after the
        // call, before the test allocates for its own checks.
        FailAllocationAfter(1);
        ApplyIpsPatch(opened.file, patch);
        FailAllocationAfter(0);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // The failed growth must leave the size at 8 and keep the byte the first record wrote.
        Bytes expected(8, 0x10);
        expected[0] = 0xEE;
        EXPECT_EQ(Contents(opened.file), expected);
        CloseMemoryFile(opened.file);
    }
}

// A game image that carries a zip archive after its data (as some test ROMs do) is read as it
// is: its signature says it is a game. A file with no signature is still a zip when it starts
// with a local header or ends with the archive's end record (a self-extracting prefix).
TEST_F(MemoryFileOpen, GameSignatureWinsOverAnAppendedZip) {
    ASSERT_TRUE(MakeZip(dir.Path("tail.zip"), {{"source.s", Pattern(300, 4)}}));
    const Bytes zip = ReadBytes(dir.Path("tail.zip"));
    // Same arguments as for the archived member, hence the same bytes: this is what unpacking must
    // return.
    const Bytes member = Pattern(300, 4);
    struct Case {
        const char* label;
        Bytes head;
        bool readAsIs;
    };
    // The last two heads lack a complete signature, so the archive at the end decides and its
    // member is returned. In the others the entire file comes back, archive bytes included.
    const Case kCases[] = {
        {"iNES", {'N', 'E', 'S', 0x1A, 1, 1, 0, 0}, true},
        {"UNIF", {'U', 'N', 'I', 'F', 7, 0, 0, 0}, true},
        {"FDS", {'F', 'D', 'S', 0x1A, 1}, true},
        {"raw disk side", {0x01, '*', 'N', 'I', 'N', 'T', 'E', 'N', 'D', 'O', '-', 'H', 'V', 'C', '*'}, true},
        {"NSF", {'N', 'E', 'S', 'M', 0x1A, 1}, true},
        {"NSFE", {'N', 'S', 'F', 'E'}, true},
        {"no signature: the end record makes it a zip", {'M', 'Z', 0x90, 0}, false},
        {"iNES without its 0x1A is no signature", {'N', 'E', 'S', ' ', 1, 1}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Bytes file = c.head;
        Bytes body = Pattern(1000, 3);
        file.insert(file.end(), body.begin(), body.end());
        // The archive goes last so that its end record closes the file. Its internal offsets still
        // count from its own start, so for the "MZ" case the reader has to allow for the 1004
        // bytes in front.
        file.insert(file.end(), zip.begin(), zip.end());
        WriteBytes(dir.Path("game.nes"), file);
        Opened opened = OpenCapturing(dir.Path("game.nes"));
        ASSERT_NE(opened.file, nullptr) << opened.output;
        EXPECT_EQ(Contents(opened.file), c.readAsIs ? file : member);
        CloseMemoryFile(opened.file);
    }
}

// With a report the reasons are handed back, not logged: the caller prints them after its own line.
TEST_F(MemoryFileOpen, ReportSaysWhyAFileCannotBeOpenedOrIsNoGame) {
    std::filesystem::create_directory(dir.Path("folder.nes"));
    ASSERT_EQ(mkfifo(dir.Path("fifo.nes").c_str(), 0600), 0);
    WriteBytes(dir.Path("empty.nes"), {});
    WriteBytes(dir.Path("text.nes"), {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteBytes(dir.Path("junk.nes.gz"), Pattern(64, 8));
    ASSERT_TRUE(MakeZip(dir.Path("readme.zip"), {{"readme.txt", Pattern(10, 0)}}));
    ASSERT_TRUE(MakeZip(dir.Path("nothing.zip"), {}));
    ASSERT_TRUE(MakeGzip(dir.Path("cut.nes.gz"), Pattern(20000, 5)));
    Bytes cut = ReadBytes(dir.Path("cut.nes.gz"));
    cut.resize(cut.size() / 2);
    WriteBytes(dir.Path("cut.nes.gz"), cut);
    struct Case {
        const char* name;
        bool opens;
        // Compared with failure when the file is refused and with unrecognisedHint when it opens.
        // The hint is for a caller whose loaders then fail to recognise the content.
        const char* reason;  // the failure, or the hint for an opened file
    };
    const Case kCases[] = {
        {"missing.nes", false, "No such file or directory"},
        {"folder.nes", false, "Is a directory"},
        {"fifo.nes", false, "not a regular file"},
        {"nothing.zip", true, "the zip archive holds no game image"},  // minizip refuses it: read plain
        {"cut.nes.gz", false, "the gzip stream is damaged or cut short"},
        {"empty.nes", true, "the file is empty"},
        {"readme.zip", true, "the zip archive holds no game image"},
        {"junk.nes.gz", true, "not a gzip stream"},
        {"text.nes", true, ""},  // only the loaders can say: the caller lists the formats tried
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new report for each case keeps the text of an earlier one from satisfying the
        // comparison.
        MemoryFileReport report;
        testing::internal::CaptureStdout();
        MemoryFile* file = OpenMemoryFile(dir.Path(c.name).c_str(), nullptr, "rb", &report);
        // Passing a report must silence the loader completely, for failures as well as for hints.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(file != nullptr, c.opens);
        EXPECT_EQ(c.opens ? report.unrecognisedHint : report.failure, c.reason);
        // A file that opened must not carry a failure text as well.
        EXPECT_TRUE(!c.opens || report.failure.empty()) << report.failure;
        CloseMemoryFile(file);
    }
}

TEST_F(MemoryFileOpen, PatchThatIsNoRegularFileIsSkippedWithAMessage) {
    const Bytes base = Pattern(32, 2);
    WriteBytes(dir.Path("game.nes"), base);
    // As with a FIFO given as the game, opening this one in the ordinary blocking way would wait
    // forever for a writer. Unlike a missing patch, it is reported, and the game still loads
    // unpatched.
    ASSERT_EQ(mkfifo(dir.Path("game.nes.ips").c_str(), 0600), 0);
    Opened opened = OpenCapturing(dir.Path("game.nes"), dir.Path("game.nes.ips").c_str());
    ASSERT_NE(opened.file, nullptr);
    EXPECT_EQ(Contents(opened.file), base);
    EXPECT_EQ(opened.output, "Skipping \"" + dir.Path("game.nes.ips") + "\": not a regular file.\n");
    CloseMemoryFile(opened.file);
}

// A file in memory made directly, for the read and seek rules.
MemoryFile* MakeMemoryFile(const Bytes& bytes) {
    MemoryFile* file = static_cast<MemoryFile*>(malloc(sizeof(MemoryFile)));
    // The extra byte avoids a zero-sized request for empty input, for which malloc may return
    // null.
    file->data = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    if (!bytes.empty()) memcpy(file->data, bytes.data(), bytes.size());
    file->size = bytes.size();
    file->position = 0;
    return file;
}

TEST(MemoryFileAccess, Read) {
    struct Case {
        uint64_t start, itemSize, itemCount;
        // Expected return value in whole items, position afterwards, and bytes actually copied.
        // The last two can exceed what the item count suggests: 3 items of 3 bytes from position 2
        // find 8 bytes left, so 8 are copied, the position becomes 10 and the result is 8 / 3 = 2.
        uint64_t result, endPosition, copied;
    };
    const Case kCases[] = {
        {0, 4, 2, 2, 8, 8},                // whole items
        {8, 4, 1, 0, 10, 2},               // short tail still copied
        {2, 3, 3, 2, 10, 8},               // tail counted in whole items
        {10, 1, 1, 0, 10, 0},              // at the end
        {0, 1, 10, 10, 10, 10},            // exactly all
        {0, 0, 5, 0, 0, 0},                // zero-sized items
        {1, UINT64_MAX / 2, 4, 0, 10, 9},  // size times count overflows
    };
    const Bytes bytes = Pattern(10, 0x30);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " item " << c.itemSize << " x " << c.itemCount);
        MemoryFile* file = MakeMemoryFile(bytes);
        file->position = c.start;
        // The buffer is larger than the 10-byte file and filled with 0xEE, a value the pattern
        // does not contain here. A write beyond the copied bytes therefore shows up in the
        // comparison.
        Bytes destination(16, 0xEE);
        EXPECT_EQ(MemoryFileRead(file, destination.data(), c.itemSize, c.itemCount), c.result);
        EXPECT_EQ(file->position, c.endPosition);
        Bytes expected(16, 0xEE);
        std::copy(bytes.begin() + static_cast<long>(c.start), bytes.begin() + static_cast<long>(c.start + c.copied),
                  expected.begin());
        EXPECT_EQ(destination, expected);
        CloseMemoryFile(file);
    }
}

// MemoryFileRead4 is all or nothing and returns 1 or 0, unlike MemoryFileRead, which copies a
// short tail. At position 5 of 7 it must leave both the buffer and the position alone, so the byte
// reads that follow still deliver 6 and 7.
TEST(MemoryFileAccess, ReadByteAndRead4) {
    MemoryFile* file = MakeMemoryFile({1, 2, 3, 4, 5, 6, 7});
    uint8_t four[4] = {};
    EXPECT_EQ(MemoryFileRead4(file, four), 1);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(MemoryFileReadByte(file), 5);
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(MemoryFileRead4(file, untouched), 0);  // two left: nothing consumed
    EXPECT_EQ(Bytes(untouched, untouched + 4), (Bytes{9, 9, 9, 9}));
    EXPECT_EQ(file->position, 5u);
    EXPECT_EQ(MemoryFileReadByte(file), 6);
    EXPECT_EQ(MemoryFileReadByte(file), 7);
    EXPECT_EQ(MemoryFileReadByte(file), -1);
    EXPECT_EQ(file->position, 7u);
    CloseMemoryFile(file);
}

TEST(MemoryFileAccess, Seek) {
    struct Case {
        uint64_t size, start;
        int64_t offset;
        int origin;
        int result;
        uint64_t endPosition;
    };
    // Origin 0 is absolute and accepts only positions below the size, while origin 1 is relative
    // and may also land exactly on it. That is why offset 10 from 0 fails with origin 0 but
    // succeeds with origin 1. A failed seek returns -1 and keeps the position. The extreme offsets
    // matter because 5 + INT64_MAX and the negation of INT64_MIN both overflow a signed 64-bit
    // value.
    const Case kCases[] = {
        {10, 0, 10, 0, -1, 0},                              // absolute to the size fails
        {10, 3, 9, 0, 0, 9},                                // last byte
        {10, 3, 0, 0, 0, 0},                                // back to the start
        {10, 3, -1, 0, -1, 3},                              // negative absolute
        {10, 0, 10, 1, 0, 10},                              // relative by size reaches the end
        {10, 5, 6, 1, -1, 5},                               // relative past the end
        {10, 5, -5, 1, 0, 0},                               // relative back to 0
        {10, 5, -6, 1, -1, 5},                              // relative before the start
        {10, 5, INT64_MIN, 1, -1, 5},                       // no overflow on the most negative offset
        {10, 5, INT64_MAX, 1, -1, 5},                       // nor on the most positive
        {10, 5, 3, 2, 0, 5},                                // other origins do nothing
        {10, 5, 3, -1, 0, 5},         {0, 0, 0, 0, -1, 0},  // an empty file has no position 0 to seek to
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " from " << c.start << " by " << c.offset << " origin "
                                        << c.origin);
        // Seeking depends on size and position alone, so the content can be all zeros.
        MemoryFile* file = MakeMemoryFile(Bytes(c.size, 0));
        file->position = c.start;
        EXPECT_EQ(MemoryFileSeek(file, c.offset, c.origin), c.result);
        EXPECT_EQ(file->position, c.endPosition);
        CloseMemoryFile(file);
    }
}

}  // namespace
