#include "devices/raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RASTER_SIMD 1
#endif

// Per-primitive context of the pixel pipeline.
struct Pipeline {
    const DrawState* s;
    bool textured, raw, semi, dither, gouraud;
    int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    int mode;   // semi-transparency
    uint32_t page_x, page_y;
    const uint16_t* palette;  // 4-bit and 8-bit: the GPU's CLUT cache
    uint32_t mask_u, mask_v, off_u, off_v;
    uint16_t set_bit;
    bool check_mask;
};

// Fraction bits of the console's interpolation steps: colours and texture
// coordinates across triangles, colours along lines.
static constexpr int STEP_FRACTION_BITS = 12;

static constexpr int dither_table[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};

static Pipeline make_pipeline(const DrawState* s, uint32_t flags, uint16_t clut, uint16_t texpage, bool may_dither) {
    Pipeline p = {};
    p.s = s;
    p.textured = flags & DRAW_TEXTURED;
    p.raw = flags & DRAW_RAW_TEXTURE;
    p.semi = flags & DRAW_SEMI_TRANSPARENT;
    p.gouraud = flags & DRAW_GOURAUD;
    p.page_x = texpage_x(texpage);
    p.page_y = texpage_y(texpage);
    p.mode = texpage_blend(texpage);
    int depth = texpage_depth(texpage);
    p.depth = depth > 2 ? 2 : depth;
    if (p.textured && (uint32_t)p.depth < DEPTH_15BIT)
        p.palette = gpu_clut_palette(clut, (uint32_t)p.depth);
    p.mask_u = ~(s->texwin[0] * 8u) & 0xFF;
    p.mask_v = ~(s->texwin[1] * 8u) & 0xFF;
    p.off_u = (s->texwin[2] & s->texwin[0]) * 8u;
    p.off_v = (s->texwin[3] & s->texwin[1]) * 8u;
    p.dither = may_dither && s->dither && (p.gouraud || (p.textured && !p.raw));
    p.set_bit = s->set_mask ? 0x8000 : 0;
    p.check_mask = s->check_mask;
    return p;
}

static inline int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// What a span needs of its primitive, as locals: fields read through the
// pipeline's pointer would be read again after every store into vram.
struct SpanConsts {
    uint32_t mask_u, mask_v, off_u, off_v, page_x, page_y;
    const uint16_t* palette;
    const int* dither_row;  // the four offsets of the span's row
    uint16_t set_bit;
    bool check_mask;
    int mode;
};

static inline SpanConsts span_consts(const Pipeline& p, int y) {
    return {p.mask_u, p.mask_v, p.off_u, p.off_v, p.page_x, p.page_y, p.palette, dither_table + (y & 3) * 4,
            p.set_bit, p.check_mask, p.mode};
}

