// PNG pictures of the 8-bit indexed frame: one IHDR, a 256-entry PLTE, one IDAT, IEND.
#pragma once

#include <cstdint>
#include <string>

// Rows are `stride` bytes apart in `pixels`; each byte is an index into `palette` (256 RGB triplets).
// The file goes through AtomicFile: on any failure (bad arguments included) it returns false and
// leaves whatever was at `path` before untouched, with the cause in *reason when one is given.
bool WriteIndexedPng(const char* path, const uint8_t* pixels, int width, int height, int stride,
                     const uint8_t palette[256 * 3], std::string* reason = nullptr);
