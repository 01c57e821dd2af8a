#include "demo.h"
#include "pad.h"

#define DEAD_ZONE 24
#define EDGE 2400 /* how far from the centre the camera may look */

void control_start(void) {
    /* Analog, but the player may still switch back with the pad's button. */
    pad_config(1);
    pad_set_mode(1, 0);
    pad_config(0);
}

static int axis(int v) {
    v -= 0x80;
    if (v > -DEAD_ZONE && v < DEAD_ZONE)
        return 0;
    return v;
}

static int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int control_step(Camera* c) {
    struct PadState pad;
    if (!pad_read(&pad, 0))
        return 0;
    Camera before = *c;
    int forward = -axis(pad.left_y) / 4, side = axis(pad.left_x) / 4;
    int turn = axis(pad.right_x) / 4, tilt = axis(pad.right_y) / 8;
    if (pad.buttons & PAD_UP)
        forward += 24;
    if (pad.buttons & PAD_DOWN)
        forward -= 24;
    if (pad.buttons & PAD_LEFT)
        turn -= 16;
    if (pad.buttons & PAD_RIGHT)
        turn += 16;
    c->yaw = (c->yaw + turn) & 4095;
    c->pitch = clamp(c->pitch + tilt, 150, 900);
    if (pad.buttons & PAD_L1)
        c->distance -= 32;
    if (pad.buttons & PAD_R1)
        c->distance += 32;
    c->distance = clamp(c->distance, 1200, 5000);
    /* Along the ground: forward is where the camera looks. */
    int s = demo_sin(c->yaw), k = demo_cos(c->yaw);
    c->x = clamp(c->x + ((side * k + forward * s) >> 12), -EDGE, EDGE);
    c->z = clamp(c->z + ((forward * k - side * s) >> 12), -EDGE, EDGE);
    return c->yaw != before.yaw || c->pitch != before.pitch || c->distance != before.distance || c->x != before.x ||
           c->z != before.z;
}
