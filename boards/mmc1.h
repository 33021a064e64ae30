// MMC1: the bank switcher loaded through a 5-bit serial register, on iNES 1, 105 and 155 and the
// S*ROM boards.
#pragma once

#include "boards/mapper_framework.h"

int Mmc1Init(CartRecord* record);       // iNES 1
int Mapper105Init(CartRecord* record);  // the competition cartridge with its timer
int Mapper155Init(CartRecord* record);  // work RAM that ignores the disable bit
int SaromInit(CartRecord* record);
int SbromInit(CartRecord* record);
int ScromInit(CartRecord* record);
int SeromInit(CartRecord* record);
int SgromInit(CartRecord* record);
int SkromInit(CartRecord* record);
int SlromInit(CartRecord* record);
int Sl1romInit(CartRecord* record);
int SnromInit(CartRecord* record);
int SoromInit(CartRecord* record);
