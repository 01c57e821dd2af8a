/* Draws a small scene through the GPU ports, then waits for the frames to
   pass so that the run's shots can capture it. The host test knows every
   pixel this leaves in VRAM. */
#define GP0 (*(volatile unsigned int*)0x1F801810)
#define GP1 (*(volatile unsigned int*)0x1F801814)

static const unsigned int scene[] = {
    0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0xE5000000,  /* area and offset */
    0x02000040, 0x00000000, 0x00400040,                     /* fill 64 x 64, red 0x40 */
    0x200000FF, 0x00000000, 0x00000008, 0x00080000,         /* flat red triangle */
    0x30000000, 0x00000010, 0x00000080, 0x00000020, 0x00000000, 0x00100010, /* gouraud */
    0xA0000000, 0x00000200, 0x00040004,                     /* upload 4 x 4 at (512, 0) */
    0x7C017C00, 0x7C037C02, 0x7C057C04, 0x7C077C06,
    0x7C097C08, 0x7C0B7C0A, 0x7C0D7C0C, 0x7C0F7C0E,
    0xE1000108,                                             /* page x 512, 15-bit */
    0x65808080, 0x00140014, 0x00000000, 0x00040004,         /* raw textured rectangle */
    0x40FFFFFF, 0x001E0000, 0x001E0009,                     /* white line */
    0x80000000, 0x00140014, 0x00140028, 0x00040004,         /* copy to (40, 20) */
};

int main(void) {
    GP1 = 0x00000000;
    GP1 = 0x03000000;
    GP1 = 0x08000001;
    GP1 = 0x05000000;
    for (unsigned int i = 0; i < sizeof scene / sizeof scene[0]; i++)
        GP0 = scene[i];
    for (;;) {
    }
}
