/*
 * Turns keyboard, mouse, gamepad and scripted test input into the state of the guest's pad.
 * read_host_input starts from scripted_input and, outside headless runs, lays poll_bindings and
 * the controller combinations over it, then sends buttons and sticks to pad 0. Mouse motion goes a
 * separate way, gathering in override_mouse_look until it is taken or goes stale. The input struct
 * remembers earlier frames, which turns held keys into single presses, and frame_flags passes
 * requests to the frame loop.
 */
#include "app/input.h"
#include "app/input_internal.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host.h"
#include "app/log.h"
#include "app/options.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "devices/sio.h"
#include "game/overrides.h"
#include "state/quick.h"

// A trigger counts as pressed past this, a stick outside this.
constexpr int TRIGGER_PRESSED = 16000;
constexpr int STICK_DEAD_ZONE = 6000;
// Frames Select + Start are held before the overlay opens.
constexpr int OVERLAY_HOLD_FRAMES = 20;
// Mouse-look output the camera has not taken for this many frames is stale.
constexpr int LOOK_STALE_FRAMES = 4;
constexpr float LOOK_SCALE = 0.2f;
constexpr float LOOK_LIMIT = 4096.0f;

// These values index the settings' key and pad tables and the actions table, so the orders must
// agree. The stick directions stay first because poll_bindings uses the same index for
// stick_actions.
enum ActionIndex {
    ACT_MOVE_FORWARD, ACT_MOVE_BACK, ACT_STRAFE_LEFT, ACT_STRAFE_RIGHT,
    ACT_LOOK_UP, ACT_LOOK_DOWN, ACT_TURN_LEFT, ACT_TURN_RIGHT,
    ACT_DPAD_UP, ACT_DPAD_DOWN, ACT_DPAD_LEFT, ACT_DPAD_RIGHT,
    ACT_CROSS, ACT_CIRCLE, ACT_SQUARE, ACT_TRIANGLE, ACT_L1, ACT_L2, ACT_R1, ACT_R2, ACT_L3, ACT_R3,
    ACT_START, ACT_SELECT, ACT_SPRINT, ACT_FAST_FORWARD, ACT_QUICK_SAVE, ACT_QUICK_LOAD, ACT_MAP,
};
// Catches a changed number of actions, but not a changed order.
static_assert(ACT_MAP == ACTION_COUNT - 1);

// Which stick byte each stick-direction action sets, and to what.
static const struct {
    StickIndex stick;
    uint8_t value;
} stick_actions[STICK_ACTION_COUNT] = {
    {STICK_LEFT_Y, 0}, {STICK_LEFT_Y, 255}, {STICK_LEFT_X, 0}, {STICK_LEFT_X, 255},
    {STICK_RIGHT_Y, 0}, {STICK_RIGHT_Y, 255}, {STICK_RIGHT_X, 0}, {STICK_RIGHT_X, 255},
};


static struct {
    // The levels at the previous reading; an action fires only when its level goes from off to on.
    uint8_t last_quick_save, last_quick_load, last_map;
    int overlay_hold;     // frames Select + Start have been held together
    bool overlay_combo;   // Select + Start held; both stay off the pad until released
    bool map_combo;       // Select + Down held; both stay off the pad until released
    bool sprint_latch;    // sprint clicked on a stick, kept while the stick is pushed
    bool suppress_held;   // after the overlay: held buttons are ignored
    uint32_t fuzz_state;
    bool fuzz_started;
    long fuzz_frame;      // the frame of the last draw
    uint16_t fuzz_buttons;
    uint8_t fuzz_sticks[4];
    uint8_t motors[2];    // last rumble sent: small, large
} input;

// Also clears fuzz_started, so the fuzz sequence begins again from its seed.
void input_reset() {
    input = {};
}

