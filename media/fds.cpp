/*
 * Loads Famicom Disk System images and emulates the drive, its timer and the RAM and BIOS mapped
 * around it. FdsLoad copies the sides into the shared state `fds`, then hooks FdsGameEvent, whose
 * power event installs the bus handlers and the cycle hook. From there register accesses move the
 * head and arm countdowns, and FdsCycles turns those into interrupts. Save states store each side
 * as a difference from the game file's copy, while closing the game writes changed sides to a
 * separate file that the next load reads back.
 */
#include "media/fds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/cheats.h"
#include "features/overlay.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "media/md5.h"
#include "media/memory_file.h"
#include "sound/fds_sound.h"

namespace Fds {
// The `sides` array has two halves: the first kMaxSides entries are the disk as the game sees and
// changes it, and entry kMaxSides + i is side i as the game file holds it, kept for the save-state
// differences.
State fds;
}

using Fds::fds;

namespace {

constexpr uint8_t kHeaderSignature[4] = {'F', 'D', 'S', 0x1A};
constexpr char kSideSignature[] = "*NINTENDO-HVC*";  // bytes 1-14 of a raw side
// A modified-disk file is at most eight sides and a header; anything bigger is not one.
constexpr long kLargestDiskFile = Fds::kHeaderSize + Fds::kMaxSides * Fds::kSideSize;

// ---- Disk images ----

void FreeSides(uint8_t** sides, int count) {
    // Unused entries are null, which free accepts, and the pointers are cleared so that a second
    // call does no harm.
    for (int i = 0; i < count; ++i) {
        free(sides[i]);
        sides[i] = nullptr;
    }
}

// Covers both halves whatever sideCount says, so a load that failed partway through its reference
// copies leaks nothing. The zero count then makes InsertedSide return null and FdsDiskCommand do
// nothing.
void FreeDisk() {
    FreeSides(fds.sides, 2 * Fds::kMaxSides);
    fds.sideCount = 0;
}

// ---- Drive and timer ----

uint8_t* InsertedSide() {
    // An empty drive is recognised by the comparison alone, so kNoDisk must not be smaller than
    // any possible side count.
    return fds.insertedSide < fds.sideCount ? fds.sides[fds.insertedSide] : nullptr;
}

// Reads the stored $4025 value, so callers must update registers[5] first.
void ApplyMirroring() {
    SetMirroring(fds.registers[5] & Fds::kControlHorizontal ? 0 : 1);
}

void FdsCycles(int cycles) {
    // A counter of zero stands still even with the timer enabled, so a latch of zero does not
    // raise an interrupt on every call.
    if ((fds.timerControl & Fds::kTimerEnabled) && fds.timerCounter) {
        // Signed 64-bit arithmetic lets the count pass below zero: 5 left and 7 cycles give -2,
        // which counts as expired instead of wrapping to a huge unsigned value.
        int64_t left = static_cast<int64_t>(fds.timerCounter) - cycles;
        if (left <= 0) {
            if (fds.timerControl & Fds::kTimerRepeat) {
                fds.timerCounter = fds.timerLatch;
            } else {
                // A one-shot timer clears its latch too, so the program has to write $4020 and
                // $4021 again before the next start through $4022.
                fds.timerLatch = 0;
                fds.timerControl &= ~Fds::kTimerEnabled;
                fds.timerCounter = 0;
            }
            IrqAssert(kIrqBoard);
        } else {
            fds.timerCounter = static_cast<uint32_t>(left);
        }
    }
    // The interrupt comes once, on the call that crosses zero: a countdown of 3 with 5 cycles ends
    // at -2, and later calls skip it until a read of $4031 or a write to $4025 sets it again. The
    // head does not move here; reading $4031 moves it.
    if (fds.transferCountdown > 0) {
        fds.transferCountdown -= cycles;
        if (fds.transferCountdown <= 0 && (fds.registers[5] & Fds::kControlTransferIrq)) IrqAssert(kIrqDiskTransfer);
    }
}

void WriteData(uint8_t value) {
    uint8_t* side = InsertedSide();
    // A write needs a disk in the drive, write mode, bit 0 of $4023 set and a position inside the
    // side; otherwise the byte is dropped.
    if (!side || (fds.registers[5] & Fds::kControlReadMode) || !(fds.registers[3] & 1) ||
        fds.diskPosition > Fds::kLastDiskPosition)
        return;
    // The first two bytes after a $4025 write that selects write mode are swallowed. Later ones
    // land two behind the head, so at position 10 the byte goes to offset 8; the test for at least
    // 2 keeps that offset from going below zero.
    if (fds.writeSkip) {
        --fds.writeSkip;
    } else if (fds.diskPosition >= 2) {
        // The head writes two bytes behind where it reads.
        side[fds.diskPosition - 2] = value;
        // Makes the close event save the disk.
        fds.diskWritten = 1;
    }
}

// Compares the new value with the previous one still in registers[5], which is why the register is
// stored only at the end and FdsWrite returns without storing it again.
void WriteControl(uint8_t value) {
    IrqRelease(kIrqDiskTransfer);
    if (InsertedSide()) {
        uint8_t previous = fds.registers[5];
        if ((previous & Fds::kControlTransfer) && !(value & Fds::kControlTransfer) && !(value & Fds::kControlCrc)) {
            // Stopping a transfer steps back over the two bytes in flight, never before the start.
            fds.diskPosition = fds.diskPosition >= 2 ? fds.diskPosition - 2 : 0;
            fds.transferCountdown = Fds::kByteAfterStart;
        }
        // Each write that leaves read mode off starts the two-byte skip of WriteData again, even
        // if write mode was already on.
        if (!(value & Fds::kControlReadMode)) fds.writeSkip = 2;
        if (value & Fds::kControlRewind) {
            fds.diskPosition = 0;
            fds.transferCountdown = Fds::kByteAfterStart;
        }
        if (value & Fds::kControlTransfer) fds.transferCountdown = Fds::kByteAfterStart;
    }
    fds.registers[5] = value;
    ApplyMirroring();
}

void FdsWrite(uint16_t address, uint8_t value) {
    switch (address) {
        case 0x4020:
            IrqRelease(kIrqBoard);
            // The latch is built from two bytes: $34 to $4020 and $12 to $4021 give $1234. The
            // running counter keeps its value until $4022 copies the latch into it.
            fds.timerLatch = (fds.timerLatch & 0xFF00) | value;
            break;
        case 0x4021:
            IrqRelease(kIrqBoard);
            fds.timerLatch = (fds.timerLatch & 0x00FF) | (value << 8);
            break;
        case 0x4022:
            IrqRelease(kIrqBoard);
            fds.timerCounter = fds.timerLatch;
            fds.timerControl = value & 3;
            break;
        case 0x4024: WriteData(value); break;
        case 0x4025: WriteControl(value); return;  // stored by WriteControl
        default: break;
    }
    // The index stays within 0-5 because FdsPower installs this handler for $4020-$4025 only.
    // $4023 has no case of its own, and its stored value is what WriteData tests.
    fds.registers[address - 0x4020] = value;
}

uint8_t FdsRead(uint16_t address) {
    switch (address) {
        case 0x4030: {
            // The flags are taken before the releases below, since reading the status also
            // acknowledges both interrupts. With both pending the result is 3, and an immediate
            // second read gives 0.
            uint32_t pending = Cpu::cpu.pendingInterrupts;
            uint8_t value = (pending & kIrqBoard ? 1 : 0) | (pending & kIrqDiskTransfer ? 2 : 0);
            IrqRelease(kIrqBoard);
            IrqRelease(kIrqDiskTransfer);
            return value;
        }
        case 0x4031: {
            uint8_t* side = InsertedSide();
            if (!side) return fds.readLatch;
            // With the head past the last position, the previous byte stays in the latch and is
            // returned again.
            if (fds.diskPosition <= Fds::kLastDiskPosition) fds.readLatch = side[fds.diskPosition];
            // The position stops at kSideSize - 2, so reading on at the end of a side cannot run
            // off the buffer.
            if (fds.diskPosition < Fds::kSideSize - 2) ++fds.diskPosition;
            // Taking a byte schedules the next one and drops the interrupt for this one; without
            // the new countdown a program driven by transfer interrupts would wait forever.
            fds.transferCountdown = Fds::kByteAfterRead;
            IrqRelease(kIrqDiskTransfer);
            return fds.readLatch;
        }
        case 0x4032: {
            // The upper five bits are whatever was last on the data bus; only the low three report
            // the drive.
            uint8_t value = Cpu::cpu.dataBus & 0xF8;
            if (!InsertedSide()) return value | 0x05;  // no disk: not ready, no disk
            uint8_t control = fds.registers[5];
            if (!(control & Fds::kControlMotorOff) || (control & Fds::kControlRewind)) value |= 0x02;
            return value;
        }
        case 0x4033: return 0x80;  // battery good
        default: return Cpu::cpu.dataBus;
    }
}

// This handler and the two below index without a check and rely on the address ranges given in
// FdsPower.
uint8_t ProgramRamRead(uint16_t address) {
    return fds.programRam[address - 0x6000];
}
void ProgramRamWrite(uint16_t address, uint8_t value) {
    fds.programRam[address - 0x6000] = value;
}
uint8_t BiosRead(uint16_t address) {
    return fds.bios[address - 0xE000];
}

// ---- Save states ----

// The disk fields hold only what games changed: each side XOR its copy from the game file.
void XorSidesWithReference() {
    // XOR undoes itself, so one function converts both ways: a game byte $40 changed to $43 is
    // stored as $03, and $03 XOR $40 gives $43 again. Running it an odd number of times would
    // leave differences in place of the disk.
    for (int i = 0; i < fds.sideCount; ++i)
        for (uint32_t j = 0; j < Fds::kSideSize; ++j) fds.sides[i][j] ^= fds.sides[Fds::kMaxSides + i][j];
}

// Before a state's records are applied: every side as no difference at all, so a side whose
// record the state lacks comes back as the game file holds it.
void ClearSideDifferences() {
    for (int i = 0; i < fds.sideCount; ++i) memset(fds.sides[i], 0, Fds::kSideSize);
}

void FdsStateRestore(int /*version*/) {
    // A state from another disk or an edited file may name sides and positions this disk lacks.
    if (fds.insertedSide >= fds.sideCount) fds.insertedSide = Fds::kNoDisk;
    // The selected side becomes the inserted one on the next insert command, so it must name an
    // existing side as well.
    if (fds.selectedSide >= fds.sideCount) fds.selectedSide = 0;
    if (fds.diskPosition > Fds::kLastDiskPosition) fds.diskPosition = 0;
    // Keeps the same two bits that a write to $4022 keeps.
    fds.timerControl &= 3;
    FdsSoundAfterRestore();
    ApplyMirroring();
    // Until this point the sides hold the differences just loaded; this single pass turns them
    // back into disk contents.
    XorSidesWithReference();
}

// Registers the addresses of the side buffers themselves, so it must run after LoadModifiedDisk
// has replaced them. The sides are tagged DDT0, DDT1 and so on.
void RegisterStateFields() {
    ResetStateFields(XorSidesWithReference, XorSidesWithReference);
    SetStateLoadHook(ClearSideDifferences);
    AddFdsSoundStateFields();
    for (int i = 0; i < fds.sideCount; ++i) {
        const char tag[5] = {'D', 'D', 'T', static_cast<char>('0' + i), 0};
        AddStateFields(fds.sides[i], Fds::kSideSize, false, tag);
    }
    AddStateFields(fds.programRam, Fds::kProgramRamSize, false, "FDSR");
    AddStateFields(fds.registers, sizeof fds.registers, false, "FREG");
    AddStateFields(fds.chrRam, Fds::kChrRamSize, false, "CHRR");
    AddStateFields(&fds.timerCounter, 4, true, "IRQC");
    AddStateFields(&fds.timerLatch, 4, true, "IQL1");
    AddStateFields(&fds.timerControl, 1, false, "IRQA");
    AddStateFields(&fds.writeSkip, 1, false, "WSKI");
    AddStateFields(&fds.diskPosition, 4, true, "DPTR");
    AddStateFields(&fds.transferCountdown, 4, true, "DSIR");
    AddStateFields(&fds.selectedSide, 1, false, "SELD");
    AddStateFields(&fds.insertedSide, 1, false, "INDI");
    AddStateFields(&fds.diskWritten, 1, false, "DSKW");
}

// ---- Loading and the game events ----

void FdsPower() {
    fds.writeSkip = 0;
    memset(fds.registers, 0, sizeof fds.registers);
    fds.transferCountdown = 0;
    fds.diskPosition = 0;
    // Agrees with what ApplyMirroring would choose for the zeroed $4025.
    SetMirroring(1);
    SetChr8(0);
    CpuCycleHook = FdsCycles;
    StateRestoreHook = FdsStateRestore;
    SetWriteHandler(0x4020, 0x4025, FdsWrite);
    SetReadHandler(0x4030, 0x4033, FdsRead);
    SetReadHandler(0x6000, 0xDFFF, ProgramRamRead);
    SetWriteHandler(0x6000, 0xDFFF, ProgramRamWrite);
    AddCheatRam(Fds::kProgramRamSize / 0x400, 0x6000, fds.programRam);  // the search and RAM cheats reach it
    // The 6502 fetches its reset and interrupt vectors from $FFFA-$FFFF, so the machine starts in
    // the BIOS rather than in anything from the disk.
    SetReadHandler(0xE000, 0xFFFF, BiosRead);
    fds.timerLatch = fds.timerCounter = 0;
    fds.timerControl = 0;
    FdsSoundPower();
    // The first side is in the drive at power-on.
    fds.insertedSide = 0;
    fds.selectedSide = 0;
}

void FdsGameEvent(int event) {
    switch (event) {
        case kGamePower: FdsPower(); break;
        case kGameClose:
            // Saving has to come before FreeDisk, which releases the very buffers being written.
            if (fds.diskWritten) SaveModifiedDisk();
            FreeDisk();
            fds.diskWritten = 0;
            SetDiskCommandHandler(nullptr);
            break;
        default: break;  // a reset leaves the drive as it is
    }
}

// The whole of a small file, or false (reason given) when it cannot be read or is too big to be a disk.
bool ReadSmallFile(FILE* file, std::vector<uint8_t>* bytes, std::string* reason) {
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
        // Checked after each chunk, so an oversized file costs at most one 64 KiB buffer beyond
        // the limit.
        if (bytes->size() > static_cast<size_t>(kLargestDiskFile)) {
            *reason = Translate("the file is larger than any disk");
            return false;
        }
    }
    // fread returns 0 both at the end and on failure; ferror tells them apart.
    if (ferror(file)) {
        *reason = Translate("it cannot be read");
        return false;
    }
    return true;
}

