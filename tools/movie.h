#pragma once
// Movie encoder for the MDEC: pictures to the run-length coded, quantised
// DCT blocks the decoder takes as decode-command parameter words, and the
// movie file a guest player reads from disc.
#include <cstdint>
#include <string>
#include <vector>

namespace movie {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows of R, G, B bytes
};

// What the player loads into the decoder before the first frame.
struct Tables {
    uint8_t quant_luma[64];    // zigzag order, entry 0 scales the DC value
    uint8_t quant_chroma[64];
    int16_t idct[64];          // basis entry (u, v) at 8u + v
};

// The usual intra quantiser matrix and the cosine basis scaled by 32768.
Tables standard_tables();

// One 16 x 16 macroblock at (x, y) of the picture (edges repeated past the
// picture): halfwords of the blocks Cr, Cb, Y1-Y4, each the scale and DC
// value, then (run, value) pairs in zigzag order, then the end code.
// scale is the quantiser scale, 1-63.
std::vector<uint16_t> encode_macroblock(const Picture& picture, int x, int y, int scale, const Tables& tables);

// A frame for column-by-column decoding: per 16-pixel column, the
// parameter words of one decode command (its macroblocks top to bottom,
// padded with the end code to whole words).
std::vector<std::vector<uint32_t>> encode_frame(const Picture& picture, int scale, const Tables& tables);

// The movie file (little-endian):
//   0    "MDMV"
//   4    width, height (16 bits each)
//   8    frame count
//   12   quantiser scale
//   16   the 32 parameter words of the quantisation-table command (both tables)
//   144  the 32 parameter words of the IDCT-table command
//   272  frames: the frame's size in words (what follows, this word excluded),
//        then per column the count of its words and the words.
constexpr uint32_t MOVIE_HEADER_SIZE = 272;
std::vector<uint8_t> write_movie(const std::vector<Picture>& frames, int scale, const Tables& tables);

// A picture with smooth gradients, hard-edged shapes and fine detail, for
// tests and benchmarks; `frame` moves it along.
Picture test_picture(int width, int height, int frame);

// Peak signal-to-noise ratio in dB of b against a (same size), over all
// three channels; 99 when they are equal.
double psnr(const Picture& a, const Picture& b);

}  // namespace movie
