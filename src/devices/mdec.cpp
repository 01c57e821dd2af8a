#include "devices/mdec.h"
#include "devices/mdec_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"

// The queues live on the host heap; they are saved through the section as
// variable-length arrays. They grow by doubling and are never shrunk.
struct MdecQueues {
    uint16_t* input;
    uint32_t input_count, input_capacity;
    uint32_t* output;
    uint32_t output_count, output_capacity;
};

static MdecState mdec;
static MdecQueues queues;

// Coefficients are kept column by column (entry 8 * column + row), so that
// the first IDCT pass reads each column as one vector. This is the zigzag
// scan in that order: the standard scan's natural index n becomes
// (n % 8) * 8 + n / 8.
static const uint8_t zigzag_by_column[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// The halfword that ends a block (run 63, value 0) and pads between blocks.
constexpr uint16_t END_OF_BLOCK = 0xFE00;

const MdecState& mdec_state() {
    return mdec;
}

uint32_t mdec_output_count() {
    return queues.output_count;
}

uint32_t mdec_input_count() {
    return queues.input_count;
}

template <typename T>
static void grow(T** array, uint32_t* capacity, uint32_t needed) {
    if (needed <= *capacity)
        return;
    uint32_t c = *capacity ? *capacity : 1024;
    while (c < needed)
        c *= 2;
    T* grown = (T*)realloc(*array, (size_t)c * sizeof(T));
    if (!grown)
        fatal_error("mdec: out of memory for %u queue entries", c);
    *array = grown;
    *capacity = c;
}

static uint32_t full_warnings;

static bool output_room(uint32_t n) {
    if (queues.output_count + n <= MDEC_OUTPUT_LIMIT)
        return true;
    if (full_warnings < 32) {
        full_warnings++;
        log_message(LOG_WARN, "mdec", "output queue full (%u words unread), rest of the decode dropped",
                    queues.output_count - (uint32_t)mdec.read_pos);
    }
    return false;
}

// Room for n more output words; returns where they go.
static uint32_t* output_append(uint32_t n) {
    grow(&queues.output, &queues.output_capacity, queues.output_count + n);
    uint32_t* at = queues.output + queues.output_count;
    queues.output_count += n;
    return at;
}

static void output_clear() {
    queues.output_count = 0;
    mdec.read_pos = 0;
}

static uint32_t command_of(uint32_t word) {
    return word >> MDEC_CMD_SHIFT;
}

static inline int sign10(uint32_t h) {
    return (int)((h & 0x3FF) ^ 0x200) - 0x200;
}

static inline int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

// One 8 x 8 block of coefficients, column by column. `columns` gets a bit
// per column that holds a coefficient, so the IDCT skips empty ones.
// False when the input ran out inside the block.
static bool decode_block(const uint16_t*& p, const uint16_t* end, const uint8_t* table, int16_t* block,
                         uint32_t* columns) {
    while (p < end && *p == END_OF_BLOCK)
        p++;
    if (p == end)
        return false;
    memset(block, 0, 64 * sizeof *block);
    uint32_t h = *p++;
    uint32_t q = h >> 10;
    uint32_t used = 1;
    if (q == 0) {
        // Unquantised, in natural order: values doubled.
        int pos = 0;
        for (;;) {
            block[(pos & 7) * 8 + (pos >> 3)] = (int16_t)std::min(sign10(h) * 2, 1023);
            used |= 1u << (pos & 7);
            // The last position ends the block: no end code is waited for.
            if (pos == 63)
                break;
            if (p == end)
                return false;
            h = *p++;
            pos += (int)(h >> 10) + 1;
            if (pos > 63)
                break;
        }
        *columns = used;
        return true;
    }
    block[0] = (int16_t)clamp(sign10(h) * table[0], -1024, 1023);
    int pos = 0;
    for (;;) {
        if (p == end)
            return false;
        h = *p++;
        pos += (int)(h >> 10) + 1;
        if (pos > 63)
            break;
        int e = sign10(h) * table[pos] * (int)q;
        int n = zigzag_by_column[pos];
        block[n] = (int16_t)clamp((e + 4) / 8, -1024, 1023);
        used |= 1u << (n >> 3);
        if (pos == 63)
            break;
    }
    *columns = used;
    return true;
}

// The IDCT basis T' (entries divided by 8), worked out once per decode
// command. Every product and sum fits 32 bits: coefficients are 11 bits,
// T' 13, the intermediate at most 13.
static int16_t basis[64];

// out = T'^T * B * T' in two passes rounded to 13 fractional bits. A column
// of B without coefficients gives a zero row of the intermediate, which adds
// nothing to the second pass, so both passes run over the used columns only.
// `in` is column by column, `out` row by row.
// MORVEK_SCALAR builds the portable path on SSE2 machines too, for its tests.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(MORVEK_SCALAR)
#include <emmintrin.h>

// Rows of T' in pairs, interleaved for the multiply-add: pairs[p][h] holds
// (T'[2p][k], T'[2p + 1][k]) for k = 4h..4h + 3.
static __m128i basis_pairs[4][2];

static void prepare_basis() {
    for (int i = 0; i < 64; i++)
        basis[i] = (int16_t)(mdec.idct_table[i] / 8);
    for (int p = 0; p < 4; p++) {
        __m128i a = _mm_loadu_si128((const __m128i*)(basis + 16 * p));
        __m128i b = _mm_loadu_si128((const __m128i*)(basis + 16 * p + 8));
        basis_pairs[p][0] = _mm_unpacklo_epi16(a, b);
        basis_pairs[p][1] = _mm_unpackhi_epi16(a, b);
    }
}

static inline __m128i round13(__m128i v) {
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(4095)), 13);
}

