/*
 * Does the host's share of each emulated frame. The scheduler calls frame_handler, which raises
 * the vertical blank and calls host_frame; that runs the test hooks, gathers events and input,
 * presents the picture and sleeps until the next deadline. Headless runs skip window events,
 * overlays and pacing. The pause overlay is a loop nested inside host_frame, so the guest stands
 * still until it returns. frame_flags carries requests and mouse state between the event handlers
 * and read_host_input.
 */
#include "app/frame.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/audio.h"
#include "app/budget.h"
#include "app/files.h"
#include "app/log.h"
#include "game/overrides.h"
#include "app/options.h"
#include "app/host.h"
#include "app/input.h"
#include "app/runtime.h"
#include "core/bus.h"
#include "core/interp.h"
#include "core/sched.h"
#include "devices/gpu.h"
#include "game/map.h"
#include "render/present.h"
#include "render/device.h"
#include "render/hardware.h"
#include "render/shot.h"
#include "state/quick.h"
#include "app/script.h"
#include "app/live_settings.h"
#include "ui/ui.h"

static struct {
    uint64_t deadline;   // of the next frame; 0 before the first
    uint64_t frame_end;  // when the previous host_frame ended; 0 before the first
} pacing;

// The frame-rate report: counts at the last report.
static struct {
    long frame;
    uint64_t flips;
} fps_report;

// Lateness past this is not made up.
constexpr uint64_t GIVE_UP_LATE_NS = 100000000;

// A deadline of 0 means none yet, so the first step counts from now. With period 16, deadline 100
// and now 110, the next deadline is 116 and the sleep 6. At now 130 the deadline stays 116 with no
// sleep, and later frames catch up from there. Each unsigned subtraction follows a comparison that
// keeps it from wrapping.
PaceStep pace_step(uint64_t deadline, uint64_t now, uint64_t period, bool fast_forward) {
    PaceStep step = {(deadline ? deadline : now) + period, 0};
    if (fast_forward)
        step.deadline = now;
    else if (now < step.deadline)
        step.sleep_ns = step.deadline - now;
    else if (now - step.deadline > GIVE_UP_LATE_NS)
        step.deadline = now;
    return step;
}

void screenshot_name(char* buffer, unsigned size, bool vram, long frame) {
    snprintf(buffer, size, "%s_%05ld.png", vram ? "vram" : "shot", frame);
}

// The next frame is scheduled from due, not from the moment of the call, so a late call does not
// push later frames back.
void frame_handler(int64_t due, int64_t) {
    irq_raise(IRQ_VBLANK);
    gpu_frame_tick();
    host_frame();
    sched_at(SLOT_FRAME, due + FRAME_CYCLES);
}

// Every end of the run from the frame loop. The Vulkan driver stops its
// worker threads in its own exit handler, and a device still alive then
// crashes or hangs it: the device goes first.
[[noreturn]] static void end_run() {
    gpu_shutdown();
    exit(0);
}

static void report_fps() {
    if (!g_runtime.show_fps)
        return;
    long frames = frame_number - fps_report.frame;
    if (frames < 60)
        return;
    double fps = (double)(display_flips - fps_report.flips) * 59.82 / (double)frames;
    fps_report = {frame_number, display_flips};
    if (g_run.headless) {
        log_message(LOG_INFO, "fps", "frame %ld: game %.1f fps", frame_number, fps);
    } else if (g_host.window) {
        char title[64];
        snprintf(title, sizeof title, "Vantorix - %.0f fps", fps);
        SDL_SetWindowTitle(g_host.window, title);
    }
}

