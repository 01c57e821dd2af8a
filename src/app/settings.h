#pragma once
#include <cstdint>

#include "app/bindings.h"

constexpr int ENEMY_GROUP_COUNT = 8;
extern const char* const enemy_group_keys[ENEMY_GROUP_COUNT];

enum StickCurve { STICK_LINEAR = 0, STICK_SMOOTH = 1, STICK_PRECISE = 2 };
extern const char* const stick_curve_names[3];

// Every user choice. Defaults, then config.ini, then the command line.
struct Settings {
    char disc[1024];
    bool skip_intro;
    char language[4];
    bool widescreen;
    int32_t aspect_w, aspect_h;
    int32_t fov;
    int32_t view_distance;
    int32_t internal_scale;
    bool pgxp;
    bool hd_textures;
    int32_t texture_memory;  // MiB the decoded replacement images may hold together
    bool vsync;
    bool smooth;
    bool fullscreen;
    bool show_fps;
    char gpu_driver[16];
    bool sprint;
    int32_t sprint_speed;
    bool infinite_flashlight;
    bool quick_save;
    int32_t cpu_speed;
    int32_t damage_all;
    int32_t damage_group[ENEMY_GROUP_COUNT];
    bool mouse_look;
    float sensitivity;
    bool responsive_sticks;
    int32_t stick_speed;
    int32_t stick_dead_zone;
    int32_t stick_curve;
    int32_t keys[ACTION_COUNT][2];
    int32_t pad[ACTION_COUNT];
};

// The record in use, and the snapshot taken right after config.ini was read:
// the UI saves the snapshot, so one-run command-line overrides never reach
// the file.
extern Settings g_settings;
extern Settings g_settings_loaded;

// texture_memory's default and range, in MiB.
constexpr int32_t TEXTURE_MEMORY_DEFAULT = 512, TEXTURE_MEMORY_MIN = 16, TEXTURE_MEMORY_MAX = 16384;

void settings_defaults(Settings* s);
bool settings_load(Settings* s, const char* path);
bool settings_save(const Settings* s, const char* path);

// Shared with the command line: the language of the European disc (kept in
// lower case; anything but en, fr, de, it, es leaves it empty), and decimal
// integer prefixes that saturate instead of overflowing.
void settings_set_language(Settings* s, const char* code);
int32_t settings_parse_int(const char* text);
int32_t settings_clamp(int32_t value, int32_t low, int32_t high);
int settings_group_find(const char* key);

// Display aspect "W:H", for config.ini and --aspect: false unless both terms
// are whole numbers of at least 1. A shape narrower than 1:1 or wider than
// 4:1 is held at that end, and terms above ASPECT_TERM_MAX are brought down
// to the nearest ratio that fits, so the picture arithmetic stays in range.
constexpr int32_t ASPECT_TERM_MAX = 1000;
bool settings_parse_aspect(const char* text, int32_t* w, int32_t* h);
