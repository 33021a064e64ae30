// The UNIF boards that are not MMC1, MMC3 or MMC5 boards: the discrete boards under their UNIF
// names, Sachen's boards and a few multicart and pirate boards. Each installs its handlers from
// its power hook and re-applies its registers from its own restore hook.
#pragma once

#include "boards/mapper_framework.h"

// Discrete boards (boards/unif_discrete.cpp).
int UnifGnromInit(CartRecord* record);
int UnifCnromInit(CartRecord* record);
int UnifUnromInit(CartRecord* record);
int UnifCpromInit(CartRecord* record);
int UnifMhromInit(CartRecord* record);

// Sachen boards (boards/sachen.cpp).
int Sa0161mInit(CartRecord* record);
int Sa72007Init(CartRecord* record);
int Sa72008Init(CartRecord* record);
int Sa0036Init(CartRecord* record);
int Sa0037Init(CartRecord* record);
int TcU0115mInit(CartRecord* record);
int Sachen74ls374nInit(CartRecord* record);
int Sachen8259aInit(CartRecord* record);
int Sachen8259bInit(CartRecord* record);

// Multicart and pirate boards (boards/unif_multicart.cpp).
int Unl8237Init(CartRecord* record);
int H2288Init(CartRecord* record);
int Mario1Malee2Init(CartRecord* record);
int NovelDiamondInit(CartRecord* record);
int Supervision16in1Init(CartRecord* record);
int Super24in1Init(CartRecord* record);
