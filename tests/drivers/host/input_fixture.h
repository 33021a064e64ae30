// What the fixtures of the input poll share.
#pragma once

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