// The common pipeline for one pixel at column x of a row with colour r, g,
// b (8-bit) and texture coordinates u, v. Depth is -1 for untextured
// primitives; the template arguments let the hot loops drop what a
// primitive never uses.
template <int Depth, bool Raw, bool Dither, bool Semi>
static inline void plot_as(const SpanConsts& c, uint16_t* row_out, int x, int r, int g, int b, uint32_t u,
                           uint32_t v) {
    constexpr bool textured = Depth >= 0;
    uint16_t* dst = row_out + x;
    if (c.check_mask && (*dst & 0x8000))
        return;
    uint16_t t = 0;
    if constexpr (textured) {
        u = ((u & 0xFF) & c.mask_u) | c.off_u;
        v = ((v & 0xFF) & c.mask_v) | c.off_v;
        const uint16_t* row = vram + ((c.page_y + v) & 511) * VRAM_WIDTH;
        if constexpr (Depth == 0)
            t = c.palette[(row[(c.page_x + u / 4) & 1023] >> (4 * (u & 3))) & 15];
        else if constexpr (Depth == 1)
            t = c.palette[(row[(c.page_x + u / 2) & 1023] >> (8 * (u & 1))) & 255];
        else
            t = row[(c.page_x + u) & 1023];
        if (t == 0)
            return;
        int tr = (t & 31) << 3, tg = ((t >> 5) & 31) << 3, tb = ((t >> 10) & 31) << 3;
        if constexpr (Raw) {
            r = tr, g = tg, b = tb;
        } else {
            r = (tr * r) >> 7;
            g = (tg * g) >> 7;
            b = (tb * b) >> 7;
        }
    }
    if constexpr (Dither) {
        int d = c.dither_row[x & 3];
        r += d, g += d, b += d;
    }
    int fr = clamp_int(r, 0, 255) >> 3, fg = clamp_int(g, 0, 255) >> 3, fb = clamp_int(b, 0, 255) >> 3;
    if (Semi && (!textured || (t & 0x8000))) {
        int br = *dst & 31, bg = (*dst >> 5) & 31, bb = (*dst >> 10) & 31;
        switch (c.mode) {
        case 0: fr = (br + fr) / 2, fg = (bg + fg) / 2, fb = (bb + fb) / 2; break;
        case 1: fr = br + fr, fg = bg + fg, fb = bb + fb; break;
        case 2: fr = br - fr, fg = bg - fg, fb = bb - fb; break;
        default: fr = br + fr / 4, fg = bg + fg / 4, fb = bb + fb / 4; break;
        }
        fr = clamp_int(fr, 0, 31), fg = clamp_int(fg, 0, 31), fb = clamp_int(fb, 0, 31);
    }
    *dst = (uint16_t)(fr | fg << 5 | fb << 10 | c.set_bit | (t & 0x8000));
}

#ifdef RASTER_SIMD
// Eight pixels at a time: texels are fetched one by one, the colour work is
// done in 16-bit lanes. A span takes this path only when it cannot draw over
// the texels it reads (otherwise pixel order matters; palettes come from the
// CLUT cache, which drawing does not change), and when its colours are small
// enough for 16-bit products.
static bool span_disjoint(int lo, int hi, int start, int length) {
    // [start, start + length) on the 1024-column ring against [lo, hi].
    int end = start + length - 1;
    if (lo <= end && start <= hi)
        return false;
    return !(end >= 1024 && lo <= end - 1024);
}

template <int Depth>
static bool span_reads_clear(const Pipeline& p, int y, int lo, int hi) {
    if constexpr (Depth < 0) {
        return true;
    } else {
        static constexpr int page_width = Depth == 0 ? 64 : Depth == 1 ? 128 : 256;
        return (unsigned)(y - (int)p.page_y) >= 256 || span_disjoint(lo, hi, (int)p.page_x, page_width);
    }
}

static inline bool colour_small(int64_t first, int64_t last) {
    const int64_t limit = (int64_t)1024 << 16;
    return first > -limit && first < limit && last > -limit && last < limit;
}

static inline __m128i colour_lanes(int32_t c, __m128i step_lo, __m128i step_hi) {
    __m128i base = _mm_set1_epi32(c);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(base, step_lo), 16),
                           _mm_srai_epi32(_mm_add_epi32(base, step_hi), 16));
}

static inline __m128i steps_of(int32_t d, int first) {
    uint32_t s = (uint32_t)d;
    return _mm_setr_epi32((int32_t)(s * first), (int32_t)(s * (first + 1)), (int32_t)(s * (first + 2)),
                          (int32_t)(s * (first + 3)));
}

// The dither offsets of eight pixels by row and first column.
struct DitherLanes {
    alignas(16) int16_t lanes[16][8];
};
static constexpr DitherLanes make_dither_lanes() {
    DitherLanes d = {};
    for (int row = 0; row < 4; row++)
        for (int first = 0; first < 4; first++)
            for (int k = 0; k < 8; k++)
                d.lanes[row * 4 + first][k] = (int16_t)dither_table[row * 4 + ((first + k) & 3)];
    return d;
}
static constexpr DitherLanes dither_lanes = make_dither_lanes();

