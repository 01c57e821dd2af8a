#include "render/draw.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "game/widescreen.h"
#include "render/mirror.h"
#include "render/replace.h"

constexpr int32_t MAX_VERTICES = 0x10000;
constexpr int32_t MAX_BATCHES = 8192;

// Shader flags in the upper half of the info word's x.
constexpr uint32_t SHADER_TEXTURED = 1u << 16;
constexpr uint32_t SHADER_RAW = 2u << 16;
constexpr uint32_t SHADER_SEMI = 4u << 16;
constexpr uint32_t SHADER_SETMASK = 8u << 16;
constexpr uint32_t SHADER_DITHER = 16u << 16;
constexpr uint32_t SHADER_FIVE_BITS = 32u << 16;

constexpr int32_t BLEND_OPAQUE = -1;
// Opaque primitives and those of modes 0, 1 and 3 in submission order: the
// GPU blends within one draw call in that order, so overlapping primitives
// may share it when each pixel is drawn once, its blend factor coming from
// the fragment. The mask bits follow in a second call over the same
// vertices (the factor occupies the alpha of the first).
constexpr int32_t BLEND_FOLDED = 4;

// Passes of a semi-transparent textured primitive of mode 2 (the blend
// subtracts, so opaque texels cannot share its pipeline): its opaque
// texels, then its blended ones, so that each texel is drawn once as the
// console does. The folded colour pass is the first call of a folded batch.
enum DrawPass : int32_t { PASS_NORMAL = 0, PASS_OPAQUE_TEXELS = 1, PASS_SEMI_TEXELS = 2, PASS_FOLDED_COLOUR = 3 };

struct DrawBatch {
    int32_t first;
    int32_t count;
    int32_t blend;  // BLEND_OPAQUE, semi-transparency mode 0-3 or BLEND_FOLDED
    int32_t pass;
    int32_t scissor[4];  // x, y, width, height in VRAM pixels
    bool semi;           // a folded batch that blends: drawn in two calls
    int32_t image;       // replacement image index + 1; 0 for primitives
};

static struct {
    int32_t used;
    int32_t batch_count;
    DrawVertex vertices[MAX_VERTICES];
    DrawBatch batches[MAX_BATCHES];
} pending;

DrawStats draw_stats;

void discard_batch() {
    pending.used = 0;
    pending.batch_count = 0;
}

// Room for n more vertices (twice that is kept, as a clipped triangle may
// grow) and for the two entries a primitive may add.
static void reserve(int32_t n) {
    if (pending.used + 2 * n > MAX_VERTICES || pending.batch_count + 2 > MAX_BATCHES) {
        if (pending.batch_count)
            flush_batch();
        else
            pending.used = 0;
    }
}

static void add_batch(int32_t blend, int32_t pass, int32_t first, int32_t count, const DrawState* s,
                      bool semi = false) {
    if (s->area_x2 < s->area_x1 || s->area_y2 < s->area_y1)
        return;
    const int32_t sx = s->area_x1, sy = s->area_y1, sw = s->area_x2 - s->area_x1 + 1,
                  sh = s->area_y2 - s->area_y1 + 1;
    if (pending.batch_count) {
        DrawBatch& last = pending.batches[pending.batch_count - 1];
        if (!last.image && last.blend == blend && last.pass == pass && last.first + last.count == first && last.scissor[0] == sx &&
            last.scissor[1] == sy && last.scissor[2] == sw && last.scissor[3] == sh &&
            // A run of opaque primitives stays one call: blending ones
            // start their own batch, which later opaque ones may join.
            (last.semi || !semi)) {
            last.count += count;
            return;
        }
    }
    pending.batches[pending.batch_count++] = {first, count, blend, pass, {sx, sy, sw, sh}, semi, 0};
}

struct Box {
    float x0, y0, x1, y1;
};

static inline bool apart(const Box& a, const Box& b) {
    return a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0;
}