// Shots, dumps, states and pokes match one exact frame number. Dumps come before pokes, so a dump
// on the same frame shows memory as it was before the poke.
static void run_test_hooks() {
    for (int i = 0; i < g_run.shot_count; i++)
        if (g_run.shots[i].frame == frame_number)
            write_shot(g_run.shots[i].path, g_run.shots[i].vram);
    const RecordRequest& rec = g_run.record;
    // Testing count first keeps step out of the division when no recording is asked for. Start
    // 100, step 5 and count 3 write frames 100, 105 and 110 as 0000, 0001 and 0002.
    if (rec.count > 0 && frame_number >= rec.start && (frame_number - rec.start) % rec.step == 0 &&
        (frame_number - rec.start) / rec.step < rec.count) {
        char name[OPTION_PATH + 32];
        snprintf(name, sizeof name, "%s_%04ld.png", rec.prefix, (frame_number - rec.start) / rec.step);
        write_shot(name, false);
    }
    for (int i = 0; i < g_run.dump_count; i++) {
        const FileRequest& d = g_run.dumps[i];
        if (d.frame != frame_number)
            continue;
        if (file_write_atomic(d.path, bus_ram, RAM_SIZE, false))
            log_message(LOG_INFO, "main", "frame %ld: dumped RAM to %s", frame_number, d.path);
        else
            log_message(LOG_ERROR, "main", "frame %ld: cannot write %s", frame_number, d.path);
    }
    quick_state_frame();
    for (int i = 0; i < g_run.state_count; i++) {
        FileRequest& r = g_run.states[i];
        if (r.frame != frame_number)
            continue;
        // Marks the request as spent, so it cannot match again.
        r.frame = -1;
        if (r.load)
            request_quick_load(r.path);
        else
            request_quick_save(r.path);
    }
    for (int i = 0; i < g_run.poke_count; i++) {
        const PokeRequest& p = g_run.pokes[i];
        if (p.frame != frame_number)
            continue;
        // Both masks need powers of two. The first aligns the address to the size: with size 4, an
        // address ending in 7 becomes one ending in 4. The second drops the bits above RAM.
        uint32_t offset = (p.address & ~(uint32_t)(p.size - 1)) & (RAM_SIZE - 1);
        // Lowest byte first: 0x1234 with size 2 stores 34, then 12.
        for (int b = 0; b < p.size; b++)
            bus_ram[(offset + (uint32_t)b) & (RAM_SIZE - 1)] = (uint8_t)(p.value >> (8 * b));
        recomp_invalidate_range(offset, (uint32_t)p.size);
        log_message(LOG_INFO, "main", "frame %ld: poked %08X = %X", frame_number, p.address, p.value);
    }
}

// The buttons are cleared too, because a release that happens after the focus is lost may never
// arrive and would leave them held.
void frame_release_mouse() {
    frame_flags.mouse_captured = false;
    frame_flags.mouse_buttons = 0;
    if (g_host.window)
        SDL_SetWindowRelativeMouseMode(g_host.window, false);
}

static void toggle_fullscreen() {
    g_settings.fullscreen = !g_settings.fullscreen;
    g_settings_applied.fullscreen = g_settings.fullscreen;  // so the overlay does not toggle it back
    SDL_SetWindowFullscreen(g_host.window, g_settings.fullscreen);
}

static void key_down(const SDL_KeyboardEvent& key) {
    switch (key.scancode) {
    case SDL_SCANCODE_F1:
        frame_release_mouse();
        return;
    case SDL_SCANCODE_F2:
        if (!key.repeat)
            frame_flags.overlay_requested = true;
        return;
    case SDL_SCANCODE_F12: {
        char name[32];
        // Shift may show in the live modifier state or in the event itself; either one selects
        // VRAM.
        screenshot_name(name, sizeof name, (SDL_GetModState() | key.mod) & SDL_KMOD_SHIFT, frame_number);
        write_shot(name, (SDL_GetModState() | key.mod) & SDL_KMOD_SHIFT);
        return;
    }
    default:
        break;
    }
    // A held key repeats, which would flip the window in and out of full screen.
    if (key.repeat)
        return;
    bool ctrl_gui = (key.mod & SDL_KMOD_CTRL) && (key.mod & SDL_KMOD_GUI);
    if (key.scancode == SDL_SCANCODE_F11 || (ctrl_gui && key.scancode == SDL_SCANCODE_F))
        toggle_fullscreen();
}

