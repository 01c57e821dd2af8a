#include "app/live_settings.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "app/budget.h"
#include "app/host.h"
#include "app/log.h"
#include "app/options.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "core/pgxp.h"
#include "game/widescreen.h"
#include "render/present.h"

static const char* on_off(bool b) {
    return b ? "on" : "off";
}

static bool damage_changed(const Settings* a, const Settings* b) {
    return a->damage_all != b->damage_all || memcmp(a->damage_group, b->damage_group, sizeof a->damage_group) != 0;
}

static bool sticks_changed(const Settings* a, const Settings* b) {
    return a->responsive_sticks != b->responsive_sticks || a->stick_speed != b->stick_speed ||
           a->stick_dead_zone != b->stick_dead_zone || a->stick_curve != b->stick_curve;
}

int live_settings_changes(const Settings* b, const Settings* s, bool software, char lines[][LIVE_SETTING_LINE], int max) {
    int n = 0;
    auto line = [&](const char* format, auto... args) {
        if (n < max)
            snprintf(lines[n++], LIVE_SETTING_LINE, format, args...);
    };
    if (b->pgxp != s->pgxp)
        line("precision geometry %s", on_off(s->pgxp && !software));
    if (b->widescreen != s->widescreen || b->aspect_w != s->aspect_w || b->aspect_h != s->aspect_h) {
        if (s->widescreen)
            line("widescreen %d:%d", s->aspect_w, s->aspect_h);
        else
            line("widescreen off (4:3)");
    }
    if (b->smooth != s->smooth)
        line("smooth scaling %s", on_off(s->smooth));
    if (b->fullscreen != s->fullscreen)
        line("fullscreen %s", on_off(s->fullscreen));
    if (b->show_fps != s->show_fps)
        line("frame rate display %s", on_off(s->show_fps));
    if (b->sprint != s->sprint || b->sprint_speed != s->sprint_speed)
        line("sprint speed %d%%", s->sprint ? s->sprint_speed : 100);
    if (b->hd_textures != s->hd_textures)
        line("HD textures %s", on_off(s->hd_textures));
    if (b->infinite_flashlight != s->infinite_flashlight)
        line("infinite flashlight %s", on_off(s->infinite_flashlight));
    if (b->fov != s->fov)
        line("field of view %d", s->fov);
    if (b->view_distance != s->view_distance)
        line("view distance %d%%", s->view_distance);
    if (damage_changed(b, s)) {
        char text[256];
        int len = snprintf(text, sizeof text, "all %d%%", s->damage_all);
        for (int g = 0; g < ENEMY_GROUP_COUNT; g++) {
            char part[64];
            int k = snprintf(part, sizeof part, ", %s %d%%", enemy_group_keys[g], s->damage_group[g]);
            // The text stays under 256 bytes: a part that does not fit ends it.
            if (len + k >= (int)sizeof text)
                break;
            memcpy(text + len, part, (size_t)k + 1);
            len += k;
        }
        line("enemy damage: %s", text);
    }
    if (b->cpu_speed != s->cpu_speed)
        line("emulated CPU speed %d%%", s->cpu_speed);
    if (b->mouse_look != s->mouse_look || b->sensitivity != s->sensitivity)
        line("mouse look %s, sensitivity %.1f", on_off(s->mouse_look), (double)s->sensitivity);
    if (sticks_changed(b, s)) {
        int curve = s->stick_curve >= 0 && s->stick_curve <= 2 ? s->stick_curve : STICK_SMOOTH;
        line("sticks: %s, dead zone %d%%; camera stick speed %d%%, curve %s",
             s->responsive_sticks ? "responsive" : "original", s->stick_dead_zone, s->stick_speed,
             stick_curve_names[curve]);
    }
    if (memcmp(b->keys, s->keys, sizeof s->keys) != 0 || memcmp(b->pad, s->pad, sizeof s->pad) != 0)
        line("bindings changed");
    return n;
}

void live_settings_apply(const Settings* s, Settings* applied) {
    bool software = g_run.software_renderer;
    char lines[LIVE_SETTING_LINES][LIVE_SETTING_LINE];
    int n = live_settings_changes(applied, s, software, lines, LIVE_SETTING_LINES);
    if (n == 0) {
        *applied = *s;
        return;
    }
    Runtime before = g_runtime;
    runtime_from_settings(s, &g_runtime);
    // Only these follow the overlay; the rest waits for the next start.
    g_runtime.internal_scale = before.internal_scale;
    g_runtime.vsync = before.vsync;
    g_runtime.language_index = before.language_index;
    pgxp_set_active(g_runtime.pgxp_wanted && !software);
    if (!software && g_runtime.aspect != before.aspect)
        widescreen_set_aspect(g_runtime.aspect);
    set_smooth(g_runtime.smooth);
    if (applied->fullscreen != s->fullscreen && g_host.window)
        SDL_SetWindowFullscreen(g_host.window, s->fullscreen);
    if (applied->show_fps && !s->show_fps && g_host.window)
        SDL_SetWindowTitle(g_host.window, "Vantorix");
    widescreen_set_view(g_runtime.fov, g_runtime.view_distance);
    if (g_runtime.cpu_speed != before.cpu_speed)
        budget_reset(g_runtime.instruction_cost);
    for (int i = 0; i < n; i++)
        log_message(LOG_INFO, "overlay", "%s", lines[i]);
    *applied = *s;
}
