// A machine with a fake cartridge that spins at $8000, for the controller device tests.
#pragma once

#include <cstring>
#include <string>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/input_devices.h"
#include "core/machine.h"
#include "core/palette.h"
#include "media/memory_file.h"
#include "test_support.h"

namespace device_fixture {

// An inline variable is one object across all the sources that include this header, so the fixture
// and the read handler see the same bytes.
inline uint8_t program[0x8000];
inline int gameKind;

inline uint8_t ReadProgram(uint16_t address) {
    // The mask folds $8000-$FFFF onto 0-$7FFF, so the reset vector at $FFFC is program[0x7FFC].
    return program[address & 0x7FFF];
}

inline void FakeBoardEvent(int event) {
    if (event == kGamePower) SetReadHandler(0x8000, 0xFFFF, ReadProgram);
}

inline int FakeProbe(MemoryFile* file, const char*) {
    // The size is checked first so that memcmp stays inside a file shorter than the six signature
    // bytes.
    if (file->size < 6 || memcmp(file->data, "KLDEVS", 6) != 0) return -1;
    gameInfo->kind = gameKind;
    gameEventHook = FakeBoardEvent;
    return 1;
}

inline const GameLoaderEntry kFakeLoaders[] = {{"fake", FakeProbe}};

inline uint8_t Read(uint16_t address) {
    // Undriven port bits show the last byte on the bus. Clearing it leaves just what the devices
    // put out.
    Cpu::cpu.dataBus = 0;
    return AddressSpace::bus.read[address](address);
}
inline void Write4016(uint8_t value) {
    AddressSpace::bus.write[0x4016](0x4016, value);
}
inline void Strobe() {
    Write4016(1);
    Write4016(0);
}

// `count` reads of the bits in mask of a port, as '0' and '1'.
inline std::string ReadBits(uint16_t address, uint8_t mask, int count) {
    std::string bits;
    for (int i = 0; i < count; ++i) bits += (Read(address) & mask) ? '1' : '0';
    return bits;
}

inline std::string Bits(uint32_t value, int count, bool mostSignificantFirst) {
    std::string bits;
    // Bits(5, 4, true) gives "0101" and Bits(5, 4, false) gives "1010".
    for (int i = 0; i < count; ++i) bits += (value >> (mostSignificantFirst ? count - 1 - i : i)) & 1 ? '1' : '0';
    return bits;
}

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitCore());
        // The loader table is global, so it is kept here and put back in TearDown for the tests
        // that follow.
        savedLoaders_ = gameLoaders;
        savedLoaderCount_ = gameLoaderCount;
        gameLoaders = kFakeLoaders;
        gameLoaderCount = 1;
        memset(program, 0xEA, sizeof program);
        // The vector is stored low byte first: $00, $80 starts the CPU at $8000.
        program[0x7FFC] = 0x00, program[0x7FFD] = 0x80;
        Unplug();
        test_support::WriteWholeFile(directory_.File("devices.nes"), {'K', 'L', 'D', 'E', 'V', 'S'});
    }
    void TearDown() override {
        UnloadGame();
        ShutdownCore();
        Unplug();  // the ports must not keep pointing into a test
        gameLoaders = savedLoaders_;
        gameLoaderCount = savedLoaderCount_;
    }
    static void Unplug() {
        SetPortDevice(0, kPortNone, nullptr, 0);
        SetPortDevice(1, kPortNone, nullptr, 0);
        SetExpansionDevice(kExpansionNone, nullptr, 0);
    }
    void Load(int kind = kGameCartridge) {
        // This must be set before LoadGame, because FakeProbe copies it into gameInfo during the
        // load.
        gameKind = kind;
        ASSERT_NE(LoadGame(directory_.File("devices.nes").c_str()), nullptr);
        ASSERT_TRUE(Palette::palette.hasBase);
    }
    void Plug(int port, int kind, void* data, int extra = 0) { SetPortDevice(port, kind, data, extra); }

    test_support::TemporaryDirectory directory_;
    const GameLoaderEntry* savedLoaders_ = nullptr;
    int savedLoaderCount_ = 0;
};

}  // namespace device_fixture
