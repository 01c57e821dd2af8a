#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state.h"

// The GPU command processor: GP0/GP1, GPUREAD/GPUSTAT, DMA channel 2, the
// video memory and the draw and display state. Drawing goes to the active
// renderer through RendererOps.

constexpr int VRAM_WIDTH = 1024, VRAM_HEIGHT = 512;
extern uint16_t vram[VRAM_WIDTH * VRAM_HEIGHT];

// The texture page attribute (GP0 0xE1, and the upper half of a textured
// polygon's second texture word): where the page lies, how it blends and
// its texel depth; the draw environment keeps the bits above.
enum : uint32_t {
    TEXPAGE_X = 0xF,      // in 64-pixel units
    TEXPAGE_Y = 1u << 4,  // the lower half of VRAM
    TEXPAGE_BLEND_SHIFT = 5,
    TEXPAGE_BLEND = 3u << TEXPAGE_BLEND_SHIFT,  // semi-transparency mode 0 to 3
    TEXPAGE_DEPTH_SHIFT = 7,
    TEXPAGE_DEPTH = 3u << TEXPAGE_DEPTH_SHIFT,  // 4-bit, 8-bit or 15-bit texels; 3 reads as 15-bit
    TEXPAGE_BITS = 0x1FF,
    TEXPAGE_DITHER = 1u << 9,
    TEXPAGE_DRAW_TO_DISPLAY = 1u << 10,
    TEXPAGE_DISABLE = 1u << 11,
    TEXPAGE_FLIP_X = 1u << 12,
    TEXPAGE_FLIP_Y = 1u << 13,
};
enum : uint32_t { DEPTH_4BIT = 0, DEPTH_8BIT = 1, DEPTH_15BIT = 2 };
inline int32_t texpage_x(uint32_t texpage) {
    return (int32_t)(texpage & TEXPAGE_X) * 64;
}
inline int32_t texpage_y(uint32_t texpage) {
    return texpage & TEXPAGE_Y ? 256 : 0;
}
inline uint32_t texpage_blend(uint32_t texpage) {
    return (texpage & TEXPAGE_BLEND) >> TEXPAGE_BLEND_SHIFT;
}
inline uint32_t texpage_depth(uint32_t texpage) {
    return (texpage & TEXPAGE_DEPTH) >> TEXPAGE_DEPTH_SHIFT;
}

// The CLUT word (the upper half of a textured primitive's first texture
// word): where the colour table's first entry lies.
enum : uint32_t {
    CLUT_X = 0x3F,  // in 16-pixel units
    CLUT_Y_SHIFT = 6,
    CLUT_Y = 0x1FFu << CLUT_Y_SHIFT,
};
inline int32_t clut_x(uint32_t clut) {
    return (int32_t)(clut & CLUT_X) * 16;
}
inline int32_t clut_y(uint32_t clut) {
    return (int32_t)((clut & CLUT_Y) >> CLUT_Y_SHIFT);
}

// The CLUT cache: the console draws 4-bit and 8-bit texels from a copy of
// the palette, not from VRAM as it goes, so drawing over the palette's
// pixels changes nothing until the copy is loaded again. The palette for a
// primitive with this CLUT word and texel depth (DEPTH_4BIT: 16 entries,
// DEPTH_8BIT: 256), loaded from VRAM when the copy held is for another
// CLUT, holds only 16 entries where 256 are needed, or was dropped by
// GP0(01h).
const uint16_t* gpu_clut_palette(uint16_t clut, uint32_t depth);

struct DrawState {
    uint16_t texpage;  // bits 0-8 and 11 of the texture page attribute
    uint8_t dither;
    uint8_t draw_to_display;
    uint8_t texture_disable;
    uint8_t rect_flip_x;
    uint8_t rect_flip_y;
    uint8_t texwin[4];  // mask x, mask y, offset x, offset y (8-pixel units)
    int32_t area_x1, area_y1, area_x2, area_y2;
    int32_t offset_x, offset_y;
    uint8_t set_mask;
    uint8_t check_mask;
    float squeeze_centre;
};
static_assert(offsetof(DrawState, texwin) == 7);
static_assert(offsetof(DrawState, area_x1) == 12);
static_assert(offsetof(DrawState, set_mask) == 36);
static_assert(offsetof(DrawState, squeeze_centre) == 40);
static_assert(sizeof(DrawState) == 44);

struct GpuVertex {
    int32_t x, y;
    uint8_t r, g, b;
    uint8_t u, v;
    uint8_t screen_valid;
    float px, py, pw;
    uint8_t homog_valid;
    float hx, hy, hw;
};
static_assert(offsetof(GpuVertex, px) == 16);
static_assert(offsetof(GpuVertex, homog_valid) == 28);
static_assert(offsetof(GpuVertex, hx) == 32);
static_assert(sizeof(GpuVertex) == 44);

