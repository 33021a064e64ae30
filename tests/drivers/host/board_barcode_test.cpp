// A barcode typed in play reaches the Datach board's own reader when no barcode device is plugged
// in: F8, the digits, F8 again.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "boards/board_harness.h"
#include "drivers/host/input.h"
#include "drivers/host/input_tables.h"
#include "input_fixture.h"

namespace {

using namespace board_harness;

class BoardBarcode : public BoardHarness {};

TEST_F(BoardBarcode, TypedDigitsStartTheCardOnMapper157) {
    ASSERT_TRUE(Load({.mapper = 157, .prgKiB = 256, .chrKiB = 256})) << loaderOutput_;
    ResetInputBindings();
    ResetInputMapping();
    ChooseInputKindsForGame(gameInfo);
    uint8_t keys[kKeyStateEntries];
    auto poll = [&](std::initializer_list<uint16_t> down) { PollWithKeys(keys, down); };
    auto press = [&](uint16_t key) {
        poll({key});
        poll({});
    };
    EXPECT_EQ(CpuRead(0x6000), 0) << "no card yet";
    press(HostKey::F(8));
    for (char digit : std::string("9638507")) press(static_cast<uint16_t>(digit));
    press(HostKey::F(8));
    EXPECT_EQ(CpuRead(0x6000), 8) << "a card starts at output 8";
    ResetInputMapping();
}

}  // namespace
