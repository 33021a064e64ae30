// Every board of the tables: a program in CPU RAM writes to and reads from random cartridge
// addresses while the picture renders, and cartridge interrupts move the scroll; a state saved at some frame and loaded
// again, into the running game and into the game loaded afresh and run elsewhere, must give the frames the straight run
// gave: pictures, sound, the cartridge interrupt line and every bank mapping.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_harness.h"
#include "features/state_file.h"
#include "sound/sound_pipeline.h"

namespace {

using namespace board_harness;

using TemporaryFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// The program at $0300 works off a queue the test fills before each frame: entry i is the
// address at $0400+i (low) and $0500+i (high), the value at $0600+i, and at $0700+i 0 for a
// write or 1 for a read; $00 is the next entry, $01 the entry count.
constexpr uint16_t kProgramBase = 0x0300;
constexpr uint8_t kProgram[] = {
    0x78,              // 0300  SEI
    0xA6, 0x00,        // 0301  LDX $00
    0xE4, 0x01,        // 0303  CPX $01
    0xF0, 0xFA,        // 0305  BEQ $0301
    0xBD, 0x00, 0x04,  // 0307  LDA $0400,X
    0x85, 0x10,        // 030A  STA $10
    0xBD, 0x00, 0x05,  // 030C  LDA $0500,X
    0x85, 0x11,        // 030F  STA $11
    0xA0, 0x00,        // 0311  LDY #$00
    0xBD, 0x00, 0x07,  // 0313  LDA $0700,X
    0xD0, 0x08,        // 0316  BNE $0320
    0xBD, 0x00, 0x06,  // 0318  LDA $0600,X
    0x91, 0x10,        // 031B  STA ($10),Y
    0x4C, 0x22, 0x03,  // 031D  JMP $0322
    0xB1, 0x10,        // 0320  LDA ($10),Y
    0xE6, 0x00,        // 0322  INC $00
    0x4C, 0x01, 0x03,  // 0324  JMP $0301
};
// The IRQ handler at $0380, reached through the vector at the end of every 1 KiB of PRG: it moves
// the scroll, so the picture shows when each cartridge interrupt came.
constexpr uint16_t kIrqHandler = 0x0380;
constexpr uint8_t kIrqProgram[] = {
    0x48,              // 0380  PHA
    0xA5, 0x20,        // 0381  LDA $20
    0x18,              // 0383  CLC
    0x69, 0x25,        // 0384  ADC #$25
    0x85, 0x20,        // 0386  STA $20
    0x8D, 0x05, 0x20,  // 0388  STA $2005
    0x8D, 0x05, 0x20,  // 038B  STA $2005
    0x68,              // 038E  PLA
    0x40,              // 038F  RTI
};
constexpr int kAccessesPerFrame = 10;
constexpr int kPpuAccesses = 3;  // the first ones of a frame

constexpr int kSoundRate = 48000;
constexpr int kFramesAfterSave = 6;
constexpr int kFramesElsewhere = 5;

// A 32-bit mix of a few numbers: the schedule of a frame depends only on the frame and the run.
uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Which memory a pointer lies in, as (region, offset), so that the banks of two loads of the same
// game compare even though their memory was allocated afresh.
int64_t Where(const uint8_t* at) {
    const Cart::State& cart = Cart::cart;
    auto inside = [at](const uint8_t* start, size_t size) { return start && at >= start && at < start + size; };
    for (int chip = 0; chip < Cart::kChipSlots; ++chip) {
        if (inside(cart.prgChips[chip].data, cart.prgChips[chip].size))
            return (int64_t{1 + chip} << 32) | (at - cart.prgChips[chip].data);
        if (inside(cart.chrChips[chip].data, cart.chrChips[chip].size))
            return (int64_t{101 + chip} << 32) | (at - cart.chrChips[chip].data);
    }
    if (inside(Ppu::ppu.nametableRam, sizeof Ppu::ppu.nametableRam))
        return (int64_t{201} << 32) | (at - Ppu::ppu.nametableRam);
    const auto* block = reinterpret_cast<const uint8_t*>(&OldMapper::old.memory);
    if (inside(block, sizeof OldMapper::old.memory)) return (int64_t{202} << 32) | (at - block);
    if (inside(cart.scratch, sizeof cart.scratch)) return (int64_t{203} << 32) | (at - cart.scratch);
    return -1;  // a board's own memory that is in no chip slot
}

// The CPU pages from $4000 up, the pattern pages and the nametable slots.
std::vector<int64_t> Mappings() {
    const Cart::State& cart = Cart::cart;
    std::vector<int64_t> mappings;
    for (int page = 0x4000 / Cart::kPrgPageSize; page < Cart::kPrgPages; ++page)
        mappings.push_back(Where(cart.prgPages[page] + page * Cart::kPrgPageSize));
    for (int page = 0; page < Cart::kPatternPages; ++page)
        mappings.push_back(Where(cart.patternPages[page] + page * Cart::kChrPageSize));
    for (const uint8_t* slot : cart.nametableSlots) mappings.push_back(Where(slot));
    return mappings;
}

struct FrameRecord {
    uint32_t pictureCrc;
    uint32_t soundCrc;
    int irq;
    std::vector<int64_t> mappings;
};

// One board: an iNES mapper number, or a UNIF board name; and the image's sizes.
struct Target {
    int mapper;
    const char* unif;
    int prgKiB;
    int chrKiB;      // 0: CHR RAM
    uint8_t flags6;  // header mirroring bits
};

class StateRoundTrip : public BoardHarness {
  protected:
    void SetUp() override {
        BoardHarness::SetUp();
        SetSoundRate(kSoundRate);
    }

