/*
 * Loads a UNIF image into the shared `unif` state and wires it to the emulated cartridge. UnifLoad
 * checks the signature, then ReadChunks walks the tagged chunks and hands known ones to readers
 * that fill `unif` and `gameInfo` and register the ROM chips. With the chunks in, the digests are
 * computed, the board is looked up by name, RAM and mirroring are set up, and the board's init
 * runs on the cartridge record. A failure after the signature check goes through FailLoad, which
 * empties everything again. After a successful load UnifGameEvent serves reset, power and close,
 * and close frees the buffers.
 */
#include "media/unif.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/cart.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "media/md5.h"
#include "media/memory_file.h"

namespace Unif {
State unif;
}

using Unif::unif;

namespace {

constexpr uint8_t kSignature[4] = {'U', 'N', 'I', 'F'};
// Each prefix is exactly four characters long; LookupName compares and skips that fixed number.
constexpr const char* kBoardPrefixes[] = {"NES-", "UNL-", "HVC-", "BTL-", "BMC-"};
constexpr int kTextLimit = 99;  // NAME and DINF texts keep this many characters
constexpr int kDinfTextSize = 100;
// The buffer of a chunk is a power of two that must fit the banking layer's 32-bit sizes.
constexpr uint64_t kLargestBuffer = uint64_t{1} << 31;

// Device kinds of the controller ports.
constexpr int kPortNone = 0;
constexpr int kPortGamepad = 1;
constexpr int kPortZapper = 2;

// A reader's kChunkFailed ends the whole load, not just its chunk.
enum ChunkResult { kChunkFailed = 0, kChunkRead = 1 };

// Relies on the position not passing the size: the subtraction is unsigned and would wrap to a
// huge count.
uint64_t Remaining(const MemoryFile* file) {
    return file->size - file->position;
}

// Bytes 00 40 00 00 give 0x4000. The top byte is cast before its shift because a value of 0x80 or
// more would not fit a signed int.
uint32_t Little32(const uint8_t bytes[4]) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Works on a partly filled or already empty state, as free accepts null. The final reset also
// clears the cartridge record and `lookupName`, which points into the freed board name, so
// whatever is still needed from the record must be used before this call.
void FreeCartridge() {
    for (int n = 0; n < Unif::kChunkSlots; ++n) {
        free(unif.prg[n]);
        free(unif.chr[n]);
    }
    free(unif.boardName);
    free(unif.boardChrRam);
    free(unif.fourScreenRam);
    unif = {};
}

// A failed load leaves nothing behind: no buffers, no chips or fields pointing into them.
int FailLoad() {
    // The 0 returned at the end is UnifLoad's "UNIF but not loadable", so callers can return this
    // call directly.
    FreeCartridge();
    ResetChipRegistry();
    ResetStateFields(nullptr, nullptr);
    return 0;
}

// Prints the reason and hands back the failure code, so a reader can leave with a single return.
int ReadError() {
    PrintMessage("%s", Translate("Read Error!\n"));
    return kChunkFailed;
}

// CTRL, TVCI, BATR: one byte whatever the chunk's length says.
int ReadControllers(MemoryFile* file, uint32_t) {
    int value = MemoryFileReadByte(file);
    if (value < 0) return ReadError();
    // Bit 0 puts a gamepad in both ports, bit 1 a zapper in the second, where it wins over the
    // gamepad: 1 is two gamepads, 2 only a zapper, 3 a gamepad and a zapper.
    gameInfo->port0Device = (value & 1) ? kPortGamepad : kPortNone;
    gameInfo->port1Device = (value & 2) ? kPortZapper : (value & 1) ? kPortGamepad : kPortNone;
    return kChunkRead;
}

int ReadTvSystem(MemoryFile* file, uint32_t) {
    int value = MemoryFileReadByte(file);
    if (value < 0) return ReadError();
    static const char* const kStandards[] = {"NTSC", "PAL", "NTSC and PAL"};
    // 0 and 1 set the video system; 2 fits both standards and leaves the setting as it was. Larger
    // values are ignored without failing the load.
    if (value <= 2) {
        if (value < 2) gameInfo->videoSystem = value == 0 ? kVideoNtsc : kVideoPal;
        PrintMessage(Translate("TV Standard Compatibility: %s\n"), Translate(kStandards[value]));
    }
    return kChunkRead;
}

int ReadBattery(MemoryFile* file, uint32_t) {
    PrintMessage("%s", Translate("Battery-backed.\n"));
    // The value is unused, but the byte must be consumed so that the next chunk header is read
    // from the right place.
    if (MemoryFileReadByte(file) < 0) return ReadError();
    unif.record.hasBattery = 1;  // whatever the byte says
    return kChunkRead;
}

int ReadMirroring(MemoryFile* file, uint32_t) {
    int value = MemoryFileReadByte(file);
    // A missing byte is no failure here: 255 lies above the named codes and ends up as mirroring
    // controlled by the board.
    unif.mirroring = value < 0 ? 255 : value;
    static const char* const kNames[] = {"Horizontal", "Vertical",        "$2000",
                                         "$2400",      "\"Four-screen\"", "Controlled by Mapper Hardware"};
    if (unif.mirroring <= Unif::kMirroringByBoard)
        PrintMessage(Translate("Name/Attribute Table Mirroring: %s\n"), Translate(kNames[unif.mirroring]));
    return kChunkRead;
}

// PRG0-PRG? and CHR0-CHR?: chunk n, padded with 0xFF to a power of two of at least `minimum`.
int ReadRomChunk(MemoryFile* file, uint32_t length, char slotCharacter, bool chr) {
    // The characters '0' to '?' are consecutive in ASCII and give slots 0 to 15; the letters a
    // hexadecimal digit would use are refused.
    int n = slotCharacter - '0';
    if (n < 0 || n >= Unif::kChunkSlots) return kChunkFailed;
    PrintMessage(chr ? Translate("CHR ROM %d size: %d") : Translate("PRG ROM %d size: %d"), n,
                 static_cast<int>(length));
    uint8_t*& buffer = chr ? unif.chr[n] : unif.prg[n];
    uint32_t& bufferSize = chr ? unif.chrSize[n] : unif.prgSize[n];
    // A repeated chunk replaces the earlier one. Pointer and size are cleared at once, so a
    // failure further down leaves no dangling pointer for FreeCartridge to free again.
    free(buffer);
    buffer = nullptr;
    bufferSize = 0;
    // Checked before anything is allocated: a length can claim 4 GiB in a file of a hundred bytes.
    if (length > Remaining(file)) return ReadError();
    // Doubles from the minimum: a PRG chunk of 0x6000 bytes gets 0x8000, the last 0x2000 of them
    // 0xFF. An empty chunk still gets the minimum buffer, all 0xFF. The size is 64 bits wide
    // because a length above 2 GiB doubles it to 4 GiB, which would wrap to 0 in 32 bits and keep
    // the loop running.
    uint64_t size = chr ? Unif::kMinimumChrBuffer : Unif::kMinimumPrgBuffer;
    while (size < length) size <<= 1;
    if (size > kLargestBuffer) return ReadError();
    buffer = static_cast<uint8_t*>(CheckedAlloc(size));
    if (!buffer) return kChunkFailed;
    memset(buffer + length, 0xFF, size - length);
    if (MemoryFileRead(file, buffer, 1, length) != length) return ReadError();
    bufferSize = static_cast<uint32_t>(size);
    PrintMessage("\n");
    if (chr)
        SetupChrChip(n, buffer, bufferSize, false);
    else
        SetupPrgChip(n, buffer, bufferSize, false);
    return kChunkRead;
}

int ReadPrg(MemoryFile* file, uint32_t length, const uint8_t id[4]) {
    return ReadRomChunk(file, length, static_cast<char>(id[3]), false);
}

int ReadChr(MemoryFile* file, uint32_t length, const uint8_t id[4]) {
    return ReadRomChunk(file, length, static_cast<char>(id[3]), true);
}

// Characters up to a 0 byte or the end of the file, whatever the chunk's length says.
int ReadName(MemoryFile* file, uint32_t) {
    PrintMessage("%s", Translate("Name: "));
    char text[kTextLimit + 1];
    int kept = 0;
    // Stops at a 0 byte or at the -1 of the file's end. Characters past the limit are still read,
    // since the next chunk starts after the terminator.
    for (int c; (c = MemoryFileReadByte(file)) > 0;)
        if (kept < kTextLimit) text[kept++] = static_cast<char>(c);
    text[kept] = 0;
    PrintMessage("%s\n", text);
    // A name that is already set is kept, so of several NAME chunks the first one counts.
    if (!gameInfo->name) {
        gameInfo->name = static_cast<char*>(CheckedAlloc(kept + 1));
        if (!gameInfo->name) return kChunkFailed;
        memcpy(gameInfo->name, text, kept + 1);
    }
    return kChunkRead;
}

// Returns a pointer into the argument, not a copy, so it lives only as long as that text. One
// prefix at most is removed.
const char* LookupName(const char* boardName) {
    for (const char* prefix : kBoardPrefixes)
        if (strncmp(boardName, prefix, 4) == 0) return boardName + 4;
    return boardName;
}

int ReadBoardName(MemoryFile* file, uint32_t length) {
    // A length past the end of the file is refused before it can size anything.
    if (length > Remaining(file)) return ReadError();
    char* text = static_cast<char*>(CheckedAlloc(uint64_t{length} + 1));
    if (!text) return kChunkFailed;
    MemoryFileRead(file, text, 1, length);
    text[length] = 0;
    free(unif.boardName);  // a second MAPR chunk replaces the first
    unif.boardName = text;
    // Must follow each change of `boardName`, because it points into that buffer.
    unif.lookupName = LookupName(text);
    PrintMessage(Translate("Board name: %s\n"), text);
    return kChunkRead;
}

// The field takes its full 100 bytes in the file whatever the text's length; the last byte is
// overwritten with the terminator.
bool ReadDinfText(MemoryFile* file, char text[kDinfTextSize]) {
    if (MemoryFileRead(file, text, 1, kDinfTextSize) != kDinfTextSize) return false;
    text[kTextLimit] = 0;
    return true;
}

int ReadDumpInfo(MemoryFile* file, uint32_t) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    char dumper[kDinfTextSize];
    char agent[kDinfTextSize];
    uint8_t date[4];
    // The order of the reads is the layout in the file: 100 bytes of dumper, 4 of date, 100 of
    // agent, 204 in all.
    if (!ReadDinfText(file, dumper) || MemoryFileRead(file, date, 1, 4) != 4 || !ReadDinfText(file, agent))
        return ReadError();
    int day = date[0];
    int month = date[1];
    // Low byte first: D0 07 is 0x07D0, the year 2000.
    int year = date[2] | date[3] << 8;
    PrintMessage(Translate("Dumped by: %s\n"), dumper);
    PrintMessage(Translate("Dumped with: %s\n"), agent);
    const char* monthName = month >= 1 && month <= 12 ? kMonths[month - 1] : "Unknown";
    PrintMessage(Translate("Dumped on: %s %d, %d\n"), Translate(monthName), day, year);
    return kChunkRead;
}

