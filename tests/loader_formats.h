// The line a load that no probe accepts ends with: the probes in the order they are offered.
#pragma once

#include <string>

#include "core/machine.h"

namespace test_support {

inline std::string FormatsTriedLine() {
    std::string line = "formats tried: ";
    for (int i = 0; i < gameLoaderCount; ++i) line += (i ? ", " : "") + std::string(gameLoaders[i].format);
    return line;
}

}  // namespace test_support