    bool Start(const Target& target) {
        Board board{.mapper = target.mapper, .prgKiB = target.prgKiB, .chrKiB = target.chrKiB, .flags6 = target.flags6};
        if (target.unif) return StartUnifBoard(target.unif, board, false) == 1;
        std::vector<uint8_t> bytes = ImageBytes(board);
        for (size_t end = 16 + 0x400; end <= 16 + static_cast<size_t>(board.prgKiB) * 1024; end += 0x400) {
            bytes[end - 2] = kIrqHandler & 0xFF;
            bytes[end - 1] = kIrqHandler >> 8;
        }
        return LoadBytes(bytes);
    }

    // Fills the pattern memory (where it is writable), all four nametables, the palette and the
    // sprites with contents that depend on `fill`, turns rendering on and starts the program, with
    // interrupts taken when `irqs`.
    void Prepare(uint8_t fill, bool irqs) {
        CpuWrite(0x2001, 0x00);
        CpuWrite(0x2000, 0x00);
        CpuRead(0x2002);
        CpuWrite(0x2006, 0x00);
        CpuWrite(0x2006, 0x00);
        for (uint32_t i = 0; i < 0x3000; ++i) CpuWrite(0x2007, static_cast<uint8_t>(i * (fill | 1) + (i >> 9) + fill));
        CpuWrite(0x2006, 0x3F);
        CpuWrite(0x2006, 0x00);
        for (uint32_t i = 0; i < 32; ++i) CpuWrite(0x2007, static_cast<uint8_t>((i * 5 + fill) & 0x3F));
        CpuWrite(0x2003, 0x00);
        for (uint32_t i = 0; i < 256; ++i) CpuWrite(0x2004, static_cast<uint8_t>(i * 37 + fill));
        CpuWrite(0x2005, 0x00);
        CpuWrite(0x2005, 0x00);
        CpuWrite(0x2000, 0x08);  // sprites from $1000
        CpuWrite(0x2001, 0x1E);
        CpuWrite(0x4017, 0x40);  // only the cartridge interrupts
        uint8_t* ram = WorkRam();
        memcpy(ram + kProgramBase, kProgram, sizeof kProgram);
        memcpy(ram + kIrqHandler, kIrqProgram, sizeof kIrqProgram);
        if (irqs) ram[kProgramBase] = 0x58;  // CLI
        ram[0] = ram[1] = 0;
        // Instead of the reset the power-on left pending: the program runs from RAM whatever the
        // banks do.
        Cpu::cpu.pendingInterrupts &= ~kResetRequest;
        Cpu::cpu.pc = kProgramBase;
        Cpu::cpu.s = 0xFD;
        Cpu::cpu.p = irqs ? 0x20 : 0x24;
    }