// Codes just above KEY_MOUSE_BASE are mouse buttons: base + 2 tests bit 1, which mouse_button_down
// sets for SDL button 2. Codes 1 to 511 are scancodes, and 0 or a negative code is never held.
static bool key_held(int32_t code, const bool* keyboard, uint32_t mouse_mask) {
    if (code > KEY_MOUSE_BASE && code <= KEY_MOUSE_BASE + 5)
        return mouse_mask & (1u << (code - KEY_MOUSE_BASE - 1));
    return code >= 1 && code <= 511 && keyboard && code < SDL_SCANCODE_COUNT && keyboard[code];
}

// Triggers are axes, so they have codes of their own outside the button range. Any other code,
// such as a negative one, counts as not held.
static bool pad_held(SDL_Gamepad* gamepad, int32_t code) {
    if (!gamepad)
        return false;
    if (code >= 0 && code < SDL_GAMEPAD_BUTTON_COUNT)
        return SDL_GetGamepadButton(gamepad, (SDL_GamepadButton)code);
    if (code == PAD_LEFT_TRIGGER)
        return SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > TRIGGER_PRESSED;
    if (code == PAD_RIGHT_TRIGGER)
        return SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > TRIGGER_PRESSED;
    return false;
}

static bool outside_dead_zone(int value) {
    return value > STICK_DEAD_ZONE || value < -STICK_DEAD_ZONE;
}

void poll_bindings(const Settings* settings, SDL_Gamepad* gamepad, uint32_t mouse_mask, HostPad* out) {
    const bool* keyboard = SDL_GetKeyboardState(nullptr);
    // Keyboard and mouse only. The gamepad is tested separately, because stick directions are
    // taken from keys here and from the real axes below.
    bool held[ACTION_COUNT];
    for (int a = 0; a < ACTION_COUNT; a++)
        held[a] = key_held(settings->keys[a][0], keyboard, mouse_mask) ||
                  key_held(settings->keys[a][1], keyboard, mouse_mask);
    *out = {};
    memset(out->sticks, STICK_CENTRE, sizeof out->sticks);
    for (int a = 0; a < ACTION_COUNT; a++)
        if (held[a] || pad_held(gamepad, settings->pad[a]))
            out->buttons |= actions[a].pad_bit;
    // Later rows win on a shared axis: with forward and back both held, the left Y byte ends at
    // 255, which is back.
    for (int a = 0; a < STICK_ACTION_COUNT; a++)
        if (held[a])
            out->sticks[stick_actions[a].stick] = stick_actions[a].value;
    out->fast_forward = held[ACT_FAST_FORWARD] || pad_held(gamepad, settings->pad[ACT_FAST_FORWARD]);
    out->quick_save = held[ACT_QUICK_SAVE] || pad_held(gamepad, settings->pad[ACT_QUICK_SAVE]);
    out->quick_load = held[ACT_QUICK_LOAD] || pad_held(gamepad, settings->pad[ACT_QUICK_LOAD]);
    out->map = held[ACT_MAP] || pad_held(gamepad, settings->pad[ACT_MAP]);
    out->sprint = held[ACT_SPRINT];
    // Without a gamepad no release could be seen, so the sprint latch is dropped here.
    if (!gamepad) {
        input.sprint_latch = false;
        return;
    }
    // The order has to match StickIndex, since the results are indexed by it.
    static const SDL_GamepadAxis axes[4] = {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, SDL_GAMEPAD_AXIS_RIGHTX,
                                            SDL_GAMEPAD_AXIS_RIGHTY};
    int values[4];
    for (int i = 0; i < 4; i++) {
        values[i] = SDL_GetGamepadAxis(gamepad, axes[i]);
        // Maps -32768 to 0, 0 to 128 and 32767 to 255. Just outside the dead zone, 6001 gives 151.
        // An axis inside the zone leaves the value set by the keys.
        if (outside_dead_zone(values[i]))
            out->sticks[i] = (uint8_t)((values[i] + 32768) >> 8);
    }
    int32_t sprint_code = settings->pad[ACT_SPRINT];
    bool sprint_pad = pad_held(gamepad, sprint_code);
    if (sprint_code == SDL_GAMEPAD_BUTTON_LEFT_STICK || sprint_code == SDL_GAMEPAD_BUTTON_RIGHT_STICK) {
        // A stick click starts sprinting; it lasts while the left stick is pushed.
        bool pushed = outside_dead_zone(values[STICK_LEFT_X]) || outside_dead_zone(values[STICK_LEFT_Y]);
        // Releasing the click keeps the latch while the left stick is pushed; it ends once the
        // click is up and the stick is back in the dead zone.
        if (sprint_pad)
            input.sprint_latch = true;
        else if (!pushed)
            input.sprint_latch = false;
        out->sprint = out->sprint || sprint_pad || input.sprint_latch;
    } else {
        out->sprint = out->sprint || sprint_pad;
    }
}

