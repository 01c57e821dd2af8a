#pragma once
#include <cstddef>
#include <cstdint>

#include "devices/gpu.h"

// Texture dump, for pack authors: while it is on, every distinct picture
// that drawn textured primitives sample is written once to a folder as a
// PNG, decoded through its CLUT from the console's VRAM (the transparent
// colour 0x0000 as alpha 0), with a ready replacements.ini section naming
// its exact source. What one page and CLUT show in a frame is one picture:
// the rectangle covering every texel its primitives sample, grown as more
// of it is drawn in later frames. A picture whose texels change is written
// again under a new name; identical content is never written twice.

constexpr int TEXTURE_DUMP_MAX_FILES = 4096;
constexpr uint64_t TEXTURE_DUMP_MAX_BYTES = 512ull << 20;
// Pages and CLUTs followed at once; further ones are not dumped.
constexpr int TEXTURE_DUMP_MAX_GROUPS = 1024;

// Starts dumping into the folder, made when missing; the sections go to
// "<folder>/replacements.ini", appended to what is there. False, with one
// warning, when the folder cannot be made; the game goes on either way.
bool texture_dump_start(const char* folder);
void texture_dump_stop();
bool texture_dump_active();
// The overlay's "Dump textures" switch: on dumps into the folder of the
// last start (--dump-textures), else "texture_dump" in the per-user
// folder. It is no setting: every run starts with it off.
bool texture_dump_switch(bool on);
const char* texture_dump_switch_folder();

// What the GPU's hooks call (tests call them directly): a textured
// primitive's page, CLUT and the coordinates its corners span, and a frame's
// end, when this frame's pictures are written.
void texture_dump_sampled(const DrawState* state, uint16_t texpage, uint16_t clut, const UvBounds* uv);
void texture_dump_frame();

// Texels u to u + w - 1 and v to v + h - 1 of a page as R, G, B, A bytes,
// read from `vram` by the console's texel rules: 4-bit and 8-bit indices
// into the CLUT, 15-bit words direct, coordinates through the texture
// window, the word 0x0000 transparent; each 5-bit channel c becomes the
// nearest 8-bit value, (c x 255 + 15) / 31.
void texture_dump_decode(uint16_t texpage, uint16_t clut, const uint8_t texwin[4], int32_t u, int32_t v, int32_t w,
                         int32_t h, uint8_t* rgba);

extern const GpuTextureDump texture_dump_hooks;