// Replaces the sides with the modified-disk file's when there is one. False after a message.
bool LoadModifiedDisk() {
    std::string path = ComposePath(kPathDiskSave, 0, nullptr);
    // Having no path or no saved file is the normal case of an unmodified disk and counts as
    // success.
    if (path.empty()) return true;
    FILE* file = OpenSideFile(path);
    if (!file) return true;
    std::vector<uint8_t> bytes;
    std::string reason;
    bool read = ReadSmallFile(file, &bytes, &reason);
    fclose(file);
    Fds::DiskImage image{};
    if (read) {
        // Only borrows the vector's bytes; ReadDiskImage copies them into buffers of its own.
        MemoryFile memory{bytes.data(), bytes.size(), 0};
        int result = ReadDiskImage(&memory, &image, true);
        if (result == -1) reason = Translate("it is not a disk image");
        if (result == 1 && image.sideCount != fds.sideCount) {
            char text[160];
            snprintf(text, sizeof text, Translate("it holds %1$d sides, the disk %2$d"), image.sideCount,
                     fds.sideCount);
            reason = text;
            FreeDiskImage(&image);
        }
        // After a mismatch FreeDiskImage has set the count to 0, which cannot equal fds.sideCount,
        // at least 1 here, so the load still fails.
        read = result == 1 && image.sideCount == fds.sideCount;
    }
    if (!read) {
        PrintError("%s", Translate("Error reading auxillary FDS file."));
        if (!reason.empty()) PrintError("\"%s\": %s", path.c_str(), reason.c_str());
        return false;
    }
    // Ownership of the new buffers passes to `fds`. The reference half is left alone, so save
    // states still measure differences from the game file.
    for (int i = 0; i < fds.sideCount; ++i) {
        free(fds.sides[i]);
        fds.sides[i] = image.sides[i];
    }
    // The disk now differs from the game file, so it is saved again at close even if this session
    // writes nothing.
    fds.diskWritten = 1;
    return true;
}

