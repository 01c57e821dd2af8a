#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "devices/gpu.h"
#include "render/draw.h"
#include "render/hardware.h"
#include "render/replace.h"
#include "render/replace_internal.h"
#include "support/lavapipe.h"
#include "support/png_read.h"
#include "support/process.h"
#include "support/windowed.h"
#include "support/format.h"

// Texture replacement's rules against a renderer that records what it is
// asked to draw, and images that are recorded instead of uploaded.
namespace {

struct MadeImage {
    int32_t width, height;
    std::vector<uint8_t> pixels;
};
std::vector<MadeImage> made;

int record_image(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    MadeImage m{width, height, {}};
    for (int32_t y = 0; y < height; y++)
        m.pixels.insert(m.pixels.end(), pixels + y * pitch, pixels + y * pitch + width * 4);
    made.push_back(m);
    return (int)made.size() - 1;
}

std::vector<std::string> calls;

void record_replacement(const DrawState*, int32_t image, const float p[4][2], const float t[4][2], uint32_t flags,
                        const uint8_t c[4]) {
    std::string s = fmt("image %d f%X rgba %d %d %d %d", image, flags, c[0], c[1], c[2], c[3]);
    for (int i = 0; i < 4; i++)
        s += fmt(" (%g,%g %g,%g)", p[i][0], p[i][1], t[i][0], t[i][1]);
    calls.push_back(s);
}

RendererOps ops_with(const char* name, decltype(RendererOps::draw_replacement) draw) {
    RendererOps ops = {};
    ops.name = name;
    ops.draw_replacement = draw;
    return ops;
}
const RendererOps recorder = ops_with("recorder", record_replacement);
const RendererOps without_images = ops_with("plain", nullptr);

// An RGBA PNG written by libpng, an encoder independent of ours.
void write_rgba_png(const std::string& path, int width, int height, const uint8_t rgba[4]) {
    std::vector<uint8_t> pixels((size_t)width * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        memcpy(&pixels[i], rgba, 4);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << path;
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Whether a warning line of the "textures" channel holds the text.
bool warned(const std::string& log, const std::string& text) {
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t line = log.rfind('\n', at);
        if (log.compare(line == std::string::npos ? 0 : line + 1, 13, "[W textures] ") == 0)
            return true;
    }
    return false;
}

// A quad as the GPU offers it: top-left, top-right, bottom-left,
// bottom-right, with one colour.
struct Quad {
    int x0, y0, x1, y1;
    int u0, v0, u1, v1;
    uint8_t colour;
};

void quad_vertices(const Quad& q, GpuVertex v[4]) {
    memset(v, 0, 4 * sizeof(GpuVertex));
    const int xs[4] = {q.x0, q.x1, q.x0, q.x1}, ys[4] = {q.y0, q.y0, q.y1, q.y1};
    const int us[4] = {q.u0, q.u1, q.u0, q.u1}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
    for (int i = 0; i < 4; i++) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].u = (uint8_t)us[i];
        v[i].v = (uint8_t)vs[i];
        v[i].r = v[i].g = v[i].b = q.colour;
    }
}

// The pack of the cases below. Pages: the font's 4-bit page at x 704 with
// its CLUT at (640, 257): page 11, CLUT 640 / 16 | 257 << 6 = 0x4068; a
// 15-bit page at x 768: 12 | 2 << 7 = 0x10C; an 8-bit page at (832, 256):
// 13 | 1 << 4 | 1 << 7 = 0x9D with CLUT (0, 480) = 480 << 6 = 0x7800; a
// 15-bit page at x 896 for the fill strip: 14 | 0x100 = 0x10E.
const char* const pack =
    "# the demo's font\n"
    "[font]\n"
    "image = font.png\n"
    "source = 704 0 4 640 257 0 0 128 32\n"
    "[backdrop]\n"
    "image = wide.png\n"
    "source = 768 0 16 0 0 0 0 64 64\n"
    "[logo]\n"
    "image = logo.png\n"
    "screen = 10 20 100 50\n"
    "source = 832 256 8 0 480 0 0 32 32\n"
    "[strip]\n"
    "image = strip.png\n"
    "fill = 100 40\n"
    "source = 896 0 16 0 0 0 0 256 256\n";

class Replacement : public ::testing::Test {
protected:
    std::string dir;
    DrawState state = {};

