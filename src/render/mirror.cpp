/*
 * Keeps the GPU copy of the console's VRAM in step with the host words, in both directions.
 * Uploads convert host rows to RGBA8 in the pixel ring, copy them into vram_native, draw that
 * scaled into vram_target and copy the result to vram_sample. Drawing changes vram_target first,
 * so dirty_rect gathers the drawn area until sample_sync brings vram_sample up to date. Readbacks
 * download vram_target, wait for the GPU and reduce each scaled block to one host word. The work
 * is recorded in the order of the calls, so pending drawing has to be flushed before a step that
 * depends on it.
 */
#include "render/mirror.h"

#include <SDL3/SDL.h>

#include "app/log.h"
#include "devices/gpu.h"
#include "render/device.h"

// One bounding box stands for everything drawn since the last sync; its corners mean nothing while
// set is false.
DirtyRect dirty_rect;

static uint32_t texel_table[65536];

// Adding 15 before dividing by 31 rounds to the nearest value: channel 16 gives (4080 + 15) / 31 =
// 132. readback_rect turns 132 back into (4092 + 127) / 255 = 16, so a word survives the round
// trip unchanged.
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
    // The last entry doubles as the "filled" mark: 0xFFFF converts to 0xFFFFFFFF, while entry 0
    // stays 0 even in a filled table and could not serve.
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
    // Decided before the offset is wrapped below, because both tests need the old offset. Cycling
    // lets SDL hand out fresh storage while the GPU still reads the old contents.
    space.cycle = *offset == 0 || *offset + size > limit;
    if (*offset + size > limit)
        *offset = 0;
    void* base = SDL_MapGPUTransferBuffer(g_render.device, buffer, space.cycle);
    if (!base)
        fatal_error("map transfer buffer: %s", SDL_GetError());
    space.offset = *offset;
    // The next offset is rounded up to the alignment, which must be a power of two for the mask to
    // work: 100 bytes at alignment 256 advance it by 256.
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

// The vertex buffer is cycled exactly when the ring was, so vertices placed earlier at lower
// offsets stay valid for draws already recorded. The ring must be unmapped before this call.
void ring_vertices_to_buffer(const RingSpace& space, uint32_t size) {
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTransferBufferLocation from = {g_render.vertex_upload, space.offset};
    SDL_GPUBufferRegion to = {g_render.vertex_buffer, space.offset, size};
    SDL_UploadToGPUBuffer(copy, &from, &to, space.cycle);
    SDL_EndGPUCopyPass(copy);
}

// The vertices are uploaded before the render pass begins, since SDL allows no copy pass inside an
// open render pass.
SDL_GPURenderPass* vram_target_pass(const void* vertices, uint32_t size, SDL_GPUTexture* source) {
    RingSpace space = ring_vertices(size);
    memcpy(space.bytes, vertices, size);
    SDL_UnmapGPUTransferBuffer(g_render.device, g_render.vertex_upload);
    ring_vertices_to_buffer(space, size);

    SDL_GPUCommandBuffer* cmd = render_cmd();
    SDL_GPUColorTargetInfo target = {};
    target.texture = g_render.vram_target;
    // Loading keeps the pixels that the caller's primitives do not cover; clearing would wipe the
    // rest of VRAM.
    target.load_op = SDL_GPU_LOADOP_LOAD;
    target.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &target, 1, nullptr);
    SDL_GPUBufferBinding binding = {g_render.vertex_buffer, space.offset};
    SDL_BindGPUVertexBuffers(pass, 0, &binding, 1);
    SDL_GPUTextureSamplerBinding sample = {source, g_render.nearest_sampler};
    SDL_BindGPUFragmentSamplers(pass, 0, &sample, 1);
    // Positions are given in VRAM pixels whatever the scale; only the viewport knows the enlarged
    // size.
    const VUni vuni = {{(float)VRAM_WIDTH, (float)VRAM_HEIGHT}, {0, 0}};
    SDL_PushGPUVertexUniformData(cmd, 0, &vuni, sizeof vuni);
    SDL_GPUViewport viewport = {0, 0, (float)g_render.width, (float)g_render.height, 0, 1};
    SDL_SetGPUViewport(pass, &viewport);
    return pass;
}

