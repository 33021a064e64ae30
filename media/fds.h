// The Famicom Disk System: disk images, the BIOS, program and CHR RAM, the drive with its byte
// transfer, the interval timer, the disk commands and the modified-disk file.
#pragma once

#include <cstdint>
#include <string>

struct MemoryFile;

namespace Fds {

constexpr uint32_t kSideSize = 65500;
constexpr int kMaxSides = 8;
constexpr int kHeaderSize = 16;
constexpr uint32_t kBiosSize = 0x2000;        // $E000-$FFFF
constexpr uint32_t kProgramRamSize = 0x8000;  // $6000-$DFFF
constexpr uint32_t kChrRamSize = 0x2000;      // the PPU's pattern memory
constexpr uint8_t kNoDisk = 255;              // inserted side when the drive is empty
constexpr uint32_t kLastDiskPosition = kSideSize - 1;

// $4025 bits.
constexpr uint8_t kControlMotorOff = 0x01;    // clear: the motor turns
constexpr uint8_t kControlRewind = 0x02;      // set: the head goes back to the start
constexpr uint8_t kControlReadMode = 0x04;    // clear: write mode
constexpr uint8_t kControlHorizontal = 0x08;  // set: horizontal mirroring
constexpr uint8_t kControlCrc = 0x10;
constexpr uint8_t kControlTransfer = 0x40;     // set: the drive moves bytes
constexpr uint8_t kControlTransferIrq = 0x80;  // set: a ready byte raises the interrupt

// Timer control, the low two bits of $4022.
constexpr uint8_t kTimerRepeat = 0x01;
constexpr uint8_t kTimerEnabled = 0x02;

// CPU cycles until the drive has the next byte: after a read, and after a transfer starts.
constexpr int32_t kByteAfterRead = 150;
constexpr int32_t kByteAfterStart = 200;

struct State {
    // Slots 0-7 the sides as the drive sees them, 8-15 each side as it was read from the game file.
    uint8_t* sides[2 * kMaxSides];
    int sideCount;
    uint8_t bios[kBiosSize];
    uint8_t programRam[kProgramRamSize];
    uint8_t chrRam[kChrRamSize];
    uint8_t registers[6];  // last values written to $4020-$4025
    uint32_t timerLatch;
    uint32_t timerCounter;  // CPU cycles until the timer interrupt
    uint8_t timerControl;
    uint8_t writeSkip;  // $4024 writes still to ignore after entering write mode
    uint32_t diskPosition;
    int32_t transferCountdown;  // CPU cycles until the next byte is ready
    uint8_t selectedSide;       // disk = side / 2, face A for even, B for odd
    uint8_t insertedSide;
    uint8_t diskWritten;
    uint8_t readLatch;
};
extern State fds;

// The sides of a disk image read from a file, owned by the caller until handed on.
struct DiskImage {
    uint8_t* sides[kMaxSides];
    int sideCount;
    uint8_t md5[16];  // of all sides in order
};

}  // namespace Fds

// Reads a disk image, with or without its 16-byte header: -1 not a disk image, 0 unusable (reason
// printed), 1 read. The sides belong to *image afterwards; FreeDiskImage frees them. In a game file
// a side cut short reads as zeros where it ends. A saved disk (the modified-disk file) may also be
// whole sides without header or signature, and one cut short is refused.
int ReadDiskImage(MemoryFile* file, Fds::DiskImage* image, bool savedDisk);
void FreeDiskImage(Fds::DiskImage* image);

// The Disk System probe of the load sequence: -1, 0 or 1 as every loader.
int FdsLoad(MemoryFile* file, const char* path);

// What the last Disk System load said about an unusable BIOS file, or empty: for the front end to
// show where the player sees it.
const std::string& FdsBiosProblem();

// Disk commands: 24 insert or eject, 25 eject without a message, 26 select the next side.
void FdsDiskCommand(int code);

// The modified-disk file of the loaded disk; false (message printed) when it could not be written.
bool SaveModifiedDisk();
