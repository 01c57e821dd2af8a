/* Texture coordinates stepped across and down triangles, drawn with raw GP0
   words. A 15-bit page at (512, 0) holds red at texel (0, 0) and green at
   (1, 0) and (0, 1). Row w (1..255) is a flat-textured quad one pixel high
   from x 0 to x w with u running from 0 to 1; column 256 + h (1..255) is a
   gouraud-textured quad one pixel wide from y 0 to y h, neutral colours,
   with v running from 0 to 1. Where each turns from red to green shows how
   finely the console steps u and v and where it cuts the fraction. */
#define GP0 (*(volatile unsigned *)0x1F801810)
#define GP1 (*(volatile unsigned *)0x1F801814)

#define RED 0x001Fu
#define GREEN 0x03E0u
#define TPAGE (8u | 2u << 7) /* x 512, 15-bit */

static void fill(int x, int y, int w, int h, unsigned bgr) {
    GP0 = 0x02000000 | bgr;
    GP0 = (unsigned)y << 16 | (unsigned)x;
    GP0 = (unsigned)h << 16 | (unsigned)w;
}

static void texel(int x, int y, unsigned value) {
    GP0 = 0xA0000000;
    GP0 = (unsigned)y << 16 | (unsigned)x;
    GP0 = 1u << 16 | 1u;
    GP0 = value;
}

static unsigned xy(int x, int y) {
    return (unsigned)y << 16 | (unsigned)x;
}

int main(void) {
    GP1 = 0x00000000;
    GP1 = 0x03000000;
    GP1 = 0x08000001;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 511u << 10 | 1023u;
    GP0 = 0xE5000000;
    fill(0, 0, 512, 256, 0);
    fill(512, 0, 512, 256, 0);
    fill(0, 256, 512, 256, 0);
    fill(512, 256, 0x3F1, 256, 0);
    texel(512, 0, RED);
    texel(513, 0, GREEN);
    texel(512, 1, GREEN);
    for (int w = 1; w < 256; w++) {
        GP0 = 0x2C808080;
        GP0 = xy(0, w);
        GP0 = 0;
        GP0 = xy(w, w);
        GP0 = TPAGE << 16 | 1u;
        GP0 = xy(0, w + 1);
        GP0 = 0;
        GP0 = xy(w, w + 1);
        GP0 = 1u;
    }
    for (int h = 1; h < 256; h++) {
        int x = 256 + h;
        GP0 = 0x3C808080;
        GP0 = xy(x, 0);
        GP0 = 0;
        GP0 = 0x808080;
        GP0 = xy(x + 1, 0);
        GP0 = TPAGE << 16;
        GP0 = 0x808080;
        GP0 = xy(x, h);
        GP0 = 1u << 8;
        GP0 = 0x808080;
        GP0 = xy(x + 1, h);
        GP0 = 1u << 8;
    }
    for (;;) {
    }
}