// The eight pixels at row_out[0..7] (those set in write): t holds their texels (textured only).
template <int Depth, bool Raw, bool Dither, bool Semi>
static inline void plot8(const SpanConsts& c, uint16_t* row_out, __m128i r, __m128i g, __m128i b, __m128i t,
                         __m128i dither, __m128i write) {
    constexpr bool textured = Depth >= 0;
    const __m128i five = _mm_set1_epi16(31);
    const __m128i dst = _mm_loadu_si128((const __m128i*)row_out);
    if constexpr (textured) {
        write = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), write);
        __m128i tr = _mm_and_si128(t, five), tg = _mm_and_si128(_mm_srli_epi16(t, 5), five),
                tb = _mm_and_si128(_mm_srli_epi16(t, 10), five);
        if constexpr (Raw) {
            r = _mm_slli_epi16(tr, 3), g = _mm_slli_epi16(tg, 3), b = _mm_slli_epi16(tb, 3);
        } else {
            // (t5 * 8 * c) >> 7 is (t5 * c) >> 4.
            r = _mm_srai_epi16(_mm_mullo_epi16(tr, r), 4);
            g = _mm_srai_epi16(_mm_mullo_epi16(tg, g), 4);
            b = _mm_srai_epi16(_mm_mullo_epi16(tb, b), 4);
        }
    }
    if constexpr (Dither) {
        r = _mm_add_epi16(r, dither), g = _mm_add_epi16(g, dither), b = _mm_add_epi16(b, dither);
    }
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    __m128i fr = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(r, zero), top), 3);
    __m128i fg = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(g, zero), top), 3);
    __m128i fb = _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(b, zero), top), 3);
    if constexpr (Semi) {
        __m128i br = _mm_and_si128(dst, five), bg = _mm_and_si128(_mm_srli_epi16(dst, 5), five),
                bb = _mm_and_si128(_mm_srli_epi16(dst, 10), five);
        __m128i sr, sg, sb;
        switch (c.mode) {
        case 0:
            sr = _mm_srli_epi16(_mm_add_epi16(br, fr), 1), sg = _mm_srli_epi16(_mm_add_epi16(bg, fg), 1),
            sb = _mm_srli_epi16(_mm_add_epi16(bb, fb), 1);
            break;
        case 1:
            sr = _mm_min_epi16(_mm_add_epi16(br, fr), five), sg = _mm_min_epi16(_mm_add_epi16(bg, fg), five),
            sb = _mm_min_epi16(_mm_add_epi16(bb, fb), five);
            break;
        case 2:
            sr = _mm_max_epi16(_mm_sub_epi16(br, fr), zero), sg = _mm_max_epi16(_mm_sub_epi16(bg, fg), zero),
            sb = _mm_max_epi16(_mm_sub_epi16(bb, fb), zero);
            break;
        default:
            sr = _mm_min_epi16(_mm_add_epi16(br, _mm_srli_epi16(fr, 2)), five);
            sg = _mm_min_epi16(_mm_add_epi16(bg, _mm_srli_epi16(fg, 2)), five);
            sb = _mm_min_epi16(_mm_add_epi16(bb, _mm_srli_epi16(fb, 2)), five);
            break;
        }
        if constexpr (textured) {
            // Only texels with their top bit set blend.
            __m128i blend = _mm_srai_epi16(t, 15);
            fr = _mm_or_si128(_mm_and_si128(blend, sr), _mm_andnot_si128(blend, fr));
            fg = _mm_or_si128(_mm_and_si128(blend, sg), _mm_andnot_si128(blend, fg));
            fb = _mm_or_si128(_mm_and_si128(blend, sb), _mm_andnot_si128(blend, fb));
        } else {
            fr = sr, fg = sg, fb = sb;
        }
    }
    __m128i out = _mm_or_si128(_mm_or_si128(fr, _mm_slli_epi16(fg, 5)),
                               _mm_or_si128(_mm_slli_epi16(fb, 10), _mm_set1_epi16((short)c.set_bit)));
    if constexpr (textured)
        out = _mm_or_si128(out, _mm_and_si128(t, _mm_set1_epi16((short)0x8000)));
    if (c.check_mask)
        write = _mm_andnot_si128(_mm_srai_epi16(dst, 15), write);
    _mm_storeu_si128((__m128i*)row_out, _mm_or_si128(_mm_and_si128(write, out), _mm_andnot_si128(write, dst)));
}
#endif

