/*
 * Drives the GPU through its two command ports and DMA, with two 320 x 240 buffers stacked in
 * VRAM. After gpu_init, a frame typically clears an ordering table, links packets into it, sends
 * it with gpu_ot_draw and swaps buffers with gpu_flip. `drawing` holds the buffer being drawn
 * while the other one is shown. Functions that write commands to GP0 after start-up first wait for
 * channel 2, so that their words do not mix with a list still being sent.
 */
#include "gpu.h"

#define GP0 (*(volatile unsigned int*)0x1F801810)
#define GP1 (*(volatile unsigned int*)0x1F801814)
#define I_STAT (*(volatile unsigned int*)0x1F801070)
#define I_MASK (*(volatile unsigned int*)0x1F801074)
#define DPCR (*(volatile unsigned int*)0x1F8010F0)
#define D2_MADR (*(volatile unsigned int*)0x1F8010A0)
#define D2_BCR (*(volatile unsigned int*)0x1F8010A4)
#define D2_CHCR (*(volatile unsigned int*)0x1F8010A8)
#define D6_MADR (*(volatile unsigned int*)0x1F8010E0)
#define D6_BCR (*(volatile unsigned int*)0x1F8010E4)
#define D6_CHCR (*(volatile unsigned int*)0x1F8010E8)

enum {
    IRQ_VBLANK = 1u << 0,
    CHCR_FROM_RAM = 1u << 0,
    CHCR_BACKWARD = 1u << 1,
    CHCR_BLOCKS = 1u << 9,
    CHCR_LIST = 2u << 9,
    CHCR_START = 1u << 24,
    CHCR_TRIGGER = 1u << 28,
    GP1_DMA_TO_GPU = 0x04000002u,
};

static int drawing; /* buffer being drawn */

static void draw_area(int buffer) {
    int top = buffer * GPU_BUFFER_Y;
    GP0 = 0xE3000000u | (unsigned)top << 10;
    GP0 = 0xE4000000u | (unsigned)(top + GPU_HEIGHT - 1) << 10 | (GPU_WIDTH - 1);
    GP0 = 0xE5000000u | (unsigned)top << 11;
}

void gpu_init(void) {
    GP1 = 0x00000000u;                                 /* reset */
    GP1 = 0x08000001u;                                 /* 320 x 240, NTSC, 15-bit */
    /* Each of the 320 pixels lasts 8 video clocks, so the range runs from 0x260 to 0xC60. */
    GP1 = 0x06000000u | (0x260u + 320 * 8) << 12 | 0x260u; /* horizontal range */
    GP1 = 0x07000000u | (0x10u + GPU_HEIGHT) << 10 | 0x10u; /* vertical range */
    GP1 = 0x05000000u;                                 /* display from (0, 0) */
    GP1 = GP1_DMA_TO_GPU;
    DPCR |= 0x800u | 0x8000000u;                       /* channels 2 and 6 on */
    I_MASK = 0;                                        /* polled, not taken */
    /* Display starts at buffer 0, so drawing has to start in the other one. */
    drawing = 1;
    draw_area(drawing);
    GP1 = 0x03000000u;                                 /* display on */
}

int gpu_wait_vblank(void) {
    for (int i = 0; i < 10000000; i++)
        if (I_STAT & IRQ_VBLANK) {
            /* Writing 0 to a bit of this register clears it and writing 1 leaves it, so only the
               vertical blank is acknowledged. */
            I_STAT = ~IRQ_VBLANK;
            return 1;
        }
    return 0;
}

void gpu_wait_idle(void) {
    for (int i = 0; i < 1000000 && (D2_CHCR & CHCR_START); i++) {
    }
}

int gpu_flip(unsigned int rgb) {
    gpu_wait_idle();
    /* `drawing` still names the finished buffer here; it is toggled only after the display has
       been pointed at it. */
    GP1 = 0x05000000u | (unsigned)(drawing * GPU_BUFFER_Y) << 10;
    drawing ^= 1;
    draw_area(drawing);
    GP0 = 0x02000000u | (rgb & 0xFFFFFF);
    /* The fill command takes absolute VRAM coordinates and ignores the drawing offset, hence the
       buffer's own top line. */
    GP0 = (unsigned)(drawing * GPU_BUFFER_Y) << 16;
    GP0 = (unsigned)GPU_HEIGHT << 16 | GPU_WIDTH;
    return drawing;
}

void gpu_upload(int x, int y, int w, int h, const void* pixels) {
    gpu_wait_idle();
    GP0 = 0x01000000u; /* flush the texture cache */
    GP0 = 0xA0000000u;
    GP0 = (unsigned)y << 16 | (unsigned)x;
    GP0 = (unsigned)h << 16 | (unsigned)w;
    unsigned int words = (unsigned)(w * h + 1) / 2;
    D2_MADR = (unsigned)pixels & 0xFFFFFF;
    /* Below 16 words each block is a single word. From 16 up, blocks hold 16 words: a 10 x 10
       image is 50 words, sent as 3 blocks, with the last 2 words written to GP0 by the loop below. */
    D2_BCR = words < 16 ? (words << 16 | 1) : ((words / 16) << 16 | 16);
    if (words >= 16 && words % 16) {
        /* The remainder goes word by word after the blocks. */
        D2_CHCR = CHCR_FROM_RAM | CHCR_BLOCKS | CHCR_START;
        gpu_wait_idle();
        const unsigned int* rest = (const unsigned int*)pixels + words / 16 * 16;
        for (unsigned int i = 0; i < words % 16; i++)
            GP0 = rest[i];
        return;
    }
    D2_CHCR = CHCR_FROM_RAM | CHCR_BLOCKS | CHCR_START;
    gpu_wait_idle();
}

void gpu_read(int x, int y, int w, int h, unsigned short* pixels) {
    gpu_wait_idle();
    GP0 = 0x01000000u;
    GP0 = 0xC0000000u;
    GP0 = (unsigned)y << 16 | (unsigned)x;
    GP0 = (unsigned)h << 16 | (unsigned)w;
    int count = w * h;
    for (int i = 0; i < count; i += 2) {
        /* Each read takes the next two pixels from the GPU, so the port is read once per pass.
           With an odd count the last upper half is dropped. */
        unsigned int word = GP0; /* GPUREAD shares the port's address */
        pixels[i] = (unsigned short)word;
        if (i + 1 < count)
            pixels[i + 1] = (unsigned short)(word >> 16);
    }
}

void gpu_ot_clear(unsigned int* ot, int n) {
    /* The channel writes backward from the last entry, linking each entry to the one before it and
       ending the list at entry 0. */
    D6_MADR = (unsigned)(ot + n - 1) & 0xFFFFFF;
    D6_BCR = (unsigned)n;
    D6_CHCR = CHCR_BACKWARD | CHCR_START | CHCR_TRIGGER;
    for (int i = 0; i < 1000000 && (D6_CHCR & CHCR_START); i++) {
    }
}

void gpu_ot_draw(unsigned int* ot, int n) {
    gpu_wait_idle();
    D2_MADR = (unsigned)(ot + n - 1) & 0xFFFFFF;
    D2_BCR = 0;
    /* Returns while the list is still being sent; table and packets must stay unchanged until
       gpu_wait_idle. */
    D2_CHCR = CHCR_FROM_RAM | CHCR_LIST | CHCR_START;
}
