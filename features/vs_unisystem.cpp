#include "features/vs_unisystem.h"

#include <cstring>

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/palette.h"
#include "features/state_sections.h"

namespace Vs {

State vs = {0, 0, 0, 0, -1, false};

// clang-format off
const GameRow kVsGameTable[] = {
    // title                        key                  mapper mirroring PPU flags dip
    {"Baseball",                    0x691d4200ea42be45,  99, 2, 1, 0x00, 0x00},
    {"Battle City",                 0x8540949d74c4d0eb,  99, 2, 1, 0x00, 0x00},
    {"Battle City(Bootleg)",        0x8093cbe7137ac031,  99, 2, 1, 0x00, 0x00},
    {"Clu Clu Land",                0x1b8123218f62b1ee,  99, 2, 4, 0x02, 0x00},
    {"Dr Mario",                    0xe1af09c477dc0081,   1, 0, 3, 0x02, 0x00},
    {"Duck Hunt",                   0x47735d1e5f1205bb,  99, 2, 5, 0x01, 0x00},
    {"Excitebike",                  0x3dcd1401bcafde77,  99, 2, 3, 0x00, 0x00},
    {"Excitebike (J)",              0x7ea51c9d007375f0,  99, 2, 4, 0x00, 0x00},
    {"Freedom Force",               0xed96436bd1b5e688,   4, 0, 1, 0x01, 0x00},
    {"Stroke and Match Golf",       0x612325606e82bc66,  99, 2, 2, 0x12, 0x01},
    {"Goonies",                     0x3b0085c4ff29098e, 151, 1, 3, 0x00, 0x00},
    {"Gradius",                     0x50687ae63bdad976, 151, 1, 1, 0x02, 0x00},
    {"Gumshoe",                     0xb8500780bf69ce29,  99, 2, 8, 0x01, 0x00},
    {"Hogan's Alley",               0xd78b7f0bb621fb45,  99, 2, 1, 0x01, 0x00},
    {"Ice Climber",                 0xd21e999513435e2a,  99, 2, 4, 0x02, 0x00},
    {"Ladies Golf",                 0x781b24be57ef6785,  99, 2, 2, 0x12, 0x01},
    {"Mach Rider",                  0x015672618af06441,  99, 2, 2, 0x00, 0x00},
    {"Mach Rider (J)",              0xa625afb399811a8a,  99, 2, 1, 0x00, 0x00},
    {"Mighty Bomb Jack",            0xe6a89f4873fac37b,   0, 2, 7, 0x00, 0x00},
    {"Ninja Jajamaru Kun",          0xb26a2c31474099c0,  99, 2, 6, 0x02, 0x00},
    {"Pinball",                     0xc5f49d3de7f2e9b8,  99, 2, 1, 0x10, 0x01},
    {"Pinball (J)",                 0x66ab1a3828cc901c,  99, 2, 5, 0x10, 0x01},
    {"Platoon",                     0x160f237351c19f1f,  68, 1, 1, 0x00, 0x00},
    {"RBI Baseball",                0x6a02d345812938af,   4, 1, 1, 0x02, 0x00},
    {"Soccer",                      0xd4e7a9058780eda3,  99, 2, 3, 0x02, 0x00},
    {"Star Luster",                 0x8360e134b316d94c,  99, 2, 5, 0x00, 0x00},
    {"Stroke and Match Golf (J)",   0x869bb83e02509747,  99, 2, 5, 0x12, 0x01},
    {"Super Sky Kid",               0x78d04c1dd4ec0101,   4, 1, 5, 0x12, 0x20},
    {"Super Xevious",               0x2d396247cf58f9fa, 206, 0, 1, 0x00, 0x00},
    {"Tetris",                      0x531a5e8eea4ce157,  99, 2, 5, 0x10, 0x20},
    {"Top Gun",                     0xf1dea36e6a7b531d,   2, 0, 9, 0x00, 0x00},
    {"VS Castlevania",              0x92fd6909c81305b9,   2, 1, 2, 0x00, 0x00},
    {"VS Slalom",                   0x4889b5a50a623215,   0, 1, 2, 0x00, 0x00},
    {"VS Super Mario Bros",         0x39d8cfa788e20b6c,  99, 2, 4, 0x00, 0x00},
    {"VS TKO Boxing",               0x6e1ee06171d8ce3a,   4, 1, 3, 0x10, 0x00},
};
// clang-format on
const int kVsGameCount = static_cast<int>(sizeof kVsGameTable / sizeof kVsGameTable[0]);

}  // namespace Vs

using Vs::vs;

