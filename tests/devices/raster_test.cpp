#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "devices/raster.h"

namespace {

struct RasterFixture : ::testing::Test {
    DrawState s = {};
    const RendererOps& r = software_renderer;
    void SetUp() override {
        memset(vram, 0, sizeof vram);
        gp0_write(0x01000000);  // an empty CLUT cache
        s.area_x2 = 1023;
        s.area_y2 = 511;
    }
    static uint16_t& at(int x, int y) { return vram[y * VRAM_WIDTH + x]; }
    static GpuVertex vertex(int x, int y, uint8_t r = 255, uint8_t g = 0, uint8_t b = 0, uint8_t u = 0, uint8_t v = 0) {
        GpuVertex p = {};
        p.x = x, p.y = y, p.r = r, p.g = g, p.b = b, p.u = u, p.v = v;
        return p;
    }
    std::set<std::pair<int, int>> drawn(int w, int h) {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (at(x, y))
                    out.insert({x, y});
        return out;
    }
};

TEST_F(RasterFixture, TriangleCoverageBothWindings) {
    std::set<std::pair<int, int>> expected;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x + y < 4; x++)
            expected.insert({x, y});
    GpuVertex cw[3] = {vertex(0, 0), vertex(4, 0), vertex(0, 4)};
    r.draw_triangle(&s, cw, 0, 0, 0);
    EXPECT_EQ(drawn(8, 8), expected);
    EXPECT_EQ(at(0, 0), 0x001F);
    memset(vram, 0, sizeof vram);
    GpuVertex ccw[3] = {vertex(0, 0), vertex(0, 4), vertex(4, 0)};
    r.draw_triangle(&s, ccw, 0, 0, 0);
    EXPECT_EQ(drawn(8, 8), expected);
    memset(vram, 0, sizeof vram);
    GpuVertex wide[3] = {vertex(0, 0), vertex(1024, 0), vertex(0, 4)};
    r.draw_triangle(&s, wide, 0, 0, 0);
    EXPECT_TRUE(drawn(1024, 8).empty());
    // The drawing area clips.
    s.area_x1 = 1;
    s.area_y2 = 1;
    r.draw_triangle(&s, cw, 0, 0, 0);
    EXPECT_EQ(drawn(8, 8), (std::set<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}}));
}

TEST_F(RasterFixture, GouraudGradientAndDither) {
    // Red 0 at x = 0 to 128 at x = 16: 16.16 steps of 0x80000 per pixel.
    GpuVertex v[3] = {vertex(0, 0, 0, 0, 0), vertex(16, 0, 128, 0, 0), vertex(0, 16, 0, 0, 0)};
    r.draw_triangle(&s, v, DRAW_GOURAUD, 0, 0);
    for (int x = 0; x < 15; x++)
        EXPECT_EQ(at(x, 0) & 31, (uint16_t)((8 * x) >> 3)) << x;  // red = 8x, reduced to 5 bits
    // Dither applies to gouraud, not to flat.
    s.dither = 1;
    GpuVertex flat[3] = {vertex(0, 0, 104, 104, 104), vertex(8, 0, 104, 104, 104), vertex(0, 8, 104, 104, 104)};
    r.draw_triangle(&s, flat, 0, 0, 0);
    EXPECT_EQ(at(0, 0), 13 | 13 << 5 | 13 << 10);
    r.draw_triangle(&s, flat, DRAW_GOURAUD, 0, 0);
    EXPECT_EQ(at(0, 0), 12 | 12 << 5 | 12 << 10);  // table -4: 100
    EXPECT_EQ(at(1, 0), 13 | 13 << 5 | 13 << 10);  // table 0
    EXPECT_EQ(at(0, 1), 13 | 13 << 5 | 13 << 10);  // table +2: 106
}

// Colours step in 12-bit fixed point, as on the console: red 0 to 61 over
// 100 pixels steps by 2498 / 4096, so pixel 91 holds
// (2048 + 91 * 2498) >> 12 = 55, level 6, where exact steps give 56, level 7.
TEST_F(RasterFixture, GouraudStepsInTwelveFractionBits) {
    GpuVertex v[3] = {vertex(0, 0, 0, 0, 0), vertex(100, 0, 61, 0, 0), vertex(0, 2, 0, 0, 0)};
    r.draw_triangle(&s, v, DRAW_GOURAUD, 0, 0);
    EXPECT_EQ(at(91, 0), 6);
    EXPECT_EQ(at(99, 0), 7);  // (2048 + 99 * 2498) >> 12 = 60
}

