#include "render/dump.h"
#include "render/dump_internal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/log.h"
#include "app/runtime.h"
#include "render/png.h"

// One page and CLUT (and texture window) as drawn: the rectangle its
// primitives have sampled so far, and what was last written of it.
struct DumpGroup {
    uint16_t page;  // x, y and depth bits of the texture page word; depth 3 reads as 15-bit
    uint16_t clut;  // 0 on 15-bit pages, which have none
    uint8_t texwin[4];
    int32_t u0, v0, u1, v1;  // u1 and v1 exclusive
    long first_frame;
    bool touched;  // sampled this frame
    // The last rectangle and content written (or found already written).
    int32_t done_u0, done_v0, done_u1, done_v1;
    uint64_t done_hash;
};

static struct {
    bool active;
    bool stopped_by_cap;
    std::string folder;
    DumpGroup groups[TEXTURE_DUMP_MAX_GROUPS];
    int group_count;
    bool groups_full_noted;
    std::unordered_map<uint64_t, std::string> images;  // content hash -> file name
    std::unordered_set<uint64_t> sections;              // source and content already in the ini
    FILE* ini;
    int files;
    uint64_t bytes;
    int max_files = TEXTURE_DUMP_MAX_FILES;
    uint64_t max_bytes = TEXTURE_DUMP_MAX_BYTES;
    std::vector<uint8_t> pixels;  // the picture being decoded
} dump;

// Stopping keeps what was written, so that switching the dump off and on
// again in one run writes nothing twice; another folder starts afresh.
static void dump_close() {
    if (dump.ini)
        fclose(dump.ini);
    dump.ini = nullptr;
    dump.active = false;
    gpu_set_texture_dump(nullptr);
}