// Buttons count only while the mouse is captured. SDL numbers them from 1, so the left button
// becomes bit 0, as key_held expects.
static void mouse_button_down(const SDL_MouseButtonEvent& button) {
    if (frame_flags.mouse_captured) {
        frame_flags.mouse_buttons |= 1u << (button.button - 1);
        return;
    }
    // The click that captures the mouse does nothing else.
    frame_flags.mouse_captured = true;
    SDL_SetWindowRelativeMouseMode(g_host.window, true);
}

// Gamepad hot-plug; the overlay loop handles these events the same way.
void frame_gamepad_event(const SDL_Event& event) {
    // One gamepad is open at a time: others are ignored while it is held, and a removal counts
    // only when the id is its own.
    if (event.type == SDL_EVENT_GAMEPAD_ADDED && !g_host.gamepad) {
        g_host.gamepad = SDL_OpenGamepad(event.gdevice.which);
    } else if (event.type == SDL_EVENT_GAMEPAD_REMOVED && g_host.gamepad &&
               SDL_GetGamepadID(g_host.gamepad) == event.gdevice.which) {
        SDL_CloseGamepad(g_host.gamepad);
        g_host.gamepad = nullptr;
    }
}

// Runs before read_host_input, since polling also refreshes the keyboard and gamepad state read
// there.
static void poll_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_EVENT_QUIT:
            frame_flags.quit_requested = true;
            break;
        case SDL_EVENT_KEY_DOWN:
            key_down(event.key);
            break;
        case SDL_EVENT_WINDOW_FOCUS_LOST:
            frame_release_mouse();
            break;
        case SDL_EVENT_MOUSE_MOTION:
            if (frame_flags.mouse_captured) {
                frame_flags.mouse_dx += event.motion.xrel;
                frame_flags.mouse_dy += event.motion.yrel;
            }
            break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
            mouse_button_down(event.button);
            break;
        case SDL_EVENT_MOUSE_BUTTON_UP:
            frame_flags.mouse_buttons &= ~(1u << (event.button.button - 1));
            break;
        case SDL_EVENT_GAMEPAD_ADDED:
        case SDL_EVENT_GAMEPAD_REMOVED:
            frame_gamepad_event(event);
            break;
        default:
            break;
        }
    }
}

OverlayStart g_overlay_start;

static bool map_was_shown;  // the map was drawn in the previous frame

// Passes of an overlay left open after its test script has ended.
constexpr int IDLE_OVERLAY_PASSES = 600;

// The overlay's quick save and load wait for the quick saves themselves.
// The menu's quick save and load are requests like F5 and F9: carried out at
// the game's next safe point, their message shown when they finish.
static void overlay_quick_state(bool load) {
    quick_save_command(load);
}

// Every finished quick save or load: its message on screen when there is one.
void frame_quick_state_finished(bool, bool success, const char* text) {
    if (g_host.window && render_device())
        show_toast(g_host.window, render_device(), render_swapchain_format(), text, !success);
}

// Has to run on each way out of the overlay loop, or its hook would stay installed over the
// running game.
static void close_overlay() {
    overlay_close();
    set_overlay_hook(nullptr);
    freeze_aspect(false);
}

