// The built-in game database: preferred input devices, known bad dumps, and corrections for
// iNES headers that are known to be wrong. Every table is searched linearly, first match wins.
#pragma once

#include <cstdint>
#include <string>

struct InputDatabaseEntry {
    uint32_t crc32;
    int8_t port0Device, port1Device;  // port device kinds, -1: no preference
    int8_t expansionDevice;           // expansion device kind, -1: no preference
};

struct BadDumpEntry {
    uint64_t key;  // MD5Key64 of digest bytes 8-15
    const char* title;
};

struct HeaderCorrection {
    uint32_t crc32;
    int16_t mapper;    // -1: keep; low 8 bits the mapper number; bit 11: the board has no CHR ROM
    int8_t mirroring;  // -1: keep; 8: not four-screen; otherwise the mirroring code to use
};

const InputDatabaseEntry* FindInputDevices(uint32_t crc32);
const char* FindBadDumpTitle(uint64_t key);
bool IsInBatteryList(uint64_t key);
const HeaderCorrection* FindHeaderCorrection(uint32_t crc32);

// What the header says about a cartridge, as the database corrects it.
struct CartridgeFacts {
    int mapper;     // iNES mapper number 0-255
    int mirroring;  // 0 horizontal, 1 vertical, 2 four-screen, 16/17 single-screen; bit 2: fixed
    bool battery;
    bool hasChrRom;
};

enum CorrectionFlag : int {
    kCorrectedMapper = 1,
    kCorrectedMirroring = 2,
    kCorrectedBattery = 4,
    kDroppedChrRom = 8,  // the caller frees the CHR ROM: the board runs on CHR RAM
};

// Applies the header correction list (by CRC-32), the battery list (by MD5Key64 of digest bytes
// 8-15) and the per-mapper mirroring rules. Returns the CorrectionFlag bits of what changed.
int CorrectCartridgeFacts(uint32_t crc32, uint64_t batteryKey, CartridgeFacts* facts);

// The one-line report of the corrections (translated), or empty when flags is 0.
std::string CorrectionMessage(int flags, const CartridgeFacts& facts);
