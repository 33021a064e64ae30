// 2xSaI, Super 2xSaI and Super Eagle: 2x enlargement of 565 pictures that follows the diagonals of
// each 4 x 4 neighbourhood and blends with the packed-pixel 565 masks.
#pragma once

#include <cstdint>

// width x height 565 pixels (rows sourcePitch pixels apart) to 2 width x 2 height 565 pixels
// (rows destinationPitch bytes apart). The neighbourhood reaches one pixel above and left and two
// below and right; beyond the picture it repeats the border.
void Scale2xSaI(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                int height);
void ScaleSuper2xSaI(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                     int height);
void ScaleSuperEagle(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                     int height);