// The pause overlay: the game stays frozen (this runs inside its frame)
// while the UI is drawn over its last picture.
static void run_overlay() {
    if (!render_device() || !g_host.window ||
        !overlay_open(g_host.window, render_device(), render_swapchain_format(), &g_settings, &g_settings_loaded,
                      config_path(), &g_overlay_start)) {
        log_message(LOG_WARN, "overlay", "cannot open the overlay (no GPU device)");
        return;
    }
    log_message(LOG_INFO, "overlay", "opened at frame %ld", frame_number);
    bool was_captured = frame_flags.mouse_captured;
    frame_release_mouse();
    frame_flags.mouse_dx = frame_flags.mouse_dy = 0;
    input_stop_rumble();
    if (g_host.audio)
        SDL_PauseAudioStreamDevice(g_host.audio);
    float aspect = g_runtime.aspect;
    set_overlay_hook(overlay_render);
    freeze_aspect(true);
    uint64_t deadline = SDL_GetTicksNS();
    int idle = 0, result = 0;
    // The result steers the loop: 0 stays open, and other values close the overlay, with 2 ending
    // the run, 3 saving and 4 loading. frame_number does not advance in here.
    for (;;) {
        overlay_script_step();
        bool quit = false;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED)
                frame_gamepad_event(event);
            if (event.type == SDL_EVENT_QUIT)
                quit = true;
            overlay_event(&event);
        }
        if (quit) {
            close_overlay();
            log_message(LOG_INFO, "main", "quit to desktop");
            end_run();
        }
        // Nothing is drawn while minimised, but events are still polled so the window can be
        // restored or closed.
        if (SDL_GetWindowFlags(g_host.window) & SDL_WINDOW_MINIMIZED) {
            SDL_Delay(16);
            continue;
        }
        result = overlay_frame();
        live_settings_apply(&g_settings, &g_settings_applied);
        // Only for runs with a frame limit: frame_number stands still here, so the limit alone
        // could not end them. Passes are counted only once the script is done.
        if (result == 0 && g_run.frame_limit >= 0 && overlay_script_done() && ++idle >= IDLE_OVERLAY_PASSES) {
            log_message(LOG_WARN, "overlay", "test run: closing the idle overlay");
            result = 1;
        }
        if (result != 0)
            break;
        present_frame();
        PaceStep step = pace_step(deadline, SDL_GetTicksNS(), g_frame_period_ns, false);
        deadline = step.deadline;
        if (step.sleep_ns)
            SDL_DelayNS(step.sleep_ns);
    }
    close_overlay();
    if (result == 2) {
        log_message(LOG_INFO, "main", "quit to desktop");
        end_run();
    }
    if (result == 3 || result == 4)
        overlay_quick_state(result == 4);
    log_message(LOG_INFO, "overlay", "resumed");
    if (g_host.audio)
        SDL_ResumeAudioStreamDevice(g_host.audio);
    if (was_captured) {
        frame_flags.mouse_captured = true;
        SDL_SetWindowRelativeMouseMode(g_host.window, true);
    }
    SDL_WindowFlags flags = SDL_GetWindowFlags(g_host.window);
    // The height stays and the width follows the new aspect: 720 high at 16:9 becomes 1280 wide.
    // Full-screen and maximised windows keep their size.
    if (g_runtime.aspect != aspect && !(flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED))) {
        int w = 0, h = 0;
        SDL_GetWindowSize(g_host.window, &w, &h);
        SDL_SetWindowSize(g_host.window, (int)((float)h * g_runtime.aspect + 0.5f), h);
    }
    // The button that closed the overlay may still be down and must not reach the game.
    input_suppress_held();
    pacing.deadline = 0;
}

// The map and the message box over the running game, when there is any.
static void overlay_hook_for_frame() {
    if (!render_device())
        return;
    LevelMap map = {};
    bool have_map = false;
    if (frame_flags.map_shown) {
        // The UI is prepared only once a map and a window exist. If any test fails, the map is
        // switched off and stays off until asked for again.
        have_map = map_build(&map.edges, &map.edge_count, &map.player_x, &map.player_z) && g_host.window &&
                   ui_prepare(g_host.window, render_device(), render_swapchain_format());
        if (!have_map) {
            frame_flags.map_shown = false;
            log_message(LOG_INFO, "map", "closed at frame %ld: no map now", frame_number);
        } else if (!map_was_shown) {
            log_message(LOG_INFO, "map", "shown at frame %ld, %d walls", frame_number, map.edge_count);
        }
    }
    map_was_shown = have_map;
    // Called without a map too, since a message may need drawing. With nothing to draw, the hook
    // left from the previous frame is removed.
    set_overlay_hook(overlay_draw(have_map ? &map : nullptr) ? overlay_render : nullptr);
}