    void SetUp() override {
        char tmpl[] = "/tmp/replace_testXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        made.clear();
        calls.clear();
        replacements_clear();
        replacement_set_texture_maker(record_image);
        gpu_set_renderer(&recorder);
        g_runtime.hd_textures = true;
        state.area_x1 = 0;
        state.area_y1 = 240;
        state.area_x2 = 319;
        state.area_y2 = 479;
        const uint8_t white[4] = {255, 255, 255, 255};
        write_rgba_png(dir + "/font.png", 64, 32, white);   // aspect 2
        write_rgba_png(dir + "/wide.png", 32, 16, white);   // aspect 2
        write_rgba_png(dir + "/logo.png", 16, 16, white);   // aspect 1
        write_rgba_png(dir + "/strip.png", 64, 16, white);  // aspect 4
    }
    void TearDown() override {
        replacements_clear();
        replacement_set_texture_maker(nullptr);
        gpu_set_renderer(nullptr);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void load(const std::string& text) {
        write_file(dir + "/replacements.ini", text);
        load_replacements(dir.c_str());
    }
    bool offer(const Quad& q, uint16_t texpage, uint16_t clut, uint32_t flags = DRAW_TEXTURED) {
        GpuVertex v[4];
        quad_vertices(q, v);
        return replacement_match(&state, v, texpage, clut, flags);
    }
};

TEST_F(Replacement, RulesAgainstQuads) {
    load(pack);
    ASSERT_EQ(replacement_rule_count(), 4);
    ASSERT_EQ(made.size(), 4u);
    struct Case {
        const char* what;
        Quad quad;
        uint16_t texpage, clut;
        uint32_t flags;
        const char* expected;  // the recorded call, or "" for no match
    } cases[] = {
        // Quad mode: corners as given, texture coordinates across the
        // rule's rectangle ((8 - 0) / 128 ...), colour 128 doubled to 255.
        {"4-bit rule, its own CLUT", {8, 248, 16, 256, 8, 0, 16, 8, 128}, 0x0B, 0x4068, DRAW_TEXTURED,
         "image 0 f2 rgba 255 255 255 255 (8,248 0.0625,0) (16,248 0.125,0) (8,256 0.0625,0.25) (16,256 0.125,0.25)"},
        {"4-bit rule, another CLUT", {8, 248, 16, 256, 8, 0, 16, 8, 128}, 0x0B, 0x4069, DRAW_TEXTURED, ""},
        {"4-bit rule, the page's semi-transparency bits do not count", {8, 248, 16, 256, 8, 0, 16, 8, 128},
         0x0B | 0x60, 0x4068, DRAW_TEXTURED,
         "image 0 f2 rgba 255 255 255 255 (8,248 0.0625,0) (16,248 0.125,0) (8,256 0.0625,0.25) (16,256 0.125,0.25)"},
        {"4-bit rule on an 8-bit page", {8, 248, 16, 256, 8, 0, 16, 8, 128}, 0x8B, 0x4068, DRAW_TEXTURED, ""},
        {"15-bit rule, any CLUT", {0, 240, 16, 256, 16, 16, 32, 32, 128}, 0x10C, 0x1234, DRAW_TEXTURED,
         "image 1 f2 rgba 255 255 255 255 (0,240 0.25,0.25) (16,240 0.5,0.25) (0,256 0.25,0.5) (16,256 0.5,0.5)"},
        {"u reaches u + w exactly", {0, 240, 8, 248, 56, 0, 64, 8, 128}, 0x10C, 0, DRAW_TEXTURED,
         "image 1 f2 rgba 255 255 255 255 (0,240 0.875,0) (8,240 1,0) (0,248 0.875,0.125) (8,248 1,0.125)"},
        {"u one texel past u + w", {0, 240, 8, 248, 57, 0, 65, 8, 128}, 0x10C, 0, DRAW_TEXTURED, ""},
        {"v one texel past v + h", {0, 240, 8, 248, 0, 57, 8, 65, 128}, 0x10C, 0, DRAW_TEXTURED, ""},
        // Colour: c * 255 >> 7 capped at 255; white when raw.
        {"half brightness", {8, 248, 16, 256, 8, 0, 16, 8, 64}, 0x0B, 0x4068, DRAW_TEXTURED,
         "image 0 f2 rgba 127 127 127 255 (8,248 0.0625,0) (16,248 0.125,0) (8,256 0.0625,0.25) (16,256 0.125,0.25)"},
        {"raw texture", {8, 248, 16, 256, 8, 0, 16, 8, 64}, 0x0B, 0x4068, DRAW_TEXTURED | DRAW_RAW_TEXTURE,
         "image 0 fA rgba 255 255 255 255 (8,248 0.0625,0) (16,248 0.125,0) (8,256 0.0625,0.25) (16,256 0.125,0.25)"},
        // Fill mode: only quads whose vertical centre, less area_y1, lies in
        // rows 100 to 139. Strip at 4/3: t = (4/3) / (40 x 4 / 240) = 2,
        // u from 0.5 - 384 / 368 to 0.5 + 352 / 368; intensity 64 x 255 / 128 = 127.
        {"fill, centre above the rows", {0, 330, 16, 338, 0, 0, 16, 8, 64}, 0x10E, 0, DRAW_TEXTURED, ""},
        {"fill, centre on its last row", {0, 375, 16, 383, 0, 0, 16, 8, 64}, 0x10E, 0, DRAW_TEXTURED,
         "image 3 f2 rgba 127 127 127 255 (0,340 -0.543478,0) (368,340 1.45652,0) (0,380 -0.543478,1) "
         "(368,380 1.45652,1)"},
        {"fill, centre below the rows", {0, 376, 16, 384, 0, 0, 16, 8, 64}, 0x10E, 0, DRAW_TEXTURED, ""},
        {"fill, v running upwards turns the image", {0, 360, 16, 368, 0, 8, 16, 0, 64}, 0x10E, 0, DRAW_TEXTURED,
         "image 3 f2 rgba 127 127 127 255 (0,340 -0.543478,1) (368,340 1.45652,1) (0,380 -0.543478,0) "
         "(368,380 1.45652,0)"},
        // Screen mode: the whole image at (10, 20) of the drawing area,
        // faded by alpha: 255 at vertex colour 128.
        {"screen", {50, 300, 82, 332, 0, 0, 32, 32, 128}, 0x9D, 0x7800, DRAW_TEXTURED,
         "image 2 f2 rgba 255 255 255 255 (10,260 0,0) (110,260 1,0) (10,310 0,1) (110,310 1,1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        replacement_frame();
        replacement_frame();  // nothing kept from an earlier case
        const bool taken = offer(c.quad, c.texpage, c.clut, c.flags);
        EXPECT_EQ(taken, c.expected[0] != 0);
        if (c.expected[0]) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], c.expected);
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(Replacement, ScreenEntryDrawnOncePerFrameWithKeptBrightness) {
    load(pack);
    const Quad logo = {50, 300, 82, 332, 0, 0, 32, 32, 64};
    const Quad brighter = {90, 300, 122, 332, 0, 0, 32, 32, 128};
    // Many quads of the logo in one frame: one image, every quad taken.
    EXPECT_TRUE(offer(logo, 0x9D, 0x7800));
    EXPECT_TRUE(offer(brighter, 0x9D, 0x7800));
    EXPECT_TRUE(offer(logo, 0x9D, 0x7800));
    ASSERT_EQ(calls.size(), 1u);
    // First frame: nothing kept, so this frame's brightness (64 -> alpha 127).
    EXPECT_NE(calls[0].find("rgba 255 255 255 127 "), std::string::npos) << calls[0];
    // Next frame: the last frame's brightest, 128, though this quad is at 64.
    replacement_frame();
    calls.clear();
    EXPECT_TRUE(offer(logo, 0x9D, 0x7800));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("rgba 255 255 255 255 "), std::string::npos) << calls[0];
}

TEST_F(Replacement, SwitchedOffAtOnceAndBackWithoutReloading) {
    load(pack);
    const Quad glyph = {8, 248, 16, 256, 8, 0, 16, 8, 128};
    EXPECT_TRUE(offer(glyph, 0x0B, 0x4068));
    g_runtime.hd_textures = false;
    EXPECT_FALSE(offer(glyph, 0x0B, 0x4068));
    g_runtime.hd_textures = true;
    EXPECT_TRUE(offer(glyph, 0x0B, 0x4068));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(made.size(), 4u);
    // A renderer that cannot draw images (the software rasteriser) takes none.
    gpu_set_renderer(&without_images);
    EXPECT_FALSE(offer(glyph, 0x0B, 0x4068));
}

TEST_F(Replacement, ParserLines) {
    const std::string good = "source = 704 0 4 640 257 0 0 128 32";
    struct Case {
        const char* what;
        std::string text;
        int rules;
        const char* warning;  // a piece of the warning, or "" for none
    } cases[] = {
        {"comments and lines without =", "[a]\nimage = font.png\n# source = 768 0 16 0 0 0 0 8 8\n"
                                         "; source = 768 0 16 0 0 0 0 8 8\nsource 768 0 16 0 0 0 0 8 8\n" + good + "\n",
         1, ""},
        {"blanks, tabs and CRLF around key and value", "[a]\r\n  image\t=  font.png \r\n\t source =\t704 0 4 640 257 0 0 128 32\t\r\n",
         1, ""},
        {"unknown keys", "[a]\nimage = font.png\ncolour = 1 2 3\n" + good + "\n", 1, ""},
        {"a [ line without its bracket clears the image", "[a]\nimage = font.png\n[b\n" + good + "\n", 0,
         "line 4: source before any image"},
        {"two rules of one section share its entry", "[a]\nimage = font.png\n" + good + "\n" + good + "\n", 2, ""},
        {"incomplete source", "[a]\nimage = font.png\nsource = 704 0 4 640 257 0 0 128\n", 0, "line 3: source"},
        {"source with more after it", "[a]\nimage = font.png\n" + good + " 9\n", 0, "line 3: source"},
        {"source not a number", "[a]\nimage = font.png\nsource = 704 0 4 640 257 0 0 128 3x\n", 0, "line 3: source"},
        {"page x beyond VRAM", "[a]\nimage = font.png\nsource = 1024 0 4 640 257 0 0 128 32\n", 0, "line 3: source"},
        {"CLUT y beyond VRAM", "[a]\nimage = font.png\nsource = 704 0 4 640 512 0 0 128 32\n", 0, "line 3: source"},
        {"u beyond the page", "[a]\nimage = font.png\nsource = 704 0 4 640 257 256 0 1 32\n", 0, "line 3: source"},
        {"width 0", "[a]\nimage = font.png\nsource = 704 0 4 640 257 0 0 0 32\n", 0, "line 3: source"},
        {"a number past 32 bits", "[a]\nimage = font.png\nsource = 704 0 4 640 257 0 0 99999999999 32\n", 0,
         "line 3: source"},
        {"width 256 is the whole page", "[a]\nimage = font.png\nsource = 704 0 4 640 257 0 0 256 256\n", 1, ""},
        // The rest of a line past 511 characters is not a line of its own.
        {"over-long comment hiding a source", "[a]\nimage = font.png\n#" + std::string(510, 'x') + good + "\n", 0,
         "line 3: longer than 511"},
        {"line of exactly 511 characters", "[a]\nimage = font.png\n" + good + std::string(511 - good.size(), ' ') + "\n",
         1, ""},
        {"missing image", "[a]\nimage = none.png\n" + good + "\n", 0, "none.png"},
        {"bad screen", "[a]\nimage = font.png\nscreen = 1 2 3\n" + good + "\n", 1, "line 3: screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replacements_clear();
        write_file(dir + "/replacements.ini", c.text);
        ::testing::internal::CaptureStderr();
        load_replacements(dir.c_str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(replacement_rule_count(), c.rules);
        if (c.warning[0])
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("[W"), std::string::npos) << log;
        EXPECT_NE(log.find("loaded " + dir), std::string::npos) << log;
    }
}

TEST_F(Replacement, RuleFields) {
    load("[a]\nimage = font.png\n"
         "source = 704 0 4 640 257 1 2 3 4\n"
         "source = 832 256 8 0 480 0 0 32 32\n"
         "source = 960 256 24 16 1 0 0 8 8\n"
         "source = 127 300 15 33 0 0 0 8 8\n");
    struct Expected {
        uint16_t page, clut;
        bool any;
        int u, v, w, h;
    } expected[] = {
        {11, 40 | 257 << 6, false, 1, 2, 3, 4},
        {13 | 1 << 4 | 1 << 7, 480 << 6, false, 0, 0, 32, 32},
        {15 | 1 << 4 | 2 << 7, 1 | 1 << 6, true, 0, 0, 8, 8},
        // Positions are divided down to their page and CLUT steps.
        {1 | 1 << 4 | 2 << 7, 2, true, 0, 0, 8, 8},
    };
    ASSERT_EQ(replacement_rule_count(), 4);
    ASSERT_EQ(replacement_entry_count(), 1);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const ReplacementRule* r = replacement_rule(i);
        EXPECT_EQ(r->entry, 0);
        EXPECT_EQ(r->page, expected[i].page);
        EXPECT_EQ(r->clut, expected[i].clut);
        EXPECT_EQ(r->any_clut, expected[i].any);
        EXPECT_EQ(r->u, expected[i].u);
        EXPECT_EQ(r->v, expected[i].v);
        EXPECT_EQ(r->w, expected[i].w);
        EXPECT_EQ(r->h, expected[i].h);
    }
    const ReplacementEntry* e = replacement_entry(0);
    EXPECT_EQ(e->mode, REPLACE_QUAD);
    EXPECT_FLOAT_EQ(e->aspect, 2.0f);
}

TEST_F(Replacement, LimitsAndTheImageCache) {
    // 70 sections of one image: loaded once, 64 entries; 600 rules: 512.
    std::string text;
    for (int s = 0; s < 70; s++) {
        text += "[s]\nimage = font.png\n";
        for (int r = 0; r < 9; r++)
            text += "source = 768 0 16 0 0 0 0 8 8\n";
    }
    load(text);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(replacement_entry_count(), 64);
    EXPECT_EQ(replacement_rule_count(), 512);
}

TEST_F(Replacement, ImagesPremultipliedAndCapped) {
    const uint8_t half[4] = {200, 100, 50, 128};
    write_rgba_png(dir + "/half.png", 3, 2, half);
    const uint8_t white[4] = {255, 255, 255, 255};
    write_rgba_png(dir + "/widest.png", REPLACEMENT_MAX_SIDE, 1, white);
    write_rgba_png(dir + "/too_wide.png", REPLACEMENT_MAX_SIDE + 1, 1, white);
    write_rgba_png(dir + "/too_tall.png", 1, REPLACEMENT_MAX_SIDE + 1, white);
    ::testing::internal::CaptureStderr();
    load("[a]\nimage = half.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[b]\nimage = widest.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[c]\nimage = too_wide.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[d]\nimage = too_tall.png\nsource = 768 0 16 0 0 0 0 8 8\n");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(made.size(), 2u);
    // c x a / 255: 200 x 128 / 255 = 100, 100 -> 50, 50 -> 25.
    EXPECT_EQ(made[0].width, 3);
    EXPECT_EQ(made[0].height, 2);
    for (size_t i = 0; i < made[0].pixels.size(); i += 4) {
        EXPECT_EQ(made[0].pixels[i], 100);
        EXPECT_EQ(made[0].pixels[i + 1], 50);
        EXPECT_EQ(made[0].pixels[i + 2], 25);
        EXPECT_EQ(made[0].pixels[i + 3], 128);
    }
    EXPECT_EQ(made[1].width, REPLACEMENT_MAX_SIDE);
    EXPECT_EQ(replacement_rule_count(), 2);
    EXPECT_NE(log.find("too_wide.png: image is 8193x1, more than 8192 pixels a side"), std::string::npos) << log;
    EXPECT_NE(log.find("too_tall.png: image is 1x8193"), std::string::npos) << log;
}

TEST_F(Replacement, HugeHeaderRefusedBeforeDecoding) {
    // A PNG signature and IHDR claiming 100000 x 100000: refused by its
    // header, named in the warning; nothing is made.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 29);
    ::testing::internal::CaptureStderr();
    float aspect = 0;
    EXPECT_EQ(replacement_image_from_memory(png.data(), png.size(), "huge.png", &aspect), -1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("huge.png: image is 100000x100000"), std::string::npos) << log;
    EXPECT_TRUE(made.empty());
}

// Packs built to hurt: each section names one hostile image; the loader
// must refuse it before reading or decoding it, say so naming the image, and
// still load the good image of the same pack.
TEST_F(Replacement, HostilePacksAreRefusedAndTheRestLoads) {
    const std::string pack = dir + "/pack";
    ASSERT_EQ(mkdir(pack.c_str(), 0755), 0);
    const uint8_t white[4] = {255, 255, 255, 255};
    write_rgba_png(pack + "/good.png", 4, 2, white);
    write_rgba_png(dir + "/outside.png", 4, 4, white);  // beside the pack, not in it
    std::string png = read_file(pack + "/good.png");
    ASSERT_GT(png.size(), 33u);
    auto chunk = [](const char* type, const std::string& data) {
        std::string c;
        for (int shift = 24; shift >= 0; shift -= 8)
            c.push_back((char)(data.size() >> shift));
        const std::string body = type + data;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), (uInt)body.size());
        c += body;
        for (int shift = 24; shift >= 0; shift -= 8)
            c.push_back((char)(crc >> shift));
        return c;
    };
    // A 1 x 1 RGBA image (5 bytes of image data: a filter byte and a pixel)
    // whose IDAT, compressed by zlib, unpacks to `raw` bytes.
    auto one_pixel = [&](size_t raw) {
        std::string pixels(raw, '\0');
        uLongf packed_size = compressBound((uLong)raw);
        std::string packed(packed_size, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(pixels.data()), (uLong)raw, 9);
        packed.resize(packed_size);
        return png.substr(0, 8) + chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13)) +
               chunk("IDAT", packed) + chunk("IEND", "");
    };
    auto sparse = [](const std::string& path, uint64_t size) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(ftruncate(fileno(f), (off_t)size), 0);
        fclose(f);
    };
    struct Case {
        const char* what;
        std::function<void()> make;  // puts the hostile file in place
        const char* image;           // what the section names
        std::string warning;         // a piece of the warning
    } cases[] = {
        {"an image file past the size cap, sparse so the test costs no disk",
         [&] { sparse(pack + "/big.png", REPLACEMENT_MAX_FILE + 1); }, "big.png",
         pack + "/big.png: larger than 128 MiB, refused"},
        {"a FIFO named like an image", [&] { ASSERT_EQ(mkfifo((pack + "/fifo.png").c_str(), 0644), 0); },
         "fifo.png", pack + "/fifo.png: it is not a regular file"},
        {"a folder named like an image", [&] { ASSERT_EQ(mkdir((pack + "/dir.png").c_str(), 0755), 0); },
         "dir.png", pack + "/dir.png: it is not a regular file"},
        {"a name through ..", [] {}, "../outside.png", pack + "/../outside.png: the name leaves the pack's folder"},
        {"a .. step further in", [] {}, "sub/../../outside.png", "the name leaves the pack's folder"},
        {"a .. step with the other separator", [] {}, "..\\outside.png", "the name leaves the pack's folder"},
        {"an absolute path", [] {}, nullptr, "the name leaves the pack's folder"},
        {"a link that resolves outside",
         [&] { ASSERT_EQ(symlink((dir + "/outside.png").c_str(), (pack + "/link.png").c_str()), 0); }, "link.png",
         pack + "/link.png: a link to " + dir + "/outside.png, outside the pack's folder"},
        {"a linked folder that resolves outside", [&] { ASSERT_EQ(symlink(dir.c_str(), (pack + "/up").c_str()), 0); },
         "up/outside.png", "outside the pack's folder, refused"},
        {"a CgBI chunk before IHDR", [&] {
             write_file(pack + "/cgbi.png", png.substr(0, 8) + chunk("CgBI", std::string("\x50\x00\x20\x06", 4)) +
                                                png.substr(8));
         }, "cgbi.png", pack + "/cgbi.png: not a plain PNG image (its first chunk is not IHDR)"},
        {"JPEG data in a .png file", [&] {
             write_file(pack + "/photo.png", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 14) +
                                                 std::string(4096, '\x55'));
         }, "photo.png", pack + "/photo.png: not a PNG image"},
        {"a header cut short", [&] { write_file(pack + "/short.png", png.substr(0, 20)); }, "short.png",
         pack + "/short.png: not a plain PNG image"},
        {"image data that unpacks to 64 MiB from a 1 x 1 header, in some 64 KiB",
         [&] { write_file(pack + "/bomb.png", one_pixel(64u << 20)); }, "bomb.png",
         pack + "/bomb.png: its image data is broken or unpacks to more than its size"},
        {"image data one byte past its header's", [&] { write_file(pack + "/over.png", one_pixel(6)); }, "over.png",
         pack + "/over.png: its image data is broken or unpacks to more than its size"},
        {"an IHDR of no pixels", [&] {
             std::string empty = png;
             empty.replace(16, 4, std::string(4, '\0'));
             write_file(pack + "/empty.png", empty);
         }, "empty.png", pack + "/empty.png: the image is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replacements_clear();
        made.clear();
        c.make();
        const std::string name = c.image ? c.image : dir + "/outside.png";
        write_file(pack + "/replacements.ini", "[bad]\nimage = " + name + "\nsource = 768 0 16 0 0 0 0 8 8\n"
                                               "[good]\nimage = good.png\nsource = 832 0 16 0 0 0 0 8 8\n");
        ::testing::internal::CaptureStderr();
        load_replacements(pack.c_str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(warned(log, c.warning)) << log;
        ASSERT_EQ(made.size(), 1u) << log;
        EXPECT_EQ(made[0].width, 4);
        EXPECT_EQ(made[0].height, 2);
        ASSERT_EQ(replacement_rule_count(), 1);
        EXPECT_EQ(replacement_rule(0)->page, 13 | 2 << 7);  // the good section's
        EXPECT_EQ(replacements_decoded_bytes(), 4u * 2 * 4);
        EXPECT_NE(log.find("loaded " + pack), std::string::npos) << log;
    }
}

