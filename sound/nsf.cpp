/*
 * Loads NSF and NSFE music and plays it by running a small 6502 driver program on the emulated CPU
 * in place of a game. NsfLoad parses the file into info, lays the music out in 4 KiB pages,
 * patches the init and play addresses into the driver and installs NsfGameEvent. A power or reset
 * event then maps memory, ports and the sound chip, and the driver idles until NsfFrameStep raises
 * an NMI. Driver and player talk through reads and writes at $3FF0-$3FF5, while player.songChange
 * carries a song request to the next NMI.
 */
#include "sound/nsf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/file_io.h"
#include "core/input_ports.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/overlay.h"
#include "media/memory_file.h"
#include "sound/expansion_chips.h"
#include "sound/fds_sound.h"
#include "sound/sound_pipeline.h"

namespace Nsf {
// Both objects are static and start zeroed, so the first free() in ResetInfo and FreePlayer gets a
// null pointer and does nothing.
Info info;
State player;
}  // namespace Nsf

using Nsf::info;
using Nsf::kPageSize;
using Nsf::player;

namespace {

constexpr int kHeaderSize = 128;
// 32 KiB for $6000-$DFFF followed by 8 KiB for $E000-$FFFF; PowerPlayer splits the block at
// 0x8000.
constexpr uint32_t kFdsRamSize = 40960;
constexpr uint32_t kRamSize = 8192;

// The program the NMI and reset vectors lead to while the player owns them.
constexpr uint8_t kDriverProgram[Nsf::kDriverSize] = {
    0x8D, 0xF4, 0x3F,  // $3800 STA $3FF4  NMI: play has not returned
    0xA2, 0xFF,        // $3803 LDX #$FF
    0x9A,              // $3805 TXS
    0xAD, 0xF0, 0x3F,  // $3806 LDA $3FF0  song change pending? (cleared by the read)
    0xF0, 0x09,        // $3809 BEQ $3814
    0xAD, 0xF1, 0x3F,  // $380B LDA $3FF1  sound and RAM reset, A = the song
    0xAE, 0xF3, 0x3F,  // $380E LDX $3FF3  X = 1 on PAL
    0x20, 0x00, 0x00,  // $3811 JSR init
    0xA9, 0x00,        // $3814 LDA #$00
    0xAA,              // $3816 TAX
    0xA8,              // $3817 TAY
    0x20, 0x00, 0x00,  // $3818 JSR play
    0x8D, 0xF5, 0x3F,  // $381B STA $3FF5  play returned
    0x90, 0xFE,        // $381E BCC $381E
    0x8D, 0xF3, 0x3F,  // $3820 STA $3FF3  reset: the idle loop runs
    0x18,              // $3823 CLC
    0x90, 0xFE,        // $3824 BCC $3824
    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Indexed by bit number of the expansion byte, so the order must match the Chip flags: entry 2
// belongs to 1 << 2, kChipFds.
constexpr const char* kChipNames[6] = {"Konami VRCVI",  "Konami VRCVII", "Nintendo FDS",
                                       "Nintendo MMC5", "Namco 106",     "Sunsoft FME-07"};

// The answer is settled once NsfLoad has cut info.expansion down to one chip; RAM size, page
// placement and the memory map follow it.
bool Fds() {
    return info.expansion & Nsf::kChipFds;
}

// ---- Loading ----

// The parse of one file, before its music data is laid out in pages.
struct Parsed {
    // Points into the file's own bytes, so it must not outlive them; BuildPages makes the lasting
    // copy.
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
};

uint16_t Le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// A text of at most `size` bytes, ending at the first NUL; characters below 32 become spaces.
std::string CleanText(const uint8_t* bytes, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && bytes[i]; ++i) text.push_back(bytes[i] < 32 ? ' ' : static_cast<char>(bytes[i]));
    return text;
}

// Consecutive NUL-terminated texts inside a chunk; one cut off by the chunk's end ends there.
class TextReader {
  public:
    TextReader(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}
    bool More() const { return position_ < size_; }
    // Steps over the NUL too, so two in a row give an empty text: A, NUL, NUL, B yields "A", ""
    // and "B". At the end it also returns an empty text, hence the More() test before each call.
    std::string Next() {
        uint64_t start = position_;
        while (position_ < size_ && bytes_[position_]) ++position_;
        std::string text = CleanText(bytes_ + start, position_ - start);
        if (position_ < size_) ++position_;  // the NUL
        return text;
    }

