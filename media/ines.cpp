/*
 * Turns an iNES image into a playable cartridge and takes it down again. iNesLoad fills the shared
 * ines state step by step: header, buffers, trainer, ROM data, digests, database corrections, and
 * finally mirroring and the board, each step relying on what the earlier ones left there. Once the
 * signature has matched, a failure goes through FailLoad, which releases everything gathered so
 * far. A successful load installs iNesGameEvent, which passes reset, power and close on to the
 * board's hooks.
 */
#include "media/ines.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/state_sections.h"
#include "features/vs_unisystem.h"
#include "media/game_database.h"
#include "media/md5.h"
#include "media/memory_file.h"

namespace Ines {
State ines;
}

using Ines::ines;
using OldMapper::old;

namespace {

constexpr uint8_t kSignature[4] = {'N', 'E', 'S', 0x1A};

// Texts that ROM tools wrote into the unused header bytes 7-15. The first is the tag of a dumper's
// tool (followed by '!' in byte 15), widely documented; the second a release group's name, known
// from ROM-tool lore rather than a format document, so less certain.
constexpr char kDumperSignature[] = "DiskDude";
constexpr char kGroupSignature[] = "demiforce";
constexpr char kNi03Signature[] = "Ni03";

constexpr uint32_t kChrRamSize = 0x2000;
constexpr uint32_t kWorkRamSize = sizeof(OldMapper::Memory::workRam);
constexpr uint32_t kNametableRamSize = sizeof(OldMapper::Memory::nametableRam);

// The smallest power of two not below count; 0 stays 0.
int RoundUpToPowerOfTwo(int count) {
    // The doubling below starts at 1, so without this test a CHR count of 0 would become one unit
    // and the cartridge would seem to have CHR ROM.
    if (count == 0) return 0;
    // A count of 5 goes 1, 2, 4, 8 and gives 8; the largest header count, 255, gives 256.
    int rounded = 1;
    while (rounded < count) rounded <<= 1;
    return rounded;
}

// The pointers are nulled after the frees, so calling this twice is harmless: iNesLoad calls it
// before filling the state and FailLoad may call it again.
void FreeCartridge() {
    free(ines.prg);
    free(ines.chr);
    free(ines.chrRam);
    free(ines.trainer);
    ines.prg = ines.chr = ines.chrRam = ines.trainer = nullptr;
    ines.prgUnits = ines.chrUnits = 0;
}

// A failed load leaves nothing behind: no buffers, no chips or fields pointing into them.
int FailLoad(const char* message) {
    // StartBoard's failures pass null, because their message has already been printed.
    if (message) PrintError("%s", Translate(message));
    FreeCartridge();
    ResetChipRegistry();
    ResetStateFields(nullptr, nullptr);
    ines.record = {};
    ClearOldMapperHooks();
    return 0;
}

// With an item size of 1 the result is a byte count, so a file that ends early compares unequal.
// The bytes it did have are already copied by then.
bool ReadExactly(MemoryFile* file, void* destination, uint64_t size) {
    return MemoryFileRead(file, destination, 1, size) == size;
}

// The 0xFF fill is what remains where the file supplies no data: 3 PRG units get a buffer of 4,
// and its last 16 KiB stay 0xFF.
uint8_t* AllocateFilled(uint32_t size) {
    uint8_t* buffer = static_cast<uint8_t*>(CheckedAlloc(size));
    if (buffer) memset(buffer, 0xFF, size);
    return buffer;
}

// Code 2 is tested first because its bit 0 is clear and it would otherwise be named horizontal.
const char* MirroringName(int code) {
    if (code == 2) return Translate("None(Four-screen)");
    return code & 1 ? Translate("Vertical") : Translate("Horizontal");
}

// Runs before the database is applied, so it shows the unrounded unit counts, mapper and mirroring
// as the header gives them; corrections are reported separately.
void PrintCartridgeInfo(const uint8_t digest[16]) {
    const uint8_t* header = ines.header;
    PrintMessage(Translate("PRG ROM:  %3d x 16KiB\nCHR ROM:  %3d x  8KiB\nROM CRC32:  0x%08lx\n"), header[4], header[5],
                 static_cast<unsigned long>(ines.crc32));
    PrintMessage("%s", Translate("ROM MD5:  0x"));
    for (int i = 0; i < 16; ++i) PrintMessage("%02x", digest[i]);
    PrintMessage("\n");
    PrintMessage(Translate("Mapper:  %d\nMirroring: %s\n"), ines.mapper, MirroringName(ines.mirroring));
    if (header[6] & Ines::kBattery) PrintMessage("%s", Translate("Battery-backed.\n"));
    if (header[6] & Ines::kTrainer) PrintMessage("%s", Translate("Trained.\n"));
}

// Both digests cover PRG followed by CHR, including the 0xFF padding but neither header nor
// trainer, so changing the rounding or the fill would change the database keys. This must run
// before ApplyGameDatabase, which looks games up by these values and may free the CHR ROM.
void ComputeDigests(uint8_t digest[16]) {
    uint32_t prgSize = ines.prgUnits * Ines::kPrgUnit;
    uint32_t chrSize = ines.chrUnits * Ines::kChrUnit;
    Md5Context context;
    Md5Start(&context);
    Md5Update(&context, ines.prg, prgSize);
    if (ines.chr) Md5Update(&context, ines.chr, chrSize);
    Md5Finish(&context, digest);
    uLong crc = crc32(0L, ines.prg, prgSize);
    if (ines.chr) crc = crc32(crc, ines.chr, chrSize);
    ines.crc32 = static_cast<uint32_t>(crc);
}

void ApplyGameDatabase(const uint8_t digest[16]) {
    if (const InputDatabaseEntry* entry = FindInputDevices(ines.crc32)) {
        gameInfo->port0Device = entry->port0Device;
        gameInfo->port1Device = entry->port1Device;
        gameInfo->expansionDevice = entry->expansionDevice;
    }
    // The bad dump and battery lists are keyed by digest bytes 8-15, whereas VsLookup is given
    // bytes 0-7.
    uint64_t tailKey = MD5Key64(digest + 8);
    if (const char* title = FindBadDumpTitle(tailKey))
        PrintError(Translate("The copy of the game you have loaded, \"%s\", is bad, and will not work properly on "
                             "Kestalune."),
                   title);

    CartridgeFacts facts{ines.mapper, ines.mirroring, (ines.header[6] & Ines::kBattery) != 0, ines.chr != nullptr};
    int flags = CorrectCartridgeFacts(ines.crc32, tailKey, &facts);
    // A null chr is what makes StartBoard provide CHR RAM for a new-style board, so the ROM has to
    // go before any chip is set up from it.
    if (flags & kDroppedChrRom) {
        free(ines.chr);
        ines.chr = nullptr;
        ines.chrUnits = 0;
    }
    // The correction goes back into the stored header because iNesLoad takes record.hasBattery
    // from that bit.
    if (flags & kCorrectedBattery) ines.header[6] |= Ines::kBattery;
    ines.mapper = facts.mapper;
    ines.mirroring = facts.mirroring;
    if (flags) PrintMessage("%s", CorrectionMessage(flags, facts).c_str());
}

// Code 2 hands over the four-screen RAM, codes 16 and 17 become modes 2 and 3, and the rest use
// bit 0 as the mode and bit 2 as the fixed flag: 5 is vertical and fixed.
void ApplyMirroring() {
    if (ines.mirroring == 2)
        SetMirroringFixed(4, true, old.memory.nametableRam);
    else if (ines.mirroring >= 16)
        SetMirroringFixed(2 + (ines.mirroring & 1), true, nullptr);
    else
        SetMirroringFixed(ines.mirroring & 1, (ines.mirroring & 4) != 0, nullptr);
}

// The trainer goes to $7000-$71FF through the CPU's own write path; a board without RAM there gets
// a read handler that serves the trainer instead.
void PlaceTrainer() {
    for (uint32_t i = 0; i < Ines::kTrainerSize; ++i) {
        uint16_t address = static_cast<uint16_t>(Ines::kTrainerBase + i);
        GetWriteHandler(address)(address, ines.trainer[i]);
        // Each byte is read back, since a single one could match by chance. The first mismatch
        // hands the whole 512-byte range to the handler, so the remaining bytes need no copying.
        if (GetReadHandler(address)(address) != ines.trainer[i]) {
            SetReadHandler(Ines::kTrainerBase, Ines::kTrainerBase + Ines::kTrainerSize - 1, TrainerReadHandler);
            return;
        }
    }
}

// The order within each event matters. At power-on the board's hook runs before PlaceTrainer,
// which uses whatever handlers are then in force. At close the battery RAM is saved and the close
// hooks run while the buffers and the record still exist.
void iNesGameEvent(int event) {
    switch (event) {
        case kGameReset:
            if (old.reset) old.reset();
            if (ines.record.reset) ines.record.reset();
            break;
        case kGamePower:
            if (ines.record.power) ines.record.power();
            if (ines.trainer) PlaceTrainer();
            break;
        case kGameClose:
            SaveBatteryRam(CartBatteryAreas(ines.record));
            if (ines.record.close) ines.record.close();
            if (old.close) old.close();
            FreeCartridge();
            ResetChipRegistry();
            ines.record = {};
            ClearOldMapperHooks();
            break;
    }
}

// Selects and starts the board. Returns false after a failure (message printed).
bool StartBoard() {
    // The four-screen RAM is saved whenever the cartridge ends up four-screen, whether the header
    // bit, the database or the mapper made it so.
    bool fourScreen = ines.mirroring == 2;
    MapperInit init = FindiNesBoard(ines.mapper);
    if (!init) {
        // Old-style mappers are told about missing CHR ROM and four-screen through these
        // arguments; the CHR RAM and state fields below are set up for new-style boards only.
        OldMapperSelect(&ines.record, ines.mapper, ines.chr != nullptr, fourScreen);
        return true;
    }
    if (!ines.chr) {
        ines.chrRam = static_cast<uint8_t*>(CheckedAlloc(kChrRamSize));
        if (!ines.chrRam) return false;
        SetupChrChip(0, ines.chrRam, kChrRamSize, true);
        AddStateFields(ines.chrRam, kChrRamSize, false, "CHRR");
    }
    if (fourScreen) AddStateFields(old.memory.nametableRam, kNametableRamSize, false, "EXNR");
    // A board's init fails only when CheckedAlloc failed, which has printed "Error allocating memory!".
    return init(&ines.record) != 0;
}

}  // namespace

