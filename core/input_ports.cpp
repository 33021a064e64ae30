#include "core/input_ports.h"

#include "core/address_space.h"
#include "core/cpu.h"
#include "core/input_devices.h"
#include "core/machine.h"
#include "core/ppu_render.h"
#include "features/movie.h"
#include "features/state_sections.h"
#include "features/vs_unisystem.h"

namespace {

constexpr PortDevice kNoPortDevice = {};
constexpr ExpansionDevice kNoExpansionDevice = {};

// The device pointers are never null, even before the first power-on.
constexpr InputPorts::State InitialState() {
    InputPorts::State state{};
    state.portDevice[0] = state.portDevice[1] = &kNoPortDevice;
    state.expansionDevice = &kNoExpansionDevice;
    return state;
}

}  // namespace

namespace InputPorts {
constinit State input = InitialState();
}  // namespace InputPorts

using InputPorts::input;

StateField inputStateFields[] = {
    Field(input.readCounter, sizeof input.readCounter, "JYRB"),
    Field(input.pads, sizeof input.pads, "JOYS"),
    Field(&input.lastStrobe, 1, "LSTS"),
    EndOfFields(),
};

namespace {

DiskCommandHandler diskCommandHandler;

bool IsVsGame() {
    return gameInfo && gameInfo->kind == kGameVsUnisystem;
}

// The standard pad: a shift register per pad. Through the four-player adapter pads 3 and 4 follow
// pads 1 and 2, and then a signature bit tells the game the adapter is there.
uint8_t ReadGamepad(int port) {
    uint8_t n = input.readCounter[port];
    uint8_t bit = 0;
    if (n < 8)
        bit = (input.pads[port] >> n) & 1;
    else if (n < 16)
        bit = (input.pads[port + 2] >> (n - 8)) & 1;
    if (!input.fourPlayerOff) {
        if (n == (port == 0 ? 19 : 18)) bit = 1;
    } else if (n >= 8) {
        bit = 1;
    }
    input.readCounter[port] = static_cast<uint8_t>(n + 1);
    return bit;
}

void StrobeGamepad(int port) {
    input.readCounter[port] = 0;
}

// The VS. cabinet wires only pads 1 and 2; after eight bits the line stays high.
uint8_t ReadVsGamepad(int port) {
    uint8_t n = input.readCounter[port];
    if (n >= 8) return 1;
    input.readCounter[port] = static_cast<uint8_t>(n + 1);
    return (input.pads[port] >> n) & 1;
}

constexpr PortDevice kGamepad = {ReadGamepad, nullptr, StrobeGamepad, nullptr, nullptr, nullptr};
constexpr PortDevice kVsGamepad = {ReadVsGamepad, nullptr, StrobeGamepad, nullptr, nullptr, nullptr};

uint8_t ReadPortDevice(int port) {
    const PortDevice* device = input.portDevice[port];
    return device->read ? device->read(port) : 0;
}

// Bits 0-4 come from the controllers; 6-7 are whatever last crossed the CPU bus.
uint8_t ReadPort(uint16_t address) {
    int port = address & 1;
    uint8_t value = ReadPortDevice(port);
    if (input.expansionDevice->read) value = input.expansionDevice->read(port, value);
    return static_cast<uint8_t>(value | (Cpu::cpu.dataBus & 0xC0));
}

// The VS. ports: bit 2 the coin slot, bits 3-4 DIP switches 1-2.
uint8_t ReadVsPort0(uint16_t) {
    uint8_t value = ReadPortDevice(0) & 1;
    if (Vs::vs.coinCountdown) value |= 0x04;
    return static_cast<uint8_t>(value | ((Vs::vs.dipSwitches & 0x03) << 3));
}

// Bits 2-7 are DIP switches 3-8.
uint8_t ReadVsPort1(uint16_t) {
    uint8_t value = ReadPortDevice(1) & 1;
    return static_cast<uint8_t>(value | (Vs::vs.dipSwitches & 0xFC));
}

void WritePorts(uint16_t, uint8_t value) {
    const ExpansionDevice* expansion = input.expansionDevice;
    if (expansion->write) expansion->write(value & 7);
    for (int port = 0; port < 2; ++port)
        if (input.portDevice[port]->write) input.portDevice[port]->write(value & 1);
    // The shift registers latch while the line is high and start shifting when it drops.
    if (input.lastStrobe && !(value & 1)) {
        for (int port = 0; port < 2; ++port)
            if (input.portDevice[port]->strobe) input.portDevice[port]->strobe(port);
        if (expansion->strobe) expansion->strobe();
    }
    input.lastStrobe = value & 1;
}

void LineDrawn(uint8_t* pixels, int zero, int from, int to) {
    for (int port = 0; port < 2; ++port)
        if (input.portDevice[port]->lineDrawn) input.portDevice[port]->lineDrawn(port, pixels, zero, from, to);
    if (input.expansionDevice->lineDrawn) input.expansionDevice->lineDrawn(pixels, zero, from, to);
}

// The PPU only pays for the per-line call while a light-sensing device is plugged in.
void UpdateLineDrawnHook() {
    bool wanted = input.portDevice[0]->lineDrawn || input.portDevice[1]->lineDrawn || input.expansionDevice->lineDrawn;
    LineDrawnHook = wanted ? LineDrawn : nullptr;
}

void SelectPortDevice(int port) {
    switch (input.portKind[port]) {
        case kPortNone: input.portDevice[port] = &kNoPortDevice; break;
        case kPortGamepad:
            input.readCounter[port] = 0;
            input.portDevice[port] = IsVsGame() ? &kVsGamepad : &kGamepad;
            break;
        case kPortZapper: input.portDevice[port] = SelectZapper(port, IsVsGame()); break;
        case kPortPowerPadA:
        case kPortPowerPadB:
            input.portDevice[port] = SelectPowerPad(port, input.portKind[port] == kPortPowerPadB);
            break;
        case kPortArkanoid: input.portDevice[port] = SelectArkanoidPaddle(port); break;
        default: break;  // an unknown kind leaves the device in place
    }
    UpdateLineDrawnHook();
}

void SelectExpansionDevice() {
    int kind = input.expansionKind;
    if (kind == kExpansionNone) {
        input.expansionDevice = &kNoExpansionDevice;
    } else if (const ExpansionDevice* device = SelectExpansionKind(kind)) {
        input.expansionDevice = device;
    }
    UpdateLineDrawnHook();
}

bool IsDiskGame() {
    return gameInfo && gameInfo->kind == kGameDiskSystem;
}

// A cartridge has no drive state at all; only a disk game may act on codes 24-26.
void PerformDiskCommand(int code) {
    if (IsDiskGame() && diskCommandHandler) diskCommandHandler(code);
}

}  // namespace

