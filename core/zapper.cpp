// The light guns: the Zapper, its VS. cabinet variant and the Famicom shadow gun. Each watches the
// pixels near its aim point as the PPU draws them and reads "light" for a short while after a
// bright one went by, which is what the photodiode behind the lens does with the CRT's beam.
#include "core/input_devices.h"
#include "core/machine.h"
#include "core/palette.h"
#include "core/ppu.h"

namespace {

constexpr int kSenseRadius = 4;              // pixels and lines around the aim point the lens sees
constexpr int kBrightSum = 300;              // red + green + blue that the photodiode notices
constexpr uint64_t kZapperGlowCycles = 100;  // about a scanline: the diode's afterglow
constexpr uint64_t kShadowGlowCycles = 10;
constexpr int kTriggerFrames = 5;  // a press reads as pulled this many frames

struct GunState {
    int32_t x, y, buttons;
    int triggerCountdown;
    uint64_t lightTime;  // cycle count of the last bright pixel near the aim point
    bool lightSeen;      // false until the first one: power-on is not a flash of light
    int readCounter;     // VS. cabinet: serial position
};

GunState zappers[2];
GunState shadowGun;

const MouseRecord* Mouse(void* data) {
    return static_cast<const MouseRecord*>(data);
}

// A new press (no button down at the previous update) pulls the trigger for five frames.
void UpdateGun(GunState* gun, void* data, int pressMask) {
    if (gun->triggerCountdown) --gun->triggerCountdown;
    const MouseRecord* mouse = Mouse(data);
    if (!mouse) return;
    if ((mouse->buttons & pressMask) && !(gun->buttons & pressMask)) gun->triggerCountdown = kTriggerFrames;
    gun->x = WithinMouseReach(mouse->x);
    gun->y = WithinMouseReach(mouse->y);
    gun->buttons = mouse->buttons;
}

void SenseLine(GunState* gun, const uint8_t* pixels, int from, int to) {
    int line = Ppu::ppu.scanline;
    if (line < gun->y - kSenseRadius || line > gun->y + kSenseRadius) return;
    int first = from > gun->x - kSenseRadius ? from : gun->x - kSenseRadius;
    int end = to < kFrameWidth ? to : kFrameWidth;
    if (end > gun->x + kSenseRadius + 1) end = gun->x + kSenseRadius + 1;
    if (first < 0) first = 0;
    for (int p = first; p < end; ++p) {
        if (LightSense::IsBright(pixels[p])) {
            gun->lightTime = LightSense::CycleCount();
            gun->lightSeen = true;
            return;
        }
    }
}

// The current line is drawn up to the present dot first, so a read in mid-line sees what the
// beam has just passed.
bool SeesLight(const GunState& gun, uint64_t glowCycles) {
    PpuLineUpdate();
    return gun.lightSeen && LightSense::CycleCount() - gun.lightTime <= glowCycles;
}

// Bit 4 the trigger, bit 3 high while the diode sees nothing. The right button alone is a shot
// aimed off the screen: the trigger, and no light.
uint8_t ReadZapper(int port) {
    const GunState& gun = zappers[port];
    uint8_t value = gun.triggerCountdown ? 0x10 : 0x00;
    if (!SeesLight(gun, kZapperGlowCycles) || (gun.buttons & 2)) value |= 0x08;
    return value;
}

void UpdateZapper(int port, void* data, int) {
    UpdateGun(&zappers[port], data, 3);
}

void ZapperLineDrawn(int port, uint8_t* pixels, int, int from, int to) {
    SenseLine(&zappers[port], pixels, from, to);
}

// The VS. gun is a shift register: bit 4 is always 1, bit 6 the light, bit 7 the trigger.
uint8_t ReadVsZapper(int port) {
    GunState& gun = zappers[port];
    uint8_t bit = 0;
    switch (gun.readCounter) {
        case 4: bit = 1; break;
        case 6: bit = SeesLight(gun, kZapperGlowCycles) && !(gun.buttons & 2); break;
        case 7: bit = gun.triggerCountdown != 0; break;
        default: break;
    }
    if (gun.readCounter < 255) ++gun.readCounter;
    return bit;
}

void StrobeVsZapper(int port) {
    zappers[port].readCounter = 0;
}

// 13 x 13 crosshair: 1 and 2 the two overlay colours, 3 the complement of what is underneath.
constexpr const char* kCrosshair[13] = {
    "......1......", "......2......", "......1......", "......2......", ".............",
    "......3......", "1212.333.2121", "......3......", ".............", "......2......",
    "......1......", "......2......", "......1......",
};

void DrawCrosshair(uint8_t* frame, int centreX, int centreY) {
    for (int row = 0; row < 13; ++row) {
        int y = centreY - 6 + row;
        if (y < 0 || y >= kFrameHeight) continue;
        for (int column = 0; column < 13; ++column) {
            int x = centreX - 6 + column;
            char cell = kCrosshair[row][column];
            if (x < 0 || x >= kFrameWidth || cell == '.') continue;
            uint8_t& pixel = frame[y * kFrameWidth + x];
            if (cell == '1')
                pixel = 0;
            else if (cell == '2')
                pixel = 1;
            else
                pixel = static_cast<uint8_t>(0x80 + 63 - (pixel & 0x3F));
        }
    }
}

void DrawZapperOverlay(int port, uint8_t* frame, int cursor) {
    if (!cursor || !frame) return;
    DrawCrosshair(frame, zappers[port].x - 1, zappers[port].y - 1);
}

constexpr PortDevice kZapper = {ReadZapper, nullptr, nullptr, UpdateZapper, ZapperLineDrawn, DrawZapperOverlay};
constexpr PortDevice kVsZapper = {ReadVsZapper, nullptr,         StrobeVsZapper,
                                  UpdateZapper, ZapperLineDrawn, DrawZapperOverlay};

// Port 0 bit 1 copies bit 0; port 1 carries the trigger in bit 4 and "no light" in bit 3.
uint8_t ReadShadowGun(int port, uint8_t value) {
    if (port == 0) return static_cast<uint8_t>((value & ~0x02) | ((value & 1) << 1));
    value &= static_cast<uint8_t>(~0x18);
    if (shadowGun.triggerCountdown) value |= 0x10;
    if (!SeesLight(shadowGun, kShadowGlowCycles)) value |= 0x08;
    return value;
}

void UpdateShadowGun(void* data, int) {
    UpdateGun(&shadowGun, data, 1);
}

void ShadowGunLineDrawn(uint8_t* pixels, int, int from, int to) {
    SenseLine(&shadowGun, pixels, from, to);
}

void DrawShadowGunOverlay(uint8_t* frame, int cursor) {
    if (!cursor || !frame) return;
    DrawArrowCursor(frame, shadowGun.x, shadowGun.y);
}

// Its strobe line goes nowhere: the gun has no serial register.
constexpr ExpansionDevice kShadowGun = {ReadShadowGun,       nullptr, nullptr, UpdateShadowGun, ShadowGunLineDrawn,
                                        DrawShadowGunOverlay};

// 11 x 19 arrow, cell value v drawn as colour $7F + v.
constexpr const char* kArrow[19] = {
    "1..........", "11.........", "121........", "1221.......", "12221......", "122221.....", "1222221....",
    "12222221...", "122222221..", "1222222221.", "12222211111", "1221221....", "121.1221...", "11..1221...",
    "1....1221..", ".....1221..", "......1221.", "......1221.", ".......11..",
};

}  // namespace

namespace LightSense {

bool IsBright(uint8_t pixel) {
    const Palette::State& palette = Palette::palette;
    if (!palette.hasBase) return false;
    const RgbColour& colour = palette.base[pixel & 0x3F];
    return colour.red + colour.green + colour.blue >= kBrightSum;
}

uint64_t CycleCount() {
    return cycleTimestampBase + cycleTimestamp;
}

}  // namespace LightSense

void DrawArrowCursor(uint8_t* frame, int x, int y) {
    for (int row = 0; row < 19; ++row) {
        int pixelY = y + row;
        if (pixelY < 0 || pixelY >= kFrameHeight) continue;
        for (int column = 0; column < 11; ++column) {
            int pixelX = x + column;
            char cell = kArrow[row][column];
            if (pixelX < 0 || pixelX >= kFrameWidth || cell == '.') continue;
            frame[pixelY * kFrameWidth + pixelX] = static_cast<uint8_t>(0x7F + (cell - '0'));
        }
    }
}

const PortDevice* SelectZapper(int port, bool vsCabinet) {
    zappers[port] = {};
    return vsCabinet ? &kVsZapper : &kZapper;
}

const ExpansionDevice* SelectShadowGun() {
    shadowGun = {};
    return &kShadowGun;
}
