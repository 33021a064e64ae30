// Irem (32 G-101, 65 H3001), Jaleco (18 SS88006) and Taito (33 TC0190, 48 TC0690, 80 and 207
// X1-005, 82 X1-017) boards, and two pirate boards with scanline counters (91, 117). All are
// old-style routines run by OldMapperPower.
#pragma once

void Mapper18Power();
void Mapper32Power();
void Mapper33Power();
void Mapper48Power();
void Mapper65Power();
void Mapper80Power();
void Mapper82Power();
void Mapper91Power();
void Mapper117Power();
void Mapper207Power();
