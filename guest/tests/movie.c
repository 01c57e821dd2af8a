/* Plays MOVIE.STR (made by mkmovie) into VRAM: reads the file, loads the
   decoder's tables, then for each frame and each 16-pixel column sends the
   column's words to the MDEC by DMA, reads its 15-bit pixels back by DMA
   and uploads them to VRAM at the column's place by DMA. The last frame
   stays on screen. */
#include "bios.h"
#include "cd.h"
#include "mdec.h"

#define GP0 (*(volatile unsigned int*)0x1F801810)
#define GP1 (*(volatile unsigned int*)0x1F801814)
#define DMA_GPU_MADR (*(volatile unsigned int*)0x1F8010A0)
#define DMA_GPU_BCR (*(volatile unsigned int*)0x1F8010A4)
#define DMA_GPU_CHCR (*(volatile unsigned int*)0x1F8010A8)
#define DMA_DPCR (*(volatile unsigned int*)0x1F8010F0)

#define MAX_SECTORS 192
#define HEADER_WORDS 68
#define MAX_ROWS 32

static unsigned int movie[MAX_SECTORS * 2048 / 4];
static unsigned int pixels[MAX_ROWS * 128];

static void upload(unsigned x, unsigned height, const unsigned* words) {
    GP0 = 0xA0000000;
    GP0 = x;
    GP0 = height << 16 | 16;
    DMA_GPU_MADR = (unsigned)words;
    DMA_GPU_BCR = (height / 2) << 16 | 16; /* 8 words a line */
    DMA_GPU_CHCR = 0x01000201;
    for (int n = 0; (DMA_GPU_CHCR & 0x01000000) && n < 1000000; n++) {
    }
}

int main(void) {
    GP1 = 0x00000000;
    GP1 = 0x03000000;
    GP1 = 0x08000001;
    GP1 = 0x05000000;
    GP1 = 0x04000002; /* DMA from RAM to GP0 */
    DMA_DPCR |= 0x800;
    cd_init();
    unsigned lba, size;
    if (!cd_find_file("\\MOVIE.STR;1", &lba, &size)) {
        printf("movie: MOVIE.STR not found\n");
        return 0;
    }
    int sectors = (int)(size + 2047) / 2048;
    if (sectors > MAX_SECTORS || size < HEADER_WORDS * 4) {
        printf("movie: %d bytes do not fit\n", size);
        return 0;
    }
    if (cd_read(lba, sectors, movie, CD_MODE_DOUBLE_SPEED, 1) != sectors ||
        memcmp(movie, "MDMV", 4) != 0) {
        printf("movie: cannot read the movie\n");
        return 0;
    }
    unsigned width = movie[1] & 0xFFFF, height = movie[1] >> 16, frames = movie[2];
    unsigned columns = (width + 15) / 16, rows = (height + 15) / 16;
    if (rows > MAX_ROWS || columns > 64) {
        printf("movie: %dx%d is too large\n", width, height);
        return 0;
    }
    printf("movie: %dx%d, %d frames\n", width, height, frames);
    mdec_init();
    mdec_send(MDEC_QUANT_TABLES, movie + 4, 32);
    mdec_send(MDEC_IDCT_TABLE, movie + 36, 32);
    const unsigned* end = movie + size / 4;
    const unsigned* frame = movie + HEADER_WORDS;
    for (unsigned f = 0; f < frames; f++) {
        if (frame >= end || frame + 1 + *frame > end) {
            printf("movie: frame %d cut short\n", f);
            break;
        }
        const unsigned* p = frame + 1;
        for (unsigned c = 0; c < columns; c++) {
            unsigned n = *p++;
            if (p + n > end || n > 0xFFFF)
                break;
            mdec_send(MDEC_DECODE | MDEC_DEPTH_15 | n, p, n);
            p += n;
            mdec_receive(pixels, rows * 128);
            upload(c * 16, rows * 16, pixels);
        }
        frame += 1 + *frame;
        printf("movie: frame %d\n", f);
    }
    printf("movie: done\n");
    for (;;) {
    }
}