// When a frame last ran and when the host last looked at its events.
static uint64_t frame_seen_ns, events_seen_ns;
static bool stall_reported;

constexpr uint64_t EVENT_CHECK_NS = 100000000;   // events looked at between frames
constexpr uint64_t STALL_REPORT_NS = 2000000000;  // no frame for this long is logged

// A guest that never reaches a frame (a state file that left the frame
// event unarmed) still hears a closed window or a termination signal: the
// event check calls this between frames.
static void host_check() {
    // host_frame restarts both clocks, so while frames arrive quickly this returns at the first
    // test. Pumping and peeking leave events queued, so key presses still reach poll_events if
    // frames resume.
    uint64_t now = SDL_GetTicksNS();
    if (now - events_seen_ns < EVENT_CHECK_NS)
        return;
    events_seen_ns = now;
    if (!stall_reported && now - frame_seen_ns >= STALL_REPORT_NS) {
        stall_reported = true;
        log_message(LOG_WARN, "main", "no frame for %.1f s after frame %ld (pc %08X): the game is stuck",
                    (double)(now - frame_seen_ns) / 1e9, frame_number, cpu_current ? cpu_current->pc : 0);
    }
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_EVENT_QUIT)) {
        log_message(LOG_INFO, "main", "quit requested");
        end_run();
    }
}

// Both clocks start at the present, so start-up time is not taken for a stall.
void frame_start_host_checks() {
    frame_seen_ns = events_seen_ns = SDL_GetTicksNS();
    sched_set_host_check(host_check);
}

void frame_reset_pacing() {
    pacing.deadline = 0;
}

static void pace() {
    PaceStep step = pace_step(pacing.deadline, SDL_GetTicksNS(), g_frame_period_ns, frame_flags.fast_forward);
    pacing.deadline = step.deadline;
    if (step.sleep_ns)
        SDL_DelayNS(step.sleep_ns);
}

void host_frame() {
    frame_number++;
    frame_seen_ns = events_seen_ns = SDL_GetTicksNS();
    stall_reported = false;
    report_fps();
    run_test_hooks();
    // Checked after the hooks, so shots and dumps for the last frame are still written. A negative
    // limit means none.
    if (g_run.frame_limit >= 0 && frame_number >= g_run.frame_limit) {
        log_message(LOG_INFO, "main", "reached frame limit %ld", frame_number);
        end_run();
    }
    if (g_run.headless) {
        SDL_PumpEvents();
        if (SDL_HasEvent(SDL_EVENT_QUIT)) {
            log_message(LOG_INFO, "main", "quit requested");
            end_run();
        }
        read_host_input();
        present_frame();
        return;
    }
    overlay_script_step();
    poll_events();
    if (frame_flags.quit_requested) {
        log_message(LOG_INFO, "main", "quit requested");
        end_run();
    }
    read_host_input();
    // Tested after read_host_input because the controller combination sets the flag there, as F2
    // does in poll_events. Input is read again since the first reading dates from before the
    // pause.
    if (frame_flags.overlay_requested) {
        frame_flags.overlay_requested = false;
        run_overlay();
        read_host_input();
    }
    overlay_hook_for_frame();
    // Measured from the end of the previous host_frame, so that frame's presenting and pacing
    // sleep are left out. The first frame has nothing to measure from.
    if (pacing.frame_end)
        budget_note_frame(SDL_GetTicksNS() - pacing.frame_end);
    present_frame();
    audio_steer();
    pace();
    pacing.frame_end = SDL_GetTicksNS();
}
