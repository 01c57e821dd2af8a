/*
 * Searches by brute force for the block that decodes closest to the input. encode cuts the samples
 * into blocks and runs try_block on each allowed pairing of filter and shift; try_block decodes
 * its own output as it goes and reports the squared error. The decoder's last two samples, s1 and
 * s2, pass from the winning trial to the next block, so blocks must be encoded in order.
 */
#include "adpcm.h"

#include <algorithm>
#include <cstdint>

namespace adpcm {

namespace {

// Predictor weights in 64ths for the last decoded sample and the one before it; filter 0 predicts
// nothing.
const int32_t k0[5] = {0, 60, 115, 98, 122};
const int32_t k1[5] = {0, 0, -52, -55, -60};

int32_t clamp16(int32_t v) {
    return std::clamp(v, -32768, 32767);
}

// Encodes one block with a filter and shift; returns the squared error and
// leaves the decoder's state after it in s1, s2.
int64_t try_block(const int16_t* pcm, int filter, int shift, int32_t& s1, int32_t& s2, uint8_t* nibbles) {
    int64_t error = 0;
    // One nibble step is worth 4096 >> shift: at shift 8 that is 16, so a residual of 100 rounds
    // to 6 steps and decodes to 96.
    int32_t unit = 1 << (12 - shift);
    for (int i = 0; i < BLOCK_SAMPLES; i++) {
        int32_t predicted = (k0[filter] * s1 + k1[filter] * s2 + 32) >> 6;
        int32_t residual = pcm[i] - predicted;
        int32_t n = residual >= 0 ? (residual + unit / 2) / unit : -((-residual + unit / 2) / unit);
        n = std::clamp(n, -8, 7);
        int32_t decoded = clamp16(((int16_t)(uint16_t)(n << 12) >> shift) + predicted);
        int64_t e = pcm[i] - decoded;
        error += e * e;
        nibbles[i] = (uint8_t)(n & 0xF);
        // The history takes the decoded sample, not the input, so the prediction carries the same
        // rounding losses as the decoder's.
        s2 = s1;
        s1 = decoded;
    }
    return error;
}

}  // namespace

std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, int loop_block) {
    // Empty input still gives one silent block; 29 samples give two.
    size_t blocks = std::max<size_t>(1, (pcm.size() + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES);
    std::vector<uint8_t> out(blocks * BLOCK_BYTES, 0);
    int32_t s1 = 0, s2 = 0;
    for (size_t b = 0; b < blocks; b++) {
        int16_t block[BLOCK_SAMPLES] = {};
        for (int i = 0; i < BLOCK_SAMPLES && b * BLOCK_SAMPLES + i < pcm.size(); i++)
            block[i] = pcm[b * BLOCK_SAMPLES + i];
        int64_t best = INT64_MAX;
        int best_filter = 0, best_shift = 0;
        int32_t best_s1 = 0, best_s2 = 0;
        uint8_t best_nibbles[BLOCK_SAMPLES] = {};
        // The loop block may follow any block: without prediction it sounds
        // the same whatever the decoder held before it.
        int filters = loop_block >= 0 && b == (size_t)loop_block ? 1 : 5;
        for (int filter = 0; filter < filters; filter++) {
            for (int shift = 0; shift <= 12; shift++) {
                int32_t t1 = s1, t2 = s2;
                uint8_t nibbles[BLOCK_SAMPLES];
                int64_t error = try_block(block, filter, shift, t1, t2, nibbles);
                if (error < best) {
                    best = error;
                    best_filter = filter;
                    best_shift = shift;
                    best_s1 = t1;
                    best_s2 = t2;
                    std::copy(nibbles, nibbles + BLOCK_SAMPLES, best_nibbles);
                }
            }
        }
        s1 = best_s1;
        s2 = best_s2;
        uint8_t* p = out.data() + b * BLOCK_BYTES;
        p[0] = (uint8_t)(best_filter << 4 | best_shift);
        uint8_t flags = 0;
        if (b + 1 == blocks)
            flags |= 0x01 | (loop_block >= 0 ? 0x02 : 0);
        if (loop_block >= 0 && b == (size_t)loop_block)
            flags |= 0x04;
        p[1] = flags;
        // The earlier sample of each pair takes the low nibble.
        for (int i = 0; i < BLOCK_SAMPLES; i += 2)
            p[2 + i / 2] = (uint8_t)(best_nibbles[i] | best_nibbles[i + 1] << 4);
    }
    return out;
}

}  // namespace adpcm
