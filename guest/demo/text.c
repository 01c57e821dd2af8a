#include "demo.h"

#define FONT_X 704 /* 4-bit texels, 16 glyphs of 8 x 8 to a row */
#define FONT_Y 0
#define FONT_CLUT_X 640
#define FONT_CLUT_Y 257

static unsigned short font_texels[32 * 32]; /* 128 x 32 texels, 4 to a halfword */
static unsigned short font_clut[16];

void text_upload_font(void) {
    int count = 0;
    while (font_chars[count])
        count++;
    for (int g = 0; g < count; g++)
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++) {
                if (!(font_rows[g][row] & (0x10 >> col)))
                    continue;
                /* Each glyph's cell is 8 x 8 with a pixel of margin; a
                   dark shadow one pixel down and right. */
                int x = g % 16 * 8 + col + 1, y = g / 16 * 8 + row;
                font_texels[y * 32 + x / 4] |= (unsigned short)(1 << (x % 4 * 4));
                int sx = x + 1, sy = y + 1;
                unsigned short* t = &font_texels[sy * 32 + sx / 4];
                if (!(*t >> (sx % 4 * 4) & 0xF))
                    *t |= (unsigned short)(2 << (sx % 4 * 4));
            }
    font_clut[1] = 0x7FFF;           /* white */
    font_clut[2] = 0x8000 | 0x0C63; /* shadow, drawn (bit 15 keeps black opaque) */
    gpu_upload(FONT_X, FONT_Y, 32, 32, font_texels);
    gpu_upload(FONT_CLUT_X, FONT_CLUT_Y, 16, 1, font_clut);
}

int text_draw(unsigned int* ot, unsigned int* pool, int x, int y, const char* text) {
    int used = 0;
    /* Sprites take their page from the draw mode, so it leads the line;
       linked last, it is sent first. */
    int n = 0;
    for (const char* c = text; *c; c++, n++) {
        int g = 0;
        while (font_chars[g] && font_chars[g] != *c)
            g++;
        if (!font_chars[g] || g == 0)
            continue;
        GpuPacket* p = (GpuPacket*)(pool + used);
        p->words[0] = 0x74808080u; /* 8 x 8 sprite, textured */
        p->words[1] = (unsigned)y << 16 | (unsigned)(x + n * 6);
        p->words[2] = gpu_clut(FONT_CLUT_X, FONT_CLUT_Y) << 16 | (unsigned)(g / 16 * 8) << 8 | (unsigned)(g % 16 * 8);
        gpu_ot_add(ot, 0, p, 3);
        used += 4;
    }
    GpuPacket* mode = (GpuPacket*)(pool + used);
    mode->words[0] = gpu_texpage(FONT_X, FONT_Y, 0, 0);
    gpu_ot_add(ot, 0, mode, 1);
    return used + 2;
}
