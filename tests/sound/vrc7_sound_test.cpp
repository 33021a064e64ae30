// The VRC7's sound side: register decoding in front of the FM core, one FM sample every 36 CPU
// cycles added twice over into the expansion buffer, and the hooks it installs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc.h"
#include "core/machine.h"
#include "sound/expansion_chips.h"
#include "sound/opll.h"
#include "sound/sound_pipeline.h"

namespace {

constexpr int kCyclesPerSample = 36;

struct OpllDeleter {
    void operator()(OpllState* opll) const { OpllDestroy(opll); }
};
using Opll = std::unique_ptr<OpllState, OpllDeleter>;

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

class Vrc7Sound : public ::testing::Test {
  protected:
    void SetUp() override {
        savedSettings_ = coreSettings;
        savedOffset_ = SoundOffset;
        ClearExpansionSound();
        SoundOffset = 0;
        cycleTimestamp = 0;
        memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
        Vrc7SoundPower();
        reference_.reset(OpllCreate(3579545));
        ASSERT_NE(reference_, nullptr);
    }
    void TearDown() override {
        ClearExpansionSound();
        ApuClose();
        cycleTimestamp = 0;
        SoundOffset = savedOffset_;
        gameInfo = nullptr;
        coreSettings = savedSettings_;
    }
    // Register writes as the CPU makes them: latch at $9010, data at $9030.
    static void Write(uint8_t reg, uint8_t value) {
        Vrc7SoundWrite(0x9010, reg);
        Vrc7SoundWrite(0x9030, value);
    }
    void BothWrite(uint8_t reg, uint8_t value) {
        Write(reg, value);
        OpllWriteRegister(reference_.get(), reg, value);
    }
    // Channel 0 on instrument 3 at fnum 300, block 4, in both the chip and the reference core.
    void KeyOnBoth() {
        BothWrite(0x30, 0x30);
        BothWrite(0x10, 300 & 0xFF);
        BothWrite(0x20, 0x10 | 4 << 1 | 300 >> 8);
    }
    void RunTo(uint32_t cycles) {
        cycleTimestamp = cycles;
        expansionSound.fill();
    }
    // Entries [first, first + 36 x samples) hold the reference's next samples, doubled.
    void ExpectReferenceFrom(int32_t first, int samples) {
        for (int k = 0; k < samples; ++k) {
            int expected = 2 * OpllCalc(reference_.get());
            for (int j = 0; j < kCyclesPerSample; ++j) {
                int32_t entry = first + k * kCyclesPerSample + j;
                ASSERT_EQ(ExpansionSoundBuffer[entry], expected) << "entry " << entry;
            }
        }
    }

