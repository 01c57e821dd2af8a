#include "devices/mdec.h"
#include "devices/mdec_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/dma.h"
#include "support/machine.h"
#include "support/process.h"

namespace {

constexpr uint32_t DATA = 0x1F801820, STATUS = 0x1F801824;
constexpr uint16_t EOB = 0xFE00;

// A halfword of run-length data: zeros skipped, then a 10-bit value.
uint16_t rl(int run, int value) {
    return (uint16_t)(run << 10 | (value & 0x3FF));
}

struct Tables {
    uint8_t luma[64], chroma[64];
    int16_t idct[64];
};

// Independent reference decoder, written from the rules and sharing
// nothing with the device's code. Arithmetic in 64 bits.
namespace ref {

int value10(uint16_t h) {
    int v = h & 0x3FF;
    return v >= 512 ? v - 1024 : v;
}

int64_t clamp(int64_t v, int64_t low, int64_t high) {
    return std::min(std::max(v, low), high);
}

// Natural index of each zigzag position, by walking the anti-diagonals.
std::vector<int> zigzag() {
    std::vector<int> z;
    for (int s = 0; s < 15; s++) {
        int low = std::max(0, s - 7), high = std::min(s, 7);
        if (s % 2 == 0)
            for (int row = high; row >= low; row--)
                z.push_back(row * 8 + (s - row));
        else
            for (int row = low; row <= high; row++)
                z.push_back(row * 8 + (s - row));
    }
    return z;
}

// One block: false when the input ends inside it.
bool block(const std::vector<uint16_t>& in, size_t& i, const uint8_t* table, const int16_t* idct, int64_t out[64]) {
    static const std::vector<int> zz = zigzag();
    while (i < in.size() && in[i] == EOB)
        i++;
    if (i >= in.size())
        return false;
    int64_t b[64] = {};
    uint16_t h = in[i++];
    int q = h >> 10;
    int pos = 0;
    if (q == 0) {
        for (;;) {
            int v = value10(h);
            b[pos] = v >= 0 ? std::min(2 * v, 1023) : ((h & 0x3FF) - 1024) * 2;
            if (pos == 63)  // the last position ends the block
                break;
            if (i >= in.size())
                return false;
            h = in[i++];
            pos += (h >> 10) + 1;
            if (pos > 63)
                break;
        }
    } else {
        b[0] = clamp(value10(h) * table[0], -1024, 1023);
        for (;;) {
            if (i >= in.size())
                return false;
            h = in[i++];
            pos += (h >> 10) + 1;
            if (pos > 63)
                break;
            int64_t e = (int64_t)value10(h) * table[pos] * q;
            b[zz[pos]] = clamp((e + 4) / 8, -1024, 1023);
            if (pos == 63)
                break;
        }
    }
    int64_t t[8][8], tmp[8][8];
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++)
            t[u][v] = idct[8 * u + v] / 8;
    for (int x = 0; x < 8; x++)
        for (int k = 0; k < 8; k++) {
            int64_t s = 0;
            for (int j = 0; j < 8; j++)
                s += b[8 * j + x] * t[j][k];
            tmp[x][k] = (s + 4095) >> 13;
        }
    for (int j = 0; j < 8; j++)
        for (int x = 0; x < 8; x++) {
            int64_t s = 0;
            for (int k = 0; k < 8; k++)
                s += t[k][x] * tmp[k][j];
            out[8 * j + x] = clamp((s + 4095) >> 13, -32768, 32767);
        }
    return true;
}

uint8_t component(int64_t v, bool is_signed) {
    v = clamp(v, -128, 127);
    return (uint8_t)(is_signed ? v : v + 128);
}

// 4-bit output rounds to the nearest nibble, saturating at the top.
uint8_t nibble(uint8_t g, bool is_signed) {
    int v = is_signed ? (int8_t)g : g;
    return (uint8_t)(clamp((v + 8) >> 4, is_signed ? -8 : 0, is_signed ? 7 : 15) & 15);
}

void push_bytes(std::vector<uint32_t>& words, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 4)
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | (uint32_t)bytes[i + 3] << 24);
}

