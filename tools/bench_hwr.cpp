// Renderer benchmark: a heavy frame replayed through the active renderer's
// operations (RendererOps) and presented, at internal scale 1 and 4, timed
// on the host until the GPU has finished. The frame: a fill, 6,000 textured
// semi-transparent gouraud triangles in 4-bit and 15-bit pages over a
// 320 x 240 picture, 1,000 opaque untextured and textured triangles,
// 400 sprites and 200 lines, and four times a texture page drawn into and
// then sampled by 40 quads in the same frame (render-to-texture).
//   bench_hwr [FRAMES] [--software] [--scale N]
// Without --scale both 1 and 4 are measured; --software measures the
// software rasteriser (at scale 1) presented by the same device. Off-screen; the Vulkan driver is
// the environment's (VK_DRIVER_FILES chooses one, e.g. Mesa's lavapipe).
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/gpu.h"
#include "devices/raster.h"
#include "render/device.h"
#include "render/hardware.h"
#include "render/draw.h"
#include "render/present.h"

namespace {

constexpr int TEXTURED_TRIANGLES = 6000, OPAQUE_TRIANGLES = 1000, SPRITES = 400, LINES = 200;
constexpr int RTT_ROUNDS = 4, RTT_QUADS = 40;
constexpr int PAGE4_X = 640, PAGE15_X = 768, CLUT_X = 640, CLUT_Y = 480, RTT_X = 896;

uint32_t seed = 12345;
int random_below(int n) {
    seed = seed * 1664525u + 1013904223u;
    return (int)((seed >> 8) % (uint32_t)n);
}

uint16_t texpage(int x, int depth, int mode) {
    return (uint16_t)(x >> 6 | mode << 5 | depth << 7);
}

GpuVertex vertex(int x, int y, int u, int v) {
    GpuVertex g = {};
    g.x = x;
    g.y = y;
    g.r = (uint8_t)(64 + random_below(192));
    g.g = (uint8_t)(64 + random_below(192));
    g.b = (uint8_t)(64 + random_below(192));
    g.u = (uint8_t)u;
    g.v = (uint8_t)v;
    return g;
}

// Textures and a CLUT through the renderer's own upload.
void upload_textures(const RendererOps* ops, const DrawState* s) {
    static uint16_t pixels[64 * 256];
    for (int i = 0; i < 64 * 256; i++)
        pixels[i] = (uint16_t)(i * 2654435761u >> 16);
    ops->vram_write(s, PAGE4_X, 0, 64, 256, pixels);
    ops->vram_write(s, PAGE15_X, 0, 64, 256, pixels);
    for (int i = 0; i < 16; i++)
        pixels[i] = (uint16_t)(i * 0x0842 | (i & 1) << 15 | (i == 0 ? 0 : 1));
    ops->vram_write(s, CLUT_X, CLUT_Y, 16, 1, pixels);
}

// A small triangle somewhere in the 320 x 240 picture.
void random_triangle(GpuVertex v[3], int size) {
    int x = random_below(320 - size), y = random_below(240 - size);
    int u = random_below(256 - size), w = random_below(256 - size);
    v[0] = vertex(x, y, u, w);
    v[1] = vertex(x + size, y + random_below(size / 2 + 1), u + size, w);
    v[2] = vertex(x + random_below(size / 2 + 1), y + size, u, w + size);
}

void draw_frame(const RendererOps* ops, DrawState* s) {
    ops->fill_rect(0, 0, 320, 240, 0x2108);
    GpuVertex v[3];
    for (int i = 0; i < OPAQUE_TRIANGLES; i++) {
        random_triangle(v, 8 + random_below(24));
        bool textured = i & 1;
        ops->draw_triangle(s, v, DRAW_GOURAUD | (textured ? DRAW_TEXTURED : 0u), CLUT_Y << 6 | CLUT_X >> 4,
                           texpage(PAGE4_X, 0, 0));
    }
    // Render-to-texture: a page drawn, then sampled, four times over.
    for (int round = 0; round < RTT_ROUNDS; round++) {
        GpuVertex corner = vertex(RTT_X + round * 8, 0, 0, 0);
        ops->draw_rect(s, &corner, 32, 32, 0, 0);
        for (int i = 0; i < RTT_QUADS; i++) {
            int x = random_below(300), y = random_below(220);
            GpuVertex q[4] = {vertex(x, y, 0, 0), vertex(x + 16, y, 32, 0), vertex(x, y + 16, 0, 32),
                              vertex(x + 16, y + 16, 32, 32)};
            uint32_t flags = DRAW_TEXTURED | DRAW_RAW_TEXTURE;
            ops->draw_triangle(s, q, flags, 0, texpage(RTT_X, 2, 0));
            ops->draw_triangle(s, q + 1, flags, 0, texpage(RTT_X, 2, 0));
        }
    }
    for (int i = 0; i < TEXTURED_TRIANGLES; i++) {
        random_triangle(v, 8 + random_below(32));
        bool four = i % 3 != 0;
        ops->draw_triangle(s, v, DRAW_GOURAUD | DRAW_TEXTURED | DRAW_SEMI_TRANSPARENT, CLUT_Y << 6 | CLUT_X >> 4,
                           four ? texpage(PAGE4_X, 0, i % 4 == 0 ? 1 : 0) : texpage(PAGE15_X, 2, 0));
    }
    s->texpage = texpage(PAGE4_X, 0, 0);
    for (int i = 0; i < SPRITES; i++) {
        GpuVertex corner = vertex(random_below(300), random_below(220), random_below(240), random_below(240));
        ops->draw_rect(s, &corner, 16, 16, DRAW_TEXTURED, CLUT_Y << 6 | CLUT_X >> 4);
    }
    for (int i = 0; i < LINES; i++) {
        GpuVertex a = vertex(random_below(320), random_below(240), 0, 0);
        GpuVertex b = vertex(random_below(320), random_below(240), 0, 0);
        ops->draw_line(s, &a, &b, DRAW_GOURAUD);
    }
}

bool bench(int scale, int frames, bool software) {
    RendererInit init = {};
    init.scale = scale;
    init.software = software;
    init.headless = true;
    snprintf(init.driver, sizeof init.driver, "auto");
    if (!gpu_init(nullptr, &init)) {
        fprintf(stderr, "no GPU device: %s\n", SDL_GetError());
        return false;
    }
    gpu_reset();
    gp1_write(0x07000000 | (16 + 240) << 10 | 16);  // 240 lines
    gp1_write(0x08000001);                           // 320 wide, 15-bit
    gp1_write(0x03000000);
    // The device installs the hardware table; the software one is the
    // machine's own, installed by start-up otherwise.
    if (software || !gpu_renderer())
        gpu_set_renderer(&software_renderer);
    const RendererOps* ops = gpu_renderer();
    DrawState s = {};
    s.area_x2 = VRAM_WIDTH - 1;
    s.area_y2 = VRAM_HEIGHT - 1;
    upload_textures(ops, &s);

    for (int i = 0; i < 3; i++) {  // pipelines and buffers settle
        draw_frame(ops, &s);
        present_frame();
    }
    SDL_WaitForGPUIdle(g_render.device);
    DrawStats before = draw_stats;
    uint64_t start = SDL_GetTicksNS();
    for (int i = 0; i < frames; i++) {
        draw_frame(ops, &s);
        present_frame();
    }
    SDL_WaitForGPUIdle(g_render.device);
    double seconds = (double)(SDL_GetTicksNS() - start) * 1e-9;
    int primitives = OPAQUE_TRIANGLES + RTT_ROUNDS * (1 + 2 * RTT_QUADS) + TEXTURED_TRIANGLES + SPRITES + LINES + 1;
    printf("%s renderer, %s, scale %d (%dx%d): %d frames in %.3f s: %.2f frames/s, %.0f primitives/s", ops->name,
           render_driver_name(), g_render.scale, g_render.width, g_render.height, frames, seconds, frames / seconds,
           (double)primitives * frames / seconds);
    if (draw_stats.primitives != before.primitives) {
        double per_frame = 1.0 / frames;
        printf(", %.1f draw calls and %.1f flushes a frame for %.0f primitives\n",
               (double)(draw_stats.draw_calls - before.draw_calls) * per_frame,
               (double)(draw_stats.flushes - before.flushes) * per_frame,
               (double)(draw_stats.primitives - before.primitives) * per_frame);
    } else {
        printf(" (drawn on the host: no draw calls)\n");
    }
    gpu_shutdown();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 30, scale = 0;
    bool software = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--software") == 0)
            software = true;
        else if (strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = atoi(argv[++i]);
        else
            frames = atoi(argv[i]);
    }
    if (frames < 1)
        frames = 1;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    printf("a frame: %d primitives (%d textured semi-transparent triangles), %d render-to-texture rounds\n",
           OPAQUE_TRIANGLES + RTT_ROUNDS * (1 + 2 * RTT_QUADS) + TEXTURED_TRIANGLES + SPRITES + LINES + 1,
           TEXTURED_TRIANGLES, RTT_ROUNDS);
    bool ok = true;
    if (software) {
        ok = bench(1, frames, true);  // the software rasteriser draws at scale 1 only
    } else if (scale > 0) {
        ok = bench(scale, frames, false);
    } else {
        ok = bench(1, frames, software) && bench(4, frames, software);
    }
    SDL_Quit();
    return ok ? 0 : 1;
}
