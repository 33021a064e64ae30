// CPU reads and writes in tests, through the handler tables as the CPU makes them.
#pragma once

#include <cstdint>

#include "core/address_space.h"

namespace test_support {

inline uint8_t CpuRead(uint16_t address) {
    return GetReadHandler(address)(address);
}
inline void CpuWrite(uint16_t address, uint8_t value) {
    GetWriteHandler(address)(address, value);
}

}  // namespace test_support