#define MDEC_STEP(lo, hi, pair, p)                                         \
    lo = _mm_add_epi32(lo, _mm_madd_epi16(pair, basis_pairs[p][0])); \
    hi = _mm_add_epi32(hi, _mm_madd_epi16(pair, basis_pairs[p][1]))

static void idct(const int16_t* in, uint32_t columns, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i tmp[8];
    for (int x = 0; x < 8; x++) {
        if (!(columns & (1u << x))) {
            tmp[x] = zero;
            continue;
        }
        // Lane p of the column holds rows 2p and 2p + 1: one multiply-add
        // against the matching pair of basis rows.
        __m128i v = _mm_load_si128((const __m128i*)(in + 8 * x));
        __m128i lo = zero, hi = zero;
        MDEC_STEP(lo, hi, _mm_shuffle_epi32(v, 0x00), 0);
        MDEC_STEP(lo, hi, _mm_shuffle_epi32(v, 0x55), 1);
        MDEC_STEP(lo, hi, _mm_shuffle_epi32(v, 0xAA), 2);
        MDEC_STEP(lo, hi, _mm_shuffle_epi32(v, 0xFF), 3);
        tmp[x] = _mm_packs_epi32(round13(lo), round13(hi));
    }
    __m128i lo[8], hi[8];
    for (int j = 0; j < 8; j++)
        lo[j] = hi[j] = zero;
    for (int p = 0; p < 4; p++) {
        if (!(columns & (3u << (2 * p))))
            continue;
        // Lane j of a holds (tmp[2p][j], tmp[2p + 1][j]) for j < 4, of b for j >= 4.
        __m128i a = _mm_unpacklo_epi16(tmp[2 * p], tmp[2 * p + 1]);
        __m128i b = _mm_unpackhi_epi16(tmp[2 * p], tmp[2 * p + 1]);
        MDEC_STEP(lo[0], hi[0], _mm_shuffle_epi32(a, 0x00), p);
        MDEC_STEP(lo[1], hi[1], _mm_shuffle_epi32(a, 0x55), p);
        MDEC_STEP(lo[2], hi[2], _mm_shuffle_epi32(a, 0xAA), p);
        MDEC_STEP(lo[3], hi[3], _mm_shuffle_epi32(a, 0xFF), p);
        MDEC_STEP(lo[4], hi[4], _mm_shuffle_epi32(b, 0x00), p);
        MDEC_STEP(lo[5], hi[5], _mm_shuffle_epi32(b, 0x55), p);
        MDEC_STEP(lo[6], hi[6], _mm_shuffle_epi32(b, 0xAA), p);
        MDEC_STEP(lo[7], hi[7], _mm_shuffle_epi32(b, 0xFF), p);
    }
    // The pack saturates: the clamp to -32768..32767.
    for (int j = 0; j < 8; j++)
        _mm_store_si128((__m128i*)(out + 8 * j), _mm_packs_epi32(round13(lo[j]), round13(hi[j])));
}
#undef MDEC_STEP