std::vector<uint32_t> decode(uint32_t command, const std::vector<uint16_t>& in, const Tables& t) {
    int depth = (command >> 27) & 3;
    bool is_signed = command & (1u << 26), bit15 = command & (1u << 25);
    std::vector<uint32_t> words;
    size_t i = 0;
    for (;;) {
        if (depth <= 1) {
            int64_t y[64];
            if (!block(in, i, t.luma, t.idct, y))
                return words;
            std::vector<uint8_t> bytes;
            for (int p = 0; p < 64; p++) {
                uint8_t g = component(y[p], is_signed);
                if (depth == 1)
                    bytes.push_back(g);
                else if (p % 2 == 0)
                    bytes.push_back(nibble(g, is_signed));
                else
                    bytes.back() |= nibble(g, is_signed) << 4;
            }
            push_bytes(words, bytes);
            continue;
        }
        int64_t blocks[6][64];
        for (int b = 0; b < 6; b++)
            if (!block(in, i, b < 2 ? t.chroma : t.luma, t.idct, blocks[b]))
                return words;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> pixels;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                int64_t luma = blocks[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
                int64_t cr = blocks[0][(y / 2) * 8 + x / 2], cb = blocks[1][(y / 2) * 8 + x / 2];
                uint8_t r = component(luma + ((cr * 5742) >> 12), is_signed);
                uint8_t g = component(luma + ((-2924 * cr - 1409 * cb) >> 12), is_signed);
                uint8_t bl = component(luma + ((cb * 7258) >> 12), is_signed);
                bytes.insert(bytes.end(), {r, g, bl});
                pixels.push_back((uint16_t)((r >> 3) | (g >> 3) << 5 | (bl >> 3) << 10 | (bit15 ? 0x8000 : 0)));
            }
        if (depth == 2)
            push_bytes(words, bytes);
        else
            for (size_t p = 0; p < pixels.size(); p += 2)
                words.push_back(pixels[p] | (uint32_t)pixels[p + 1] << 16);
    }
}

}  // namespace ref

// The standard basis: entry (u, v) = 32768 c(u) cos((2v + 1) u pi / 16).
Tables standard_tables() {
    static const uint8_t intra[64] = {
        8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
        34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
        35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
    };
    Tables t;
    std::vector<int> zz = ref::zigzag();
    for (int p = 0; p < 64; p++) {
        t.luma[p] = intra[zz[p]];
        t.chroma[p] = (uint8_t)(intra[zz[p]] + p % 7);
    }
    t.luma[0] = 2;
    t.chroma[0] = 3;
    t.chroma[63] = 255;
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double c = u == 0 ? std::sqrt(0.5) : 1.0;
            t.idct[8 * u + v] = (int16_t)std::lround(32767.0 * c * std::cos((2 * v + 1) * u * M_PI / 16));
        }
    return t;
}

struct BlockCase {
    const char* name;
    std::vector<uint16_t> halfwords;
};

const std::vector<BlockCase> block_cases = {
    {"flat", {rl(8, 100), EOB}},
    {"flat negative", {rl(8, -300), EOB}},
    {"AC at position 1", {rl(8, 10), rl(0, 40), EOB}},
    {"AC at position 2", {rl(8, 0), rl(1, -35), EOB}},
    {"AC at position 10", {rl(12, -20), rl(9, 77), EOB}},
    {"AC at position 35", {rl(5, 50), rl(34, -100), EOB}},
    {"AC at position 63", {rl(20, 0), rl(62, 200), EOB}},
    {"several AC", {rl(16, 60), rl(0, -12), rl(0, 9), rl(2, 30), rl(5, -7), rl(20, 3), EOB}},
    {"saturating DC", {rl(63, 511), EOB}},
    {"saturating negative DC", {rl(1, -512), EOB}},
    {"saturating AC", {rl(63, 511), rl(0, 511), rl(0, -512), rl(3, 511), EOB}},
    {"scale 63", {rl(63, -100), rl(4, 20), rl(0, -30), EOB}},
    {"scale 0, natural order", {rl(0, 300), rl(0, -200), rl(7, 511), rl(4, -512), EOB}},
    {"scale 0 ended by a long run", {rl(0, 10), rl(40, 5), rl(30, 1)}},
    {"run past 63 ends the block", {rl(10, 30), rl(50, 7), rl(20, 9)}},
    {"padding before the block", {EOB, EOB, rl(8, 100), EOB}},
    {"bright", {rl(2, 400), rl(0, 100), EOB}},
    {"position 63 without an end code", {rl(9, 40), rl(30, -60), rl(31, 90)}},
    {"scale 0 to position 63 without an end code", {rl(0, 40), rl(20, 9), rl(41, -3)}},
};

struct Mode {
    const char* name;
    uint32_t flags;  // depth and flag bits of the decode command
};

