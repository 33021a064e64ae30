// Placeholder until the FM core exists: the registers are taken and ignored.
#include "sound/expansion_chips.h"

void Vrc7SoundPower() {}
void Vrc7SoundWrite(uint16_t, uint8_t) {}
