/*
 * Encodes 16-bit sound into 4-bit ADPCM sectors, decodes them again and makes sine tones. A sector
 * is 18 groups of 128 bytes, each holding 8 units of 28 samples that share one filter and shift.
 * The encoder runs the decoder's own decode_nibble, so both predict from the same rebuilt samples.
 * Each channel's last two outputs live in the caller's state, which has to be carried from sector
 * to sector in order.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "disc_image_internal.h"

namespace discimage {

static const int K0[4] = {0, 60, 115, 98};
static const int K1[4] = {0, 0, -52, -55};

static int16_t clamp16(int v) {
    return (int16_t)std::clamp(v, -32768, 32767);
}

static int16_t decode_nibble(int nibble, int shift, int filter, int16_t* hist) {
    // The cast sign-extends the nibble: 15 becomes -4096, which a shift of 12 brings down to -1
    // and a shift of 0 leaves as it is.
    int s = (int16_t)(nibble << 12) >> shift;
    // The filter weights are in 64ths, and the 32 rounds the sum to the nearest step.
    s += (K0[filter] * hist[0] + K1[filter] * hist[1] + 32) >> 6;
    int16_t out = clamp16(s);
    hist[1] = hist[0];
    hist[0] = out;
    return out;
}

// Chooses the filter and shift with the least squared error for 28 samples
// (stride apart) and writes their nibbles; returns the header byte.
static uint8_t encode_unit(const int16_t* src, int stride, int16_t* hist, uint8_t* group, int unit) {
    int best_filter = 0, best_shift = 12;
    int64_t best_error = INT64_MAX;
    for (int filter = 0; filter < 4; filter++)
        for (int shift = 0; shift <= 12; shift++) {
            // Each trial runs on a copy, so rejected candidates leave the channel's real history
            // alone.
            int16_t h[2] = {hist[0], hist[1]};
            int64_t error = 0;
            // The error can only grow, so a trial stops once it reaches the best so far; it then
            // fails the test below.
            for (int n = 0; n < 28 && error < best_error; n++) {
                int predicted = (K0[filter] * h[0] + K1[filter] * h[1] + 32) >> 6;
                int step = 1 << (12 - shift);
                int want = src[n * stride] - predicted;
                int nib = (int)std::lround((double)want / step);
                nib = std::clamp(nib, -8, 7);
                int16_t got = decode_nibble(nib & 15, shift, filter, h);
                int64_t d = got - src[n * stride];
                error += d * d;
            }
            if (error < best_error) {
                best_error = error;
                best_filter = filter;
                best_shift = shift;
            }
        }
    // Encodes again with the winner, now on the real history. The prediction and rounding must
    // match the search above, or the chosen filter and shift no longer fit the nibbles written.
    for (int n = 0; n < 28; n++) {
        int predicted = (K0[best_filter] * hist[0] + K1[best_filter] * hist[1] + 32) >> 6;
        int step = 1 << (12 - best_shift);
        int nib = std::clamp((int)std::lround((double)(src[n * stride] - predicted) / step), -8, 7) & 15;
        decode_nibble(nib, best_shift, best_filter, hist);
        // Two units share a byte, the even one in the low half. For unit 5 and sample 3 this is
        // byte 16 + 2 + 12 = 30, high half.
        uint8_t& b = group[16 + (unit >> 1) + 4 * n];
        b = unit & 1 ? (uint8_t)((b & 0x0F) | nib << 4) : (uint8_t)((b & 0xF0) | nib);
    }
    return (uint8_t)(best_filter << 4 | best_shift);
}

void encode_xa_sector(const int16_t* pcm, size_t frames, bool stereo, int16_t state[2][2], uint8_t out[2304]) {
    memset(out, 0, 2304);
    int channels = stereo ? 2 : 1;
    // One group: 224 mono samples or 112 stereo frames.
    size_t per_group = stereo ? 112 : 224;
    std::vector<int16_t> block(per_group * channels);
    for (int g = 0; g < 18; g++) {
        // Clearing the block pads a short input with silence. Input past the sector's 4032 mono
        // samples or 2016 stereo frames is ignored.
        std::fill(block.begin(), block.end(), 0);
        size_t first = (size_t)g * per_group;
        for (size_t i = 0; i < per_group && first + i < frames; i++)
            for (int c = 0; c < channels; c++)
                block[i * channels + c] = pcm[(first + i) * channels + c];
        uint8_t* group = out + g * 128;
        uint8_t headers[8];
        for (int unit = 0; unit < 8; unit++) {
            const int16_t* src;
            int16_t* hist;
            if (stereo) {
                // Even units take the left channel and odd units the right. Unit 5 starts at
                // sample 2 * 56 + 1 = 113 and steps by 2.
                src = block.data() + (unit >> 1) * 28 * 2 + (unit & 1);
                hist = state[unit & 1];
            } else {
                src = block.data() + unit * 28;
                hist = state[0];
            }
            headers[unit] = encode_unit(src, channels, hist, group, unit);
        }
        // All eight headers sit at bytes 4 to 11, where the decoder reads them; the first four are
        // repeated before them and the last four after.
        memcpy(group + 0, headers, 4);
        memcpy(group + 4, headers, 8);
        memcpy(group + 12, headers + 4, 4);
    }
}

void decode_xa_sector(const uint8_t in[2304], bool stereo, int16_t state[2][2], std::vector<int16_t>* pcm) {
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = in + g * 128;
        int16_t samples[8][28];
        for (int unit = 0; unit < 8; unit++) {
            int shift = group[4 + unit] & 15;
            // Shifts 13 to 15 are decoded as 9; the encoder does not produce them.
            if (shift > 12)
                shift = 9;
            int filter = (group[4 + unit] >> 4) & 3;
            int16_t* hist = stereo ? state[unit & 1] : state[0];
            for (int n = 0; n < 28; n++) {
                uint8_t b = group[16 + (unit >> 1) + 4 * n];
                samples[unit][n] = decode_nibble(unit & 1 ? b >> 4 : b & 15, shift, filter, hist);
            }
        }
        if (stereo) {
            for (int pair = 0; pair < 4; pair++)
                for (int n = 0; n < 28; n++) {
                    pcm->push_back(samples[pair * 2][n]);
                    pcm->push_back(samples[pair * 2 + 1][n]);
                }
        } else {
            for (int unit = 0; unit < 8; unit++)
                pcm->insert(pcm->end(), samples[unit], samples[unit] + 28);
        }
    }
}

// The length is cut to whole frames: 10 ms at 37800 Hz gives 378. In stereo the right channel is
// the left at half level.
std::vector<int16_t> tone(int hz, int ms, int rate, bool stereo) {
    size_t frames = (size_t)rate * (size_t)ms / 1000;
    std::vector<int16_t> pcm;
    pcm.reserve(frames * (stereo ? 2 : 1));
    for (size_t i = 0; i < frames; i++) {
        int16_t v = (int16_t)std::lround(12000.0 * std::sin(2.0 * M_PI * hz * (double)i / rate));
        pcm.push_back(v);
        if (stereo)
            pcm.push_back((int16_t)(v / 2));
    }
    return pcm;
}

}  // namespace discimage