// One row of a triangle from lo to hi with 16.16 attributes. Inside a
// triangle the colours stay near 0..255, so 32-bit accumulators hold them;
// texture coordinates only need the low 24 bits, which wrap-around
// arithmetic keeps exact.
template <int Depth, bool Raw, bool Dither, bool Semi, bool Gouraud>
static void span(const Pipeline& p, int y, int64_t lo, int64_t hi, const int64_t value[5], const int64_t dadx[5]) {
    const SpanConsts c = span_consts(p, y);
    uint16_t* row_out = vram + y * VRAM_WIDTH;
    int32_t r = (int32_t)value[0], g = (int32_t)value[1], b = (int32_t)value[2];
    uint32_t u = (uint32_t)value[3], v = (uint32_t)value[4];
    const int32_t dr = (int32_t)dadx[0], dg = (int32_t)dadx[1], db = (int32_t)dadx[2];
    const uint32_t du = (uint32_t)dadx[3], dv = (uint32_t)dadx[4];
    int x = (int)lo;
#ifdef RASTER_SIMD
    const int64_t n = hi - lo;
    // Single pixels (rectangles, lines) stay scalar. The last eight lanes
    // may reach past the span (they are then left as they were) but not
    // past the row.
    if (hi > lo && lo + 7 < VRAM_WIDTH && span_reads_clear<Depth>(p, y, (int)lo, (int)hi) &&
        (Depth >= 0 && Raw ? true
                           : colour_small(value[0], value[0] + (Gouraud ? n * dadx[0] : 0)) &&
                                 colour_small(value[1], value[1] + (Gouraud ? n * dadx[1] : 0)) &&
                                 colour_small(value[2], value[2] + (Gouraud ? n * dadx[2] : 0)))) {
        const __m128i dither = _mm_load_si128((const __m128i*)dither_lanes.lanes[(y & 3) * 4 + (x & 3)]);
        const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        __m128i lanes_r = _mm_set1_epi16((short)(r >> 16)), lanes_g = _mm_set1_epi16((short)(g >> 16)),
                lanes_b = _mm_set1_epi16((short)(b >> 16));
        const __m128i r_lo = steps_of(dr, 0), r_hi = steps_of(dr, 4), g_lo = steps_of(dg, 0), g_hi = steps_of(dg, 4),
                      b_lo = steps_of(db, 0), b_hi = steps_of(db, 4);
        const __m128i u_lo = steps_of((int32_t)du, 0), u_hi = steps_of((int32_t)du, 4), v_lo = steps_of((int32_t)dv, 0),
                      v_hi = steps_of((int32_t)dv, 4);
        const __m128i window_u = _mm_set1_epi32((int32_t)(c.mask_u & 0xFF)), window_v = _mm_set1_epi32((int32_t)(c.mask_v & 0xFF)),
                      offset_u = _mm_set1_epi32((int32_t)c.off_u), offset_v = _mm_set1_epi32((int32_t)c.off_v),
                      page_x = _mm_set1_epi32((int32_t)c.page_x), page_y = _mm_set1_epi32((int32_t)c.page_y);
        for (; x <= (int)hi && x + 7 < VRAM_WIDTH; x += 8) {
            if constexpr (Gouraud) {
                lanes_r = colour_lanes(r, r_lo, r_hi);
                lanes_g = colour_lanes(g, g_lo, g_hi);
                lanes_b = colour_lanes(b, b_lo, b_hi);
                r += (int32_t)((uint32_t)dr * 8);
                g += (int32_t)((uint32_t)dg * 8);
                b += (int32_t)((uint32_t)db * 8);
            }
            __m128i texels = _mm_setzero_si128();
            if constexpr (Depth >= 0) {
                // Texel addresses and shifts in lanes, then eight loads.
                alignas(16) uint32_t where[8], shift[8];
                for (int half = 0; half < 2; half++) {
                    __m128i lu = _mm_add_epi32(_mm_set1_epi32((int32_t)u), half ? u_hi : u_lo);
                    __m128i lv = _mm_add_epi32(_mm_set1_epi32((int32_t)v), half ? v_hi : v_lo);
                    __m128i tu = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(lu, 16), window_u), offset_u);
                    __m128i tv = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(lv, 16), window_v), offset_v);
                    __m128i column = _mm_and_si128(_mm_add_epi32(page_x, _mm_srli_epi32(tu, 2 - (Depth < 2 ? Depth : 2))),
                                                   _mm_set1_epi32(1023));
                    __m128i line = _mm_and_si128(_mm_add_epi32(page_y, tv), _mm_set1_epi32(511));
                    _mm_store_si128((__m128i*)&where[half * 4], _mm_or_si128(_mm_slli_epi32(line, 10), column));
                    if constexpr (Depth < 2)
                        _mm_store_si128((__m128i*)&shift[half * 4],
                                        _mm_slli_epi32(_mm_and_si128(tu, _mm_set1_epi32(Depth == 0 ? 3 : 1)),
                                                       Depth == 0 ? 2 : 3));
                }
                u += (uint32_t)du * 8;
                v += (uint32_t)dv * 8;
                auto fetch = [&](int k) -> uint64_t {
                    uint32_t w = vram[where[k]];
                    if constexpr (Depth == 0)
                        return c.palette[(w >> shift[k]) & 15];
                    else if constexpr (Depth == 1)
                        return c.palette[(w >> shift[k]) & 255];
                    else
                        return w;
                };
                // Gathered into registers: a vector load over eight 16-bit
                // stores would stall on store forwarding.
                uint64_t first = fetch(0) | fetch(1) << 16 | fetch(2) << 32 | fetch(3) << 48;
                uint64_t second = fetch(4) | fetch(5) << 16 | fetch(6) << 32 | fetch(7) << 48;
                texels = _mm_set_epi64x((int64_t)second, (int64_t)first);
            }
            __m128i write = _mm_cmplt_epi16(lane, _mm_set1_epi16((short)std::min((int)hi - x + 1, 8)));
            plot8<Depth, Raw, Dither, Semi>(c, row_out + x, lanes_r, lanes_g, lanes_b, texels, dither, write);
        }
    }
