#include "app/startup.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/audio.h"
#include "app/frame.h"
#include "app/input.h"
#include "app/log.h"
#include "app/options.h"
#include "app/platform.h"
#include "app/text.h"
#include "bios/bios.h"
#include "bios/card.h"
#include "bios/boot.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "core/verify.h"
#include "devices/gpu.h"
#include "devices/spu.h"
#include "devices/raster.h"
#include "disc/disc.h"
#include "disc/iso.h"
#include "game/overrides.h"
#include "game/region.h"
#include "game/release.h"
#include "game/widescreen.h"
#include "render/device.h"
#include "render/hardware.h"
#include "render/dump.h"
#include "render/replace.h"
#include "state/machine.h"
#include "state/quick.h"
#include "ui/ui.h"

Host g_host;
bool startup_prescan(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--headless") == 0) {
            g_run.headless = true;
        } else if (strcmp(argv[i], "--save-dir") == 0 && i + 1 < argc) {
            const char* dir = argv[++i];
            if (!*dir) {
                fprintf(stderr, "--save-dir needs a folder\n");
                return false;
            }
            // A cut-off path would put the player's files somewhere else.
            if (strlen(dir) >= sizeof g_run.save_dir) {
                fprintf(stderr, "--save-dir path is too long (at most %zu characters)\n", sizeof g_run.save_dir - 1);
                return false;
            }
            snprintf(g_run.save_dir, sizeof g_run.save_dir, "%s", dir);
        }
    }
    return true;
}

// A fatal error in a windowed run is shown in a message box: the log file
// is not where the player looks.
static void show_fatal(const char* message) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vantorix", message, g_host.window);
}

static void show_notice(const char* message) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Vantorix", message, g_host.window);
}

// Saves would fail all run long: the player hears of it at start.
static void check_save_folder() {
    char probe[1200];
    snprintf(probe, sizeof probe, "%s/.write-test", pref_dir());
    FILE* f = fopen(probe, "wb");
    bool ok = f && fputc('x', f) != EOF;
    ok = f && fclose(f) == 0 && ok;
    remove(probe);
    if (ok)
        return;
    fprintf(stderr, "The save folder %s cannot be written: memory card saves will fail.\n", pref_dir());
    player_notice("main", "The save folder %s cannot be written: memory card saves will fail.", pref_dir());
}

static void sdl_log_output(void* userdata, int category, SDL_LogPriority priority, const char* message) {
    sdl_log_hook(userdata, category, (int)priority, message);
}

// Window size in whole pixels, kept in a range the platform accepts even for
// odd --window-scale values.
static int window_extent(double size) {
    if (!(size >= 1.0))
        return 1;
    return size > 16384.0 ? 16384 : (int)size;
}

// A driver asked for by name that this build's SDL lacks (the Windows build
// has no Direct3D 12 back end) is said so at start-up, not left to fail
// obscurely when the device is made.
static void check_gpu_driver(const char* name) {
    if (strcmp(name, "auto") == 0)
        return;
    for (int i = 0; i < SDL_GetNumGPUDrivers(); i++)
        if (strcmp(SDL_GetGPUDriver(i), name) == 0)
            return;
    log_message(LOG_WARN, "render", "%s not available in this build", name);
}

// Shrinks a window's size, keeping its shape, to what the primary display
// can show; left alone when the display cannot say.
static void fit_to_display(double* width, double* height) {
    SDL_Rect usable;
    if (!SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable) || usable.w < 1 || usable.h < 1)
        return;
    // Within half a pixel counts as fitting: 16:9 in float is not exact.
    if (*width <= usable.w + 0.5 && *height <= usable.h + 0.5)
        return;
    double fit = fmin((double)usable.w / *width, (double)usable.h / *height);
    *width = fmin(floor(*width * fit + 0.5), (double)usable.w);
    *height = fmin(floor(*height * fit + 0.5), (double)usable.h);
}

