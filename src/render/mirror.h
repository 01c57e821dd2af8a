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

// Before a textured primitive: brings vram_sample up to date when the
// texels or CLUT the primitive may read were drawn since (render to texture).
// mask_x, mask_y: the texture window masks; u and v ranges inclusive.
void sync_sample(uint32_t mask_x, uint32_t mask_y, uint16_t texpage, uint16_t clut, int umin, int umax, int vmin,
                 int vmax);

// A host rectangle to the GPU copy.
void upload_rect(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask);
// The whole host VRAM to the GPU copy.
void upload_all();
// vram_native's rectangle scaled into vram_target, then copied into vram_sample.
void blit_native(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask);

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
