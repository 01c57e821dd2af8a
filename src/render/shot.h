#pragma once

// Writes a PNG of the whole VRAM (vram) or of the displayed picture, then
// logs "frame %ld: wrote %s".
void write_shot(const char* path, bool vram);