std::string biosProblem;

// Prints both lines and keeps them for FdsBiosProblem.
void BiosProblem(const char* headline, const std::string& detail) {
    PrintError("%s", headline);
    PrintError("%s", detail.c_str());
    biosProblem = std::string(headline) + "\n" + detail;
}

// Reads the BIOS from the base directory. False after a message naming the file.
bool LoadBios() {
    std::string path = ComposePath(kPathDiskBios, 0, nullptr);
    std::string reason;
    FILE* file = path.empty() ? nullptr : OpenRegularFile(path.c_str(), &reason);
    char detail[4096 + 256];
    if (!file) {
        snprintf(detail, sizeof detail,
                 Translate("The Disk System needs its BIOS, \"disksys.rom\" (8192 bytes), looked for as \"%1$s\": "
                           "%2$s."),
                 path.c_str(), reason.empty() ? Translate("no file name can be made for it") : reason.c_str());
        BiosProblem(Translate("FDS BIOS ROM image missing!"), detail);
        return false;
    }
    size_t got = fread(fds.bios, 1, Fds::kBiosSize, file);
    fclose(file);
    // A short file is refused; bytes beyond the first kBiosSize are not read.
    if (got != Fds::kBiosSize) {
        snprintf(detail, sizeof detail, Translate("\"%1$s\" holds %2$zu bytes; the BIOS is 8192."), path.c_str(), got);
        BiosProblem(Translate("Error reading FDS BIOS ROM image."), detail);
        return false;
    }
    return true;
}

