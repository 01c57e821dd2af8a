#include "bios.h"
#include "demo.h"

#define OT_SIZE 1024
#define POOL_WORDS 16384

static unsigned int ot[2][OT_SIZE];
static unsigned int pool[2][POOL_WORDS];

static const Camera start_camera = {512, 420, 2600, 0, 0};

/* Small formatting for the status line (the BIOS printf only logs). */
static char* put_number(char* out, int v) {
    char digits[12];
    int n = 0;
    unsigned int u = v < 0 ? (unsigned)-v : (unsigned)v;
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *out++ = '-';
    while (n)
        *out++ = digits[--n];
    return out;
}
static char* put_text(char* out, const char* s) {
    while (*s)
        *out++ = *s++;
    return out;
}

/* What the main loop carries from frame to frame. */
typedef struct {
    Camera camera;
    int frame;
    int resting; /* frames since the camera stopped, -1 once saved */
} Loop;

/* One frame: music, the pad, the card, the picture. */
static __attribute__((noinline)) void frame_step(Loop* loop) {
    int frame = loop->frame++;
    gpu_wait_vblank();
    music_frame(frame);
    /* A moved camera is saved once it has rested for a second. */
    if (control_step(&loop->camera)) {
        loop->resting = 0;
    } else if (loop->resting >= 0 && ++loop->resting == 60) {
        loop->resting = -1;
        printf(card_save_camera(&loop->camera) ? "demo: camera saved at yaw %d\n" : "demo: card save failed\n",
               loop->camera.yaw);
    }
    int b = gpu_flip(0x00D09060u);
    gpu_ot_clear(ot[b], OT_SIZE);
    int triangles = 0;
    int used = scene_draw(&loop->camera, ot[b], OT_SIZE, pool[b], frame, &triangles);

    char line[64], *p = line;
    p = put_text(p, "FRAME ");
    p = put_number(p, frame);
    p = put_text(p, "  TRIANGLES ");
    p = put_number(p, triangles);
    *p = 0;
    used += emblem_draw(ot[b], pool[b] + used, 280, 8);
    used += text_draw(ot[b], pool[b] + used, 8, 8, "MORVEK DEMO");
    used += text_draw(ot[b], pool[b] + used, 8, 224, line);
    gpu_ot_draw(ot[b], OT_SIZE);
    if (frame == 1)
        printf("demo: %d triangles, %d packet words\n", triangles, used);
}

/* The main loop's per-frame function, where the release keeps its own (see
   link.ld): the port takes and restores quick saves on entry to it. It
   only calls the frame's work, which lies with the rest of the code. */
__attribute__((section(".frame"), used, noinline)) void demo_frame(Loop* loop) {
    frame_step(loop);
}

int main(void) {
    printf("demo: start\n");
    gpu_init();
    scene_build();
    scene_upload_textures();
    text_upload_font();
    emblem_upload();

    control_start();
    static Loop loop;
    loop.camera = start_camera;
    loop.resting = -1;
    if (card_load_camera(&loop.camera)) {
        printf("demo: camera restored from the card\n");
    } else {
        printf("demo: no saved camera\n");
        printf(card_save_camera(&loop.camera) ? "demo: camera saved\n" : "demo: card save failed\n");
    }

    intro_play();
    music_start();
    for (;;)
        demo_frame(&loop);
}