static Box box_of(const DrawVertex* v, int32_t count) {
    Box b = {v[0].x, v[0].y, v[0].x, v[0].y};
    for (int32_t i = 1; i < count; i++) {
        b.x0 = fminf(b.x0, v[i].x);
        b.y0 = fminf(b.y0, v[i].y);
        b.x1 = fmaxf(b.x1, v[i].x);
        b.y1 = fmaxf(b.y1, v[i].y);
    }
    return b;
}

// Textured primitives of mode 2 that cover no pixel of one another
// share their two entries: all their opaque texels, then all their blended
// ones, give what drawing them one by one gives. The group keeps the box of
// its primitives but the last, and the last primitive itself.
static struct {
    Box before_last;
    bool any_before_last;
    Box last_box;
    int32_t last_first, last_count;
} group;

static float side(const DrawVertex& a, const DrawVertex& b, const DrawVertex& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Two triangles on either side of a shared edge (the halves of a quad)
// cover no pixel twice.
static bool across_shared_edge(const DrawVertex* a, const DrawVertex* b) {
    int shared_a[2], shared_b[2], n = 0;
    for (int i = 0; i < 3 && n < 3; i++)
        for (int j = 0; j < 3; j++)
            if (a[i].x == b[j].x && a[i].y == b[j].y && n < 2) {
                shared_a[n] = i;
                shared_b[n] = j;
                n++;
                break;
            }
    if (n != 2)
        return false;
    const int other_a = 3 - shared_a[0] - shared_a[1], other_b = 3 - shared_b[0] - shared_b[1];
    const DrawVertex &e0 = a[shared_a[0]], &e1 = a[shared_a[1]];
    const float sa = side(e0, e1, a[other_a]), sb = side(e0, e1, b[other_b]);
    return (sa > 0 && sb < 0) || (sa < 0 && sb > 0);
}

static bool same_scissor(const DrawBatch& b, const DrawState* s) {
    return b.scissor[0] == s->area_x1 && b.scissor[1] == s->area_y1 && b.scissor[2] == s->area_x2 - s->area_x1 + 1 &&
           b.scissor[3] == s->area_y2 - s->area_y1 + 1;
}

static bool join_group(int32_t mode, int32_t first, int32_t count, const DrawState* s) {
    if (pending.batch_count < 2)
        return false;
    DrawBatch& opaque = pending.batches[pending.batch_count - 2];
    DrawBatch& blended = pending.batches[pending.batch_count - 1];
    if (opaque.pass != PASS_OPAQUE_TEXELS || blended.pass != PASS_SEMI_TEXELS || blended.blend != mode ||
        opaque.first != blended.first || opaque.count != blended.count || opaque.first + opaque.count != first ||
        group.last_first + group.last_count != first || !same_scissor(blended, s))
        return false;
    const DrawVertex* v = pending.vertices + first;
    const Box box = box_of(v, count);
    if (group.any_before_last && !apart(box, group.before_last))
        return false;
    if (!apart(box, group.last_box) &&
        !(count == 3 && group.last_count == 3 && across_shared_edge(pending.vertices + group.last_first, v)))
        return false;
    if (group.any_before_last) {
        Box& b = group.before_last;
        b = {fminf(b.x0, group.last_box.x0), fminf(b.y0, group.last_box.y0), fmaxf(b.x1, group.last_box.x1),
             fmaxf(b.y1, group.last_box.y1)};
    } else {
        group.before_last = group.last_box;
        group.any_before_last = true;
    }
    group.last_box = box;
    group.last_first = first;
    group.last_count = count;
    opaque.count += count;
    blended.count += count;
    return true;
}

// The entries of one primitive whose vertices are already appended.
static void add_entries(uint32_t flags, bool textured, uint16_t texpage, int32_t first, int32_t count,
                        const DrawState* s) {
    const int32_t mode = texpage_blend(texpage);
    if (!(flags & DRAW_SEMI_TRANSPARENT)) {
        add_batch(BLEND_FOLDED, PASS_NORMAL, first, count, s, false);
    } else if (mode != 2) {
        add_batch(BLEND_FOLDED, PASS_NORMAL, first, count, s, true);
    } else if (textured) {
        if (join_group(mode, first, count, s))
            return;
        add_batch(BLEND_OPAQUE, PASS_OPAQUE_TEXELS, first, count, s);
        add_batch(mode, PASS_SEMI_TEXELS, first, count, s);
        group.any_before_last = false;
        group.last_box = box_of(pending.vertices + first, count);
        group.last_first = first;
        group.last_count = count;
    } else {
        add_batch(mode, PASS_NORMAL, first, count, s);
    }
}

// Texture coordinates sample texel centres, as the console steps them from
// half a texel in: a coordinate that lands exactly on a texel edge then
// never falls to the texel before through rounding. The small extra keeps
// magnified textures (an edge every other pixel) on the same side too.
constexpr float TEXEL_CENTRE = 0.5f + 1.0f / 256.0f;

static inline float clamp_position(float v) {
    return v < -4096.0f ? -4096.0f : v > 4096.0f ? 4096.0f : v;
}

// The drawing area's part of the emitted positions becomes dirty.
static void extend_dirty(const DrawVertex* v, int32_t count, const DrawState* s) {
    float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int32_t i = 1; i < count; i++) {
        x0 = fminf(x0, v[i].x);
        x1 = fmaxf(x1, v[i].x);
        y0 = fminf(y0, v[i].y);
        y1 = fmaxf(y1, v[i].y);
    }
    int32_t cx1 = (int32_t)clamp_position(x0), cx2 = (int32_t)clamp_position(x1) + 1;
    int32_t cy1 = (int32_t)clamp_position(y0), cy2 = (int32_t)clamp_position(y1) + 1;
    cx1 = cx1 > s->area_x1 ? cx1 : s->area_x1;
    cx1 = cx1 > 0 ? cx1 : 0;
    cy1 = cy1 > s->area_y1 ? cy1 : s->area_y1;
    cy1 = cy1 > 0 ? cy1 : 0;
    cx2 = cx2 < s->area_x2 ? cx2 : s->area_x2;
    cx2 = cx2 < VRAM_WIDTH - 1 ? cx2 : VRAM_WIDTH - 1;
    cy2 = cy2 < s->area_y2 ? cy2 : s->area_y2;
    cy2 = cy2 < VRAM_HEIGHT - 1 ? cy2 : VRAM_HEIGHT - 1;
    if (cx1 <= cx2 && cy1 <= cy2)
        dirty_extend(cx1, cy1, cx2, cy2);
}

