/*
 * Draws the intro's pictures and computes its sound and the instrument sample from formulas, with
 * no state kept between calls, so they can run in any order. intro_picture mixes a moving gradient
 * with the letters, asking title_at about each pixel; the two sound functions add up sine waves,
 * and instrument hands its result to the ADPCM encoder.
 */
#include "demo_media.h"

#include <algorithm>
#include <cmath>

#include "adpcm.h"

namespace demo_media {

// The title's letters, 5 x 7, bit 4 the leftmost pixel.
static const uint8_t TITLE[6][7] = {
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
};
constexpr int CELL = 8;  // pixels per letter dot

// Six letters of six cells, less the last blank column, are 280 pixels wide, so the title starts
// at x = 20 and column 5 of each cell group is the gap.
static bool title_at(int x, int y) {
    const int width = 6 * 6 * CELL - CELL, left = (INTRO_WIDTH - width) / 2, top = 88;
    int cx = (x - left) / CELL, cy = (y - top) / CELL;
    // The left and top tests are needed because division rounds toward zero: x = 15 would also
    // give cx = 0.
    if (x < left || y < top || cy >= 7 || cx >= 36 || cx % 6 == 5)
        return false;
    return TITLE[cx / 6][cy] >> (4 - cx % 6) & 1;
}

movie::Picture intro_picture(int frame) {
    movie::Picture p;
    p.width = INTRO_WIDTH;
    p.height = INTRO_HEIGHT;
    p.rgb.resize((size_t)INTRO_WIDTH * INTRO_HEIGHT * 3);
    double t = frame / (double)INTRO_FRAMES;
    for (int y = 0; y < INTRO_HEIGHT; y++)
        for (int x = 0; x < INTRO_WIDTH; x++) {
            // Diagonal bands drifting right, over a dusk-to-teal sweep.
            double band = std::sin((x + 2.0 * y) / 40.0 - 6.0 * t);
            // For frames 0 to 29 red stays between 10 and 130; the clamp below matters for frames
            // further out.
            double r = 40 + 60 * t + 30 * band;
            double g = 30 + 90 * y / (double)INTRO_HEIGHT + 20 * band;
            double b = 110 + 80 * std::sin(x / 90.0 + 3 * t);
            if (title_at(x, y)) {
                r = 250;
                g = 230;
                b = 150 + 80 * t;
            } else if (title_at(x - 3, y - 3)) {
                r *= 0.4;  // the title's shadow
                g *= 0.4;
                b *= 0.4;
            }
            uint8_t* out = &p.rgb[((size_t)y * INTRO_WIDTH + x) * 3];
            out[0] = (uint8_t)std::clamp(std::lround(r), 0L, 255L);
            out[1] = (uint8_t)std::clamp(std::lround(g), 0L, 255L);
            out[2] = (uint8_t)std::clamp(std::lround(b), 0L, 255L);
        }
    return p;
}

std::vector<int16_t> intro_sound() {
    const int rate = 37800, frames = rate * INTRO_SOUND_MS / 1000;
    std::vector<int16_t> pcm;
    pcm.reserve((size_t)frames * 2);
    for (int i = 0; i < frames; i++) {
        double t = i / (double)rate;
        // Rises over the first eighth of a second and falls over the last quarter, so both ends
        // start from silence.
        double fade = std::min(1.0, 8 * t) * std::min(1.0, (INTRO_SOUND_MS / 1000.0 - t) * 4);
        double s = std::sin(2 * M_PI * INTRO_TONE_HZ * t) + 0.3 * std::sin(2 * M_PI * 2 * INTRO_TONE_HZ * t);
        int16_t v = (int16_t)std::lround(9000 * fade * s);
        pcm.push_back(v);
        pcm.push_back(v);
    }
    return pcm;
}

std::vector<uint8_t> instrument() {
    std::vector<int16_t> pcm(SAMPLE_FRAMES);
    for (int i = 0; i < SAMPLE_FRAMES; i++) {
        // 700 samples hold 7 whole periods of 100, so the loop joins without a step.
        double phase = 2 * M_PI * SAMPLE_CYCLES * i / SAMPLE_FRAMES;
        // A soft organ: the fundamental and two quieter harmonics.
        pcm[(size_t)i] = (int16_t)std::lround(11000 * std::sin(phase) + 3000 * std::sin(2 * phase) +
                                              1500 * std::sin(3 * phase));
    }
    return adpcm::encode(pcm, 0);
}

}  // namespace demo_media
