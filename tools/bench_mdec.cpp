// bench_mdec: macroblocks per second through the MDEC (decode command
// word, parameters by DMA channel 0, pixels out by DMA channel 1) for 15-
// and 24-bit output, on an encoded 320 x 240 picture at a moderate
// quantiser and on noise at the finest one (nearly every coefficient set).
// A 320 x 240 movie at 30 frames a second needs 9,000 a second.
// Times are the process's CPU time, so other work on the machine does not
// count against the decoder.
//   bench_mdec [SECONDS_PER_CASE]   (default 0.5)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/bus.h"
#include "devices/mdec.h"
#include "movie.h"

static void feed_tables(const movie::Tables& t) {
    mdec_write(MDEC_DATA, MDEC_CMD_QUANT << MDEC_CMD_SHIFT | MDEC_QUANT_BOTH, 4);
    for (int i = 0; i < 128; i += 4) {
        const uint8_t* q = i < 64 ? t.quant_luma + i : t.quant_chroma + i - 64;
        mdec_write(MDEC_DATA, q[0] | q[1] << 8 | q[2] << 16 | (uint32_t)q[3] << 24, 4);
    }
    mdec_write(MDEC_DATA, MDEC_CMD_IDCT << MDEC_CMD_SHIFT, 4);
    for (int i = 0; i < 64; i += 2)
        mdec_write(MDEC_DATA, (uint16_t)t.idct[i] | (uint32_t)(uint16_t)t.idct[i + 1] << 16, 4);
}

static void run(const char* name, const movie::Picture& picture, int scale, double seconds) {
    movie::Tables tables = movie::standard_tables();
    std::vector<std::vector<uint32_t>> columns = movie::encode_frame(picture, scale, tables);
    int rows = (picture.height + 15) / 16;
    uint32_t at = 0x10000;
    std::vector<uint32_t> starts;
    size_t words = 0;
    for (const std::vector<uint32_t>& c : columns) {
        starts.push_back(at);
        memcpy(bus_ram + at, c.data(), c.size() * 4);
        at += (uint32_t)c.size() * 4;
        words += c.size();
    }
    const uint32_t out_at = 0x180000;
    mdec_reset();
    feed_tables(tables);
    size_t per_frame = columns.size() * (size_t)rows;
    printf("%s, quantiser scale %d: %.1f words a macroblock\n", name, scale, (double)words / (double)per_frame);
    for (uint32_t depth : {MDEC_DEPTH_15, MDEC_DEPTH_24}) {
        uint32_t out_words = (uint32_t)rows * (depth == MDEC_DEPTH_15 ? 128 : 192);
        size_t macroblocks = 0;
        std::clock_t start = std::clock();
        double elapsed = 0;
        while (elapsed < seconds) {
            for (size_t c = 0; c < columns.size(); c++) {
                uint32_t n = (uint32_t)columns[c].size();
                mdec_write(MDEC_DATA, MDEC_CMD_DECODE << MDEC_CMD_SHIFT | depth << MDEC_DEPTH_SHIFT | n, 4);
                mdec_dma_in(starts[c], n);
                mdec_dma_out(out_at, out_words);
            }
            macroblocks += per_frame;
            elapsed = (double)(std::clock() - start) / CLOCKS_PER_SEC;
        }
        double rate = (double)macroblocks / elapsed;
        printf("  %s-bit: %10.0f macroblocks/s (%.0f x a 320 x 240 movie at 30 fps)\n",
               depth == MDEC_DEPTH_15 ? "15" : "24", rate, rate / 9000);
    }
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 0.5;
    run("picture", movie::test_picture(320, 240, 0), 4, seconds);
    movie::Picture noise = movie::test_picture(320, 240, 0);
    uint32_t seed = 1;
    for (uint8_t& b : noise.rgb) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 24);
    }
    run("noise", noise, 1, seconds);
    return 0;
}