const Mode modes[] = {
    {"4-bit", 0u << 27},
    {"4-bit signed", 0u << 27 | 1u << 26},
    {"8-bit", 1u << 27},
    {"8-bit signed", 1u << 27 | 1u << 26},
    {"24-bit", 2u << 27},
    {"24-bit signed", 2u << 27 | 1u << 26},
    {"15-bit", 3u << 27},
    {"15-bit signed", 3u << 27 | 1u << 26},
    {"15-bit bit 15", 3u << 27 | 1u << 25},
    {"15-bit signed bit 15", 3u << 27 | 1u << 26 | 1u << 25},
};

std::vector<uint32_t> pack(std::vector<uint16_t> halfwords) {
    if (halfwords.size() % 2)
        halfwords.push_back(EOB);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < halfwords.size(); i += 2)
        words.push_back(halfwords[i] | (uint32_t)halfwords[i + 1] << 16);
    return words;
}

struct MdecFixture : MachineFixture {
    uint32_t status() { return bus_read32(STATUS); }

    void load_tables(const Tables& t) {
        bus_write32(DATA, 0x40000001);
        for (int i = 0; i < 128; i += 4) {
            const uint8_t* q = i < 64 ? t.luma + i : t.chroma + i - 64;
            bus_write32(DATA, q[0] | q[1] << 8 | q[2] << 16 | (uint32_t)q[3] << 24);
        }
        bus_write32(DATA, 0x60000000);
        for (int i = 0; i < 64; i += 2)
            bus_write32(DATA, (uint16_t)t.idct[i] | (uint32_t)(uint16_t)t.idct[i + 1] << 16);
    }

    // Everything in the output queue, through the data port.
    std::vector<uint32_t> drain() {
        std::vector<uint32_t> out;
        while (!(status() & MDEC_STAT_OUT_EMPTY) && out.size() < 1000000)
            out.push_back(bus_read32(DATA));
        return out;
    }

    std::vector<uint32_t> decode_by_port(uint32_t flags, const std::vector<uint32_t>& words) {
        bus_write32(DATA, 1u << 29 | flags | (uint32_t)words.size());
        for (uint32_t w : words)
            bus_write32(DATA, w);
        return drain();
    }

    void dma(int channel, uint32_t address, uint32_t bcr, uint32_t chcr) {
        uint32_t base = 0x1F801080 + 0x10 * (uint32_t)channel;
        bus_write32(base, address);
        bus_write32(base + 4, bcr);
        bus_write32(base + 8, chcr);
    }
};

TEST_F(MdecFixture, PowerOnState) {
    EXPECT_EQ(status(), 0x8000FFFFu);
    EXPECT_EQ(bus_read32(DATA), 0u);
}

// Every block of the table decoded in every output mode equals the
// reference. Colour macroblocks take six consecutive cases, so each case is
// a Cr, a Cb and each of the four Y blocks once.
TEST_F(MdecFixture, BitExactAgainstTheReference) {
    Tables t = standard_tables();
    load_tables(t);
    size_t n = block_cases.size();
    for (const Mode& mode : modes) {
        bool colour = (mode.flags >> 27) >= 2;
        for (size_t c = 0; c < n; c++) {
            std::vector<uint16_t> in;
            for (size_t b = 0; b < (colour ? 6u : 1u); b++) {
                const std::vector<uint16_t>& h = block_cases[(c + b) % n].halfwords;
                in.insert(in.end(), h.begin(), h.end());
            }
            std::vector<uint32_t> words = pack(in);
            std::vector<uint16_t> padded;
            for (uint32_t w : words)
                padded.insert(padded.end(), {(uint16_t)w, (uint16_t)(w >> 16)});
            uint32_t command = 1u << 29 | mode.flags | (uint32_t)words.size();
            std::vector<uint32_t> expected = ref::decode(command, padded, t);
            ASSERT_EQ(expected.size(), colour ? (mode.flags >> 27 == 2 ? 192u : 128u) : (mode.flags >> 27 ? 16u : 8u));
            EXPECT_EQ(decode_by_port(mode.flags, words), expected)
                << mode.name << ", starting with block '" << block_cases[c].name << "'";
        }
    }
}