// Byte 7 supplies the mapper's high four bits, so a leftover 'D' (0x44) there would add 64 to the
// mapper number.
void CleanHeader(uint8_t header[Ines::kHeaderSize]) {
    if (memcmp(header + 7, kDumperSignature, 8) == 0)
        memset(header + 7, 0, 9);
    else if (memcmp(header + 7, kGroupSignature, 9) == 0)
        memset(header + 7, 0, 9);
    // This tag sits in bytes 10-13. If bytes 7-9 hold the start of the dumper's text, everything
    // from byte 7 goes; otherwise bytes 7-9 are kept as real header data.
    if (memcmp(header + 10, kNi03Signature, 4) == 0) {
        if (memcmp(header + 7, kDumperSignature, 3) == 0)
            memset(header + 7, 0, 9);
        else
            memset(header + 10, 0, 6);
    }
}

// The mask turns $7000-$71FF into offsets 0-511.
uint8_t TrainerReadHandler(uint16_t address) {
    return ines.trainer ? ines.trainer[address & 0x1FF] : 0;
}

int iNesLoad(MemoryFile* file, const char* /*path*/) {
    uint8_t header[Ines::kHeaderSize];
    // Returning -1 here leaves the ines state untouched.
    if (!ReadExactly(file, header, sizeof header) || memcmp(header, kSignature, sizeof kSignature) != 0) return -1;

    FreeCartridge();
    ines.record = {};
    ClearOldMapperHooks();
    CleanHeader(header);
    memcpy(ines.header, header, sizeof header);

    if (header[4] == 0) return FailLoad("No PRG ROM present!");
    ines.prgUnits = RoundUpToPowerOfTwo(header[4]);
    ines.chrUnits = RoundUpToPowerOfTwo(header[5]);
    // Byte 6 gives the low four bits and byte 7 the high four: 0x41 and 0x40 make 0x44, mapper 68.
    ines.mapper = (header[6] >> 4) | (header[7] & 0xF0);
    ines.mirroring = header[6] & Ines::kFourScreen ? 2 : header[6] & Ines::kVerticalMirroring;

    uint32_t prgSize = ines.prgUnits * Ines::kPrgUnit;
    uint32_t chrSize = ines.chrUnits * Ines::kChrUnit;
    ines.prg = AllocateFilled(prgSize);
    if (!ines.prg) return FailLoad("Error allocating memory for PRG ROM data");
    if (chrSize) {
        ines.chr = AllocateFilled(chrSize);
        if (!ines.chr) return FailLoad("Error allocating memory for CHR ROM data");
    }
    // The trainer lies between the header and the PRG ROM, so it must be read before them to leave
    // the file position right.
    if (header[6] & Ines::kTrainer) {
        ines.trainer = static_cast<uint8_t*>(CheckedAlloc(Ines::kTrainerSize));
        if (!ines.trainer) return FailLoad("Error allocating memory for trainer data");
        if (!ReadExactly(file, ines.trainer, Ines::kTrainerSize)) return FailLoad("Error reading trainer data");
    }

    ResetChipRegistry();
    ResetStateFields(nullptr, nullptr);
    SetupPrgChip(0, ines.prg, prgSize, false);
    SetupPrgChip(1, old.memory.workRam, kWorkRamSize, true);

    // Sizes come from the header's own counts, not the rounded ones: 3 units read 48 KiB into a 64
    // KiB buffer.
    if (!ReadExactly(file, ines.prg, header[4] * uint64_t{Ines::kPrgUnit}))
        return FailLoad("Error reading PRG VROM data");
    if (ines.chr && !ReadExactly(file, ines.chr, header[5] * uint64_t{Ines::kChrUnit}))
        return FailLoad("Error reading CHR ROM data");

    uint8_t digest[16];
    ComputeDigests(digest);
    // ComposePath puts this digest into side-file names, so it must be set before such names are
    // needed.
    memcpy(gameInfo->md5, digest, sizeof digest);
    memcpy(ines.record.md5, digest, sizeof digest);
    ines.record.crc32 = ines.crc32;

    PrintCartridgeInfo(digest);
    ApplyGameDatabase(digest);
    VsLookup(MD5Key64(digest), &ines.mapper, &ines.mirroring);

    // CHR ROM is registered only now because the database may have dropped it.
    if (ines.chr) SetupChrChip(0, ines.chr, ines.chrUnits * Ines::kChrUnit, false);
    ApplyMirroring();
    ines.record.hasBattery = (ines.header[6] & Ines::kBattery) ? 1 : 0;
    ines.record.mirroring = ines.mirroring;
    if (gameInfo->kind == kGameVsUnisystem) AddVsStateFields();

    if (!StartBoard()) return FailLoad(nullptr);

    // The board has filled in its record by now, and the battery areas are derived from that
    // record.
    LoadBatteryRam(CartBatteryAreas(ines.record));
    gameEventHook = iNesGameEvent;
    PrintMessage("\n");
    return 1;
}
