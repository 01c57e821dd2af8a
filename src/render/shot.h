#pragma once
#include <cstdint>

// Writes a PNG of the whole VRAM (vram) or of the displayed picture, then
// logs "frame %ld: wrote %s".
void write_shot(const char* path, bool vram);

// The window's picture as shown, overlay included, at the window's size in
// pixels: 3 bytes a pixel, freed by the caller with free(). False without a
// window or device; GPU failures are logged.
bool window_capture(uint8_t** pixels, int* width, int* height);
