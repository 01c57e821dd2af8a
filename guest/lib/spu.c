/*
 * Sets up the sound chip, copies samples into its memory, and starts and releases voices, with an
 * optional reverb. spu_init comes first, as it sets the volumes and the control value that
 * spu_reverb_room later modifies. Samples are uploaded before spu_key_on refers to them by their
 * byte address in sound memory.
 */
#include "spu.h"

#define SPU_REG(offset) (*(volatile unsigned short*)(0x1F801C00 + (offset)))

enum {
    VOICE_VOL_LEFT = 0x0, VOICE_VOL_RIGHT = 0x2, VOICE_PITCH = 0x4, VOICE_START = 0x6,
    VOICE_ADSR1 = 0x8, VOICE_ADSR2 = 0xA,
    MAIN_VOL_LEFT = 0x180, MAIN_VOL_RIGHT = 0x182, REVERB_VOL_LEFT = 0x184, REVERB_VOL_RIGHT = 0x186,
    KEY_ON_LOW = 0x188, KEY_ON_HIGH = 0x18A, KEY_OFF_LOW = 0x18C, KEY_OFF_HIGH = 0x18E,
    PITCH_MOD_LOW = 0x190, PITCH_MOD_HIGH = 0x192, NOISE_LOW = 0x194, NOISE_HIGH = 0x196,
    REVERB_ON_LOW = 0x198, REVERB_ON_HIGH = 0x19A, REVERB_BASE = 0x1A2,
    TRANSFER_ADDRESS = 0x1A6, TRANSFER_DATA = 0x1A8, SPUCNT = 0x1AA, TRANSFER_CONTROL = 0x1AC,
    CD_VOL_LEFT = 0x1B0, CD_VOL_RIGHT = 0x1B2, REVERB_REGS = 0x1C0,
};

enum {
    SPUCNT_CD_ENABLE = 1 << 0,
    SPUCNT_REVERB_MASTER = 1 << 7,
    SPUCNT_UNMUTE = 1 << 14,
    SPUCNT_ENABLE = 1 << 15,
    TRANSFER_NORMAL = 0x0004,
};

#define REVERB_WORK_BYTES 0x10000
#define SPU_RAM_BYTES 0x80000

/* The last value written to SPUCNT, kept so that single bits can be changed without reading the
   register back. */
static unsigned short control;

static void set_control(unsigned short v) {
    control = v;
    SPU_REG(SPUCNT) = v;
}

void spu_init(void) {
    set_control(0);
    SPU_REG(KEY_OFF_LOW) = 0xFFFF;
    /* Together the two halves cover 24 voices: 16 in the low register and 8 in the high one. */
    SPU_REG(KEY_OFF_HIGH) = 0x00FF;
    SPU_REG(PITCH_MOD_LOW) = 0;
    SPU_REG(PITCH_MOD_HIGH) = 0;
    SPU_REG(NOISE_LOW) = 0;
    SPU_REG(NOISE_HIGH) = 0;
    SPU_REG(REVERB_ON_LOW) = 0;
    SPU_REG(REVERB_ON_HIGH) = 0;
    SPU_REG(REVERB_VOL_LEFT) = 0;
    SPU_REG(REVERB_VOL_RIGHT) = 0;
    SPU_REG(MAIN_VOL_LEFT) = 0x3FFF;
    SPU_REG(MAIN_VOL_RIGHT) = 0x3FFF;
    SPU_REG(CD_VOL_LEFT) = 0x7FFF;
    SPU_REG(CD_VOL_RIGHT) = 0x7FFF;
    SPU_REG(TRANSFER_CONTROL) = TRANSFER_NORMAL;
    /* The output is enabled only once volumes and effect masks hold known values. */
    set_control(SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_CD_ENABLE);
}

void spu_upload(unsigned to, const void* data, int size) {
    const unsigned short* h = data;
    /* The register counts units of 8 bytes, so byte address 0x1010 is written as 0x202 and `to`
       has to be a multiple of 8. */
    SPU_REG(TRANSFER_ADDRESS) = (unsigned short)(to / 8);
    /* An odd size is rounded up to a whole halfword, so data must be readable up to the next even
       byte. */
    for (int i = 0; i < (size + 1) / 2; i++)
        SPU_REG(TRANSFER_DATA) = h[i];
}

