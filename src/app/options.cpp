#include "app/options.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_version.h>
#include <SDL3_image/SDL_image.h>
#include <imgui.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "app/version.h"
#include "devices/sio.h"

RunOptions g_run;

static const char usage_text[] =
    "usage: morvek [options]\n"
    "Without options the launcher opens (disc image, settings, controls).\n"
    "Settings given here override config.ini for this run.\n"
    "  --play          start the game directly (no launcher)\n"
    "  --disc PATH     disc image: the .cue file or the folder containing it\n"
    "  --skip-intro    skip the boot loader and intro movies\n"
    "  --language ID   European disc: en, fr, de, it or es\n"
    "  --fullscreen    start in fullscreen\n"
    "  --aspect W:H    display aspect, e.g. 16:9 (default), 16:10, 21:9, 4:3\n"
    "  --scale N       internal resolution multiplier (default 4)\n"
    "  --renderer sw   software renderer\n"
    "  --sharp         nearest-neighbour scaling to the window\n"
    "  --no-vsync      present immediately (may tear, lowest latency)\n"
    "  --show-fps      show the game's frame rate in the window title\n"
    "  --no-pgxp       original integer geometry and affine textures\n"
    "  --gpu-driver API  auto (default), vulkan or direct3d12\n"
    "  --cpu-speed PCT emulated CPU speed in percent (default 300; 100 = original)\n"
    "  --sprint-speed PCT  movement speed while Shift is held (default 190; 100 = off)\n"
    "  --no-infinite-flashlight  the flashlight battery runs down as in the original\n"
    "  --fov DEG       horizontal field of view in degrees, up to 100 (default:\n"
    "                  original, 67 at 16:9 and 53 at 4:3)\n"
    "  --view-distance PCT  how far the 3D scene fades to black, in percent of\n"
    "                  the game's distance, up to 300 (default 100 = original)\n"
    "  --enemy-damage PCT|GROUP=PCT  damage taken from enemies (default 100;\n"
    "                  groups as in config.ini [enemy_damage]; repeatable)\n"
    "  --mouse-sens N  mouse-look sensitivity (default 6)\n"
    "  --original-stick  both sticks through the game's own input path\n"
    "                  (two frames of delay, 38% dead zone)\n"
    "  --save-dir DIR  folder for the memory card images\n"
    "  --version       the program's version and those of its libraries\n"
    "In game, F2 (or Select + Start held on a controller) opens the settings overlay.\n"
    "See README.md for testing and debugging options.\n";

// To standard output (the log file or the console), and also where the
// program was started from when the log went to a file.
static void print_text(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
    log_echo(text, false);
}

void print_usage() {
    print_text(usage_text);
}

static void version_text(char* out, size_t size, const char* name, int v) {
    snprintf(out, size, "%s %d.%d.%d\n", name, SDL_VERSIONNUM_MAJOR(v), SDL_VERSIONNUM_MINOR(v),
             SDL_VERSIONNUM_MICRO(v));
}

// The libraries as linked in, not as compiled against.
void print_version() {
    char text[256], sdl[64], image[64];
    version_text(sdl, sizeof sdl, "SDL", SDL_GetVersion());
    version_text(image, sizeof image, "SDL_image", IMG_Version());
    snprintf(text, sizeof text, "morvek %s\n%s%sDear ImGui %s\n", MORVEK_VERSION, sdl, image, ImGui::GetVersion());
    print_text(text);
}

void options_defaults(RunOptions* run) {
    memset(run, 0, sizeof *run);
    run->frame_limit = -1;
    run->verify_limit = 8;
    run->window_scale = 3.0f;
    run->log_level = LOG_INFO;
    run->fuzz.start = -1;
    run->overlay_frame = -1;
    strcpy(run->overlay_shot, "overlay");
}

