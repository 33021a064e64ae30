// Every board of the tables: a program in CPU RAM writes to and reads from random cartridge
// addresses while the picture renders, and cartridge interrupts move the scroll; a state saved at some frame and loaded
// again, into the running game and into the game loaded afresh and run elsewhere, must give the frames the straight run
// gave: pictures, sound, the cartridge interrupt line and every bank mapping.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "features/state_file.h"
#include "ram_program.h"
#include "sound/sound_pipeline.h"

namespace {

using namespace board_harness;

using TemporaryFile = std::unique_ptr<FILE, int (*)(FILE*)>;

constexpr int kSoundRate = 48000;
constexpr int kFramesAfterSave = 6;
constexpr int kFramesElsewhere = 5;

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
    // Loaded from a UNIF file through the UNIF loader, with these chunks (sizes in KiB).
    bool unifFile = false;
    std::vector<uint32_t> prgChunks = {};
    std::vector<uint32_t> chrChunks = {};
};

class StateRoundTrip : public RamProgramHarness {
  protected:
    void SetUp() override {
        RamProgramHarness::SetUp();
        SetSoundRate(kSoundRate);
    }

    bool Start(const Target& target) {
        Board board{.mapper = target.mapper, .prgKiB = target.prgKiB, .chrKiB = target.chrKiB, .flags6 = target.flags6};
        if (target.unifFile) return LoadUnif({target.unif, target.prgChunks, target.chrChunks});
        if (target.unif) return StartUnifBoard(target.unif, board, false) == 1;
        return LoadWithRamVectors(board);
    }

    std::vector<FrameRecord> RunFrames(uint32_t run, int first, int count) {
        std::vector<FrameRecord> records;
        for (int frame = first; frame < first + count; ++frame) {
            QueueAccesses(run, frame, quiet_ ? kPpuAccesses : kAccessesPerFrame);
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
    // The same names from UNIF files: one chunk each, and several chunks of PRG and CHR (boards
    // that take banks from more than one chunk), the second without CHR.
    for (const BoardInfo* board = UnifBoardTable; board->name; ++board) {
        targets.push_back({0, board->name, 256, 128, 0, true, {256}, {128}});
        targets.push_back({0, board->name, 1792, 0, 0, true, {512, 64, 64, 64, 512, 512, 64}, {}});
        targets.push_back({0, board->name, 1280, 384, 0, true, {512, 32, 0, 0, 512, 128, 96}, {256, 128}});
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
            std::string name = target.unifFile ? std::string("UNIF file ") + target.unif
                               : target.unif   ? std::string("UNIF ") + target.unif
                                               : "mapper " + std::to_string(target.mapper);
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
    // starts to fail. H2288 saves no registers at all, 8237 not its mirroring, Super24in1SC03 neither its
    // bank-select command, its mirroring nor its reload flag: the state format has no fields for
    // them, so after a load they keep what the running game last wrote. A TQROM file without CHR
    // chunk banks CHR ROM it does not have: those pattern pages keep pointing at the scratch area,
    // whose contents no state holds.
    const std::vector<std::string> kExpectedFailures = {
        // VRC6 and FME-07 sound: the channels' timers and steps are not part of the state (the
        // format has no field for them), so a channel the random writes left sounding goes on
        // from the phase it had when the state was loaded, not from the one it had when saved.
        "mapper 24, PRG 256 KiB, CHR 128 KiB, random accesses",
        "mapper 69, PRG 256 KiB, CHR 128 KiB, random accesses",
        "mapper 69, PRG 256 KiB, CHR RAM, vertical, random accesses",
        "mapper 69, PRG 1024 KiB, CHR 512 KiB, random accesses",
        "UNIF H2288, PRG 256 KiB, CHR 128 KiB, random accesses",
        "UNIF H2288, PRG 1024 KiB, CHR 512 KiB, random accesses",
        "UNIF file H2288, PRG 256 KiB, CHR 128 KiB, random accesses",
        "UNIF file H2288, PRG 1792 KiB, CHR RAM, random accesses",
        "UNIF file H2288, PRG 1280 KiB, CHR 384 KiB, random accesses",
        "UNIF 8237, PRG 256 KiB, CHR 128 KiB, random accesses",
        "UNIF 8237, PRG 1024 KiB, CHR 512 KiB, random accesses",
        "UNIF file 8237, PRG 256 KiB, CHR 128 KiB, random accesses",
        "UNIF file 8237, PRG 1792 KiB, CHR RAM, random accesses",
        "UNIF file 8237, PRG 1280 KiB, CHR 384 KiB, random accesses",
        "UNIF Super24in1SC03, PRG 256 KiB, CHR 128 KiB, random accesses",
        "UNIF Super24in1SC03, PRG 1024 KiB, CHR 512 KiB, random accesses",
        "UNIF file Super24in1SC03, PRG 256 KiB, CHR 128 KiB, random accesses",
        "UNIF file Super24in1SC03, PRG 1792 KiB, CHR RAM, random accesses",
        "UNIF file Super24in1SC03, PRG 1280 KiB, CHR 384 KiB, random accesses",
        "UNIF file TQROM, PRG 1792 KiB, CHR RAM, random accesses",
    };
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
