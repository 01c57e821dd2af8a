/* The background music: the instrument sample (NOTE.ADP, looped ADPCM
   sounding at 441 Hz at pitch 0x1000) in sound RAM, and a short tune keyed
   on one step every few frames, voice after voice, through the reverb. */
#include "bios.h"
#include "cd.h"
#include "demo.h"
#include "spu.h"

#define SAMPLE_AT 0x1000 /* past the sound RAM's capture buffers */
#define VOICES 4
#define FRAMES_PER_STEP 15

/* Pitches a semitone step apart from A (0x1000): 0 is a rest. */
enum {
    REST = 0, E4 = 0x0BFC, FS4 = 0x0D74, A4 = 0x1000, B4 = 0x11F6, CS5 = 0x1429,
    D5 = 0x155B, E5 = 0x17F9, FS5 = 0x1AE9, A5 = 0x2000,
};
static const unsigned short tune[] = {
    A4, CS5, E5, A5, E5, CS5, A4, REST, D5, FS5, A5, FS5, E5, CS5, B4, REST,
    A4, CS5, E5, A5, FS5, D5, B4, REST, E4, FS4, B4, CS5, A4, E5, A4, REST,
};

static unsigned char sample[2048];
static int ready;

void music_start(void) {
    unsigned lba, size;
    if (!cd_find_file("\\NOTE.ADP;1", &lba, &size) || size > sizeof sample || cd_read(lba, 1, sample, 0, 1) != 1) {
        printf("music: NOTE.ADP not read\n");
        return;
    }
    spu_upload(SAMPLE_AT, sample, (int)size);
    spu_reverb_room((1u << VOICES) - 1, 0x3000);
    ready = 1;
    printf("music: %d bytes of instrument, %d steps\n", size, (int)(sizeof tune / sizeof tune[0]));
}

void music_frame(int frame) {
    if (!ready || frame % FRAMES_PER_STEP)
        return;
    int step = frame / FRAMES_PER_STEP;
    unsigned pitch = tune[step % (int)(sizeof tune / sizeof tune[0])];
    int voice = step % VOICES;
    if (pitch == REST) {
        spu_key_off((voice + VOICES - 1) % VOICES);
        return;
    }
    static const int pans[VOICES] = {-24, 8, 24, -8};
    spu_key_on(voice, SAMPLE_AT, (int)pitch, 0x2400, pans[voice]);
}
