#ifndef STANDIN_MAIN_H
#define STANDIN_MAIN_H

/* What the stand-in's functions received, for the case driver. */
struct Seen {
    int release;
    int quad;
    int move[2];
    int option14;
    int battery;
    int table_result; /* what table_value returns */
    int limiter_calls;
    int limiter_mode; /* the move mode during the call */
    int damage;
    int acid;
    int turn, look;
    int axes[2];
    int wide[5];
    int weapon_h; /* the projection distance the weapon was drawn with */
};
extern struct Seen seen;

void game_work(void);

int vsync_wait(int target);
int frame_release(int mode);
void frame_work(void);
int draw_quad(unsigned int* packet, int unused, int approximate);
void move_actor(void* actor, int unused, int dx, int dz);
void options_reset(void);
void flashlight(void);
int table_value(int index);
void motion(int* f);
void motion_call(int* f);
void limiter(int* actor);
void message(void* receiver, char* msg);
void acid(void* actor, int damage, int kind);
void camera(void* actor);
void movement(void);
int fov_setup(int a);
int wide_a(int a);
int wide_b(int a);
int wide_c(int a);
int projection(int a);
int frame_calls(void);

/* The game's own projection distance, before its field-of-view adjustment. */
#define GAME_DISTANCE 320
/* Adds the 2D packets of one of the three HUD functions (1 to 3) to the
   primitive buffer at the scratchpad's pointer. */
void hud_packets(int which);
/* Widescreen's cases: a 3D triangle on some frames, the HUD patches,
   the field of view and the depth cue, printed each frame. */
void widescreen_frame_cases(int frame);
/* The precise quad shortcut's cases, printed once. */
void precise_cases(void);
int decoy(int a);
/* The level the map reads, and the player on it: moved by the pad each
   frame; 0 while the stand-in's menu is open (Start). */
void level_start(int* player);
int level_frame(int* player, int frame);

#endif
