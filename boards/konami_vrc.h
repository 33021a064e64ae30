// Konami VRC boards: the nibble-register family (21, 22, 23, 25), VRC6 (24, 26), VRC7 (85), VRC3
// (73), VRC1 (75) and its relative 151. All are old-style routines run by OldMapperPower.
#pragma once

void Mapper21Power();
void Mapper22Power();
void Mapper23Power();
void Mapper24Power();
void Mapper25Power();
void Mapper26Power();
void Mapper73Power();
void Mapper75Power();
void Mapper85Power();
void Mapper151Power();