// Products of a chroma row pair (Cr, Cb interleaved) with (a, b), >> 12,
// as 16 bits; saturating is harmless, the sums are clamped to 8 bits later.
static inline __m128i chroma_term(__m128i cr, __m128i cb, int16_t a, int16_t b) {
    __m128i k = _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)a | (uint32_t)(uint16_t)b << 16));
    __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, cb), k), 12);
    __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, cb), k), 12);
    return _mm_packs_epi32(lo, hi);
}

// One component of a row of 16 pixels: Y plus the chroma term of each
// pixel pair, clamped to 8 bits by the saturating add and pack, offset.
static inline __m128i component(__m128i y0, __m128i y1, __m128i c, __m128i bias) {
    __m128i s0 = _mm_adds_epi16(y0, _mm_unpacklo_epi16(c, c));
    __m128i s1 = _mm_adds_epi16(y1, _mm_unpackhi_epi16(c, c));
    return _mm_xor_si128(_mm_packs_epi16(s0, s1), bias);
}

// Blocks Cr, Cb, Y1-Y4 (row by row) to the macroblock's output words.
static void colour_convert(const int16_t (*blocks)[64], bool depth24, uint8_t bias8, uint32_t bit15, uint32_t* out) {
    __m128i red[8], green[8], blue[8];
    for (int r = 0; r < 8; r++) {
        __m128i cr = _mm_load_si128((const __m128i*)(blocks[0] + 8 * r));
        __m128i cb = _mm_load_si128((const __m128i*)(blocks[1] + 8 * r));
        red[r] = chroma_term(cr, cb, 5742, 0);
        green[r] = chroma_term(cr, cb, -2924, -1409);
        blue[r] = chroma_term(cr, cb, 0, 7258);
    }
    const __m128i bias = _mm_set1_epi8((char)bias8);
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16((short)(bit15 & 0x8000));
    const __m128i top5 = _mm_set1_epi16(0xF8);
    alignas(16) uint8_t rgb[768 + 4];
    for (int row = 0; row < 16; row++) {
        const int16_t* left = blocks[2 + (row >> 3) * 2] + 8 * (row & 7);
        __m128i y0 = _mm_load_si128((const __m128i*)left);
        __m128i y1 = _mm_load_si128((const __m128i*)(left + 64));
        int c = row >> 1;
        __m128i r8 = component(y0, y1, red[c], bias);
        __m128i g8 = component(y0, y1, green[c], bias);
        __m128i b8 = component(y0, y1, blue[c], bias);
        if (depth24) {
            // Pixels as R | G << 8 | B << 16, each stored as a word 3 bytes
            // after the last; the spare fourth byte is overwritten next.
            __m128i rg_lo = _mm_unpacklo_epi8(r8, g8), rg_hi = _mm_unpackhi_epi8(r8, g8);
            __m128i b_lo = _mm_unpacklo_epi8(b8, zero), b_hi = _mm_unpackhi_epi8(b8, zero);
            alignas(16) uint32_t px[16];
            _mm_store_si128((__m128i*)px, _mm_unpacklo_epi16(rg_lo, b_lo));
            _mm_store_si128((__m128i*)(px + 4), _mm_unpackhi_epi16(rg_lo, b_lo));
            _mm_store_si128((__m128i*)(px + 8), _mm_unpacklo_epi16(rg_hi, b_hi));
            _mm_store_si128((__m128i*)(px + 12), _mm_unpackhi_epi16(rg_hi, b_hi));
            uint8_t* o = rgb + 48 * row;
            for (int i = 0; i < 16; i++)
                memcpy(o + 3 * i, &px[i], 4);
            continue;
        }
        for (int half = 0; half < 2; half++) {
            __m128i r16 = half ? _mm_unpackhi_epi8(r8, zero) : _mm_unpacklo_epi8(r8, zero);
            __m128i g16 = half ? _mm_unpackhi_epi8(g8, zero) : _mm_unpacklo_epi8(g8, zero);
            __m128i b16 = half ? _mm_unpackhi_epi8(b8, zero) : _mm_unpacklo_epi8(b8, zero);
            __m128i px = _mm_or_si128(_mm_srli_epi16(r16, 3), _mm_slli_epi16(_mm_and_si128(g16, top5), 2));
            px = _mm_or_si128(px, _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b16, top5), 7), high));
            _mm_storeu_si128((__m128i*)(out + 8 * row + 4 * half), px);
        }
    }
    if (depth24)
        memcpy(out, rgb, 768);
}