static inline uint32_t info_x(uint16_t texpage, uint32_t flags, bool textured, const DrawState* s) {
    uint32_t x = texpage & TEXPAGE_BITS;
    if (textured)
        x |= SHADER_TEXTURED;
    if (flags & DRAW_RAW_TEXTURE)
        x |= SHADER_RAW;
    if (flags & DRAW_SEMI_TRANSPARENT)
        x |= SHADER_SEMI;
    if (s->set_mask)
        x |= SHADER_SETMASK;
    return x;
}

static inline uint32_t window_word(const DrawState* s) {
    return (uint32_t)s->texwin[0] | (uint32_t)s->texwin[1] << 5 | (uint32_t)s->texwin[2] << 10 |
           (uint32_t)s->texwin[3] << 15;
}

// Squeeze factor of 2D elements in widescreen.
static inline float squeeze_factor() {
    return widescreen_on() ? widescreen_scale() : 1.0f;
}

static inline float squeeze(float x, const DrawState* s) {
    return s->squeeze_centre + (x - s->squeeze_centre) * squeeze_factor();
}

static int32_t span_limit(uint32_t flags) {
    if (widescreen_on() && !(flags & (DRAW_SQUEEZE | DRAW_FULL_WIDTH)))
        return (int32_t)(VRAM_WIDTH * widescreen_scale());
    return VRAM_WIDTH;
}

static inline void set_info(DrawVertex& d, uint32_t x, uint32_t clut, uint32_t window) {
    d.info[0] = x;
    d.info[1] = clut;
    d.info[2] = window;
    d.info[3] = 0;
}