void spu_key_on(int voice, unsigned sample, int pitch, int volume, int pan) {
    unsigned base = (unsigned)voice * 16;
    /* Pan runs from -64 (left) through 0 to 64 (right). With volume 0x2000 and pan 32, left is
       0x1000 and right 0x3000; at pan 0 both sides get the full volume. */
    int left = volume * (64 - pan) / 64, right = volume * (64 + pan) / 64;
    SPU_REG(base + VOICE_VOL_LEFT) = (unsigned short)(left > 0x3FFF ? 0x3FFF : left);
    SPU_REG(base + VOICE_VOL_RIGHT) = (unsigned short)(right > 0x3FFF ? 0x3FFF : right);
    SPU_REG(base + VOICE_PITCH) = (unsigned short)pitch;
    SPU_REG(base + VOICE_START) = (unsigned short)(sample / 8);
    /* Attack rate 0x20 (about 10 ms), decay to sustain level 0xA, then a
       slow linear fall; release in about half a second. */
    SPU_REG(base + VOICE_ADSR1) = 0x20 << 8 | 0x8 << 4 | 0xA;
    SPU_REG(base + VOICE_ADSR2) = 0x1 << 14 | 0x50 << 6 | 0x1A;
    /* Key-on comes last because the voice starts with the settings it finds. Voices 16 and up use
       the high register: voice 18 sets its bit 2. */
    if (voice < 16)
        SPU_REG(KEY_ON_LOW) = (unsigned short)(1u << voice);
    else
        SPU_REG(KEY_ON_HIGH) = (unsigned short)(1u << (voice - 16));
}

/* Starts the release phase, so the sound fades by its envelope instead of stopping at once. */
void spu_key_off(int voice) {
    if (voice < 16)
        SPU_REG(KEY_OFF_LOW) = (unsigned short)(1u << voice);
    else
        SPU_REG(KEY_OFF_HIGH) = (unsigned short)(1u << (voice - 16));
}

void spu_reverb_room(unsigned voices, int depth) {
    /* In units of 8 bytes inside the work area: two comb echoes per side
       at different delays, the same-side and cross reflections, and two
       all-pass stages. */
    static const unsigned short room[32] = {
        0x00E0, 0x0080,                 /* dAPF1, dAPF2 */
        0x6000,                         /* vIIR */
        0x5000, 0x4400, 0x3800, 0x2C00, /* vCOMB1-4 */
        0x4000,                         /* vWALL */
        0x5000, 0x4000,                 /* vAPF1, vAPF2 */
        0x1F00, 0x1E00,                 /* mLSAME, mRSAME */
        0x1C00, 0x1B40, 0x1980, 0x1880, /* mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2 */
        0x1A00, 0x1900,                 /* dLSAME, dRSAME */
        0x1700, 0x1600,                 /* mLDIFF, mRDIFF */
        0x1480, 0x1380, 0x1200, 0x1100, /* mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4 */
        0x1580, 0x1680,                 /* dLDIFF, dRDIFF */
        0x0F00, 0x0E00, 0x0A00, 0x0900, /* mLAPF1, mRAPF1, mLAPF2, mRAPF2 */
        0x7000, 0x7000,                 /* vLIN, vRIN */
    };
    /* The reverb unit is kept from writing to its work area while the addresses change. */
    set_control(control & ~SPUCNT_REVERB_MASTER);
    /* The work area is the top 64 KB of sound memory, from 0x70000, written as 0xE000. Samples
       have to stay below it, and the table's address offsets stay under 0x2000, its size in the
       same units. */
    SPU_REG(REVERB_BASE) = (SPU_RAM_BYTES - REVERB_WORK_BYTES) / 8;
    for (int i = 0; i < 32; i++)
        SPU_REG(REVERB_REGS + 2 * i) = room[i];
    /* Bit n of voices sends voice n through the reverb. */
    SPU_REG(REVERB_ON_LOW) = (unsigned short)(voices & 0xFFFF);
    SPU_REG(REVERB_ON_HIGH) = (unsigned short)(voices >> 16);
    SPU_REG(REVERB_VOL_LEFT) = (unsigned short)depth;
    SPU_REG(REVERB_VOL_RIGHT) = (unsigned short)depth;
    set_control(control | SPUCNT_REVERB_MASTER);
}