// Returns 0, meaning the file was recognised but could not be loaded, as opposed to the -1 for
// another format.
int FailLoad() {
    FreeDisk();
    ResetStateFields(nullptr, nullptr);
    return 0;
}

}  // namespace

// Returns 1 with buffers the caller must free or take over, 0 after a failure with everything
// already freed, or -1 when the bytes are not a disk image. `savedDisk` accepts any whole number
// of sides without a signature, but no short side.
int ReadDiskImage(MemoryFile* file, Fds::DiskImage* image, bool savedDisk) {
    *image = {};
    uint8_t header[Fds::kHeaderSize];
    uint64_t headerLength = MemoryFileRead(file, header, 1, sizeof header);
    uint64_t size = MemoryFileSize(file);
    int sideCount;
    if (headerLength == sizeof header && memcmp(header, kHeaderSignature, 4) == 0) {
        sideCount = header[4];
    } else if ((headerLength >= 15 && memcmp(header + 1, kSideSignature, 14) == 0) ||
               (savedDisk && size > 0 && size % Fds::kSideSize == 0)) {
        // Our saved disks are whole sides without a header; a game may have rewritten the
        // signature at the start of a side.
        uint64_t count = (size > Fds::kSideSize ? size : Fds::kSideSize) / Fds::kSideSize;
        // One more than the maximum stands for any larger count, so the cast cannot overflow and
        // the message below still appears. A trailing partial side is not counted, while a file
        // smaller than one side counts as one.
        sideCount = count > Fds::kMaxSides ? Fds::kMaxSides + 1 : static_cast<int>(count);
        // Without a header the bytes just read belong to the first side, so reading starts over;
        // with one, the position is already at the first side.
        MemoryFileSeek(file, 0, 0);
    } else {
        return -1;
    }
    if (sideCount > Fds::kMaxSides) {
        PrintMessage(Translate("The disk image holds more than %d sides; only the first %d are used.\n"),
                     Fds::kMaxSides, Fds::kMaxSides);
        sideCount = Fds::kMaxSides;
    }
    if (sideCount == 0) sideCount = 1;

    Md5Context context;
    Md5Start(&context);
    for (int i = 0; i < sideCount; ++i) {
        uint8_t* side = static_cast<uint8_t*>(CheckedAlloc(Fds::kSideSize));  // zeroed
        if (!side) {
            FreeDiskImage(image);
            return 0;
        }
        image->sides[i] = side;
        image->sideCount = i + 1;
        uint64_t got = MemoryFileRead(file, side, 1, Fds::kSideSize);
        // A game file may end inside a side, whose rest stays zero from the allocation, but a side
        // with no bytes at all is an error: a header claiming 2 sides over data for 1 fails at
        // side 2.
        if (got == 0 || (savedDisk && got != Fds::kSideSize)) {
            PrintError(Translate("Error reading FDS image: it ends inside side %1$d of %2$d."), i + 1, sideCount);
            FreeDiskImage(image);
            return 0;
        }
        if (got != Fds::kSideSize)
            PrintMessage(Translate("The disk image ends %1$llu bytes short of side %2$d; they read as zeros.\n"),
                         static_cast<unsigned long long>(Fds::kSideSize - got), i + 1);
        // The digest covers whole padded sides and not the header, so the same disk with or
        // without a header gets the same digest.
        Md5Update(&context, side, Fds::kSideSize);
    }
    Md5Finish(&context, image->md5);
    return 1;
}

