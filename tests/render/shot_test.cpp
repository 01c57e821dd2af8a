/*
 * Runs the emulator binary headless on small guest discs and checks the PNG shots it writes, along
 * with its exit code and log. One test compares every pixel of video memory with a model computed
 * in expected_vram, then samples the display picture. The other renders one scene under three
 * renderer settings, requires identical files, and probes points around the triangle's edges. Each
 * run writes into a fresh temporary directory, and its files are read only after the process has
 * returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_read.h"
#include "support/process.h"

namespace {

// What the scene program leaves in VRAM, worked out from its commands.
uint16_t expected_vram(int x, int y) {
    // The first match wins, so the fill must be tested last: every shape except the upload lies
    // inside its 64 x 64 area. Pixel (22,21) gives 0x7C00 + 4 + 2 = 0x7C06, which is blue 31 and
    // red 6.
    if (x >= 20 && x < 24 && y >= 20 && y < 24)
        return (uint16_t)(0x7C00 + (y - 20) * 4 + (x - 20));  // raw textured rectangle
    if (x >= 40 && x < 44 && y >= 20 && y < 24)
        return (uint16_t)(0x7C00 + (y - 20) * 4 + (x - 40));  // its copy
    if (x >= 512 && x < 516 && y < 4)
        return (uint16_t)(0x7C00 + y * 4 + (x - 512));  // the upload
    if (y == 30 && x <= 9)
        return 0x7FFF;  // the line
    // The strict comparison leaves out the slanted edge: (7,0) is drawn, (8,0) is not. The line
    // above, by contrast, includes its end pixel x = 9.
    if (x >= 0 && y >= 0 && x + y < 8)
        return 0x001F;  // flat triangle (0,0) (8,0) (0,8)
    if (x >= 16 && y >= 0 && (x - 16) + y < 16)
        return (uint16_t)(x - 16);  // gouraud: red 8 per pixel, reduced to 5 bits
    if (x < 64 && y < 64)
        return 0x0008;  // the fill: red 0x40
    return 0;
}

TEST(ShotProgram, SceneShotsMatch) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                   std::string(GUEST_DIR) + "/scene.cue", "--frames", "3", "--vram-shot",
                                   "2:" + dir + "/vram.png", "--shot", "2:" + dir + "/picture.png"});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    EXPECT_NE(log.find("[I main ] frame 2: wrote " + dir + "/vram.png\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[I main ] reached frame limit 3\n"), std::string::npos) << log;

    Picture vram = read_png(dir + "/vram.png");
    // A wrong size must stop the test here, since the loop reads pixels up to (1023,511).
    ASSERT_EQ(vram.width, 1024);
    ASSERT_EQ(vram.height, 512);
    int mismatches = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            uint16_t v = expected_vram(x, y);
            const uint8_t* p = vram.at(x, y);
            // Red sits in the low five bits. The VRAM shot only shifts channels, so 31 becomes
            // 248, not 255.
            uint8_t er = (uint8_t)((v & 31) << 3), eg = (uint8_t)(((v >> 5) & 31) << 3),
                    eb = (uint8_t)(((v >> 10) & 31) << 3);
            // The counter advances only when a channel differs, so it counts every bad pixel while
            // only the first ten are printed.
            if ((p[0] != er || p[1] != eg || p[2] != eb) && mismatches++ < 10)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << (int)p[0] << "," << (int)p[1] << ","
                              << (int)p[2] << " not " << (int)er << "," << (int)eg << "," << (int)eb;
        }
    EXPECT_EQ(mismatches, 0);

    // The picture: the 320 x 240 display area at (0, 0), channels expanded.
    Picture picture = read_png(dir + "/picture.png");
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    const uint8_t* p = picture.at(22, 21);
    uint16_t v = expected_vram(22, 21);
    uint8_t c = v & 31;
    // The top bits are repeated in the low ones: red 6 becomes 48 | 1 = 49, and blue 31 becomes
    // 248 | 7 = 255.
    EXPECT_EQ(p[0], (uint8_t)(c << 3 | c >> 2));
    EXPECT_EQ(p[2], 31u << 3 | 31u >> 2);
}

// The hardware renderer at scale 1 and 4:3 shoots the software picture:
// the projected triangle keeps its 4:3 width (at 16:9 its corners would be
// drawn at x 122 and 197, not 110 and 210). Without --renderer a headless
// run draws with the software rasteriser.
TEST(ShotProgram, HardwareAtScaleOneShootsAsSoftware) {
    std::string dir = make_temp_dir();
    const char* renderers[] = {"sw", "hw", nullptr};
    std::string pictures[3];
    for (int i = 0; i < 3; i++) {
        std::string run_dir = dir + "/" + std::to_string(i);
        std::vector<std::string> args = {MORVEK_BINARY, "--headless", "--save-dir", run_dir, "--disc",
                                         std::string(GUEST_DIR) + "/projected.cue", "--frames", "3", "--shot",
                                         "2:" + run_dir + "/picture.png"};
        // The null entry passes none of these options, so that run also relies on the default
        // scale and aspect.
        if (renderers[i]) {
            args.insert(args.end(), {"--renderer", renderers[i], "--scale", "1", "--aspect", "4:3"});
        }
        ProcessResult r = run_process(args);
        EXPECT_EQ(r.exit_code, 0) << i;
        std::string log = read_text_file(run_dir + "/morvek.log");
        bool hardware = log.find("hardware renderer, internal resolution 1024x512\n") != std::string::npos;
        // Without this check, matching pictures could just mean that run 1 had drawn in software.
        EXPECT_EQ(hardware, i == 1) << log;
        pictures[i] = read_file(run_dir + "/picture.png");
        // Empty files would compare equal below.
        ASSERT_FALSE(pictures[i].empty()) << log;
    }
    // Whole PNG files are compared byte for byte, not decoded pixels.
    EXPECT_TRUE(pictures[1] == pictures[0]);
    EXPECT_TRUE(pictures[2] == pictures[0]);

    Picture picture = read_png(dir + "/1/picture.png");
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    // Points sit two pixels either side of the corners at x 110 and 210; a 16:9 triangle starting
    // at 122 would miss (112,96).
    struct Case {
        int x, y;
        bool white;
    } cases[] = {{112, 96, true}, {208, 96, true}, {160, 150, true}, {108, 96, false}, {212, 96, false},
                 {160, 165, false}};
    for (const Case& c : cases)
        EXPECT_EQ(picture.at(c.x, c.y)[0] == 255, c.white) << c.x << "," << c.y;
}

}  // namespace
