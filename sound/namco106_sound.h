// What the Namco 106 board needs of its sound beside the entry points: the address register,
// which it saves, and a fresh decoding of the channel registers after a state load.
#pragma once

#include <cstdint>

// Bits 0-6 the sound RAM address, bit 7 auto-increment.
uint8_t* Namco106SoundAddressRegister();
void Namco106SoundAfterRestore();
