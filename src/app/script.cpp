#include "app/script.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/host.h"
#include "app/log.h"
#include "app/options.h"
#include "app/runtime.h"
#include "render/png.h"
#include "render/present.h"
#include "render/shot.h"

static struct {
    int step;
    int calls;  // calls of the current step so far
    int shots;
} script;

// Frames a shot step waits before it captures, so that what the steps
// before it did has reached the screen.
constexpr int SHOT_CALL = 7;

static void push_key(SDL_Scancode scancode, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.timestamp = SDL_GetTicksNS();
    e.key.windowID = g_host.window ? SDL_GetWindowID(g_host.window) : 0;
    e.key.scancode = scancode;
    e.key.key = SDL_GetKeyFromScancode(scancode, SDL_KMOD_NONE, false);
    e.key.down = down;
    SDL_PushEvent(&e);
}

static void set_pad_buttons(uint32_t buttons, bool down) {
    if (!g_host.gamepad || !g_host.virtual_pad)
        return;
    SDL_Joystick* joystick = SDL_GetGamepadJoystick(g_host.gamepad);
    for (int b = 0; b < 32; b++)
        if (buttons & 1u << b)
            SDL_SetJoystickVirtualButton(joystick, b, down);
}

static void script_shot() {
    char name[OPTION_PATH + 16];
    snprintf(name, sizeof name, "%s_%d.png", g_run.overlay_shot, ++script.shots);
    uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    // The window as shown; a run without a window has only the picture.
    bool written = (window_capture(&pixels, &width, &height) || capture_frame(&pixels, &width, &height)) &&
                   png_write_rgb(name, pixels, width, height) == 0;
    free(pixels);
    if (written)
        log_message(LOG_INFO, "main", "frame %ld: wrote %s", frame_number, name);
    else
        log_message(LOG_ERROR, "main", "frame %ld: cannot write %s", frame_number, name);
}

bool overlay_script_done() {
    return g_run.overlay_frame < 0 || script.step >= g_run.overlay_step_count;
}

void overlay_script_step() {
    if (g_run.overlay_frame < 0 || frame_number < g_run.overlay_frame || script.step >= g_run.overlay_step_count)
        return;
    const OverlayStep& s = g_run.overlay_steps[script.step];
    int call = ++script.calls;
    bool done = false;
    switch (s.kind) {
    case STEP_WAIT:
        done = call >= s.count;
        break;
    case STEP_SHOT:
        if (call == SHOT_CALL)
            script_shot();
        done = call >= SHOT_CALL;
        break;
    case STEP_KEY:
        if (call <= 2)
            push_key((SDL_Scancode)s.scancode, call == 1);
        done = call >= 3;
        break;
    case STEP_PAD:
        if (call == 1 || call == s.count + 1)
            set_pad_buttons(s.buttons, call == 1);
        done = call >= s.count + 2;
        break;
    }
    if (done) {
        script.step++;
        script.calls = 0;
    }
}