// Hand-worked: DC 100 times table entry 2 through the standard basis
// (2896 after the division by 8): (200 * 2896 + 4095) >> 13 = 71, then
// (71 * 2896 + 4095) >> 13 = 25, plus 128.
TEST_F(MdecFixture, DcOnlyBlockIsFlat) {
    load_tables(standard_tables());
    std::vector<uint32_t> out = decode_by_port(MDEC_DEPTH_8 << 27, pack({rl(8, 100), EOB}));
    EXPECT_EQ(out, std::vector<uint32_t>(16, 0x99999999u));
    // 4-bit: 153 is nearer 160 than 144, so nibble 10.
    out = decode_by_port(MDEC_DEPTH_4 << 27, pack({rl(8, 100), EOB}));
    EXPECT_EQ(out, std::vector<uint32_t>(8, 0xAAAAAAAAu));
    // 24-bit: Y 25, no colour: grey 153 in every byte; 15-bit: 19 per channel.
    std::vector<uint16_t> mb;
    for (int b = 0; b < 6; b++)
        mb.insert(mb.end(), {rl(8, b < 2 ? 0 : 100), EOB});
    out = decode_by_port(MDEC_DEPTH_24 << 27, pack(mb));
    EXPECT_EQ(out, std::vector<uint32_t>(192, 0x99999999u));
    out = decode_by_port(MDEC_DEPTH_15 << 27 | MDEC_SET_BIT15, pack(mb));
    uint32_t p = 0x8000 | 19 | 19 << 5 | 19 << 10;
    EXPECT_EQ(out, std::vector<uint32_t>(128, p | p << 16));
}

// 4-bit output rounds each value to the nearest nibble, min(15, (v + 8) >> 4),
// as a one-block stream decoded on the console shows. Grey levels worked
// through the standard basis as above: DC d gives
// f(f(2d)) + 128 with f(s) = (s * 2896 + 4095) >> 13.
TEST_F(MdecFixture, FourBitRoundsToTheNearestNibble) {
    load_tables(standard_tables());
    struct Case {
        int dc;
        uint32_t nibble;
    } cases[] = {
        {100, 0xA},   // 25 + 128 = 153 = 0x99: up
        {20, 0x8},    // 5 + 128 = 133 = 0x85: down
        {-300, 0x3},  // -75 + 128 = 53 = 0x35: down
        {511, 0xF},   // 128 clamped to 127: 255, which would round to 16
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out = decode_by_port(MDEC_DEPTH_4 << 27, pack({rl(8, c.dc), EOB}));
        EXPECT_EQ(out, std::vector<uint32_t>(8, c.nibble * 0x11111111u)) << "DC " << c.dc;
    }
}

// A one-block stream decoded on a console in 4-bit mode (public hardware test
// data): 63 coefficients after the DC at scale 1, no end code. The console's
// tables: the luminance table is the standard one above (2 for DC), the IDCT
// table floor(32768 c(u) cos((2v + 1) u pi / 16)). Every nibble must be the
// console's.
TEST_F(MdecFixture, ConsoleBlockInFourBits) {
    Tables t = standard_tables();
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double c = u == 0 ? std::sqrt(0.5) : 1.0;
            t.idct[8 * u + v] = (int16_t)std::floor(32768.0 * c * std::cos((2 * v + 1) * u * M_PI / 16));
        }
    EXPECT_EQ(t.idct[8 + 4], -6393);
    load_tables(t);
    const std::vector<uint16_t> block = {
        0x041E, 0x0074, 0x00BD, 0x0393, 0x0024, 0x032B, 0x0015, 0x03F9, 0x03E9, 0x03DA, 0x03EE, 0x03FE, 0x002B,
        0x003F, 0x03C0, 0x03FE, 0x03BE, 0x03FE, 0x03CA, 0x03FD, 0x03F3, 0x03F3, 0x03FD, 0x0007, 0x03D7, 0x0000,
        0x03E0, 0x03F5, 0x0005, 0x0002, 0x03EC, 0x0007, 0x000C, 0x0008, 0x03FE, 0x03F7, 0x03FF, 0x03F9, 0x0001,
        0x03DD, 0x03D8, 0x0009, 0x0016, 0x0001, 0x0013, 0x03CA, 0x0004, 0x03FA, 0x03FC, 0x03FE, 0x0000, 0x0009,
        0x000F, 0x0006, 0x03FE, 0x03FC, 0x03F2, 0x03FA, 0x03F6, 0x0008, 0x03FA, 0x0015, 0x0001, 0x03F5,
    };
    const std::vector<uint32_t> console = {0x00FF0FF0u, 0x0FFFFFFDu, 0x0FFFFFEDu, 0x0EFFFFFBu,
                                           0x00FFFFF0u, 0x021FFF00u, 0x0230F231u, 0x11333441u};
    EXPECT_EQ(decode_by_port(MDEC_DEPTH_4 << 27, pack(block)), console);
}