#endif
    for (; x <= (int)hi; x++) {
        plot_as<Depth, Raw, Dither, Semi>(c, row_out, x, r >> 16, g >> 16, b >> 16, (u & 0xFFFFFF) >> 16,
                                          (v & 0xFFFFFF) >> 16);
        if constexpr (Gouraud) {
            r += dr;
            g += dg;
            b += db;
        }
        if constexpr (Depth >= 0) {
            u += du;
            v += dv;
        }
    }
}

using SpanFn = void (*)(const Pipeline&, int, int64_t, int64_t, const int64_t*, const int64_t*);

template <int Depth, bool Gouraud>
static SpanFn span_for(bool raw, bool dither, bool semi) {
    static const SpanFn table[8] = {
        span<Depth, false, false, false, Gouraud>, span<Depth, false, false, true, Gouraud>,
        span<Depth, false, true, false, Gouraud>,  span<Depth, false, true, true, Gouraud>,
        span<Depth, true, false, false, Gouraud>,  span<Depth, true, false, true, Gouraud>,
        span<Depth, true, true, false, Gouraud>,   span<Depth, true, true, true, Gouraud>,
    };
    return table[(raw ? 4 : 0) | (dither ? 2 : 0) | (semi ? 1 : 0)];
}

template <int Depth>
static SpanFn span_for(const Pipeline& p) {
    return p.gouraud ? span_for<Depth, true>(p.raw, p.dither, p.semi) : span_for<Depth, false>(p.raw, p.dither, p.semi);
}

static SpanFn choose_span(const Pipeline& p) {
    switch (p.textured ? p.depth : -1) {
    case 0: return span_for<0>(p);
    case 1: return span_for<1>(p);
    case 2: return span_for<2>(p);
    default: return p.gouraud ? span_for<-1, true>(false, p.dither, p.semi) : span_for<-1, false>(false, p.dither, p.semi);
    }
}

