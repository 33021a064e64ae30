// Placeholder until the chips' channels are generated: the registers are taken and ignored.
#include "sound/expansion_chips.h"

namespace {
uint8_t* namcoRam;
uint8_t namcoAddress;
}  // namespace

void Vrc6SoundPower() {}
void Vrc6SoundWrite(uint16_t, uint8_t) {}
void Mmc5SoundPower() {}
void Mmc5SoundWrite(uint16_t, uint8_t) {}
void Namco106SoundPower(uint8_t* soundRam) {
    // The memory stays the caller's. A null pointer is accepted: data writes then store nothing
    // and reads return 0, though the address still steps.
    namcoRam = soundRam;
    namcoAddress = 0;
}
void Namco106SoundAddressWrite(uint16_t, uint8_t value) { namcoAddress = value; }
void Namco106SoundDataWrite(uint16_t, uint8_t value) {
    if (namcoRam) namcoRam[namcoAddress & 0x7F] = value;
    // With bit 7 set, the low seven bits step after each access and wrap within the 128 bytes
    // while bit 7 is kept: $FF goes to $80, which selects byte 0 again.
    if (namcoAddress & 0x80) namcoAddress = static_cast<uint8_t>(0x80 | ((namcoAddress + 1) & 0x7F));
}
uint8_t Namco106SoundDataRead(uint16_t) {
    uint8_t value = namcoRam ? namcoRam[namcoAddress & 0x7F] : 0;
    if (namcoAddress & 0x80) namcoAddress = static_cast<uint8_t>(0x80 | ((namcoAddress + 1) & 0x7F));
    return value;
}
void Fme07SoundPower() {}
void Fme07SoundSelect(uint16_t, uint8_t) {}
void Fme07SoundWrite(uint16_t, uint8_t) {}