  private:
    const uint8_t* bytes_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// The pages are freed first because the assignment overwrites the pointer to them. Info{} zeroes
// the plain members as well, and the parsers count on that, since an NSFE file need not fill each
// field.
void ResetInfo() {
    free(info.pages);
    info = Nsf::Info{};
}

// Clears loaded along with the rest, which turns NsfDrawScreen and NsfSetStartingSong off until
// the next successful load.
void FreePlayer() {
    free(player.ram);
    player = Nsf::State{};
}

// A broken file: what is wrong, on the console.
bool Broken(const char* text) {
    PrintError("%s", Translate(text));
    return false;
}
bool BrokenChunk(const char* format, const char* id) {
    // The id comes without a terminator, so a fifth byte supplies it; unprintable characters
    // become '?' to keep the message readable.
    char shown[5] = {0};
    for (int i = 0; i < 4; ++i) shown[i] = id[i] >= 32 && id[i] < 127 ? id[i] : '?';
    PrintError(Translate(format), shown);
    return false;
}

bool ParseNsfHeader(MemoryFile* file, Parsed* parsed) {
    const uint8_t* header = MemoryFileData(file);
    if (MemoryFileSize(file) < kHeaderSize) return Broken("The NSF file ends inside its 128-byte header.");
    info.totalSongs = header[6];
    // The header counts songs from 1 and info from 0, so 1 becomes 0; a 0 in the file is also
    // taken as the first song.
    info.startingSong = header[7] ? header[7] - 1 : 0;
    info.loadAddress = Le16(header + 8);
    info.initAddress = Le16(header + 10);
    info.playAddress = Le16(header + 12);
    // The three text fields lie 32 bytes apart; reading 31 leaves out the byte meant for the
    // terminator.
    info.title = CleanText(header + 14, 31);
    info.artist = CleanText(header + 46, 31);
    info.copyright = CleanText(header + 78, 31);
    memcpy(info.initialBanks, header + 112, 8);
    info.region = header[122];
    info.expansion = header[123];
    info.songTitles.assign(info.totalSongs, std::nullopt);
    info.songTimes.assign(info.totalSongs, -1);
    info.fadeTimes.assign(info.totalSongs, -1);
    parsed->data = header + kHeaderSize;
    parsed->dataSize = MemoryFileSize(file) - kHeaderSize;
    return true;
}

// Up to min(chunk values, songs) 32-bit values.
void ReadSongValues(const uint8_t* bytes, uint64_t size, std::vector<int32_t>* values) {
    // Songs past the end of a short chunk keep their -1, and values beyond the song count are
    // dropped. A 10-byte chunk holds two values; its last two bytes are ignored.
    for (uint64_t i = 0; i < size / 4 && i < values->size(); ++i)
        (*values)[i] = static_cast<int32_t>(LoadLE32(bytes + 4 * i));
}

bool IsChunk(const char* id, const char* name) {
    return memcmp(id, name, 4) == 0;
}

// Walks the chunks that follow the 4-byte magic: a 32-bit length, a 4-character id, then that many
// bytes. INFO must precede the per-song lists, while DATA, BANK and auth may come in any order.
bool ParseNsfeChunks(MemoryFile* file, Parsed* parsed) {
    const uint8_t* bytes = MemoryFileData(file);
    uint64_t size = MemoryFileSize(file);
    uint64_t position = 4;
    bool sawInfo = false, sawData = false;
    while (position < size) {
        // position is below size here, so the unsigned subtraction cannot wrap; the same holds for
        // the length test after the header is skipped.
        if (size - position < 8) return Broken("The NSFE file ends inside a chunk header.");
        uint64_t length = LoadLE32(bytes + position);
        char id[4];
        memcpy(id, bytes + position + 4, 4);
        const uint8_t* chunk = bytes + position + 8;
        uint64_t chunkStart = position;
        position += 8;
        // A length beyond the file would send the copies past its end.
        if (length > size - position) return BrokenChunk("The NSFE chunk \"%s\" runs past the end of the file.", id);
        position += length;
        if (IsChunk(id, "INFO")) {
            if (length < 8) return BrokenChunk("The NSFE chunk \"%s\" is shorter than 8 bytes.", id);
            info.loadAddress = Le16(chunk);
            info.initAddress = Le16(chunk + 2);
            info.playAddress = Le16(chunk + 4);
            info.region = chunk[6];
            info.expansion = chunk[7];
            // The last two INFO bytes are optional: an 8-byte chunk means one song, started from
            // the first. Unlike the NSF header, the starting song is 0-based already.
            info.totalSongs = length > 8 ? chunk[8] : 1;
            info.startingSong = length > 9 ? chunk[9] : 0;
            // The lists get their full length at once, so later chunks merely fill entries in and
            // NsfDrawScreen can index the titles by any valid song number.
            info.songTitles.assign(info.totalSongs, std::nullopt);
            info.songTimes.assign(info.totalSongs, -1);
            info.fadeTimes.assign(info.totalSongs, -1);
            sawInfo = true;
        } else if (IsChunk(id, "DATA")) {
            parsed->data = chunk;
            parsed->dataSize = length;
            sawData = true;
        } else if (IsChunk(id, "BANK")) {
            // A chunk shorter than 8 bytes leaves the remaining banks at 0, and longer ones are
            // cut off at the size of the array.
            memcpy(info.initialBanks, chunk, length < 8 ? length : 8);
        } else if (IsChunk(id, "tlbl") || IsChunk(id, "time") || IsChunk(id, "fade")) {
            // The per-song lists are made by INFO.
            if (!sawInfo) return BrokenChunk("The NSFE chunk \"%s\" comes before \"INFO\".", id);
            // "tlbl" and "time" share their first letter, so the second decides here; below, the
            // first is enough to tell "time" from "fade".
            if (id[0] == 't' && id[1] == 'l') {
                TextReader reader(chunk, length);
                for (auto& title : info.songTitles)
                    if (reader.More()) title = reader.Next();
            } else {
                ReadSongValues(chunk, length, id[0] == 't' ? &info.songTimes : &info.fadeTimes);
            }
        } else if (IsChunk(id, "auth")) {
            TextReader reader(chunk, length);
            for (auto* text : {&info.title, &info.artist, &info.copyright, &info.ripper})
                if (reader.More()) *text = reader.Next();
        } else if (IsChunk(id, "NEND")) {
            if (length) return BrokenChunk("The NSFE chunk \"%s\" is not empty.", id);
            break;
        } else if (id[0] >= 'A' && id[0] <= 'Z') {
            // An upper-case first letter marks a chunk a player must understand.
            return BrokenChunk("The NSFE chunk \"%s\" is one this player cannot play.", id);
        } else {
            // The range begins at the length field, so the stored bytes form complete chunks that
            // can be walked again.
            info.otherChunks.insert(info.otherChunks.end(), bytes + chunkStart, bytes + position);
        }
    }
    // A list that simply stops counts as ended, but music there must be.
    if (!sawData) return Broken("The NSFE file has no \"DATA\" chunk.");
    return true;
}

// Lays the data out at (load & $FFF) in a power-of-two number of 4 KiB pages.
bool BuildPages(const Parsed& parsed) {
    // Rounds up to whole pages, the lead-in included. Load $8100 with 0x4000 bytes gives 0x4100,
    // so 5 pages, and count becomes 8. The power of two lets PlacePage wrap a page number with a
    // mask; even empty music gets one page.
    uint64_t pages = (parsed.dataSize + (info.loadAddress & 0xFFF) + kPageSize - 1) / kPageSize;
    uint64_t count = 1;
    while (count < pages) count *= 2;
    info.pages = static_cast<uint8_t*>(CheckedAlloc(count * kPageSize));
    if (!info.pages) return false;
    if (parsed.dataSize) memcpy(info.pages + (info.loadAddress & 0xFFF), parsed.data, parsed.dataSize);
    info.pageCount = static_cast<uint32_t>(count);
    info.pageMask = info.pageCount - 1;
    return true;
}

void PrintFileInformation() {
    PrintMessage("%s", Translate("NSF Loaded.  File information:\n\n"));
    ChangeLogIndent(1);
    if (info.title) PrintMessage(Translate("Game/Album Name:\t%s\n"), info.title->c_str());
    if (info.artist) PrintMessage(Translate("Music Artist:\t%s\n"), info.artist->c_str());
    if (info.copyright) PrintMessage(Translate("Copyright:\t\t%s\n"), info.copyright->c_str());
    if (info.ripper) PrintMessage(Translate("Ripper:\t\t%s\n"), info.ripper->c_str());
    for (int bit = 0; bit < 6; ++bit) {
        // Stops at the lowest set bit, which is also the one chip NsfLoad keeps after this is
        // printed.
        if (info.expansion & (1 << bit)) {
            PrintMessage(Translate("Expansion hardware:  %s\n"), kChipNames[bit]);
            break;
        }
    }
    if (player.bankSwitched) PrintMessage("%s", Translate("Bank-switched\n"));
    PrintMessage(Translate("Load address:  $%04x\nInit address:  $%04x\nPlay address:  $%04x\n"), info.loadAddress,
                 info.initAddress, info.playAddress);
    PrintMessage("%s\n", info.region & 1 ? "PAL" : "NTSC");
    PrintMessage(Translate("Starting song:  %d / %d\n\n"), info.startingSong + 1, info.totalSongs);
    ChangeLogIndent(-1);
}

// ---- Mapping ----

// Page `page` of the music at CPU address `address`: mapped, or copied into the disk chip's RAM.
void PlacePage(uint32_t address, uint32_t page) {
    // Bank numbers beyond the music wrap round: with 8 pages, bank 9 shows page 1. This also keeps
    // the copy below inside info.pages.
    page &= info.pageMask;
    if (Fds())
        memcpy(player.ram + (address - 0x6000), info.pages + page * kPageSize, kPageSize);
    else
        SetPrg4(address, page);
}

// Window i at $8000 + i * $1000 takes bank i. With the disk chip, banks 6 and 7 can go to $6000
// and $7000 as well, which happens at power but not at a song start.
void MapInitialBanks(bool withLowCopies) {
    for (uint32_t i = 0; i < 8; ++i) {
        PlacePage(0x8000 + i * kPageSize, info.initialBanks[i]);
        if (withLowCopies && Fds() && i >= 6) PlacePage(0x6000 + (i - 6) * kPageSize, info.initialBanks[i]);
    }
}

void MapMusic() {
    if (player.bankSwitched) {
        MapInitialBanks(true);
        return;
    }
    // Without bank switching the pages lie in a row from the load address's own window, and the
    // mask in PlacePage repeats them up to $FFFF: two pages loaded at $8000 appear again at $A000.
    uint32_t first = info.loadAddress & 0xF000;
    // window has to be wider than 16 bits, or it would wrap from $F000 to 0 and the loop would not
    // end.
    for (uint32_t window = first; window <= 0xF000; window += kPageSize)
        PlacePage(window, (window - first) / kPageSize);
}

// ---- Registers ----

uint8_t DriverRead(uint16_t address) {
    return player.driver[address - Nsf::kDriverStart];
}

// True for the reset fetch after power, and whenever NsfFrameStep would raise an NMI. While init
// or play runs with no song change pending it is false, so music data stored at $FFFA-$FFFD reads
// as itself. Keep the last two conditions in step with NsfFrameStep.
bool DriverOwnsVectors() {
    return player.powerVector || (player.driverFlags & 2) || ((player.driverFlags & 1) && player.songChange);
}

uint8_t VectorRead(uint16_t address) {
    if (!DriverOwnsVectors()) return CartRead(address);
    switch (address) {
        case 0xFFFA: return 0x00;  // NMI -> $3800
        case 0xFFFB: return 0x38;
        case 0xFFFC: return 0x20;  // reset -> $3820
        // $FFFD is the second byte of the reset fetch, so powerVector may go only now; cleared at
        // $FFFC, the high byte could come from the music instead.
        default: player.powerVector = 0; return 0x38;
    }
}

// Goes through the handler installed at that address, so the sound registers react as they would
// to a write by the CPU.
void WriteThroughBus(uint16_t address, uint8_t value) {
    GetWriteHandler(address)(address, value);
}

// Before init: silence, cleared RAM, the banks as the file starts them. Returns the song.
uint8_t StartSong() {
    // This takes the stack page with it, so it must happen before the driver's JSR init pushes a
    // return address. The driver has reset the stack pointer just before.
    memset(WorkRam(), 0, 0x800);
    WriteThroughBus(0x4015, 0x00);
    for (uint16_t address = 0x4000; address <= 0x4013; ++address) WriteThroughBus(address, 0x00);
    WriteThroughBus(0x4015, 0x0F);
    // With the disk chip, player.ram holds the music itself, so it is not cleared here; in the
    // other branch it is plain work RAM.
    if (Fds()) {
        WriteThroughBus(0x4017, 0xC0);
        WriteThroughBus(0x4089, 0x80);
        WriteThroughBus(0x408A, 0xE8);
    } else {
        memset(player.ram, 0, player.ramSize);
        WriteThroughBus(0x4017, 0xC0);
        WriteThroughBus(0x4017, 0xC0);
        WriteThroughBus(0x4017, 0x40);
    }
    // The previous song may have switched banks, so each song starts again from the banks in the
    // file.
    if (player.bankSwitched) MapInitialBanks(false);
    return static_cast<uint8_t>(info.currentSong);
}

uint8_t PlayerRead(uint16_t address) {
    switch (address) {
        // Reading takes the request: the driver sees 255 once and calls init, and at later NMIs
        // sees 0 and branches straight to play.
        case 0x3FF0: {
            uint8_t value = player.songChange;
            player.songChange = 0;
            return value;
        }
        case 0x3FF1: return StartSong();
        case 0x3FF3: return isPal ? 1 : 0;
        default: return 0;
    }
}

// The address alone carries the message, and the value is ignored. An NMI clears bit 1 at $3FF4
// and a returned play sets it at $3FF5, so a play routine longer than a frame is not interrupted
// by the next one.
void PlayerWrite(uint16_t address, uint8_t) {
    switch (address) {
        case 0x3FF3: player.driverFlags |= 1; break;
        case 0x3FF4: player.driverFlags &= ~2; break;
        case 0x3FF5: player.driverFlags |= 2; break;
        default: break;
    }
}

void BankWrite(uint16_t address, uint8_t value) {
    if (!player.bankSwitched) return;
    // The low three bits pick the window: $5FFA gives 2, hence $A000. $5FF6 and $5FF7 select $6000
    // and $7000, and act with the disk chip alone.
    if (address >= 0x5FF8)
        PlacePage(0x8000 + (address & 7) * kPageSize, value);
    else if (Fds())
        PlacePage(0x6000 + (address & 1) * kPageSize, value);
}

// The expansion chips' ports, decoded as the chips' own boards do.
void Vrc6Write(uint16_t address, uint8_t value) {
    // The mask folds mirrored addresses onto the base ports: $9ABE becomes $9002.
    if (address >= 0x9000) Vrc6SoundWrite(address & 0xF003, value);
}
uint8_t ExRamRead(uint16_t address) {
    return player.exRam[address - 0x5C00];
}
void ExRamWrite(uint16_t address, uint8_t value) {
    player.exRam[address - 0x5C00] = value;
}
// The MMC5's 8 x 8 unsigned multiplier.
uint8_t MultiplierRead(uint16_t address) {
    // Worked out at each read from the two stored factors: 200 * 3 = 600 = 0x0258 gives 0x58 at
    // $5205 and 0x02 at $5206.
    unsigned product = player.multiplicand * player.multiplier;
    return static_cast<uint8_t>(address == 0x5205 ? product : product >> 8);
}
void MultiplierWrite(uint16_t address, uint8_t value) {
    (address == 0x5205 ? player.multiplicand : player.multiplier) = value;
}

// Matches the whole expansion value, not single bits, so it relies on NsfLoad having left at most
// one bit set. Runs after the memory map is in place.
void PowerChip() {
    switch (info.expansion) {
        case Nsf::kChipVrc6:
            Vrc6SoundPower();
            SetWriteHandler(0x8000, 0xBFFF, Vrc6Write);
            break;
        case Nsf::kChipVrc7:
            Vrc7SoundPower();
            SetWriteHandler(0x9010, 0x901F, Vrc7SoundWrite);
            SetWriteHandler(0x9030, 0x903F, Vrc7SoundWrite);
            break;
        case Nsf::kChipFds: FdsSoundPower(); break;
        case Nsf::kChipMmc5:
            Mmc5SoundPower();
            memset(player.exRam, 0, sizeof player.exRam);
            player.multiplicand = player.multiplier = 0;
            SetWriteHandler(0x5000, 0x5015, Mmc5SoundWrite);
            SetReadHandler(0x5205, 0x5206, MultiplierRead);
            SetWriteHandler(0x5205, 0x5206, MultiplierWrite);
            SetReadHandler(0x5C00, 0x5FEF, ExRamRead);
            SetWriteHandler(0x5C00, 0x5FEF, ExRamWrite);
            break;
        case Nsf::kChipNamco106:
            memset(player.namcoRam, 0, sizeof player.namcoRam);
            Namco106SoundPower(player.namcoRam);
            SetReadHandler(0x4800, 0x4FFF, Namco106SoundDataRead);
            SetWriteHandler(0x4800, 0x4FFF, Namco106SoundDataWrite);
            SetWriteHandler(0xF800, 0xFFFF, Namco106SoundAddressWrite);
            break;
        case Nsf::kChipFme07:
            Fme07SoundPower();
            SetWriteHandler(0xC000, 0xDFFF, Fme07SoundSelect);
            SetWriteHandler(0xE000, 0xFFFF, Fme07SoundWrite);
            break;
        default: break;
    }
}

// ---- Game events ----

void PowerPlayer() {
    // Sends the coming reset fetch to the driver's idle loop at $3820.
    player.powerVector = 1;
    ResetChipRegistry();
    // Must come before MapMusic, which with the disk chip copies the music into this same RAM;
    // clearing later would wipe it.
    memset(player.ram, 0, player.ramSize);
    if (Fds()) {
        // The RAM appears in order from $6000, so the byte for address A sits at offset A -
        // 0x6000, the rule PlacePage copies by.
        SetupPrgChip(0, player.ram, 0x8000, true);
        SetupPrgChip(1, player.ram + 0x8000, kFdsRamSize - 0x8000, true);
        SetPrg32r(0, 0x6000, 0);
        SetPrg8r(1, 0xE000, 0);
        SetWriteHandler(0x6000, 0xDFFF, CartWrite);
        SetReadHandler(0x6000, 0xFFFF, CartRead);
    } else {
        SetupPrgChip(0, info.pages, info.pageCount * kPageSize, false);
        SetupPrgChip(1, player.ram, kRamSize, true);
        SetPrg8r(1, 0x6000, 0);
        SetReadHandler(0x6000, 0xFFFF, CartRead);
        SetWriteHandler(0x6000, 0x7FFF, CartWrite);
    }
    MapMusic();

    // No PPU: its addresses read the open bus and take nothing.
    SetReadHandler(0x2000, 0x37FF, nullptr);
    SetWriteHandler(0x2000, 0x3FFF, nullptr);
    // $3836 is the first byte after the 54-byte driver. The handlers for $3FF0-$3FFF and the
    // vectors are set after the wider ranges they overlap, so the order of these calls matters.
    SetReadHandler(0x3836, 0x3FFF, nullptr);
    SetReadHandler(Nsf::kDriverStart, Nsf::kDriverStart + Nsf::kDriverSize - 1, DriverRead);
    SetReadHandler(0x3FF0, 0x3FFF, PlayerRead);
    SetWriteHandler(0x3FF0, 0x3FFF, PlayerWrite);
    SetWriteHandler(0x5FF6, 0x5FFF, BankWrite);
    SetReadHandler(0xFFFA, 0xFFFD, VectorRead);
    PowerChip();

    // A reset returns to the starting song, whatever the pads had chosen. The 255 then makes the
    // first NMI call init once the idle loop has reported itself at $3FF3.
    info.currentSong = info.startingSong;
    player.songChange = 255;
    player.driverFlags = 0;
}

void NsfGameEvent(int event) {
    switch (event) {
        case kGameReset:
        case kGamePower: PowerPlayer(); break;
        case kGameClose:
            // The hook is cleared after its call so that it cannot run a second time, and it runs
            // before the player's state and pages go.
            if (expansionSound.close) {
                expansionSound.close(0, 0);
                expansionSound.close = nullptr;
            }
            FreePlayer();
            ResetInfo();
            break;
        default: break;
    }
}

// Undoes a load that broke off at any stage: pointers not yet allocated are still null, which
// free() accepts.
int FailLoad() {
    FreePlayer();
    ResetInfo();
    return 0;
}

}  // namespace

int NsfLoad(MemoryFile* file, const char* /*path*/) {
    const uint8_t* bytes = MemoryFileData(file);
    uint64_t size = MemoryFileSize(file);
    bool nsf = size >= 5 && memcmp(bytes, "NESM\x1A", 5) == 0;
    bool nsfe = size >= 4 && memcmp(bytes, "NSFE", 4) == 0;
    if (!nsf && !nsfe) return -1;

    // Only a recognised file gets this far, so a probe that answers -1 leaves the existing state
    // alone.
    FreePlayer();
    ResetInfo();
    Parsed parsed;
    if (!(nsf ? ParseNsfHeader(file, &parsed) : ParseNsfeChunks(file, &parsed))) return FailLoad();

    // Without the disk chip's RAM, music below $8000 would lie over the player's RAM.
    uint16_t lowest = info.expansion & Nsf::kChipFds ? 0x6000 : 0x8000;
    if (info.loadAddress < lowest) {
        PrintMessage("%s", Translate("Load address is invalid!"));
        PrintMessage(Translate(" (it is $%1$04X; the music must start at $%2$04X or above)\n"), info.loadAddress,
                     lowest);
        return FailLoad();
    }
    if (info.totalSongs < 1) {
        PrintMessage("%s\n", Translate("Total number of songs is less than 1!"));
        return FailLoad();
    }
    if (info.startingSong >= info.totalSongs) info.startingSong = 0;
    if (!BuildPages(parsed)) return FailLoad();

    player.bankSwitched = false;
    // One nonzero bank is enough; eight zeros mean the music is laid out from its load address and
    // writes to the bank registers are ignored.
    for (uint8_t bank : info.initialBanks) player.bankSwitched = player.bankSwitched || bank;
    gameInfo->kind = kGameNsf;
    gameInfo->port0Device = gameInfo->port1Device = kPortGamepad;
    gameInfo->inputHint = 4;
    if (info.title && !info.title->empty()) {
        free(gameInfo->name);
        gameInfo->name = static_cast<char*>(AllocOrExit(info.title->size() + 1));
        memcpy(gameInfo->name, info.title->c_str(), info.title->size() + 1);
    }
    memcpy(player.driver, kDriverProgram, sizeof kDriverProgram);
    int initCall = 0x11;  // the JSR init; JSR play follows 7 bytes on
    player.driver[initCall + 1] = static_cast<uint8_t>(info.initAddress);
    player.driver[initCall + 2] = static_cast<uint8_t>(info.initAddress >> 8);
    player.driver[initCall + 8] = static_cast<uint8_t>(info.playAddress);
    player.driver[initCall + 9] = static_cast<uint8_t>(info.playAddress >> 8);
    // Other region values leave the video system as it was.
    if (info.region == 0 || info.region == 1) gameInfo->videoSystem = info.region;

    PrintFileInformation();
    uint8_t chips = info.expansion & 0x3F;
    // A number ANDed with its negative keeps its lowest set bit: 0x14 & 0xEC = 0x04. Zero stays
    // zero, meaning no extra chip.
    info.expansion = chips & static_cast<uint8_t>(-chips);  // the lowest chip only

    // Has to follow the narrowing above, because Fds() reads info.expansion and PowerPlayer
    // expects the size that goes with the final chip.
    player.ramSize = Fds() ? kFdsRamSize : kRamSize;
    player.ram = static_cast<uint8_t*>(CheckedAlloc(player.ramSize));
    if (!player.ram) {
        PrintError("%s", Translate("Error allocating memory for NSF expansion RAM."));
        return FailLoad();
    }
    // Installed after the last step that can fail, so the hook never belongs to a half-loaded
    // file.
    gameEventHook = NsfGameEvent;
    player.loaded = true;
    return 1;
}

void NsfFrameStep() {
    // A returned play brings the next call. A song change interrupts even a routine that never
    // returns, provided the idle loop has run once, and the driver then drops the old stack with
    // TXS.
    if (((player.driverFlags & 1) && player.songChange) || (player.driverFlags & 2)) TriggerNmi();
}

void NsfDrawScreen(uint8_t* frame) {
    if (!player.loaded) return;
    memset(frame, 3, kFrameBytes);

    int volume = coreSettings.soundVolume;
    // The scale grows as the volume falls: at 100 it is 360, so a sample of 0.625 lands on row 120
    // + 45 = 165. Volume 0 draws a flat line.
    int k = volume ? 36000 / volume : 0;
    FrameSoundOutput output = GetSoundOutput();
    // Without samples there is no trace to draw.
    for (int x = 0; x < kFrameWidth && output.count > 0; ++x) {
        // Spreads the samples over 256 columns: with 735 samples, column 128 shows number 367.
        float sample = output.samples[(static_cast<int64_t>(x) * output.count) >> 8];
        int y = static_cast<int>(k * (sample - 0.5f) + 120);
        if (y >= 0 && y < kFrameHeight) frame[y * kFrameWidth + x] = 5;
    }

    auto line = [&](int row, const std::string& text) {
        DrawText(frame + row * kFrameWidth, kFrameWidth, text.c_str(), 1, true);
    };
    if (info.title) line(10, *info.title);
    if (info.artist) line(26, *info.artist);
    if (info.copyright) line(42, *info.copyright);
    const auto& songTitle = info.songTitles[info.currentSong];
    line(70, songTitle ? *songTitle : Translate("Song:"));
    char number[32];
    snprintf(number, sizeof number, "<%d/%d>", info.currentSong + 1, info.totalSongs);
    line(84, number);

    uint8_t buttons = 0;
    for (uint8_t pad : InputPorts::input.pads) buttons |= pad;
    // Keeps just the buttons that went down since the last drawn frame, on any pad, so holding one
    // moves a single step.
    uint8_t pressed = buttons & ~player.previousButtons;
    player.previousButtons = buttons;
    int last = info.totalSongs - 1;
    if (pressed & kPadRight) {
        if (info.currentSong < last) {
            ++info.currentSong;
            player.songChange = 255;
        }
    } else if (pressed & kPadLeft) {
        if (info.currentSong > 0) {
            --info.currentSong;
            player.songChange = 255;
        }
    } else if (pressed & kPadUp) {
        // Jumps stop at the ends of the list, and unlike Right and Left they restart the song even
        // when it does not change.
        info.currentSong = info.currentSong + 10 < last ? info.currentSong + 10 : last;
        player.songChange = 255;
    } else if (pressed & kPadDown) {
        info.currentSong = info.currentSong > 10 ? info.currentSong - 10 : 0;
        player.songChange = 255;
    } else if (pressed & kPadStart) {
        player.songChange = 255;
    }
}

bool NsfSetStartingSong(int song) {
    if (!player.loaded || !gameInfo || gameInfo->kind != kGameNsf || song < 0 || song >= info.totalSongs) return false;
    // Setting startingSong too makes the choice survive a reset, which copies it into currentSong.
    info.startingSong = song;
    info.currentSong = song;
    player.songChange = 255;
    return true;
}