using ChunkHandler = int (*)(MemoryFile* file, uint32_t length, const uint8_t id[4]);
// Adapts a reader that has no use for the chunk id to the signature the table needs.
template <int (*Read)(MemoryFile*, uint32_t)>
int IgnoringId(MemoryFile* file, uint32_t length, const uint8_t*) {
    return Read(file, length);
}

struct ChunkKind {
    const char* prefix;
    ChunkHandler read;
};
// PRG and CHR are listed with three letters so that they match whatever the fourth character is;
// their readers take the slot from it.
constexpr ChunkKind kChunkKinds[] = {
    {"CTRL", IgnoringId<ReadControllers>},
    {"TVCI", IgnoringId<ReadTvSystem>},
    {"BATR", IgnoringId<ReadBattery>},
    {"MIRR", IgnoringId<ReadMirroring>},
    {"PRG", ReadPrg},
    {"CHR", ReadChr},
    {"NAME", IgnoringId<ReadName>},
    {"MAPR", IgnoringId<ReadBoardName>},
    {"DINF", IgnoringId<ReadDumpInfo>},
};

// Every chunk up to the end of the file. False after a failure (reason printed where there is one).
bool ReadChunks(MemoryFile* file) {
    for (;;) {
        uint64_t left = Remaining(file);
        if (left == 0) return true;
        uint8_t id[4];
        uint8_t lengthBytes[4];
        // The file must end exactly on a chunk boundary: one to three stray bytes at the end fail
        // the load.
        if (left < 4 || !MemoryFileRead4(file, id) || !MemoryFileRead4(file, lengthBytes)) {
            ReadError();
            return false;
        }
        uint32_t length = Little32(lengthBytes);
        const ChunkKind* kind = nullptr;
        for (const ChunkKind& candidate : kChunkKinds)
            if (!kind && memcmp(id, candidate.prefix, strlen(candidate.prefix)) == 0) kind = &candidate;
        if (kind) {
            // Nothing realigns the position after a reader returns, so each one must consume
            // exactly its chunk's data.
            if (kind->read(file, length, id) == kChunkFailed) return false;
        } else if (MemoryFileSeek(file, length, 1) != 0) {
            ReadError();
            return false;
        }
    }
}

