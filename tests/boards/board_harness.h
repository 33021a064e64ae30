// The board test harness: a synthetic iNES image in which every 1 KiB of PRG and CHR holds its
// own bank number is loaded through the real loader with a given mapper number; register writes
// go through the CPU's write table, and the check reads what the CPU and the PPU see.
//
// Image bytes: at even offsets the low byte of the 1 KiB bank number, at odd offsets 0x80 | its
// high byte. RAM never shows the 0x80 marker right after power, so ROM and RAM tell apart.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boards/mapper_framework.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "cpu_bus.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "media/ines.h"
#include "media/unif.h"
#include "test_support.h"
#include "unif_image.h"

namespace board_harness {

constexpr int kAny = -1;      // not checked
constexpr int kRam = -2;      // PRG: a byte written there reads back
constexpr int kOpenBus = -3;  // PRG: reads return the CPU data bus
constexpr int kUnknown = -4;  // CHR: a page outside every registered chip
constexpr int kRamPage = 0x10000;
// CHR: 1 KiB page n of a writable chip that is not the CHR ROM.
constexpr int Ram(int page) {
    return kRamPage + page;
}

struct Op {
    enum Kind { kWrite, kRmwWrite, kRead, kLines, kFetch, kCycles, kReset, kPower, kSave, kLoad };
    Kind kind;
    uint32_t address;
    uint32_t value;
};
// A CPU write, a few cycles after the previous access.
constexpr Op W(uint32_t address, uint32_t value) {
    return {Op::kWrite, address, value};
}
// The second write of a read-modify-write instruction: one cycle after the previous write.
constexpr Op Rmw(uint32_t address, uint32_t value) {
    return {Op::kRmwWrite, address, value};
}
// A CPU read through the read table (boards that latch on reads).
constexpr Op R(uint32_t address) {
    return {Op::kRead, address, 0};
}
// ScanlineHook called n times, as the PPU does once per rendered line.
constexpr Op Lines(uint32_t n) {
    return {Op::kLines, 0, n};
}
// PpuAddressHook told of one address on the video bus.
constexpr Op Fetch(uint32_t ppuAddress) {
    return {Op::kFetch, ppuAddress, 0};
}
// CpuCycleHook told of n cycles (the CPU time advances by as much).
constexpr Op Cycles(uint32_t n) {
    return {Op::kCycles, 0, n};
}
constexpr Op Reset() {
    return {Op::kReset, 0, 0};
}
constexpr Op Power() {
    return {Op::kPower, 0, 0};
}
// SaveState keeps the game's state fields (section 16) in memory; LoadState reads them back and
// runs the restore hook, as the state loader does. Writes between the two scramble the registers.
constexpr Op SaveState() {
    return {Op::kSave, 0, 0};
}
constexpr Op LoadState() {
    return {Op::kLoad, 0, 0};
}

struct Board {
    int mapper = 0;
    int prgKiB = 128;
    int chrKiB = 128;    // 0: the image has no CHR ROM
    uint8_t flags6 = 0;  // mirroring, battery and four-screen bits of header byte 6
};

struct Expect {
    // 8 KiB PRG bank seen at $6000, $8000, $A000, $C000, $E000.
    std::array<int, 5> prg = {kAny, kAny, kAny, kAny, kAny};
    // 1 KiB CHR bank seen at each pattern page, or Ram(n).
    std::array<int, 8> chr = {kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny};
    // Per nametable slot: 'A' or 'B' for the console's two KiB, 'X' for other memory; null: unchecked.
    const char* nametables = nullptr;
    int irq = kAny;  // the cartridge interrupt line, 0 or 1
};

struct Case {
    const char* name;
    Board board;
    std::vector<Op> ops;
    Expect expect;
};

inline std::vector<uint8_t> ImageBytes(const Board& board) {
    std::vector<uint8_t> bytes = {'N',
                                  'E',
                                  'S',
                                  0x1A,
                                  static_cast<uint8_t>(board.prgKiB / 16),
                                  static_cast<uint8_t>(board.chrKiB / 8),
                                  static_cast<uint8_t>(((board.mapper & 0x0F) << 4) | board.flags6),
                                  static_cast<uint8_t>(board.mapper & 0xF0)};
    bytes.resize(16, 0);
    for (int kib : {board.prgKiB, board.chrKiB}) {
        std::vector<uint8_t> rom = test_support::BankNumberedBytes(0, static_cast<uint32_t>(kib));
        bytes.insert(bytes.end(), rom.begin(), rom.end());
    }
    return bytes;
}

// A UNIF file for a board name: PRG and CHR chunks of the given sizes, bank-numbered across the
// chunks of a kind, and a MIRR chunk unless `mirroring` is negative.
struct UnifBoard {
    const char* name;
    std::vector<uint32_t> prgKiB = {128};
    std::vector<uint32_t> chrKiB = {128};  // empty: no CHR chunk
    int mirroring = 5;                     // MIRR code; 5: the board decides; -1: no MIRR chunk
    bool battery = false;
};

inline std::vector<uint8_t> UnifImageBytes(const UnifBoard& board) {
    test_support::UnifImage image;
    image.Board(board.name);
    if (board.mirroring >= 0) image.Byte("MIRR", static_cast<uint8_t>(board.mirroring));
    if (board.battery) image.Byte("BATR", 1);
    image.Rom("PRG", board.prgKiB).Rom("CHR", board.chrKiB);
    return image.Bytes();
}

struct UnifCase {
    const char* name;
    UnifBoard board;
    std::vector<Op> ops;
    Expect expect;
};

using test_support::CpuRead;
using test_support::CpuWrite;

// The 1 KiB ROM bank a marked pair of bytes names, or -1.
inline int MarkedBank(uint8_t even, uint8_t odd) {
    if (!(odd & 0x80)) return -1;
    return even | ((odd & 0x7F) << 8);
}

// What the CPU sees in the 8 KiB slot at `base`: the ROM bank, kOpenBus, kRam (only probed when
// `probeRam`, since the probe writes), or the raw byte pair as a negative number.
inline int PrgSlot(uint16_t base, bool probeRam) {
    uint16_t at = static_cast<uint16_t>(base + 0x10);
    Cpu::cpu.dataBus = 0x5A;
    uint8_t first = CpuRead(at);
    Cpu::cpu.dataBus = 0xA5;
    uint8_t second = CpuRead(at);
    if (first == 0x5A && second == 0xA5) return kOpenBus;
    int bank = MarkedBank(CpuRead(at), CpuRead(static_cast<uint16_t>(at + 1)));
    if (bank >= 0) return bank % 8 == 0 ? bank / 8 : -1000 - bank;
    if (probeRam) {
        uint8_t before = CpuRead(at);
        CpuWrite(at, static_cast<uint8_t>(before ^ 0xFF));
        bool kept = CpuRead(at) == static_cast<uint8_t>(before ^ 0xFF);
        CpuWrite(at, before);
        if (kept) return kRam;
    }
    return -2000 - first;
}

// What the PPU sees at pattern page `page`: the CHR ROM bank, Ram(n) for page n of another chip.
inline int ChrPage(int page) {
    const uint8_t* at = Cart::cart.patternPages[page] + page * 0x400;
    const Ines::State& ines = Ines::ines;
    size_t chrSize = static_cast<size_t>(ines.chrUnits) * Ines::kChrUnit;
    if (ines.chr && at >= ines.chr && at < ines.chr + chrSize) {
        int bank = MarkedBank(at[0], at[1]);
        return bank == static_cast<int>((at - ines.chr) >> 10) ? bank : -1000 - bank;
    }
    // A UNIF CHR chunk: the numbering runs on across the chunks.
    for (int n = 0; n < Unif::kChunkSlots; ++n) {
        const uint8_t* chunk = Unif::unif.chr[n];
        if (chunk && at >= chunk && at < chunk + Unif::unif.chrSize[n])
            return MarkedBank(at[0], at[1]) >= 0 ? MarkedBank(at[0], at[1]) : -1000;
    }
    for (const Cart::Chip& chip : Cart::cart.chrChips)
        if (chip.data && at >= chip.data && at < chip.data + chip.size)
            return Ram(static_cast<int>((at - chip.data) >> 10));
    return kUnknown;
}

inline std::string Nametables() {
    std::string slots;
    const uint8_t* ram = Ppu::ppu.nametableRam;
    for (uint8_t* slot : Cart::cart.nametableSlots) slots += slot == ram ? 'A' : slot == ram + 0x400 ? 'B' : 'X';
    return slots;
}

inline int IrqLine() {
    return (Cpu::cpu.pendingInterrupts & kIrqBoard) ? 1 : 0;
}

// Every mapper number of the two tables.
inline std::vector<int> TableMappers() {
    std::vector<int> mappers;
    for (const iNesBoard* board = iNesBoardTable; board->mapper >= 0; ++board) mappers.push_back(board->mapper);
    for (int mapper = 1; mapper < 256; ++mapper)
        if (iNesMapperTable[mapper]) mappers.push_back(mapper);
    return mappers;
}

class BoardHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("sav"));
    }
    void TearDown() override {
        if (saved_) fclose(saved_);
        if (gameInfo) UnloadGame();
        ShutdownCore();
    }

    // Loads the board's image; the captured loader output is kept in `loaderOutput_`.
    bool Load(const Board& board) { return LoadBytes(ImageBytes(board)); }
    bool LoadBytes(const std::vector<uint8_t>& bytes) { return LoadFile("game.nes", bytes); }

    // Loads the board's UNIF file through the UNIF loader.
    bool LoadUnif(const UnifBoard& board) { return LoadFile("game.unf", UnifImageBytes(board)); }
    bool LoadFile(const char* fileName, const std::vector<uint8_t>& bytes) {
        if (gameInfo) UnloadGame();
        test_support::WriteWholeFile(directory_.File(fileName), bytes);
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File(fileName).c_str());
        loaderOutput_ = testing::internal::GetCapturedStdout();
        return game != nullptr;
    }

    // What a UNIF loader does for a board: the image's ROM as the chips, a cleared record with the
    // battery flag, four-screen RAM for a board with the flag, the board's init, power-on. Returns
    // the init's result, or -1 when the image did not load.
    int StartUnifBoard(const char* name, Board image, bool battery) {
        const BoardInfo* info = FindUnifBoard(name);
        if (!info) return -1;
        image.mapper = 0;
        if (info->flags & kBoardFourScreen) image.flags6 |= Ines::kFourScreen;
        if (!Load(image)) return -1;
        CartRecord& record = Ines::ines.record;
        CartRecord kept = record;
        record = {};
        memcpy(record.md5, kept.md5, sizeof record.md5);
        record.crc32 = kept.crc32;
        record.mirroring = Ines::ines.mirroring;
        record.hasBattery = battery ? 1 : 0;
        ClearOldMapperHooks();
        ResetStateFields(nullptr, nullptr);
        if (info->flags & kBoardFourScreen)
            AddStateFields(OldMapper::old.memory.nametableRam, sizeof OldMapper::old.memory.nametableRam, false,
                           "EXNR");
        StateRestoreHook = nullptr;
        ScanlineHook = nullptr;
        PpuAddressHook = nullptr;
        CpuCycleHook = nullptr;
        int result = info->init(&record);
        if (result == 1) PowerMachine();
        return result;
    }

    void Advance(uint32_t cycles) { cycleTimestamp += cycles; }

    void Apply(const Op& op) {
        switch (op.kind) {
            case Op::kWrite:
                Advance(4);
                CpuWrite(static_cast<uint16_t>(op.address), static_cast<uint8_t>(op.value));
                break;
            case Op::kRmwWrite:
                Advance(1);
                CpuWrite(static_cast<uint16_t>(op.address), static_cast<uint8_t>(op.value));
                break;
            case Op::kRead:
                Advance(4);
                CpuRead(static_cast<uint16_t>(op.address));
                break;
            case Op::kLines:
                for (uint32_t i = 0; i < op.value; ++i)
                    if (ScanlineHook) ScanlineHook();
                break;
            case Op::kFetch:
                if (PpuAddressHook) PpuAddressHook(op.address);
                break;
            case Op::kCycles:
                Advance(op.value);
                if (CpuCycleHook) CpuCycleHook(static_cast<int>(op.value));
                break;
            case Op::kReset: ResetMachine(); break;
            case Op::kPower: PowerMachine(); break;
            case Op::kSave:
                if (saved_) fclose(saved_);
                saved_ = tmpfile();
                ASSERT_NE(saved_, nullptr);
                if (StateSaveHook before = GameStateBeforeSave()) before();
                ASSERT_NE(WriteStateSection(saved_, 16, GameStateFields()), 0u);
                if (StateSaveHook after = GameStateAfterSave()) after();
                break;
            case Op::kLoad: {
                ASSERT_NE(saved_, nullptr) << "LoadState without SaveState";
                rewind(saved_);
                uint8_t head[5];
                ASSERT_EQ(fread(head, 1, 5, saved_), 5u);
                uint32_t size = head[1] | head[2] << 8 | head[3] << 16 | static_cast<uint32_t>(head[4]) << 24;
                ASSERT_TRUE(ReadStateSection(saved_, GameStateFields(), size));
                if (StateRestoreHook) StateRestoreHook(101);
                break;
            }
        }
    }

    // Everything the expectation names, each mismatch reported with the case's name.
    void Check(const char* name, const Expect& expect) {
        static constexpr uint16_t kSlots[5] = {0x6000, 0x8000, 0xA000, 0xC000, 0xE000};
        for (int slot = 0; slot < 5; ++slot) {
            if (expect.prg[slot] != kAny) {
                EXPECT_EQ(PrgSlot(kSlots[slot], expect.prg[slot] == kRam), expect.prg[slot])
                    << name << ": PRG at $" << std::hex << kSlots[slot];
            }
        }
        for (int page = 0; page < 8; ++page) {
            if (expect.chr[page] != kAny) {
                EXPECT_EQ(ChrPage(page), expect.chr[page]) << name << ": CHR page " << page;
            }
        }
        if (expect.nametables) {
            EXPECT_EQ(Nametables(), expect.nametables) << name << ": nametables";
        }
        if (expect.irq != kAny) {
            EXPECT_EQ(IrqLine(), expect.irq) << name << ": IRQ line";
        }
    }

    void Run(const Case& c) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.board)) << loaderOutput_;
        RunOps(c.name, c.ops, c.expect);
    }
    void Run(const UnifCase& c) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadUnif(c.board)) << loaderOutput_;
        RunOps(c.name, c.ops, c.expect);
    }
    void RunOps(const char* name, const std::vector<Op>& ops, const Expect& expect) {
        for (const Op& op : ops) {
            Apply(op);
            if (HasFatalFailure()) return;
        }
        Check(name, expect);
    }

    test_support::TemporaryDirectory directory_;
    std::string loaderOutput_;
    FILE* saved_ = nullptr;
};

}  // namespace board_harness