TEST_F(RasterFixture, TexelsAndModulation) {
    // A 15-bit texture page at x 512: texels (0, 0x8000, 0x7FFF, 0x03E0).
    uint16_t texels[4] = {0x0000, 0x8000, 0x7FFF, 0x03E0};
    for (int i = 0; i < 4; i++)
        at(512 + i, 0) = texels[i];
    s.texpage = 8 | 2 << 7;  // x 512, 15-bit
    for (int i = 0; i < 4; i++)
        at(i, 10) = 0x1234;
    GpuVertex tl = vertex(0, 10, 128, 128, 128);
    r.draw_rect(&s, &tl, 4, 1, DRAW_TEXTURED, 0);
    EXPECT_EQ(at(0, 10), 0x1234);  // texel 0: transparent
    EXPECT_EQ(at(1, 10), 0x8000);  // black, with the texel's mask bit
    EXPECT_EQ(at(2, 10), 0x7FFF);  // modulated by 128: unchanged
    EXPECT_EQ(at(3, 10), 0x03E0);
    GpuVertex dark = vertex(0, 11, 64, 64, 64);
    r.draw_rect(&s, &dark, 4, 1, DRAW_TEXTURED, 0);
    EXPECT_EQ(at(2, 11), 15 | 15 << 5 | 15 << 10);  // 248 * 64 >> 7 = 124 -> 15
    r.draw_rect(&s, &dark, 4, 1, DRAW_TEXTURED | DRAW_RAW_TEXTURE, 0);
    EXPECT_EQ(at(2, 11), 0x7FFF);  // raw ignores the colour
    // 0x8000 blends when semi-transparent (mode 0 with destination 0x4210).
    at(1, 12) = 0x4210;
    at(2, 12) = 0x4210;
    GpuVertex semi = vertex(0, 12, 128, 128, 128);
    r.draw_rect(&s, &semi, 3, 1, DRAW_TEXTURED | DRAW_SEMI_TRANSPARENT, 0);
    EXPECT_EQ(at(1, 12), 0x8000 | 8 | 8 << 5 | 8 << 10);  // (16 + 0) / 2, mask bit kept
    EXPECT_EQ(at(2, 12), 0x7FFF);                         // texel without bit 15: not blended

    // Palettes: a 4-bit texel index 2 and an 8-bit index 0x81, clut at (0, 100).
    at(2, 100) = 0x1111;
    at(0x81, 100) = 0x2222;
    at(768, 0) = 0x0020;  // 4-bit page x 768: u = 1 -> index (0x0020 >> 4) & 15 = 2
    at(832, 0) = 0x8100;  // 8-bit page x 832: u = 1 -> index 0x81
    GpuVertex p4 = vertex(0, 20, 128, 128, 128, 1, 0);
    s.texpage = 12;  // x 768, 4-bit
    r.draw_rect(&s, &p4, 1, 1, DRAW_TEXTURED | DRAW_RAW_TEXTURE, 100 << 6);
    EXPECT_EQ(at(0, 20), 0x1111);
    s.texpage = 13 | 1 << 7;  // x 832, 8-bit
    r.draw_rect(&s, &p4, 1, 1, DRAW_TEXTURED | DRAW_RAW_TEXTURE, 100 << 6);
    EXPECT_EQ(at(0, 20), 0x2222);
}

