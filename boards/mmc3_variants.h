// Multicart and pirate boards built on the MMC3 core through its PRG, CHR and mirroring wraps.
#pragma once

#include "boards/mapper_framework.h"

int Mapper12Init(CartRecord* record);
int Mapper44Init(CartRecord* record);
int Mapper45Init(CartRecord* record);
int Mapper47Init(CartRecord* record);
int Mapper49Init(CartRecord* record);
int Mapper52Init(CartRecord* record);
int Mapper74Init(CartRecord* record);
int Mapper115Init(CartRecord* record);
int Mapper116Init(CartRecord* record);
int Mapper118Init(CartRecord* record);
int Mapper119Init(CartRecord* record);
int Mapper165Init(CartRecord* record);
int Mapper245Init(CartRecord* record);
int Mapper249Init(CartRecord* record);
int Mapper250Init(CartRecord* record);
