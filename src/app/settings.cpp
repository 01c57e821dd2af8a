#include "app/settings.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL3/SDL_stdinc.h>

#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "game/region.h"

Settings g_settings;
Settings g_settings_loaded;

const char* const enemy_group_keys[ENEMY_GROUP_COUNT] = {
    "morvek_warriors", "skrills", "vexlings", "queen", "newborn", "marines", "sentry_tank", "acid_blood",
};

const char* const stick_curve_names[3] = {"linear", "smooth", "precise"};

void settings_defaults(Settings* s) {
    memset(s, 0, sizeof *s);
    s->widescreen = true;
    s->aspect_w = 16;
    s->aspect_h = 9;
    s->fov = 0;
    s->view_distance = 100;
    s->internal_scale = 4;
    s->pgxp = true;
    s->hd_textures = true;
    s->texture_memory = TEXTURE_MEMORY_DEFAULT;
    s->vsync = true;
    s->smooth = true;
    strcpy(s->gpu_driver, "auto");
    s->sprint = true;
    s->sprint_speed = 190;
    s->infinite_flashlight = true;
    s->quick_save = true;
    s->cpu_speed = 300;
    s->damage_all = 100;
    for (int32_t& d : s->damage_group)
        d = 100;
    s->mouse_look = true;
    s->sensitivity = 6.0f;
    s->responsive_sticks = true;
    s->stick_speed = 150;
    s->stick_dead_zone = 10;
    s->stick_curve = STICK_SMOOTH;
    for (int i = 0; i < ACTION_COUNT; i++) {
        s->keys[i][0] = actions[i].default_keys[0];
        s->keys[i][1] = actions[i].default_keys[1];
        s->pad[i] = actions[i].default_pad;
    }
}