// The console draws 4-bit and 8-bit texels from a copy of the palette: it
// is kept while the CLUT word stays the same, also when the palette's VRAM
// is drawn over, and loaded again after GP0(01h), for another CLUT, or for an
// 8-bit primitive after a 4-bit one loaded only 16 entries (the console's dump
// of guest/tests/console/clut_cache.c shows each).
TEST_F(RasterFixture, PalettesComeFromTheClutCache) {
    at(768, 0) = 0x0012;  // 4-bit page x 768, u 0: index 2
    at(832, 0) = 0x0012;  // 8-bit page x 832, u 0: index 0x12
    const uint16_t clut = 100 << 6;  // (0, 100)
    auto draw = [&](int depth, uint16_t clut_word) {
        s.texpage = (uint16_t)(depth == 4 ? 12 : 13 | 1 << 7);
        GpuVertex p = vertex(0, 20, 128, 128, 128);
        r.draw_rect(&s, &p, 1, 1, DRAW_TEXTURED | DRAW_RAW_TEXTURE, clut_word);
        return at(0, 20);
    };
    at(2, 100) = 0x1111;
    at(0x12, 100) = 0x2222;
    EXPECT_EQ(draw(8, clut), 0x2222);
    at(0x12, 100) = 0x3333;
    at(2, 100) = 0x4444;
    EXPECT_EQ(draw(8, clut), 0x2222) << "the palette drawn over: the copy is kept";
    EXPECT_EQ(draw(4, clut), 0x1111) << "a 4-bit primitive after an 8-bit load uses its first 16 entries";
    gp0_write(0x01000000);
    EXPECT_EQ(draw(4, clut), 0x4444) << "GP0(01h) drops the copy";
    at(2, 100) = 0x5555;
    EXPECT_EQ(draw(8, clut), 0x3333) << "a 4-bit load holds 16 entries: 8-bit loads again";
    at(18, 100) = 0x6666;
    EXPECT_EQ(draw(4, clut | 1), 0x6666) << "another CLUT x loads again";
    // 1008 + 0x12 runs past the right edge: column 2 of the same row.
    EXPECT_EQ(draw(8, clut | 63), 0x5555) << "a palette past the right edge wraps in its row";
}

// Texture coordinates step like colours, in 12-bit fixed point from half a
// step: u from 0 to 1 over 79 pixels steps by 4096 / 79 = 51, so pixel 40
// holds (2048 + 40 * 51) >> 12 = 0 and pixel 41 (2048 + 41 * 51) >> 12 = 1;
// exact steps would give pixel 40 u 1 already.
TEST_F(RasterFixture, TextureCoordinatesStepInTwelveFractionBits) {
    at(512, 0) = 0x001F;
    at(513, 0) = 0x03E0;
    GpuVertex v[3] = {vertex(0, 0, 128, 128, 128, 0, 0), vertex(79, 0, 128, 128, 128, 1, 0),
                      vertex(0, 1, 128, 128, 128, 0, 0)};
    r.draw_triangle(&s, v, DRAW_TEXTURED, 0, 8 | 2 << 7);
    for (int x = 0; x < 79; x++)
        EXPECT_EQ(at(x, 0), x <= 40 ? 0x001F : 0x03E0) << x;
    // Down a column: v over 79 rows likewise.
    at(512, 1) = 0x03E0;
    GpuVertex c[3] = {vertex(100, 0, 128, 128, 128, 0, 0), vertex(101, 0, 128, 128, 128, 0, 0),
                      vertex(100, 79, 128, 128, 128, 0, 1)};
    r.draw_triangle(&s, c, DRAW_TEXTURED | DRAW_GOURAUD, 0, 8 | 2 << 7);
    for (int y = 0; y < 79; y++)
        EXPECT_EQ(at(100, y), y <= 40 ? 0x001F : 0x03E0) << y;
}

TEST_F(RasterFixture, BlendModes) {
    struct Case {
        int mode;
        uint16_t dst;
        int src;  // 8-bit colour
        int expected;
    } cases[] = {{0, 16, 64, 12}, {1, 16, 64, 24}, {2, 16, 64, 8}, {3, 16, 64, 18}, {2, 4, 64, 0}, {1, 30, 64, 31}};
    for (const Case& c : cases) {
        at(0, 0) = (uint16_t)(c.dst | c.dst << 5 | c.dst << 10);
        s.texpage = (uint16_t)(c.mode << 5);
        GpuVertex v = vertex(0, 0, (uint8_t)c.src, (uint8_t)c.src, (uint8_t)c.src);
        r.draw_rect(&s, &v, 1, 1, DRAW_SEMI_TRANSPARENT, 0);
        EXPECT_EQ(at(0, 0), c.expected | c.expected << 5 | c.expected << 10) << "mode " << c.mode;
    }
}

