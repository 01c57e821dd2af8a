#pragma once
#include <cstdint>

#include <SDL3/SDL_gpu.h>

// The GPU copy of the console's VRAM: host pixels are uploaded to
// vram_native and scaled from there into vram_target and vram_sample.

// RGBA8 texel of a host VRAM word: each 5-bit channel c becomes
// (c x 255 + 15) / 31, alpha 255 with the mask bit.
uint32_t mirror_texel(uint16_t value);

// The area of vram_target drawn since vram_sample was last brought up to
// date, inclusive, in VRAM pixels.
struct DirtyRect {
    bool set;
    int32_t x1, y1, x2, y2;
};
extern DirtyRect dirty_rect;
void dirty_extend(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Before a textured primitive: whether the texels or CLUT it may read were
// drawn since vram_sample was last brought up to date (render to texture).
// mask_x, mask_y: the texture window masks; u and v ranges inclusive.
bool sample_stale(uint32_t mask_x, uint32_t mask_y, uint16_t texpage, uint16_t clut, int umin, int umax, int vmin,
                  int vmax);
// Copies the drawn area of vram_target into vram_sample; drawing still
// pending must have been flushed first.
void sample_sync();

// A host rectangle to the GPU copy.
void upload_rect(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask);
// The whole host VRAM to the GPU copy.
void upload_all();
// vram_native's rectangle scaled into vram_target, then copied into vram_sample.
void blit_native(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask);

// The pieces (at most four) of a rectangle that may cross the right or
// bottom edge of VRAM, each inside it.
struct VramPiece {
    int32_t x, y, w, h;
};
int vram_pieces(int32_t x, int32_t y, int32_t w, int32_t h, VramPiece out[4]);
// A host rectangle that may wrap at the VRAM edges to the GPU copy.
void upload_wrapped(int32_t x, int32_t y, int32_t w, int32_t h);
// The drawn pixels of a rectangle that may wrap back into the host VRAM;
// drawing still pending must have been flushed first.
void readback_wrapped(int32_t x, int32_t y, int32_t w, int32_t h);
// A rectangle inside VRAM copied at internal resolution in vram_target and
// vram_sample; source and destination may overlap.
void copy_scaled(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);

// Space in the transfer rings of the open command buffer: the mapped bytes
// (unmap the buffer when written), their offset and whether the buffer was
// cycled. Mapping failures are fatal.
struct RingSpace {
    uint8_t* bytes;
    uint32_t offset;
    bool cycle;
};
RingSpace ring_pixels(uint32_t size);
RingSpace ring_vertices(uint32_t size);
// Copies vertices written into the vertex ring on to vertex_buffer at the
// same offset, in a copy pass of its own.
void ring_vertices_to_buffer(const RingSpace& space, uint32_t size);
// Uploads the vertices and begins a pass drawing into vram_target with them
// bound, `source` sampled, the VRAM-size uniforms pushed and the whole
// target as viewport; the caller binds its pipeline, draws and ends it.
SDL_GPURenderPass* vram_target_pass(const void* vertices, uint32_t size, SDL_GPUTexture* source);
