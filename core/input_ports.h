// Controller ports $4016/$4017, the devices plugged into them, and the console's simple commands.
#pragma once

#include <cstdint>

// A controller in one of the two ports. Any operation may be null.
struct PortDevice {
    uint8_t (*read)(int port);   // every CPU read of $4016 (port 0) or $4017 (port 1); bits 0-4 count
    void (*write)(uint8_t bit);  // every CPU write to $4016, with its bit 0
    void (*strobe)(int port);    // bit 0 of $4016 went from 1 to 0
    void (*update)(int port, void* data, int extra);  // once a frame, with the host state attached
    void (*lineDrawn)(int port, uint8_t* pixels, int zero, int from, int to);  // pixels from..to-1 drawn
    void (*drawOverlay)(int port, uint8_t* frame, int extra);                  // displayed frames only
};

// A Famicom expansion-port device; it answers on both addresses after the port devices.
struct ExpansionDevice {
    uint8_t (*read)(int port, uint8_t valueSoFar);  // the result replaces what the port device gave
    void (*write)(uint8_t value);                   // bits 0-2 of the $4016 write
    void (*strobe)();
    void (*update)(void* data, int extra);
    void (*lineDrawn)(uint8_t* pixels, int zero, int from, int to);
    void (*drawOverlay)(uint8_t* frame, int extra);
};

enum PortDeviceKind : int {
    kPortNone = 0,
    kPortGamepad = 1,
    kPortZapper = 2,
    kPortPowerPadA = 3,
    kPortPowerPadB = 4,
    kPortArkanoid = 5,
};

enum ExpansionDeviceKind : int {
    kExpansionNone = 0,
    kExpansionArkanoid = 1,
    kExpansionShadowGun = 2,
    kExpansionFourPlayer = 3,
    kExpansionKeyboard = 4,
    kExpansionHyperShot = 5,
    kExpansionMahjong = 6,
    kExpansionQuizKing = 7,
    kExpansionFamilyTrainerA = 8,
    kExpansionFamilyTrainerB = 9,
    kExpansionOekaKids = 10,
    kExpansionBarcode = 11,
    kExpansionSerialReader = 12,
};

// Pad byte bits, as the shift register hands them out.
enum PadButton : uint8_t {
    kPadA = 0x01,
    kPadB = 0x02,
    kPadSelect = 0x04,
    kPadStart = 0x08,
    kPadUp = 0x10,
    kPadDown = 0x20,
    kPadLeft = 0x40,
    kPadRight = 0x80,
};

// Codes of the simple commands, shared with the movie event stream.
enum SimpleCommand : int {
    kCommandReset = 1,
    kCommandPower = 2,
    kCommandInsertCoin = 7,
    kCommandToggleDip0 = 8,  // 8 + n toggles switch n, n = 0..7
    kCommandInsertEjectDisk = 24,
    kCommandEjectDisk = 25,
    kCommandSelectDisk = 26,
};

namespace InputPorts {

struct State {
    // Set by the front end; they survive power cycles.
    int portKind[2];
    void* portData[2];
    int portExtra[2];
    int expansionKind;
    void* expansionData;
    int expansionExtra;
    int fourPlayerOff;  // 0: the four-player adapter signature answers after the pads

    const PortDevice* portDevice[2];  // never null; "none" has every operation absent
    const ExpansionDevice* expansionDevice;

    uint8_t pads[4];            // pads 1-4
    uint8_t readCounter[2];     // gamepad reads since the last strobe, per port
    uint8_t lastStrobe;         // bit 0 of the last $4016 write
    uint8_t coinBetweenFrames;  // a coin went in after the last frame began: the next frame is its first
};
extern State input;

}  // namespace InputPorts

struct StateField;
// Save-state section 4: the read counters, the pad bytes and the last strobe bit. Every value
// is safe as it comes back (a counter of 8 or more reads the later bits or the signature), so
// the section needs no fix-up after a load.
extern StateField inputStateFields[];

// From PowerMachine: clears pads and counters, installs the $4016/$4017 handlers, re-selects devices.
void PowerInput();
// Start of every frame: devices latch what the front end last polled.
void UpdateInput();

// For a gamepad, data points to a uint32_t holding pads 1-4 in bytes 0-3.
void SetPortDevice(int port, int kind, void* data, int extra);
void SetExpansionDevice(int kind, void* data, int extra);
void SetFourPlayerOff(int flag);
void DrawInputOverlays(uint8_t* frame);

// A command from the player: refused while a movie plays, otherwise performed and recorded.
void ExecuteCommand(int code);
// A command replayed from a movie: performed without the refusal and not recorded again.
void PerformCommand(int code);

void CommandReset();
void CommandPower();
void CommandInsertCoin();
void CommandToggleDip(int n);
void CommandInsertEjectDisk();
void CommandEjectDisk();
void CommandSelectDisk();

// The Disk System installs its handler of codes 24-26 at load; they reach it only for disk games.
using DiskCommandHandler = void (*)(int code);
void SetDiskCommandHandler(DiskCommandHandler handler);