void blit_native(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask) {
    float x0 = (float)x, y0 = (float)y, x1 = (float)(x + width), y1 = (float)(y + height);
    // Position and texture coordinate are the same numbers, as both textures cover the same VRAM
    // area. At scale 4, x = 64 with width 32 fills target columns 256 to 383.
    const BlitVertex quad[6] = {{x0, y0, x0, y0}, {x1, y0, x1, y0}, {x0, y1, x0, y1},
                                {x1, y0, x1, y0}, {x1, y1, x1, y1}, {x0, y1, x0, y1}};
    SDL_GPURenderPass* pass = vram_target_pass(quad, sizeof quad, g_render.vram_native);
    SDL_GPUCommandBuffer* cmd = render_cmd();
    SDL_BindGPUGraphicsPipeline(pass, g_render.blit_pipeline);
    const BUni buni = {setmask ? 1.0f : 0.0f, {0, 0, 0}};
    SDL_PushGPUFragmentUniformData(cmd, 0, &buni, sizeof buni);
    SDL_DrawGPUPrimitives(pass, 6, 1, 0, 0);
    SDL_EndGPURenderPass(pass);

    int s = g_render.scale;
    // vram_sample takes the finished pixels from vram_target, so the two agree here and the
    // rectangle needs no dirty_extend.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureLocation from = {g_render.vram_target, 0, 0, (Uint32)(x * s), (Uint32)(y * s), 0};
    SDL_GPUTextureLocation to = {g_render.vram_sample, 0, 0, (Uint32)(x * s), (Uint32)(y * s), 0};
    SDL_CopyGPUTextureToTexture(copy, &from, &to, (Uint32)(width * s), (Uint32)(height * s), 1, false);
    SDL_EndGPUCopyPass(copy);
}

// The rectangle must lie inside VRAM, because rows are read straight from the host array without
// wrapping; upload_wrapped splits those that cross an edge.
void upload_rect(int32_t x, int32_t y, int32_t width, int32_t height, bool setmask) {
    uint32_t size = (uint32_t)width * (uint32_t)height * 4;
    RingSpace space = ring_pixels(size);
    uint32_t* out = reinterpret_cast<uint32_t*>(space.bytes);
    for (int32_t row = 0; row < height; row++)
        convert_row(vram + (y + row) * VRAM_WIDTH + x, out + row * width, width);
    // Unmapped before the copy is recorded, as SDL requires of a transfer buffer that an upload
    // reads.
    SDL_UnmapGPUTransferBuffer(g_render.device, g_render.pixel_upload);

    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTextureTransferInfo from = {g_render.pixel_upload, space.offset, (Uint32)width, (Uint32)height};
    SDL_GPUTextureRegion to = {g_render.vram_native, 0, 0, (Uint32)x, (Uint32)y, 0,
                               (Uint32)width, (Uint32)height, 1};
    SDL_UploadToGPUTexture(copy, &from, &to, false);
    SDL_EndGPUCopyPass(copy);
    blit_native(x, y, width, height, setmask);
}

// Replaces everything in the GPU copy with host words, so detail finer than one VRAM pixel is
// lost.
void upload_all() {
    upload_rect(0, 0, VRAM_WIDTH, VRAM_HEIGHT, false);
}

void dirty_extend(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    DirtyRect& d = dirty_rect;
    // With nothing pending the old corners are leftovers, so the first rectangle replaces them
    // instead of being joined to them.
    if (!d.set) {
        d = {true, x1, y1, x2, y2};
        return;
    }
    // The union may take in undrawn space: columns 10 to 20 and 40 to 50 become 10 to 50. That can
    // only cause a sync too many, never a missed one.
    d.x1 = x1 < d.x1 ? x1 : d.x1;
    d.y1 = y1 < d.y1 ? y1 : d.y1;
    d.x2 = x2 > d.x2 ? x2 : d.x2;
    d.y2 = y2 > d.y2 ? y2 : d.y2;
}

