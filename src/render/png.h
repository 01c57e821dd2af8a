#pragma once
#include <cstddef>
#include <cstdint>

// Writes 8-bit RGB pixels (3 bytes each, rows top to bottom) as an
// uncompressed PNG. 0, or -1 when the file cannot be created or the image
// is empty (a side of 0) or too large for one chunk (nothing is written).
int png_write_rgb(const char* path, const uint8_t* pixels, int width, int height);
// The same with an alpha byte after each pixel's colour (not premultiplied).
int png_write_rgba(const char* path, const uint8_t* pixels, int width, int height);
