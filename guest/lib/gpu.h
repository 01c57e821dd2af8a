/* GPU driver for guest programs: display set-up, double buffering, VRAM
   uploads and ordering tables sent by DMA, the way a game drives the GPU.
   Frames are paced by polling the vertical blank in the interrupt status,
   so a program needs no interrupt handler. */
#ifndef GUEST_GPU_H
#define GUEST_GPU_H

#define GPU_WIDTH 320
#define GPU_HEIGHT 240
#define GPU_BUFFER_Y 256 /* the second buffer's top line */

/* A primitive packet in an ordering table: a link word (size << 24 |
   next address) followed by its GP0 words. */
typedef struct GpuPacket {
    unsigned int tag;
    unsigned int words[];
} GpuPacket;

/* Resets the GPU, sets 320 x 240 15-bit NTSC output and turns it on. */
void gpu_init(void);

/* Waits for the next vertical blank (bounded), returns 0 on time-out. */
int gpu_wait_vblank(void);

/* Waits until the GPU's DMA channel is idle. */
void gpu_wait_idle(void);

/* Shows the buffer just drawn and points drawing at the other one; fills it
   with rgb (0xBBGGRR). Returns the buffer now being drawn (0 or 1). */
int gpu_flip(unsigned int rgb);

/* Copies w x h halfwords from RAM to VRAM at (x, y) by DMA. */
void gpu_upload(int x, int y, int w, int h, const void* pixels);

/* Reads w x h pixels of VRAM at (x, y) through GPUREAD, row by row. */
void gpu_read(int x, int y, int w, int h, unsigned short* pixels);

/* Clears an ordering table of n entries by DMA channel 6 and sends one by
   DMA channel 2 (entry n - 1 first, entry 0 drawn last). */
void gpu_ot_clear(unsigned int* ot, int n);
void gpu_ot_draw(unsigned int* ot, int n);

/* Links packet p of `words` GP0 words into entry `at` of an ordering table. */
static inline void gpu_ot_add(unsigned int* ot, int at, GpuPacket* p, int words) {
    p->tag = (unsigned int)words << 24 | (ot[at] & 0xFFFFFF);
    ot[at] = (unsigned int)p & 0xFFFFFF;
}

/* GP0 draw-mode word: texture page at (x, y) in VRAM, colour depth 0 (4-bit),
   1 (8-bit) or 2 (15-bit), semi-transparency mode 0-3. */
static inline unsigned int gpu_texpage(int x, int y, int depth, int blend) {
    return 0xE1000000u | 0x200u /* dither */ | 0x400u /* draw to display area */ |
           (unsigned)depth << 7 | (unsigned)blend << 5 | (unsigned)(y >> 8) << 4 | (unsigned)(x >> 6);
}
static inline unsigned int gpu_texpage_bits(int x, int y, int depth, int blend) {
    return gpu_texpage(x, y, depth, blend) & 0x1FF;
}
static inline unsigned int gpu_clut(int x, int y) {
    return (unsigned)y << 6 | (unsigned)(x >> 4);
}

#endif