// Columns may run past 1023 (pages and CLUTs near the right edge wrap to
// column 0); rows never leave VRAM here.
static bool dirty_overlaps(int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    const DirtyRect& d = dirty_rect;
    if (y2 < d.y1 || y1 > d.y2)
        return false;
    // A range over the right edge is tested in two parts: 1000 to 1030 is 0 to 6, tested first,
    // and then 1000 to 1023. A range starting beyond the edge is shifted back whole.
    if (x2 >= VRAM_WIDTH) {
        if (x1 >= VRAM_WIDTH)
            return dirty_overlaps(x1 - VRAM_WIDTH, x2 - VRAM_WIDTH, y1, y2);
        if (0 <= d.x2 && x2 - VRAM_WIDTH >= d.x1)
            return true;
        x2 = VRAM_WIDTH - 1;
    }
    return !(x2 < d.x1 || x1 > d.x2);
}

// Does not test dirty_rect.set, so callers ask sample_stale first or know that something was
// drawn. The corners are inclusive, hence the + 1: columns 10 to 20 at scale 2 copy 22 texels from
// column 20.
void sample_sync() {
    const DirtyRect d = dirty_rect;
    const Uint32 s = (Uint32)g_render.scale;
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTextureLocation from = {g_render.vram_target, 0, 0, (Uint32)d.x1 * s, (Uint32)d.y1 * s, 0};
    SDL_GPUTextureLocation to = {g_render.vram_sample, 0, 0, (Uint32)d.x1 * s, (Uint32)d.y1 * s, 0};
    SDL_CopyGPUTextureToTexture(copy, &from, &to, (Uint32)(d.x2 - d.x1 + 1) * s, (Uint32)(d.y2 - d.y1 + 1) * s, 1,
                                false);
    SDL_EndGPUCopyPass(copy);
    dirty_rect.set = false;
}

bool sample_stale(uint32_t mask_x, uint32_t mask_y, uint16_t texpage, uint16_t clut, int umin, int umax, int vmin,
                  int vmax) {
    if (!dirty_rect.set)
        return false;
    // A texture window or a coordinate outside 0 to 255 can lead anywhere along that axis of the
    // page, so the whole axis counts as read.
    if (mask_x || umin < 0 || umax > 255)
        umin = 0, umax = 255;
    if (mask_y || vmin < 0 || vmax > 255)
        vmin = 0, vmax = 255;
    const int32_t px = texpage_x(texpage), py = texpage_y(texpage);
    const int depth = texpage_depth(texpage);
    // Texels packed in one 16-bit word: four of 4 bits, two of 8 bits, or one direct colour. A
    // 4-bit page with u from 0 to 255 therefore covers 64 VRAM columns.
    const int k = depth == 0 ? 4 : depth == 1 ? 2 : 1;
    if (dirty_overlaps(px + umin / k, px + umax / k, py + vmin, py + vmax))
        return true;
    // Direct colours use no CLUT, so the page test above settles it.
    if (depth >= 2)
        return false;
    // A CLUT is a single row of 16 or 256 words; one that passes the right edge is wrapped by
    // dirty_overlaps.
    const int32_t cx = clut_x(clut), cy = clut_y(clut);
    return dirty_overlaps(cx, cx + (depth == 0 ? 15 : 255), cy, cy);
}

int vram_pieces(int32_t x, int32_t y, int32_t w, int32_t h, VramPiece out[4]) {
    // x and y must lie inside VRAM. With x = 1000 and w = 40, 24 columns stay on the right and 16
    // continue from column 0. Parts without width or height are dropped below, so an empty
    // rectangle gives 0 pieces.
    const int32_t w1 = w < VRAM_WIDTH - x ? w : VRAM_WIDTH - x;
    const int32_t h1 = h < VRAM_HEIGHT - y ? h : VRAM_HEIGHT - y;
    const VramPiece all[4] = {{x, y, w1, h1}, {0, y, w - w1, h1}, {x, 0, w1, h - h1}, {0, 0, w - w1, h - h1}};
    int n = 0;
    for (const VramPiece& p : all)
        if (p.w > 0 && p.h > 0)
            out[n++] = p;
    return n;
}

void upload_wrapped(int32_t x, int32_t y, int32_t w, int32_t h) {
    VramPiece pieces[4];
    int n = vram_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; i++)
        upload_rect(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, false);
}