// A block whose coefficients reach the last position ends there: a stream
// of exactly one such block is output, and end codes after it are skipped
// before the next block.
TEST_F(MdecFixture, BlockEndsAtTheLastPosition) {
    Tables t = standard_tables();
    load_tables(t);
    struct Case {
        const char* name;
        std::vector<uint16_t> halfwords;
        size_t words;
    } cases[] = {
        {"one block", {rl(8, 50), rl(62, 100)}, 16},
        {"one block, scale 0", {rl(0, 50), rl(62, 100)}, 16},
        {"end codes, then a second block", {rl(8, 50), rl(62, 100), EOB, EOB, rl(8, -20), EOB}, 32},
        {"second block straight after", {rl(8, 50), rl(62, 100), rl(8, -20), rl(63, 1)}, 32},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out = decode_by_port(MDEC_DEPTH_8 << 27, pack(c.halfwords));
        ASSERT_EQ(out.size(), c.words) << c.name;
        std::vector<uint16_t> padded = c.halfwords;
        if (padded.size() % 2)
            padded.push_back(EOB);
        EXPECT_EQ(out, ref::decode(1u << 29 | MDEC_DEPTH_8 << 27, padded, t)) << c.name;
    }
    // The last coefficient alone moves the picture: the same block with
    // position 63 at zero is flat.
    std::vector<uint32_t> flat = decode_by_port(MDEC_DEPTH_8 << 27, pack({rl(8, 50), rl(62, 0)}));
    std::vector<uint32_t> moved = decode_by_port(MDEC_DEPTH_8 << 27, pack({rl(8, 50), rl(62, 100)}));
    EXPECT_EQ(flat, std::vector<uint32_t>(16, flat[0]));
    EXPECT_NE(moved, flat);
}

// Random halfwords: long runs, stray end codes, input ending inside a
// macroblock. Output stays bounded and equal to the reference.
TEST_F(MdecFixture, GarbageRunLengthData) {
    Tables t = standard_tables();
    load_tables(t);
    uint32_t seed = 12345;
    for (int round = 0; round < 8; round++) {
        std::vector<uint16_t> in;
        for (int i = 0; i < 600; i++) {
            seed = seed * 1103515245u + 12345u;
            in.push_back((uint16_t)(seed >> 16));
        }
        std::vector<uint32_t> words = pack(in);
        const Mode& mode = modes[(round * 3) % 10];
        std::vector<uint32_t> expected = ref::decode(1u << 29 | mode.flags, in, t);
        std::vector<uint32_t> got = decode_by_port(mode.flags, words);
        EXPECT_LE(got.size(), in.size() * 192);
        EXPECT_EQ(got, expected) << mode.name << " round " << round;
        EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    }
}

TEST_F(MdecFixture, TableCommands) {
    // Command 2 without bit 0 takes 16 words, the luminance table only.
    bus_write32(DATA, 0x40000000);
    EXPECT_EQ(status() & 0xFFFF, 15u);
    EXPECT_TRUE(status() & MDEC_STAT_BUSY);
    for (uint32_t i = 0; i < 16; i++)
        bus_write32(DATA, 0x04030201u + i * 0x04040404u);
    EXPECT_EQ(status(), 0x8000FFFFu);  // command bits 25-28 of 0x40000000 are clear
    const MdecState& s = mdec_state();
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(s.quant_luma[i], i + 1);
    EXPECT_EQ(s.quant_chroma[0], 0);
    // The next word is a new command again (an IDCT table), cut short:
    // the following "command" word lands in the table, and so on.
    bus_write32(DATA, 0x60000000);
    for (uint32_t i = 0; i < 10; i++)
        bus_write32(DATA, 0x00010001u * (i + 1));
    EXPECT_EQ(status() & 0xFFFF, 21u);
    bus_write32(DATA, 0x3800000A);
    EXPECT_EQ(s.idct_table[20], 0x000A);
    EXPECT_EQ(s.idct_table[21], 0x3800);
    EXPECT_EQ(s.idct_pos, 22u);
    EXPECT_EQ(s.params_left, 21);
    // The control reset ends the upload; the table keeps what came.
    bus_write32(STATUS, MDEC_CTRL_RESET);
    EXPECT_EQ(status(), 0x8000FFFFu);
    EXPECT_EQ(s.idct_table[19], 10);
    // Commands 0 and 4-7 are ignored: one word each.
    for (uint32_t c : {0u, 4u, 5u, 6u, 7u}) {
        bus_write32(DATA, c << 29 | 5);
        EXPECT_EQ(s.params_left, 0);
        EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    }
}