void FreeDiskImage(Fds::DiskImage* image) {
    FreeSides(image->sides, Fds::kMaxSides);
    image->sideCount = 0;
}

int FdsLoad(MemoryFile* file, const char* /*path*/) {
    biosProblem.clear();
    Fds::DiskImage image;
    int result = ReadDiskImage(file, &image, false);
    if (result != 1) return result;

    // The old disk goes only once the new image has been read; a refused file leaves it in place.
    FreeDisk();
    fds.diskWritten = 0;
    fds.sideCount = image.sideCount;
    for (int i = 0; i < image.sideCount; ++i) fds.sides[i] = image.sides[i];
    memcpy(gameInfo->md5, image.md5, sizeof image.md5);

    if (!LoadBios()) return FailLoad();
    // The reference copies must be taken before LoadModifiedDisk swaps in the saved sides, or
    // differences would be measured against the player's changed disk.
    for (int i = 0; i < fds.sideCount; ++i) {
        uint8_t* reference = static_cast<uint8_t*>(CheckedAlloc(Fds::kSideSize));
        if (!reference) return FailLoad();
        memcpy(reference, fds.sides[i], Fds::kSideSize);
        fds.sides[Fds::kMaxSides + i] = reference;
    }
    // Named by the digest of the disk as the game file holds it, so it is found again next time.
    if (!LoadModifiedDisk()) return FailLoad();

    gameInfo->kind = kGameDiskSystem;
    gameEventHook = FdsGameEvent;
    SetDiskCommandHandler(FdsDiskCommand);
    fds.selectedSide = 0;
    fds.insertedSide = Fds::kNoDisk;

    RegisterStateFields();
    ResetChipRegistry();
    SetupChrChip(0, fds.chrRam, Fds::kChrRamSize, true);
    SetMirroringFixed(0, false, nullptr);
    memset(fds.chrRam, 0, sizeof fds.chrRam);
    memset(fds.programRam, 0, sizeof fds.programRam);
    PrintMessage(Translate(" Sides: %d\n\n"), fds.sideCount);
    return 1;
}