static const struct {
    const char* name;
    uint16_t bit;
} press_buttons[] = {
    {"select", PAD_BUTTON_SELECT}, {"start", PAD_BUTTON_START}, {"up", PAD_BUTTON_UP},
    {"right", PAD_BUTTON_RIGHT},   {"down", PAD_BUTTON_DOWN},   {"left", PAD_BUTTON_LEFT},
    {"l2", PAD_BUTTON_L2},         {"r2", PAD_BUTTON_R2},       {"l1", PAD_BUTTON_L1},
    {"r1", PAD_BUTTON_R1},         {"triangle", PAD_BUTTON_TRIANGLE}, {"circle", PAD_BUTTON_CIRCLE},
    {"cross", PAD_BUTTON_CROSS},   {"square", PAD_BUTTON_SQUARE},
};

static void copy_text(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src);
}

// Decimal integer prefix of a frame number, saturating.
static long parse_long(const char* text) {
    return strtol(text, nullptr, 10);
}

struct Parser {
    char* error;
    size_t error_size;

    OptionResult fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vsnprintf(error, error_size, format, args);
        va_end(args);
        return OPTIONS_ERROR;
    }

    // A value that does not fit its field is refused: cut short, a path
    // would name another file.
    OptionResult copy(const char* opt, char* dst, size_t size, const char* value) {
        if (strlen(value) >= size)
            return fail("%s value is longer than %u characters\n", opt, (unsigned)(size - 1));
        copy_text(dst, size, value);
        return OPTIONS_OK;
    }
};

static OptionResult parse_press(Parser& p, const char* value, RunOptions* run) {
    char text[64];
    copy_text(text, sizeof text, value);
    char* fields[3] = {};
    int n = 0;
    for (char* cur = text; n < 3;) {
        fields[n++] = cur;
        char* colon = strchr(cur, ':');
        if (!colon)
            break;
        *colon = 0;
        cur = colon + 1;
    }
    if (n < 2)
        return OPTIONS_OK;
    PressRequest req = {parse_long(fields[0]), n > 2 ? parse_long(fields[2]) : 4, 0, false, false};
    if (strcmp(fields[1], "sprint") == 0)
        req.sprint = true;
    else if (strcmp(fields[1], "map") == 0)
        req.map = true;
    else {
        for (const auto& b : press_buttons)
            if (strcmp(fields[1], b.name) == 0)
                req.buttons = b.bit;
        if (!req.buttons)
            return p.fail("unknown button %s\n", fields[1]);
    }
    if (run->press_count < MAX_PRESSES)
        run->presses[run->press_count++] = req;
    return OPTIONS_OK;
}

// "WAIT" alone or followed by a number.
static bool parse_wait(const char* step, int* count) {
    if (strncmp(step, "WAIT", 4) != 0)
        return false;
    const char* rest = step + 4;
    if (!*rest) {
        *count = 1;
        return true;
    }
    char* end;
    long n = strtol(rest, &end, 10);
    if (end == rest || *end)
        return false;
    *count = (int)n;
    return true;
}

static OptionResult parse_overlay_step(Parser& p, char* step, RunOptions* run, OverlayStep* out) {
    *out = {};
    if (parse_wait(step, &out->count)) {
        out->kind = STEP_WAIT;
    } else if (strcmp(step, "SHOT") == 0) {
        out->kind = STEP_SHOT;
    } else if (strncmp(step, "pad:", 4) == 0) {
        out->kind = STEP_PAD;
        out->count = 3;
        char* names = step + 4;
        if (char* colon = strchr(names, ':')) {
            *colon = 0;
            long n = strtol(colon + 1, nullptr, 10);
            out->count = n > 0 ? (int)(n > 100000 ? 100000 : n) : 1;
        }
        for (char* name = strtok(names, "+"); name; name = strtok(nullptr, "+")) {
            SDL_GamepadButton b = SDL_GetGamepadButtonFromString(name);
            if (b == SDL_GAMEPAD_BUTTON_INVALID)
                return p.fail("unknown controller button '%s' in --overlay-keys\n", name);
            out->buttons |= 1u << b;
        }
        run->overlay_uses_pad = true;
    } else {
        out->kind = STEP_KEY;
        out->scancode = SDL_GetScancodeFromName(step);
        if (out->scancode == SDL_SCANCODE_UNKNOWN)
            return p.fail("unknown key '%s' in --overlay-keys\n", step);
    }
    return OPTIONS_OK;
}