// Six draws of the generator make one choice, kept for 20 frames.
static void fuzz_input(const FuzzRequest& fuzz, long frame, ScriptedInput* out) {
    // A negative start turns fuzzing off. Draws fall on multiples of 20, so with start 30 the
    // sticks stay centred and no button is pressed until frame 40.
    if (fuzz.start < 0 || frame < fuzz.start)
        return;
    if (!input.fuzz_started) {
        input.fuzz_started = true;
        // Setting the low bit means seeds 6 and 7 give the same sequence.
        input.fuzz_state = fuzz.seed | 1;
        memset(input.fuzz_sticks, STICK_CENTRE, sizeof input.fuzz_sticks);
    }
    // Input is read twice in a frame that opened the overlay: one draw a frame.
    if (frame % 20 == 0 && frame != input.fuzz_frame) {
        input.fuzz_frame = frame;
        uint32_t draw[6];
        // The arithmetic wraps at 32 bits. The choices below use the upper bits, as the low bits
        // of such a generator repeat quickly.
        for (uint32_t& d : draw) {
            input.fuzz_state = input.fuzz_state * 1664525u + 1013904223u;
            d = input.fuzz_state;
        }
        input.fuzz_buttons = (uint16_t)(draw[0] >> 16) & (uint16_t)~(PAD_BUTTON_SELECT | PAD_BUTTON_START);
        // One value in 256 presses Start, which the mask above removed from the random buttons.
        if (fuzz.start_flag && (draw[1] >> 24) == 7)
            input.fuzz_buttons |= PAD_BUTTON_START;
        input.fuzz_sticks[STICK_LEFT_X] = (uint8_t)(draw[2] >> 24);
        input.fuzz_sticks[STICK_LEFT_Y] = (uint8_t)(draw[3] >> 25);  // never backwards
        input.fuzz_sticks[STICK_RIGHT_X] = (uint8_t)(draw[4] >> 24);
        // Gives 96 to 159, a narrow band around the centre, so the camera stays near level.
        input.fuzz_sticks[STICK_RIGHT_Y] = (uint8_t)((draw[5] >> 24) / 4 + 96);
    }
    out->buttons |= input.fuzz_buttons;
    // Replaces the sticks set by the script, while the buttons are added to it.
    memcpy(out->sticks, input.fuzz_sticks, sizeof out->sticks);
}

// Covers start up to but not including start + count: start 100 and count 3 give frames 100, 101
// and 102. Comparing the difference avoids computing an end that could overflow.
static bool active(long start, long count, long frame) {
    return frame >= start && frame - start < count;
}

// Where requests overlap, buttons are combined, mouse motion is added up and the last stick
// request wins.
void scripted_input(const RunOptions* run, long frame, ScriptedInput* out) {
    *out = {};
    memset(out->sticks, STICK_CENTRE, sizeof out->sticks);
    for (int i = 0; i < run->press_count; i++) {
        const PressRequest& p = run->presses[i];
        if (!active(p.frame, p.count, frame))
            continue;
        out->buttons |= p.buttons;
        out->sprint = out->sprint || p.sprint;
        out->map = out->map || p.map;
    }
    for (int i = 0; i < run->mouse_count; i++) {
        const MouseRequest& m = run->mouse[i];
        if (active(m.frame, m.count, frame)) {
            out->dx += m.dx;
            out->dy += m.dy;
        }
    }
    for (int i = 0; i < run->stick_count; i++) {
        const StickRequest& s = run->sticks[i];
        if (active(s.frame, s.count, frame)) {
            out->sticks[STICK_LEFT_X] = s.lx;
            out->sticks[STICK_LEFT_Y] = s.ly;
            out->sticks[STICK_RIGHT_X] = s.rx;
            out->sticks[STICK_RIGHT_Y] = s.ry;
        }
    }
    fuzz_input(run->fuzz, frame, out);
}

