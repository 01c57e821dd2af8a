#include "render/replace.h"
#include "render/replace_internal.h"

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "app/runtime.h"
#include "render/device.h"
#include "game/widescreen.h"

struct CachedImage {
    char path[REPLACEMENT_MAX_PATH + 1];
    int32_t image;  // -1: it could not be loaded, and is not tried again
    float aspect;
};

static struct {
    ReplacementEntry entries[REPLACEMENT_MAX_ENTRIES];
    int entry_count;
    ReplacementRule rules[REPLACEMENT_MAX_RULES];
    int rule_count;
    CachedImage cache[REPLACEMENT_MAX_IMAGES];
    int cache_count;
} rep;

static ReplacementTextureMaker texture_maker = create_replacement_texture;

void replacement_set_texture_maker(ReplacementTextureMaker maker) {
    texture_maker = maker ? maker : create_replacement_texture;
}

void replacements_clear() {
    rep.entry_count = 0;
    rep.rule_count = 0;
    rep.cache_count = 0;
}

int replacement_rule_count() {
    return rep.rule_count;
}
int replacement_entry_count() {
    return rep.entry_count;
}
const ReplacementRule* replacement_rule(int index) {
    return index >= 0 && index < rep.rule_count ? &rep.rules[index] : nullptr;
}
const ReplacementEntry* replacement_entry(int index) {
    return index >= 0 && index < rep.entry_count ? &rep.entries[index] : nullptr;
}

// A PNG's size from its header, so that a huge image is refused before
// anything is decoded. False when the bytes are no PNG header.
static bool png_size(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || memcmp(data, signature, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    *width = (uint32_t)data[16] << 24 | (uint32_t)data[17] << 16 | (uint32_t)data[18] << 8 | data[19];
    *height = (uint32_t)data[20] << 24 | (uint32_t)data[21] << 16 | (uint32_t)data[22] << 8 | data[23];
    return true;
}

static bool fits(uint32_t width, uint32_t height, const char* name) {
    if (width <= (uint32_t)REPLACEMENT_MAX_SIDE && height <= (uint32_t)REPLACEMENT_MAX_SIDE)
        return true;
    log_message(LOG_WARN, "textures", "%s: image is %ux%u, more than %d pixels a side", name, (unsigned)width,
                (unsigned)height, REPLACEMENT_MAX_SIDE);
    return false;
}

int replacement_image_from_memory(const void* data, size_t size, const char* name, float* aspect) {
    uint32_t header_w, header_h;
    if (png_size(static_cast<const uint8_t*>(data), size, &header_w, &header_h) && !fits(header_w, header_h, name))
        return -1;
    SDL_IOStream* io = SDL_IOFromConstMem(data, size);
    SDL_Surface* loaded = io ? IMG_LoadPNG_IO(io) : nullptr;
    if (io)
        SDL_CloseIO(io);
    if (!loaded) {
        log_message(LOG_WARN, "textures", "%s: %s", name, SDL_GetError());
        return -1;
    }
    if (loaded->w <= 0 || loaded->h <= 0 || !fits((uint32_t)loaded->w, (uint32_t)loaded->h, name)) {
        SDL_DestroySurface(loaded);
        return -1;
    }
    SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    if (!rgba) {
        log_message(LOG_WARN, "textures", "%s: %s", name, SDL_GetError());
        return -1;
    }
    const int32_t w = rgba->w, h = rgba->h;
    uint8_t* pixels = static_cast<uint8_t*>(malloc((size_t)w * (size_t)h * 4));
    if (!pixels) {
        log_message(LOG_WARN, "textures", "%s: out of memory", name);
        SDL_DestroySurface(rgba);
        return -1;
    }
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* in = static_cast<const uint8_t*>(rgba->pixels) + (size_t)y * (size_t)rgba->pitch;
        uint8_t* out = pixels + (size_t)y * (size_t)w * 4;
        for (int32_t x = 0; x < w; x++, in += 4, out += 4) {
            const uint32_t a = in[3];
            out[0] = (uint8_t)(in[0] * a / 255);
            out[1] = (uint8_t)(in[1] * a / 255);
            out[2] = (uint8_t)(in[2] * a / 255);
            out[3] = (uint8_t)a;
        }
    }
    SDL_DestroySurface(rgba);
    const int image = texture_maker(pixels, w, h, w * 4);
    free(pixels);
    if (image >= 0 && aspect)
        *aspect = (float)w / (float)h;
    return image;
}

