// bench_raster: pixels per second of the software rasteriser for a fixed
// mix of primitives.
//   bench_raster [SECONDS_PER_KIND]   (default 0.5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/raster.h"

// Measures the software rasteriser's fill rate by drawing squares, each as two triangles, into
// VRAM. Each entry of the kinds table runs under its own draw state until the time is up, and
// pixels are counted from the square's size, not read back. VRAM is filled once, so what one kind
// draws stays there for the next.
struct Kind {
    const char* name;
    uint32_t flags;
    uint16_t texpage;  // depth in bits 7-8, semi mode in 5-6
    bool dither;
    int size;          // triangle legs in pixels
};

static GpuVertex vertex(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t u, uint8_t v) {
    GpuVertex p = {};
    p.x = x, p.y = y, p.r = r, p.g = g, p.b = b, p.u = u, p.v = v;
    return p;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 0.5;
    for (int i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
        vram[i] = (uint16_t)(i * 2654435761u >> 16) | 1;  // non-zero texels everywhere
    // A small square covers 256 pixels and a large one 40,000, so comparing them separates the
    // cost of setting up a triangle from that of filling it.
    const Kind kinds[] = {
        {"flat small", 0, 0, false, 16},
        {"flat large", 0, 0, false, 200},
        {"gouraud large dithered", DRAW_GOURAUD, 0, true, 200},
        {"textured 4-bit large", DRAW_TEXTURED, 0 << 7, false, 200},
        {"textured 8-bit large", DRAW_TEXTURED, 1 << 7, false, 200},
        {"textured 15-bit large", DRAW_TEXTURED, 2 << 7, false, 200},
        {"textured 4-bit small", DRAW_TEXTURED, 0 << 7, false, 16},
        {"textured gouraud dithered", DRAW_TEXTURED | DRAW_GOURAUD, 0 << 7, true, 200},
        {"semi-transparent textured", DRAW_TEXTURED | DRAW_SEMI_TRANSPARENT, 0 << 7 | 1 << 5, false, 200},
    };
    for (const Kind& k : kinds) {
        DrawState s = {};
        s.area_x2 = 1023;
        s.area_y2 = 511;
        s.dither = k.dither;
        // Two triangles of a square fill size * size pixels.
        long pixels = 0, drawn = 0;
        auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        while (elapsed < seconds) {
            for (int n = 0; n < 64; n++) {
                // The modulus keeps the whole square inside 640 x 480: for size 200 and drawn 10,
                // x is 370 % 440 = 370 and y is 530 % 280 = 250.
                int x = (int)((drawn * 37) % (640 - k.size)), y = (int)((drawn * 53) % (480 - k.size));
                GpuVertex q[4] = {vertex(x, y, 200, 100, 50, 0, 0), vertex(x + k.size, y, 60, 160, 90, 255, 0),
                                  vertex(x, y + k.size, 120, 40, 220, 0, 255),
                                  vertex(x + k.size, y + k.size, 90, 90, 90, 255, 255)};
                // CLUT 0x4000 means x 0, row 256 (row << 6 | x >> 4); page 9 starts at x 576 (9 *
                // 64).
                software_renderer.draw_triangle(&s, q, k.flags, 0x4000, (uint16_t)(k.texpage | 9));
                software_renderer.draw_triangle(&s, q + 1, k.flags, 0x4000, (uint16_t)(k.texpage | 9));
                pixels += (long)k.size * k.size;
                drawn++;
            }
            // Reading the clock once per 64 squares keeps its cost small; the rate divides by the
            // time really elapsed, so running past the limit does not skew it.
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        printf("%-28s %7.1f million pixels per second\n", k.name, (double)pixels / elapsed / 1e6);
    }
    return 0;
}