// Select + Start held opens the overlay; Select + Down is the map. Both
// combos keep their buttons off the pad until they are let go.
static bool controller_combos(const Settings* settings, HostPad* pad) {
    SDL_Gamepad* gamepad = g_host.gamepad;
    // An unbound action falls back to the usual button, so the combinations work without a
    // binding.
    auto code_or = [](int32_t code, SDL_GamepadButton fallback) { return code >= 0 ? code : (int32_t)fallback; };
    bool select = pad_held(gamepad, code_or(settings->pad[ACT_SELECT], SDL_GAMEPAD_BUTTON_BACK));
    bool start = pad_held(gamepad, code_or(settings->pad[ACT_START], SDL_GAMEPAD_BUTTON_START));
    bool down = pad_held(gamepad, code_or(settings->pad[ACT_DPAD_DOWN], SDL_GAMEPAD_BUTTON_DPAD_DOWN));
    if (select && start) {
        input.overlay_combo = true;
        // Equality makes a long hold ask for the overlay once, as the count runs on past the
        // limit.
        if (++input.overlay_hold == OVERLAY_HOLD_FRAMES)
            frame_flags.overlay_requested = true;
    } else {
        input.overlay_hold = 0;
        // Both must be up, or letting go of one first would send the other to the game.
        if (!select && !start)
            input.overlay_combo = false;
    }
    if (input.overlay_combo)
        pad->buttons &= (uint16_t)~(PAD_BUTTON_SELECT | PAD_BUTTON_START);
    bool map_press = select && down;
    if (map_press)
        input.map_combo = true;
    else if (!select && !down)
        input.map_combo = false;
    if (input.map_combo)
        pad->buttons &= (uint16_t)~(PAD_BUTTON_SELECT | PAD_BUTTON_DOWN);
    return map_press;
}

// The game's two motors on the controller's rumble: the small one is on or
// off, the large one runs at the strength the game sends.
static void update_rumble() {
    uint8_t small_motor = 0, large_motor = 0;
    pad_get_motors(0, &small_motor, &large_motor);
    if (!g_host.gamepad) {
        input.motors[0] = input.motors[1] = 0;
        return;
    }
    // The stop is sent only when the motors were running at the last update.
    if (!small_motor && !large_motor) {
        if (input.motors[0] || input.motors[1])
            SDL_RumbleGamepad(g_host.gamepad, 0, 0, 0);
    } else {
        // The exit handler is registered once, at the first rumble. Scaling by 257 maps the
        // motor's 0 to 255 onto SDL's full range, as 255 * 257 is 65535.
        static bool stop_at_exit;
        if (!stop_at_exit) {
            stop_at_exit = true;
            atexit(input_stop_rumble);
        }
        // Refreshed every frame; lasts a little longer than one in case the host stalls.
        SDL_RumbleGamepad(g_host.gamepad, (uint16_t)(large_motor * 257), small_motor ? 0xFFFF : 0, 100);
    }
    input.motors[0] = small_motor;
    input.motors[1] = large_motor;
}

// Forgetting the motors makes a repeated call harmless; update_rumble starts them again if the
// game still drives them.
void input_stop_rumble() {
    if (g_host.gamepad && (input.motors[0] || input.motors[1]))
        SDL_RumbleGamepad(g_host.gamepad, 0, 0, 0);
    input.motors[0] = input.motors[1] = 0;
}