// A monochrome block's 64 values clamped to 8 bits and offset.
static void grey_convert(const int16_t* block, uint8_t bias8, uint8_t* grey) {
    const __m128i bias = _mm_set1_epi8((char)bias8);
    for (int i = 0; i < 64; i += 16) {
        __m128i a = _mm_load_si128((const __m128i*)(block + i));
        __m128i b = _mm_load_si128((const __m128i*)(block + i + 8));
        _mm_storeu_si128((__m128i*)(grey + i), _mm_xor_si128(_mm_packs_epi16(a, b), bias));
    }
}

#else

static void prepare_basis() {
    for (int i = 0; i < 64; i++)
        basis[i] = (int16_t)(mdec.idct_table[i] / 8);
}

static void idct(const int16_t* in, uint32_t columns, int16_t* out) {
    int32_t tmp[8][8];
    int used[8];
    int count = 0;
    for (int x = 0; x < 8; x++) {
        if (!(columns & (1u << x)))
            continue;
        int32_t acc[8] = {};
        for (int j = 0; j < 8; j++) {
            int32_t b = in[8 * x + j];
            if (!b)
                continue;
            for (int k = 0; k < 8; k++)
                acc[k] += b * basis[8 * j + k];
        }
        for (int k = 0; k < 8; k++)
            tmp[x][k] = (acc[k] + 4095) >> 13;
        used[count++] = x;
    }
    for (int j = 0; j < 8; j++) {
        int32_t acc[8] = {};
        for (int c = 0; c < count; c++) {
            int x = used[c];
            for (int i = 0; i < 8; i++)
                acc[i] += tmp[x][j] * basis[8 * x + i];
        }
        for (int i = 0; i < 8; i++)
            out[8 * j + i] = (int16_t)clamp((acc[i] + 4095) >> 13, -32768, 32767);
    }
}

