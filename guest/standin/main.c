/* The stand-in's main executable: a game loop shaped like the release's
   (frame wait, game frame with its two calls from fixed return sites), the
   machine kept busy the way a game keeps it (display lists, a voice, disc
   reads), and a case driver that calls each replaced function with the
   cases of the port's handlers and prints what came back. */
#include "bios.h"
#include "cd.h"
#include "gpu.h"
#include "gte.h"
#include "spu.h"
#include "standin.h"
#include "main.h"

#define I_STAT (*(volatile unsigned int*)0x1F801070)
#define I_MASK (*(volatile unsigned int*)0x1F801074)

#define CASE_FRAMES 4 /* guest frames that print their cases */

static int frame;
static int player_obj[128];
static int other_obj[128];
static int light_obj[32];
static int control_obj[64];
static int motion_obj[32];
static int message_obj[16];
static unsigned int ot[2][8];
static unsigned int prims[2][8];

static int on_interrupt(void) {
    if (I_STAT & 1) {
        I_STAT = ~1u;
        W32(vblank_count)++;
        W32(tick)++;
    }
    return 0;
}
static unsigned int node[4];

/* One ADPCM block of a square wave, looped. */
static const unsigned char square[16] = {
    0x00, 0x03, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
};

static void busy_start(void) {
    gpu_init();
    spu_init();
    spu_upload(0x1000, square, sizeof square);
    cd_init();
}

/* Per frame: a display list by DMA, a voice now and then, a disc read. */
static void busy_frame(void) {
    int b = gpu_flip(0x00302010u);
    gpu_ot_clear(ot[b], 8);
    unsigned int* p = prims[b];
    p[0] = 4u << 24 | (ot[b][4] & 0xFFFFFF);
    p[1] = 0x20000000u | (unsigned)(frame * 8 & 0xFF) << 8 | 0x80u;
    p[2] = (unsigned)(40 << 16 | 40);
    p[3] = (unsigned)(200 << 16 | 160);
    p[4] = (unsigned)(40 << 16 | 280);
    ot[b][4] = (unsigned)p & 0xFFFFFF;
    gpu_ot_draw(ot[b], 8);
    if (frame % 30 == 1)
        spu_key_on(frame / 30 % 24, 0x1000, 0x800, 0x1000, 0);
    if (frame % 10 == 5) {
        static unsigned char sector[2048];
        unsigned lba, size;
        if (cd_find_file("\\MORVEK.BIN;1", &lba, &size))
            cd_read(lba + (unsigned)frame % 8, 1, sector, 0, 1);
    }
}

/* Where a case puts the game: in play or in a menu, the player set. */
static void set_play(int menu) {
    W32(menu_state) = menu;
    W32(player) = (int)player_obj;
}

static void *who_ptr(int who) {
    return who == 0 ? 0 : who == 1 ? (void*)player_obj : (void*)other_obj;
}

/* Sprint: menu, who (0 none, 1 player, 2 another actor), mode byte, a2, a3. */
static const int sprint_cases[][5] = {
    {0, 1, 0, 1000, -7}, {0, 1, 0, -333, 5}, {0, 1, 0, 2147483, -2147483},
    {0, 2, 0, 1000, 10}, {0, 1, 1, 1000, 10}, {1, 1, 0, 1000, 10}, {0, 0, 0, 1000, 10},
};

