// The cartridge sound chips: VRC6, MMC5, Namco 106 and FME-07. Each set-up routine clears the
// chip's channels and installs its expansion-sound hooks; the boards call it at power-on and the
// music player when a file asks for the chip. The register entry points are handlers the board
// (or the player) installs on the chip's addresses.
#pragma once

#include <cstdint>

// VRC6: $9000-$9002, $A000-$A002, $B000-$B002, after the board's own address-line swap.
void Vrc6SoundPower();
void Vrc6SoundWrite(uint16_t address, uint8_t value);

// MMC5: $5000-$5015 (address & $1F decides).
void Mmc5SoundPower();
void Mmc5SoundWrite(uint16_t address, uint8_t value);

// Namco 106: 128 bytes of sound RAM owned by the caller (the board keeps them in its battery RAM
// and state); address port $F800-$FFFF, data port $4800-$4FFF.
void Namco106SoundPower(uint8_t* soundRam);
void Namco106SoundAddressWrite(uint16_t address, uint8_t value);
void Namco106SoundDataWrite(uint16_t address, uint8_t value);
uint8_t Namco106SoundDataRead(uint16_t address);

// FME-07: register select $C000-$DFFF, data $E000-$FFFF.
void Fme07SoundPower();
void Fme07SoundSelect(uint16_t address, uint8_t value);
void Fme07SoundWrite(uint16_t address, uint8_t value);

// VRC7: the FM core is created at power and freed by the close hook; writes at $9010/$9030 and
// their mirrors as the board decodes them.
void Vrc7SoundPower();
void Vrc7SoundWrite(uint16_t address, uint8_t value);
