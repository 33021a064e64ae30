// The harness itself, on boards whose banks are known without any register write (NROM and an
// unsupported mapper number, which runs on the common set-up), and what every board of the tables
// must survive.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "board_harness.h"
#include "boards/mapper_framework.h"
#include "core/alloc.h"
#include "media/memory_file.h"

namespace {

using namespace board_harness;

TEST_F(BoardHarness, ReadsTheCommonSetUp) {
    const Case kCases[] = {
        {"NROM-256, CHR ROM, horizontal",
         {.mapper = 0, .prgKiB = 32, .chrKiB = 8},
         {},
         {.prg = {kRam, 0, 1, 2, 3}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}, .nametables = "AABB", .irq = 0}},
        {"NROM-128 mirrors its 16 KiB, vertical",
         {.mapper = 0, .prgKiB = 16, .chrKiB = 8, .flags6 = 1},
         {},
         {.prg = {kAny, 0, 1, 0, 1}, .nametables = "ABAB"}},
        {"CHR RAM pages",
         {.mapper = 0, .prgKiB = 32, .chrKiB = 0},
         {},
         {.chr = {Ram(0), Ram(1), Ram(2), Ram(3), Ram(4), Ram(5), Ram(6), Ram(7)}}},
        {"four-screen", {.mapper = 0, .prgKiB = 32, .chrKiB = 8, .flags6 = 8}, {}, {.nametables = "ABXX"}},
        {"unsupported mapper 100: first and last 16 KiB",
         {.mapper = 100, .prgKiB = 128, .chrKiB = 16},
         {W(0x8000, 5)},
         {.prg = {kRam, 0, 1, 14, 15}, .chr = {0, 1, 2, 3, 4, 5, 6, 7}}},
    };
    for (const Case& c : kCases) Run(c);
}

TEST_F(BoardHarness, ReportsWhatItCannotRead) {
    ASSERT_TRUE(Load({.mapper = 0, .prgKiB = 32, .chrKiB = 8}));
    // $4020-$5FFF has nothing on NROM: reads follow the data bus.
    EXPECT_EQ(PrgSlot(0x4000, false), kOpenBus);
    // A slot showing an unaligned 1 KiB bank is not taken for an 8 KiB bank.
    SetPrg2(0x8000, 1);
    EXPECT_EQ(PrgSlot(0x8000, false), -1002);
}

// Old-style boards save their mirroring byte with the banks, and a loaded state brings it back.
TEST_F(BoardHarness, RestoreBringsBackTheSavedMirroring) {
    const Case kCases[] = {
        {"mapper 7, single screen 1 saved",
         {.mapper = 7, .prgKiB = 128, .chrKiB = 0},
         {W(0x8000, 0x10), SaveState(), W(0x8000, 0x00), LoadState()},
         {.nametables = "BBBB"}},
        {"mapper 93, horizontal saved",
         {.mapper = 93, .prgKiB = 128, .chrKiB = 0},
         {W(0x8000, 0x01), SaveState(), W(0x8000, 0x00), LoadState()},
         {.nametables = "AABB"}},
        {"mapper 93, vertical saved",
         {.mapper = 93, .prgKiB = 128, .chrKiB = 0},
         {W(0x8000, 0x00), SaveState(), W(0x8000, 0x01), LoadState()},
         {.nametables = "ABAB"}},
        {"four-screen stays four-screen",
         {.mapper = 7, .prgKiB = 128, .chrKiB = 0, .flags6 = 8},
         {W(0x8000, 0x10), SaveState(), W(0x8000, 0x00), LoadState()},
         {.nametables = "ABXX"}},
    };
    for (const Case& c : kCases) Run(c);
}

bool Inside(const uint8_t* at, uint32_t bytes, const uint8_t* start, uint32_t size) {
    return start && at >= start && at + bytes <= start + size;
}

// Where a board may point a CPU page or a pattern page: into a registered chip, or the scratch.
std::string StrayPage() {
    const Cart::State& cart = Cart::cart;
    for (int page = 0; page < Cart::kPrgPages; ++page) {
        const uint8_t* at = cart.prgPages[page] + page * Cart::kPrgPageSize;
        bool known = Inside(at, Cart::kPrgPageSize, cart.scratch, sizeof cart.scratch);
        for (const Cart::Chip& chip : cart.prgChips)
            known = known || Inside(at, Cart::kPrgPageSize, chip.data, chip.size);
        if (!known) return "CPU page " + std::to_string(page);
    }
    for (int page = 0; page < Cart::kPatternPages; ++page) {
        const uint8_t* at = cart.patternPages[page] + page * Cart::kChrPageSize;
        bool known = Inside(at, Cart::kChrPageSize, cart.scratch, sizeof cart.scratch) ||
                     Inside(at, Cart::kChrPageSize, OldMapper::old.memory.chrRam, sizeof OldMapper::old.memory.chrRam);
        for (const Cart::Chip& chip : cart.chrChips)
            known = known || Inside(at, Cart::kChrPageSize, chip.data, chip.size);
        if (!known) return "pattern page " + std::to_string(page);
    }
    return "";
}

