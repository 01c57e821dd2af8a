/* Plays the sound processor's voices from ADPCM samples on the disc, one
   scene after another with silence between, then CD-XA audio through the
   SPU; the host test reads the run's WAV capture. SOUND.BIN holds a looped
   sine of period 56 samples (8 blocks) and then a looped constant (2
   blocks). After the last scene it waits; a word poked at RESULTS[0] ends
   the run with an invalid instruction. */
#include "bios.h"
#include "cd.h"

#define SPU_REG(offset) (*(volatile unsigned short*)(0x1F801C00 + (offset)))
#define VOICE(v, r) SPU_REG(16 * (v) + (r))
enum {
    V_VOL_LEFT = 0x0, V_VOL_RIGHT = 0x2, V_PITCH = 0x4, V_START = 0x6, V_ADSR1 = 0x8, V_ADSR2 = 0xA,
    MAIN_VOL_LEFT = 0x180, MAIN_VOL_RIGHT = 0x182, KEY_ON = 0x188, KEY_OFF = 0x18C,
    IRQ_ADDRESS = 0x1A4, TRANSFER_ADDRESS = 0x1A6, SPUCNT = 0x1AA, TRANSFER_CONTROL = 0x1AC, SPUSTAT = 0x1AE,
    CD_VOL_LEFT = 0x1B0, CD_VOL_RIGHT = 0x1B2,
};
#define SPUCNT_ON 0xC000
#define SPUCNT_DMA_WRITE 0x0020
#define SPUCNT_IRQ 0x0040
#define SPUCNT_CD 0x0001

#define DPCR (*(volatile unsigned*)0x1F8010F0)
#define DMA4_MADR (*(volatile unsigned*)0x1F8010C0)
#define DMA4_BCR (*(volatile unsigned*)0x1F8010C4)
#define DMA4_CHCR (*(volatile unsigned*)0x1F8010C8)
#define TIMER2_COUNT (*(volatile unsigned*)0x1F801120)
#define TIMER2_MODE (*(volatile unsigned*)0x1F801124)

#define SINE 0x1000
#define CONSTANT (0x1000 + 8 * 16)

static unsigned int sound[2048 / 4];

/* Timer 2 at the system clock / 8: 4233.6 ticks a millisecond. */
static void wait_ms(unsigned ms) {
    unsigned need = ms * 4234, elapsed = 0, last = TIMER2_COUNT & 0xFFFF;
    while (elapsed < need) {
        unsigned now = TIMER2_COUNT & 0xFFFF;
        elapsed += (now - last) & 0xFFFF;
        last = now;
    }
}

static void voice(int v, unsigned sample, unsigned pitch, unsigned left, unsigned right, unsigned adsr1,
                  unsigned adsr2) {
    VOICE(v, V_VOL_LEFT) = left;
    VOICE(v, V_VOL_RIGHT) = right;
    VOICE(v, V_PITCH) = pitch;
    VOICE(v, V_START) = sample / 8;
    VOICE(v, V_ADSR1) = adsr1;
    VOICE(v, V_ADSR2) = adsr2;
    SPU_REG(KEY_ON) = 1u << v;
}

/* Fastest attack; decay stops at once at the top sustain level; release in
   two frames. */
#define ADSR1_FULL 0x00FF
#define ADSR2_HOLD 0x1F00

static void upload(void) {
    SPU_REG(SPUCNT) = 0;
    SPU_REG(TRANSFER_CONTROL) = 0x0004;
    SPU_REG(TRANSFER_ADDRESS) = SINE / 8;
    SPU_REG(SPUCNT) = SPUCNT_DMA_WRITE;
    DPCR |= 0x8u << 16;
    DMA4_MADR = (unsigned)sound;
    DMA4_BCR = (sizeof sound / 64) << 16 | 16;
    DMA4_CHCR = 0x01000201;
    while (DMA4_CHCR & 0x01000000)
        ;
    SPU_REG(SPUCNT) = SPUCNT_ON;
    SPU_REG(MAIN_VOL_LEFT) = 0x3FFF;
    SPU_REG(MAIN_VOL_RIGHT) = 0x3FFF;
}

int main(void) {
    TIMER2_MODE = 0x0200;
    cd_init();
    unsigned lba, size;
    if (!cd_find_file("\\SOUND.BIN;1", &lba, &size) || cd_read(lba, 1, sound, 0, 1) != 1) {
        printf("spu: no sound file\n");
        return 0;
    }
    upload();
    printf("spu: uploaded %d bytes\n", size);

    /* 1: the sine at its own pitch, right at half the left. */
    voice(0, SINE, 0x1000, 0x3FFF, 0x1FFF, ADSR1_FULL, ADSR2_HOLD);
    wait_ms(300);
    SPU_REG(KEY_OFF) = 1;
    wait_ms(100);
    /* 2: three quarters of the pitch, both sides alike. */
    voice(0, SINE, 0x0C00, 0x3FFF, 0x3FFF, ADSR1_FULL, ADSR2_HOLD);
    wait_ms(300);
    SPU_REG(KEY_OFF) = 1;
    wait_ms(100);
    /* 3: the constant: linear attack at shift 10, then linear release at shift 12. */
    voice(1, CONSTANT, 0x1000, 0x3FFF, 0x3FFF, (10 << 10) | 0x00FF, 0x1F00 | 12);
    wait_ms(200);
    SPU_REG(KEY_OFF) = 2;
    wait_ms(300);
    /* 4: the interrupt at the sine's fourth block stops the voice. */
    SPU_REG(IRQ_ADDRESS) = (SINE + 3 * 16) / 8;
    SPU_REG(SPUCNT) = SPUCNT_ON | SPUCNT_IRQ;
    voice(0, SINE, 0x1000, 0x3FFF, 0x3FFF, ADSR1_FULL, 0x1F00);
    while (!(SPU_REG(SPUSTAT) & 0x40))
        ;
    SPU_REG(KEY_OFF) = 1;
    SPU_REG(SPUCNT) = SPUCNT_ON;
    printf("spu: interrupt seen\n");
    wait_ms(100);

    /* 5: CD-XA through the SPU at half volume on the left. */
    if (cd_find_file("\\MUSIC.XA;1", &lba, &size)) {
        SPU_REG(CD_VOL_LEFT) = 0x4000;
        SPU_REG(CD_VOL_RIGHT) = 0x7FFF;
        SPU_REG(SPUCNT) = SPUCNT_ON | SPUCNT_CD;
        struct CdResponse r;
        cd_command(CD_DEMUTE, 0, 0, &r);
        cd_setfilter(1, 1);
        cd_setmode(CD_MODE_XA_ADPCM | CD_MODE_XA_FILTER | CD_MODE_DOUBLE_SPEED);
        cd_setloc(lba);
        cd_reads();
        printf("spu: xa started\n");
        for (int i = 0; i < 40; i++)
            if (cd_wait(&r) == 0)
                break;
        cd_pause();
    }
    printf("spu: done\n");
    for (;;) {
        if (RESULTS[0] == 0xDEAD)
            __asm__ volatile(".word 0xFC000000");
    }
}
