#include "render/mirror.h"

#include <SDL3/SDL.h>

#include "app/log.h"
#include "devices/gpu.h"
#include "render/device.h"
#include "render/hardware.h"

const RendererOps* const hardware_renderer = nullptr;

static uint32_t texel_table[65536];

uint32_t mirror_texel(uint16_t value) {
    uint32_t r = value & 31, g = (value >> 5) & 31, b = (value >> 10) & 31;
    r = (r * 255 + 15) / 31;
    g = (g * 255 + 15) / 31;
    b = (b * 255 + 15) / 31;
    uint32_t a = value & 0x8000 ? 255u : 0u;
    return r | g << 8 | b << 16 | a << 24;
}

// Whole-row conversion goes through one table of every 16-bit value.
static void convert_row(const uint16_t* in, uint32_t* out, int count) {
    if (!texel_table[0xFFFF])
        for (uint32_t v = 0; v < 65536; v++)
            texel_table[v] = mirror_texel((uint16_t)v);
    for (int i = 0; i < count; i++)
        out[i] = texel_table[in[i]];
}

// A write of n bytes cycles the buffer on its first use in a command buffer
// (earlier frames may still read it) and when it would pass the end.
static RingSpace ring_reserve(SDL_GPUTransferBuffer* buffer, uint32_t* offset, uint32_t limit, uint32_t size,
                              uint32_t align) {
    render_cmd();
    RingSpace space = {};
    space.cycle = *offset == 0 || *offset + size > limit;
    if (*offset + size > limit)
        *offset = 0;
    void* base = SDL_MapGPUTransferBuffer(g_render.device, buffer, space.cycle);
    if (!base)
        fatal_error("map transfer buffer: %s", SDL_GetError());
    space.offset = *offset;
    space.bytes = static_cast<uint8_t*>(base) + *offset;
    *offset += (size + align - 1) & ~(align - 1);
    return space;
}

RingSpace ring_pixels(uint32_t size) {
    return ring_reserve(g_render.pixel_upload, &g_render.pixel_upload_offset, PIXEL_UPLOAD_SIZE, size, 512);
}

RingSpace ring_vertices(uint32_t size) {
    return ring_reserve(g_render.vertex_upload, &g_render.vertex_upload_offset, VERTEX_BUFFER_SIZE, size, 256);
}

void ring_vertices_to_buffer(const RingSpace& space, uint32_t size) {
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTransferBufferLocation from = {g_render.vertex_upload, space.offset};
    SDL_GPUBufferRegion to = {g_render.vertex_buffer, space.offset, size};
    SDL_UploadToGPUBuffer(copy, &from, &to, space.cycle);
    SDL_EndGPUCopyPass(copy);
}

void blit_native(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask) {
    float x0 = (float)x, y0 = (float)y, x1 = (float)(x + width), y1 = (float)(y + height);
    const BlitVertex quad[6] = {{x0, y0, x0, y0}, {x1, y0, x1, y0}, {x0, y1, x0, y1},
                                {x1, y0, x1, y0}, {x1, y1, x1, y1}, {x0, y1, x0, y1}};
    RingSpace space = ring_vertices(sizeof quad);
    memcpy(space.bytes, quad, sizeof quad);
    SDL_UnmapGPUTransferBuffer(g_render.device, g_render.vertex_upload);
    ring_vertices_to_buffer(space, sizeof quad);

    SDL_GPUCommandBuffer* cmd = render_cmd();
    SDL_GPUColorTargetInfo target = {};
    target.texture = g_render.vram_target;
    target.load_op = SDL_GPU_LOADOP_LOAD;
    target.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &target, 1, nullptr);
    SDL_BindGPUGraphicsPipeline(pass, g_render.blit_pipeline);
    SDL_GPUBufferBinding vertices = {g_render.vertex_buffer, space.offset};
    SDL_BindGPUVertexBuffers(pass, 0, &vertices, 1);
    SDL_GPUTextureSamplerBinding source = {g_render.vram_native, g_render.nearest_sampler};
    SDL_BindGPUFragmentSamplers(pass, 0, &source, 1);
    const VUni vuni = {{(float)VRAM_WIDTH, (float)VRAM_HEIGHT}, {0, 0}};
    SDL_PushGPUVertexUniformData(cmd, 0, &vuni, sizeof vuni);
    const BUni buni = {setmask ? 1.0f : 0.0f, {0, 0, 0}};
    SDL_PushGPUFragmentUniformData(cmd, 0, &buni, sizeof buni);
    SDL_GPUViewport viewport = {0, 0, (float)g_render.width, (float)g_render.height, 0, 1};
    SDL_SetGPUViewport(pass, &viewport);
    SDL_DrawGPUPrimitives(pass, 6, 1, 0, 0);
    SDL_EndGPURenderPass(pass);

    int s = g_render.scale;
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureLocation from = {g_render.vram_target, 0, 0, (Uint32)(x * s), (Uint32)(y * s), 0};
    SDL_GPUTextureLocation to = {g_render.vram_sample, 0, 0, (Uint32)(x * s), (Uint32)(y * s), 0};
    SDL_CopyGPUTextureToTexture(copy, &from, &to, (Uint32)(width * s), (Uint32)(height * s), 1, false);
    SDL_EndGPUCopyPass(copy);
}

void upload_rect(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask) {
    uint32_t size = (uint32_t)width * (uint32_t)height * 4;
    RingSpace space = ring_pixels(size);
    uint32_t* out = reinterpret_cast<uint32_t*>(space.bytes);
    for (int32_t row = 0; row < height; row++)
        convert_row(vram + (y + row) * VRAM_WIDTH + x, out + row * width, width);
    SDL_UnmapGPUTransferBuffer(g_render.device, g_render.pixel_upload);

    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTextureTransferInfo from = {g_render.pixel_upload, space.offset, (Uint32)width, (Uint32)height};
    SDL_GPUTextureRegion to = {g_render.vram_native, 0, 0, (Uint32)x, (Uint32)y, 0,
                               (Uint32)width, (Uint32)height, 1};
    SDL_UploadToGPUTexture(copy, &from, &to, false);
    SDL_EndGPUCopyPass(copy);
    blit_native(x, y, width, height, setmask);
}

void upload_all() {
    upload_rect(0, 0, VRAM_WIDTH, VRAM_HEIGHT, false);
}
