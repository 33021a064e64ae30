// The window icon: 32 x 32 pixels of 32 bits, red in the lowest byte and alpha in the highest.
#pragma once

#include <cstdint>

constexpr int kIconSize = 32;

const uint32_t* IconPixels();
