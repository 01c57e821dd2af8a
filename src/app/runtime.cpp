#include "app/runtime.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdio>
#include <cstring>

#include "app/options.h"
#include "game/overrides.h"
#include "game/region.h"

long frame_number;
FrameFlags frame_flags;
Runtime g_runtime;
uint64_t g_frame_period_ns = DEFAULT_FRAME_PERIOD_NS;
Settings g_settings_applied;

const char* pref_dir() {
    static char dir[1024];
    if (dir[0])
        return dir;
    if (g_run.save_dir[0]) {
        snprintf(dir, sizeof dir, "%s", g_run.save_dir);
        return dir;
    }
    if (char* path = SDL_GetPrefPath("VantorixPort", "Vantorix")) {
        snprintf(dir, sizeof dir, "%s", path);
        SDL_free(path);
        size_t n = strlen(dir);
        if (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\'))
            dir[n - 1] = 0;
    }
    if (!dir[0])
        snprintf(dir, sizeof dir, "saves");
    return dir;
}

const char* config_path() {
    static char path[1100];
    if (!path[0])
        snprintf(path, sizeof path, "%s/config.ini", pref_dir());
    return path;
}

uint32_t instruction_cost(int32_t cpu_speed) {
    uint32_t cost = 3200u / (uint32_t)(cpu_speed > 50 ? cpu_speed : 50);
    return cost ? cost : 1;
}

float settings_aspect(const Settings* s) {
    return s->widescreen ? (float)s->aspect_w / (float)s->aspect_h : 4.0f / 3.0f;
}

// The gameplay values the game's overrides apply.
void game_tweaks_from_runtime(const Runtime* rt) {
    GameTweaks& t = game_tweaks;
    t.sprint_speed = rt->sprint_speed;
    t.infinite_flashlight = rt->infinite_flashlight;
    t.damage_all = rt->damage_all;
    memcpy(t.damage_group, rt->damage_group, sizeof t.damage_group);
    t.responsive_sticks = rt->responsive_sticks;
    t.stick_speed = rt->stick_speed;
    t.stick_dead_zone = rt->stick_dead_zone;
    t.stick_exponent = rt->stick_curve_exponent;
}

void runtime_from_settings(const Settings* s, Runtime* rt) {
    static const float curve_exponents[3] = {1.0f, 1.5f, 2.2f};
    rt->aspect = settings_aspect(s);
    rt->internal_scale = s->internal_scale;
    rt->sensitivity = s->sensitivity;
    rt->pgxp_wanted = s->pgxp;
    rt->smooth = s->smooth;
    rt->vsync = s->vsync;
    rt->show_fps = s->show_fps;
    rt->sprint_speed = s->sprint ? s->sprint_speed : 100;
    rt->infinite_flashlight = s->infinite_flashlight;
    rt->fov = s->fov;
    rt->view_distance = s->view_distance;
    rt->cpu_speed = s->cpu_speed;
    rt->damage_all = s->damage_all;
    memcpy(rt->damage_group, s->damage_group, sizeof rt->damage_group);
    rt->responsive_sticks = s->responsive_sticks;
    rt->stick_speed = s->stick_speed;
    rt->stick_dead_zone = s->stick_dead_zone;
    rt->stick_curve_exponent = curve_exponents[s->stick_curve >= 0 && s->stick_curve <= 2 ? s->stick_curve : 1];
    rt->hd_textures = s->hd_textures;
    rt->language_index = language_index(s->language);
    rt->instruction_cost = instruction_cost(s->cpu_speed);
}