// The texture coordinates a primitive of n vertices reads, corner to corner.
struct UvBounds {
    int32_t umin, umax, vmin, vmax;
};
inline UvBounds gpu_uv_bounds(const GpuVertex* v, int n) {
    UvBounds b = {v[0].u, v[0].u, v[0].v, v[0].v};
    for (int i = 1; i < n; i++) {
        b.umin = v[i].u < b.umin ? v[i].u : b.umin;
        b.umax = v[i].u > b.umax ? v[i].u : b.umax;
        b.vmin = v[i].v < b.vmin ? v[i].v : b.vmin;
        b.vmax = v[i].v > b.vmax ? v[i].v : b.vmax;
    }
    return b;
}

struct DisplayInfo {
    int32_t x, y;
    int32_t width, height;
    uint8_t is_24bit, enabled, interlaced, pal;
    int32_t source_width;  // the width once more, for the presenters
};

// Flags given with triangles, rectangles and lines.
constexpr uint32_t DRAW_GOURAUD = 1u << 0;
constexpr uint32_t DRAW_TEXTURED = 1u << 1;
constexpr uint32_t DRAW_SEMI_TRANSPARENT = 1u << 2;
constexpr uint32_t DRAW_RAW_TEXTURE = 1u << 3;
constexpr uint32_t DRAW_SQUEEZE = 1u << 8;      // 2D element squeezed toward squeeze_centre
constexpr uint32_t DRAW_FULL_WIDTH = 1u << 10;  // 2D element left as it is

struct RendererOps {
    const char* name;
    void (*draw_triangle)(const DrawState* s, const GpuVertex v[3], uint32_t flags, uint16_t clut, uint16_t texpage);
    void (*draw_rect)(const DrawState* s, const GpuVertex* top_left, int32_t width, int32_t height, uint32_t flags,
                      uint16_t clut);
    void (*draw_line)(const DrawState* s, const GpuVertex* from, const GpuVertex* to, uint32_t flags);
    void (*fill_rect)(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour);
    void (*vram_write)(const DrawState* s, int32_t x, int32_t y, int32_t width, int32_t height,
                       const uint16_t* pixels);
    void (*vram_copy)(const DrawState* s, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width,
                      int32_t height);
    void (*vram_readback)(int32_t x, int32_t y, int32_t width, int32_t height);  // optional
    void (*frame_end)();                                                           // optional
    void (*state_loaded)();                                                        // optional
    // Optional, texture replacement: an image drawn over corners top-left,
    // top-right, bottom-left, bottom-right (VRAM pixels) with texture
    // coordinates 0..1 and one colour (R, G, B, A).
    void (*draw_replacement)(const DrawState* s, int32_t image, const float positions[4][2],
                             const float texcoords[4][2], uint32_t flags, const uint8_t colour[4]);
    void (*unused)();
};

void gpu_set_renderer(const RendererOps* ops);

// Texture replacement, installed by the host: offered the textured quads
// and rectangles of the front ordering-table slots (true: it drew them),
// and told each frame's end. Absent: nothing is replaced.
struct GpuReplacement {
    bool (*match)(const DrawState* state, const GpuVertex vertices[4], uint16_t texpage, uint16_t clut,
                  uint32_t flags);
    void (*frame)();
};
void gpu_set_replacement(const GpuReplacement* replacement);

// Texture dump, installed by the host while it is on: told of every drawn
// textured primitive (its page, CLUT and the texture coordinates its
// corners span) and of each frame's end. Absent: one test of a null
// pointer per primitive.
struct GpuTextureDump {
    void (*sampled)(const DrawState* state, uint16_t texpage, uint16_t clut, const UvBounds* uv);
    void (*frame)();
};
void gpu_set_texture_dump(const GpuTextureDump* dump);
const RendererOps* gpu_renderer();

extern uint64_t gpu_frames;
extern uint64_t display_flips;

void gpu_reset();
void gp0_write(uint32_t value);
void gp1_write(uint32_t value);
uint32_t gpu_read();
uint32_t gpu_status();
void gpu_dma_write(uint32_t address, uint32_t words);
void gpu_dma_read(uint32_t address, uint32_t words);
uint32_t gpu_dma_list(uint32_t address);
void gpu_note_ordering_table(uint32_t first, uint32_t last);
void gpu_frame_tick();
void gpu_display_info(DisplayInfo* info);

// The bus window 0x1F801810 / 0x1F801814.
uint32_t gpu_bus_read(uint32_t address, int width);
void gpu_bus_write(uint32_t address, uint32_t value, int width);

void gpu_state_section(StateStream& s);
