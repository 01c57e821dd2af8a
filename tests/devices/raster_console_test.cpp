#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/png_read.h"
#include "support/process.h"

namespace {

// Scenes that were also drawn on a real console: the guest programs draw
// them with raw GP0 words, and the VRAM the software rasteriser leaves must
// equal the console's dump at 5 bits a channel over the region compared.
struct Scene {
    const char* disc;
    const char* dump;
    int x0, y0, x1, y1;
    int skip_x, skip_y;  // the dump's corner from here on holds what the program does not draw
};

const Scene scenes[] = {
    {"console_triangles", "triangle.vram.png", 0, 0, 1024, 512, 1024, 512},
    {"console_texture_flip", "texture-flip.vram.png", 0, 0, 1024, 512, 1024, 512},
    {"console_lines", "lines.vram.png", 0, 0, 320, 240, 140, 136},
    {"console_clut_cache", "clut-cache.vram.png", 0, 0, 1024, 512, 1024, 512},
};

void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.disc;
}

class ConsoleScene : public ::testing::TestWithParam<Scene> {};

TEST_P(ConsoleScene, VramEqualsTheConsoleDump) {
    const Scene& scene = GetParam();
    std::string dir = make_temp_dir();
    std::string shot = dir + "/vram.png";
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--renderer", "sw", "--save-dir", dir, "--disc",
                                   std::string(GUEST_DIR) + "/" + scene.disc + ".cue", "--frames", "6",
                                   "--vram-shot", "5:" + shot});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Picture ours = read_png(shot);
    Picture dump = read_png(std::string(CONSOLE_DUMP_DIR) + "/" + scene.dump);
    ASSERT_EQ(ours.width, 1024);
    ASSERT_EQ(ours.height, 512);
    ASSERT_EQ(dump.width, 1024);
    ASSERT_EQ(dump.height, 512);
    int differ = 0;
    for (int y = scene.y0; y < scene.y1; y++)
        for (int x = scene.x0; x < scene.x1; x++) {
            if (x >= scene.skip_x && y >= scene.skip_y)
                continue;
            const uint8_t *a = ours.at(x, y), *b = dump.at(x, y);
            bool same = true;
            for (int c = 0; c < 3; c++)
                same = same && (a[c] >> 3) == (b[c] >> 3);
            if (!same && differ++ < 5)
                ADD_FAILURE() << scene.disc << " at " << x << "," << y << ": ours " << (a[0] >> 3) << ","
                              << (a[1] >> 3) << "," << (a[2] >> 3) << ", console " << (b[0] >> 3) << ","
                              << (b[1] >> 3) << "," << (b[2] >> 3);
        }
    EXPECT_EQ(differ, 0) << scene.disc;
}

INSTANTIATE_TEST_SUITE_P(Dumps, ConsoleScene, ::testing::ValuesIn(scenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             std::string name = info.param.disc;
                             return name.substr(name.find('_') + 1);
                         });

// guest/tests/texture_steps.c: u runs from 0 (red) to 1 (green) across row
// w, x 0..w - 1, and v likewise down column 256 + h, y 0..h - 1. The console
// steps texture coordinates by 4096 / w (truncated) per pixel from half a
// step, 2048, so a pixel is green once x * (4096 / w) >= 2048. Exact steps
// would turn some rows a pixel earlier: row 79 at x 40, where
// 40 * 51 = 2040 stays red; over the 255 rows they are 276 pixels, as many
// as a console's dump of such rows differed from exact steps.
TEST(TextureSteps, CoordinatesStepInTwelveFractionBits) {
    std::string dir = make_temp_dir();
    std::string shot = dir + "/vram.png";
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--renderer", "sw", "--save-dir", dir, "--disc",
                                   std::string(GUEST_DIR) + "/texture_steps.cue", "--frames", "4", "--vram-shot",
                                   "3:" + shot});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Picture ours = read_png(shot);
    ASSERT_EQ(ours.width, 1024);
    ASSERT_EQ(ours.height, 512);
    enum { BLACK, RED, GREEN };
    auto expected = [](int x, int y) {
        auto along = [](int at, int length) { return at * (4096 / length) >= 2048 ? GREEN : RED; };
        if (x < 256 && y >= 1 && x < y)
            return along(x, y);
        int h = x - 256;
        if (x >= 256 && x < 512 && h >= 1 && y < h)
            return along(y, h);
        return BLACK;
    };
    int differ = 0, green = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 512; x++) {
            const uint8_t* p = ours.at(x, y);
            int r5 = p[0] >> 3, g5 = p[1] >> 3, b5 = p[2] >> 3;
            int got = r5 == 31 && g5 == 0 && b5 == 0 ? RED : r5 == 0 && g5 == 31 && b5 == 0 ? GREEN
                      : r5 == 0 && g5 == 0 && b5 == 0                                       ? BLACK
                                                                                             : -1;
            green += got == GREEN;
            if (got != expected(x, y) && differ++ < 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << r5 << "," << g5 << "," << b5;
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(green, 10000);
}

}  // namespace
