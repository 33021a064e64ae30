// From the host to the console: what the poll leaves in its data areas is what the core's devices
// plugged in by SetupInputDevices answer on $4016/$4017.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/input_devices.h"
#include "drivers/host/input.h"
#include "input_fixture.h"

using InputMapping::mapping;

namespace {

HostMouse hostMouse;

HostMouse ReadHostMouse() {
    return hostMouse;
}

class DevicePollTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(StartCoreWithDefaultInput()); }
    void TearDown() override {
        for (int port = 0; port < 2; ++port) SetPortDevice(port, kPortNone, nullptr, 0);
        SetExpansionDevice(kExpansionNone, nullptr, 0);
        ResetInputBindings();
        ResetInputMapping();
        ResetSettings();
        ShutdownCore();
    }
    // The devices plugged in as at a game's start; the ports' handlers in place as at power-on.
    void Plug(int port1, int port2, int expansion) {
        mapping.activeKinds[kInputSlotPort1] = port1;
        mapping.activeKinds[kInputSlotPort2] = port2;
        mapping.activeKinds[kInputSlotExpansion] = expansion;
        SetupInputDevices(nullptr, 0);
        PowerInput();
    }
    // One frame: the host polled with these keys down, then the core takes the data over.
    void Frame(std::initializer_list<uint16_t> down) {
        memset(keys_, 0, sizeof keys_);
        for (uint16_t key : down) keys_[key] = 1;
        HostInput host{};
        host.state = {keys_, kKeyStateEntries, nullptr};
        host.readMouse = ReadHostMouse;
        PollInputFrom(host);
        UpdateInput();
    }
    static uint8_t Read(uint16_t address) {
        Cpu::cpu.dataBus = 0;
        return AddressSpace::bus.read[address](address);
    }
    static void Strobe() {
        AddressSpace::bus.write[0x4016](0x4016, 1);
        AddressSpace::bus.write[0x4016](0x4016, 0);
    }

    uint8_t keys_[kKeyStateEntries];
};

TEST_F(DevicePollTest, TheMouseButtonPullsTheZapperTriggerOnPortTwo) {
    Plug(kPortGamepad, kPortZapper, kExpansionNone);
    hostMouse = {200, 100, false, false, 2.0, 2.0};
    Frame({});
    EXPECT_EQ(Read(0x4017) & 0x18, 0x08);  // no trigger, no light
    hostMouse.left = true;
    Frame({});
    EXPECT_EQ(Read(0x4017) & 0x18, 0x18);
}

TEST_F(DevicePollTest, ThePaddleFollowsThePointerInPictureCoordinates) {
    Plug(kPortGamepad, kPortGamepad, kExpansionArkanoid);
    hostMouse = {200, 0, false, false, 2.0, 2.0};  // x 100 in the picture: paddle 98 + 60
    Frame({});
    Strobe();
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) value = static_cast<uint8_t>(value << 1 | ((Read(0x4017) >> 1) & 1));
    EXPECT_EQ(value ^ 0xFF, 158);
}

TEST_F(DevicePollTest, PowerPadKeysReachTheMat) {
    Plug(kPortPowerPadA, kPortGamepad, kExpansionNone);
    Frame({'p'});  // button 2 of the mat, host bit 1: mat bit 9, the second bit on line 4
    Strobe();
    std::string bit4;
    for (int i = 0; i < 4; ++i) bit4 += (Read(0x4016) & 0x10) ? '1' : '0';
    EXPECT_EQ(bit4, "0100");
}

TEST_F(DevicePollTest, ATypedBarcodeIsSentByTheReader) {
    Plug(kPortGamepad, kPortGamepad, kExpansionBarcode);
    Frame({HostKey::F(8)});
    for (char digit : std::string("12")) {
        Frame({static_cast<uint16_t>(digit)});
        Frame({});
    }
    Frame({HostKey::F(8)});                // handed over; the reader starts with this frame's update
    ASSERT_EQ(Read(0x4017) & 0x04, 0x04);  // the start read
    std::string sent;
    for (int byte = 0; byte < 2; ++byte) {
        Read(0x4017);
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (!(Read(0x4017) & 0x04)) value |= static_cast<uint8_t>(1 << bit);
        sent += static_cast<char>(value);
        Read(0x4017);
    }
    EXPECT_EQ(sent, "12");
}

TEST_F(DevicePollTest, FamilyKeyboardKeysReadLowInTheirRow) {
    Plug(kPortGamepad, kPortGamepad, kExpansionKeyboard);
    Frame({HostKey::kScrollLock});  // keyboard mode on
    Frame({HostKey::F(1)});         // key 1: row 7, column 0, line 1
    Strobe();
    AddressSpace::bus.write[0x4016](0x4016, 0x04);
    for (int row = 0; row < 7; ++row) {
        AddressSpace::bus.write[0x4016](0x4016, 0x06);
        AddressSpace::bus.write[0x4016](0x4016, 0x04);
    }
    EXPECT_EQ(Read(0x4017) & 0x1E, 0x1C);
}

}  // namespace
