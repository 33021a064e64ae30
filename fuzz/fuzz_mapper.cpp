// Drives the cartridge boards of the iNES tables. The first bytes choose a mapper number (the
// next one the tables serve at or above the byte), the PRG and CHR sizes and the header's
// mirroring, battery and four-screen bits; a synthetic image in which every 1 KiB holds its bank
// number is loaded and powered. The rest is a list of steps: CPU writes and reads anywhere from
// $4020 up, scanline, video-bus and CPU-cycle hook calls, state round trips, resets, and drawn
// frames during which a program in RAM makes fuzzed writes while the board's interrupts come.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "media/ines.h"
#include "media/memory_file.h"
#include "sound/sound_pipeline.h"

#include "fuzz_support.h"

namespace {

FILE* stateFile;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool AtEnd() const { return position >= size; }
    uint8_t Byte() { return position < size ? data[position++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
};

// The program at $0300 stores the byte at $0600+i to the address at $0400+i (low) and $0500+i
// (high) for i from $00 up to the count at $01, then waits for the next frame's list. The
// interrupt handler returns with interrupts masked, so a board that holds its line cannot stall
// the list; the wait loop lets them in again.
constexpr uint16_t kProgramBase = 0x0300;
constexpr uint8_t kProgram[] = {
    0x58,              // 0300  CLI
    0xA6, 0x00,        // 0301  LDX $00
    0xE4, 0x01,        // 0303  CPX $01
    0xF0, 0xF9,        // 0305  BEQ $0300
    0xBD, 0x00, 0x04,  // 0307  LDA $0400,X
    0x85, 0x10,        // 030A  STA $10
    0xBD, 0x00, 0x05,  // 030C  LDA $0500,X
    0x85, 0x11,        // 030F  STA $11
    0xBD, 0x00, 0x06,  // 0311  LDA $0600,X
    0xA0, 0x00,        // 0314  LDY #$00
    0x91, 0x10,        // 0316  STA ($10),Y
    0xE6, 0x00,        // 0318  INC $00
    0x4C, 0x01, 0x03,  // 031A  JMP $0301
};
constexpr uint16_t kIrqHandler = 0x0380;
constexpr uint8_t kIrqProgram[] = {
    0x85, 0x30,  // 0380  STA $30
    0x68,        // 0382  PLA        the pushed P
    0x09, 0x04,  // 0383  ORA #$04
    0x48,        // 0385  PHA
    0xA5, 0x30,  // 0386  LDA $30
    0x40,        // 0388  RTI
};
constexpr uint16_t kNmiHandler = 0x0388;  // the RTI alone
// Image sizes in KiB, mostly small (each input loads its image afresh); odd ones and the large
// ones that reach the outer bank bits of the multicarts. CHR 0 is CHR RAM.
constexpr int kPrgSizes[] = {16, 32, 48, 64, 128, 128, 256, 256, 512, 1024, 2032};
constexpr int kChrSizes[] = {0, 0, 8, 16, 24, 32, 128, 128, 256, 512, 1016};
constexpr int kMaxSteps = 96;
constexpr int kMaxFrames = 4;
constexpr int kMaxQueued = 32;

// Every mapper number of the two tables, in order.
std::vector<int> TableMappers() {
    std::vector<int> mappers;
    for (int mapper = 1; mapper < 256; ++mapper)
        if (iNesMapperTable[mapper] || FindiNesBoard(mapper)) mappers.push_back(mapper);
    return mappers;
}

int PickMapper(uint8_t wanted) {
    static const std::vector<int> mappers = TableMappers();
    for (int mapper : mappers)
        if (mapper >= wanted) return mapper;
    return mappers.front();
}

// The header, then PRG and CHR with the bank number in every 1 KiB (low byte at even offsets,
// 0x80 | high byte at odd ones) and the three vectors at the end of every 1 KiB of PRG.
std::vector<uint8_t> Image(int mapper, int prgKiB, int chrKiB, uint8_t flags6) {
    std::vector<uint8_t> bytes = {'N',
                                  'E',
                                  'S',
                                  0x1A,
                                  static_cast<uint8_t>(prgKiB / 16),
                                  static_cast<uint8_t>(chrKiB / 8),
                                  static_cast<uint8_t>((mapper & 0x0F) << 4 | flags6),
                                  static_cast<uint8_t>(mapper & 0xF0)};
    bytes.resize(16, 0);
    // PRG and CHR are both the start of the one marked pattern, made once.
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> marks(
            static_cast<size_t>(std::max(kPrgSizes[std::size(kPrgSizes) - 1], kChrSizes[std::size(kChrSizes) - 1])) *
            1024);
        for (uint32_t offset = 0; offset < marks.size(); ++offset)
            marks[offset] = static_cast<uint8_t>(offset & 1 ? 0x80 | (offset >> 18) : (offset >> 10) & 0xFF);
        return marks;
    }();
    for (int kib : {prgKiB, chrKiB}) bytes.insert(bytes.end(), pattern.begin(), pattern.begin() + kib * 1024);
    for (size_t end = 16 + 0x400; end <= 16 + static_cast<size_t>(prgKiB) * 1024; end += 0x400) {
        const uint16_t vectors[3] = {kNmiHandler, kProgramBase, kIrqHandler};
        for (int i = 0; i < 3; ++i) {
            bytes[end - 6 + 2 * i] = static_cast<uint8_t>(vectors[i]);
            bytes[end - 5 + 2 * i] = static_cast<uint8_t>(vectors[i] >> 8);
        }
    }
    return bytes;
}

void StartProgram() {
    uint8_t* ram = WorkRam();
    memcpy(ram + kProgramBase, kProgram, sizeof kProgram);
    memcpy(ram + kIrqHandler, kIrqProgram, sizeof kIrqProgram);
    ram[0] = ram[1] = 0;
    Cpu::cpu.pendingInterrupts &= ~kResetRequest;
    Cpu::cpu.pc = kProgramBase;
    Cpu::cpu.s = 0xFD;
    Cpu::cpu.p = 0x24;
    GetWriteHandler(0x4017)(0x4017, 0x40);  // only the cartridge interrupts
    GetWriteHandler(0x2000)(0x2000, 0x08);
    GetWriteHandler(0x2001)(0x2001, 0x1E);
}

uint16_t CartridgeAddress(uint16_t word) {
    return static_cast<uint16_t>(0x4020 + word % (0x10000 - 0x4020));
}

// The game's state fields out and back in, with the restore hook, as a state load does.
void StateRoundTrip() {
    if (!stateFile || ftruncate(fileno(stateFile), 0) != 0) return;
    rewind(stateFile);
    if (WriteStateSection(stateFile, 16, GameStateFields()) == 0) return;
    fflush(stateFile);
    rewind(stateFile);
    uint8_t head[5];
    if (fread(head, 1, 5, stateFile) != 5) return;
    uint32_t size = head[1] | head[2] << 8 | head[3] << 16 | static_cast<uint32_t>(head[4]) << 24;
    if (ReadStateSection(stateFile, GameStateFields(), size) && StateRestoreHook) StateRestoreHook(101);
}

void RunSteps(Input& input) {
    int frames = 0;
    for (int step = 0; step < kMaxSteps && !input.AtEnd(); ++step) {
        uint8_t kind = input.Byte();
        switch (kind % 8) {
            case 0: {
                uint16_t address = CartridgeAddress(input.Word());
                GetWriteHandler(address)(address, input.Byte());
                break;
            }
            case 1: {
                uint16_t address = CartridgeAddress(input.Word());
                GetReadHandler(address)(address);
                break;
            }
            case 2:
                for (int line = kind >> 3; line >= 0; --line)
                    if (ScanlineHook) ScanlineHook();
                break;
            case 3: {
                uint16_t address = input.Word() & 0x3FFF;
                if (PpuAddressHook) PpuAddressHook(address);
                break;
            }
            case 4: {
                int cycles = 1 + input.Byte();
                cycleTimestamp += cycles;
                if (CpuCycleHook) CpuCycleHook(cycles);
                break;
            }
            case 5: {
                if (frames++ == kMaxFrames) return;
                uint8_t* ram = WorkRam();
                int count = (kind >> 3) % (kMaxQueued + 1);
                for (int i = 0; i < count; ++i) {
                    uint16_t address = CartridgeAddress(input.Word());
                    ram[0x400 + i] = static_cast<uint8_t>(address);
                    ram[0x500 + i] = static_cast<uint8_t>(address >> 8);
                    ram[0x600 + i] = input.Byte();
                }
                ram[0] = 0;
                ram[1] = static_cast<uint8_t>(count);
                // The new list starts from the top, whatever the last frame was doing.
                Cpu::cpu.pc = kProgramBase;
                Cpu::cpu.s = 0xFD;
                EmulateFrame(0);
                break;
            }
            case 6: StateRoundTrip(); break;
            case 7:
                if (kind & 0x80)
                    PowerMachine();
                else
                    ResetMachine();
                StartProgram();
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::InitializeCore("fuzz_mapper");
    stateFile = tmpfile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size};
    int mapper = PickMapper(input.Byte());
    int prgKiB = kPrgSizes[input.Byte() % std::size(kPrgSizes)];
    int chrKiB = kChrSizes[input.Byte() % std::size(kChrSizes)];
    uint8_t flags6 = input.Byte() & 0x0B;  // mirroring, battery, four-screen

    ClearGameHooks();  // the last input's board must not reach this one
    std::string path = fuzz_support::StartGame("fuzz.nes");
    std::vector<uint8_t> bytes = Image(mapper, prgKiB, chrKiB, flags6);
    MemoryFile file{bytes.data(), bytes.size(), 0};
    if (iNesLoad(&file, path.c_str()) != 1) {
        fuzz_support::DropGame();
        return 0;
    }
    ConfigureSoundPal(isPal);
    PowerMachine();
    StartProgram();
    RunSteps(input);
    UnloadGame();
    return 0;
}