TEST_F(MdecFixture, OutputQueueAcrossCommands) {
    load_tables(standard_tables());
    std::vector<uint32_t> words = pack({rl(8, 100), EOB, rl(8, -100), EOB});
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | (uint32_t)words.size());
    for (uint32_t w : words)
        bus_write32(DATA, w);
    ASSERT_EQ(mdec_output_count(), 32u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(bus_read32(DATA), 0x99999999u);
    // A new decode drops the ten words read, keeps the 22 unread ones.
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | (uint32_t)words.size());
    EXPECT_EQ(mdec_output_count(), 22u);
    EXPECT_EQ(mdec_state().read_pos, 0u);
    for (uint32_t w : words)
        bus_write32(DATA, w);
    std::vector<uint32_t> out = drain();
    ASSERT_EQ(out.size(), 54u);
    EXPECT_EQ(out[5], 0x99999999u);
    EXPECT_EQ(out[6], 0x67676767u);  // 128 - 25
    EXPECT_EQ(out[53], 0x67676767u);
    EXPECT_EQ(bus_read32(DATA), 0u);
    // The control reset aborts a decode in progress and empties the queue.
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | 4);
    bus_write32(DATA, words[0]);
    bus_write32(DATA, words[1]);
    bus_write32(STATUS, MDEC_CTRL_RESET);
    EXPECT_EQ(mdec_input_count(), 0u);
    EXPECT_EQ(mdec_output_count(), 0u);
    bus_write32(DATA, words[0]);  // a new command now, not a parameter
    EXPECT_EQ(mdec_state().command, words[0]);
}

TEST_F(MdecFixture, StatusWhileBusyAndIdle) {
    load_tables(standard_tables());
    bus_write32(STATUS, MDEC_CTRL_IN_REQUEST | MDEC_CTRL_OUT_REQUEST);
    EXPECT_EQ(status(), 0x8000FFFFu);  // idle: bits 28-30 stay clear
    std::vector<uint32_t> words = pack({rl(8, 100), EOB});
    uint32_t command = 1u << 29 | MDEC_DEPTH_15 << 27 | MDEC_SIGNED | MDEC_SET_BIT15 | 3;
    bus_write32(DATA, command);
    // Busy, nothing out, data wanted; format bits 23-26 from command bits 25-28.
    EXPECT_EQ(status(), MDEC_STAT_OUT_EMPTY | MDEC_STAT_BUSY | MDEC_STAT_IN_REQUEST | 0xFu << 23 | 2u);
    bus_write32(STATUS, MDEC_CTRL_OUT_REQUEST);
    EXPECT_EQ(status(), MDEC_STAT_OUT_EMPTY | MDEC_STAT_BUSY | 0xFu << 23 | 2u);
    bus_write32(STATUS, MDEC_CTRL_RESET | MDEC_CTRL_OUT_REQUEST);
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | (uint32_t)words.size());
    for (uint32_t w : words)
        bus_write32(DATA, w);
    // Idle with output waiting: bit 27 (out request); the format shows the 8-bit depth.
    EXPECT_EQ(status(), MDEC_STAT_OUT_REQUEST | 4u << 23 | 0xFFFFu);
    bus_write32(STATUS, 0);
    EXPECT_EQ(status(), 4u << 23 | 0xFFFFu);
}

