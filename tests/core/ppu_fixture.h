// A synthetic NROM cartridge for PPU tests, and helpers that reach the PPU through its registers.
// PRG: 32 KiB whose reset code is JMP to itself (NMI and IRQ go to an RTI). CHR: 8 KiB of RAM, or
// the image's ROM where every 1 KiB holds 0x40 + its bank number.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/cart.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "core/ppu_render.h"
#include "ines_image.h"
#include "media/game_path.h"
#include "media/ines.h"
#include "test_support.h"

namespace ppu_test {

using Frame = std::vector<uint8_t>;

constexpr uint16_t kLoopAddress = test_support::InesImage::kResetVector;
constexpr uint16_t kRtiAddress = 0x8130;

inline uint8_t CpuRead(uint16_t address) {
    return AddressSpace::bus.read[address](address);
}
inline void CpuWrite(uint16_t address, uint8_t value) {
    AddressSpace::bus.write[address](address, value);
}

// PPU memory as the renderer reads it.
inline uint8_t& PatternByte(uint32_t address) {
    return Cart::cart.patternPages[address >> 10][address];
}
inline uint8_t& NametableByte(uint32_t address) {
    return Cart::cart.nametableSlots[(address >> 10) & 3][address & 0x3FF];
}

inline void SetVramAddress(uint16_t address) {
    CpuRead(0x2002);
    CpuWrite(0x2006, static_cast<uint8_t>(address >> 8));
    CpuWrite(0x2006, static_cast<uint8_t>(address));
}

// Through $2007, one byte per step of 1 (PPUCTRL bit 2 must be clear).
inline void WriteVram(uint16_t address, const std::vector<uint8_t>& bytes) {
    SetVramAddress(address);
    for (uint8_t byte : bytes) CpuWrite(0x2007, byte);
}

// PPUCTRL (its low bits pick the nametable) and the two $2005 writes.
inline void SetScroll(uint8_t ctrl, uint8_t x, uint8_t y) {
    CpuWrite(0x2000, ctrl);
    CpuRead(0x2002);
    CpuWrite(0x2005, x);
    CpuWrite(0x2005, y);
}

// The dot of the current line at which the PPU sees an access made now.
inline int CurrentDot() {
    int32_t elapsed = static_cast<int32_t>(cycleTimestamp * kMasterPerCpuCycle - Ppu::ppu.lineStart);
    return elapsed <= 0 ? 0 : elapsed / (isPal ? 15 : 16);
}

// Makes the current CPU time fall on a dot of the current line.
inline void PlaceAtDot(int dot) {
    cycleTimestamp = 1000;
    Ppu::ppu.lineStart = cycleTimestamp * kMasterPerCpuCycle - static_cast<uint32_t>(dot * (isPal ? 15 : 16));
}

// Deterministic filler for patterns, nametables and sprites.
struct Lcg {
    uint32_t state;
    uint8_t Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

inline std::string DescribeFirstDifference(const Frame& expected, const Frame& actual) {
    int differences = 0, first = -1;
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (expected[i] == actual[i]) continue;
        if (first < 0) first = static_cast<int>(i);
        ++differences;
    }
    if (first < 0) return "no difference";
    char text[160];
    snprintf(text, sizeof text, "%d pixels differ, first at row %d x %d: expected $%02X, got $%02X", differences,
             first / kFrameWidth, first % kFrameWidth, expected[first], actual[first]);
    return text;
}

class PpuFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Other tests may leave their own probes installed.
        savedLoaders_ = gameLoaders;
        savedLoaderCount_ = gameLoaderCount;
        gameLoaders = kInesLoader;
        gameLoaderCount = 1;
        ASSERT_TRUE(InitCore());
        SetBaseDirectory(directory_.Path().c_str());
        std::filesystem::create_directories(directory_.File("sav"));
    }

    void TearDown() override {
        CpuCycleHook = nullptr;
        PpuAddressHook = nullptr;
        ScanlineHook = nullptr;
        ScanlineLateHook = nullptr;
        LineDrawnHook = nullptr;
        PpuRender::render.forceDotPath = false;
        PpuRender::render.mmc5 = {};
        SetSpriteLimit(false);
        Ppu::ppu.hideLayers = 0;
        TogglePpuLayers(-1, -1);
        if (isPal) SetRegion(0);
        UnloadGame();
        ShutdownCore();
        // Leave the address space as a fresh process has it.
        SetReadHandler(0x0000, 0xFFFF, nullptr);
        SetWriteHandler(0x0000, 0xFFFF, nullptr);
        gameLoaders = savedLoaders_;
        gameLoaderCount = savedLoaderCount_;
    }

    // Loads the cartridge and runs the two warm-up frames, after which the PPU is live.
    void Load(bool chrRam = true, bool verticalMirroring = true) {
        test_support::InesImage image{.chrCount = chrRam ? 0 : 1,
                                      .flags6 = verticalMirroring ? uint8_t{1} : uint8_t{0}};
        std::vector<uint8_t> bytes = image.Bytes();
        auto prg = [&](uint16_t address) -> uint8_t& { return bytes[16 + (address - 0x8000)]; };
        prg(kLoopAddress) = 0x4C;  // JMP kLoopAddress
        prg(kLoopAddress + 1) = kLoopAddress & 0xFF;
        prg(kLoopAddress + 2) = kLoopAddress >> 8;
        prg(kRtiAddress) = 0x40;
        for (uint16_t vector : {uint16_t{0xFFFA}, uint16_t{0xFFFE}}) {
            prg(vector) = kRtiAddress & 0xFF;
            prg(vector + 1) = kRtiAddress >> 8;
        }
        test_support::WriteWholeFile(directory_.File("ppu.nes"), bytes);
        testing::internal::CaptureStdout();
        GameInfo* game = LoadGame(directory_.File("ppu.nes").c_str());
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(game, nullptr) << output;
        WarmUp();
    }

    // A power cycle of the loaded cartridge, warm-up frames included.
    void PowerOn() {
        PowerMachine();
        WarmUp();
    }

    Frame DrawFrame() {
        EmulateFrame(0);
        return Frame(frameBuffer, frameBuffer + kFrameBytes);
    }

    static uint8_t Pixel(const Frame& frame, int row, int x) { return frame[row * kFrameWidth + x]; }

    test_support::TemporaryDirectory directory_;

  private:
    static constexpr GameLoaderEntry kInesLoader[] = {{"iNES", iNesLoad}};
    const GameLoaderEntry* savedLoaders_ = nullptr;
    int savedLoaderCount_ = 0;

    static void WarmUp() {
        EmulateFrame(0);
        EmulateFrame(0);
        ASSERT_EQ(Ppu::ppu.warmupFrames, 0);
    }
};

}  // namespace ppu_test
