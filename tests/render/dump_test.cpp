#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "devices/gpu.h"
#include "render/dump.h"
#include "render/dump_internal.h"
#include "render/replace.h"
#include "render/replace_internal.h"
#include "support/process.h"

// The texture dump against VRAM contents set word by word, its files read
// back with libpng, and its replacements.ini read back by the pack loader.
namespace {

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

Rgba read_rgba(const std::string& path) {
    Rgba out;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    image.format = PNG_FORMAT_RGBA;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        out.width = (int)image.width;
        out.height = (int)image.height;
    }
    return out;
}

std::vector<std::string> pngs_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".png")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void put(int x, int y, uint16_t word) {
    vram[y * VRAM_WIDTH + x] = word;
}

// Texture page words: page x / 64, page y / 256 << 4, depth << 7.
constexpr uint16_t PAGE_4BIT_640 = 10;                     // (640, 0), 4-bit
constexpr uint16_t PAGE_8BIT_768_256 = 12 | 1 << 4 | 1 << 7;  // (768, 256), 8-bit
constexpr uint16_t PAGE_15BIT_960 = 15 | 2 << 7;           // (960, 0), 15-bit
constexpr uint16_t CLUT_0_500 = 500 << 6;                   // (0, 500)
constexpr uint16_t CLUT_16_500 = 1 | 500 << 6;              // (16, 500)

class TextureDump : public ::testing::Test {
protected:
    std::string dir;
    DrawState state = {};

    void SetUp() override {
        memset(vram, 0, sizeof vram);
        dir = make_temp_dir() + "/dump";
        frame_number = 41;
        texture_dump_set_caps(0, 0);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(texture_dump_start(dir.c_str()));
        log = ::testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        texture_dump_stop();
        texture_dump_set_caps(0, 0);
    }
    void sample(uint16_t page, uint16_t clut, int u0, int v0, int u1, int v1) {
        const UvBounds uv = {u0, u1, v0, v1};
        texture_dump_sampled(&state, page, clut, &uv);
    }
    std::string ini() { return read_file(dir + "/replacements.ini"); }
    std::string log;
};

// Colours in the console's 15-bit form and as the dump writes them: each
// 5-bit channel c widened to the nearest 8-bit value, 16 to 4095 / 31 = 132.
struct Colour {
    uint16_t word;
    uint8_t r, g, b, a;
};
const Colour white = {0x7FFF, 255, 255, 255, 255};
const Colour red = {0x001F, 255, 0, 0, 255};
const Colour green = {0x03E0, 0, 255, 0, 255};
const Colour blue = {0x7C00, 0, 0, 255, 255};
const Colour grey = {16 | 16 << 5 | 16 << 10, 132, 132, 132, 255};
const Colour dark = {3 | 3 << 5 | 3 << 10, 25, 25, 25, 255};  // 780 / 31; not 3 << 3 = 24
const Colour masked_black = {0x8000, 0, 0, 0, 255};  // black, but not the transparent word
const Colour transparent = {0x0000, 0, 0, 0, 0};

void expect_pixels(const uint8_t* rgba, const std::vector<Colour>& want) {
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rgba[i * 4 + 0], want[i].r);
        EXPECT_EQ(rgba[i * 4 + 1], want[i].g);
        EXPECT_EQ(rgba[i * 4 + 2], want[i].b);
        EXPECT_EQ(rgba[i * 4 + 3], want[i].a);
    }
}

