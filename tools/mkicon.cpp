// mkicon: draws the program's icon and writes it as a Windows .ico file.
//   mkicon OUTPUT.ico
// Every size is drawn from the same shapes rather than scaled from one
// picture, so the small sizes stay sharp: a rounded dark tile with a
// light "V" whose arms meet over an amber disc. Each image is a 32-bit
// top-down BGRA DIB with its AND mask, which every Windows version reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

static const int icon_sizes[] = {16, 24, 32, 48, 64, 256};

struct Rgba {
    float r, g, b, a;
};

// Signed distance to a rounded square centred at 0.5, half-size h, radius r.
static float rounded_square(float x, float y, float h, float r) {
    float qx = std::fabs(x - 0.5f) - (h - r), qy = std::fabs(y - 0.5f) - (h - r);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// Signed distance to the segment a-b thickened by w.
static float stroke(float x, float y, float ax, float ay, float bx, float by, float w) {
    float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    float ex = px - dx * t, ey = py - dy * t;
    return std::sqrt(ex * ex + ey * ey) - w;
}

static Rgba over(Rgba top, Rgba under) {
    float a = top.a + under.a * (1 - top.a);
    if (a <= 0)
        return {0, 0, 0, 0};
    auto mix = [&](float t, float u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

// The picture at one point of the unit square (y down).
static Rgba shade(float x, float y) {
    Rgba c = {0, 0, 0, 0};
    if (rounded_square(x, y, 0.47f, 0.12f) <= 0) {
        float t = y;  // a top-to-bottom blue-grey gradient
        c = {0.10f + 0.06f * (1 - t), 0.12f + 0.08f * (1 - t), 0.20f + 0.10f * (1 - t), 1};
    }
    float dx = x - 0.5f, dy = y - 0.66f;
    if (dx * dx + dy * dy <= 0.15f * 0.15f)
        c = over({0.96f, 0.62f, 0.16f, 1}, c);
    if (stroke(x, y, 0.22f, 0.22f, 0.5f, 0.80f, 0.075f) <= 0 || stroke(x, y, 0.78f, 0.22f, 0.5f, 0.80f, 0.075f) <= 0)
        c = over({0.93f, 0.95f, 0.98f, 1}, c);
    return c;
}

// One size: 4 x 4 samples per pixel, straight (not premultiplied) alpha.
static std::vector<uint8_t> draw(int size) {
    const int n = 4;
    std::vector<uint8_t> bgra((size_t)size * size * 4);
    for (int py = 0; py < size; py++)
        for (int px = 0; px < size; px++) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; sy++)
                for (int sx = 0; sx < n; sx++) {
                    Rgba c = shade((px + (sx + 0.5f) / n) / size, (py + (sy + 0.5f) / n) / size);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            uint8_t* p = &bgra[((size_t)py * size + px) * 4];
            auto byte = [](float v) { return (uint8_t)std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
            p[0] = a > 0 ? byte(b / a) : 0;
            p[1] = a > 0 ? byte(g / a) : 0;
            p[2] = a > 0 ? byte(r / a) : 0;
            p[3] = byte(a / (n * n));
        }
    return bgra;
}

static void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

static void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A DIB as an icon image: BITMAPINFOHEADER with twice the height (colour
// rows then mask rows), rows bottom-up, the mask's rows padded to 32 bits.
static std::vector<uint8_t> icon_image(int size) {
    std::vector<uint8_t> bgra = draw(size);
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, (uint32_t)size);
    put32(out, (uint32_t)size * 2);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // BI_RGB
    size_t mask_stride = (size_t)((size + 31) / 32) * 4;
    put32(out, (uint32_t)(size * size * 4 + mask_stride * size));
    for (int i = 0; i < 4; i++)
        put32(out, 0);
    for (int y = size - 1; y >= 0; y--)
        out.insert(out.end(), &bgra[(size_t)y * size * 4], &bgra[(size_t)(y + 1) * size * 4]);
    for (int y = size - 1; y >= 0; y--) {
        std::vector<uint8_t> row(mask_stride, 0);
        for (int x = 0; x < size; x++)
            if (bgra[((size_t)y * size + x) * 4 + 3] == 0)
                row[(size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkicon OUTPUT.ico\n");
        return 2;
    }
    const int count = (int)(sizeof icon_sizes / sizeof icon_sizes[0]);
    std::vector<std::vector<uint8_t>> images;
    for (int size : icon_sizes)
        images.push_back(icon_image(size));

    std::vector<uint8_t> file;
    put16(file, 0);  // reserved
    put16(file, 1);  // type: icon
    put16(file, (uint32_t)count);
    uint32_t offset = 6 + 16 * (uint32_t)count;
    for (int i = 0; i < count; i++) {
        file.push_back((uint8_t)(icon_sizes[i] & 0xFF));  // 256 is written as 0
        file.push_back((uint8_t)(icon_sizes[i] & 0xFF));
        file.push_back(0);  // no palette
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, (uint32_t)images[i].size());
        put32(file, offset);
        offset += (uint32_t)images[i].size();
    }
    for (const std::vector<uint8_t>& image : images)
        file.insert(file.end(), image.begin(), image.end());

    FILE* f = fopen(argv[1], "wb");
    if (!f) {
        fprintf(stderr, "mkicon: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "mkicon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
