/*
 * Checks the PNG writer from two sides: libpng decodes the files it produced, and the raw bytes
 * are compared with the expected chunk and block layout. The decoding helper reports a file it
 * cannot read as an image of 0 x 0, so a failure shows up in the size checks. Further cases cover
 * sizes that must be refused and the CRC-32 function.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/crc.h"
#include "render/png.h"
#include "support/process.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes with libpng, independently of our writer.
Image decode(const std::string& path) {
    Image img;
    png_image pi = {};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path.c_str()))
        return img;
    pi.format = PNG_FORMAT_RGB;
    img.width = (int)pi.width;
    img.height = (int)pi.height;
    img.rgb.resize(PNG_IMAGE_SIZE(pi));
    // A row stride of 0 means tightly packed rows, so rgb can be compared directly with the array
    // that was written.
    if (!png_image_finish_read(&pi, nullptr, img.rgb.data(), 0, nullptr))
        img.width = img.height = 0;
    return img;
}

// Goes through uint8_t first because char may be signed: a byte of 0x85 would otherwise widen to
// 0xFFFFFF85 and overwrite the higher bytes.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
           (uint8_t)s[at + 3];
}

TEST(Png, StoredBlocksOfA320By240Image) {
    std::vector<uint8_t> pixels(320 * 240 * 3);
    // The i / 961 term shifts the pattern as it goes on, so it does not simply repeat every 256
    // bytes.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint8_t)(i * 7 + i / 961);
    std::string path = make_temp_dir() + "/shot.png";
    ASSERT_EQ(png_write_rgb(path.c_str(), pixels.data(), 320, 240), 0);
    Image img = decode(path);
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 240);
    EXPECT_EQ(img.rgb, pixels);

    // Layout: signature, IHDR (13), then IDAT with the zlib header, four
    // stored blocks (3 x 65535 + 34035 = 240 x 961) and the Adler-32.
    std::string file = read_file(path);
    // 8 bytes of signature, then IHDR: 12 bytes of length, type and CRC around 13 of data. IDAT
    // therefore starts at 33.
    size_t idat = 8 + 12 + 13;
    EXPECT_EQ(file.substr(idat + 4, 4), "IDAT");
    EXPECT_EQ(be32(file, idat), 2u + 4 * 5 + 230640 + 4);
    size_t at = idat + 8 + 2;
    uint32_t sizes[4] = {65535, 65535, 65535, 34035};
    for (int b = 0; b < 4; b++) {
        EXPECT_EQ((uint8_t)file[at], b == 3 ? 1 : 0) << b;
        // Deflate stores LEN and its complement NLEN low byte first, unlike the big-endian chunk
        // lengths that be32 reads.
        uint32_t len = (uint8_t)file[at + 1] | (uint8_t)file[at + 2] << 8;
        uint32_t nlen = (uint8_t)file[at + 3] | (uint8_t)file[at + 4] << 8;
        EXPECT_EQ(len, sizes[b]);
        EXPECT_EQ(nlen, 0xFFFFu - sizes[b]);
        at += 5 + len;
    }
    EXPECT_EQ(file.substr(file.size() - 8, 4), "IEND");
    EXPECT_EQ(png_write_rgb((make_temp_dir() + "/no/such/dir/x.png").c_str(), pixels.data(), 320, 240), -1);
}

TEST(Png, EmptyImagesAreRefusedAndNothingIsWritten) {
    const std::string dir = make_temp_dir();
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        int width, height;
        bool rgba;
    } cases[] = {
        {"no columns", 0, 240, false}, {"no rows", 320, 0, false}, {"neither", 0, 0, false},
        {"negative width", -1, 1, false}, {"RGBA without rows", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own file name, so a file left behind points to the case that wrote it.
        const std::string path = dir + "/" + c.what + ".png";
        const int result = c.rgba ? png_write_rgba(path.c_str(), pixel, c.width, c.height)
                                  : png_write_rgb(path.c_str(), pixel, c.width, c.height);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(fopen(path.c_str(), "rb"), nullptr) << "a file was left";
    }
    // One pixel is the smallest image, and is written.
    const std::string one = dir + "/one.png";
    ASSERT_EQ(png_write_rgb(one.c_str(), pixel, 1, 1), 0);
    Image img = decode(one);
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.height, 1);
    EXPECT_EQ(img.rgb, std::vector<uint8_t>(pixel, pixel + 3));
}

TEST(Png, Crc32OfKnownText) {
    const char* text = "123456789";
    EXPECT_EQ(crc32_bytes(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}

}  // namespace
