/* The intro movie: INTRO.STR streamed by ReadS at double speed. Its XA
   sound sectors (file 1, channel 0) go from the CD controller into the
   SPU's CD input; its data sectors gather the movie (mkmovie's layout) in
   RAM, and each picture is decoded by the MDEC column by column into the
   displayed buffer once it has arrived and its time has come. */
#include "bios.h"
#include "cd.h"
#include "demo.h"
#include "mdec.h"
#include "spu.h"

#define I_STAT (*(volatile unsigned int*)0x1F801070)
#define IRQ_VBLANK 1u

#define MOVIE_BYTES (640 * 1024)
#define HEADER_WORDS 68
#define MAX_ROWS (GPU_HEIGHT / 16)
#define MAX_COLUMNS (GPU_WIDTH / 16)
#define VBLANKS_PER_PICTURE 5
#define HOLD_VBLANKS 12    /* the last picture stays a moment */
#define GIVE_UP_VBLANKS 900 /* a stalled disc ends the intro */

static unsigned int movie[MOVIE_BYTES / 4];
static unsigned int pixels[MAX_ROWS * 128];
static unsigned int received; /* bytes of the movie in RAM */
static unsigned int vblanks;

/* Takes every sector and report the controller has announced, and counts
   vertical blanks; called often, as a sector waits only until the next. */
static void pump(void) {
    struct CdResponse r;
    while (cd_check(&r)) {
        if (r.irq == CD_INT_DATA && received + 2048 <= MOVIE_BYTES) {
            cd_take_sector((char*)movie + received, 2048);
            received += 2048;
        }
        cd_ack();
    }
    if (I_STAT & IRQ_VBLANK) {
        I_STAT = ~IRQ_VBLANK;
        vblanks++;
    }
}

/* The picture at `frame` (its size word), into VRAM at the top left. */
static void show(const unsigned int* frame, unsigned columns, unsigned rows) {
    const unsigned int* p = frame + 1;
    const unsigned int* end = frame + 1 + *frame;
    for (unsigned c = 0; c < columns && p < end; c++) {
        unsigned n = *p++;
        if (p + n > end)
            break;
        mdec_send(MDEC_DECODE | MDEC_DEPTH_15 | n, p, n);
        p += n;
        mdec_receive(pixels, rows * 128);
        gpu_upload((int)c * 16, 0, 16, (int)rows * 16, pixels);
        pump();
    }
}

void intro_play(void) {
    unsigned lba, size;
    spu_init();
    cd_init();
    if (!cd_find_file("\\INTRO.STR;1", &lba, &size)) {
        printf("intro: INTRO.STR not found\n");
        return;
    }
    received = 0;
    vblanks = 0;
    if (cd_setfilter(1, 0) != CD_INT_ACK ||
        cd_setmode(CD_MODE_XA_ADPCM | CD_MODE_XA_FILTER | CD_MODE_DOUBLE_SPEED) != CD_INT_ACK ||
        cd_setloc(lba) != CD_INT_ACK || cd_reads() != CD_INT_ACK) {
        printf("intro: the disc does not stream\n");
        return;
    }
    unsigned frames = 0, columns = 0, rows = 0, shown = 0, start = 0;
    const unsigned int* next = movie + HEADER_WORDS;
    while (vblanks < GIVE_UP_VBLANKS) {
        pump();
        if (!frames) {
            if (received < HEADER_WORDS * 4)
                continue;
            unsigned width = movie[1] & 0xFFFF, height = movie[1] >> 16;
            columns = (width + 15) / 16;
            rows = (height + 15) / 16;
            frames = movie[2];
            if (memcmp(movie, "MDMV", 4) != 0 || !frames || columns > MAX_COLUMNS || rows > MAX_ROWS) {
                printf("intro: not a movie we can show\n");
                break;
            }
            mdec_init();
            mdec_send(MDEC_QUANT_TABLES, movie + 4, 32);
            mdec_send(MDEC_IDCT_TABLE, movie + 36, 32);
        }
        if (shown == frames) {
            if (vblanks >= start + frames * VBLANKS_PER_PICTURE + HOLD_VBLANKS)
                break;
            continue;
        }
        const unsigned int* arrived = (const unsigned int*)((const char*)movie + received);
        if (next + 1 > arrived || next + 1 + *next > arrived) {
            if (received + 2048 > MOVIE_BYTES) {
                printf("intro: the movie is larger than its buffer\n");
                break;
            }
            continue;
        }
        if (shown == 0)
            start = vblanks;
        if (vblanks < start + shown * VBLANKS_PER_PICTURE)
            continue;
        show(next, columns, rows);
        next += 1 + *next;
        shown++;
    }
    cd_pause();
    printf("intro: %d of %d pictures in %d vertical blanks\n", shown, frames, vblanks);
}
