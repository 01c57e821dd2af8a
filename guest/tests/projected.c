/* Projects a triangle through the GTE and draws it flat white on black, so
   that a shot shows the projection: with H = 200 at depth 400 the vertices
   (-100,-50) (100,-50) (0,80) land at (110,95) (210,95) (160,160). */
#define GP0 (*(volatile unsigned int*)0x1F801810)
#define GP1 (*(volatile unsigned int*)0x1F801814)

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg : : "r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg : : "r"(value))
#define MFC2(out, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define RTPS() __asm__ volatile("nop\n\tnop\n\t.word 0x4A180001")

static const short vertices[3][2] = {{-100, -50}, {100, -50}, {0, 80}};

int main(void) {
    CTC2(0x1000, 0); /* identity rotation */
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
    CTC2(0, 5); /* no translation */
    CTC2(0, 6);
    CTC2(0, 7);
    CTC2(160 << 16, 24); /* screen offset (160, 120) */
    CTC2(120 << 16, 25);
    CTC2(200, 26); /* projection plane distance */

    unsigned int xy[3];
    for (int i = 0; i < 3; i++) {
        MTC2((unsigned short)vertices[i][0] | (unsigned int)(unsigned short)vertices[i][1] << 16, 0);
        MTC2(400, 1);
        RTPS();
        MFC2(xy[i], 14);
    }

    GP1 = 0x00000000;
    GP1 = 0x03000000;
    GP1 = 0x08000001;
    GP1 = 0x05000000;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 511 << 10 | 1023;
    GP0 = 0xE5000000;
    GP0 = 0x02000000; /* black 320 x 240 */
    GP0 = 0;
    GP0 = 240 << 16 | 320;
    GP0 = 0x20FFFFFF;
    for (int i = 0; i < 3; i++)
        GP0 = xy[i];
    for (;;) {
    }
}