// The reference shows the text of the latest load, since FdsLoad clears it at its start.
const std::string& FdsBiosProblem() {
    return biosProblem;
}

void FdsDiskCommand(int code) {
    // Also protects the remainder by sideCount further down from dividing by zero.
    if (fds.sideCount == 0) return;
    // Two sides make a disk, counted from 0: side 3 is disk 1, side B.
    int disk = fds.selectedSide / 2;
    const char* face = fds.selectedSide & 1 ? "B" : "A";
    switch (code) {
        case kCommandInsertEjectDisk:
            if (fds.insertedSide == Fds::kNoDisk) {
                fds.insertedSide = fds.selectedSide;
                DisplayMessage(Translate("Disk %1$d Side %2$s Inserted"), disk, face);
            } else {
                fds.insertedSide = Fds::kNoDisk;
                DisplayMessage(Translate("Disk %1$d Side %2$s Ejected"), disk, face);
            }
            break;
        case kCommandEjectDisk: fds.insertedSide = Fds::kNoDisk; break;
        case kCommandSelectDisk:
            // Changing the selection needs an empty drive. With 6 sides, side 3 is followed by 4 &
            // 3 = 0, so the choice wraps to the first disk.
            if (fds.insertedSide != Fds::kNoDisk) {
                DisplayMessage("%s", Translate("Eject disk before selecting."));
                break;
            }
            // Only the first two disks can be chosen, as on the original.
            fds.selectedSide = ((fds.selectedSide + 1) % fds.sideCount) & 3;
            DisplayMessage(Translate("Disk %1$d Side %2$s Selected"), fds.selectedSide / 2,
                           fds.selectedSide & 1 ? "B" : "A");
            break;
        default: break;
    }
}

bool SaveModifiedDisk() {
    std::string path = ComposePath(kPathDiskSave, 0, nullptr);
    std::string reason = Translate("no file name can be made for it");
    if (!path.empty()) {
        AtomicFile out(path);
        // Writes the live sides one after another without a header, the layout ReadDiskImage
        // accepts when `savedDisk` is set. Write results are not examined here; Commit decides
        // whether the save succeeded.
        for (int i = 0; i < fds.sideCount && out.IsOpen(); ++i) out.Write(fds.sides[i], Fds::kSideSize);
        if (out.Commit()) return true;
        reason = out.FailureReason();
    }
    PrintError("%s", Translate("Error saving FDS image!"));
    PrintError("%s", reason.c_str());
    return false;
}