static void colour_convert(const int16_t (*blocks)[64], bool depth24, uint8_t bias, uint32_t bit15, uint32_t* out) {
    int32_t red[64], green[64], blue[64];
    for (int i = 0; i < 64; i++) {
        int32_t cr = blocks[0][i], cb = blocks[1][i];
        red[i] = (cr * 5742) >> 12;
        green[i] = (-2924 * cr - 1409 * cb) >> 12;
        blue[i] = (cb * 7258) >> 12;
    }
    uint8_t* bytes = (uint8_t*)out;
    uint16_t* pixels = (uint16_t*)out;
    for (int row = 0; row < 16; row++)
        for (int i = 0; i < 16; i++) {
            int y = blocks[2 + (row >> 3) * 2 + (i >> 3)][8 * (row & 7) + (i & 7)];
            int k = 8 * (row >> 1) + (i >> 1);
            uint8_t r = (uint8_t)(clamp(y + red[k], -128, 127) ^ bias);
            uint8_t g = (uint8_t)(clamp(y + green[k], -128, 127) ^ bias);
            uint8_t b = (uint8_t)(clamp(y + blue[k], -128, 127) ^ bias);
            int n = 16 * row + i;
            if (depth24) {
                bytes[3 * n] = r;
                bytes[3 * n + 1] = g;
                bytes[3 * n + 2] = b;
            } else {
                pixels[n] = (uint16_t)((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (bit15 & 0x8000));
            }
        }
}

static void grey_convert(const int16_t* block, uint8_t bias, uint8_t* grey) {
    for (int i = 0; i < 64; i++)
        grey[i] = (uint8_t)(clamp(block[i], -128, 127) ^ bias);
}

#endif

// A 4-bit pixel: the console rounds the 8-bit value to the nearest nibble
// (saturating) rather than keeping its upper four bits.
static inline int nibble(uint8_t value, bool is_signed) {
    if (is_signed)
        return std::min(((int8_t)value + 8) >> 4, 7) & 15;
    return std::min((value + 8) >> 4, 15);
}

// Decodes the whole buffered input with the current command; a macroblock
// cut short by the end of the input is dropped.
static void decode_input() {
    const uint16_t* p = queues.input;
    const uint16_t* end = p + queues.input_count;
    uint32_t depth = (mdec.command >> MDEC_DEPTH_SHIFT) & 3;
    uint8_t bias = (mdec.command & MDEC_SIGNED) ? 0 : 0x80;
    prepare_basis();
    alignas(16) int16_t coefficients[64];
    alignas(16) int16_t blocks[6][64];
    uint32_t columns;
    if (depth == MDEC_DEPTH_24 || depth == MDEC_DEPTH_15) {
        uint32_t bit15 = (mdec.command & MDEC_SET_BIT15) ? 0x80008000u : 0;
        for (;;) {
            for (int b = 0; b < 6; b++) {
                if (!decode_block(p, end, b < 2 ? mdec.quant_chroma : mdec.quant_luma, coefficients, &columns))
                    return;
                idct(coefficients, columns, blocks[b]);
            }
            uint32_t n = depth == MDEC_DEPTH_24 ? 192 : 128;
            if (!output_room(n))
                return;
            colour_convert(blocks, depth == MDEC_DEPTH_24, bias, bit15, output_append(n));
        }
    }
    for (;;) {
        if (!decode_block(p, end, mdec.quant_luma, coefficients, &columns))
            return;
        if (!output_room(depth == MDEC_DEPTH_8 ? 16 : 8))
            return;
        idct(coefficients, columns, blocks[0]);
        alignas(16) uint8_t grey[64];
        grey_convert(blocks[0], bias, grey);
        if (depth == MDEC_DEPTH_8) {
            memcpy(output_append(16), grey, 64);
            continue;
        }
        uint8_t packed[32];
        for (int i = 0; i < 32; i++)
            packed[i] = (uint8_t)(nibble(grey[2 * i], bias == 0) | nibble(grey[2 * i + 1], bias == 0) << 4);
        memcpy(output_append(8), packed, 32);
    }
}

static void start_command(uint32_t word) {
    mdec.command = word;
    switch (command_of(word)) {
    case MDEC_CMD_DECODE:
        mdec.params_left = (int32_t)(word & MDEC_WORDS_MASK);
        queues.input_count = 0;
        if (mdec.read_pos > 0) {
            uint32_t unread = queues.output_count - (uint32_t)mdec.read_pos;
            memmove(queues.output, queues.output + mdec.read_pos, (size_t)unread * 4);
            queues.output_count = unread;
            mdec.read_pos = 0;
        }
        break;
    case MDEC_CMD_QUANT:
        mdec.quant_pos = 0;
        mdec.params_left = (word & MDEC_QUANT_BOTH) ? 32 : 16;
        break;
    case MDEC_CMD_IDCT:
        mdec.idct_pos = 0;
        mdec.params_left = 32;
        break;
    default:
        mdec.params_left = 0;
        break;
    }
}

// Parameter words of a decode command, many at a time.
static void decode_params(const uint32_t* words, uint32_t n) {
    grow(&queues.input, &queues.input_capacity, queues.input_count + 2 * n);
    uint16_t* in = queues.input + queues.input_count;
    for (uint32_t i = 0; i < n; i++) {
        in[2 * i] = (uint16_t)words[i];
        in[2 * i + 1] = (uint16_t)(words[i] >> 16);
    }
    queues.input_count += 2 * n;
    mdec.params_left -= (int32_t)n;
    if (mdec.params_left == 0) {
        decode_input();
        queues.input_count = 0;
    }
}

static void parameter(uint32_t word) {
    switch (command_of(mdec.command)) {
    case MDEC_CMD_DECODE:
        decode_params(&word, 1);
        return;
    case MDEC_CMD_QUANT:
        for (int b = 0; b < 4; b++) {
            uint32_t at = mdec.quant_pos + (uint32_t)b;
            uint8_t value = (uint8_t)(word >> (8 * b));
            if (at < 64)
                mdec.quant_luma[at] = value;
            else if (at < 128)
                mdec.quant_chroma[at - 64] = value;
        }
        mdec.quant_pos += 4;
        break;
    case MDEC_CMD_IDCT:
        mdec.idct_table[mdec.idct_pos % 64] = (int16_t)word;
        mdec.idct_table[(mdec.idct_pos + 1) % 64] = (int16_t)(word >> 16);
        mdec.idct_pos += 2;
        break;
    default:
        break;
    }
    mdec.params_left--;
}

static void data_write(uint32_t word) {
    if (mdec.params_left <= 0)
        start_command(word);
    else
        parameter(word);
}

static uint32_t status() {
    uint32_t s = (uint32_t)(mdec.params_left - 1) & 0xFFFF;
    s |= ((mdec.command >> 25) & 0xF) << MDEC_STAT_FORMAT_SHIFT;
    bool remaining = mdec.read_pos < queues.output_count;
    if (remaining && mdec.out_request)
        s |= MDEC_STAT_OUT_REQUEST;
    if (!remaining)
        s |= MDEC_STAT_OUT_EMPTY;
    if (mdec.params_left > 0) {
        s |= MDEC_STAT_BUSY;
        if (mdec.in_request)
            s |= MDEC_STAT_IN_REQUEST;
    }
    return s;
}

void mdec_reset() {
    free(queues.input);
    free(queues.output);
    queues = {};
    mdec = {};
    full_warnings = 0;
}

uint32_t mdec_read(uint32_t address, int) {
    if (address == MDEC_CONTROL) {
        if (log_verbosity >= LOG_DEBUG)
            log_message(LOG_DEBUG, "mdec", "status read params_left=%d out=%zu/%zu", mdec.params_left,
                        (size_t)mdec.read_pos, (size_t)queues.output_count);
        return status();
    }
    if (mdec.read_pos < queues.output_count)
        return queues.output[mdec.read_pos++];
    return 0;
}

void mdec_write(uint32_t address, uint32_t value, int) {
    if (address == MDEC_CONTROL) {
        log_message(LOG_DEBUG, "mdec", "control %08X", value);
        if (value & MDEC_CTRL_RESET) {
            queues.input_count = 0;
            mdec.command = 0;
            mdec.params_left = 0;
            output_clear();
        }
        mdec.in_request = (value & MDEC_CTRL_IN_REQUEST) ? 1 : 0;
        mdec.out_request = (value & MDEC_CTRL_OUT_REQUEST) ? 1 : 0;
        return;
    }
    if (log_verbosity >= LOG_DEBUG)
        log_message(LOG_DEBUG, "mdec", "write %08X = %08X (params_left=%d)", address, value, mdec.params_left);
    data_write(value);
}

void mdec_dma_in(uint32_t address, uint32_t words) {
    uint32_t first = bus_ram_word(address);
    log_message(LOG_DEBUG, "mdec", "dma in %08X %u words, first=%08X params_left=%d", address, words, first,
                mdec.params_left);
    while (words) {
        address &= RAM_WORD_MASK;
        const uint32_t* at = (const uint32_t*)(bus_ram + address);
        if (mdec.params_left > 0 && command_of(mdec.command) == MDEC_CMD_DECODE) {
            // Decode parameters in one piece, up to the end of the command
            // or the end of RAM, whichever is first.
            uint32_t n = std::min({words, (uint32_t)mdec.params_left, (RAM_SIZE - address) / 4});
            decode_params(at, n);
            words -= n;
            address += 4 * n;
            continue;
        }
        data_write(*at);
        words--;
        address += 4;
    }
}

void mdec_dma_out(uint32_t address, uint32_t words) {
    while (words) {
        // Up to the end of RAM at a time: queued words, then zeros.
        address &= RAM_WORD_MASK;
        uint32_t n = std::min(words, (RAM_SIZE - address) / 4);
        uint32_t take = std::min(n, queues.output_count - (uint32_t)mdec.read_pos);
        uint8_t* to = bus_ram + address;
        if (take)  // the queue may never have been allocated
            memcpy(to, queues.output + mdec.read_pos, (size_t)take * 4);
        memset(to + 4 * take, 0, (size_t)(n - take) * 4);
        mdec.read_pos += take;
        bus_ram_watch_block(address, n);
        address += 4 * n;
        words -= n;
    }
}

void mdec_state_section(StateStream& s) {
    state_bytes(s, mdec.quant_luma, sizeof mdec.quant_luma);
    state_bytes(s, mdec.quant_chroma, sizeof mdec.quant_chroma);
    state_bytes(s, mdec.idct_table, sizeof mdec.idct_table);
    state_value(s, mdec.command);
    state_value(s, mdec.params_left);
    // A decode command's parameters: at most its 16-bit count of words.
    state_array(s, (void**)&queues.input, &queues.input_count, &queues.input_capacity, sizeof *queues.input,
                2 * MDEC_WORDS_MASK);
    mdec.unused = 0;
    state_value(s, mdec.unused);
    state_value(s, mdec.quant_pos);
    state_value(s, mdec.idct_pos);
    state_array(s, (void**)&queues.output, &queues.output_count, &queues.output_capacity, sizeof *queues.output,
                MDEC_OUTPUT_LIMIT);
    state_value(s, mdec.read_pos);
    state_value(s, mdec.in_request);
    state_value(s, mdec.out_request);
    if (!s.loading)
        return;
    // A damaged file must not point the reader past the queue, nor make a
    // decode command wait for more than its 16-bit count.
    mdec.unused = 0;
    state_require(s, mdec.read_pos <= queues.output_count);
    state_require(s, mdec.params_left <= (int32_t)MDEC_WORDS_MASK);
    state_require(s, mdec.in_request <= 1 && mdec.out_request <= 1);
    // A command that has taken all its parameters expects none; the tables
    // fill no further than their 128 bytes and 64 entries.
    if (mdec.params_left < 0)
        mdec.params_left = 0;
    mdec.quant_pos = std::min(mdec.quant_pos, 128u);
    mdec.idct_pos = std::min(mdec.idct_pos, 64u);
}