    // The frame's accesses: first the nametable and the scroll, so that all four nametables come
    // into the picture; then cartridge accesses, most to $8000-$FFFF, the rest anywhere from
    // $4020 up, with values seldom with bit 7, so that serial registers get their five writes.
    void QueueAccesses(uint32_t run, int frame) {
        uint8_t* ram = WorkRam();
        int count = quiet_ ? kPpuAccesses : kAccessesPerFrame;
        for (int i = 0; i < count; ++i) {
            uint32_t r = Mix(Mix(run, static_cast<uint32_t>(frame)), static_cast<uint32_t>(i));
            uint16_t address = static_cast<uint16_t>(0x4020 + r % (0x10000 - 0x4020));
            if (r >> 28 < 11) address = static_cast<uint16_t>(0x8000 | (r >> 8 & 0x7FFF));
            uint8_t value = static_cast<uint8_t>(r >> 4);
            if (r >> 24 & 7) value &= 0x7F;
            bool read = (r >> 20 & 15) == 0;
            if (i == 0) {
                address = 0x2000;
                value = static_cast<uint8_t>(0x08 | (r & 0x23));  // NMI stays off
                read = false;
            } else if (i < kPpuAccesses) {
                address = 0x2005;
                read = false;
            }
            ram[0x400 + i] = static_cast<uint8_t>(address);
            ram[0x500 + i] = static_cast<uint8_t>(address >> 8);
            ram[0x600 + i] = value;
            ram[0x700 + i] = read ? 1 : 0;
        }
        ram[0] = 0;
        ram[1] = static_cast<uint8_t>(count);
    }

    std::vector<FrameRecord> RunFrames(uint32_t run, int first, int count) {
        std::vector<FrameRecord> records;
        for (int frame = first; frame < first + count; ++frame) {
            QueueAccesses(run, frame);
            EmulatedFrameResult result = EmulateFrame(0);
            FrameRecord record{};
            if (result.picture)
                record.pictureCrc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), result.picture, kFrameBytes));
            record.soundCrc =
                static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(result.sound),
                                            static_cast<uInt>(result.soundCount * sizeof *result.sound)));
            record.irq = IrqLine();
            record.mappings = Mappings();
            records.push_back(std::move(record));
        }
        return records;
    }

    static std::string MappingDifference(const std::vector<int64_t>& want, const std::vector<int64_t>& got) {
        for (size_t m = 0; m < want.size() && m < got.size(); ++m)
            if (want[m] != got[m]) return "mapping " + std::to_string(m);
        return "";
    }

    // The first difference between two runs, or an empty text.
    static std::string Difference(const std::vector<FrameRecord>& want, const std::vector<FrameRecord>& got,
                                  int firstFrame) {
        for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
            std::string frame = "frame " + std::to_string(firstFrame + static_cast<int>(i)) + ": ";
            if (want[i].pictureCrc != got[i].pictureCrc) return frame + "picture";
            if (want[i].soundCrc != got[i].soundCrc) return frame + "sound";
            if (want[i].irq != got[i].irq) return frame + "IRQ line";
            std::string mapping = MappingDifference(want[i].mappings, got[i].mappings);
            if (!mapping.empty()) return frame + mapping;
        }
        return want.size() == got.size() ? "" : "frame count";
    }

    // Empty when both loads gave back the straight run; otherwise what differed first.
    std::string RoundTrip(const Target& target, uint32_t seed) {
        if (!Start(target)) return "did not start: " + loaderOutput_;
        // UNIF images keep their own vectors: interrupts stay off there.
        bool irqs = !quiet_ && !target.unif;
        Prepare(0x11, irqs);
        int saveFrame = 4 + static_cast<int>(Mix(seed, 1) % 8);
        RunFrames(seed, 0, saveFrame);
        TemporaryFile state(tmpfile(), fclose);
        if (!state || !SaveStateFile(state.get())) return "save failed";
        // A load must bring back the banks the game showed at the save, not only what its
        // registers would give if written again.
        std::vector<int64_t> atSave = Mappings();
        RebuildSound();
        std::vector<FrameRecord> straight = RunFrames(seed, saveFrame, kFramesAfterSave);

        rewind(state.get());
        if (!LoadStateFile(state.get())) return "load into the running game failed";
        std::string atLoad = MappingDifference(atSave, Mappings());
        if (!atLoad.empty()) return "loaded into the running game, at once: " + atLoad;
        RebuildSound();
        std::string difference = Difference(straight, RunFrames(seed, saveFrame, kFramesAfterSave), saveFrame);
        if (!difference.empty()) return "loaded into the running game, " + difference;

        // Whatever the state lacks now holds what other contents and other accesses left there.
        if (!Start(target)) return "did not start again";
        Prepare(0x6A, irqs);
        RunFrames(seed ^ 0x5A5A5A5A, 100, kFramesElsewhere);
        rewind(state.get());
        if (!LoadStateFile(state.get())) return "load into the game loaded afresh failed";
        atLoad = MappingDifference(atSave, Mappings());
        if (!atLoad.empty()) return "loaded into the game loaded afresh, at once: " + atLoad;
        RebuildSound();
        difference = Difference(straight, RunFrames(seed, saveFrame, kFramesAfterSave), saveFrame);
        if (!difference.empty()) return "loaded into the game loaded afresh, " + difference;
        return "";
    }

    // No cartridge accesses and no interrupts: the banks stay as the power-on left them.
    bool quiet_ = false;
};

