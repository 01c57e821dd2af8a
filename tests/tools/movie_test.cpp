#include "movie.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/mdec.h"
#include "support/discs.h"
#include "support/machine.h"
#include "support/process.h"

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

movie::Picture flat(int width, int height, uint8_t value) {
    movie::Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign((size_t)width * height * 3, value);
    return p;
}

struct MovieFixture : MachineFixture {
    void load_tables(const movie::Tables& t) {
        bus_write32(MDEC_DATA, 0x40000001);
        for (int i = 0; i < 128; i += 4) {
            const uint8_t* q = i < 64 ? t.quant_luma + i : t.quant_chroma + i - 64;
            bus_write32(MDEC_DATA, q[0] | q[1] << 8 | q[2] << 16 | (uint32_t)q[3] << 24);
        }
        bus_write32(MDEC_DATA, 0x60000000);
        for (int i = 0; i < 64; i += 2)
            bus_write32(MDEC_DATA, (uint16_t)t.idct[i] | (uint32_t)(uint16_t)t.idct[i + 1] << 16);
    }

    // Column by column through the decoder in 24-bit output.
    movie::Picture decode(const std::vector<std::vector<uint32_t>>& columns, int width, int height) {
        movie::Picture p = flat(width, height, 0);
        for (size_t c = 0; c < columns.size(); c++) {
            bus_write32(MDEC_DATA, 0x30000000 | (uint32_t)columns[c].size());
            for (uint32_t w : columns[c])
                bus_write32(MDEC_DATA, w);
            for (int y = 0; y < (height + 15) / 16 * 16; y++) {
                uint8_t row[48];
                for (int i = 0; i < 12; i++) {
                    uint32_t w = bus_read32(MDEC_DATA);
                    memcpy(row + 4 * i, &w, 4);
                }
                for (int x = 0; x < 16 && y < height && (int)c * 16 + x < width; x++)
                    memcpy(&p.rgb[((size_t)y * width + c * 16 + x) * 3], row + 3 * x, 3);
            }
        }
        return p;
    }
};

// Hand-worked: a flat picture is DC only. Grey 128 is Y 0 and no colour;
// grey 200 is Y 72, a DC of 8 * 72 = 576, sent as 576 / 2.
TEST(MovieEncoder, FlatMacroblocksAreDcOnly) {
    movie::Tables t = movie::standard_tables();
    std::vector<uint16_t> expected;
    for (int b = 0; b < 6; b++)
        expected.insert(expected.end(), {(uint16_t)(4 << 10), 0xFE00});
    EXPECT_EQ(movie::encode_macroblock(flat(16, 16, 128), 0, 0, 4, t), expected);
    expected.clear();
    for (int b = 0; b < 6; b++)
        expected.insert(expected.end(), {(uint16_t)(9 << 10 | (b < 2 ? 0 : 288)), 0xFE00});
    EXPECT_EQ(movie::encode_macroblock(flat(16, 16, 200), 0, 0, 9, t), expected);
}

// Through the project's decoder: finer quantiser scales cost more words and
// give a closer picture; edges past the picture are repeated.
TEST_F(MovieFixture, EncodedPicturesDecodeCloseToTheSource) {
    movie::Tables t = movie::standard_tables();
    load_tables(t);
    movie::Picture source = movie::test_picture(72, 40, 2);
    double last_psnr = 99;
    size_t last_words = 0;
    for (int scale : {1, 4, 12}) {
        std::vector<std::vector<uint32_t>> columns = movie::encode_frame(source, scale, t);
        ASSERT_EQ(columns.size(), 5u);
        size_t words = 0;
        for (const std::vector<uint32_t>& c : columns)
            words += c.size();
        double psnr = movie::psnr(source, decode(columns, 72, 40));
        printf("quantiser scale %d: %zu words, PSNR %.1f dB\n", scale, words, psnr);
        EXPECT_LT(psnr, last_psnr);
        if (last_words) {
            EXPECT_LT(words, last_words);
        }
        last_psnr = psnr;
        last_words = words;
        if (scale == 4) {
            EXPECT_GT(psnr, 30);
        }
    }
    EXPECT_GT(last_psnr, 22);
}

