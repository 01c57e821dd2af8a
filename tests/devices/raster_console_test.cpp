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

}  // namespace
