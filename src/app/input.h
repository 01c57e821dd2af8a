#pragma once
#include <cstddef>
#include <cstdint>

#include "app/bindings.h"

struct Settings;
struct RunOptions;
struct SDL_Gamepad;

// Stick bytes: 0 full left or up, 255 full right or down.
constexpr uint8_t STICK_CENTRE = 0x80;
enum StickIndex { STICK_LEFT_X, STICK_LEFT_Y, STICK_RIGHT_X, STICK_RIGHT_Y };

// One poll of the keyboard, mouse and controller.
struct HostPad {
    uint16_t buttons;    // console pad bits, 1 = pressed
    uint8_t sticks[4];   // StickIndex order
    uint8_t sprint, fast_forward, quick_save, quick_load, map;
};

// The bindings of settings against the keyboard state, the captured mouse
// buttons (bit n-1 for button n) and the controller, when one is open.
void poll_bindings(const Settings* settings, SDL_Gamepad* gamepad, uint32_t mouse_mask, HostPad* out);

// What the command line scripts for one frame.
struct ScriptedInput {
    uint16_t buttons;
    bool sprint, map;
    int dx, dy;          // mouse motion
    uint8_t sticks[4];   // StickIndex order; centred without an entry
};
// The scripted input of a frame; the fuzzer keeps its state between calls,
// so frames are asked for in order.
void scripted_input(const RunOptions* run, long frame, ScriptedInput* out);

// The host's per-frame input step: scripted and live input merged into pad
// port 0, the extras, the combos, quick save and load edges, mouse look.
void read_host_input();

// After the pause overlay closes: controller buttons still held are
// ignored until released.
void input_suppress_held();

// After a state load: no mouse motion from before it reaches the game.
void input_forget_motion();

// Stops the controller's rumble (overlay open, exit).
void input_stop_rumble();
