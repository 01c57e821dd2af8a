#pragma once
// The demo disc's generated media: the intro movie's pictures and sound and
// the music's instrument sample. Shared by mkdemomedia, which writes them
// at build time, and the tests, which compare the demo's output to them.
#include <cstdint>
#include <vector>

#include "movie.h"

namespace demo_media {

constexpr int INTRO_WIDTH = 320, INTRO_HEIGHT = 240;
constexpr int INTRO_FRAMES = 30;
constexpr int INTRO_SCALE = 4;
constexpr int INTRO_VBLANKS_PER_FRAME = 5;  // 12 pictures a second
// The intro's XA sound: a tone under a slow fade, stereo at 37800 Hz.
constexpr int INTRO_TONE_HZ = 660;
constexpr int INTRO_SOUND_MS = 2400;
// The music's instrument: SAMPLE_CYCLES periods in SAMPLE_FRAMES, looped,
// so at pitch 0x1000 (44100 Hz) it sounds at 44100 * 7 / 700 = 441 Hz.
constexpr int SAMPLE_FRAMES = 700;
constexpr int SAMPLE_CYCLES = 7;
constexpr double SAMPLE_HZ = 44100.0 * SAMPLE_CYCLES / SAMPLE_FRAMES;

// Picture `frame` of the intro: the title over a moving gradient.
movie::Picture intro_picture(int frame);
// The intro's sound, interleaved left/right.
std::vector<int16_t> intro_sound();
// The instrument sample in sound-processor ADPCM, looping over all of it.
std::vector<uint8_t> instrument();

}  // namespace demo_media
