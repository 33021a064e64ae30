// What the fixtures of the input poll share.
#pragma once

#include <cstring>
#include <initializer_list>

#include "core/machine.h"
#include "drivers/host/input.h"
#include "drivers/host/settings.h"

// The core started; the settings, the bindings and the poll's state at their defaults.
inline bool StartCoreWithDefaultInput() {
    if (!InitCore()) return false;
    ResetSettings();
    ResetInputBindings();
    ResetInputMapping();
    return true;
}

// One frame's poll with exactly these keys down, no joysticks and no mouse. `keys` keeps the state.
inline void PollWithKeys(uint8_t (&keys)[kKeyStateEntries], std::initializer_list<uint16_t> down) {
    memset(keys, 0, sizeof keys);
    for (uint16_t key : down) keys[key] = 1;
    HostInput host{};
    host.state = {keys, kKeyStateEntries, nullptr};
    PollInputFrom(host);
}
