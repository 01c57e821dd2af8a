#include "movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace movie {

namespace {

constexpr uint16_t END_OF_BLOCK = 0xFE00;

// Natural index of each zigzag position.
const uint8_t zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The orthonormal DCT basis: c(u) / 2 cos((2y + 1) u pi / 16).
struct Basis {
    double c[8][8];
    Basis() {
        for (int u = 0; u < 8; u++)
            for (int y = 0; y < 8; y++)
                c[u][y] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * y + 1) * u * M_PI / 16);
    }
};
const Basis basis;

// F = C X C^T; the decoder's inverse is X = C^T F C.
void forward_dct(const double* in, double* out) {
    double rows[8][8];
    for (int y = 0; y < 8; y++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int x = 0; x < 8; x++)
                s += in[8 * y + x] * basis.c[v][x];
            rows[y][v] = s;
        }
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int y = 0; y < 8; y++)
                s += basis.c[u][y] * rows[y][v];
            out[8 * u + v] = s;
        }
}

int clamp(long v, int low, int high) {
    return (int)std::min<long>(std::max<long>(v, low), high);
}

uint16_t halfword(int run, int value) {
    return (uint16_t)(run << 10 | (value & 0x3FF));
}

// The decoder takes DC as value × table[0] and each AC as
// (value × table[p] × scale + 4) / 8.
void encode_block(const double* samples, const uint8_t* table, int scale, std::vector<uint16_t>* out) {
    double f[64];
    forward_dct(samples, f);
    int dc = clamp(std::lround(f[0] / table[0]), -512, 511);
    out->push_back(halfword(scale, dc));
    int run = 0;
    for (int p = 1; p < 64; p++) {
        int v = clamp(std::lround(f[zigzag[p]] * 8 / (table[p] * scale)), -512, 511);
        if (v == 0) {
            run++;
            continue;
        }
        out->push_back(halfword(run, v));
        run = 0;
    }
    out->push_back(END_OF_BLOCK);
}

const uint8_t* pixel(const Picture& p, int x, int y) {
    x = std::min(std::max(x, 0), p.width - 1);
    y = std::min(std::max(y, 0), p.height - 1);
    return &p.rgb[((size_t)y * p.width + x) * 3];
}

}  // namespace

Tables standard_tables() {
    static const uint8_t intra[64] = {
        8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
        34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
        35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
    };
    Tables t;
    for (int p = 0; p < 64; p++)
        t.quant_luma[p] = t.quant_chroma[p] = intra[zigzag[p]];
    // The DC value is 10 bits: steps of 2 cover the DC range of 8-bit samples.
    t.quant_luma[0] = t.quant_chroma[0] = 2;
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++)
            t.idct[8 * u + v] = (int16_t)std::lround(32768 * 2 * basis.c[u][v]);
    return t;
}

std::vector<uint16_t> encode_macroblock(const Picture& picture, int x0, int y0, int scale, const Tables& tables) {
    double y[4][64], cr[64], cb[64];
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
            const uint8_t* p = pixel(picture, x0 + i, y0 + j);
            y[(j / 8) * 2 + i / 8][(j % 8) * 8 + i % 8] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] - 128;
        }
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; k++) {
                const uint8_t* p = pixel(picture, x0 + 2 * i + (k & 1), y0 + 2 * j + (k >> 1));
                r += p[0] / 4.0;
                g += p[1] / 4.0;
                b += p[2] / 4.0;
            }
            cr[8 * j + i] = 0.5 * r - 0.418688 * g - 0.081312 * b;
            cb[8 * j + i] = -0.168736 * r - 0.331264 * g + 0.5 * b;
        }
    std::vector<uint16_t> out;
    encode_block(cr, tables.quant_chroma, scale, &out);
    encode_block(cb, tables.quant_chroma, scale, &out);
    for (const double* block : y)
        encode_block(block, tables.quant_luma, scale, &out);
    return out;
}

std::vector<std::vector<uint32_t>> encode_frame(const Picture& picture, int scale, const Tables& tables) {
    std::vector<std::vector<uint32_t>> columns;
    for (int x = 0; x < picture.width; x += 16) {
        std::vector<uint16_t> halfwords;
        for (int y = 0; y < picture.height; y += 16) {
            std::vector<uint16_t> mb = encode_macroblock(picture, x, y, scale, tables);
            halfwords.insert(halfwords.end(), mb.begin(), mb.end());
        }
        if (halfwords.size() % 2)
            halfwords.push_back(END_OF_BLOCK);
        std::vector<uint32_t> words;
        for (size_t i = 0; i < halfwords.size(); i += 2)
            words.push_back(halfwords[i] | (uint32_t)halfwords[i + 1] << 16);
        columns.push_back(std::move(words));
    }
    return columns;
}

static void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int b = 0; b < 4; b++)
        out->push_back((uint8_t)(v >> (8 * b)));
}

std::vector<uint8_t> write_movie(const std::vector<Picture>& frames, int scale, const Tables& tables) {
    std::vector<uint8_t> out = {'M', 'D', 'M', 'V'};
    int width = frames.empty() ? 0 : frames[0].width, height = frames.empty() ? 0 : frames[0].height;
    put32(&out, (uint32_t)width | (uint32_t)height << 16);
    put32(&out, (uint32_t)frames.size());
    put32(&out, (uint32_t)scale);
    out.insert(out.end(), tables.quant_luma, tables.quant_luma + 64);
    out.insert(out.end(), tables.quant_chroma, tables.quant_chroma + 64);
    for (int16_t v : tables.idct) {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)((uint16_t)v >> 8));
    }
    for (const Picture& frame : frames) {
        std::vector<std::vector<uint32_t>> columns = encode_frame(frame, scale, tables);
        uint32_t size = 0;
        for (const std::vector<uint32_t>& c : columns)
            size += 1 + (uint32_t)c.size();
        put32(&out, size);
        for (const std::vector<uint32_t>& c : columns) {
            put32(&out, (uint32_t)c.size());
            for (uint32_t w : c)
                put32(&out, w);
        }
    }
    return out;
}

Picture test_picture(int width, int height, int frame) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double fx = x + 3.0 * frame;
            double r = 128 + 100 * std::sin(fx / 23.0 + y / 41.0);
            double g = 128 + 90 * std::cos(y / 17.0) * std::sin(fx / 31.0);
            double b = 255.0 * (x + y) / (width + height);
            // A bright disc with a hard edge and a patch of fine checks.
            double dx = fx - width * 0.6, dy = y - height * 0.4;
            if (dx * dx + dy * dy < (height / 5.0) * (height / 5.0)) {
                r = 240;
                g = 200 - y / 4.0;
                b = 40;
            }
            if (x >= width / 8 && x < width / 8 + 48 && y >= height / 2 && y < height / 2 + 48)
                r = g = b = ((x / 4 + y / 4) % 2) ? 200 : 60;
            uint8_t* out = &p.rgb[((size_t)y * width + x) * 3];
            out[0] = (uint8_t)clamp(std::lround(r), 0, 255);
            out[1] = (uint8_t)clamp(std::lround(g), 0, 255);
            out[2] = (uint8_t)clamp(std::lround(b), 0, 255);
        }
    return p;
}

double psnr(const Picture& a, const Picture& b) {
    double sum = 0;
    size_t n = std::min(a.rgb.size(), b.rgb.size());
    for (size_t i = 0; i < n; i++) {
        double d = (double)a.rgb[i] - b.rgb[i];
        sum += d * d;
    }
    if (n == 0 || sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * (double)n / sum);
}

}  // namespace movie
