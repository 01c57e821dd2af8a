#include "devices/mdec.h"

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

// Natural index of each zigzag position.
static const uint8_t zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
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

// One 8 x 8 block of coefficients in natural order. `columns` gets a bit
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
            block[pos] = (int16_t)std::min(sign10(h) * 2, 1023);
            used |= 1u << (pos & 7);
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
        int n = zigzag[pos];
        block[n] = (int16_t)clamp((e + 4) / 8, -1024, 1023);
        used |= 1u << (n & 7);
    }
    *columns = used;
    return true;
}

// The IDCT basis with its entries divided by 8, as the decoder uses it;
// worked out once per decode command.
static int32_t basis[64];

static void prepare_basis() {
    for (int i = 0; i < 64; i++)
        basis[i] = mdec.idct_table[i] / 8;
}

// out = T'^T * B * T' in two passes rounded to 13 fractional bits. A column
// of B without coefficients gives a zero row of the intermediate, which adds
// nothing to the second pass, so both passes run over the used columns only.
static void idct(int16_t* block, uint32_t columns) {
    int32_t tmp[8][8];
    int used[8];
    int count = 0;
    for (int x = 0; x < 8; x++) {
        if (!(columns & (1u << x)))
            continue;
        int32_t acc[8] = {};
        for (int j = 0; j < 8; j++) {
            int32_t b = block[8 * j + x];
            if (!b)
                continue;
            const int32_t* t = basis + 8 * j;
            for (int k = 0; k < 8; k++)
                acc[k] += b * t[k];
        }
        for (int k = 0; k < 8; k++)
            tmp[x][k] = (acc[k] + 4095) >> 13;
        used[count++] = x;
    }
    for (int j = 0; j < 8; j++) {
        int32_t acc[8] = {};
        for (int c = 0; c < count; c++) {
            int x = used[c];
            int32_t v = tmp[x][j];
            const int32_t* t = basis + 8 * x;
            for (int i = 0; i < 8; i++)
                acc[i] += v * t[i];
        }
        for (int i = 0; i < 8; i++)
            block[8 * j + i] = (int16_t)clamp((acc[i] + 4095) >> 13, -32768, 32767);
    }
}

// Colour blocks Cr, Cb, Y1-Y4 to the 16 x 16 macroblock's RGB bytes (as
// signed values, offset later), row by row.
static void colour_convert(const int16_t (*blocks)[64], uint8_t bias, uint8_t* rgb) {
    int32_t red[64], green[64], blue[64];
    const int16_t* cr = blocks[0];
    const int16_t* cb = blocks[1];
    for (int i = 0; i < 64; i++) {
        red[i] = (cr[i] * 5742) >> 12;
        green[i] = (-2924 * cr[i] - 1409 * cb[i]) >> 12;
        blue[i] = (cb[i] * 7258) >> 12;
    }
    for (int row = 0; row < 16; row++) {
        const int16_t* left = blocks[2 + (row >> 3) * 2] + 8 * (row & 7);
        const int16_t* right = left + 64;
        int c = 8 * (row >> 1);
        int32_t y[16];
        for (int i = 0; i < 8; i++) {
            y[i] = left[i];
            y[8 + i] = right[i];
        }
        uint8_t* out = rgb + row * 48;
        for (int i = 0; i < 16; i++) {
            int k = c + (i >> 1);
            out[3 * i] = (uint8_t)(clamp(y[i] + red[k], -128, 127) ^ bias);
            out[3 * i + 1] = (uint8_t)(clamp(y[i] + green[k], -128, 127) ^ bias);
            out[3 * i + 2] = (uint8_t)(clamp(y[i] + blue[k], -128, 127) ^ bias);
        }
    }
}

static void emit_24(const uint8_t* rgb) {
    memcpy(output_append(192), rgb, 768);
}

static void emit_15(const uint8_t* rgb, uint32_t bit15) {
    uint32_t* out = output_append(128);
    for (int i = 0; i < 128; i++) {
        const uint8_t* a = rgb + 6 * i;
        uint32_t left = (uint32_t)(a[0] >> 3) | (uint32_t)(a[1] >> 3) << 5 | (uint32_t)(a[2] >> 3) << 10;
        uint32_t right = (uint32_t)(a[3] >> 3) | (uint32_t)(a[4] >> 3) << 5 | (uint32_t)(a[5] >> 3) << 10;
        out[i] = left | right << 16 | bit15;
    }
}