// Hashes the PRG slots in order, then the CHR slots, so the order of the chunks in the file makes
// no difference. The padded buffers are hashed, which means the 0xFF filling counts towards both
// digests.
void ComputeDigests() {
    Md5Context context;
    Md5Start(&context);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint8_t* const* buffers : {unif.prg, unif.chr}) {
        const uint32_t* sizes = buffers == unif.prg ? unif.prgSize : unif.chrSize;
        for (int n = 0; n < Unif::kChunkSlots; ++n) {
            if (!buffers[n]) continue;
            Md5Update(&context, buffers[n], sizes[n]);
            crc = crc32(crc, buffers[n], sizes[n]);
        }
    }
    Md5Finish(&context, unif.record.md5);
    unif.record.crc32 = static_cast<uint32_t>(crc);
    PrintMessage("%s", Translate("ROM MD5:  0x"));
    for (uint8_t byte : unif.record.md5) PrintMessage("%02x", byte);
    PrintMessage("\n\n");
    memcpy(gameInfo->md5, unif.record.md5, sizeof gameInfo->md5);
}

// Codes 0 to 3 are fixed layouts and 4 brings its own RAM, also registered for save states. Codes
// from 5 up, including the 255 of an unreadable byte, leave the choice to the board. Without a
// MIRR chunk the code is the 0 left by the state reset. False only when the allocation fails.
bool ApplyMirroring() {
    if (unif.mirroring <= 3) {
        SetMirroringFixed(unif.mirroring, true, nullptr);
    } else if (unif.mirroring == 4) {
        unif.fourScreenRam = static_cast<uint8_t*>(CheckedAlloc(Unif::kFourScreenRamSize));
        if (!unif.fourScreenRam) return false;
        SetMirroringFixed(4, true, unif.fourScreenRam);
        AddStateFields(unif.fourScreenRam, Unif::kFourScreenRamSize, false, "EXNR");
    } else {
        SetMirroringFixed(0, false, nullptr);
    }
    return true;
}