// One pixel outside the triangle loop (rectangles, lines), through the
// span chosen once for the primitive.
static void plot(SpanFn pixel, const Pipeline& p, int x, int y, int r, int g, int b, uint32_t u, uint32_t v) {
    int64_t value[5] = {(int64_t)r << 16, (int64_t)g << 16, (int64_t)b << 16, (int64_t)u << 16, (int64_t)v << 16};
    static const int64_t none[5] = {};
    pixel(p, y, x, x, value, none);
}

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One edge P->Q of a triangle walked down its rows. Its function
// E(x) = dx * (y - yP) - dy * (x - xP) = c - dy * x with c growing by dx a
// row; a pixel is inside where E > 0, or E = 0 on a top or left edge. The
// bound on x that this gives is a floor division of a value linear in y,
// kept as quotient and remainder so that each row only adds.
struct EdgeWalk {
    int kind;        // EDGE_FLAT, EDGE_HI (bounds x from above) or EDGE_LO
    bool negate;     // the bound is offset - quotient
    int64_t offset;
    int64_t q, r, m;  // floor((value) / m) and the remainder, 0 <= r < m
    int64_t step_q, step_r;
    int64_t c, dx;   // a flat edge: c and its step
    bool top_left;
};
enum { EDGE_FLAT, EDGE_HI, EDGE_LO };

static EdgeWalk edge_walk(const GpuVertex& P, const GpuVertex& Q, int64_t y) {
    EdgeWalk e = {};
    int64_t dy = (int64_t)Q.y - P.y, dx = (int64_t)Q.x - P.x;
    e.top_left = Q.y < P.y || (Q.y == P.y && Q.x > P.x);
    int64_t c = dx * (y - P.y) + dy * P.x;
    if (dy == 0) {
        e.kind = EDGE_FLAT;
        e.c = c;
        e.dx = dx;
        return e;
    }
    // dy > 0: x <= floor((c [- 1]) / dy). dy < 0, d = -dy: x >= -floor(c / d)
    // on a top-left edge (the ceiling of -c / d), else floor(-c / d) + 1.
    int64_t value, step;
    if (dy > 0) {
        e.kind = EDGE_HI;
        e.m = dy;
        value = e.top_left ? c : c - 1;
        step = dx;
    } else {
        e.kind = EDGE_LO;
        e.m = -dy;
        e.negate = e.top_left;
        e.offset = e.top_left ? 0 : 1;
        value = e.top_left ? c : -c;
        step = e.top_left ? dx : -dx;
    }
    e.q = floor_div(value, e.m);
    e.r = value - e.q * e.m;
    e.step_q = floor_div(step, e.m);
    e.step_r = step - e.step_q * e.m;
    return e;
}

// Narrows [lo, hi] on the edge's current row, then moves to the next row.
static inline void edge_step(EdgeWalk& e, int64_t* lo, int64_t* hi) {
    if (e.kind == EDGE_FLAT) {
        if (!(e.c > 0 || (e.c == 0 && e.top_left)))
            *hi = *lo - 1;
        e.c += e.dx;
        return;
    }
    int64_t limit = e.negate ? e.offset - e.q : e.offset + e.q;
    if (e.kind == EDGE_HI) {
        if (limit < *hi)
            *hi = limit;
    } else if (limit > *lo) {
        *lo = limit;
    }
    // The carry is as likely as not: no branch.
    e.r += e.step_r;
    int64_t carry = e.r >= e.m;
    e.q += e.step_q + carry;
    e.r -= e.m & -carry;
}