static bool create_window() {
    double height = 240.0 * g_run.window_scale;
    double width = settings_aspect(&g_settings) * height;
    fit_to_display(&width, &height);
    g_host.window = SDL_CreateWindow("Vantorix", window_extent(width), window_extent(height),
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!g_host.window) {
        fprintf(stderr, "window: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

static void open_virtual_controller() {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = "Scripted test controller";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    if (!id) {
        log_message(LOG_WARN, "main", "virtual controller: %s", SDL_GetError());
        return;
    }
    g_host.gamepad = SDL_OpenGamepad(id);
    if (!g_host.gamepad) {
        log_message(LOG_WARN, "main", "virtual controller: %s", SDL_GetError());
        SDL_DetachVirtualJoystick(id);
        return;
    }
    g_host.virtual_pad = id;
    // Triggers rest fully released, not half-way.
    SDL_Joystick* joystick = SDL_GetGamepadJoystick(g_host.gamepad);
    SDL_SetJoystickVirtualAxis(joystick, 4, -32768);
    SDL_SetJoystickVirtualAxis(joystick, 5, -32768);
}

static void open_first_gamepad() {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids && count > 0)
        g_host.gamepad = SDL_OpenGamepad(ids[0]);
    SDL_free(ids);
}

// Frames are paced by the display when its refresh is close to the console's.
static bool choose_frame_period() {
    SDL_DisplayID display = SDL_GetDisplayForWindow(g_host.window);
    const SDL_DisplayMode* mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
    float rate = mode ? mode->refresh_rate : 0.0f;
    bool paced = rate > 58.5f && rate < 61.5f;
    if (paced)
        g_frame_period_ns = (uint64_t)(1e9 / rate);
    log_message(LOG_INFO, "main", "display refresh %.2f Hz: %s", (double)rate,
                paced ? "vsync paced" : "timer paced, vsync presentation");
    return paced;
}

// The box both the game's and the launcher's device failures show.
static void show_gpu_failure_box() {
    log_message(LOG_ERROR, "main", "no usable GPU device");
    char text[1400];
    snprintf(text, sizeof text,
             "Vantorix needs a graphics card with Vulkan or Direct3D 12 support, and neither could be used.\n\n"
             "Update the graphics driver. In a virtual machine, make sure 3D acceleration is enabled.\n\n"
             "Details are in morvek.log in:\n%s",
             pref_dir());
    log_echo(text, true);
    log_echo("\n", true);
    // A test run (--frames) has nobody to close the box.
    if (g_run.frame_limit < 0)
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vantorix", text, g_host.window);
}

static void show_gpu_failure() {
    fprintf(stderr, "GPU initialisation failed\n");
    show_gpu_failure_box();
}

// The GPU device: presents both renderers in a window, and draws off-screen
// in a headless run that asked for the hardware renderer.
static bool open_gpu(bool paced) {
    RendererInit init = {};
    init.scale = g_runtime.internal_scale;
    init.software = g_run.software_renderer;
    init.headless = g_run.headless;
    init.smooth = g_runtime.smooth;
    init.vsync = g_runtime.vsync;
    init.paced_by_display = paced;
    snprintf(init.driver, sizeof init.driver, "%s", g_settings.gpu_driver[0] ? g_settings.gpu_driver : "auto");
    if (gpu_init(g_run.headless ? nullptr : g_host.window, &init)) {
        g_host.gpu = g_render.device;
        return true;
    }
    if (g_run.headless) {
        g_run.software_renderer = true;
        return true;
    }
    show_gpu_failure();
    return false;
}

// Replacement textures: only the folder given with --textures, else the
// per-user folder's and then the program folder's. They are drawn by the
// hardware renderer only.
static void load_texture_replacements() {
    if (!g_render.device || g_run.software_renderer)
        return;
    replacements_set_budget((uint64_t)g_settings.texture_memory << 20);
    if (g_run.textures[0]) {
        load_replacements(g_run.textures);
        return;
    }
    char folder[1100];
    snprintf(folder, sizeof folder, "%s/textures", pref_dir());
    load_replacements(folder);
    if (const char* base = SDL_GetBasePath()) {
        snprintf(folder, sizeof folder, "%stextures", base);
        load_replacements(folder);
    }
}

// The demo disc the build puts next to the program, in "demo/", named with
// the separator of the program's own folder path.
static bool demo_disc(char* path, size_t size) {
    const char* base = SDL_GetBasePath();
#ifdef _WIN32
    snprintf(path, size, "%sdemo\\demo.cue", base ? base : "");
#else
    snprintf(path, size, "%sdemo/demo.cue", base ? base : "");
#endif
    if (FILE* f = fopen(path, "rb")) {
        fclose(f);
        return true;
    }
    fprintf(stderr, "No demo disc at %s: build the project first (scripts/run.sh --demo builds it).\n", path);
    log_message(LOG_ERROR, "main", "no demo disc at %s", path);
    return false;
}

// --exe names a file that must be on the disc: found out now, before a
// window opens, rather than as a fatal error after start-up.
static bool check_exe() {
    char name[sizeof g_run.exe];
    const char* p = text_iequal_n(g_run.exe, "cdrom:", 6) ? g_run.exe + 6 : g_run.exe;
    snprintf(name, sizeof name, "%.*s", (int)sizeof name - 1, p);
    name[strcspn(name, ";")] = 0;
    uint32_t sector, size;
    if (iso_find_file(name, &sector, &size))
        return true;
    fprintf(stderr, "--exe %s: no such file on the disc\n", g_run.exe);
    log_message(LOG_ERROR, "main", "--exe %s: no such file on the disc", g_run.exe);
    return false;
}

// The disc in Settings must be a supported release; on success it stays
// open and decides the interpreter switch and the boot executable.
static bool check_disc() {
    if (g_run.demo) {
        if (!disc_open(g_settings.disc)) {
            fprintf(stderr, "Cannot read the demo disc %s\n", g_settings.disc);
            return false;
        }
        log_message(LOG_INFO, "main", "demo disc: %s", g_settings.disc);
        // Nothing of the demo was compiled ahead: all of it is interpreted.
        g_run.interpret = true;
        boot_other_programs = true;
        if (!g_run.exe[0] && !disc_boot_file(g_run.exe, sizeof g_run.exe)) {
            fprintf(stderr, "The demo disc %s names no program to boot\n", g_settings.disc);
            return false;
        }
        return check_exe();
    }
    char cue[4096], message[256];
    int code = disc_check(g_settings.disc, cue, sizeof cue, message, sizeof message);
    if (code == DISC_NO_PATH || code == DISC_NO_CUE) {
        fprintf(stderr,
                "Disc image not found%s%s. Choose it in the launcher, or pass it with --disc:\n"
                "  morvek --disc \"/path/to/Vantorix (USA).cue\"\n",
                g_settings.disc[0] ? ": " : "", g_settings.disc);
        return false;
    }
    if (code != DISC_OK) {
        fprintf(stderr, "%s\n", message);
        log_message(LOG_ERROR, "main", "%s", message);
        return false;
    }
    log_message(LOG_INFO, "main", "disc: %s", cue);
    if (region == 1 && !g_run.interpret) {
        log_message(LOG_INFO, "main", "European disc: game code runs in the interpreter");
        g_run.interpret = true;
    }
    if (!g_run.exe[0])
        snprintf(g_run.exe, sizeof g_run.exe, "%s", release_boot_name());
    return check_exe();
}

void apply_precise_geometry(bool wanted, const char* channel) {
    // Precise vertices need the hardware renderer to draw them.
    pgxp_set_active(wanted && g_render.device && !g_run.software_renderer);
    log_message(LOG_INFO, channel, "precision geometry %s", pgxp_active ? "on" : "off");
}

// After a state load nothing from before it reaches the player: queued
// sound, the pacing deadline, mouse motion.
static void after_state_load() {
    audio_flush();
    frame_reset_pacing();
    input_forget_motion();
}

// Starts the emulated machine and runs the boot executable; returns when
// the guest program has ended.
static int run_machine() {
    budget_reset(g_runtime.instruction_cost);
    region_language = g_runtime.language_index;
    bios_trace = g_run.trace_bios;
    card_set_folder(pref_dir());
    quick_state_set_folder(pref_dir());
    static const QuickStateHost quick_host = {after_state_load, frame_quick_state_finished};
    quick_state_set_host(&quick_host);
    if (g_run.interpret)
        dispatch_interpreted = true;
    verify_configure(g_run.verify, g_run.verify_count, g_run.verify_limit);
    CpuState* cpu = cpu_create();
    cpu->next_event = 0;
    if (!g_render.device || g_run.software_renderer)
        gpu_set_renderer(&software_renderer);
    apply_precise_geometry(g_runtime.pgxp_wanted, "main");
    gpu_set_replacement(&texture_replacement);
    // A folder that cannot be made is one warning; the game goes on.
    if (g_run.dump_textures[0])
        texture_dump_start(g_run.dump_textures);
    machine_set_host_frames(&frame_number);
    spu_set_audio_output(audio_submit);
    machine_power_on(cpu);
    overrides_install();
    sched_set_handler(SLOT_FRAME, frame_handler);
    sched_name_slot(SLOT_FRAME, "frame");
    sched_at(SLOT_FRAME, FRAME_CYCLES);
    sched_keep_armed(SLOT_FRAME, FRAME_CYCLES);
    frame_start_host_checks();
    cpu->next_event = sched_next_time();
    boot(cpu, g_run.exe);
    log_message(LOG_INFO, "main", "program exited");
    gpu_shutdown();
    return 0;
}

int app_main(int argc, char** argv) {
    settings_defaults(&g_settings);
    options_defaults(&g_run);
    if (!startup_prescan(argc, argv))
        return 1;
    platform_set_icon_hints();
    open_log_output(pref_dir());
    SDL_SetLogOutputFunction(sdl_log_output, nullptr);
    SDL_SetLogPriority(SDL_LOG_CATEGORY_GPU, SDL_LOG_PRIORITY_INFO);

    if (!g_run.headless)
        settings_load(&g_settings, config_path());
    g_settings_loaded = g_settings;
    if (argc > 1)
        parse_options(argc, argv);
    if (g_run.demo && !demo_disc(g_settings.disc, sizeof g_settings.disc))
        return 1;
    if (g_run.wav[0])
        wav_open(g_run.wav);
    if (!g_settings.disc[0])
        find_cue("VantorixBinary", g_settings.disc, sizeof g_settings.disc);
    check_gpu_driver(g_settings.gpu_driver);

    bool headless_gpu = g_run.headless && g_run.renderer_chosen && !g_run.software_renderer;
    if (g_run.headless && !headless_gpu)
        g_run.software_renderer = true;
    bool show_launcher = !g_run.headless && (!g_run.play || g_run.launcher_shot[0] || g_run.launcher_page[0]);

    // Events even without a window: an interrupt or termination signal then
    // ends the run through its normal exit, which flushes the log.
    SDL_InitFlags subsystems = SDL_INIT_EVENTS;
    if (headless_gpu) {
        // Off-screen rendering needs no display; the environment may still choose another driver.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        subsystems |= SDL_INIT_VIDEO;
    }
    else if (!g_run.headless)
        subsystems |= SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;  // sound starts in audio_open
    if (!SDL_Init(subsystems)) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    if (!SDL_CreateDirectory(pref_dir()))
        log_message(LOG_WARN, "main", "cannot create the save folder %s: %s", pref_dir(), SDL_GetError());

    if (!g_run.headless && !create_window())
        return 1;
    // A test run (--frames) has nobody to close a message box.
    if (!g_run.headless && g_run.frame_limit < 0) {
        log_set_fatal_hook(show_fatal);
        log_set_notice_hook(show_notice);
    }
    check_save_folder();

    if (show_launcher) {
        launcher_script(g_run.launcher_shot, g_run.launcher_page, g_run.launcher_keys);
        switch (launcher_run(g_host.window, &g_settings, &g_settings_loaded, config_path())) {
        case LAUNCHER_START:
            break;
        case LAUNCHER_QUIT:
            return 0;
        case LAUNCHER_NO_DEVICE:
            // Like every other start-up failure: the box, then exit code 1.
            show_gpu_failure_box();
            return 1;
        case LAUNCHER_SHOT_FAILED:
            return 1;
        }
    }

    runtime_from_settings(&g_settings, &g_runtime);
    if (!g_run.exe[0] && g_settings.skip_intro)
        snprintf(g_run.exe, sizeof g_run.exe, "MORVEK.BIN");
    if (!check_disc())
        return 1;
    widescreen_set_aspect(g_run.software_renderer ? 4.0f / 3.0f : g_runtime.aspect);
    widescreen_set_view(g_runtime.fov, g_runtime.view_distance);
    game_tweaks_from_runtime(&g_runtime);
    g_settings_applied = g_settings;
    g_overlay_start.software = g_run.software_renderer;
    g_overlay_start.internal_scale = g_settings.internal_scale;
    g_overlay_start.vsync = g_settings.vsync;
    g_overlay_start.skip_intro = g_settings.skip_intro;
    memcpy(g_overlay_start.gpu_driver, g_settings.gpu_driver, sizeof g_overlay_start.gpu_driver);

    if (g_host.window) {
        if (g_settings.fullscreen) {
            SDL_SetWindowFullscreen(g_host.window, true);
        } else if (!(SDL_GetWindowFlags(g_host.window) & SDL_WINDOW_MAXIMIZED)) {
            int w = 0, h = 0;
            SDL_GetWindowSize(g_host.window, &w, &h);
            SDL_SetWindowSize(g_host.window, (int)(h * g_runtime.aspect + 0.5f), h);
            SDL_SyncWindow(g_host.window);
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(g_host.window, &w, &h);
        log_message(LOG_DEBUG, "main", "window %dx%d", w, h);
    }
    if (!g_run.headless) {
        audio_open();
        if (g_run.overlay_uses_pad)
            open_virtual_controller();
        else
            open_first_gamepad();
    }
    bool paced = g_host.window && g_settings.vsync && choose_frame_period();
    if ((!g_run.headless || headless_gpu) && !open_gpu(paced))
        return 1;
    load_texture_replacements();

    return run_machine();
}