// Near-plane clipping of a triangle whose vertices are known in homogeneous
// coordinates but at least one of them lies behind the camera.
struct ClipVertex {
    float x, y, w, r, g, b, u, v;
};

static int clip_near(const ClipVertex in[3], ClipVertex out[4]) {
    int n = 0;
    for (int i = 0; i < 3; i++) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % 3];
        bool a_in = a.w >= 1.0f, b_in = b.w >= 1.0f;
        if (a_in)
            out[n++] = a;
        if (a_in != b_in) {
            float t = (1.0f - a.w) / (b.w - a.w);
            ClipVertex c;
            c.x = a.x + (b.x - a.x) * t;
            c.y = a.y + (b.y - a.y) * t;
            c.r = a.r + (b.r - a.r) * t;
            c.g = a.g + (b.g - a.g) * t;
            c.b = a.b + (b.b - a.b) * t;
            c.u = a.u + (b.u - a.u) * t;
            c.v = a.v + (b.v - a.v) * t;
            c.w = 1.0f;
            out[n++] = c;
        }
    }
    return n;
}

static inline uint8_t colour_channel(float c) {
    int v = (int)(c + 0.5f);
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static void triangle_clipped(const DrawState* s, const GpuVertex v[3], uint32_t flags, uint16_t clut,
                             uint16_t texpage, bool textured) {
    const bool gouraud = flags & DRAW_GOURAUD;
    ClipVertex in[3], out[4];
    for (int i = 0; i < 3; i++) {
        const GpuVertex& c = gouraud ? v[i] : v[0];
        in[i] = {v[i].hx, v[i].hy, v[i].hw, (float)c.r, (float)c.g, (float)c.b, (float)v[i].u, (float)v[i].v};
    }
    int n = clip_near(in, out);
    if (n < 3)
        return;
    reserve(6);
    const uint32_t ix = info_x(texpage, flags, textured, s), window = window_word(s);
    static const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
    const int32_t first = pending.used;
    DrawVertex* d = pending.vertices + first;
    int count = 0;
    for (int t = 0; t < n - 2; t++)
        for (int k : order[t]) {
            const ClipVertex& c = out[k];
            DrawVertex& o = d[count++];
            o.x = c.x / c.w + 0.5f;
            o.y = c.y / c.w + 0.5f;
            o.r = colour_channel(c.r);
            o.g = colour_channel(c.g);
            o.b = colour_channel(c.b);
            o.a = 255;
            o.u = c.u + TEXEL_CENTRE;
            o.v = c.v + TEXEL_CENTRE;
            set_info(o, ix, clut, window);
            o.w = c.w / 64.0f + 0.001f;
        }
    pending.used += count;
    add_entries(flags, textured, texpage, first, count, s);
    extend_dirty(d, count, s);
}

static void count_wide_rejection(int32_t dx) {
    uint64_t n = ++draw_stats.rejected_wide;
    if (log_verbosity > 2 && (n - 1) % 64 == 0)
        log_message(LOG_DEBUG, "render", "rejected widened near-camera triangle (span %d, total %lu)", (int)dx,
                    (unsigned long)n);
}

// Render to texture: drawing still pending reaches vram_target, and the
// drawn area vram_sample, before a primitive reads from it.
static void sample_for(uint32_t mask_x, uint32_t mask_y, uint16_t texpage, uint16_t clut, int umin, int umax,
                       int vmin, int vmax) {
    if (sample_stale(mask_x, mask_y, texpage, clut, umin, umax, vmin, vmax)) {
        flush_batch();
        sample_sync();
    }
}

void hw_draw_triangle(const DrawState* s, const GpuVertex v[3], uint32_t flags, uint16_t clut, uint16_t texpage) {
    const bool textured = flags & DRAW_TEXTURED;
    const bool all_screen = v[0].screen_valid && v[1].screen_valid && v[2].screen_valid;
    const bool all_homog = v[0].homog_valid && v[1].homog_valid && v[2].homog_valid;
    if (!all_homog) {
        const int32_t limit = span_limit(flags);
        for (int i = 0; i < 3; i++) {
            const GpuVertex& a = v[i];
            const GpuVertex& b = v[(i + 1) % 3];
            int32_t dx = abs(b.x - a.x), dy = abs(b.y - a.y);
            if (dx < limit && dy <= 511)
                continue;
            if (dx <= 1023 && dy <= 511)
                count_wide_rejection(dx);
            return;
        }
    }
    if (textured && dirty_rect.set) {
        const UvBounds uv = gpu_uv_bounds(v, 3);
        sample_for(s->texwin[0], s->texwin[1], texpage, clut, uv.umin, uv.umax, uv.vmin, uv.vmax);
    }
    draw_stats.primitives++;
    if (all_homog && !all_screen) {
        triangle_clipped(s, v, flags, clut, texpage, textured);
        return;
    }

    reserve(3);
    const float offset = flags & DRAW_FULL_WIDTH ? 0.0f : 0.5f;
    const bool squeezed = flags & DRAW_SQUEEZE;
    const bool gouraud = flags & DRAW_GOURAUD;
    const uint32_t ix = info_x(texpage, flags, textured, s), window = window_word(s);
    const int32_t first = pending.used;
    DrawVertex* d = pending.vertices + first;
    for (int i = 0; i < 3; i++) {
        const GpuVertex& in = v[i];
        const GpuVertex& c = gouraud ? in : v[0];
        DrawVertex& o = d[i];
        float x = in.screen_valid ? in.px : (float)in.x;
        float y = in.screen_valid ? in.py : (float)in.y;
        x += offset;
        o.x = squeezed ? squeeze(x, s) : x;
        o.y = y + offset;
        o.r = c.r;
        o.g = c.g;
        o.b = c.b;
        o.a = 255;
        o.u = (float)in.u + TEXEL_CENTRE;
        o.v = (float)in.v + TEXEL_CENTRE;
        set_info(o, ix, clut, window);
        o.w = all_screen ? in.pw / 64.0f + 0.001f : 1.0f;
    }
    pending.used += 3;
    add_entries(flags, textured, texpage, first, 3, s);
    extend_dirty(d, 3, s);
}

void add_quad(const DrawVertex quad[6], uint32_t flags, uint16_t texpage, const DrawState* s) {
    reserve(6);
    const int32_t first = pending.used;
    DrawVertex* d = pending.vertices + first;
    memcpy(d, quad, 6 * sizeof(DrawVertex));
    pending.used += 6;
    add_entries(flags, (quad[0].info[0] & SHADER_TEXTURED) != 0, texpage, first, 6, s);
    extend_dirty(d, 6, s);
}

// Six vertices of the rectangle (x0, y0)-(x1, y1) with its texture
// coordinates at the corners.
static void corners(DrawVertex q[6], float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    q[0].x = x0, q[0].y = y0, q[0].u = u0, q[0].v = v0;  // top left
    q[1].x = x1, q[1].y = y0, q[1].u = u1, q[1].v = v0;  // top right
    q[2].x = x0, q[2].y = y1, q[2].u = u0, q[2].v = v1;  // bottom left
    q[3] = q[1];
    q[4].x = x1, q[4].y = y1, q[4].u = u1, q[4].v = v1;  // bottom right
    q[5] = q[2];
}

void hw_draw_rect(const DrawState* s, const GpuVertex* tl, int32_t width, int32_t height, uint32_t flags,
                  uint16_t clut) {
    if (width <= 0 || height <= 0)
        return;
    const bool textured = flags & DRAW_TEXTURED;
    const float o = flags & DRAW_FULL_WIDTH ? 0.0f : 0.5f;
    float x0 = (float)tl->x + o, x1 = x0 + (float)width;
    const float y0 = (float)tl->y + o, y1 = y0 + (float)height;
    if (flags & DRAW_SQUEEZE) {
        x0 = squeeze(x0, s);
        x1 = squeeze(x1, s);
    }
    // The first pixel's centre samples the middle of texel (u, v); flipped
    // rectangles step backwards from there, and flipped in x the console
    // starts one texel further right.
    const int u = tl->u + (s->rect_flip_x ? 1 : 0), v = tl->v;
    const float du = s->rect_flip_x ? -1.0f : 1.0f, dv = s->rect_flip_y ? -1.0f : 1.0f;
    const float u0 = (float)u + 0.5f + du * (o - 0.5f), u1 = u0 + du * (float)width;
    const float v0 = (float)v + 0.5f + dv * (o - 0.5f), v1 = v0 + dv * (float)height;
    if (textured && dirty_rect.set) {
        int ulo = s->rect_flip_x ? u - width + 1 : u, uhi = s->rect_flip_x ? u : u + width - 1;
        int vlo = s->rect_flip_y ? v - height + 1 : v, vhi = s->rect_flip_y ? v : v + height - 1;
        sample_for(s->texwin[0], s->texwin[1], s->texpage, clut, ulo, uhi, vlo, vhi);
    }
    draw_stats.primitives++;
    DrawVertex q[6];
    corners(q, x0, y0, x1, y1, u0, v0, u1, v1);
    const uint32_t ix = info_x(s->texpage, flags, textured, s), window = window_word(s);
    for (DrawVertex& d : q) {
        d.r = tl->r;
        d.g = tl->g;
        d.b = tl->b;
        d.a = 255;
        set_info(d, ix, clut, window);
        d.w = 1.0f;
    }
    add_quad(q, flags, s->texpage, s);
}

void hw_draw_line(const DrawState* s, const GpuVertex* a, const GpuVertex* b, uint32_t flags) {
    const int32_t dx = b->x - a->x, dy = b->y - a->y;
    if (abs(dx) >= span_limit(flags) || abs(dy) >= 512)
        return;
    draw_stats.primitives++;
    // The line is a band one pixel across from the centre of its first
    // pixel to the centre of its last, with the last pixel added as a square.
    // Every corner then lies on a half pixel, and the fill rule decides the
    // pixel centres the band passes exactly between as the console does
    // (mostly vertical lines to the left, mostly horizontal ones to the
    // lower pixel when falling to the right, the upper one when rising).
    // The band starts at the left end (mostly horizontal) or the top end,
    // whose edge the fill rule includes; the square covers the other end.
    const bool x_major = abs(dx) >= abs(dy);
    const bool swap = x_major ? dx < 0 : dy < 0;
    const GpuVertex* first = swap ? b : a;
    const GpuVertex* last = swap ? a : b;
    const GpuVertex* cf = first;
    const GpuVertex* cl = last;
    // A flat line, or one of a single pixel, has the first vertex's colour.
    if (!(flags & DRAW_GOURAUD) || (dx == 0 && dy == 0))
        cf = cl = a;
    const float x0 = (float)first->x + 0.5f, y0 = (float)first->y + 0.5f;
    const float x1 = (float)last->x + 0.5f, y1 = (float)last->y + 0.5f;
    // Corners: the first end's two, then the last end's two, each pair across the line.
    float p[8][2];
    if (x_major) {
        p[0][0] = x0, p[0][1] = y0 - 0.5f;
        p[1][0] = x0, p[1][1] = y0 + 0.5f;
        p[2][0] = x1, p[2][1] = y1 - 0.5f;
        p[3][0] = x1, p[3][1] = y1 + 0.5f;
    } else {
        p[0][0] = x0 - 0.5f, p[0][1] = y0;
        p[1][0] = x0 + 0.5f, p[1][1] = y0;
        p[2][0] = x1 - 0.5f, p[2][1] = y1;
        p[3][0] = x1 + 0.5f, p[3][1] = y1;
    }
    // The last pixel, reaching half a pixel beyond it along the line (up to
    // the next pixel's centre, which the fill rule leaves out) so that at a
    // higher scale both ends stand out as far from the end pixels' centres.
    const float ex = x_major ? 1.0f : 0.5f, ey = x_major ? 0.5f : 1.0f;
    p[4][0] = x1 - 0.5f, p[4][1] = y1 - 0.5f;
    p[5][0] = x1 + ex, p[5][1] = y1 - 0.5f;
    p[6][0] = x1 - 0.5f, p[6][1] = y1 + ey;
    p[7][0] = x1 + ex, p[7][1] = y1 + ey;
    if (flags & DRAW_SQUEEZE)
        for (float* c : p)
            c[0] = squeeze(c[0], s);
    static const int order[6] = {0, 1, 2, 1, 3, 2};
    // Colours cut to 5 bits as the console's (dithered when dithering is
    // on): lines are thin, so their extra precision would show nowhere.
    uint32_t ix = info_x(s->texpage, flags & ~DRAW_TEXTURED, false, s) | SHADER_FIVE_BITS;
    if (s->dither)
        ix |= SHADER_DITHER;
    for (int piece = 0; piece < 2; piece++) {
        // A line of one pixel has no band.
        if (piece == 0 && dx == 0 && dy == 0)
            continue;
        DrawVertex q[6];
        for (int i = 0; i < 6; i++) {
            const int k = order[i] + piece * 4;
            const GpuVertex* c = k < 2 ? cf : cl;
            DrawVertex& d = q[i];
            d.x = p[k][0];
            d.y = p[k][1];
            d.r = c->r;
            d.g = c->g;
            d.b = c->b;
            d.a = 255;
            d.u = 0;
            d.v = 0;
            set_info(d, ix, 0, 0);
            d.w = 1.0f;
        }
        add_quad(q, flags & ~DRAW_TEXTURED, s->texpage, s);
    }
}

void hw_draw_replacement(const DrawState* s, int32_t image, const float p[4][2], const float t[4][2],
                         uint32_t flags, const uint8_t colour[4]) {
    if (!replacement_texture(image) || s->area_x2 < s->area_x1 || s->area_y2 < s->area_y1)
        return;
    // Room for exactly these six vertices and one entry.
    if (pending.used + 6 > MAX_VERTICES || pending.batch_count + 1 > MAX_BATCHES) {
        if (pending.batch_count)
            flush_batch();
        else
            pending.used = 0;
    }
    static const int order[6] = {0, 1, 2, 1, 2, 3};
    const int32_t first = pending.used;
    DrawVertex* d = pending.vertices + first;
    for (int i = 0; i < 6; i++) {
        const int k = order[i];
        DrawVertex& o = d[i];
        o.x = flags & DRAW_SQUEEZE ? squeeze(p[k][0], s) : p[k][0];
        o.y = p[k][1];
        o.r = colour[0];
        o.g = colour[1];
        o.b = colour[2];
        o.a = colour[3];
        o.u = t[k][0];
        o.v = t[k][1];
        set_info(o, 0, 0, 0);
        o.w = 1.0f;
    }
    pending.used += 6;
    const int32_t sx = s->area_x1, sy = s->area_y1, sw = s->area_x2 - s->area_x1 + 1, sh = s->area_y2 - s->area_y1 + 1;
    pending.batches[pending.batch_count++] = {first, 6, BLEND_OPAQUE, PASS_NORMAL, {sx, sy, sw, sh}, false, image + 1};
    group.any_before_last = false;
    draw_stats.primitives++;
    // The whole drawing area within VRAM, as the image may cover any of it.
    const int32_t x1 = s->area_x1 > 0 ? s->area_x1 : 0, y1 = s->area_y1 > 0 ? s->area_y1 : 0;
    const int32_t x2 = s->area_x2 < VRAM_WIDTH - 1 ? s->area_x2 : VRAM_WIDTH - 1;
    const int32_t y2 = s->area_y2 < VRAM_HEIGHT - 1 ? s->area_y2 : VRAM_HEIGHT - 1;
    if (x1 <= x2 && y1 <= y2)
        dirty_extend(x1, y1, x2, y2);
}

// What a flush has bound so far.
struct Drawing {
    SDL_GPUCommandBuffer* cmd;
    SDL_GPURenderPass* pass;
    int32_t scale;
    int32_t pipeline, pushed_pass;
    uint64_t calls;
};

static void draw_entry(Drawing* at, int32_t pipeline, int32_t pass, const DrawBatch& b) {
    if (pipeline != at->pipeline) {
        SDL_BindGPUGraphicsPipeline(at->pass, g_render.draw_pipelines[pipeline]);
        if (pipeline == DRAW_PIPELINE_HALF)
            SDL_SetGPUBlendConstants(at->pass, {0.5f, 0.5f, 0.5f, 0.5f});
        else if (pipeline == DRAW_PIPELINE_QUARTER)
            SDL_SetGPUBlendConstants(at->pass, {0.25f, 0.25f, 0.25f, 0.25f});
        at->pipeline = pipeline;
    }
    if (pass != at->pushed_pass) {
        const FUni funi = {(float)at->scale, (uint32_t)pass, 0, 0};
        SDL_PushGPUFragmentUniformData(at->cmd, 0, &funi, sizeof funi);
        at->pushed_pass = pass;
    }
    const int32_t scale = at->scale;
    SDL_Rect scissor = {b.scissor[0] * scale, b.scissor[1] * scale, b.scissor[2] * scale, b.scissor[3] * scale};
    SDL_SetGPUScissor(at->pass, &scissor);
    SDL_DrawGPUPrimitives(at->pass, (Uint32)b.count, 1, (Uint32)b.first, 0);
    at->calls++;
}

static void draw_image(Drawing* at, const DrawBatch& b) {
    SDL_BindGPUGraphicsPipeline(at->pass, g_render.image_pipeline);
    SDL_GPUTextureSamplerBinding image = {replacement_texture(b.image - 1), g_render.mipmap_sampler};
    SDL_BindGPUFragmentSamplers(at->pass, 0, &image, 1);
    const int32_t scale = at->scale;
    SDL_Rect scissor = {b.scissor[0] * scale, b.scissor[1] * scale, b.scissor[2] * scale, b.scissor[3] * scale};
    SDL_SetGPUScissor(at->pass, &scissor);
    SDL_DrawGPUPrimitives(at->pass, (Uint32)b.count, 1, (Uint32)b.first, 0);
    at->calls++;
    SDL_GPUTextureSamplerBinding sample = {g_render.vram_sample, g_render.nearest_sampler};
    SDL_BindGPUFragmentSamplers(at->pass, 0, &sample, 1);
    at->pipeline = -1;
    at->pushed_pass = -1;
}

void flush_batch() {
    if (!pending.batch_count) {
        pending.used = 0;
        return;
    }
    const uint32_t size = (uint32_t)pending.used * sizeof(DrawVertex);
    SDL_GPURenderPass* pass = vram_target_pass(pending.vertices, size, g_render.vram_sample);
    SDL_GPUCommandBuffer* cmd = render_cmd();

    Drawing at = {cmd, pass, g_render.scale, -1, -1, 0};
    for (int32_t i = 0; i < pending.batch_count; i++) {
        const DrawBatch& b = pending.batches[i];
        if (b.image) {
            draw_image(&at, b);
        } else if (b.blend == BLEND_OPAQUE) {
            draw_entry(&at, DRAW_PIPELINE_OPAQUE, b.pass, b);
        } else if (b.blend != BLEND_FOLDED) {
            draw_entry(&at, DRAW_PIPELINE_OF_MODE[b.blend], b.pass, b);
        } else if (!b.semi) {
            draw_entry(&at, DRAW_PIPELINE_OPAQUE, PASS_NORMAL, b);
        } else {
            draw_entry(&at, DRAW_PIPELINE_FOLDED_COLOUR, PASS_FOLDED_COLOUR, b);
            draw_entry(&at, DRAW_PIPELINE_FOLDED_MASK, PASS_NORMAL, b);
        }
    }
    SDL_EndGPURenderPass(pass);
    draw_stats.draw_calls += at.calls;
    draw_stats.flushes++;
    discard_batch();
}