static void draw_triangle(const DrawState* s, const GpuVertex in[3], uint32_t flags, uint16_t clut, uint16_t texpage) {
    GpuVertex A = in[0], B = in[1], C = in[2];
    if (abs(B.x - A.x) > 1023 || abs(C.x - B.x) > 1023 || abs(C.x - A.x) > 1023 || abs(B.y - A.y) > 511 ||
        abs(C.y - B.y) > 511 || abs(C.y - A.y) > 511)
        return;
    int64_t det = (int64_t)(B.x - A.x) * (C.y - A.y) - (int64_t)(C.x - A.x) * (B.y - A.y);
    if (det == 0)
        return;
    if (det < 0) {
        std::swap(B, C);
        det = -det;
    }
    int64_t x0 = std::max({std::min({A.x, B.x, C.x}), s->area_x1});
    int64_t x1 = std::min({std::max({A.x, B.x, C.x}), s->area_x2});
    int64_t y0 = std::max({std::min({A.y, B.y, C.y}), s->area_y1});
    int64_t y1 = std::min({std::max({A.y, B.y, C.y}), s->area_y2});
    if (x0 > x1 || y0 > y1)
        return;
    Pipeline p = make_pipeline(s, flags, clut, texpage, true);

    // 16.16 gradients of r, g, b, u, v. The console works them out to 12
    // fraction bits only: its gradients are truncated there (and widened
    // here), which the dumps show as pixels one level darker than finer
    // steps would give, and as texels taken one step earlier or later
    // where u or v crosses a whole texel near a pixel.
    int64_t a[5][3] = {{A.r, B.r, C.r}, {A.g, B.g, C.g}, {A.b, B.b, C.b}, {A.u, B.u, C.u}, {A.v, B.v, C.v}};
    int64_t dadx[5] = {}, dady[5] = {}, base[5];
    for (int k = 0; k < 5; k++) {
        int64_t dab = a[k][1] - a[k][0], dac = a[k][2] - a[k][0];
        bool interpolate = k < 3 ? p.gouraud : p.textured;
        if (interpolate) {
            const int64_t one = (int64_t)1 << STEP_FRACTION_BITS, widen = 65536 / one;
            dadx[k] = ((dab * (C.y - A.y) - dac * (B.y - A.y)) * one) / det * widen;
            dady[k] = (((int64_t)(B.x - A.x) * dac - (int64_t)(C.x - A.x) * dab) * one) / det * widen;
        }
        base[k] = a[k][0] * 65536 + 0x8000;
    }
    SpanFn row_span = choose_span(p);
    EdgeWalk edges[3] = {edge_walk(A, B, y0), edge_walk(B, C, y0), edge_walk(C, A, y0)};
    for (int64_t y = y0; y <= y1; y++) {
        int64_t lo = x0, hi = x1;
        for (EdgeWalk& e : edges)
            edge_step(e, &lo, &hi);
        if (lo > hi)
            continue;
        int64_t value[5];
        for (int k = 0; k < 5; k++)
            value[k] = base[k] + (lo - A.x) * dadx[k] + (y - A.y) * dady[k];
        row_span(p, (int)y, lo, hi, value, dadx);
    }
}

static void draw_rect(const DrawState* s, const GpuVertex* v, int32_t width, int32_t height, uint32_t flags,
                      uint16_t clut) {
    if (width <= 0 || height <= 0)
        return;
    Pipeline p = make_pipeline(s, flags & ~DRAW_GOURAUD, clut, s->texpage, false);
    SpanFn pixel = choose_span(p);
    for (int32_t j = 0; j < height; j++) {
        int32_t y = v->y + j;
        if (y < s->area_y1 || y > s->area_y2)
            continue;
        uint32_t tv = (uint32_t)(s->rect_flip_y ? v->v - j : v->v + j) & 0xFF;
        for (int32_t i = 0; i < width; i++) {
            int32_t x = v->x + i;
            if (x < s->area_x1 || x > s->area_x2)
                continue;
            // Flipped, the console starts one texel to the right of u.
            uint32_t tu = (uint32_t)(s->rect_flip_x ? v->u + 1 - i : v->u + i) & 0xFF;
            plot(pixel, p, x & 1023, y & 511, v->r, v->g, v->b, tu, tv);
        }
    }
}