namespace {

constexpr uint64_t kSuperXeviousKey = 0x2d396247cf58f9fa;
constexpr uint64_t kTkoBoxingKey = 0x6e1ee06171d8ce3a;
constexpr uint64_t kRbiBaseballKey = 0x6a02d345812938af;

// The answers of the two boards' protection devices at $5E01 are not known to us yet: zeros
// stand in, so those two games may refuse to start.
constexpr uint8_t kTkoBoxingSequence[32] = {};
constexpr uint8_t kRbiBaseballSequence[32] = {};
const uint8_t* protection;

// The low six bits of $2002 on the RC2C05 PPUs of types 7, 8 and 9, as documented for those
// chips (not checked on a board).
constexpr uint8_t kPpuIdentity[3] = {0x3D, 0x1C, 0x1B};

ReadHandler previousStatusRead;
WriteHandler previousControlWrite, previousMaskWrite;
bool xeviousFlag;

const Vs::GameRow* Row() {
    return vs.row >= 0 ? &Vs::kVsGameTable[vs.row] : nullptr;
}

uint8_t ProtectionReset(uint16_t) {
    vs.protectionIndex = 0;
    return Cpu::cpu.dataBus;
}

uint8_t ProtectionRead(uint16_t) {
    return protection[vs.protectionIndex++ & 31];
}

uint8_t IdentifyingStatusRead(uint16_t address) {
    uint8_t status = previousStatusRead(address);
    return static_cast<uint8_t>((status & 0xC0) | kPpuIdentity[Row()->ppuType - 7]);
}

// Types 6-9 have $2000 and $2001 the other way round.
void SwappedControlWrite(uint16_t address, uint8_t value) {
    previousMaskWrite(address, value);
}
void SwappedMaskWrite(uint16_t address, uint8_t value) {
    previousControlWrite(address, value);
}

// Super Xevious checks a responder at $5400-$57FF; the answers as documented for its board.
uint8_t XeviousProtectionRead(uint16_t address) {
    switch (address) {
        case 0x54FF: return 0x05;
        case 0x5678: return xeviousFlag ? 0x00 : 0x01;
        case 0x578F: return xeviousFlag ? 0xD1 : 0x89;
        case 0x5567: xeviousFlag = !xeviousFlag; return xeviousFlag ? 0x37 : 0x3E;
        default: return Cpu::cpu.dataBus;
    }
}

}  // namespace

bool VsLookup(uint64_t key, int* mapper, int* mirroring) {
    int found = -1;
    for (int i = 0; i < Vs::kVsGameCount; ++i)
        if (Vs::kVsGameTable[i].key == key) found = i;
    if (found < 0) {
        vs.row = -1;
        vs.rowFlags = 0;
        return false;
    }
    const Vs::GameRow& row = Vs::kVsGameTable[found];
    if (row.ppuType >= 1 && row.ppuType <= 4) vsPaletteIndex = row.ppuType;
    *mapper = row.mapper;
    *mirroring = row.mirroring;
    if (gameInfo) {
        gameInfo->kind = kGameVsUnisystem;
        gameInfo->inputHint = 3;
        gameInfo->expansionDevice = 0;
        bool gun = row.flags & Vs::kVsLightGun;
        gameInfo->port0Device = gun ? 2 : 1;
        gameInfo->port1Device = gun ? 0 : 1;
    }
    vs.row = found;
    vs.rowFlags = row.flags;
    protection = key == kTkoBoxingKey ? kTkoBoxingSequence : key == kRbiBaseballKey ? kRbiBaseballSequence : nullptr;
    vs.dipSwitches = (row.flags & Vs::kVsDipDefault) ? row.dipDefault : 0;
    return true;
}

void PowerVs() {
    vs.coinCountdown = 0;
    vs.protectionIndex = 0;
    const Vs::GameRow* row = Row();
    if (!row) return;
    if (protection) {
        SetReadHandler(0x5E00, 0x5E00, ProtectionReset);
        SetReadHandler(0x5E01, 0x5E01, ProtectionRead);
    }
    if (row->ppuType >= 7) {
        previousStatusRead = GetReadHandler(0x2002);
        SetReadHandler(0x2002, 0x2002, IdentifyingStatusRead);
    }
    if (row->ppuType >= 6) {
        previousControlWrite = GetWriteHandler(0x2000);
        previousMaskWrite = GetWriteHandler(0x2001);
        SetWriteHandler(0x2000, 0x2000, SwappedControlWrite);
        SetWriteHandler(0x2001, 0x2001, SwappedMaskWrite);
    }
    if (row->key == kSuperXeviousKey) {
        xeviousFlag = false;
        SetReadHandler(0x5400, 0x57FF, XeviousProtectionRead);
    }
}

void AddVsStateFields() {
    AddStateFields(&vs.dipSwitches, 1, false, "vsdp");
    AddStateFields(&vs.coinCountdown, 1, false, "vscn");
    AddStateFields(&vs.protectionIndex, 1, false, "vsin");
}

void SwapVsPads(uint8_t* pad1, uint8_t* pad2) {
    if (!(vs.rowFlags & Vs::kVsSwappedPads)) return;
    constexpr uint8_t kStaysWithPad = 0x0C;  // SELECT and START
    uint8_t one = *pad1, two = *pad2;
    *pad1 = static_cast<uint8_t>((one & kStaysWithPad) | (two & ~kStaysWithPad));
    *pad2 = static_cast<uint8_t>((two & kStaysWithPad) | (one & ~kStaysWithPad));
}

void ToggleDipView() {
    vs.dipView = !vs.dipView;
}

void DrawDipSwitches(uint8_t* picture) {
    if (!vs.dipView || !gameInfo || gameInfo->kind != kGameVsUnisystem) return;
    auto fill = [picture](int column, int row, int width, int height, uint8_t index) {
        for (int y = row; y < row + height; ++y) memset(picture + y * 256 + column, index, width);
    };
    fill(164, 12, 72, 24, 0);
    for (int n = 0; n < 8; ++n) {
        int column = 170 + 8 * n;
        fill(column, 16, 4, 16, 1);
        fill(column, (vs.dipSwitches & (1 << n)) ? 17 : 27, 4, 4, 0);
    }
}
