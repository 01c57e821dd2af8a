/*
 * Builds PNG files by hand with no compression library: signature, header, one data chunk and the
 * end chunk. Both public functions pass their channel count to png_write, which assembles the data
 * in memory and checks for write errors once, at the end.
 */
#include "render/png.h"

#include <cstdio>
#include <vector>

#include "app/crc.h"

// PNG numbers are big-endian: 640 becomes 00 00 02 80.
static void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(v >> shift));
}

// The checksum covers the type and the data but not the length, so those two are gathered in a
// body of their own.
static void chunk(FILE* f, const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> out;
    put32(out, (uint32_t)data.size());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32_bytes(body.data(), body.size()));
    fwrite(out.data(), 1, out.size(), f);
}

static int png_write(const char* path, const uint8_t* pixels, int width, int height, int channels) {
    // An empty image is no PNG (its header needs both sides from 1), and
    // a chunk holds less than 2 GiB.
    if (!pixels || width <= 0 || height <= 0 ||
        ((uint64_t)width * (uint64_t)channels + 1) * (uint64_t)height > 0x7FFF0000ull)
        return -1;
    FILE* f = fopen(path, "wb");
    if (!f)
        return -1;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fwrite(signature, 1, sizeof signature, f);

    std::vector<uint8_t> header;
    put32(header, (uint32_t)width);
    put32(header, (uint32_t)height);
    // Bit depth 8, colour type 6 (RGBA) or 2 (RGB), then default compression and filtering, no
    // interlacing.
    header.insert(header.end(), {8, (uint8_t)(channels == 4 ? 6 : 2), 0, 0, 0});
    chunk(f, "IHDR", header);

    // Each row: filter byte 0, then the pixels.
    size_t row = (size_t)width * (size_t)channels;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * (size_t)height);
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels + row * (size_t)y, pixels + row * (size_t)(y + 1));
    }
    // zlib stream of stored deflate blocks.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    do {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        // A stored block holds at most 65535 bytes, and only the last carries the final flag. A
        // 640 x 480 RGB image has 922080 raw bytes, so 14 full blocks and one of 4590.
        bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)at, raw.begin() + (long)(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 of the raw bytes, without the block headers, closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);
    chunk(f, "IDAT", z);
    chunk(f, "IEND", {});
    // fclose flushes what is still buffered, so its result counts too.
    bool ok = !ferror(f);
    return fclose(f) == 0 && ok ? 0 : -1;
}

int png_write_rgb(const char* path, const uint8_t* pixels, int width, int height) {
    return png_write(path, pixels, width, height, 3);
}

int png_write_rgba(const char* path, const uint8_t* pixels, int width, int height) {
    return png_write(path, pixels, width, height, 4);
}
