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