static void draw_line(const DrawState* s, const GpuVertex* a, const GpuVertex* b, uint32_t flags) {
    int64_t dx = (int64_t)b->x - a->x, dy = (int64_t)b->y - a->y;
    if (llabs(dx) >= 1024 || llabs(dy) >= 512)
        return;
    int64_t steps = std::max(llabs(dx), llabs(dy));
    bool x_major = llabs(dx) >= llabs(dy);
    Pipeline p = make_pipeline(s, flags & (DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT), 0, s->texpage, true);
    // The console dithers every line, flat ones too, when dithering is on.
    p.dither = s->dither != 0;
    bool gouraud = flags & DRAW_GOURAUD;
    // Colours are worked out per pixel below, so the span never steps them.
    p.gouraud = false;
    SpanFn pixel = choose_span(p);
    const int64_t half = (int64_t)1 << (STEP_FRACTION_BITS - 1);
    int64_t step[3] = {}, colour[3] = {a->r, a->g, a->b};
    if (gouraud && steps) {
        int64_t end[3] = {b->r, b->g, b->b};
        for (int k = 0; k < 3; k++)
            step[k] = (end[k] - colour[k]) * ((int64_t)1 << STEP_FRACTION_BITS) / steps;
    }
    for (int64_t i = 0; i <= steps; i++) {
        // The minor axis is rounded to the nearest pixel. On a tie a mostly
        // vertical line takes the left pixel and a mostly horizontal one the
        // lower pixel where it falls to the right, the upper one where it
        // rises: the console's choice where its lines were seen, and the
        // way a GPU's fill rule splits the tie, so both renderers agree.
        int64_t x, y;
        if (!steps) {
            x = a->x, y = a->y;
        } else if (x_major) {
            x = a->x + (dx < 0 ? -i : i);
            y = a->y + (dx * dy > 0 ? floor_div(2 * i * dy + steps, 2 * steps) : -floor_div(steps - 2 * i * dy, 2 * steps));
        } else {
            y = a->y + (dy < 0 ? -i : i);
            x = a->x - floor_div(steps - 2 * i * dx, 2 * steps);
        }
        if (x < s->area_x1 || x > s->area_x2 || y < s->area_y1 || y > s->area_y2)
            continue;
        int c[3];
        for (int k = 0; k < 3; k++)
            c[k] = (int)(((colour[k] << STEP_FRACTION_BITS) + half + i * step[k]) >> STEP_FRACTION_BITS);
        plot(pixel, p, (int)x, (int)y, c[0], c[1], c[2], 0, 0);
    }
}

static void fill_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t colour) {
    for (int32_t j = 0; j < height; j++) {
        uint16_t* row = vram + ((y + j) & 511) * VRAM_WIDTH;
        for (int32_t i = 0; i < width; i++)
            row[(x + i) & 1023] = colour & 0x7FFF;
    }
}

static void store(const DrawState* s, uint16_t* dst, uint16_t value) {
    if (s->check_mask && (*dst & 0x8000))
        return;
    *dst = s->set_mask ? value | 0x8000 : value;
}

static void vram_write(const DrawState* s, int32_t x, int32_t y, int32_t width, int32_t height, const uint16_t* px) {
    for (int32_t j = 0; j < height; j++) {
        uint16_t* row = vram + ((y + j) & 511) * VRAM_WIDTH;
        for (int32_t i = 0; i < width; i++)
            store(s, &row[(x + i) & 1023], px[j * width + i]);
    }
}

static void vram_copy(const DrawState* s, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width,
                      int32_t height) {
    std::unique_ptr<uint16_t[]> line(new uint16_t[(size_t)(width > 0 ? width : 1)]);
    for (int32_t j = 0; j < height; j++) {
        const uint16_t* src = vram + ((sy + j) & 511) * VRAM_WIDTH;
        for (int32_t i = 0; i < width; i++)
            line[i] = src[(sx + i) & 1023];
        uint16_t* dst = vram + ((dy + j) & 511) * VRAM_WIDTH;
        for (int32_t i = 0; i < width; i++)
            store(s, &dst[(dx + i) & 1023], line[i]);
    }
}

const RendererOps software_renderer = {
    "software", draw_triangle, draw_rect, draw_line, fill_rect, vram_write, vram_copy,
    nullptr,    nullptr,       nullptr,   nullptr,   nullptr,
};
