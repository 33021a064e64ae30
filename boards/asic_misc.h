// Custom-chip boards: MMC2 and MMC4 with their pattern latches, RAMBO-1, the FFE and Bandai-era
// copier and pirate chips with cycle timers, and the J.Y. Company chip.
#pragma once

#include "boards/mapper_framework.h"

// Old-style routines run by OldMapperPower.
void Mapper6Power();
void Mapper9Power();
void Mapper10Power();
void Mapper17Power();
void Mapper40Power();
void Mapper42Power();
void Mapper43Power();
void Mapper50Power();
void Mapper64Power();
void Mapper158Power();

// New-style inits.
int Mapper90Init(CartRecord* record);  // also 160
int Mapper164Init(CartRecord* record);
int Mapper188Init(CartRecord* record);
int Mapper209Init(CartRecord* record);