void PowerInput() {
    for (uint8_t& pad : input.pads) pad = 0;
    input.readCounter[0] = input.readCounter[1] = 0;
    input.lastStrobe = 0;
    input.coinBetweenFrames = 0;
    if (IsVsGame()) {
        SetReadHandler(0x4016, 0x4016, ReadVsPort0);
        SetReadHandler(0x4017, 0x4017, ReadVsPort1);
    } else {
        SetReadHandler(0x4016, 0x4017, ReadPort);
    }
    SetWriteHandler(0x4016, 0x4016, WritePorts);
    SelectPortDevice(0);
    SelectPortDevice(1);
    SelectExpansionDevice();
}

void UpdateInput() {
    for (int port = 0; port < 2; ++port) {
        if (input.portDevice[port] == &kGamepad || input.portDevice[port] == &kVsGamepad) {
            const uint32_t* word = static_cast<const uint32_t*>(input.portData[port]);
            uint32_t pads = word ? *word : 0;
            input.pads[port] = static_cast<uint8_t>(pads >> (8 * port));
            input.pads[port + 2] = static_cast<uint8_t>(pads >> (8 * (port + 2)));
        } else if (input.portDevice[port]->update) {
            input.portDevice[port]->update(port, input.portData[port], input.portExtra[port]);
        }
    }
    if (input.expansionDevice->update) input.expansionDevice->update(input.expansionData, input.expansionExtra);
    // The countdown counts the frames that see the coin. One inserted between frames has not been
    // seen yet; one replayed by the movie below is seen by this frame and counted down by the next.
    if (IsVsGame() && Vs::vs.coinCountdown && !input.coinBetweenFrames) --Vs::vs.coinCountdown;
    MovieFrame(input.pads);
    if (IsVsGame()) SwapVsPads(&input.pads[0], &input.pads[1]);
    input.coinBetweenFrames = 0;
}

void SetPortDevice(int port, int kind, void* data, int extra) {
    if (port < 0 || port > 1) return;
    input.portKind[port] = kind;
    input.portData[port] = data;
    input.portExtra[port] = extra;
    SelectPortDevice(port);
}

void SetExpansionDevice(int kind, void* data, int extra) {
    input.expansionKind = kind;
    input.expansionData = data;
    input.expansionExtra = extra;
    SelectExpansionDevice();
}

void SetFourPlayerOff(int flag) {
    input.fourPlayerOff = flag;
}

void DrawInputOverlays(uint8_t* frame) {
    for (int port = 0; port < 2; ++port)
        if (input.portDevice[port]->drawOverlay)
            input.portDevice[port]->drawOverlay(port, frame, input.portExtra[port]);
    if (input.expansionDevice->drawOverlay) input.expansionDevice->drawOverlay(frame, input.expansionExtra);
}

void PerformCommand(int code) {
    switch (code) {
        case kCommandReset: ResetMachine(); break;
        case kCommandPower: PowerMachine(); break;
        case kCommandInsertCoin:
            Vs::vs.coinCountdown = 6;
            input.coinBetweenFrames = 1;
            break;
        case kCommandInsertEjectDisk:
        case kCommandEjectDisk:
        case kCommandSelectDisk: PerformDiskCommand(code); break;
        default:
            if (code >= kCommandToggleDip0 && code < kCommandToggleDip0 + 8)
                Vs::vs.dipSwitches ^= static_cast<uint8_t>(1 << (code - kCommandToggleDip0));
            break;
    }
}

void ExecuteCommand(int code) {
    if (MoviePlaying()) return;
    PerformCommand(code);
    // Reset and power record themselves, whoever presses them.
    if (code != kCommandReset && code != kCommandPower) RecordMovieCommand(code);
}

void CommandReset() {
    ExecuteCommand(kCommandReset);
}
void CommandPower() {
    ExecuteCommand(kCommandPower);
}
void CommandInsertCoin() {
    ExecuteCommand(kCommandInsertCoin);
}
void CommandToggleDip(int n) {
    if (n >= 0 && n < 8) ExecuteCommand(kCommandToggleDip0 + n);
}
void CommandInsertEjectDisk() {
    ExecuteCommand(kCommandInsertEjectDisk);
}
void CommandEjectDisk() {
    ExecuteCommand(kCommandEjectDisk);
}
void CommandSelectDisk() {
    ExecuteCommand(kCommandSelectDisk);
}

void SetDiskCommandHandler(DiskCommandHandler handler) {
    diskCommandHandler = handler;
}