/* Messages: sender type, code, damage, sender is the receiver, who, menu. */
static const int message_cases[][6] = {
    {21, 4, 7, 0, 1, 0},   {22, 7, 3, 0, 1, 0},   {19, 402, 7, 0, 1, 0}, {20, 4, 10, 0, 1, 0},
    {24, 4, 25, 0, 1, 0},  {25, 4, 1, 0, 1, 0},   {23, 4, 9, 0, 1, 0},   {9, 4, 8, 0, 1, 0},
    {17, 4, 8, 0, 1, 0},   {35, 7, 8, 0, 1, 0},   {39, 4, 8, 0, 1, 0},   {33, 4, 40, 0, 1, 0},
    {18, 4, 7, 0, 1, 0},   {26, 4, 7, 0, 1, 0},   {34, 4, 7, 0, 1, 0},   {40, 4, 7, 0, 1, 0},
    {8, 4, 7, 0, 1, 0},    {21, 5, 7, 0, 1, 0},   {21, 4, 7, 1, 1, 0},   {21, 4, 7, 0, 2, 0},
    {21, 4, 7, 0, 1, 1},   {21, 4, 0, 0, 1, 0},   {21, 4, -5, 0, 1, 0},  {21, 4, 100000, 0, 1, 0},
    {19, 4, 2147483647, 0, 1, 0},
};

/* Acid: a2, damage, who, menu. */
static const int acid_cases[][4] = {
    {2, 12, 1, 0}, {2, 1, 1, 0}, {2, 0, 1, 0}, {2, -3, 1, 0}, {2, 99999, 1, 0},
    {1, 12, 1, 0}, {2, 12, 2, 0}, {2, 12, 0, 0}, {2, 12, 1, 1},
};

/* Table values: index, the game's v0, the table word g, menu. */
static const int table_cases[][4] = {
    {57, 100, 30, 0}, {58, 5, 200, 0}, {59, 100, 30, 0}, {61, 0, 0, 0}, {62, 40, 1000, 0},
    {63, -1, 30, 0},  {56, 100, 30, 0}, {64, 100, 30, 0}, {57, 100, 30, 1}, {62, 32767, -32768, 0},
};

/* Motion: through the site, move mode, menu, h, m, r, the word at +76. */
static const int motion_cases[][7] = {
    {1, 1, 0, 5, 6, 30, 1000}, {1, 1, 0, 5, 6, 3000, 1000}, {1, 1, 0, 5, 6, -300, -1000},
    {1, 1, 0, 5, 6, 7, 0},     {0, 1, 0, 5, 6, 30, 1000},   {1, 2, 0, 5, 6, 30, 1000},
    {1, 1, 1, 5, 6, 30, 1000},
};

/* Rate limiter: menu, move mode, kind, tick (after the frame's base). */
static const int limiter_cases[][4] = {
    {0, 0, 0, 0}, {0, 0, 1, 5},  {0, 0, 2, 6},  {0, 0, 7, 30}, {0, 1, 0, 33},
    {0, 1, 5, 34}, {0, 1, 3, 35}, {1, 1, 0, 36}, {0, 1, 9, 37},
};

static void limiter_run(int f) {
    static int actor[32], holder[8], q[16];
    static short kind;
    actor[124 / 4] = (int)&kind;
    actor[100 / 4] = (int)holder;
    holder[20 / 4] = (int)q;
    /* The tick is the game's; no vertical blank may move it meanwhile. */
    I_MASK = 0;
    for (unsigned i = 0; i < sizeof limiter_cases / sizeof *limiter_cases; i++) {
        const int* c = limiter_cases[i];
        set_play(c[0]);
        W32(move_mode) = c[1];
        kind = (short)c[2];
        W32(tick) = f * 10000 + c[3];
        ((short*)q)[34 / 2] = 100;
        ((short*)q)[36 / 2] = 50;
        seen.limiter_calls = 0;
        seen.limiter_mode = -1;
        limiter(actor);
        printf("limiter %d.%u: menu %d mode %d kind %d tick %d -> calls %d seen mode %d q %d %d mode %d\n", f, i, c[0],
               c[1], c[2], c[3], seen.limiter_calls, seen.limiter_mode, ((short*)q)[34 / 2], ((short*)q)[36 / 2],
               W32(move_mode));
    }
    W32(move_mode) = 0;
    set_play(0);
    I_MASK = 1;
}

/* A quad packet whose corners the GTE projected and stored (SWC2), all four
   or all but the last, which a plain store writes: the precise quad
   shortcut knows the corners only in the first case. */