// Images of sizes a board may not expect (one 16 KiB bank, no CHR, 48 KiB padded to 64, large
// ones) and a storm of writes, reads and hook calls: nothing may reach outside the board's
// chips (the sanitizers watch the handlers; the check watches the page tables).
TEST_F(BoardHarness, EveryBoardStaysInsideItsChipsUnderRandomWrites) {
    struct Size {
        int prgKiB, chrKiB;
        uint8_t flags6;
    };
    const Size kSizes[] = {{16, 0, 0}, {16, 8, 1}, {48, 24, 0}, {512, 256, 8}};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int mapper : TableMappers()) {
        for (const Size& size : kSizes) {
            std::string name = "mapper " + std::to_string(mapper) + ", PRG " + std::to_string(size.prgKiB) +
                               " KiB, CHR " + std::to_string(size.chrKiB) + " KiB";
            SCOPED_TRACE(name);
            ASSERT_TRUE(Load({.mapper = mapper, .prgKiB = size.prgKiB, .chrKiB = size.chrKiB, .flags6 = size.flags6}))
                << loaderOutput_;
            for (int step = 0; step < 600; ++step) {
                uint32_t r = next();
                uint16_t address = static_cast<uint16_t>(0x4020 + r % (0x10000 - 0x4020));
                if (step % 4 == 0) address = static_cast<uint16_t>(0x8000 | (r & 0x7FFF));
                switch (r >> 20 & 7) {
                    case 0: Apply(R(address)); break;
                    case 1: Apply(Lines(1)); break;
                    case 2: Apply(Fetch(r & 0x3FFF)); break;
                    case 3: Apply(Cycles(1 + r % 200)); break;
                    default: Apply(W(address, r >> 12 & 0xFF)); break;
                }
                if (step == 300) Apply(Reset());
            }
            EXPECT_EQ(StrayPage(), "") << name;
            for (int page = 0; page < 8; ++page) ChrPage(page);
            for (uint16_t base = 0x6000; base != 0; base = static_cast<uint16_t>(base + 0x2000)) CpuRead(base);
            UnloadGame();
        }
    }
}

// The same storm on every UNIF board, loaded from UNIF files of one chunk, of chunks the boards
// may not expect (missing numbers, sizes below a window), and without CHR; mirroring from the
// file or the board.
TEST_F(BoardHarness, EveryUnifBoardStaysInsideItsChipsUnderRandomWrites) {
    struct Shape {
        std::vector<uint32_t> prg, chr;
        int mirroring;
    };
    const Shape kShapes[] = {
        {{16}, {}, 5},
        {{48}, {24}, 1},
        {{2}, {8}, -1},
        {{512, 0, 0, 0, 32}, {256}, 4},
        {{256, 64, 64, 64, 512, 512, 64}, {128, 0, 8}, 5},
    };
    uint32_t seed = 54321;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const BoardInfo* board = UnifBoardTable; board->name; ++board) {
        for (size_t shape = 0; shape < std::size(kShapes); ++shape) {
            std::string name = std::string(board->name) + ", shape " + std::to_string(shape);
            SCOPED_TRACE(name);
            const Shape& s = kShapes[shape];
            ASSERT_TRUE(LoadUnif({board->name, s.prg, s.chr, s.mirroring})) << loaderOutput_;
            for (int step = 0; step < 600; ++step) {
                uint32_t r = next();
                uint16_t address = static_cast<uint16_t>(0x4020 + r % (0x10000 - 0x4020));
                if (step % 4 == 0) address = static_cast<uint16_t>(0x8000 | (r & 0x7FFF));
                if (step % 4 == 1) address = static_cast<uint16_t>(0x4100 | (r & 0x1FFF));
                switch (r >> 20 & 7) {
                    case 0: Apply(R(address)); break;
                    case 1: Apply(Lines(1)); break;
                    case 2: Apply(Fetch(r & 0x3FFF)); break;
                    default: Apply(W(address, r >> 12 & 0xFF)); break;
                }
                if (step == 200) Apply(Reset());
                if (step == 400) {
                    Apply(SaveState());
                    Apply(LoadState());
                }
            }
            EXPECT_EQ(StrayPage(), "") << name;
            for (int page = 0; page < 8; ++page) ChrPage(page);
            for (uint16_t base = 0x6000; base != 0; base = static_cast<uint16_t>(base + 0x2000)) CpuRead(base);
            for (int frame = 0; frame < 2; ++frame) EmulateFrame(0);
            UnloadGame();
        }
    }
}

// A board that cannot allocate its memory fails the load cleanly ("Error allocating memory!"),
// whichever of its allocations fails.
TEST_F(BoardHarness, AllocationFailureInABoardFailsTheLoad) {
    for (int mapper : {1, 4, 12, 19, 44, 74, 105, 119, 155, 165, 210, 245}) {
        SCOPED_TRACE("mapper " + std::to_string(mapper));
        std::vector<uint8_t> image = ImageBytes({.mapper = mapper, .prgKiB = 128, .chrKiB = 128});
        int failures = 0;
        // The iNES probe allocates the PRG ROM, then the CHR ROM; the board's own come after.
        for (int countdown = 3; countdown < 12; ++countdown) {
            gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
            std::string path = directory_.File("game.nes");
            SplitGamePath(path.c_str());
            MemoryFile file{image.data(), image.size(), 0};
            FailAllocationAfter(countdown);
            testing::internal::CaptureStdout();
            int result = iNesLoad(&file, path.c_str());
            std::string output = testing::internal::GetCapturedStdout();
            FailAllocationAfter(0);
            if (result == 1) {
                UnloadGame();
                break;
            }
            free(gameInfo);
            gameInfo = nullptr;
            ++failures;
            EXPECT_EQ(result, 0);
            EXPECT_NE(output.find("Error allocating memory!"), std::string::npos) << output;
            EXPECT_EQ(Cart::cart.prgChips[0].data, nullptr) << "the PRG ROM was not let go";
        }
        EXPECT_GT(failures, 0) << "the board allocates nothing of its own";
        ASSERT_TRUE(Load({.mapper = mapper, .prgKiB = 128, .chrKiB = 128})) << loaderOutput_;
        UnloadGame();
    }
}

}  // namespace
