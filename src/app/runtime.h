#pragma once
#include <cstdint>

#include "app/settings.h"

// What the running game reads, copied out of Settings once at start-up and
// afterwards only by the overlay.
struct Runtime {
    float aspect;  // width / height of the display
    int32_t internal_scale;
    float sensitivity;
    bool pgxp_wanted;
    bool smooth;
    bool vsync;
    bool show_fps;
    int32_t sprint_speed;  // 100 when sprint is off
    bool infinite_flashlight;
    int32_t fov;
    int32_t view_distance;
    int32_t cpu_speed;
    int32_t damage_all;
    int32_t damage_group[ENEMY_GROUP_COUNT];
    bool responsive_sticks;
    int32_t stick_speed;
    int32_t stick_dead_zone;
    float stick_curve_exponent;
    bool hd_textures;
    int language_index;
    uint32_t instruction_cost;  // sixteenths of a cycle per instruction
};
extern Runtime g_runtime;

// Host frame time in nanoseconds: the console's 59.817 Hz unless the
// display's own refresh is close enough to pace by.
constexpr uint64_t DEFAULT_FRAME_PERIOD_NS = 16717562;
extern uint64_t g_frame_period_ns;

// The overlay's change-detection copy of Settings, taken just before the
// machine starts: what differs from it has not been applied yet.
extern Settings g_settings_applied;

// What the running game was started with, for the overlay's "applies on
// next start" marks.
struct OverlayStart;
extern OverlayStart g_overlay_start;

// Host frames so far; the first host_frame makes it 1.
extern long frame_number;

// What the frame loop keeps between frames for the host input and the
// overlay; the input reader sets fast_forward and overlay_requested too.
struct FrameFlags {
    bool quit_requested;
    bool overlay_requested;
    bool map_shown;
    bool fast_forward;       // while the fast-forward action is held: no sleep
    bool mouse_captured;     // relative mouse mode
    uint32_t mouse_buttons;  // bit n-1 for captured button n
    float mouse_dx, mouse_dy;  // relative motion while captured, for mouse look
};
extern FrameFlags frame_flags;

// The per-user folder (cached) and "<folder>/config.ini" in it.
const char* pref_dir();
const char* config_path();

// Instruction cost for an emulated CPU speed in percent: 300 gives 10.
uint32_t instruction_cost(int32_t cpu_speed);

void runtime_from_settings(const Settings* s, Runtime* rt);
// Hands the gameplay values of a runtime copy to the game's overrides.
void game_tweaks_from_runtime(const Runtime* rt);

// Display aspect of the settings: W/H with widescreen on, else 4/3.
float settings_aspect(const Settings* s);
