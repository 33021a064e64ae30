// MMC5: the scanline counter the frame driver clocks after the last visible line.
#pragma once

void Mmc5ClockScanline(int line);