// Input and output by DMA in pieces that are not whole macroblocks, the
// output read before the decode has all its input.
TEST_F(MdecFixture, DmaInAndOut) {
    Tables t = standard_tables();
    load_tables(t);
    std::vector<uint16_t> in;
    for (int m = 0; m < 3; m++)
        for (size_t b = 0; b < 6; b++) {
            const std::vector<uint16_t>& h = block_cases[(m * 5 + b) % block_cases.size()].halfwords;
            in.insert(in.end(), h.begin(), h.end());
        }
    std::vector<uint32_t> words = pack(in);
    std::vector<uint16_t> padded;
    for (uint32_t w : words)
        padded.insert(padded.end(), {(uint16_t)w, (uint16_t)(w >> 16)});
    uint32_t flags = MDEC_DEPTH_24 << 27;
    std::vector<uint32_t> expected = ref::decode(1u << 29 | flags, padded, t);
    ASSERT_EQ(expected.size(), 3u * 192);

    // The command word first, then the parameters from RAM.
    std::vector<uint32_t> stream = {1u << 29 | flags | (uint32_t)words.size()};
    stream.insert(stream.end(), words.begin(), words.end());
    memcpy(bus_ram + 0x100000, stream.data(), stream.size() * 4);
    bus_write32(0x1F8010F0, 0x07654321 | 0x8 | 0x80);  // channels 0 and 1
    uint32_t first = (uint32_t)stream.size() - 7;
    dma(0, 0x100000, first, 0x11000201 & ~0x200u);  // sync mode 0: one block now
    EXPECT_EQ(mdec_state().params_left, 7);
    EXPECT_EQ(status() & 0xFFFF, 6u);
    EXPECT_TRUE(status() & MDEC_STAT_BUSY);
    EXPECT_TRUE(status() & MDEC_STAT_OUT_EMPTY);
    // Reading now gets zeros.
    memset(bus_ram + 0x140000, 0xAA, 16);
    dma(1, 0x140000, 4, 0x11000000);
    EXPECT_EQ(bus_read32(0x140000), 0u);
    EXPECT_EQ(bus_read32(0x14000C), 0u);
    dma(0, 0x100000 + 4 * first, 7, 0x11000201 & ~0x200u);
    EXPECT_FALSE(status() & MDEC_STAT_BUSY);
    EXPECT_EQ(mdec_output_count(), 3u * 192);

    // Out in blocks of 25 words (sync mode 1), then a 1-word remainder and
    // 5 words past the end.
    memset(bus_ram + 0x140000, 0xAA, 4 * 600);
    dma(1, 0x140000, 23u << 16 | 25, 0x01000200);
    EXPECT_EQ(bus_read32(0x1F801090), 0x140000u + 4 * 575);
    dma(1, 0x140000 + 4 * 575, 6, 0x11000000);
    std::vector<uint32_t> got(581);
    memcpy(got.data(), bus_ram + 0x140000, 4 * 581);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 576), expected);
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 576, got.end()), std::vector<uint32_t>(5, 0u));
    EXPECT_TRUE(status() & MDEC_STAT_OUT_EMPTY);
}

// Output by DMA wraps from the end of RAM to its start, and each stored
// word passes the store watch.
TEST_F(MdecFixture, DmaOutWrapsAndIsWatched) {
    load_tables(standard_tables());
    decode_by_port(MDEC_DEPTH_8 << 27, {});
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | 1);
    bus_write32(DATA, rl(8, 100) | (uint32_t)EOB << 16);
    ASSERT_EQ(mdec_output_count(), 16u);
    memset(bus_ram + 0x1FFFF8, 0xAA, 8);
    memset(bus_ram, 0xAA, 32);
    log_watch_offset = 0;
    log_watch_length = 4;
    ::testing::internal::CaptureStderr();
    mdec_dma_out(0x1FFFF8, 20);
    std::string log = ::testing::internal::GetCapturedStderr();
    log_watch_length = 0;
    EXPECT_EQ(bus_read32(0x1FFFF8), 0x99999999u);
    EXPECT_EQ(bus_read32(0x1FFFFC), 0x99999999u);
    EXPECT_EQ(bus_read32(0), 0x99999999u);
    EXPECT_EQ(bus_read32(4 * 13), 0x99999999u);
    EXPECT_EQ(bus_read32(4 * 14), 0u);
    EXPECT_EQ(bus_read32(4 * 17), 0u);
    expect_in_order(log, {"[I watch] store32 [00000000] = 99999999  pc~"});
    EXPECT_EQ(log.find("[001FFFFC]"), std::string::npos);
    EXPECT_EQ(log.find("[00000004]"), std::string::npos);
}

// More parameter words promised than ever arrive: nothing is decoded, the
// device waits and answers; the control reset gets it back.
TEST_F(MdecFixture, DecodeWaitingForMissingWords) {
    load_tables(standard_tables());
    std::vector<uint32_t> words = pack({rl(8, 100), EOB, rl(8, 100), EOB});
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | 0xFFFF);
    for (uint32_t w : words)
        bus_write32(DATA, w);
    EXPECT_EQ(mdec_output_count(), 0u);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFEu - (uint32_t)words.size());
    EXPECT_EQ(bus_read32(DATA), 0u);
    bus_write32(STATUS, MDEC_CTRL_RESET);
    EXPECT_EQ(status(), 0x8000FFFFu);
    EXPECT_EQ(decode_by_port(MDEC_DEPTH_8 << 27, words).size(), 32u);
}

