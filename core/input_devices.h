// The controllers other than the standard pad: light guns, paddles, mats, keyboards, tablets and
// readers, with the data blocks the front end fills for them once a frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/input_ports.h"

// What the pointing devices read: picture coordinates (0-255, 0-239), buttons in bit 0 (left)
// and bit 1 (right).
struct MouseRecord {
    int32_t x, y;
    int32_t buttons;
};

// The devices keep what they copy within this distance of the picture, so their sums cannot
// overflow whatever the record holds; the front end keeps it inside the picture anyway.
constexpr int32_t kMouseReach = 4096;
inline int32_t WithinMouseReach(int32_t value) {
    return value < -kMouseReach ? -kMouseReach : value > kMouseReach ? kMouseReach : value;
}

constexpr int kBarcodeDigits = 13;

// The barcode reader's data: a ready flag, then the digits as text.
struct BarcodeBlock {
    uint8_t ready;
    char text[kBarcodeDigits + 1];
};

// The Family Keyboard's data: one byte per key, 1 while pressed; key number k is entry k - 1.
constexpr int kKeyboardKeyCount = 72;

// Each selection resets the device's own state. They are called by the ports' device selection.
const PortDevice* SelectZapper(int port, bool vsCabinet);
const PortDevice* SelectPowerPad(int port, bool sideB);
const PortDevice* SelectArkanoidPaddle(int port);
const ExpansionDevice* SelectShadowGun();
// Kinds 1-12; null for any other (the ports keep what they had, or plug in nothing for 0).
const ExpansionDevice* SelectExpansionKind(int kind);

// The light guns' shared parts.
namespace LightSense {
// A colour bright enough for the photodiode: red + green + blue of the base palette above 299.
bool IsBright(uint8_t pixel);
// CPU cycles since power-on, as the devices time the light.
uint64_t CycleCount();
}  // namespace LightSense

// The shadow gun's and the tablet's arrow, top-left cell at (x, y), clipped to the picture.
void DrawArrowCursor(uint8_t* frame, int x, int y);

// The devices by the names the options use ("zapper", "4player"); -1 for an unknown name. The
// barcode and serial readers ("barcode", "serial") answer only with withReaders: on the desktop a
// game's record alone plugs them in.
int PortKindFromName(std::string_view name);
int ExpansionKindFromName(std::string_view name, bool withReaders = false);
// The names known, space-separated, for messages.
std::string_view PortKindNames();
std::string_view ExpansionKindNames(bool withReaders);