static int load_image(const char* path, float* aspect) {
    for (int i = 0; i < rep.cache_count; i++)
        if (strcmp(rep.cache[i].path, path) == 0) {
            *aspect = rep.cache[i].aspect;
            return rep.cache[i].image;
        }
    size_t size = 0;
    void* data = SDL_LoadFile(path, &size);
    int image = -1;
    *aspect = 1.0f;
    if (!data)
        log_message(LOG_WARN, "textures", "%s: %s", path, SDL_GetError());
    else
        image = replacement_image_from_memory(data, size, path, aspect);
    SDL_free(data);
    if (rep.cache_count < REPLACEMENT_MAX_IMAGES) {
        CachedImage& c = rep.cache[rep.cache_count++];
        const size_t n = strnlen(path, sizeof c.path - 1);
        memcpy(c.path, path, n);
        c.path[n] = 0;
        c.image = image;
        c.aspect = *aspect;
    }
    return image;
}

// The section being read: what its lines have said so far.
struct Section {
    char image[REPLACEMENT_MAX_LINE + 1];
    int32_t mode;
    int32_t rect[4];
    int32_t entry;  // -1 until its first source line
    bool failed;    // its image could not be had: it adds nothing
};

static void section_reset(Section* s) {
    s->image[0] = 0;
    s->mode = REPLACE_QUAD;
    memset(s->rect, 0, sizeof s->rect);
    s->entry = -1;
    s->failed = false;
}

// Exactly `count` whole numbers separated by blanks, each in [lo, hi].
static bool parse_numbers(const char* text, int32_t* out, int count, long lo, long hi) {
    const char* p = text;
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        char* end;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < lo || v > hi || (*end && *end != ' ' && *end != '\t'))
            return false;
        out[i] = (int32_t)v;
        p = end;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == 0;
}

static char* trim(char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        s++;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = 0;
    return s;
}

static int make_entry(Section* s, const char* folder, int line_number, const char* ini) {
    if (!s->image[0]) {
        log_message(LOG_WARN, "textures", "%s line %d: source before any image, skipped", ini, line_number);
        return -1;
    }
    char path[REPLACEMENT_MAX_PATH + 2];
    int n = snprintf(path, sizeof path, "%s/%s", folder, s->image);
    if (n < 0 || n > REPLACEMENT_MAX_PATH) {
        log_message(LOG_WARN, "textures", "%s line %d: image path longer than %d characters, skipped", ini,
                    line_number, REPLACEMENT_MAX_PATH);
        s->failed = true;
        return -1;
    }
    float aspect = 1.0f;
    const int image = load_image(path, &aspect);
    if (image < 0 || rep.entry_count >= REPLACEMENT_MAX_ENTRIES) {
        s->failed = true;
        return -1;
    }
    ReplacementEntry& e = rep.entries[rep.entry_count];
    e = {};
    e.image = image;
    e.aspect = aspect;
    e.mode = s->mode;
    e.x = s->rect[0];
    e.y = s->rect[1];
    e.w = s->rect[2];
    e.h = s->rect[3];
    return rep.entry_count++;
}

static void apply_line(char* raw, Section* s, const char* folder, int line_number, const char* ini) {
    char* line = trim(raw);
    if (!*line || *line == '#' || *line == ';')
        return;
    if (*line == '[') {
        section_reset(s);
        return;
    }
    char* eq = strchr(line, '=');
    if (!eq)
        return;
    *eq = 0;
    const char* key = trim(line);
    const char* value = trim(eq + 1);
    if (strcmp(key, "image") == 0) {
        snprintf(s->image, sizeof s->image, "%s", value);
    } else if (strcmp(key, "screen") == 0) {
        int32_t r[4];
        if (!parse_numbers(value, r, 4, -4096, 4096)) {
            log_message(LOG_WARN, "textures", "%s line %d: screen needs x y w h, skipped", ini, line_number);
            return;
        }
        s->mode = REPLACE_SCREEN;
        memcpy(s->rect, r, sizeof r);
    } else if (strcmp(key, "fill") == 0) {
        int32_t r[2];
        if (!parse_numbers(value, r, 2, -4096, 4096)) {
            log_message(LOG_WARN, "textures", "%s line %d: fill needs y h, skipped", ini, line_number);
            return;
        }
        s->mode = REPLACE_FILL;
        s->rect[0] = 0;
        s->rect[1] = r[0];
        s->rect[2] = 0;
        s->rect[3] = r[1];
    } else if (strcmp(key, "source") == 0) {
        // page x, page y, depth, CLUT x, CLUT y, u, v, w, h
        int32_t v[9];
        if (!parse_numbers(value, v, 9, INT_MIN, INT_MAX) || v[0] < 0 || v[0] >= VRAM_WIDTH || v[1] < 0 ||
            v[1] >= VRAM_HEIGHT || v[3] < 0 || v[3] >= VRAM_WIDTH || v[4] < 0 || v[4] >= VRAM_HEIGHT || v[5] < 0 ||
            v[5] > 255 || v[6] < 0 || v[6] > 255 || v[7] < 1 || v[7] > 256 || v[8] < 1 || v[8] > 256) {
            log_message(LOG_WARN, "textures", "%s line %d: source needs page x, page y, depth, CLUT x, CLUT y, u, v, "
                        "w, h within VRAM and the page, skipped", ini, line_number);
            return;
        }
        if (s->failed)
            return;
        if (s->entry < 0) {
            s->entry = make_entry(s, folder, line_number, ini);
            if (s->entry < 0)
                return;
        }
        if (rep.rule_count >= REPLACEMENT_MAX_RULES)
            return;
        const uint32_t depth = v[2] == 4 ? DEPTH_4BIT : v[2] == 8 ? DEPTH_8BIT : DEPTH_15BIT;
        ReplacementRule& r = rep.rules[rep.rule_count++];
        r.entry = s->entry;
        const uint32_t page_y = v[1] / 256 ? (uint32_t)TEXPAGE_Y : 0u;
        r.page = (uint16_t)(page_y | (uint32_t)(v[0] / 64) | depth << TEXPAGE_DEPTH_SHIFT);
        r.clut = (uint16_t)(v[3] / 16 | v[4] << CLUT_Y_SHIFT);
        r.any_clut = depth == 2;
        r.u = v[5];
        r.v = v[6];
        r.w = v[7];
        r.h = v[8];
    }
}