// A guest that decodes and never reads: the queue stops at the last whole
// macroblock under its limit, with one warning a decode, and takes more
// once read or reset.
TEST_F(MdecFixture, OutputQueueIsBounded) {
    load_tables(standard_tables());
    std::vector<uint16_t> mb;
    for (int b = 0; b < 6; b++)
        mb.insert(mb.end(), {rl(8, 100), EOB});
    std::vector<uint32_t> words;
    while (words.size() + 6 <= 0xFFFF) {
        std::vector<uint32_t> w = pack(mb);
        words.insert(words.end(), w.begin(), w.end());
    }
    memcpy(bus_ram + 0x100000, words.data(), words.size() * 4);
    const uint32_t full = MDEC_OUTPUT_LIMIT / 192 * 192;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        bus_write32(DATA, 1u << 29 | MDEC_DEPTH_24 << 27 | (uint32_t)words.size());
        mdec_dma_in(0x100000, (uint32_t)words.size());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[W mdec ] output queue full (" + std::to_string(full) + " words unread), rest of the decode dropped\n");
    EXPECT_EQ(mdec_output_count(), full);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    std::vector<uint32_t> first;
    for (int i = 0; i < 192; i++)
        first.push_back(bus_read32(DATA));
    std::vector<uint32_t> one = pack(mb);
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_24 << 27 | (uint32_t)one.size());
    for (uint32_t w : one)
        bus_write32(DATA, w);
    EXPECT_EQ(mdec_output_count(), full);
    bus_write32(STATUS, MDEC_CTRL_RESET);
    EXPECT_EQ(decode_by_port(MDEC_DEPTH_24 << 27, one), first);
}

TEST_F(MdecFixture, StateSectionRoundTrip) {
    Tables t = standard_tables();
    load_tables(t);
    std::vector<uint32_t> words = pack({rl(8, 100), EOB, rl(3, 60), rl(1, 5), EOB, rl(8, -7), EOB});
    // Three blocks decoded, two words read, a new command half fed.
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | (uint32_t)words.size());
    for (uint32_t w : words)
        bus_write32(DATA, w);
    bus_read32(DATA);
    bus_read32(DATA);
    bus_write32(STATUS, MDEC_CTRL_IN_REQUEST);
    bus_write32(DATA, 1u << 29 | MDEC_DEPTH_8 << 27 | (uint32_t)words.size());
    bus_write32(DATA, words[0]);
    bus_write32(DATA, words[1]);

    StateStream save = state_stream_for_save(256);
    mdec_state_section(save);
    size_t expected_size = 256 + 8 + 8 + 4 * 2 + 12 + 8 + 46 * 4 + 8 + 2;
    ASSERT_EQ(save.length, expected_size);
    std::vector<uint8_t> saved(save.data, save.data + save.length);
    state_stream_free(save);
    std::vector<uint32_t> rest = {words.begin() + 2, words.end()};
    std::vector<uint32_t> straight;
    for (uint32_t w : rest)
        bus_write32(DATA, w);
    straight = drain();

    mdec_reset();
    StateStream load = state_stream_for_load(saved.data(), saved.size());
    mdec_state_section(load);
    ASSERT_FALSE(load.failed);
    StateStream again = state_stream_for_save(256);
    mdec_state_section(again);
    EXPECT_EQ(std::vector<uint8_t>(again.data, again.data + again.length), saved);
    state_stream_free(again);
    EXPECT_EQ(mdec_state().in_request, 1);
    for (uint32_t w : rest)
        bus_write32(DATA, w);
    EXPECT_EQ(drain(), straight);
    ASSERT_EQ(straight.size(), 94u);

    // Empty queues, as after power-on, round-trip too.
    mdec_reset();
    save = state_stream_for_save(256);
    mdec_state_section(save);
    std::vector<uint8_t> empty(save.data, save.data + save.length);
    state_stream_free(save);
    EXPECT_EQ(empty.size(), 256u + 8 + 8 + 12 + 8 + 8 + 2);
    load = state_stream_for_load(empty.data(), empty.size());
    mdec_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(status(), 0x8000FFFFu);

    // A read position past the queue is a damaged file, refused.
    std::vector<uint8_t> patched = saved;
    memset(&patched[expected_size - 10], 0xFF, 8);
    load = state_stream_for_load(patched.data(), patched.size());
    mdec_state_section(load);
    EXPECT_TRUE(load.failed);
    // The last word of the queue is still a usable position.
    uint64_t last = 46;
    memcpy(&patched[expected_size - 10], &last, 8);
    load = state_stream_for_load(patched.data(), patched.size());
    mdec_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(bus_read32(DATA), 0u);
}

}  // namespace