int32_t settings_parse_int(const char* text) {
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

int32_t settings_clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

void settings_set_language(Settings* s, const char* code) {
    if (language_index(code) >= 0) {
        for (int i = 0; i < 2; i++)
            s->language[i] = (char)tolower((unsigned char)code[i]);
        s->language[2] = 0;
    } else {
        s->language[0] = 0;
    }
}

int settings_group_find(const char* key) {
    for (int i = 0; i < ENEMY_GROUP_COUNT; i++)
        if (strcmp(key, enemy_group_keys[i]) == 0)
            return i;
    return -1;
}

static bool parse_aspect_term(const char* text, const char** end, long long* out) {
    if (!isdigit((unsigned char)*text))
        return false;
    errno = 0;
    char* stop = nullptr;
    *out = strtoll(text, &stop, 10);  // saturates on overflow, which the clamp below handles
    *end = stop;
    return *out >= 1;
}

static long long gcd(long long a, long long b) {
    while (b) {
        long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool settings_parse_aspect(const char* text, int32_t* w, int32_t* h) {
    long long a = 0, b = 0;
    const char* p = text;
    while (isspace((unsigned char)*p))
        p++;
    if (!parse_aspect_term(p, &p, &a) || *p != ':' || !parse_aspect_term(p + 1, &p, &b))
        return false;
    while (isspace((unsigned char)*p))
        p++;
    if (*p)
        return false;
    if ((double)a > 4.0 * (double)b) {  // in double: 4 * b could overflow
        a = 4, b = 1;
    } else if (a < b) {
        a = b = 1;
    } else if (a > ASPECT_TERM_MAX) {
        // Kept as written otherwise: the launcher knows 21:9, not 7:3.
        long long g = gcd(a, b);
        a /= g, b /= g;
        if (a > ASPECT_TERM_MAX) {
            // Here a >= b, so the wider term becomes the limit.
            b = llround((double)b * ASPECT_TERM_MAX / (double)a);
            a = ASPECT_TERM_MAX;
            if (b < 1)
                b = 1;
            g = gcd(a, b);
            a /= g, b /= g;
        }
    }
    *w = (int32_t)a;
    *h = (int32_t)b;
    return true;
}

static bool parse_bool(const char* v) {
    return SDL_strcasecmp(v, "true") == 0 || SDL_strcasecmp(v, "on") == 0 || SDL_strcasecmp(v, "yes") == 0 ||
           strcmp(v, "1") == 0;
}

static void copy_text(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src);
}

// "original" or a number clamped to the range.
static int32_t parse_original(const char* v, int32_t original, int32_t low, int32_t high) {
    if (strcmp(v, "original") == 0)
        return original;
    return settings_clamp(settings_parse_int(v), low, high);
}

static void apply_game(Settings* s, const char* key, const char* v) {
    if (strcmp(key, "disc") == 0)
        copy_text(s->disc, sizeof s->disc, v);
    else if (strcmp(key, "skip_intro") == 0)
        s->skip_intro = parse_bool(v);
    else if (strcmp(key, "language") == 0)
        settings_set_language(s, v);
}

static void apply_video(Settings* s, const char* key, const char* v) {
    bool* flag = nullptr;
    if (strcmp(key, "widescreen") == 0)
        flag = &s->widescreen;
    else if (strcmp(key, "aspect") == 0) {
        int32_t w = 0, h = 0;
        if (settings_parse_aspect(v, &w, &h)) {
            s->aspect_w = w;
            s->aspect_h = h;
        }
    } else if (strcmp(key, "internal_scale") == 0)
        s->internal_scale = settings_clamp(settings_parse_int(v), 1, 8);
    else if (strcmp(key, "pgxp") == 0)
        flag = &s->pgxp;
    else if (strcmp(key, "hd_textures") == 0)
        flag = &s->hd_textures;
    else if (strcmp(key, "texture_memory") == 0)
        s->texture_memory = settings_clamp(settings_parse_int(v), TEXTURE_MEMORY_MIN, TEXTURE_MEMORY_MAX);
    else if (strcmp(key, "vsync") == 0)
        flag = &s->vsync;
    else if (strcmp(key, "smooth") == 0)
        flag = &s->smooth;
    else if (strcmp(key, "fullscreen") == 0)
        flag = &s->fullscreen;
    else if (strcmp(key, "show_fps") == 0)
        flag = &s->show_fps;
    else if (strcmp(key, "fov") == 0)
        s->fov = parse_original(v, 0, 0, 100);
    else if (strcmp(key, "view_distance") == 0)
        s->view_distance = parse_original(v, 100, 100, 300);
    else if (strcmp(key, "gpu_driver") == 0) {
        if (strcmp(v, "auto") == 0 || strcmp(v, "vulkan") == 0 || strcmp(v, "direct3d12") == 0)
            copy_text(s->gpu_driver, sizeof s->gpu_driver, v);
    }
    if (flag)
        *flag = parse_bool(v);
}

static void apply_gameplay(Settings* s, const char* key, const char* v) {
    if (strcmp(key, "sprint") == 0)
        s->sprint = parse_bool(v);
    else if (strcmp(key, "sprint_speed") == 0)
        s->sprint_speed = settings_clamp(settings_parse_int(v), 100, 300);
    else if (strcmp(key, "infinite_flashlight") == 0)
        s->infinite_flashlight = parse_bool(v);
    else if (strcmp(key, "quick_save") == 0)
        s->quick_save = parse_bool(v);
    else if (strcmp(key, "cpu_speed") == 0)
        s->cpu_speed = settings_clamp(settings_parse_int(v), 50, 800);
}

static void apply_enemy_damage(Settings* s, const char* key, const char* v) {
    int32_t pct = settings_clamp(settings_parse_int(v), 0, 200);
    if (strcmp(key, "all") == 0)
        s->damage_all = pct;
    else if (int g = settings_group_find(key); g >= 0)
        s->damage_group[g] = pct;
}

static void apply_mouse(Settings* s, const char* key, const char* v) {
    if (strcmp(key, "mouse_look") == 0)
        s->mouse_look = parse_bool(v);
    else if (strcmp(key, "sensitivity") == 0) {
        // A value that is not a finite number keeps what was there.
        float f = strtof(v, nullptr);
        if (std::isfinite(f))
            s->sensitivity = f;
    }
}

static void apply_camera(Settings* s, const char* key, const char* v) {
    if (strcmp(key, "responsive_sticks") == 0 || strcmp(key, "responsive_stick") == 0)
        s->responsive_sticks = parse_bool(v);
    else if (strcmp(key, "stick_speed") == 0)
        s->stick_speed = settings_clamp(settings_parse_int(v), 50, 300);
    else if (strcmp(key, "stick_dead_zone") == 0)
        s->stick_dead_zone = settings_clamp(settings_parse_int(v), 0, 40);
    else if (strcmp(key, "stick_curve") == 0) {
        for (int i = 0; i < 3; i++)
            if (strcmp(v, stick_curve_names[i]) == 0)
                s->stick_curve = i;
    }
}

static void apply_keyboard(Settings* s, const char* key, const char* v) {
    char action[64];
    copy_text(action, sizeof action, key);
    const char* suffix = "";
    if (char* dot = strchr(action, '.')) {
        *dot = 0;
        suffix = key + (dot - action) + 1;
    }
    int a = action_find(action);
    if (a < 0)
        return;
    s->keys[a][suffix[0] == '2' ? 1 : 0] = key_code_from_name(v);
}

static void apply_controller(Settings* s, const char* key, const char* v) {
    int a = action_find(key);
    if (a < STICK_ACTION_COUNT)
        return;
    s->pad[a] = pad_code_from_name(v);
}

static char* trim(char* text) {
    while (isspace((unsigned char)*text))
        text++;
    char* end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1]))
        *--end = 0;
    return text;
}

constexpr uint64_t SETTINGS_FILE_LIMIT = 64ull << 20;