// Decodes the whole buffered input with the current command; a macroblock
// cut short by the end of the input is dropped.
static void decode_input() {
    const uint16_t* p = queues.input;
    const uint16_t* end = p + queues.input_count;
    uint32_t depth = (mdec.command >> MDEC_DEPTH_SHIFT) & 3;
    uint8_t bias = (mdec.command & MDEC_SIGNED) ? 0 : 0x80;
    prepare_basis();
    alignas(16) int16_t blocks[6][64];
    uint32_t columns;
    if (depth == MDEC_DEPTH_24 || depth == MDEC_DEPTH_15) {
        uint32_t bit15 = (mdec.command & MDEC_SET_BIT15) ? 0x80008000u : 0;
        alignas(16) uint8_t rgb[768];
        for (;;) {
            for (int b = 0; b < 6; b++) {
                if (!decode_block(p, end, b < 2 ? mdec.quant_chroma : mdec.quant_luma, blocks[b], &columns))
                    return;
                idct(blocks[b], columns);
            }
            colour_convert(blocks, bias, rgb);
            if (depth == MDEC_DEPTH_24)
                emit_24(rgb);
            else
                emit_15(rgb, bit15);
        }
    }
    for (;;) {
        if (!decode_block(p, end, mdec.quant_luma, blocks[0], &columns))
            return;
        idct(blocks[0], columns);
        uint8_t grey[64];
        for (int i = 0; i < 64; i++)
            grey[i] = (uint8_t)(clamp(blocks[0][i], -128, 127) ^ bias);
        if (depth == MDEC_DEPTH_8) {
            memcpy(output_append(16), grey, 64);
            continue;
        }
        uint8_t packed[32];
        for (int i = 0; i < 32; i++)
            packed[i] = (uint8_t)(grey[2 * i] >> 4 | (grey[2 * i + 1] & 0xF0));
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
    uint32_t first;
    memcpy(&first, bus_ram + (address & 0x1FFFFC), 4);
    log_message(LOG_DEBUG, "mdec", "dma in %08X %u words, first=%08X params_left=%d", address, words, first,
                mdec.params_left);
    while (words) {
        address &= 0x1FFFFC;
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
    for (uint32_t i = 0; i < words; i++) {
        uint32_t word = mdec.read_pos < queues.output_count ? queues.output[mdec.read_pos++] : 0;
        uint32_t at = (address + 4 * i) & 0x1FFFFC;
        memcpy(bus_ram + at, &word, 4);
        bus_watch(at, word, 4);
    }
}

void mdec_state_section(StateStream& s) {
    state_bytes(s, mdec.quant_luma, sizeof mdec.quant_luma);
    state_bytes(s, mdec.quant_chroma, sizeof mdec.quant_chroma);
    state_bytes(s, mdec.idct_table, sizeof mdec.idct_table);
    state_value(s, mdec.command);
    state_value(s, mdec.params_left);
    state_array(s, (void**)&queues.input, &queues.input_count, &queues.input_capacity, sizeof *queues.input);
    mdec.unused = 0;
    state_value(s, mdec.unused);
    state_value(s, mdec.quant_pos);
    state_value(s, mdec.idct_pos);
    state_array(s, (void**)&queues.output, &queues.output_count, &queues.output_capacity, sizeof *queues.output);
    state_value(s, mdec.read_pos);
    state_value(s, mdec.in_request);
    state_value(s, mdec.out_request);
    if (s.loading) {
        // A damaged file must not point the reader past the queue, nor make a
        // decode command wait for more than its 16-bit count.
        mdec.unused = 0;
        if (mdec.read_pos > queues.output_count)
            mdec.read_pos = queues.output_count;
        if (mdec.params_left > (int32_t)MDEC_WORDS_MASK)
            mdec.params_left = (int32_t)MDEC_WORDS_MASK;
        mdec.in_request = mdec.in_request ? 1 : 0;
        mdec.out_request = mdec.out_request ? 1 : 0;
    }
}