void read_host_input() {
    ScriptedInput script;
    scripted_input(&g_run, frame_number, &script);
    uint16_t buttons = script.buttons;
    uint8_t sticks[4];
    memcpy(sticks, script.sticks, sizeof sticks);
    bool sprint = script.sprint;
    float dx = (float)script.dx, dy = (float)script.dy;
    if (!g_run.headless) {
        const Settings* settings = &g_settings;
        HostPad host;
        poll_bindings(settings, g_host.gamepad, frame_flags.mouse_captured ? frame_flags.mouse_buttons : 0, &host);
        bool map_combo = false;
        if (g_host.gamepad)
            map_combo = controller_combos(settings, &host);
        // Buttons stay off the pad until one reading finds none held. This follows
        // controller_combos, so buttons it has masked out do not prolong the wait.
        if (input.suppress_held) {
            if (host.buttons)
                host.buttons = 0;
            else
                input.suppress_held = false;
        }
        buttons |= host.buttons;
        frame_flags.fast_forward = host.fast_forward;
        // A centred host axis leaves the scripted value in place.
        for (int i = 0; i < 4; i++)
            if (host.sticks[i] != STICK_CENTRE)
                sticks[i] = host.sticks[i];
        sprint = sprint || host.sprint;
        if (settings->quick_save) {
            if (host.quick_save && !input.last_quick_save)
                quick_save_command(false);
            if (host.quick_load && !input.last_quick_load)
                quick_save_command(true);
        }
        // Recorded even when the setting is off, so turning it on while the key is down does not
        // fire.
        input.last_quick_save = host.quick_save;
        input.last_quick_load = host.quick_load;
        uint8_t map = host.map || script.map || map_combo;
        if (map && !input.last_map)
            frame_flags.map_shown = !frame_flags.map_shown;
        input.last_map = map;
        if (frame_flags.mouse_captured && settings->mouse_look) {
            dx += frame_flags.mouse_dx;
            dy += frame_flags.mouse_dy;
        }
        // Cleared even when unused, so motion does not pile up for later.
        frame_flags.mouse_dx = frame_flags.mouse_dy = 0;
        update_rumble();
    }
    // The camera override takes whole units of the output and leaves the
    // rest in it; output it has not looked at for a while is dropped.
    float* look = override_mouse_look;
    // input_take_mouse_look sets the age back to 0; when it reaches 5, the pending motion is
    // dropped before the new is added.
    override_mouse_look_age++;
    if (override_mouse_look_age > LOOK_STALE_FRAMES)
        look[0] = look[1] = 0;
    float scale = LOOK_SCALE * g_runtime.sensitivity;
    // With sensitivity 1, a motion of 10 adds 2.0. The clamp bounds what can build up while
    // nothing takes it.
    look[0] = std::clamp(look[0] + dx * scale, -LOOK_LIMIT, LOOK_LIMIT);
    look[1] = std::clamp(look[1] + dy * scale, -LOOK_LIMIT, LOOK_LIMIT);
    pad_set_buttons(0, buttons);
    pad_set_axes(0, sticks[STICK_RIGHT_X], sticks[STICK_RIGHT_Y], sticks[STICK_LEFT_X], sticks[STICK_LEFT_Y]);
    override_sprint_active = sprint;
}

// Takes effect at the next read_host_input, which clears it once no button is held.
void input_suppress_held() {
    input.suppress_held = true;
}

// Drops both the raw motion and the scaled output already waiting for the camera.
void input_forget_motion() {
    frame_flags.mouse_dx = frame_flags.mouse_dy = 0;
    override_mouse_look[0] = override_mouse_look[1] = 0;
}

// Hands over the whole pending amount, fractions included, so a second call before the next
// reading gives zero.
void input_take_mouse_look(float* x, float* y) {
    *x = override_mouse_look[0];
    *y = override_mouse_look[1];
    override_mouse_look[0] = override_mouse_look[1] = 0;
    override_mouse_look_age = 0;
}

bool input_sprint_active() {
    return override_sprint_active;
}
