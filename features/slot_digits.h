// The digit strip of the slot selector: 17 pixels wide, one blank row, then a 12-row cell for each
// of the digits 1-9 and 0. Bytes are 0x80-0x83; the selector draws byte ^ 0x80.
#pragma once

#include <cstdint>

constexpr int kSlotDigitWidth = 17;
constexpr int kSlotDigitCellRows = 12;
constexpr int kSlotDigitRows = 1 + 10 * kSlotDigitCellRows;  // 121

constexpr uint8_t kSlotDigitShadow = 0x80;
constexpr uint8_t kSlotDigitInk = 0x81;
constexpr uint8_t kSlotDigitBackground = 0x83;  // greyed out for an empty slot

// Byte of the strip at (row, column); both must be in range.
uint8_t SlotDigitPixel(int row, int column);