void UnifGameEvent(int event) {
    switch (event) {
        case kGameReset:
            if (unif.record.reset) unif.record.reset();
            break;
        case kGamePower:
            if (unif.record.power) unif.record.power();
            if (unif.boardChrRam) memset(unif.boardChrRam, 0, Unif::kBoardChrRamSize);
            break;
        case kGameClose:
            // The battery RAM is saved while the board's memory still exists: the close handler
            // and FreeCartridge come after it, and the latter wipes the record both steps read.
            SaveBatteryRam(CartBatteryAreas(unif.record));
            if (unif.record.close) unif.record.close();
            FreeCartridge();
            ResetChipRegistry();
            break;
    }
}

}  // namespace

bool UnifHasBoardChrRam() {
    return unif.boardChrRam != nullptr;
}

int UnifLoad(MemoryFile* file, const char* /*path*/) {
    uint8_t signature[4];
    // A file of another format is turned away before any state is touched, so the caller can go on
    // to other loaders.
    if (MemoryFileSeek(file, 0, 0) != 0 || !MemoryFileRead4(file, signature) ||
        memcmp(signature, kSignature, sizeof kSignature) != 0)
        return -1;

    // Chips and state fields are dropped before the buffers they may point into are freed.
    ResetChipRegistry();
    ResetStateFields(nullptr, nullptr);
    FreeCartridge();

    uint8_t revision[4];
    // Skips the rest of the 32-byte header; the revision is read but not used.
    if (!MemoryFileRead4(file, revision) || MemoryFileSeek(file, Unif::kHeaderSize, 0) != 0) {
        PrintError("%s", Translate("The UNIF header is cut short."));
        return FailLoad();
    }
    if (!ReadChunks(file)) return FailLoad();
    ComputeDigests();

    if (!unif.boardName) {
        PrintError("%s", Translate("No board name (MAPR chunk) in the file."));
        return FailLoad();
    }
    // The digests are already printed by now, so they show even for a board that is not supported.
    const BoardInfo* board = FindUnifBoard(unif.lookupName);
    if (!board) {
        PrintError("%s", Translate("Board type not supported."));
        return FailLoad();
    }
    // Every board maps PRG chunk 0 over the reset vector.
    if (!unif.prg[0]) {
        PrintError("%s", Translate("No PRG ROM present!"));
        return FailLoad();
    }

    // Only chunk 0 counts: CHR ROM in another slot does not stop the RAM from being added. This
    // comes before the board's init, which can ask UnifHasBoardChrRam.
    if ((board->flags & kBoardChrRam) && !unif.chr[0]) {
        unif.boardChrRam = static_cast<uint8_t*>(CheckedAlloc(Unif::kBoardChrRamSize));
        if (!unif.boardChrRam) return FailLoad();
        SetupChrChip(0, unif.boardChrRam, Unif::kBoardChrRamSize, true);
        AddStateFields(unif.boardChrRam, Unif::kBoardChrRamSize, false, "CHRR");
    }
    // The board's flag overrides the file's MIRR code, so it has to be applied before
    // ApplyMirroring acts on the code.
    if (board->flags & kBoardFourScreen) unif.mirroring = 4;
    if (!ApplyMirroring()) return FailLoad();

    // A board's init fails only when CheckedAlloc failed, which has printed "Error allocating memory!".
    if (!board->init(&unif.record)) {
        unif.record.close = nullptr;
        return FailLoad();
    }
    // Comes after init, which receives the record that the battery areas are taken from.
    LoadBatteryRam(CartBatteryAreas(unif.record));
    // Installed last, so a failed load does not put this handler in place.
    gameEventHook = UnifGameEvent;
    return 1;
}