static OptionResult parse_overlay_keys(Parser& p, const char* value, RunOptions* run) {
    const char* colon = strchr(value, ':');
    if (!colon)
        return p.fail("bad --overlay-keys %s (use FRAME:KEY,KEY,...)\n", value);
    run->overlay_frame = parse_long(value);
    run->overlay_step_count = 0;
    char* steps = strdup(colon + 1);
    if (!steps)
        return p.fail("out of memory\n");
    OptionResult result = OPTIONS_OK;
    char* cur = steps;
    while (cur && run->overlay_step_count < MAX_OVERLAY_STEPS) {
        char* comma = strchr(cur, ',');
        if (comma)
            *comma = 0;
        result = parse_overlay_step(p, cur, run, &run->overlay_steps[run->overlay_step_count]);
        if (result != OPTIONS_OK)
            break;
        run->overlay_step_count++;
        cur = comma ? comma + 1 : nullptr;
    }
    free(steps);
    return result;
}

// Decimal from 0 up to high, or "original"; false when out of range.
static bool parse_original(const char* value, int32_t original, int32_t low, int32_t high, int32_t* out) {
    if (strcmp(value, "original") == 0) {
        *out = original;
        return true;
    }
    int32_t n = settings_parse_int(value);
    if (n < low || n > high)
        return false;
    *out = n;
    return true;
}

// "FRAME:PATH" added to a table of requests: ignored without a ':' or when
// the table is full, refused when the path does not fit.
template <typename Request>
static OptionResult add_frame_path(Parser& p, const char* opt, const char* value, Request req, Request* table,
                                   int* count, int capacity) {
    const char* colon = strchr(value, ':');
    if (!colon)
        return OPTIONS_OK;
    req.frame = parse_long(value);
    if (p.copy(opt, req.path, sizeof req.path, colon + 1) != OPTIONS_OK)
        return OPTIONS_ERROR;
    if (*count < capacity)
        table[(*count)++] = req;
    return OPTIONS_OK;
}

static OptionResult parse_shot(Parser& p, const char* opt, const char* value, bool vram, RunOptions* run) {
    ShotRequest req = {};
    req.vram = vram;
    return add_frame_path(p, opt, value, req, run->shots, &run->shot_count, MAX_SHOTS);
}

static OptionResult parse_state(Parser& p, const char* opt, const char* value, bool load, RunOptions* run) {
    FileRequest req = {};
    req.load = load;
    return add_frame_path(p, opt, value, req, run->states, &run->state_count, MAX_STATE_REQUESTS);
}

using OptionHandler = OptionResult (*)(Parser& p, const char* opt, const char* value, Settings* s, RunOptions* run);

// One row per option. The constructor takes name, value and handler, so a
// row without a handler does not compile.
struct Option {
    const char* name;
    bool takes_value;
    OptionHandler handler;
    constexpr Option(const char* n, bool v, OptionHandler h) : name(n), takes_value(v), handler(h) {}
};

#define OPT [](Parser & p, const char* opt, const char* value, Settings* s, RunOptions* run) -> OptionResult
#define UNUSED (void)p, (void)opt, (void)value, (void)s, (void)run

