// bench_spu: renders seconds of sound with all 24 voices playing looped
// ADPCM samples at different pitches, with interpolation, envelopes and
// reverb on, and prints the host time and the speed against real time.
//   bench_spu [SECONDS] [--distinct]   (default 10 seconds)
// All voices play one sample, as a chord on one instrument does; with
// --distinct each plays a sample of its own, so that fewer decoded blocks
// are shared.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <vector>

#include "adpcm.h"
#include "devices/spu.h"

static uint64_t checksum;
static uint64_t frames_out;

static void sink(const int16_t* frames, uint32_t count) {
    for (uint32_t i = 0; i < 2 * count; i++)
        checksum = checksum * 31 + (uint16_t)frames[i];
    frames_out += count;
}

static void reg(uint32_t offset, uint16_t value) {
    spu_write(0x1F801C00 + offset, value, 2);
}

int main(int argc, char** argv) {
    double seconds = 10.0;
    bool distinct = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--distinct") == 0) {
            distinct = true;
        } else if (atof(argv[i]) > 0) {
            seconds = atof(argv[i]);
        } else {
            fprintf(stderr, "usage: bench_spu [SECONDS] [--distinct]\n");
            return 2;
        }
    }
    spu_reset();
    spu_set_audio_output(sink);

    // A rich looped sample: a chord of three partials, 1120 samples (640
    // bytes); with --distinct one for each voice, its partials a little
    // apart from the others'.
    constexpr uint32_t SAMPLE_AT = 0x1000, SAMPLE_SPACING = 0x400;
    for (int v = 0; v < (distinct ? SPU_VOICES : 1); v++) {
        std::vector<int16_t> pcm(1120);
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = (int16_t)(9000 * std::sin(i * 2 * M_PI / (56 + v)) + 5000 * std::sin(i * 2 * M_PI / (35 + v)) +
                               3000 * std::sin(i * 2 * M_PI / (14 + v)));
        std::vector<uint8_t> blocks = adpcm::encode(pcm, 0);
        memcpy(spu_ram() + SAMPLE_AT + SAMPLE_SPACING * v, blocks.data(), blocks.size());
    }

    // A reverb set-up of the usual shape (a hall-like room) over the top
    // 64 KiB of sound RAM.
    static const uint16_t room[32] = {
        0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
        0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
        0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
        0x8000, 0x8000};
    for (int i = 0; i < 32; i++)
        reg(0x1C0 + 2 * i, room[i]);
    reg(0x1A2, (0x80000 - 0x10000) / 8);
    reg(0x184, 0x3000);
    reg(0x186, 0x3000);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, 0xC080);  // on, unmuted, reverb on
    for (int v = 0; v < SPU_VOICES; v++) {
        uint32_t base = 16 * (uint32_t)v;
        reg(base + 0x0, 0x1000);
        reg(base + 0x2, 0x1000);
        reg(base + 0x4, (uint16_t)(0x0400 + 0x0180 * v));  // some fast, some slow
        reg(base + 0x6, (uint16_t)((SAMPLE_AT + (distinct ? SAMPLE_SPACING * v : 0)) / 8));
        reg(base + 0x8, 0x000F);  // fast attack, sustain at full level
        reg(base + 0xA, 0x1FC0 | 0x0A);  // slow sustain decrease, release
    }
    reg(0x198, 0xFFFF);
    reg(0x19A, 0x00FF);
    reg(0x188, 0xFFFF);
    reg(0x18A, 0x00FF);

    uint64_t frames = (uint64_t)(seconds * 44100);
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu_start = std::clock();
    spu_catch_up((int64_t)frames * SPU_FRAME_CYCLES);
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = (double)(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    int playing = 0;
    for (int v = 0; v < SPU_VOICES; v++)
        playing += spu_voices()[v].env_phase != 0;
    printf("%llu frames (%.1f s of sound), %d voices playing at the end (%s), reverb on\n",
           (unsigned long long)frames_out, (double)frames_out / 44100, playing,
           distinct ? "a sample each" : "all one sample");
    // On a shared machine the processor time is the fairer figure.
    printf("host time %.3f s, %.1fx real time; processor time %.3f s, %.1fx real time (checksum %016llx)\n", host,
           seconds / host, cpu, seconds / cpu, (unsigned long long)checksum);
    return 0;
}