// Every board with CHR ROM and with CHR RAM (and a vertical header), and with a large image for
// the outer bank bits.
std::vector<Target> Targets() {
    std::vector<Target> targets;
    for (int mapper : TableMappers()) {
        targets.push_back({mapper, nullptr, 256, 128, 0});
        targets.push_back({mapper, nullptr, 256, 0, Ines::kVerticalMirroring});
        targets.push_back({mapper, nullptr, 1024, 512, 0});
    }
    // A UNIF file without CHR gets CHR RAM only from boards that have their own, and its mirroring
    // from the board.
    for (const BoardInfo* board = UnifBoardTable; board->name; ++board) {
        targets.push_back({0, board->name, 256, 128, 0});
        targets.push_back({0, board->name, 1024, 512, 0});
    }
    return targets;
}

TEST_F(StateRoundTrip, EveryBoardContinuesAsItWouldHaveAfterALoad) {
    std::vector<Target> targets = Targets();
    ASSERT_GT(targets.size(), 300u);
    std::vector<std::string> failures;
    uint32_t index = 0;
    for (bool quiet : {false, true}) {
        quiet_ = quiet;
        for (const Target& target : targets) {
            std::string name =
                target.unif ? std::string("UNIF ") + target.unif : "mapper " + std::to_string(target.mapper);
            name += ", PRG " + std::to_string(target.prgKiB) + " KiB, " +
                    (target.chrKiB ? "CHR " + std::to_string(target.chrKiB) + " KiB" : std::string("CHR RAM")) +
                    (target.flags6 ? ", vertical" : "");
            name += quiet ? ", power-on banks" : ", random accesses";
            // The seed follows from the run's name, so a board added to the tables changes no other run.
            uint32_t seed = 0xC0FFEE;
            for (char c : name) seed = Mix(seed, static_cast<uint8_t>(c));
            ++index;
            std::string difference = RoundTrip(target, seed);
            if (HasFatalFailure()) return;
            if (!difference.empty()) failures.push_back(name + ": " + difference);
            if (gameInfo) UnloadGame();
        }
    }
    // Known faults, each with its reason: a run that starts to pass shows here as well as one that
    // starts to fail. None at present.
    const std::vector<std::string> kExpectedFailures = {};
    std::string report;
    std::vector<std::string> unexpected;
    for (const std::string& failure : failures) {
        bool known = false;
        for (const std::string& name : kExpectedFailures) known |= failure.rfind(name + ":", 0) == 0;
        if (!known) unexpected.push_back(failure);
        report += "\n  " + failure;
    }
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected of " << 2 * targets.size()
                                    << " runs:" << report;
    for (const std::string& name : kExpectedFailures) {
        bool failed = false;
        for (const std::string& failure : failures) failed |= failure.rfind(name + ":", 0) == 0;
        EXPECT_TRUE(failed) << name << " now round-trips: take it off the expected failures";
    }
}

}  // namespace
