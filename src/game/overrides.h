#pragma once
#include <cstdint>

#include "core/dispatch.h"

// The game's functions replaced natively: the override table and what its
// handlers read from the rest of the program.

constexpr int GAME_OVERRIDE_COUNT = 20;
extern const NativeOverride game_overrides[GAME_OVERRIDE_COUNT];

// Makes the game's table the one dispatch uses (start-up).
void overrides_install();

// The run's gameplay choices the handlers apply (copied at start-up and by
// the overlay).
struct GameTweaks {
    int32_t sprint_speed;  // percent; 100 = no sprint
    bool infinite_flashlight;
    int32_t damage_all;     // percent
    int32_t damage_group[8];  // percent per enemy group, acid last
    bool responsive_sticks;
    int32_t stick_speed;      // percent
    int32_t stick_dead_zone;  // percent
    float stick_exponent;     // camera stick response
};
extern GameTweaks game_tweaks;

// Published by host input each frame: the sprint action held, and the
// mouse-look motion not yet turned into camera movement (the camera
// override takes whole units and leaves the remainder here).
extern bool override_sprint_active;
extern float override_mouse_look[2];
extern int override_mouse_look_age;  // host frames since the camera override took it

// The instruction budget shared with the frame loop: cost C is
// interp_cost; its ceiling (the configured cost) and floor, and the peak
// instructions per game frame, the time of the last game frame and the
// count of game frames that asked for a raise.
struct InstructionBudget {
    uint32_t ceiling;
    uint32_t floor;
    uint32_t peak;
    int64_t last;  // -1: none yet
    int raises;
    int slow_frames, fast_frames;  // kept by the frame loop
};
extern InstructionBudget instruction_budget;
constexpr uint32_t BUDGET_BASE = 9031680;  // 16 x 564480 cycles: sixteenths of a cycle per 60 Hz refresh

// The damage rule: t scaled by percent (all x group, 10000 = unchanged).
int32_t damage_scale(int32_t t, int64_t percent);
// The enemy group of a sender type (0 to 6), -1 for types of no group
// (scaled by all only), -2 for types never scaled.
int damage_group_of(int type);

// Shapes a stick pair (bytes, 0x80 centre) into -1..1 with the dead zone
// and the response exponent.
void stick_shape(uint8_t bx, uint8_t by, float dead_zone, float exponent, float* x, float* y);
