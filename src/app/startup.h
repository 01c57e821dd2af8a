#pragma once
#include <cstdint>

#include "app/settings.h"

struct SDL_Window;
struct SDL_AudioStream;
struct SDL_Gamepad;
struct SDL_GPUDevice;

// Platform handles held for the whole run; each may be absent.
struct Host {
    SDL_Window* window;          // absent in headless runs
    SDL_AudioStream* audio;      // absent without a playback device
    SDL_Gamepad* gamepad;
    uint32_t virtual_pad;        // joystick id of the scripted test controller, 0 when none
    SDL_GPUDevice* gpu;
};
extern Host g_host;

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

// The per-user folder (cached) and "<folder>/config.ini" in it.
const char* pref_dir();
const char* config_path();

// Instruction cost for an emulated CPU speed in percent: 300 gives 10.
uint32_t instruction_cost(int32_t cpu_speed);

void runtime_from_settings(const Settings* s, Runtime* rt);

// Display aspect of the settings: W/H with widescreen on, else 4/3.
float settings_aspect(const Settings* s);

// Looks at --headless and --save-dir only, before the log is open.
// False when the save folder is longer than the program can hold.
bool startup_prescan(int argc, char** argv);

// The whole start-up; returns the process exit code.
int app_main(int argc, char** argv);