bool settings_load(Settings* s, const char* path) {
    // Only a regular file of sane size: a device or FIFO would never end.
    FILE* f = file_open_regular(path, "r", SETTINGS_FILE_LIMIT);
    if (!f) {
        if (file_kind(path) != FILE_MISSING)
            log_message(LOG_WARN, "main", "%s is not a settings file (not a regular file, or over 64 MiB); defaults used",
                        path);
        return false;
    }
    static const struct {
        const char* name;
        void (*apply)(Settings*, const char*, const char*);
    } sections[] = {
        {"game", apply_game},         {"video", apply_video},   {"gameplay", apply_gameplay},
        {"enemy_damage", apply_enemy_damage}, {"mouse", apply_mouse}, {"camera", apply_camera},
        {"keyboard", apply_keyboard}, {"controller", apply_controller},
    };
    void (*apply)(Settings*, const char*, const char*) = nullptr;
    char buffer[1300];
    while (text_read_line(f, buffer, sizeof buffer)) {
        char* line = trim(buffer);
        if (!*line || *line == '#' || *line == ';')
            continue;
        if (*line == '[') {
            char name[32];
            size_t n = strcspn(line + 1, "]");
            if (n > sizeof name - 1)
                n = sizeof name - 1;
            memcpy(name, line + 1, n);
            name[n] = 0;
            apply = nullptr;
            for (const auto& sec : sections)
                if (strcmp(name, sec.name) == 0)
                    apply = sec.apply;
            continue;
        }
        char* eq = strchr(line, '=');
        if (!eq || !apply)
            continue;
        *eq = 0;
        apply(s, trim(line), trim(eq + 1));
    }
    fclose(f);
    if (!(s->sensitivity >= 0.5f))
        s->sensitivity = 0.5f;
    if (s->sensitivity > 30.0f)
        s->sensitivity = 30.0f;
    return true;
}

static const char* yes_no(bool b) {
    return b ? "true" : "false";
}

__attribute__((format(printf, 2, 3))) static void appendf(std::string& out, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    if ((size_t)n < sizeof buffer) {
        out.append(buffer, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), (size_t)n);
}

static void write_key(std::string& f, const char* action, const char* suffix, int32_t code) {
    char name[64];
    key_name(code, name, sizeof name);
    appendf(f, "%s%s = %s\n", action, suffix, name[0] ? name : "none");
}

// The file is written whole beside the old one and then takes its place: a
// full disk or a crash never leaves a half-written config.ini.
bool settings_save(const Settings* s, const char* path) {
    std::string f;
    appendf(f, "# Vantorix native port settings (written by the launcher)\n\n");
    appendf(f, "[game]\ndisc = %s\nskip_intro = %s\n", s->disc, yes_no(s->skip_intro));
    appendf(f, "# European disc: en, fr, de, it or es (ask = the game's language screen)\n");
    appendf(f, "language = %s\n\n", s->language[0] ? s->language : "ask");
    char fov[16];
    if (s->fov < 1)
        strcpy(fov, "original");
    else
        snprintf(fov, sizeof fov, "%d", s->fov);
    appendf(f,
            "[video]\nwidescreen = %s\naspect = %d:%d\nfov = %s\nview_distance = %d\ninternal_scale = %d\n"
            "pgxp = %s\nhd_textures = %s\ntexture_memory = %d\nvsync = %s\nsmooth = %s\nfullscreen = %s\n"
            "show_fps = %s\ngpu_driver = %s\n\n",
            yes_no(s->widescreen), s->aspect_w, s->aspect_h, fov, s->view_distance, s->internal_scale,
            yes_no(s->pgxp), yes_no(s->hd_textures), s->texture_memory, yes_no(s->vsync), yes_no(s->smooth), yes_no(s->fullscreen),
            yes_no(s->show_fps), s->gpu_driver);
    appendf(f, "[gameplay]\nsprint = %s\nsprint_speed = %d\ninfinite_flashlight = %s\nquick_save = %s\n"
               "cpu_speed = %d\n\n",
            yes_no(s->sprint), s->sprint_speed, yes_no(s->infinite_flashlight), yes_no(s->quick_save), s->cpu_speed);
    appendf(f, "# damage the player takes, percent of the original (all x group)\n[enemy_damage]\nall = %d\n",
            s->damage_all);
    for (int g = 0; g < ENEMY_GROUP_COUNT; g++)
        appendf(f, "%s = %d\n", enemy_group_keys[g], s->damage_group[g]);
    appendf(f, "\n");
    appendf(f, "[mouse]\nmouse_look = %s\nsensitivity = %.2f\n\n", yes_no(s->mouse_look), (double)s->sensitivity);
    int curve = s->stick_curve >= 0 && s->stick_curve <= 2 ? s->stick_curve : STICK_SMOOTH;
    appendf(f, "[camera]\nresponsive_sticks = %s\nstick_speed = %d\nstick_dead_zone = %d\nstick_curve = %s\n\n",
            yes_no(s->responsive_sticks), s->stick_speed, s->stick_dead_zone, stick_curve_names[curve]);
    appendf(f, "[keyboard]\n");
    for (int a = 0; a < ACTION_COUNT; a++) {
        write_key(f, actions[a].key, "", s->keys[a][0]);
        write_key(f, actions[a].key, ".2", s->keys[a][1]);
    }
    appendf(f, "\n[controller]\n");
    for (int a = STICK_ACTION_COUNT; a < ACTION_COUNT; a++)
        appendf(f, "%s = %s\n", actions[a].key, pad_code_name(s->pad[a]));
    return file_write_atomic(path, f.data(), f.size());
}
