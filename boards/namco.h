// Namco boards: the 163/106 family (19, 210), the 206 and its relatives (95, 206, 76, 88, 154)
// and the NTDEC-style 112.
#pragma once

#include <cstdint>

#include "boards/mapper_framework.h"

int Mapper19Init(CartRecord* record);
int Mapper95Init(CartRecord* record);
int Mapper206Init(CartRecord* record);
int Mapper210Init(CartRecord* record);

void Mapper76Power();
void Mapper88Power();
void Mapper112Power();
void Mapper154Power();

// 1 KiB bank `bank` of CHR chip 0, wrapped by the chip's size, for a nametable slot; null when
// the chip holds less than 1 KiB.
uint8_t* ChrKiBForNametable(uint32_t bank);
