// The NSF and NSFE music player: the loader, the driver program that calls the music's init and
// play routines, the bank registers, and the song-selection screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct MemoryFile;

namespace Nsf {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint16_t kDriverStart = 0x3800;
constexpr int kDriverSize = 54;

// Expansion flag bits.
enum Chip : uint8_t {
    kChipVrc6 = 0x01,
    kChipVrc7 = 0x02,
    kChipFds = 0x04,
    kChipMmc5 = 0x08,
    kChipNamco106 = 0x10,
    kChipFme07 = 0x20,
};

// One loaded music file, NSF or NSFE.
struct Info {
    std::optional<std::string> title, artist, copyright, ripper;  // control characters as spaces
    std::vector<std::optional<std::string>> songTitles;           // NSFE "tlbl", one per song
    std::vector<int32_t> songTimes, fadeTimes;                    // -1 when not given; not used
    int totalSongs;
    int startingSong;  // 0-based
    int currentSong;
    uint8_t region;  // bit 0: PAL
    uint16_t loadAddress, initAddress, playAddress;
    uint8_t initialBanks[8];
    uint8_t expansion;  // at most one Chip bit once loaded
    // Power-of-two 4 KiB pages, the data at offset (load & $FFF) of the first.
    uint8_t* pages;
    uint32_t pageCount;
    uint32_t pageMask;
    std::vector<uint8_t> otherChunks;  // NSFE chunks read by nobody, with their 8-byte headers
};
extern Info info;

struct State {
    bool loaded;
    bool bankSwitched;
    uint8_t songChange;   // 255: start the current song at the next NMI
    uint8_t driverFlags;  // bit 0 the idle loop runs, bit 1 play returned
    uint8_t powerVector;  // set at power, cleared when the reset vector's high byte is read
    uint8_t previousButtons;
    uint8_t* ram;  // 40 KiB at $6000-$FFFF with the disk chip, else 8 KiB at $6000-$7FFF
    uint32_t ramSize;
    uint8_t driver[kDriverSize];
    uint8_t namcoRam[128];
    uint8_t exRam[1024];  // MMC5 $5C00-$5FEF
    uint8_t multiplicand, multiplier;
};
extern State player;

}  // namespace Nsf

// The NSF probe of the load sequence: -1 not NSF or NSFE, 0 failed (reason printed), 1 loaded.
int NsfLoad(MemoryFile* file, const char* path);
// From the frame driver at the start of vertical blank, in place of the PPU's NMI.
void NsfFrameStep();
// Every drawn NSF frame: the texts, the song number, the scope; the pads choose songs.
void NsfDrawScreen(uint8_t* frame);
// Makes `song` (0-based) the starting song and starts it at the next frame. False when no music
// file is loaded or there is no such song.
bool NsfSetStartingSong(int song);