static void quad_cases(int f) {
    static unsigned int packet[12];
    gte_ctrl(0, 0x1000);
    gte_ctrl(1, 0);
    gte_ctrl(2, 0x1000);
    gte_ctrl(3, 0);
    gte_ctrl(4, 0x1000);
    gte_ctrl(5, 0);
    gte_ctrl(6, 0);
    gte_ctrl(7, 0);
    gte_set_screen(0, 0, 256);
    for (int known = 1; known >= 0; known--) {
        for (int corner = 0; corner < 4; corner++) {
            unsigned int* to = &packet[2 + corner * 3];
            gte_data(0, (unsigned short)(corner * 41 + 1) | (unsigned)(corner * 23 + 3) << 16);
            gte_data(1, 512);
            gte_op(GTE_RTPS);
            if (known || corner < 3)
                __asm__ volatile("swc2 $14, 0(%0)" : : "r"(to) : "memory");
            else
                *to = 0x00400040u;
        }
        draw_quad(packet, 0, 5);
        printf("quad %d.%d: known %d a2 5 -> %d\n", f, 1 - known, known, seen.quad);
        draw_quad(packet, 0, 0);
        printf("quad %d.%d: known %d a2 0 -> %d\n", f, 3 - known, known, seen.quad);
    }
}

static void run_cases(void) {
    int f = frame;
    /* Entry 1: through the game frame's site and directly. */
    frame_release(3);
    printf("release %d: direct %d\n", f, seen.release);

    for (unsigned i = 0; i < sizeof sprint_cases / sizeof *sprint_cases; i++) {
        const int* c = sprint_cases[i];
        set_play(c[0]);
        ((unsigned char*)player_obj)[369] = (unsigned char)c[2];
        move_actor(who_ptr(c[1]), 0, c[3], c[4]);
        printf("sprint %d.%u: menu %d who %d mode %d a2 %d a3 %d -> %d %d\n", f, i, c[0], c[1], c[2], c[3], c[4],
               seen.move[0], seen.move[1]);
    }
    ((unsigned char*)player_obj)[369] = 0;

    for (unsigned i = 0; i < sizeof message_cases / sizeof *message_cases; i++) {
        const int* c = message_cases[i];
        set_play(c[5]);
        char* m = (char*)message_obj;
        *(short*)(m + 10) = (short)c[0];
        *(short*)(m + 36) = (short)c[1];
        *(int*)(m + 20) = c[2];
        void* receiver = who_ptr(c[4]);
        *(int*)(m + 44) = c[3] ? (int)receiver : (int)other_obj;
        message(receiver, m);
        printf("message %d.%u: type %d code %d damage %d self %d who %d menu %d -> %d\n", f, i, c[0], c[1], c[2],
               c[3], c[4], c[5], seen.damage);
    }
    set_play(0);
    message(player_obj, 0);
    printf("message %d.null: -> %d\n", f, seen.damage);

    for (unsigned i = 0; i < sizeof acid_cases / sizeof *acid_cases; i++) {
        const int* c = acid_cases[i];
        set_play(c[3]);
        acid(who_ptr(c[2]), c[1], c[0]);
        printf("acid %d.%u: a2 %d damage %d who %d menu %d -> %d\n", f, i, c[0], c[1], c[2], c[3], seen.acid);
    }

    set_play(0);
    W8(option_table + 14) = 1;
    options_reset();
    printf("options %d: seen %d after %d\n", f, seen.option14, W8(option_table + 14));

    for (unsigned i = 0; i < sizeof table_cases / sizeof *table_cases; i++) {
        const int* c = table_cases[i];
        set_play(c[3]);
        W32(light) = (int)light_obj;
        seen.table_result = c[1];
        W32(stats + c[0] * 4 + 88) = c[2];
        short* slot = (short*)((char*)light_obj + c[0] * 2 - 84);
        *slot = 0x7777;
        int v0 = table_value(c[0]);
        printf("table %d.%u: a0 %d v0 %d g %d menu %d -> %d stored %d\n", f, i, c[0], c[1], c[2], c[3], v0, *slot);
    }

    for (unsigned i = 0; i < sizeof motion_cases / sizeof *motion_cases; i++) {
        const int* c = motion_cases[i];
        set_play(c[2]);
        W32(move_mode) = c[1];
        motion_obj[80 / 4] = c[3];
        motion_obj[84 / 4] = c[4];
        motion_obj[88 / 4] = c[5];
        motion_obj[76 / 4] = c[6];
        if (c[0])
            motion_call(motion_obj);
        else
            motion(motion_obj);
        printf("motion %d.%u: site %d mode %d menu %d h %d m %d r %d v %d -> %d %d %d\n", f, i, c[0], c[1], c[2],
               c[3], c[4], c[5], c[6], motion_obj[68 / 4], motion_obj[72 / 4], motion_obj[76 / 4]);
    }
    W32(move_mode) = 0;
    set_play(0);
    limiter_run(f);
    quad_cases(f);
}

