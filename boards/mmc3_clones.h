// Boards that work like an MMC3 but have their own register layout and counter.
#pragma once

#include "boards/mapper_framework.h"

int Mapper187Init(CartRecord* record);
int Mapper208Init(CartRecord* record);

// Old-style routines, run by OldMapperPower.
void Mapper114Power();
void Mapper182Power();
void Mapper189Power();
void Mapper248Power();