// The minor axis rounds to the nearest pixel; ties (worked by hand here)
// go left on mostly vertical lines, down on mostly horizontal lines falling
// to the right and up on those rising, whichever end the line starts from.
TEST_F(RasterFixture, LineStepsAndTies) {
    using Pixels = std::set<std::pair<int, int>>;
    struct Case {
        int x0, y0, x1, y1;
        Pixels pixels;
    } cases[] = {
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},  // y 0, 0.25, 0.5, 0.75, 1
        {4, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {0, 1, 4, 0, {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}}},  // rising: the tie goes up
        {4, 0, 0, 1, {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},  // x 0, 0.25, 0.5, 0.75, 1
        {1, 4, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},
        {1, 0, 0, 4, {{1, 0}, {1, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {2, 2, 2, 2, {{2, 2}}},
    };
    for (const Case& c : cases) {
        memset(vram, 0, sizeof vram);
        GpuVertex a = vertex(c.x0, c.y0), b = vertex(c.x1, c.y1);
        r.draw_line(&s, &a, &b, 0);
        EXPECT_EQ(drawn(8, 8), c.pixels) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
}

// With dithering on the console dithers flat lines too.
TEST_F(RasterFixture, FlatLinesDither) {
    GpuVertex a = vertex(0, 10, 104, 104, 104), b = vertex(3, 10, 104, 104, 104);
    r.draw_line(&s, &a, &b, 0);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(at(x, 10) & 31, 13) << x;
    s.dither = 1;
    r.draw_line(&s, &a, &b, 0);
    const int row2[4] = {101 >> 3, 105 >> 3, 100 >> 3, 104 >> 3};  // table row 2: -3, 1, -4, 0
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(at(x, 10) & 31, row2[x]) << x;
}

TEST_F(RasterFixture, LinesFillsAndTransfers) {
    GpuVertex a = vertex(0, 0), b = vertex(3, 1);
    r.draw_line(&s, &a, &b, 0);
    EXPECT_EQ(drawn(8, 4), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    // Gouraud: c0 + i * (c1 - c0) / steps, in 12-bit fixed point rounded to nearest.
    GpuVertex c = vertex(0, 5, 0, 0, 0), d = vertex(3, 5, 240, 0, 0);
    r.draw_line(&s, &c, &d, DRAW_GOURAUD);
    EXPECT_EQ(at(1, 5), 10);
    EXPECT_EQ(at(3, 5), 30);

    r.fill_rect(1020, 10, 16, 2, 0xFFFF);
    EXPECT_EQ(at(1023, 10), 0x7FFF);
    EXPECT_EQ(at(11, 11), 0x7FFF);
    EXPECT_EQ(at(12, 11), 0);

    // Mask check and set on VRAM writes.
    at(100, 30) = 0x8001;
    uint16_t px[2] = {0x1234, 0x5678};
    s.check_mask = 1;
    r.vram_write(&s, 100, 30, 2, 1, px);
    EXPECT_EQ(at(100, 30), 0x8001);
    EXPECT_EQ(at(101, 30), 0x5678);
    s.check_mask = 0;
    s.set_mask = 1;
    r.vram_write(&s, 1023, 30, 2, 1, px);  // wraps
    EXPECT_EQ(at(1023, 30), 0x9234);
    EXPECT_EQ(at(0, 30), 0xD678);
    s.set_mask = 0;

    // A copy that overlaps within its row goes through a row buffer.
    for (int i = 0; i < 4; i++)
        at(200 + i, 40) = (uint16_t)(i + 1);
    r.vram_copy(&s, 200, 40, 201, 40, 4, 1);
    EXPECT_EQ(at(200, 40), 1);
    EXPECT_EQ(at(201, 40), 1);
    EXPECT_EQ(at(204, 40), 4);

    // Flipped in x, a rectangle reads texels at u + 1, u, u - 1, ... (the
    // console's dump of flipped sprites); flipped in y at v, v - 1, ...
    for (int i = 0; i < 8; i++)
        at(512 + i, 0) = (uint16_t)(0x100 + i);
    for (int j = 0; j < 8; j++)
        at(512, j) = (uint16_t)(0x200 + j);
    s.texpage = 8 | 2 << 7;
    s.rect_flip_x = 1;
    GpuVertex t = vertex(300, 50, 128, 128, 128, 5, 0);
    r.draw_rect(&s, &t, 3, 1, DRAW_TEXTURED | DRAW_RAW_TEXTURE, 0);
    EXPECT_EQ(at(300, 50), 0x106);
    EXPECT_EQ(at(301, 50), 0x105);
    EXPECT_EQ(at(302, 50), 0x104);
    s.rect_flip_x = 0;
    s.rect_flip_y = 1;
    GpuVertex tv = vertex(310, 50, 128, 128, 128, 0, 5);
    r.draw_rect(&s, &tv, 1, 3, DRAW_TEXTURED | DRAW_RAW_TEXTURE, 0);
    EXPECT_EQ(at(310, 50), 0x205);
    EXPECT_EQ(at(310, 51), 0x204);
    EXPECT_EQ(at(310, 52), 0x203);
}

// A triangle drawn whole must match the same triangle drawn one pixel at a
// time (the drawing area shrunk to each pixel in turn, in row order), over
// noisy vram: wide spans take a faster path that must not change a bit,
// also where the triangle draws over its own texels or its palette's pixels.
TEST_F(RasterFixture, WideSpansMatchPixelByPixel) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint16_t texpage;  // page x in bits 0-3, semi mode 5-6, depth 7-8
        uint16_t clut;
        bool dither, set_mask, check_mask;
        uint8_t texwin[4];
        int x0, y0;  // the triangle's corner
    } cases[] = {
        {"4-bit lit dithered", DRAW_TEXTURED | DRAW_GOURAUD, 12, 300 << 6 | 2, true, false, false, {}, 40, 60},
        {"untextured semi 0", DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT, 0 << 5, 0, true, false, false, {}, 40, 60},
        {"untextured semi 1", DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT, 1 << 5, 0, true, false, false, {}, 41, 61},
        {"untextured semi 2", DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT, 2 << 5, 0, false, true, true, {}, 42, 62},
        {"untextured semi 3", DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT, 3 << 5, 0, true, false, false, {}, 43, 63},
        {"8-bit raw semi 1", DRAW_TEXTURED | DRAW_RAW_TEXTURE | DRAW_SEMI_TRANSPARENT, 13 | 1 << 5 | 1 << 7,
         301 << 6 | 5, false, false, true, {}, 40, 60},
        {"15-bit lit semi 3 masked", DRAW_TEXTURED | DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT, 9 | 3 << 5 | 2 << 7, 0,
         true, true, true, {}, 40, 60},
        {"4-bit flat windowed", DRAW_TEXTURED, 14 | 1 << 5, 302 << 6, false, false, false, {3, 2, 1, 1}, 40, 60},
        {"15-bit over its own texels", DRAW_TEXTURED | DRAW_RAW_TEXTURE, 0 | 2 << 7, 0, false, false, false, {},
         3, 2},
        {"4-bit over its own clut", DRAW_TEXTURED | DRAW_GOURAUD, 12, 70 << 6 | 3, true, false, false, {}, 40, 60},
        {"at the far corner of vram", DRAW_TEXTURED | DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT, 12 | 2 << 5,
         300 << 6 | 2, true, false, false, {}, 950, 487},
    };
    for (const Case& c : cases) {
        uint32_t seed = 12345;
        for (uint16_t& px : vram) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            px = seed % 7 == 0 ? 0 : (uint16_t)seed;  // some transparent texels
        }
        s = {};
        s.dither = c.dither, s.set_mask = c.set_mask, s.check_mask = c.check_mask;
        memcpy(s.texwin, c.texwin, sizeof s.texwin);
        // Colours and texture coordinates that vary across and down, some
        // bright enough to saturate once modulated.
        GpuVertex v[3] = {vertex(c.x0, c.y0, 250, 10, 130, 0, 0), vertex(c.x0 + 73, c.y0 + 5, 20, 255, 200, 90, 17),
                          vertex(c.x0 + 9, c.y0 + 24, 128, 60, 255, 30, 100)};
        if (c.x0 < 8)  // each pixel copies the one drawn two to its left
            for (GpuVertex& p : v)
                p.u = (uint8_t)(p.x - 2), p.v = (uint8_t)p.y;
        std::vector<uint16_t> before(vram, vram + VRAM_WIDTH * VRAM_HEIGHT);
        s.area_x2 = 1023, s.area_y2 = 511;
        r.draw_triangle(&s, v, c.flags, c.clut, c.texpage);
        std::vector<uint16_t> whole(vram, vram + VRAM_WIDTH * VRAM_HEIGHT);
        memcpy(vram, before.data(), sizeof vram);
        for (int y = c.y0; y <= c.y0 + 24; y++)
            for (int x = c.x0; x <= c.x0 + 73; x++) {
                s.area_x1 = s.area_x2 = x, s.area_y1 = s.area_y2 = y;
                r.draw_triangle(&s, v, c.flags, c.clut, c.texpage);
            }
        int changed = 0, differ = 0;
        for (int i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++) {
            changed += whole[i] != before[i];
            if (whole[i] != vram[i] && differ++ == 0)
                ADD_FAILURE() << c.name << ": first difference at x " << i % VRAM_WIDTH << " y " << i / VRAM_WIDTH;
        }
        EXPECT_EQ(differ, 0) << c.name;
        EXPECT_GT(changed, 300) << c.name;
    }
}

}  // namespace
