/*
 * Tests the way from console video memory to the captured picture. Two tests check plain
 * calculations, the colour conversion and the fitting of a picture into a window. The others run a
 * Vulkan device: they fill vram, program the display through GP1 writes, call upload_all and then
 * compare a capture with values worked out from the same vram. The order matters, since vram is
 * written directly and must be uploaded before the capture.
 */
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/gpu.h"
#include "game/widescreen.h"
#include "game/widescreen_internal.h"
#include "render/device.h"
#include "render/mirror.h"
#include "render/present.h"
#include "support/lavapipe.h"

namespace {

// Red ends up in the lowest byte and the mask bit becomes alpha. The five-bit channels follow v <<
// 3 | v >> 2, so 16 gives 128 + 4 = 132 and 31 reaches the full 255.
TEST(Mirror, TexelsOfHostWords) {
    struct Case {
        uint16_t value;
        uint32_t texel;
    } cases[] = {
        {0x0000, 0x00000000},
        {0x0001, 0x00000008},            // 1 -> 8
        {0x0010, 0x00000084},            // 16 -> 132
        {0x001F, 0x000000FF},            // 31 -> 255
        {0x03E0, 0x0000FF00},            // green
        {0x7C00, 0x00FF0000},            // blue
        {0x8000, 0xFF000000},            // only the mask bit
        {0xFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mirror_texel(c.value), c.texel) << std::hex << c.value;
}

// The picture takes the full width or height and is centred along the other. At 4:3 in 1920 x 1200
// the width is 1200 x 4 / 3 = 1600, which leaves (1920 - 1600) / 2 = 160 on each side.
TEST(Present, PictureFitsTheTargetWithBars) {
    struct Case {
        float aspect, tw, th;
        PictureRect expected;
    } cases[] = {
        {16.0f / 9.0f, 1920, 1080, {0, 0, 1920, 1080}},    // fills the window
        {16.0f / 9.0f, 1920, 1200, {0, 60, 1920, 1080}},   // bars top and bottom
        {4.0f / 3.0f, 1920, 1200, {160, 0, 1600, 1200}},   // bars left and right
        {4.0f / 3.0f, 1280, 720, {160, 0, 960, 720}},
    };
    for (const Case& c : cases) {
        PictureRect r = fit_picture(c.aspect, c.tw, c.th);
        EXPECT_NEAR(r.x, c.expected.x, 0.01f);
        EXPECT_NEAR(r.y, c.expected.y, 0.01f);
        EXPECT_NEAR(r.width, c.expected.width, 0.01f);
        EXPECT_NEAR(r.height, c.expected.height, 0.01f);
    }
}

// A real device on Mesa's software Vulkan driver, without a window.
class GpuDevice : public LavapipeDevice<2> {
protected:
    // Display of 320 x 240 at (x, y); mode adds the 24-bit bit.
    static void show(uint32_t x, uint32_t y, uint32_t mode) {
        gp1_write(0x05000000 | y << 10 | x);
        gp1_write(0x07000000 | (16 + 240) << 10 | 16);
        gp1_write(0x08000000 | 1 | mode);
        // Switches the display on. A test that wants it off has to send its own write after show.
        gp1_write(0x03000000);
    }

    // Copies the picture into a vector and releases the buffer, which the caller of capture_frame
    // owns. A failed capture gives an empty vector.
    static std::vector<uint8_t> capture(int* w, int* h) {
        uint8_t* pixels = nullptr;
        std::vector<uint8_t> out;
        if (!capture_frame(&pixels, w, h))
            return out;
        out.assign(pixels, pixels + (size_t)*w * *h * 3);
        free(pixels);
        return out;
    }
};

TEST_F(GpuDevice, CaptureShowsTheDisplayAreaAtTheInternalScale) {
    for (int y = 0; y < VRAM_HEIGHT; y++)
        for (int x = 0; x < VRAM_WIDTH; x++)
            vram[y * VRAM_WIDTH + x] = (uint16_t)((x * 7 + y * 13) & 0x7FFF);
    // An origin away from (0, 0) makes the test notice a capture that ignores the display start.
    show(16, 8, 0);
    upload_all();
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = capture(&w, &h);
    ASSERT_EQ(w, 640);  // 4:3 of 2 x 240 lines
    ASSERT_EQ(h, 480);
    int mismatches = 0;
    for (int py = 0; py < h; py++)
        for (int px = 0; px < w; px++) {
            // At scale 2 each video memory pixel covers 2 x 2 captured ones: capture pixel (5, 3)
            // comes from word (16 + 2, 8 + 1), whose value is 18 * 7 + 9 * 13 = 243.
            uint32_t t = mirror_texel(vram[(8 + py / 2) * VRAM_WIDTH + 16 + px / 2]);
            const uint8_t* p = &rgb[((size_t)py * w + px) * 3];
            // Only the first five mismatches are named, but all of them are counted.
            if ((p[0] != (t & 255) || p[1] != ((t >> 8) & 255) || p[2] != ((t >> 16) & 255)) && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << px << "," << py;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(GpuDevice, TwentyFourBitDisplayTakesThreeBytesAPixel) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(vram);
    for (int y = 0; y < VRAM_HEIGHT; y++)
        for (int i = 0; i < 2048; i++)
            bytes[y * 2048 + i] = (uint8_t)(i * 5 + y * 3);
    show(0, 0, 0x10);
    upload_all();
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = capture(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    int mismatches = 0;
    for (int py = 0; py < h; py += 3)
        for (int px = 0; px < w; px += 5)
            for (int c = 0; c < 3; c++) {
                // Bytes reach the picture unchanged, without the five-bit expansion. Capture pixel
                // (10, 3) starts at byte 5 * 3 = 15 of row 1, so its red is 15 * 5 + 3 = 78.
                uint8_t expected = bytes[(py / 2) * 2048 + (px / 2) * 3 + c];
                if (rgb[((size_t)py * w + px) * 3 + c] != expected && mismatches++ < 5)
                    ADD_FAILURE() << "pixel " << px << "," << py << " channel " << c;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(GpuDevice, DisabledDisplayIsBlack) {
    // Video memory is filled with white, so any of it showing through would give non-zero bytes.
    for (uint16_t& v : vram)
        v = 0x7FFF;
    show(0, 0, 0);
    gp1_write(0x03000001);
    upload_all();
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = capture(&w, &h);
    // Checked first because the loop below would pass on an empty capture.
    ASSERT_EQ(rgb.size(), (size_t)640 * 480 * 3);
    for (uint8_t b : rgb)
        ASSERT_EQ(b, 0);
}

}  // namespace

// At scale 8 a 480-line display in a very wide aspect asks for a picture
// wider than a texture may be: that capture fails with a warning, and
// the next one, at 4:3, is taken as usual.
class GpuDeviceAtScale8 : public LavapipeDevice<8> {};

TEST_F(GpuDeviceAtScale8, TooLargeCaptureFailsOnlyItself) {
    gp1_write(0x05000000);
    gp1_write(0x07000000 | (16 + 240) << 10 | 16);
    gp1_write(0x08000000 | 1 | 0x04 | 0x20);  // 480 lines, interlaced
    gp1_write(0x03000000);
    upload_all();
    // Both settings are globals that outlive this test, so their values are kept for putting back
    // at the end.
    bool widescreen = widescreen_enabled;
    float aspect = widescreen_aspect;
    widescreen_enabled = true;
    widescreen_aspect = 5.0f;  // 19200 x 3840
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(capture_frame(&pixels, &w, &h));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[W render] picture capture 19200x3840: texture: larger than 16384 pixels a side"), std::string::npos) << log;
    // The aspect is still 5.0 here. With widescreen off it has no effect, and the width is 3840 x
    // 4 / 3 = 5120, below the limit of 16384.
    widescreen_enabled = false;
    ASSERT_TRUE(capture_frame(&pixels, &w, &h));
    EXPECT_EQ(w, 5120);
    EXPECT_EQ(h, 3840);
    free(pixels);
    widescreen_enabled = widescreen;
    widescreen_aspect = aspect;
}
