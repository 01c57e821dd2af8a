/* GTE access for guest programs: register moves and the commands a game's
   3D loop uses. Moves to the GTE take two instructions to land, and moves
   from it are loads with a delay slot, hence the nops. */
#ifndef GUEST_GTE_H
#define GUEST_GTE_H

#define gte_data(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))
#define gte_ctrl(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))
#define gte_get(reg)                                                      \
    ({                                                                    \
        int _v;                                                           \
        __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(_v));         \
        _v;                                                               \
    })
#define gte_get_ctrl(reg)                                                 \
    ({                                                                    \
        int _v;                                                           \
        __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(_v));         \
        _v;                                                               \
    })
#define GTE_TEXT_(x) #x
#define GTE_TEXT(x) GTE_TEXT_(x)
#define gte_op(code) __asm__ volatile("nop\n\tnop\n\t.word 0x4A000000 | " GTE_TEXT(code) "\n\tnop\n\tnop" ::: "memory")

/* Commands (cop2 operands). */
#define GTE_RTPS 0x0180001
#define GTE_RTPT 0x0280030
#define GTE_NCLIP 0x1400006
#define GTE_AVSZ3 0x158002D
#define GTE_NCDT 0x0F80416
#define GTE_NCDS 0x0E80413

/* Data registers, by number (the moves above take the number itself):
   0/1, 2/3, 4/5 vertex xy/z; 6 RGBC; 7 OTZ; 8 IR0; 12-14 SXY0-2; 17-19 SZ1-3;
   20-22 RGB0-2; 24 MAC0. */

/* 3 x 3 matrix in 4.12 fixed point and a translation, as the GTE keeps them. */
typedef struct {
    short m[3][3];
    int t[3];
} GteMatrix;

static inline void gte_set_rotation(const GteMatrix* r) {
    gte_ctrl(0, (unsigned short)r->m[0][0] | (unsigned)r->m[0][1] << 16);
    gte_ctrl(1, (unsigned short)r->m[0][2] | (unsigned)r->m[1][0] << 16);
    gte_ctrl(2, (unsigned short)r->m[1][1] | (unsigned)r->m[1][2] << 16);
    gte_ctrl(3, (unsigned short)r->m[2][0] | (unsigned)r->m[2][1] << 16);
    gte_ctrl(4, (unsigned short)r->m[2][2]);
    gte_ctrl(5, r->t[0]);
    gte_ctrl(6, r->t[1]);
    gte_ctrl(7, r->t[2]);
}

static inline void gte_set_light(const short l[3][3]) {
    gte_ctrl(8, (unsigned short)l[0][0] | (unsigned)l[0][1] << 16);
    gte_ctrl(9, (unsigned short)l[0][2] | (unsigned)l[1][0] << 16);
    gte_ctrl(10, (unsigned short)l[1][1] | (unsigned)l[1][2] << 16);
    gte_ctrl(11, (unsigned short)l[2][0] | (unsigned)l[2][1] << 16);
    gte_ctrl(12, (unsigned short)l[2][2]);
}

static inline void gte_set_light_colour(const short c[3][3]) {
    gte_ctrl(16, (unsigned short)c[0][0] | (unsigned)c[0][1] << 16);
    gte_ctrl(17, (unsigned short)c[0][2] | (unsigned)c[1][0] << 16);
    gte_ctrl(18, (unsigned short)c[1][1] | (unsigned)c[1][2] << 16);
    gte_ctrl(19, (unsigned short)c[2][0] | (unsigned)c[2][1] << 16);
    gte_ctrl(20, (unsigned short)c[2][2]);
}

static inline void gte_set_ambient(int r, int g, int b) {
    gte_ctrl(13, r);
    gte_ctrl(14, g);
    gte_ctrl(15, b);
}

static inline void gte_set_far_colour(int r, int g, int b) {
    gte_ctrl(21, r);
    gte_ctrl(22, g);
    gte_ctrl(23, b);
}

/* Screen centre (pixels), projection distance, depth cue and the AVSZ3 scale. */
static inline void gte_set_screen(int cx, int cy, int h) {
    gte_ctrl(24, cx << 16);
    gte_ctrl(25, cy << 16);
    gte_ctrl(26, h);
}
static inline void gte_set_depth_cue(int dqa, int dqb) {
    gte_ctrl(27, dqa);
    gte_ctrl(28, dqb);
}
static inline void gte_set_zsf3(int zsf3) {
    gte_ctrl(29, zsf3);
}

#endif
