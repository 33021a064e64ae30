// The 2A03's sound unit: registers $4000-$4017 and the channels' levels per CPU cycle.
#pragma once

void ApuPower();
void ApuReset();
// Told the CPU cycles of every instruction right after its fetch.
void ApuTick(int cycles);
