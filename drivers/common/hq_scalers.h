// hq2x and hq3x: enlarge a 565 picture by comparing each pixel with its eight neighbours in YUV
// space; the pattern of differences picks, for each output sub-pixel, a blend of the pixel with
// one or two neighbours.
#pragma once

#include <cstdint>

struct HqTables {
    uint32_t* rgb = nullptr;  // 65536 entries: 565 colour to 0x00RRGGBB, fields shifted (white F8FCF8)
    uint32_t* yuv = nullptr;  // 65536 entries: 565 colour to 0x00YYUUVV
};

// Fills both tables; false (and nothing held) when memory runs out.
bool InitHqTables(HqTables& tables);
void FreeHqTables(HqTables& tables);

// Two 565 colours are told apart when Y differs by more than 48, U by more than 7 or V by more than 6.
bool HqColoursDiffer(const HqTables& tables, uint16_t first, uint16_t second);

// width x height 565 pixels (rows sourcePitch pixels apart) to 2x or 3x as many 0x00RRGGBB pixels
// (rows destinationPitch bytes apart). Neighbours beyond the picture repeat its border.
void Hq2x(const HqTables& tables, const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch,
          int width, int height);
void Hq3x(const HqTables& tables, const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch,
          int width, int height);