// Nearest 5-bit value of each 8-bit channel, filled on the first readback.
static uint8_t host_channel[256];

// Overwrites the host words with the drawn pixels and stalls until the GPU is done, so it is
// costly. A rectangle left empty by the clipping returns before any work is submitted.
static void readback_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    w = w < VRAM_WIDTH - x ? w : VRAM_WIDTH - x;
    h = h < VRAM_HEIGHT - y ? h : VRAM_HEIGHT - y;
    if (w <= 0 || h <= 0)
        return;
    const Uint32 s = (Uint32)g_render.scale;
    const Uint32 bw = (Uint32)w * s, bh = (Uint32)h * s;
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTextureRegion from = {g_render.vram_target, 0, 0, (Uint32)x * s, (Uint32)y * s, 0, bw, bh, 1};
    SDL_GPUTextureTransferInfo to = {g_render.readback_buffer, 0, bw, bh};
    SDL_DownloadFromGPUTexture(copy, &from, &to);
    SDL_EndGPUCopyPass(copy);
    // The download has only been recorded until here; mapping before the GPU finishes would read
    // old bytes.
    render_submit_and_wait();

    const uint8_t* texels =
        static_cast<const uint8_t*>(SDL_MapGPUTransferBuffer(g_render.device, g_render.readback_buffer, false));
    if (!texels)
        fatal_error("map transfer buffer: %s", SDL_GetError());
    // Entry 255 becomes 31 once the table is filled, so zero there means it is still empty.
    if (!host_channel[255])
        for (uint32_t v = 0; v < 256; v++)
            host_channel[v] = (uint8_t)((v * 31 + 127) / 255);
    // The middle sample of each scale x scale block stands for its pixel, as
    // in the shaders' texel reads.
    const size_t middle = s / 2;
    for (int32_t row = 0; row < h; row++) {
        const uint8_t* in = texels + ((size_t)row * s + middle) * bw * 4 + middle * 4;
        uint16_t* out = vram + (y + row) * VRAM_WIDTH + x;
        for (int32_t i = 0; i < w; i++, in += 4 * s)
            out[i] = (uint16_t)(host_channel[in[0]] | host_channel[in[1]] << 5 | host_channel[in[2]] << 10 |
                                (in[3] >= 128 ? 0x8000 : 0));
    }
    SDL_UnmapGPUTransferBuffer(g_render.device, g_render.readback_buffer);
}

// Each piece waits for its own download before the next one reuses the start of readback_buffer.
void readback_wrapped(int32_t x, int32_t y, int32_t w, int32_t h) {
    VramPiece pieces[4];
    int n = vram_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; i++)
        readback_rect(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h);
}

void copy_scaled(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    // Through vram_scratch, so that overlapping rectangles copy as a whole
    // and drawn areas keep their detail finer than one VRAM pixel.
    const Uint32 k = (Uint32)g_render.scale, bw = (Uint32)w * k, bh = (Uint32)h * k;
    // Nothing is clipped or wrapped here, so both rectangles must lie inside VRAM; hw_vram_copy
    // sends those crossing an edge through the host instead.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTextureLocation source = {g_render.vram_target, 0, 0, (Uint32)sx * k, (Uint32)sy * k, 0};
    SDL_GPUTextureLocation scratch = {g_render.vram_scratch, 0, 0, 0, 0, 0};
    SDL_GPUTextureLocation target = {g_render.vram_target, 0, 0, (Uint32)dx * k, (Uint32)dy * k, 0};
    SDL_GPUTextureLocation sample = {g_render.vram_sample, 0, 0, (Uint32)dx * k, (Uint32)dy * k, 0};
    SDL_CopyGPUTextureToTexture(copy, &source, &scratch, bw, bh, 1, false);
    SDL_CopyGPUTextureToTexture(copy, &scratch, &target, bw, bh, 1, false);
    // vram_sample gets the same pixels, so the destination can be sampled at once without being
    // marked dirty.
    SDL_CopyGPUTextureToTexture(copy, &scratch, &sample, bw, bh, 1, false);
    SDL_EndGPUCopyPass(copy);
}