    Opll reference_;
    CoreSettings savedSettings_{};
    int32_t savedOffset_ = 0;
    GameInfo game_{};
};

TEST_F(Vrc7Sound, PowerInstallsFillSyncAndClose) {
    EXPECT_NE(expansionSound.fill, nullptr);
    EXPECT_NE(expansionSound.sync, nullptr);
    EXPECT_NE(expansionSound.close, nullptr);
    EXPECT_EQ(expansionSound.reconfigure, nullptr);
    ClearExpansionSound();  // frees the core (the leak checker would see it otherwise)
    EXPECT_EQ(expansionSound.fill, nullptr);
    Write(0x30, 0x30);  // no core: nothing happens
}

TEST_F(Vrc7Sound, EachFmSampleLasts36CpuCyclesAddedTwiceOver) {
    KeyOnBoth();
    // Two pieces whose border is not a multiple of 36: the cycle counter carries over.
    RunTo(1000);
    RunTo(36 * 400);
    ExpectReferenceFrom(0, 400);
    bool sounding = false;
    for (int entry = 0; entry < 36 * 400; ++entry) sounding = sounding || ExpansionSoundBuffer[entry] != 0;
    EXPECT_TRUE(sounding);
}

TEST_F(Vrc7Sound, AddsToWhatIsInTheBuffer) {
    KeyOnBoth();
    for (int entry = 0; entry < 3600; ++entry) ExpansionSoundBuffer[entry] = 1000;
    RunTo(3600);
    for (int k = 0; k < 100; ++k) {
        int expected = 1000 + 2 * OpllCalc(reference_.get());
        ASSERT_EQ(ExpansionSoundBuffer[k * kCyclesPerSample], expected) << k;
    }
}

TEST_F(Vrc7Sound, SyncMovesTheNextEntry) {
    KeyOnBoth();
    RunTo(720);
    expansionSound.sync(100);  // the pipeline kept 100 entries: the next frame starts there
    cycleTimestamp = 0;
    SoundOffset = 100;
    memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
    RunTo(720);
    for (int k = 0; k < 20; ++k) OpllCalc(reference_.get());  // the first 720 cycles
    // 720 is a multiple of 36: the next sample starts at entry 100.
    ExpectReferenceFrom(100, 20);
    for (int entry = 0; entry < 100; ++entry) ASSERT_EQ(ExpansionSoundBuffer[entry], 0) << entry;
}

// a' = address | (address & 8) << 1: $9030 exactly is data, else a' & $F010 = $9010 is the latch.
TEST_F(Vrc7Sound, DataOnlyAt9030AndTheLatchAtTheOther9010Addresses) {
    struct Case {
        const char* name;
        Writes chip;       // to Vrc7SoundWrite
        Writes reference;  // what the FM core must have been given
    };
    const Case kCases[] = {
        {"$9038 sets the latch", {{0x9038, 0x30}, {0x9030, 0x50}}, {{0x30, 0x50}}},
        {"$9018 sets the latch", {{0x9018, 0x30}, {0x9030, 0x70}}, {{0x30, 0x70}}},
        {"$9020 is no sound register", {{0x9010, 0x30}, {0x9020, 0x70}}, {}},
        {"$9038 is not data", {{0x9010, 0x30}, {0x9038, 0x70}, {0x9030, 0x20}}, {{0x70, 0x20}}},
        {"the latch stays for the next data",
         {{0x9010, 0x30}, {0x9030, 0x20}, {0x9030, 0x40}},
         {{0x30, 0x20}, {0x30, 0x40}}},
        {"$9031 is a latch write", {{0x9010, 0x30}, {0x9031, 0x10}, {0x9030, 0x60}}, {{0x10, 0x60}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        KeyOnBoth();
        for (auto [address, value] : c.chip) Vrc7SoundWrite(address, value);
        for (auto [reg, value] : c.reference) OpllWriteRegister(reference_.get(), reg, value);
        RunTo(36 * 300);
        ExpectReferenceFrom(0, 300);
        ClearExpansionSound();
    }
}

TEST_F(Vrc7Sound, WithoutMemoryForTheCoreTheChipIsSilent) {
    ClearExpansionSound();
    FailAllocationAfter(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vrc7SoundPower();
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    FailAllocationAfter(0);
    EXPECT_NE(said.find("Error allocating memory!"), std::string::npos) << said;
    KeyOnBoth();  // taken and dropped
    RunTo(3600);
    for (int entry = 0; entry < 3600; ++entry) ASSERT_EQ(ExpansionSoundBuffer[entry], 0) << entry;
}

// With sound generated, a data write first renders up to its cycle with the registers before it.
TEST_F(Vrc7Sound, AWriteWhileSoundIsOnRendersUpToItsCycleFirst) {
    gameInfo = &game_;
    coreSettings.soundRate = 48000;
    coreSettings.soundVolume = 100;
    ConfigureSoundPal(0);
    ASSERT_TRUE(SoundGenerationOn());
    Vrc7SoundPower();
    expansionSound.sync(0);
    BothWrite(0x30, 0x30);
    BothWrite(0x10, 300 & 0xFF);
    cycleTimestamp = 36 * 50;
    Write(0x20, 0x10 | 4 << 1 | 300 >> 8);  // key on at cycle 1800
    ExpectReferenceFrom(0, 50);             // silence before it
    OpllWriteRegister(reference_.get(), 0x20, 0x10 | 4 << 1 | 300 >> 8);
    RunTo(36 * 150);
    ExpectReferenceFrom(36 * 50, 100);
}

}  // namespace