TEST_F(TextureDump, DecodesTheTexelRulesOfEachDepth) {
    // A CLUT at (0, 500): index 0 transparent, then the named colours.
    const Colour clut[7] = {transparent, white, red, green, blue, masked_black, dark};
    for (int i = 0; i < 7; i++)
        put(i, 500, clut[i].word);
    put(255, 500, grey.word);  // the last entry of an 8-bit CLUT
    // 4-bit page at (640, 0): row 0 holds indices 1 2 3 0 | 4 5 6 1, four a word, lowest nibble first.
    put(640, 0, 1 | 2 << 4 | 3 << 8 | 0 << 12);
    put(641, 0, 4 | 5 << 4 | 6 << 8 | 1 << 12);
    // 8-bit page at (768, 256): row 3 holds indices 255 2 | 0 4, two a word, low byte first.
    put(768, 259, 255 | 2 << 8);
    put(769, 259, 0 | 4 << 8);
    // 15-bit page at (960, 0): direct words; u 64 lies past VRAM's right edge, at column 0.
    put(960 + 10, 7, blue.word);
    put(960 + 11, 7, masked_black.word);
    put(0, 7, green.word);
    const uint8_t no_window[4] = {0, 0, 0, 0};
    // Window: mask 1 (8 texels) and offset 1 each way: u 0..7 read 8..15, v 0 reads 8.
    const uint8_t window[4] = {1, 1, 1, 1};
    put(960 + 8, 8, red.word);
    put(960 + 9, 8, white.word);
    struct Case {
        const char* what;
        uint16_t page, clut;
        const uint8_t* texwin;
        int u, v, w, h;
        std::vector<Colour> want;
    } cases[] = {
        {"4-bit", PAGE_4BIT_640, CLUT_0_500, no_window, 0, 0, 8, 1,
         {white, red, green, transparent, blue, masked_black, dark, white}},
        {"4-bit from the middle of a word", PAGE_4BIT_640, CLUT_0_500, no_window, 2, 0, 3, 1, {green, transparent, blue}},
        {"8-bit", PAGE_8BIT_768_256, CLUT_0_500, no_window, 0, 3, 4, 1, {grey, red, transparent, blue}},
        {"15-bit, the mask bit alone is not transparent", PAGE_15BIT_960, 0, no_window, 10, 7, 2, 1,
         {blue, masked_black}},
        {"15-bit wraps at VRAM's right edge", PAGE_15BIT_960, 0, no_window, 64, 7, 1, 1, {green}},
        {"texture window", PAGE_15BIT_960, 0, window, 0, 0, 2, 1, {red, white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> rgba((size_t)c.w * c.h * 4, 0xEE);
        texture_dump_decode(c.page, c.clut, c.texwin, c.u, c.v, c.w, c.h, rgba.data());
        expect_pixels(rgba.data(), c.want);
    }
}

// A font page drawn letter by letter: one picture per page and CLUT, the
// rectangle covering what the frame's quads sample, grown in later frames.
TEST_F(TextureDump, OnePicturePerPageAndClutGrownAsMoreIsDrawn) {
    for (int x = 0; x < 16; x++)
        put(x, 500, x ? (uint16_t)(x | x << 5) : 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            put(640 + x, y, (uint16_t)(x * 0x1111 + y));
    // Frame 42: two letters of 8 x 8 at u 0 and 16.
    sample(PAGE_4BIT_640, CLUT_0_500, 0, 0, 8, 8);
    sample(PAGE_4BIT_640, CLUT_0_500, 16, 0, 24, 8);
    texture_dump_frame();
    std::vector<std::string> files = pngs_in(dir);
    ASSERT_EQ(files.size(), 1u);
    Rgba first = read_rgba(dir + "/" + files[0]);
    EXPECT_EQ(first.width, 24);
    EXPECT_EQ(first.height, 8);
    // The section names the picture and its source exactly.
    const std::string stem = files[0].substr(0, files[0].size() - 4);
    EXPECT_EQ(files[0].rfind("p640-0_d4_c0-500_u0-v0_24x8_", 0), 0u) << files[0];
    std::string text = ini();
    EXPECT_NE(text.find("\n# first drawn in frame 42\n[" + stem + "]\nimage = " + files[0] +
                        "\nsource = 640 0 4 0 500 0 0 24 8\n"),
              std::string::npos)
        << text;

    // The same letters again: nothing new.
    frame_number = 42;
    sample(PAGE_4BIT_640, CLUT_0_500, 0, 0, 8, 8);
    texture_dump_frame();
    EXPECT_EQ(pngs_in(dir).size(), 1u);
    EXPECT_EQ(ini(), text);

    // A letter further right and lower: the picture grows to 0..40 x 0..16
    // and is written as a second image; the first stays.
    sample(PAGE_4BIT_640, CLUT_0_500, 32, 8, 40, 16);
    texture_dump_frame();
    files = pngs_in(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(ini().find("source = 640 0 4 0 500 0 0 40 16\n"), std::string::npos) << ini();
    EXPECT_EQ(read_rgba(dir + "/" + stem + ".png").pixels, first.pixels);

    // Its texels change: a third image under a new name.
    put(640, 0, 0x0001);
    sample(PAGE_4BIT_640, CLUT_0_500, 0, 0, 8, 8);
    texture_dump_frame();
    EXPECT_EQ(pngs_in(dir).size(), 3u);

    // The same texels through another CLUT with the same colours: no new
    // image, but a section of its own naming the existing one.
    for (int x = 0; x < 16; x++)
        put(16 + x, 500, x ? (uint16_t)(x | x << 5) : 0);
    sample(PAGE_4BIT_640, CLUT_16_500, 0, 0, 40, 16);
    texture_dump_frame();
    EXPECT_EQ(pngs_in(dir).size(), 3u);
    text = ini();
    const size_t other = text.find("source = 640 0 4 16 500 0 0 40 16\n");
    ASSERT_NE(other, std::string::npos) << text;
    EXPECT_EQ(texture_dump_files_written(), 3);

    // A 15-bit page has no CLUT: the section says CLUT 0 0 and depth 16.
    put(960, 0, white.word);
    sample(PAGE_15BIT_960, 0x1234, 0, 0, 1, 1);
    texture_dump_frame();
    EXPECT_NE(ini().find("source = 960 0 16 0 0 0 0 1 1\n"), std::string::npos) << ini();
}

// What the dump wrote, loaded back as a pack: one rule per section with its
// exact source, and the image's pixels as decoded (premultiplied, the
// transparent texels clear).
TEST_F(TextureDump, TheDumpLoadsBackAsAPack) {
    put(0, 500, 0);
    put(1, 500, red.word);
    put(2, 500, blue.word);
    put(640, 0, 1 | 2 << 4 | 0 << 8 | 1 << 12);
    put(960, 5, green.word);
    frame_number = 9;
    sample(PAGE_4BIT_640, CLUT_0_500, 0, 0, 4, 1);
    sample(PAGE_15BIT_960, 0, 0, 5, 1, 6);
    texture_dump_frame();
    texture_dump_stop();

    std::vector<std::vector<uint8_t>> made;
    static std::vector<std::vector<uint8_t>>* out;
    out = &made;
    replacements_clear();
    replacement_set_texture_maker([](const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch) {
        std::vector<uint8_t> m;
        for (int32_t y = 0; y < h; y++)
            m.insert(m.end(), pixels + y * pitch, pixels + y * pitch + w * 4);
        out->push_back(m);
        return (int)out->size() - 1;
    });
    ::testing::internal::CaptureStderr();
    load_replacements(dir.c_str());
    const std::string loaded = ::testing::internal::GetCapturedStderr();
    replacement_set_texture_maker(nullptr);
    EXPECT_EQ(loaded.find("[W"), std::string::npos) << loaded;
    ASSERT_EQ(replacement_rule_count(), 2);
    ASSERT_EQ(made.size(), 2u);
    const ReplacementRule* font = replacement_rule(0);
    EXPECT_EQ(font->page, PAGE_4BIT_640);
    EXPECT_EQ(font->clut, CLUT_0_500);
    EXPECT_FALSE(font->any_clut);
    EXPECT_EQ(font->u * 1000 + font->v, 0);
    EXPECT_EQ(font->w * 1000 + font->h, 4001);
    const ReplacementRule* direct = replacement_rule(1);
    EXPECT_EQ(direct->page, PAGE_15BIT_960);
    EXPECT_TRUE(direct->any_clut);
    EXPECT_EQ(direct->v, 5);
    expect_pixels(made[0].data(), {red, blue, transparent, red});
    expect_pixels(made[1].data(), {green});
    replacements_clear();
}

TEST_F(TextureDump, CapsEndTheRunsImagesWithOneLine) {
    texture_dump_set_caps(2, 0);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; i++) {
        put(960 + i, 0, (uint16_t)(i + 1));  // four different pictures
        sample(PAGE_15BIT_960, 0, i, 0, i + 1, 1);
        texture_dump_frame();
    }
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pngs_in(dir).size(), 2u);
    EXPECT_EQ(texture_dump_files_written(), 2);
    const std::string line = "texture dump: cap reached (2 images, ";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "said twice: " << out;

    // Bytes: a 1 x 1 picture takes 8 + 25 (IHDR) + 12 + 2 + 5 + 5 + 4 (IDAT)
    // + 12 (IEND) = 73 bytes; room for two. Three pages, three pictures.
    texture_dump_stop();
    const std::string second = make_temp_dir() + "/bytes";
    texture_dump_set_caps(0, 146);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(texture_dump_start(second.c_str()));
    for (int i = 0; i < 3; i++) {
        put((15 - i) * 64, 0, (uint16_t)(0x100 + i));
        sample((uint16_t)((15 - i) | 2 << 7), 0, 0, 0, 1, 1);
        texture_dump_frame();
    }
    out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pngs_in(second).size(), 2u);
    EXPECT_EQ(texture_dump_bytes_written(), 146u);
    for (const std::string& name : pngs_in(second)) {
        struct stat st;
        ASSERT_EQ(stat((second + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 73);
    }
    EXPECT_NE(out.find("cap reached (2 images, "), std::string::npos) << out;
}

// A folder that cannot be written is one warning; the dump stops and the
// GPU's hook is removed.
TEST_F(TextureDump, UnwritableFolderIsOneWarning) {
    texture_dump_stop();
    const std::string base = make_temp_dir();
    write_file(base + "/plain", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(texture_dump_start((base + "/plain/dump").c_str()));
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[W textures] texture dump: cannot make the folder " + base + "/plain/dump"),
              std::string::npos)
        << out;
    EXPECT_FALSE(texture_dump_active());

    // The folder exists, but replacements.ini cannot be opened (a folder is
    // in its place): one warning, however many frames follow.
    const std::string blocked = base + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((blocked + "/replacements.ini").c_str(), 0755), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(texture_dump_start(blocked.c_str()));
    for (int i = 0; i < 3; i++) {
        put(960, 0, (uint16_t)(i + 1));
        sample(PAGE_15BIT_960, 0, 0, 0, 1, 1);
        texture_dump_frame();
    }
    out = ::testing::internal::GetCapturedStderr();
    const std::string warning = "[W textures] texture dump: cannot write " + blocked + "/replacements.ini";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << out;
    EXPECT_FALSE(texture_dump_active());
}

// The GPU hands the dump its textured primitives: a textured rectangle and
// a textured quad through GP0, untextured ones not at all, and the frame's
// end writes them. Without the dump installed nothing is written.
TEST_F(TextureDump, TheGpuHandsOverTexturedPrimitives) {
    gpu_reset();
    gpu_set_renderer(nullptr);
    for (int i = 0; i < 16; i++)
        put(960 + i, 0, (uint16_t)(0x0400 + i));
    put(960, 300, 0x1234);  // the quad's texels below
    // Texture page 15 (960, 0), 15-bit; a 16 x 4 textured rectangle from u 0, v 0.
    gp0_write(0xE1000000 | PAGE_15BIT_960);
    gp0_write(0x64808080);
    gp0_write(0x00100010);
    gp0_write(0x00000000);
    gp0_write(0x00040010);
    // An untextured quad: not a texture.
    gp0_write(0x28FFFFFF);
    for (int i = 0; i < 4; i++)
        gp0_write(0x00200020 + (uint32_t)i);
    gpu_frame_tick();
    std::vector<std::string> files = pngs_in(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("p960-0_d16_c0-0_u0-v0_16x4_", 0), 0u) << files[0];
    Rgba rect = read_rgba(dir + "/" + files[0]);
    ASSERT_EQ(rect.width, 16);
    // Texel 5 of row 0: 0x0405, red 5 (1290 / 31 = 41), green 0, blue 1 (270 / 31 = 8).
    EXPECT_EQ(rect.pixels[5 * 4 + 0], 41);
    EXPECT_EQ(rect.pixels[5 * 4 + 1], 0);
    EXPECT_EQ(rect.pixels[5 * 4 + 2], 8);

    // A textured quad (0x2C) on the lower half of page 15: page word in the
    // second texture word, texels u 0..2, v 44..46 of page y 256.
    gp0_write(0x2C808080);
    const uint16_t lower = PAGE_15BIT_960 | 1 << 4;
    const uint32_t uv[4] = {0x2C00, 0x2C02, 0x2E00, 0x2E02};
    for (int i = 0; i < 4; i++) {
        gp0_write(0x00100010 + (uint32_t)(i & 1) * 2 + (uint32_t)(i / 2) * 0x20000);
        gp0_write(uv[i] | (i == 1 ? (uint32_t)lower << 16 : 0));
    }
    gpu_frame_tick();
    EXPECT_NE(ini().find("source = 960 256 16 0 0 0 44 2 2\n"), std::string::npos) << ini();

    // Stopped: the hook is gone and nothing more is written.
    texture_dump_stop();
    gp0_write(0x64808080);
    gp0_write(0x00100010);
    gp0_write(0x00000040);
    gp0_write(0x00040010);
    gpu_frame_tick();
    EXPECT_EQ(pngs_in(dir).size(), 2u);
}

}  // namespace
