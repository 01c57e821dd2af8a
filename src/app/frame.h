#pragma once
#include <cstdint>

#include "app/budget.h"
#include "app/runtime.h"

// One console video frame in CPU cycles.
constexpr int64_t FRAME_CYCLES = 566107;

// Scheduler slot 0: vertical blank, then the host's side of the frame.
void frame_handler(int64_t due, int64_t late);

// The host's work once per emulated frame; exits the process when the run
// is to end.
void host_frame();

// Pacing to absolute deadlines: the next deadline and how long to sleep
// until it. Up to 100 ms of lateness is made up by shorter sleeps.
struct PaceStep {
    uint64_t deadline;
    uint64_t sleep_ns;
};
PaceStep pace_step(uint64_t deadline, uint64_t now, uint64_t period, bool fast_forward);

// "shot_%05ld.png", or "vram_..." for the VRAM shot.
void screenshot_name(char* buffer, unsigned size, bool vram, long frame);

// Gives the mouse back: no relative mode, no captured buttons.
void frame_release_mouse();

// Forget the pacing deadline: the next frame starts a new one.
void frame_reset_pacing();
// From here on the emulated CPU calls the host between frames too, so a
// run whose frames stop still ends on a closed window or a signal.
void frame_start_host_checks();

// A finished quick save or load: shows its message over the game.
void frame_quick_state_finished(bool was_save, bool success, const char* text);