bool texture_dump_start(const char* folder) {
    dump_close();
    if (dump.folder != folder) {
        dump.folder = folder;
        dump.stopped_by_cap = false;
        dump.group_count = 0;
        dump.groups_full_noted = false;
        dump.images.clear();
        dump.sections.clear();
        dump.files = 0;
        dump.bytes = 0;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    if (!std::filesystem::is_directory(std::filesystem::path(folder), ec)) {
        log_message(LOG_WARN, "textures", "texture dump: cannot make the folder %s; nothing is dumped", folder);
        return false;
    }
    dump.active = true;
    gpu_set_texture_dump(&texture_dump_hooks);
    log_message(LOG_INFO, "textures", "dumping textures to %s", folder);
    return true;
}

void texture_dump_stop() {
    if (dump.active)
        log_message(LOG_INFO, "textures", "texture dump: %d images, %.1f MiB written to %s", dump.files,
                    (double)dump.bytes / 1048576.0, dump.folder.c_str());
    dump_close();
}

const char* texture_dump_switch_folder() {
    static std::string fallback;
    if (!dump.folder.empty())
        return dump.folder.c_str();
    fallback = std::string(pref_dir()) + "/texture_dump";
    return fallback.c_str();
}

bool texture_dump_switch(bool on) {
    if (on == dump.active)
        return true;
    if (!on) {
        texture_dump_stop();
        return true;
    }
    const std::string folder = texture_dump_switch_folder();
    return texture_dump_start(folder.c_str());
}

bool texture_dump_active() {
    return dump.active;
}

int texture_dump_files_written() {
    return dump.files;
}

uint64_t texture_dump_bytes_written() {
    return dump.bytes;
}

void texture_dump_set_caps(int files, uint64_t bytes) {
    dump.max_files = files > 0 ? files : TEXTURE_DUMP_MAX_FILES;
    dump.max_bytes = bytes > 0 ? bytes : TEXTURE_DUMP_MAX_BYTES;
}

static uint16_t vram_at(int32_t x, int32_t y) {
    return vram[(y & (VRAM_HEIGHT - 1)) * VRAM_WIDTH + (x & (VRAM_WIDTH - 1))];
}

void texture_dump_decode(uint16_t texpage, uint16_t clut, const uint8_t texwin[4], int32_t u, int32_t v, int32_t w,
                         int32_t h, uint8_t* rgba) {
    const int32_t page_x = texpage_x(texpage), page_y = texpage_y(texpage);
    const uint32_t depth = texpage_depth(texpage);
    const int32_t cx = clut_x(clut), cy = clut_y(clut);
    for (int32_t row = 0; row < h; row++)
        for (int32_t col = 0; col < w; col++) {
            // The texture window replaces the masked bits by the offset's.
            const uint32_t tu = ((uint32_t)(u + col) & ~(texwin[0] * 8u) & 0xFF) | (texwin[2] & texwin[0]) * 8u;
            const uint32_t tv = ((uint32_t)(v + row) & ~(texwin[1] * 8u) & 0xFF) | (texwin[3] & texwin[1]) * 8u;
            uint16_t texel;
            if (depth == DEPTH_4BIT) {
                const uint16_t word = vram_at(page_x + (int32_t)(tu / 4), page_y + (int32_t)tv);
                texel = vram_at(cx + ((word >> (4 * (tu % 4))) & 0xF), cy);
            } else if (depth == DEPTH_8BIT) {
                const uint16_t word = vram_at(page_x + (int32_t)(tu / 2), page_y + (int32_t)tv);
                texel = vram_at(cx + ((word >> (8 * (tu % 2))) & 0xFF), cy);
            } else {
                texel = vram_at(page_x + (int32_t)tu, page_y + (int32_t)tv);
            }
            uint8_t* out = rgba + ((size_t)row * (size_t)w + (size_t)col) * 4;
            // Widened to the nearest of 255 / 31 steps, as the hardware
            // renderer shows them, so that a dump loaded back draws the same.
            for (int c = 0; c < 3; c++)
                out[c] = (uint8_t)((((texel >> (5 * c)) & 31) * 255 + 15) / 31);
            out[3] = texel == 0 ? 0 : 255;
        }
}

void texture_dump_sampled(const DrawState* state, uint16_t texpage, uint16_t clut, const UvBounds* uv) {
    if (!dump.active)
        return;
    uint16_t page = texpage & (TEXPAGE_X | TEXPAGE_Y | TEXPAGE_DEPTH);
    if (texpage_depth(page) > DEPTH_15BIT)
        page = (uint16_t)((page & ~TEXPAGE_DEPTH) | DEPTH_15BIT << TEXPAGE_DEPTH_SHIFT);
    if (texpage_depth(page) == DEPTH_15BIT)
        clut = 0;
    // A primitive spans at least one texel each way.
    const int32_t u0 = uv->umin, v0 = uv->vmin;
    const int32_t u1 = uv->umax > u0 ? uv->umax : u0 + 1, v1 = uv->vmax > v0 ? uv->vmax : v0 + 1;
    DumpGroup* g = nullptr;
    for (int i = dump.group_count - 1; i >= 0 && !g; i--) {
        DumpGroup& c = dump.groups[i];
        if (c.page == page && c.clut == clut && memcmp(c.texwin, state->texwin, 4) == 0)
            g = &c;
    }
    if (!g) {
        if (dump.group_count >= TEXTURE_DUMP_MAX_GROUPS) {
            if (!dump.groups_full_noted)
                log_message(LOG_INFO, "textures", "texture dump: %d pages and CLUTs followed, the most; further ones "
                            "are not dumped", TEXTURE_DUMP_MAX_GROUPS);
            dump.groups_full_noted = true;
            return;
        }
        g = &dump.groups[dump.group_count++];
        *g = {};
        g->page = page;
        g->clut = clut;
        memcpy(g->texwin, state->texwin, 4);
        g->u0 = u0, g->v0 = v0, g->u1 = u1, g->v1 = v1;
        // The frame being drawn is the one the next host frame shows.
        g->first_frame = frame_number + 1;
    }
    g->u0 = u0 < g->u0 ? u0 : g->u0;
    g->v0 = v0 < g->v0 ? v0 : g->v0;
    g->u1 = u1 > g->u1 ? u1 : g->u1;
    g->v1 = v1 > g->v1 ? v1 : g->v1;
    g->touched = true;
}

// FNV-1a over the size and the decoded bytes.
static uint64_t content_hash(int32_t w, int32_t h, const uint8_t* rgba) {
    uint64_t x = 1469598103934665603ull;
    auto add = [&](uint8_t b) { x = (x ^ b) * 1099511628211ull; };
    for (int shift = 0; shift < 32; shift += 8) {
        add((uint8_t)(w >> shift));
        add((uint8_t)(h >> shift));
    }
    for (size_t i = 0, n = (size_t)w * (size_t)h * 4; i < n; i++)
        add(rgba[i]);
    return x;
}

// What the PNG writer makes of an RGBA image: signature, IHDR, one IDAT of
// stored blocks, IEND.
static uint64_t png_file_size(int32_t w, int32_t h) {
    const uint64_t raw = (uint64_t)h * ((uint64_t)w * 4 + 1);
    const uint64_t blocks = raw ? (raw + 65534) / 65535 : 1;
    return 8 + 25 + 12 + 2 + 5 * blocks + raw + 4 + 12;
}

static void stop_on_failure(const char* what) {
    log_message(LOG_WARN, "textures", "texture dump: cannot write %s (%s); dumping stops", what, strerror(errno));
    dump_close();
}

static bool cap_reached(uint64_t size) {
    if (dump.files < dump.max_files && dump.bytes + size <= dump.max_bytes)
        return false;
    if (!dump.stopped_by_cap)
        log_message(LOG_INFO, "textures",
                    "texture dump: cap reached (%d images, %.1f MiB written; at most %d images and %.1f MiB a run); "
                    "no more images this run",
                    dump.files, (double)dump.bytes / 1048576.0, dump.max_files, (double)dump.max_bytes / 1048576.0);
    dump.stopped_by_cap = true;
    return true;
}

// The ini section: the picture's exact source, as the pack loader reads it.
static bool write_section(const DumpGroup& g, const std::string& image, int32_t w, int32_t h, uint64_t hash) {
    const uint32_t depth = texpage_depth(g.page);
    const int depth_bits = depth == DEPTH_4BIT ? 4 : depth == DEPTH_8BIT ? 8 : 16;
    char source[128];
    snprintf(source, sizeof source, "%d %d %d %d %d %d %d %d %d", texpage_x(g.page), texpage_y(g.page), depth_bits,
             clut_x(g.clut), clut_y(g.clut), g.done_u0, g.done_v0, w, h);
    // Once per source and content, however often the picture comes back.
    uint64_t key = hash;
    for (const char* p = source; *p; p++)
        key = (key ^ (uint8_t)*p) * 1099511628211ull;
    if (!dump.sections.insert(key).second)
        return true;
    if (!dump.ini) {
        const std::string path = dump.folder + "/replacements.ini";
        dump.ini = fopen(path.c_str(), "ab");
        if (!dump.ini) {
            stop_on_failure(path.c_str());
            return false;
        }
        if (ftell(dump.ini) == 0)
            fputs("# Written by morvek's texture dump: one section a picture. Draw over the images at any\n"
                  "# scale, keep the sections of the ones you changed, and load the folder with --textures.\n",
                  dump.ini);
    }
    const std::string name = image.substr(0, image.size() - 4);
    fprintf(dump.ini, "\n# first drawn in frame %ld\n[%s]\nimage = %s\nsource = %s\n", g.first_frame, name.c_str(),
            image.c_str(), source);
    if (fflush(dump.ini) != 0) {
        stop_on_failure("replacements.ini");
        return false;
    }
    return true;
}

static void dump_group(DumpGroup& g) {
    const int32_t w = g.u1 - g.u0, h = g.v1 - g.v0;
    dump.pixels.resize((size_t)w * (size_t)h * 4);
    texture_dump_decode(g.page, g.clut, g.texwin, g.u0, g.v0, w, h, dump.pixels.data());
    const uint64_t hash = content_hash(w, h, dump.pixels.data());
    if (hash == g.done_hash && g.u0 == g.done_u0 && g.v0 == g.done_v0 && g.u1 == g.done_u1 && g.v1 == g.done_v1)
        return;
    auto known = dump.images.find(hash);
    std::string image;
    if (known != dump.images.end()) {
        image = known->second;
    } else {
        const uint64_t size = png_file_size(w, h);
        if (cap_reached(size))
            return;
        const uint32_t depth = texpage_depth(g.page);
        char name[160];
        snprintf(name, sizeof name, "p%d-%d_d%d_c%d-%d_u%d-v%d_%dx%d_%016" PRIx64 ".png", texpage_x(g.page),
                 texpage_y(g.page), depth == DEPTH_4BIT ? 4 : depth == DEPTH_8BIT ? 8 : 16, clut_x(g.clut),
                 clut_y(g.clut), g.u0, g.v0, w, h, hash);
        const std::string path = dump.folder + "/" + name;
        if (png_write_rgba(path.c_str(), dump.pixels.data(), w, h) != 0) {
            stop_on_failure(path.c_str());
            return;
        }
        dump.files++;
        dump.bytes += size;
        image = name;
        dump.images.emplace(hash, image);
    }
    g.done_u0 = g.u0, g.done_v0 = g.v0, g.done_u1 = g.u1, g.done_v1 = g.v1;
    g.done_hash = hash;
    write_section(g, image, w, h, hash);
}

void texture_dump_frame() {
    for (int i = 0; i < dump.group_count && dump.active; i++) {
        DumpGroup& g = dump.groups[i];
        if (!g.touched)
            continue;
        g.touched = false;
        dump_group(g);
    }
}

const GpuTextureDump texture_dump_hooks = {texture_dump_sampled, texture_dump_frame};
