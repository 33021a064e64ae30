// Scale2x and Scale3x on 8-bit palette indices: edge-preserving enlargement that only copies
// neighbouring pixels, so the output uses exactly the colours of the input.
#pragma once

#include <cstdint>

// Enlarges width x height pixels (rows sourcePitch bytes apart) by 2 or 3 into destination
// (rows destinationPitch bytes apart). Rows and columns beyond the picture repeat its border.
void Scale2x(const uint8_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width, int height);
void Scale3x(const uint8_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width, int height);
