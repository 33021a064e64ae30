// Every mapper number of the two iNES tables: a synthetic image of that mapper loads as a
// supported board and runs 600 drawn frames while a program in RAM writes to and reads from
// random cartridge addresses and cartridge interrupts move the scroll. The sanitizers watch the
// board code; the test sees that every frame was drawn and every frame's accesses ran.
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ram_program.h"

namespace {

using namespace board_harness;

constexpr int kFrames = 600;

// The numbers the cartridge tables serve, old-style and new-style, beside whatever the tables
// hold: a row that goes missing (or loses its routine) shows as "not supported".
// clang-format off
constexpr int kListedMappers[] = {
    // old-style
    2, 3, 6, 7, 8, 9, 10, 11, 13, 15, 16, 17, 18, 21, 22, 23, 24, 25, 26, 32,
    33, 34, 40, 41, 42, 43, 46, 48, 50, 51, 57, 58, 59, 60, 61, 62, 64, 65, 66, 67,
    68, 69, 70, 71, 72, 73, 75, 76, 77, 78, 79, 80, 82, 83, 85, 86, 87, 88, 89, 91,
    92, 93, 94, 96, 97, 99, 107, 112, 113, 114, 117, 140, 144, 151, 152, 153, 154, 156, 157, 158,
    159, 180, 182, 184, 185, 189, 193, 200, 201, 202, 203, 207, 225, 226, 227, 228, 229, 230, 231, 232,
    234, 235, 240, 241, 242, 244, 246, 248, 255,
    // new-style
    1, 4, 5, 12, 19, 44, 45, 47, 49, 52, 74, 90, 160, 209, 165, 95, 105, 115, 116, 118,
    119, 155, 164, 187, 188, 206, 208, 210, 245, 249, 250,
};
// clang-format on

std::vector<int> MappersToWalk() {
    std::set<int> mappers(std::begin(kListedMappers), std::end(kListedMappers));
    for (int mapper : TableMappers()) mappers.insert(mapper);
    return {mappers.begin(), mappers.end()};
}

class EveryMapper : public RamProgramHarness, public ::testing::WithParamInterface<int> {};

TEST_P(EveryMapper, LoadsAsASupportedBoardAndRunsSixHundredFrames) {
    const int mapper = GetParam();
    ASSERT_TRUE(LoadWithRamVectors({.mapper = mapper, .prgKiB = 256, .chrKiB = 128})) << loaderOutput_;
    EXPECT_EQ(loaderOutput_.find("not supported"), std::string::npos) << loaderOutput_;
    EXPECT_NE(loaderOutput_.find("Mapper:  " + std::to_string(mapper) + "\n"), std::string::npos) << loaderOutput_;
    Prepare(0x11, true, true);
    int undrawn = 0, queuesDone = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        QueueAccesses(static_cast<uint32_t>(mapper), frame, kAccessesPerFrame);
        if (!EmulateFrame(0).picture) ++undrawn;
        if (WorkRam()[0] == WorkRam()[1]) ++queuesDone;  // the program got through the frame's accesses
    }
    EXPECT_EQ(undrawn, 0);
    EXPECT_EQ(Cpu::cpu.jammed, 0) << "the program in RAM stopped";
    EXPECT_EQ(queuesDone, kFrames) << "frames whose accesses did not all run";
}

std::string MapperName(const ::testing::TestParamInfo<int>& info) {
    return "Mapper" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Tables, EveryMapper, ::testing::ValuesIn(MappersToWalk()), MapperName);

}  // namespace