/* Every frame: the flashlight drains, the camera and movement read their
   axes, the widescreen functions hand their values back. */
static void frame_cases(void) {
    set_play(0);
    W32(light) = (int)light_obj;
    flashlight();
    if (frame <= CASE_FRAMES)
        printf("flashlight %d: seen %d now %d\n", frame, seen.battery, ((short*)light_obj)[68 / 2]);
    camera(player_obj);
    movement();
    /* The three HUD functions add their packets where the scratchpad's
       pointer says: room for all three. */
    static unsigned int hud_buffer[3 * 24];
    *(volatile unsigned int*)0x1F800044 = (unsigned int)hud_buffer;
    int w = fov_setup(1) + wide_a(2) + wide_b(3) + wide_c(4) + projection(5);
    static int last_turn, last_look, last_axes[2];
    if (frame <= CASE_FRAMES || seen.turn != last_turn || seen.look != last_look || seen.axes[0] != last_axes[0] ||
        seen.axes[1] != last_axes[1])
        printf("camera %d: turn %d look %d axes %d %d wide %d\n", frame, seen.turn, seen.look, seen.axes[0],
               seen.axes[1], w);
    last_turn = seen.turn;
    last_look = seen.look;
    last_axes[0] = seen.axes[0];
    last_axes[1] = seen.axes[1];
}

void game_work(void) {
    frame++;
    busy_frame();
    if (frame <= CASE_FRAMES)
        run_cases();
    /* In the menu the game's frame does not run: nor does the HUD. */
    if (!level_frame(player_obj, frame))
        return;
    frame_cases();
    widescreen_frame_cases(frame);
}

int main(void) {
    printf("standin: start, video mode %d\n", W8(video_mode));
    W32(control_map) = (int)control_obj;
    W32(player) = (int)player_obj;
    level_start(player_obj);
    W32(light) = (int)light_obj;
    W32(stats + 0xCC) = 1200; /* the battery's full charge */
    ((short*)light_obj)[68 / 2] = 1000;
    node[2] = (unsigned int)on_interrupt;
    SysEnqIntRP(0, node);
    busy_start();
    I_STAT = ~1u;
    I_MASK = 1;
    ExitCriticalSection();
#ifdef EUROPE
    printf("standin: decoy %x\n", decoy(1));
#endif
    for (;;) {
        int released = frame_calls();
        if (frame <= CASE_FRAMES)
            printf("release site %d: %d\n", frame, released);
        vsync_wait(W32(vblank_count) + 1);
        if (frame == CASE_FRAMES + 2) {
            int before = W32(vblank_count);
            I_MASK = 0; /* no vertical blank comes any more */
            vsync_wait(before + 5);
            I_MASK = 1;
            printf("vsync timeout: waited for %d, counter %d\n", before + 5, W32(vblank_count));
        }
    }
}