static const Option option_table[] = {
    {"--play", false, OPT { UNUSED; run->play = true; return OPTIONS_OK; }},
    {"--no-launcher", false, OPT { UNUSED; run->play = true; return OPTIONS_OK; }},
    {"--skip-intro", false, OPT { UNUSED; s->skip_intro = true; return OPTIONS_OK; }},
    {"--fullscreen", false, OPT { UNUSED; s->fullscreen = true; return OPTIONS_OK; }},
    {"--sharp", false, OPT { UNUSED; s->smooth = false; return OPTIONS_OK; }},
    {"--no-vsync", false, OPT { UNUSED; s->vsync = false; return OPTIONS_OK; }},
    {"--show-fps", false, OPT { UNUSED; s->show_fps = true; return OPTIONS_OK; }},
    {"--no-pgxp", false, OPT { UNUSED; s->pgxp = false; return OPTIONS_OK; }},
    {"--no-hd-textures", false, OPT { UNUSED; s->hd_textures = false; return OPTIONS_OK; }},
    {"--no-infinite-flashlight", false, OPT { UNUSED; s->infinite_flashlight = false; return OPTIONS_OK; }},
    {"--original-stick", false, OPT { UNUSED; s->responsive_sticks = false; return OPTIONS_OK; }},
    {"--headless", false, OPT { UNUSED; run->headless = true; return OPTIONS_OK; }},
    {"--demo", false, OPT { UNUSED; run->demo = run->play = true; return OPTIONS_OK; }},
    {"--trace-bios", false, OPT { UNUSED; run->trace_bios = true; return OPTIONS_OK; }},
    {"--interpret", false, OPT { UNUSED; run->interpret = true; return OPTIONS_OK; }},

    {"--disc", true, OPT { UNUSED; return p.copy(opt, s->disc, sizeof s->disc, value); }},
    {"--cue", true, OPT { UNUSED; return p.copy(opt, s->disc, sizeof s->disc, value); }},
    {"--language", true, OPT { UNUSED; settings_set_language(s, value); return OPTIONS_OK; }},
    {"--aspect", true, OPT {
         UNUSED;
         int32_t w = 0, h = 0;
         if (!settings_parse_aspect(value, &w, &h))
             return p.fail("bad --aspect %s (use e.g. 16:9)\n", value);
         if ((int64_t)w * 3 == (int64_t)h * 4) {
             s->widescreen = false;
         } else {
             s->widescreen = true;
             s->aspect_w = w;
             s->aspect_h = h;
         }
         return OPTIONS_OK;
     }},
    {"--scale", true, OPT {
         UNUSED;
         s->internal_scale = settings_clamp(settings_parse_int(value), 1, 8);
         return OPTIONS_OK;
     }},
    {"--window-scale", true, OPT {
         UNUSED;
         char* end = nullptr;
         float f = strtof(value, &end);
         if (end == value || *end || std::isnan(f))
             return p.fail("bad --window-scale %s (a number from %g to %g)\n", value, (double)WINDOW_SCALE_MIN,
                           (double)WINDOW_SCALE_MAX);
         run->window_scale = f < WINDOW_SCALE_MIN ? WINDOW_SCALE_MIN : f > WINDOW_SCALE_MAX ? WINDOW_SCALE_MAX : f;
         return OPTIONS_OK;
     }},
    {"--renderer", true, OPT {
         UNUSED;
         run->software_renderer = strcmp(value, "sw") == 0 || strcmp(value, "software") == 0;
         run->renderer_chosen = true;
         return OPTIONS_OK;
     }},
    {"--gpu-driver", true,
     OPT { UNUSED; copy_text(s->gpu_driver, sizeof s->gpu_driver, value); return OPTIONS_OK; }},
    {"--cpu-speed", true, OPT {
         UNUSED;
         s->cpu_speed = settings_clamp(settings_parse_int(value), 50, 800);
         return OPTIONS_OK;
     }},
    {"--sprint-speed", true, OPT {
         UNUSED;
         int32_t pct = settings_parse_int(value);
         s->sprint = pct > 100;
         if (s->sprint)
             s->sprint_speed = pct < 300 ? pct : 300;
         return OPTIONS_OK;
     }},
    {"--fov", true, OPT {
         UNUSED;
         if (!parse_original(value, 0, 0, 100, &s->fov))
             return p.fail("bad --fov %s (degrees up to %d, or original)\n", value, 100);
         return OPTIONS_OK;
     }},
    {"--view-distance", true, OPT {
         UNUSED;
         if (!parse_original(value, 100, 100, 300, &s->view_distance))
             return p.fail("bad --view-distance %s (percent from 100 to %d, or original)\n", value, 300);
         return OPTIONS_OK;
     }},
    {"--enemy-damage", true, OPT {
         UNUSED;
         const char* eq = strchr(value, '=');
         if (!eq) {
             s->damage_all = settings_clamp(settings_parse_int(value), 0, 200);
             return OPTIONS_OK;
         }
         char group[64];
         size_t n = (size_t)(eq - value);
         int g = -1;
         if (n < sizeof group) {
             memcpy(group, value, n);
             group[n] = 0;
             g = settings_group_find(group);
         }
         if (g < 0)
             return p.fail("unknown enemy group in --enemy-damage %s\n", value);
         s->damage_group[g] = settings_clamp(settings_parse_int(eq + 1), 0, 200);
         return OPTIONS_OK;
     }},
    {"--mouse-sens", true, OPT {
         UNUSED;
         float sensitivity = strtof(value, nullptr);
         // Not clamped, but a value without a size would turn the camera by nothing or by infinity.
         if (!std::isfinite(sensitivity))
             return p.fail("bad --mouse-sens %s (a number)\n", value);
         s->sensitivity = sensitivity;
         return OPTIONS_OK;
     }},
    {"--save-dir", true, OPT {
         UNUSED;
         // An empty folder would silently mean the real per-user folder.
         if (!*value)
             return p.fail("--save-dir needs a folder\n");
         return p.copy(opt, run->save_dir, sizeof run->save_dir, value);
     }},
    {"--frames", true, OPT { UNUSED; run->frame_limit = parse_long(value); return OPTIONS_OK; }},
    {"--log", true, OPT { UNUSED; run->log_level = settings_parse_int(value); return OPTIONS_OK; }},
    {"--watch", true, OPT {
         UNUSED;
         char* end;
         run->watch_offset = (uint32_t)strtoul(value, &end, 16) & 0x1FFFFF;
         run->watch_length = *end == ':' ? (uint32_t)strtoul(end + 1, nullptr, 16) : 4;
         return OPTIONS_OK;
     }},
    {"--verify", true, OPT {
         UNUSED;
         if (run->verify_count < MAX_VERIFY)
             run->verify[run->verify_count++] = ((uint32_t)strtoul(value, nullptr, 16) & 0x1FFFFFFF) | 0x80000000;
         return OPTIONS_OK;
     }},  // each module without such a function says so when it starts
    {"--verify-limit", true, OPT { UNUSED; run->verify_limit = parse_long(value); return OPTIONS_OK; }},
    {"--exe", true, OPT { UNUSED; return p.copy(opt, run->exe, sizeof run->exe, value); }},
    {"--texture-memory", true, OPT {
         UNUSED;
         const int32_t mib = settings_parse_int(value);
         if (mib < TEXTURE_MEMORY_MIN || mib > TEXTURE_MEMORY_MAX)
             return p.fail("bad --texture-memory %s (MiB from %d to %d)\n", value, TEXTURE_MEMORY_MIN, TEXTURE_MEMORY_MAX);
         s->texture_memory = mib;
         return OPTIONS_OK;
     }},
    {"--textures", true,
     OPT { UNUSED; return p.copy(opt, run->textures, sizeof run->textures, value); }},
    {"--dump-textures", true,
     OPT { UNUSED; return p.copy(opt, run->dump_textures, sizeof run->dump_textures, value); }},
    {"--wav", true, OPT { UNUSED; return p.copy(opt, run->wav, sizeof run->wav, value); }},
    {"--shot", true, OPT { UNUSED; return parse_shot(p, opt, value, false, run); }},
    {"--vram-shot", true, OPT { UNUSED; return parse_shot(p, opt, value, true, run); }},
    {"--record", true, OPT {
         UNUSED;
         long start = 0, count = 0, step = 0;
         int prefix = -1;
         if (sscanf(value, "%ld:%ld:%ld:%n", &start, &count, &step, &prefix) < 3 || prefix < 0 || step < 1)
             return p.fail("bad --record %s (use START:COUNT:STEP:PREFIX)\n", value);
         run->record.start = start;
         run->record.count = count;
         run->record.step = step;
         return p.copy(opt, run->record.prefix, sizeof run->record.prefix, value + prefix);
     }},
    {"--dump-ram", true, OPT {
         UNUSED;
         return add_frame_path(p, opt, value, FileRequest{}, run->dumps, &run->dump_count, MAX_DUMPS);
     }},
    {"--save-state", true, OPT { UNUSED; return parse_state(p, opt, value, false, run); }},
    {"--load-state", true, OPT { UNUSED; return parse_state(p, opt, value, true, run); }},
    {"--poke", true, OPT {
         UNUSED;
         PokeRequest req = {0, 0, 0, 4};
         int n = sscanf(value, "%ld:%x:%x:%d", &req.frame, &req.address, &req.value, &req.size);
         if (n < 3 || (req.size != 1 && req.size != 2 && req.size != 4))
             return p.fail("bad --poke %s (use FRAME:ADDR:VALUE[:SIZE])\n", value);
         if (run->poke_count < MAX_POKES)
             run->pokes[run->poke_count++] = req;
         return OPTIONS_OK;
     }},
    {"--press", true, OPT { UNUSED; return parse_press(p, value, run); }},
    {"--mouse", true, OPT {
         UNUSED;
         MouseRequest req = {};
         if (sscanf(value, "%ld:%ld:%d:%d", &req.frame, &req.count, &req.dx, &req.dy) == 4 &&
             run->mouse_count < MAX_MOUSE_MOVES)
             run->mouse[run->mouse_count++] = req;
         return OPTIONS_OK;
     }},
    {"--stick", true, OPT {
         UNUSED;
         long frame = 0, count = 0;
         int v[4] = {};
         if (sscanf(value, "%ld:%ld:%d:%d:%d:%d", &frame, &count, &v[0], &v[1], &v[2], &v[3]) == 6 &&
             run->stick_count < MAX_STICKS)
             run->sticks[run->stick_count++] = {frame, count, (uint8_t)v[0], (uint8_t)v[1], (uint8_t)v[2],
                                                (uint8_t)v[3]};
         return OPTIONS_OK;
     }},
    {"--fuzz", true, OPT {
         UNUSED;
         long start = 0;
         unsigned seed = 0;
         int flag = 0;
         if (sscanf(value, "%ld:%u:%d", &start, &seed, &flag) >= 1)
             run->fuzz = {start, seed, flag};
         return OPTIONS_OK;
     }},
    {"--launcher-shot", true, OPT {
         UNUSED;
         return p.copy(opt, run->launcher_shot, sizeof run->launcher_shot, value);
     }},
    {"--launcher-page", true, OPT {
         UNUSED;
         return p.copy(opt, run->launcher_page, sizeof run->launcher_page, value);
     }},
    {"--launcher-keys", true, OPT {
         UNUSED;
         return p.copy(opt, run->launcher_keys, sizeof run->launcher_keys, value);
     }},
    {"--overlay-keys", true, OPT { UNUSED; return parse_overlay_keys(p, value, run); }},
    {"--overlay-shot", true, OPT {
         UNUSED;
         return p.copy(opt, run->overlay_shot, sizeof run->overlay_shot, value);
     }},
};

