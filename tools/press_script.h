// The headless runner's scripted pad 1 presses: "60-65:start,120:a+right".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PressRange {
    long first, last;  // frames, inclusive, counted from 0 = the first emulated frame
    uint8_t buttons;   // pad byte: bit 0 A, 1 B, 2 SELECT, 3 START, 4 UP, 5 DOWN, 6 LEFT, 7 RIGHT
};

struct PressScript {
    std::vector<PressRange> ranges;
};

// Frame numbers above this are refused rather than risking overflow (about 19 days at 60 Hz).
constexpr long kMaxPressFrame = 100000000;

// On success replaces *script; on failure leaves it alone and names the bad part in *error.
bool ParsePressScript(std::string_view text, PressScript* script, std::string* error);
// The buttons of every range that covers the frame.
uint8_t PadButtonsAt(const PressScript& script, long frame);

// The runner's scripted disk commands: "120:eject,121:select,122:insert". insert is the
// insert/eject command, so it ejects a disk that is in the drive.
struct DiskEvent {
    long frame;   // performed before this frame, counted as for presses
    int command;  // kCommandInsertEjectDisk, kCommandEjectDisk or kCommandSelectDisk
};
struct DiskScript {
    std::vector<DiskEvent> events;
};
bool ParseDiskScript(std::string_view text, DiskScript* script, std::string* error);

// The runner's controllers: "--input1 zapper", "--fcexp arkanoid", by the desktop's names
// ("barcode" and "serial" name expansion kinds 11 and 12, which only a game record selects there).
bool ParsePortKindName(std::string_view name, int* kind, std::string* error);
bool ParseExpansionKindName(std::string_view name, int* kind, std::string* error);

// Scripted host data for the devices, each holding from its frame until the next of its kind:
// "--mouse 120,100@0;120,100,1@30" (x, y, buttons: bit 0 left, bit 1 right) and
// "--device-data 1=0x801@10;fc=keys:1+37@20;fc=barcode:4901234567894@40".
struct MouseEvent {
    long frame;
    int32_t x, y, buttons;
};
enum DeviceDataTarget : int { kDataPort1 = 0, kDataPort2 = 1, kDataExpansion = 2 };
struct DeviceDataEvent {
    long frame;
    int target;
    enum Kind : int { kWord, kKeys, kBarcode } kind;
    uint32_t word;
    std::vector<int> keys;  // Family Keyboard key numbers 1-72 held
    std::string barcode;    // up to 13 digits, handed over once at the frame
};
struct DeviceScript {
    std::vector<MouseEvent> mouse;
    std::vector<DeviceDataEvent> data;
};
// Each adds its events to *script; on failure *script is left alone and *error names the item.
bool ParseMouseScript(std::string_view text, DeviceScript* script, std::string* error);
bool ParseDeviceDataScript(std::string_view text, DeviceScript* script, std::string* error);
