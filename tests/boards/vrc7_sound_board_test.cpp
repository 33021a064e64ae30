// Mapper 85 hands its sound registers to the VRC7's FM chip: CPU writes to $9010 (and its
// mirror $9018) latch the register number, writes to $9030 its value.
#include <cstring>

#include "board_harness.h"
#include "sound/opll.h"
#include "sound/sound_pipeline.h"

namespace {

using namespace board_harness;

class Vrc7BoardSound : public BoardHarness {};

TEST_F(Vrc7BoardSound, CpuWritesReachTheFmCoreAndTheNextGameFreesIt) {
    ASSERT_TRUE(Load({.mapper = 85, .prgKiB = 256, .chrKiB = 256}));
    ASSERT_NE(expansionSound.fill, nullptr);
    ASSERT_NE(expansionSound.close, nullptr);
    OpllState* reference = OpllCreate(3579545);
    ASSERT_NE(reference, nullptr);
    struct Write {
        uint16_t latch;
        uint8_t reg, value;
    };
    // Instrument 5 at volume 2, fnum 300, block 3, keyed on.
    const Write kWrites[] = {{0x9010, 0x30, 0x52}, {0x9018, 0x10, 300 & 0xFF}, {0x9010, 0x20, 0x10 | 3 << 1 | 1}};
    for (const Write& w : kWrites) {
        Apply(W(w.latch, w.reg));
        Apply(W(0x9030, w.value));
        OpllWriteRegister(reference, w.reg, w.value);
    }
    SoundOffset = 0;
    cycleTimestamp = 36 * 500;
    expansionSound.sync(0);
    memset(ExpansionSoundBuffer, 0, sizeof ExpansionSoundBuffer);
    expansionSound.fill();
    bool sounding = false;
    for (int k = 0; k < 500; ++k) {
        int expected = 2 * OpllCalc(reference);
        sounding = sounding || expected != 0;
        ASSERT_EQ(ExpansionSoundBuffer[36 * k], expected) << k;
        ASSERT_EQ(ExpansionSoundBuffer[36 * k + 35], expected) << k;
    }
    EXPECT_TRUE(sounding);
    OpllDestroy(reference);
    cycleTimestamp = 0;

    ASSERT_TRUE(Load({.mapper = 0, .prgKiB = 32, .chrKiB = 8}));
    EXPECT_EQ(expansionSound.fill, nullptr);
    EXPECT_EQ(expansionSound.close, nullptr);
}

}  // namespace