#undef UNUSED
#undef OPT

static const Option* find_option(const char* name) {
    for (const Option& o : option_table)
        if (strcmp(name, o.name) == 0)
            return &o;
    return nullptr;
}

OptionResult options_parse(int argc, char** argv, Settings* settings, RunOptions* run, char* error,
                           size_t error_size) {
    Parser p = {error, error_size};
    if (error_size)
        error[0] = 0;
    for (int i = 1; i < argc; i++) {
        const char* opt = argv[i];
        if (strcmp(opt, "--help") == 0 || strcmp(opt, "-h") == 0)
            return OPTIONS_HELP;
        if (strcmp(opt, "--version") == 0)
            return OPTIONS_VERSION;
        const Option* option = find_option(opt);
        if (!option || (option->takes_value && i + 1 >= argc))
            return p.fail("unknown option %s\n", opt);
        const char* value = option->takes_value ? argv[++i] : nullptr;
        if (option->handler(p, opt, value, settings, run) != OPTIONS_OK)
            return OPTIONS_ERROR;
    }
    return OPTIONS_OK;
}

void parse_options(int argc, char** argv) {
    char error[1200];
    switch (options_parse(argc, argv, &g_settings, &g_run, error, sizeof error)) {
    case OPTIONS_HELP:
        print_usage();
        exit(0);
    case OPTIONS_VERSION:
        print_version();
        exit(0);
    case OPTIONS_ERROR:
        fputs(error, stderr);
        fflush(stderr);
        log_echo(error, true);
        exit(1);
    case OPTIONS_OK:
        break;
    }
    log_verbosity = g_run.log_level;
    log_watch_offset = g_run.watch_offset;
    log_watch_length = g_run.watch_length;
}