TEST(MovieFile, Layout) {
    movie::Tables t = movie::standard_tables();
    std::vector<movie::Picture> frames = {movie::test_picture(40, 20, 0), movie::test_picture(40, 20, 1)};
    std::vector<uint8_t> raw = movie::write_movie(frames, 5, t);
    std::string bytes(raw.begin(), raw.end());
    EXPECT_EQ(bytes.substr(0, 4), "MDMV");
    EXPECT_EQ(le32(bytes, 4), 40u | 20u << 16);
    EXPECT_EQ(le32(bytes, 8), 2u);
    EXPECT_EQ(le32(bytes, 12), 5u);
    EXPECT_EQ(memcmp(bytes.data() + 16, t.quant_luma, 64), 0);
    EXPECT_EQ(memcmp(bytes.data() + 80, t.quant_chroma, 64), 0);
    EXPECT_EQ(memcmp(bytes.data() + 144, t.idct, 128), 0);
    size_t at = movie::MOVIE_HEADER_SIZE;
    for (const movie::Picture& frame : frames) {
        std::vector<std::vector<uint32_t>> columns = movie::encode_frame(frame, 5, t);
        ASSERT_EQ(columns.size(), 3u);
        uint32_t size = le32(bytes, at);
        at += 4;
        size_t frame_end = at + 4 * size;
        for (const std::vector<uint32_t>& c : columns) {
            ASSERT_EQ(le32(bytes, at), c.size());
            for (size_t i = 0; i < c.size(); i++)
                ASSERT_EQ(le32(bytes, at + 4 + 4 * i), c[i]);
            at += 4 + 4 * c.size();
        }
        EXPECT_EQ(at, frame_end);
    }
    EXPECT_EQ(at, bytes.size());
}

TEST(MovieFile, MkmovieCommand) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MKMOVIE_BINARY, "--scale", "64", dir + "/m.str", "--generate", "32x32", "1"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "mkmovie: the scale is a number from 1 to 63, not '64'\n");
    r = run_process({MKMOVIE_BINARY, dir + "/m.str", dir + "/missing.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("mkmovie: " + dir + "/missing.png: "), std::string::npos) << r.err;
    r = run_process({MKMOVIE_BINARY, "--scale", "6", dir + "/m.str", "--generate", "48x32", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<movie::Picture> frames;
    for (int f = 0; f < 3; f++)
        frames.push_back(movie::test_picture(48, 32, f));
    std::vector<uint8_t> expected = movie::write_movie(frames, 6, movie::standard_tables());
    EXPECT_EQ(read_file(dir + "/m.str"), std::string(expected.begin(), expected.end()));
}

std::vector<uint8_t> decode_png(const std::string& path, int* width, int* height) {
    png_image pi = {};
    pi.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    *width = *height = 0;
    if (!png_image_begin_read_from_file(&pi, path.c_str()))
        return rgb;
    pi.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(pi));
    if (png_image_finish_read(&pi, nullptr, rgb.data(), 0, nullptr)) {
        *width = (int)pi.width;
        *height = (int)pi.height;
    }
    return rgb;
}

// End to end: the encoder's movie on a disc, the guest player decoding it
// through the MDEC by DMA into VRAM, the VRAM shot against the source.
// 15-bit pixels alone (shown as c << 3) cost about 36 dB.
TEST(MoviePlayer, PictureInVramIsCloseToTheSource) {
    std::string dir = make_temp_dir();
    movie::Picture source = movie::test_picture(320, 240, 0);
    std::vector<uint8_t> bytes = movie::write_movie({source}, 2, movie::standard_tables());
    write_file(dir + "/movie.str", std::string(bytes.begin(), bytes.end()));
    write_file(dir + "/movie.exe", read_file(std::string(GUEST_DIR) + "/movie.exe"));
    std::string cue = build_disc(dir,
                                 "track data\n"
                                 "file SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\\r\\nTCB = 4\\r\\nEVENT = 10\\r\\n"
                                 "STACK = 801FFF00\\r\\n\n"
                                 "file QRUS_417.28 host movie.exe\n"
                                 "stream MOVIE.STR host movie.str\n");
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc", cue, "--frames", "40",
                                   "--vram-shot", "39:" + dir + "/vram.png"});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = read_text_file(dir + "/morvek.log");
    expect_in_order(log, {"[I guest] movie: 320x240, 1 frames\n", "[I guest] movie: frame 0\n",
                          "[I guest] movie: done\n", "wrote " });

    int w, h;
    std::vector<uint8_t> rgb = decode_png(dir + "/vram.png", &w, &h);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 512);
    movie::Picture shown = flat(320, 240, 0);
    for (int y = 0; y < 240; y++)
        memcpy(&shown.rgb[(size_t)y * 320 * 3], &rgb[(size_t)y * 1024 * 3], 320 * 3);
    double psnr = movie::psnr(source, shown);
    printf("end to end at quantiser scale 2: %zu bytes, PSNR %.1f dB\n", bytes.size(), psnr);
    EXPECT_GT(psnr, 30);
    // Nothing beyond the picture was touched.
    for (int y = 0; y < 240; y++)
        for (int x = 320; x < 336; x++)
            ASSERT_EQ(rgb[((size_t)y * 1024 + x) * 3], 0) << x << "," << y;
}

}  // namespace
