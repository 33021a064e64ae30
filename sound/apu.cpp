#include "sound/apu.h"

// The channels and the frame sequencer arrive with the sound unit; until then the console is silent.
void ApuPower() {}
void ApuReset() {}
void ApuTick(int) {}
