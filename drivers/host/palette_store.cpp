#include "drivers/host/palette_store.h"

#include <cstring>
#include <mutex>

namespace {

// The core stores colours on the emulation thread while the main thread presents: the lock keeps
// a presentation from taking an entry half written.
struct PaletteStore {
    std::mutex lock;
    uint8_t entries[kPaletteStoreBytes];
    bool changed;
};
PaletteStore store;

}  // namespace

void SetPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index < 0 || index > 255) return;
    std::lock_guard<std::mutex> hold(store.lock);
    uint8_t* entry = store.entries + index * 4;
    entry[0] = red;
    entry[1] = green;
    entry[2] = blue;
    store.changed = true;
}

RgbColour GetPaletteEntry(int index) {
    if (index < 0 || index > 255) return {};
    std::lock_guard<std::mutex> hold(store.lock);
    const uint8_t* entry = store.entries + index * 4;
    return {entry[0], entry[1], entry[2]};
}

bool TakeChangedPalette(uint8_t (&entries)[kPaletteStoreBytes]) {
    std::lock_guard<std::mutex> hold(store.lock);
    if (!store.changed) return false;
    memcpy(entries, store.entries, sizeof store.entries);
    store.changed = false;
    return true;
}

void MarkPaletteChanged() {
    std::lock_guard<std::mutex> hold(store.lock);
    store.changed = true;
}
