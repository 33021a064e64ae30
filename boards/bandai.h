// Bandai FCG boards: the register file at $x0-$xC with a cycle-counting interrupt timer (16, 157
// with the barcode reader, 153 with its outer PRG bit), and 159, whose EEPROM writes go nowhere.
// All are old-style routines run by OldMapperPower.
#pragma once

#include <string>

void Mapper16Power();
void Mapper153Power();
void Mapper157Power();
void Mapper159Power();

// Mapper 157's barcode reader: takes 7, 8, 12 or 13 decimal digits (EAN-8 or EAN-13; a given
// check digit is replaced by the computed one). Returns false, and changes nothing, otherwise.
bool Mapper157Barcode(const std::string& digits);