// A PNG by libpng's full interface, for what its simple one cannot choose:
// interlacing and the zlib level (0 gives stored blocks).
std::string libpng_file(const std::string& path, int width, int height, int colour_type, int depth, bool interlaced,
                        int level) {
    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return "";
    }
    png_init_io(png, f);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; i++)
        palette[i] = {(png_byte)(i * 16), (png_byte)(255 - i * 16), (png_byte)(i * 7)};
    if (colour_type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    const int channels = colour_type == PNG_COLOR_TYPE_RGBA ? 4 : colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const size_t row_bytes = ((size_t)width * channels * depth + 7) / 8;
    std::vector<png_byte> rows((size_t)height * row_bytes);
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = (png_byte)(colour_type == PNG_COLOR_TYPE_PALETTE ? (i * 5 % 16) * 17 : i * 37 / 5);
    std::vector<png_bytep> pointers((size_t)height);
    for (int y = 0; y < height; y++)
        pointers[(size_t)y] = rows.data() + (size_t)y * row_bytes;
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return read_file(path);
}

// The image data check counts what zlib's own streams unpack to, whatever
// their block kinds and the image's layout: every such PNG still loads.
TEST_F(Replacement, ImageDataOfEveryKindLoads) {
    struct Case {
        const char* what;
        int width, height, colour_type, depth;
        bool interlaced;
        int level;
    } cases[] = {
        {"RGBA, stored blocks", 300, 200, PNG_COLOR_TYPE_RGBA, 8, false, 0},
        {"RGBA, fixed and dynamic blocks", 300, 200, PNG_COLOR_TYPE_RGBA, 8, false, 9},
        {"RGB, interlaced", 37, 23, PNG_COLOR_TYPE_RGB, 8, true, 6},
        {"interlaced, fewer columns than passes", 3, 2, PNG_COLOR_TYPE_RGBA, 8, true, 6},
        {"16-bit RGBA", 9, 3, PNG_COLOR_TYPE_RGBA, 16, false, 6},
        {"4-bit palette", 33, 7, PNG_COLOR_TYPE_PALETTE, 4, false, 6},
        {"1-bit grey, interlaced", 70, 9, PNG_COLOR_TYPE_GRAY, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        made.clear();
        replacements_clear();
        const std::string file = libpng_file(dir + "/kind.png", c.width, c.height, c.colour_type, c.depth,
                                             c.interlaced, c.level);
        ASSERT_FALSE(file.empty());
        ::testing::internal::CaptureStderr();
        float aspect = 0;
        const int image = replacement_image_from_memory(file.data(), file.size(), "kind.png", &aspect);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(image, 0) << log;
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].width, c.width);
        EXPECT_EQ(made[0].height, c.height);
    }
}