void replacements_parse(const char* text, size_t size, const char* folder) {
    char ini[REPLACEMENT_MAX_PATH + 32];
    snprintf(ini, sizeof ini, "%s/replacements.ini", folder);
    Section s;
    section_reset(&s);
    char line[REPLACEMENT_MAX_LINE + 1];
    size_t at = 0;
    int line_number = 0;
    while (at < size) {
        line_number++;
        size_t end = at;
        while (end < size && text[end] != '\n')
            end++;
        size_t n = end - at;
        // The rest of an over-long line is dropped, never read as a line of its own.
        if (n > (size_t)REPLACEMENT_MAX_LINE) {
            log_message(LOG_WARN, "textures", "%s line %d: longer than %d characters, the rest is ignored", ini,
                        line_number, REPLACEMENT_MAX_LINE);
            n = REPLACEMENT_MAX_LINE;
        }
        memcpy(line, text + at, n);
        line[n] = 0;
        // A NUL inside a line ends it.
        apply_line(line, &s, folder, line_number, ini);
        at = end + 1;
    }
}

void load_replacements(const char* folder) {
    char path[REPLACEMENT_MAX_PATH + 32];
    snprintf(path, sizeof path, "%s/replacements.ini", folder);
    size_t size = 0;
    char* text = static_cast<char*>(SDL_LoadFile(path, &size));
    if (!text)
        return;
    replacements_parse(text, size, folder);
    SDL_free(text);
    log_message(LOG_INFO, "textures", "loaded %s", folder);
}

static inline uint8_t scaled_colour(int32_t c) {
    const int32_t v = c * 255 >> 7;
    return (uint8_t)(v > 255 ? 255 : v);
}

static bool rule_matches(const ReplacementRule& r, const DrawState* state, const GpuVertex v[4], uint16_t texpage,
                         uint16_t clut, const UvBounds& uv) {
    if (r.page != (texpage & (TEXPAGE_X | TEXPAGE_Y | TEXPAGE_DEPTH)) || (!r.any_clut && r.clut != clut))
        return false;
    if (r.u > uv.umin || r.v > uv.vmin || uv.umax > r.u + r.w || uv.vmax > r.v + r.h)
        return false;
    const ReplacementEntry& e = rep.entries[r.entry];
    if (e.mode == REPLACE_FILL) {
        const int32_t centre = (v[0].y + v[3].y) / 2 - state->area_y1;
        if (centre < e.y || centre > e.y + e.h - 1)
            return false;
    }
    return true;
}

