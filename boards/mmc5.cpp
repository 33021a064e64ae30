#include "boards/mmc5.h"

// The MMC5 board arrives later.
void Mmc5ClockScanline(int) {}