// Names that only look odd stay inside: a sub-folder, "." steps, a link
// whose target lies in the pack.
TEST_F(Replacement, NamesInsideThePackLoad) {
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(mkdir((dir + "/art").c_str(), 0755), 0);
    write_rgba_png(dir + "/art/a.png", 2, 2, white);
    ASSERT_EQ(symlink("art/a.png", (dir + "/alias.png").c_str()), 0);
    ::testing::internal::CaptureStderr();
    load("[a]\nimage = art/a.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[b]\nimage = ./art/./a.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[c]\nimage = alias.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[d]\nimage = art/..x.png\nsource = 768 0 16 0 0 0 0 8 8\n");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(replacement_rule_count(), 3) << log;
    // "..x.png" is a name, not a step up: it is merely missing.
    EXPECT_NE(log.find(dir + "/art/..x.png: it does not exist"), std::string::npos) << log;
    EXPECT_EQ(log.find("leaves"), std::string::npos) << log;
}

// replacements.ini itself: a FIFO, a folder or an oversized file in its
// place is named in a warning and nothing is read; start-up goes on.
TEST_F(Replacement, IniThatIsNoRegularFileIsNotRead) {
    const std::string ini = dir + "/replacements.ini";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string warning;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0); }, ini + ": it is not a regular file, not read"},
        {"folder", [&] { ASSERT_EQ(mkdir(ini.c_str(), 0755), 0); }, ini + ": it is not a regular file, not read"},
        {"past 4 MiB", [&] {
             FILE* f = fopen(ini.c_str(), "wb");
             ASSERT_TRUE(f);
             ASSERT_EQ(ftruncate(fileno(f), (off_t)REPLACEMENT_MAX_INI + 1), 0);
             fclose(f);
         }, ini + ": larger than 4 MiB, not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(ini);
        c.make();
        ::testing::internal::CaptureStderr();
        load_replacements(dir.c_str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(warned(log, c.warning)) << log;
        EXPECT_EQ(log.find("loaded"), std::string::npos) << log;
        EXPECT_EQ(replacement_rule_count(), 0);
    }
    // A missing file stays silent.
    std::filesystem::remove_all(ini);
    ::testing::internal::CaptureStderr();
    load_replacements(dir.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The decoded total is held to the budget: with room for 6 KiB, two images
// of 2 KiB load, a third of 4 KiB would pass it and is refused naming
// itself, and a fourth of 2 KiB still fits and loads.
TEST_F(Replacement, BudgetRefusesTheImageThatWouldPassIt) {
    const uint8_t white[4] = {255, 255, 255, 255};
    write_rgba_png(dir + "/one.png", 32, 16, white);    // 2048 bytes decoded
    write_rgba_png(dir + "/two.png", 16, 32, white);    // 2048
    write_rgba_png(dir + "/three.png", 32, 32, white);  // 4096: 8192 in all, past 6144
    write_rgba_png(dir + "/four.png", 16, 32, white);   // 2048: 6144, just fits
    replacements_set_budget(6144);
    ::testing::internal::CaptureStderr();
    load("[1]\nimage = one.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[2]\nimage = two.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[3]\nimage = three.png\nsource = 768 0 16 0 0 0 0 8 8\n"
         "[4]\nimage = four.png\nsource = 768 0 16 0 0 0 0 8 8\n");
    const std::string log = ::testing::internal::GetCapturedStderr();
    replacements_set_budget((uint64_t)TEXTURE_MEMORY_DEFAULT << 20);
    ASSERT_EQ(made.size(), 3u) << log;
    EXPECT_EQ(made[2].width * made[2].height, 16 * 32);
    EXPECT_EQ(replacement_rule_count(), 3);
    EXPECT_EQ(replacements_decoded_bytes(), 6144u);
    EXPECT_TRUE(warned(log, dir + "/three.png: image is 32x32, 4.0 KiB decoded, past the texture memory budget "
                                  "(2.0 KiB of 6.0 KiB left)"))
        << log;
    EXPECT_EQ(log.find("four.png"), std::string::npos) << log;
}

TEST_F(Replacement, OverLongPathSkippedNamingTheLine) {
    // The folder alone leaves no room for the image's name within 1023 characters.
    std::string folder = dir + "/" + std::string(600, 'f');
    std::string text = "[a]\nimage = " + std::string(500, 'i') + ".png\nsource = 768 0 16 0 0 0 0 8 8\n";
    ::testing::internal::CaptureStderr();
    replacements_parse(text.data(), text.size(), folder.c_str());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(replacement_rule_count(), 0);
    EXPECT_NE(log.find("line 3: image path longer than 1023 characters"), std::string::npos) << log;
}

// Images drawn by the hardware renderer on Mesa's software Vulkan driver:
// premultiplied colour over the picture, the picture's mask bits kept, only
// within the drawing area.
class ReplacementDrawing : public LavapipeDevice<1> {};

TEST_F(ReplacementDrawing, ImageOverThePictureKeepsMaskBits) {
    gpu_set_renderer(hardware_renderer);
    // 4 x 4 opaque red, and 4 x 4 red at half alpha premultiplied (128, 0, 0, 128).
    std::vector<uint8_t> red(4 * 4 * 4), half(4 * 4 * 4);
    for (int i = 0; i < 16; i++) {
        red[i * 4 + 0] = 255, red[i * 4 + 3] = 255;
        half[i * 4 + 0] = 128, half[i * 4 + 3] = 128;
    }
    const int solid = create_replacement_texture(red.data(), 4, 4, 16);
    const int translucent = create_replacement_texture(half.data(), 4, 4, 16);
    ASSERT_EQ(solid, 0);
    ASSERT_EQ(translucent, 1);
    EXPECT_EQ(create_replacement_texture(red.data(), 0, 4, 16), -1);

    DrawState s = {};
    s.area_x2 = VRAM_WIDTH - 1;
    s.area_y2 = VRAM_HEIGHT - 1;
    // Blue with the mask bit under the first, plain blue under the second.
    hardware_renderer->fill_rect(0, 0, 64, 32, 0x7C00);
    std::vector<uint16_t> masked(16 * 16, 0xFC00);
    hardware_renderer->vram_write(&s, 0, 0, 16, 16, masked.data());
    const float t[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const uint8_t white[4] = {255, 255, 255, 255};
    const float a[4][2] = {{2, 2}, {10, 2}, {2, 10}, {10, 10}};
    hardware_renderer->draw_replacement(&s, solid, a, t, 0, white);
    const float b[4][2] = {{20, 2}, {28, 2}, {20, 10}, {28, 10}};
    hardware_renderer->draw_replacement(&s, translucent, b, t, 0, white);
    // A drawing area that ends at column 43 cuts the third image there.
    s.area_x2 = 43;
    const float c[4][2] = {{40, 2}, {48, 2}, {40, 10}, {48, 10}};
    hardware_renderer->draw_replacement(&s, solid, c, t, 0, white);
    // An image index that was never loaded draws nothing.
    const float d[4][2] = {{2, 20}, {10, 20}, {2, 28}, {10, 28}};
    hardware_renderer->draw_replacement(&s, 7, d, t, 0, white);
    hardware_renderer->vram_readback(0, 0, 64, 32);

    auto word = [](int x, int y) { return vram[y * VRAM_WIDTH + x]; };
    EXPECT_EQ(word(5, 5), 0x801F);   // red, the mask bit kept
    EXPECT_EQ(word(1, 5), 0xFC00);   // left of it untouched
    EXPECT_EQ(word(10, 5), 0xFC00);  // the right edge is not drawn
    // 128/255 red over (1 - 128/255) blue: 15.6 and 15.4 of 31, within one step.
    const uint16_t mixed = word(24, 5);
    EXPECT_EQ(mixed & 0x8000, 0);
    EXPECT_NEAR(mixed & 31, 16, 1);
    EXPECT_EQ((mixed >> 5) & 31, 0);
    EXPECT_NEAR((mixed >> 10) & 31, 15, 1);
    EXPECT_EQ(word(43, 5), 0x001F);
    EXPECT_EQ(word(44, 5), 0x7C00);
    EXPECT_EQ(word(5, 24), 0x7C00);
    gpu_set_renderer(nullptr);
}

// The demo dumped on the hardware renderer at scale 1 (off-screen on
// lavapipe), then its dump loaded back as a pack: the same picture to the
// byte. An author who paints one dumped image over sees the paint, there
// and nowhere else.
TEST(DemoDump, DumpLoadedBackDrawsTheSamePictureAndShowsAnEdit) {
    const std::string dir = make_temp_dir();
    const std::string dump = dir + "/dump";
    auto shot = [&](const std::string& name, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {MORVEK_BINARY, "--demo",  "--headless", "--renderer", "vulkan",
                                         "--scale",     "1",       "--aspect",   "4:3",        "--save-dir",
                                         dir + "/" + name, "--frames", "212", "--shot", "210:" + dir + "/" + name + ".png"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = run_process(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string log = read_file(dir + "/" + name + "/morvek.log");
        EXPECT_NE(log.find("hardware renderer, internal resolution 1024x512"), std::string::npos) << log;
        return std::make_pair(read_png(dir + "/" + name + ".png"), log);
    };
    const auto [plain, dump_log] = shot("plain", {"--dump-textures", dump});
    EXPECT_NE(dump_log.find("[I textures] dumping textures to " + dump), std::string::npos) << dump_log;
    ASSERT_EQ(plain.width, 320);
    ASSERT_EQ(plain.height, 240);

    // Every section names an image that is there; the emblem is the 32 x 32
    // picture of the 15-bit page at x 768.
    const std::string ini = read_file(dump + "/replacements.ini");
    std::string emblem;
    int sections = 0;
    for (size_t at = ini.find("\nimage = "); at != std::string::npos; at = ini.find("\nimage = ", at + 1)) {
        const size_t end = ini.find('\n', at + 1);
        const std::string image = ini.substr(at + 9, end - at - 9);
        EXPECT_TRUE(std::filesystem::is_regular_file(dump + "/" + image)) << image;
        const std::string emblem_source = "\nsource = 768 0 16 0 0 0 0 ";
        if (ini.compare(end, emblem_source.size(), emblem_source) == 0)
            emblem = image;
        sections++;
    }
    EXPECT_GE(sections, 3) << ini;
    ASSERT_FALSE(emblem.empty()) << ini;

    const auto [again, pack_log] = shot("pack", {"--textures", dump});
    EXPECT_NE(pack_log.find("[I textures] loaded " + dump), std::string::npos) << pack_log;
    EXPECT_EQ(pack_log.find("[W textures]"), std::string::npos) << pack_log;
    ASSERT_EQ(again.rgb.size(), plain.rgb.size());
    EXPECT_TRUE(again.rgb == plain.rgb) << "the pack made from the dump changed the picture";

    // The emblem painted magenta at eight times its size: its 32 x 32 pixels
    // at (280, 8) turn magenta, the rest of the picture stays.
    const uint8_t magenta[4] = {255, 0, 255, 255};
    write_rgba_png(dump + "/" + emblem, 256, 256, magenta);
    const auto [edited, edited_log] = shot("edited", {"--textures", dump});
    ASSERT_EQ(edited.rgb.size(), plain.rgb.size());
    int painted = 0, changed_outside = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const bool inside = x >= 280 && x < 312 && y >= 8 && y < 40;
            const uint8_t* p = edited.at(x, y);
            if (inside)
                painted += p[0] == 255 && p[1] == 0 && p[2] == 255;
            else
                changed_outside += memcmp(p, plain.at(x, y), 3) != 0;
        }
    EXPECT_EQ(painted, 32 * 32);
    EXPECT_EQ(changed_outside, 0);
}

// The demo's own pack in a window at scale 4 on lavapipe, against the same
// run with --no-hd-textures: the two pictures differ in the replaced
// letters and the emblem, and nowhere else.
TEST(DemoPack, WindowDiffersExactlyInTheReplacedPictures) {
    const std::string binary = MORVEK_BINARY;
    const std::string pack = binary.substr(0, binary.rfind('/')) + "/demo/textures";
    const std::string dir = make_temp_dir();
    auto capture = [&](const std::string& name, bool hd) {
        std::filesystem::create_directories(dir + "/" + name);
        std::vector<std::string> args = {binary,   "--demo",         "--play", "--save-dir", dir + "/" + name,
                                         "--textures", pack,         "--aspect", "4:3",      "--window-scale",
                                         "4",      "--sharp",        "--frames", "206",      "--overlay-keys",
                                         "198:SHOT", "--overlay-shot", dir + "/" + name};
        if (!hd)
            args.push_back("--no-hd-textures");
        ProcessResult r = run_process(windowed(args));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string log = read_file(dir + "/" + name + "/morvek.log");
        EXPECT_NE(log.find("[I textures] loaded " + pack), std::string::npos) << log;
        EXPECT_NE(log.find("internal resolution 4096x2048"), std::string::npos) << log;
        return read_png(dir + "/" + name + "_1.png");
    };
    const Picture hd = capture("hd", true);
    const Picture plain = capture("plain", false);
    ASSERT_EQ(hd.width, 1280);
    ASSERT_EQ(hd.height, 960);
    ASSERT_EQ(plain.width, 1280);
    ASSERT_EQ(plain.height, 960);

    // Where the demo puts its sprites, in the picture's pixels (4 a VRAM
    // pixel), widened by one VRAM pixel for the half-pixel offset of drawn
    // primitives: the title's letters (8 x 8 every 6 pixels from (8, 8),
    // the seventh a space), the status line at y 224, the emblem at (280, 8).
    struct Box {
        int x0, y0, x1, y1;
        bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
        int differing(const Picture& a, const Picture& b) const {
            int n = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    n += memcmp(a.at(x, y), b.at(x, y), 3) != 0;
            return n;
        }
    };
    auto cell = [](int x, int y, int w, int h) { return Box{4 * x - 4, 4 * y - 4, 4 * (x + w) + 4, 4 * (y + h) + 4}; };
    std::vector<Box> title;
    for (int n = 0; n < 11; n++)
        if (n != 6)
            title.push_back(cell(8 + 6 * n, 8, 8, 8));
    std::vector<Box> frame_word;  // "FRAME" leads the status line
    for (int n = 0; n < 5; n++)
        frame_word.push_back(cell(8 + 6 * n, 224, 8, 8));
    const Box status = cell(8, 224, 6 * 40 + 2, 8);
    const Box emblem = cell(280, 8, 32, 32);

    int outside = 0;
    for (int y = 0; y < 960; y++)
        for (int x = 0; x < 1280; x++) {
            if (!memcmp(hd.at(x, y), plain.at(x, y), 3) || status.contains(x, y) || emblem.contains(x, y))
                continue;
            bool in_title = false;
            for (const Box& b : title)
                in_title = in_title || b.contains(x, y);
            if (!in_title && outside++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " differs outside the replaced pictures";
        }
    EXPECT_EQ(outside, 0);
    // Every replaced letter and the emblem differ: 8 x 8 texels against a
    // letter drawn with 64 x 64 pixels show at 32 x 32.
    for (const Box& b : title)
        EXPECT_GT(b.differing(hd, plain), 20) << "title letter at " << b.x0;
    for (const Box& b : frame_word)
        EXPECT_GT(b.differing(hd, plain), 20) << "status letter at " << b.x0;
    EXPECT_GT(emblem.differing(hd, plain), 200);
}

}  // namespace