bool replacement_match(const DrawState* state, const GpuVertex v[4], uint16_t texpage, uint16_t clut,
                       uint32_t flags) {
    const RendererOps* renderer = gpu_renderer();
    if (!g_runtime.hd_textures || !rep.rule_count || !renderer || !renderer->draw_replacement)
        return false;
    const UvBounds uv = gpu_uv_bounds(v, 4);
    const ReplacementRule* rule = nullptr;
    for (int i = 0; i < rep.rule_count && !rule; i++)
        if (rule_matches(rep.rules[i], state, v, texpage, clut, uv))
            rule = &rep.rules[i];
    if (!rule)
        return false;
    ReplacementEntry& e = rep.entries[rule->entry];
    float p[4][2], t[4][2];
    uint8_t colour[4];

    if (e.mode == REPLACE_QUAD) {
        for (int i = 0; i < 4; i++) {
            p[i][0] = (float)v[i].x;
            p[i][1] = (float)v[i].y;
            t[i][0] = (float)(v[i].u - rule->u) / (float)rule->w;
            t[i][1] = (float)(v[i].v - rule->v) / (float)rule->h;
        }
        if (flags & DRAW_RAW_TEXTURE) {
            colour[0] = colour[1] = colour[2] = 255;
        } else {
            colour[0] = scaled_colour(v[0].r);
            colour[1] = scaled_colour(v[0].g);
            colour[2] = scaled_colour(v[0].b);
        }
        colour[3] = 255;
        renderer->draw_replacement(state, e.image, p, t, flags, colour);
        return true;
    }

    int32_t brightest = v[0].r > v[0].g ? v[0].r : v[0].g;
    brightest = v[0].b > brightest ? v[0].b : brightest;
    if (brightest > e.brightness)
        e.brightness = brightest;
    const int32_t b = e.kept_brightness ? e.kept_brightness : e.brightness;
    const int32_t intensity = b * 255 / 128 > 255 ? 255 : b * 255 / 128;
    if (e.drawn)
        return true;
    const float top = (float)(state->area_y1 + e.y), bottom = top + (float)e.h;
    float left, right;
    if (e.mode == REPLACE_FILL) {
        left = (float)state->area_x1;
        right = left + 368.0f;
        float a = 4.0f / 3.0f;
        const float k = widescreen_scale();
        if ((flags & DRAW_SQUEEZE) && widescreen_on() && k > 0.0f) {
            // Widened so that after the squeeze the strip still spans 368
            // pixels, showing the wider crop of the display's aspect.
            const float c = state->squeeze_centre;
            left = c + (left - c) / k;
            right = c + (right - c) / k;
            a = widescreen_picture_aspect();
        }
        const float scale = a / ((float)e.h * e.aspect / 240.0f);
        const float u0 = 0.5f - 192.0f * scale / 368.0f, u1 = 0.5f + 176.0f * scale / 368.0f;
        float v0 = 0.0f, v1 = 1.0f;
        if ((v[3].y - v[0].y) * (v[2].v - v[0].v) < 0) {
            v0 = 1.0f;
            v1 = 0.0f;
        }
        t[0][0] = u0, t[0][1] = v0;
        t[1][0] = u1, t[1][1] = v0;
        t[2][0] = u0, t[2][1] = v1;
        t[3][0] = u1, t[3][1] = v1;
        colour[0] = colour[1] = colour[2] = (uint8_t)intensity;
        colour[3] = 255;
    } else {
        left = (float)(state->area_x1 + e.x);
        right = left + (float)e.w;
        t[0][0] = 0, t[0][1] = 0;
        t[1][0] = 1, t[1][1] = 0;
        t[2][0] = 0, t[2][1] = 1;
        t[3][0] = 1, t[3][1] = 1;
        // The image fades with the game's own brightness.
        colour[0] = colour[1] = colour[2] = 255;
        colour[3] = (uint8_t)intensity;
    }
    p[0][0] = left, p[0][1] = top;
    p[1][0] = right, p[1][1] = top;
    p[2][0] = left, p[2][1] = bottom;
    p[3][0] = right, p[3][1] = bottom;
    renderer->draw_replacement(state, e.image, p, t, flags, colour);
    e.drawn = true;
    return true;
}

void replacement_frame() {
    for (int i = 0; i < rep.entry_count; i++) {
        ReplacementEntry& e = rep.entries[i];
        if (e.brightness) {
            e.kept_brightness = e.brightness;
            e.brightness = 0;
        }
        e.drawn = false;
    }
}

static SDL_GPUTexture* images[REPLACEMENT_MAX_IMAGES];
static int image_count;

int create_replacement_texture(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    if (!g_render.device || g_render.init.software || image_count >= REPLACEMENT_MAX_IMAGES || width <= 0 ||
        height <= 0 || width > REPLACEMENT_MAX_SIDE || height > REPLACEMENT_MAX_SIDE || pitch < width * 4)
        return -1;
    SDL_GPUTexture* texture =
        gpu_texture_from_rgba(g_render.device, render_cmd(), pixels, width, height, pitch, true);
    if (!texture) {
        log_message(LOG_WARN, "render", "replacement image: %s", SDL_GetError());
        return -1;
    }
    images[image_count] = texture;
    return image_count++;
}

SDL_GPUTexture* replacement_texture(int32_t image) {
    return image >= 0 && image < image_count ? images[image] : nullptr;
}

void replacement_textures_release() {
    for (int i = 0; i < image_count; i++)
        if (images[i] && g_render.device)
            SDL_ReleaseGPUTexture(g_render.device, images[i]);
    image_count = 0;
}

const GpuReplacement texture_replacement = {replacement_match, replacement_frame};
