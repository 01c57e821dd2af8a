#pragma once
#include <cstdint>

#include "app/settings.h"

constexpr int MAX_SHOTS = 64;
constexpr int MAX_DUMPS = 16;
constexpr int MAX_STATE_REQUESTS = 8;
constexpr int MAX_POKES = 32;
constexpr int MAX_PRESSES = 256;
constexpr int MAX_MOUSE_MOVES = 32;
constexpr int MAX_STICKS = 64;
constexpr int MAX_VERIFY = 16;
constexpr int MAX_OVERLAY_STEPS = 128;

// --window-scale's range: the window's height in 240-line steps.
constexpr float WINDOW_SCALE_MIN = 1.0f, WINDOW_SCALE_MAX = 8.0f;
constexpr int OPTION_PATH = 512;

// Pad buttons in the console's bit order.
constexpr uint16_t PAD_SELECT = 0x0001, PAD_START = 0x0008;

struct ShotRequest {
    long frame;
    char path[OPTION_PATH];
    bool vram;
};

struct RecordRequest {
    long start, count, step;  // count 0: no recording
    char prefix[OPTION_PATH];
};

struct FileRequest {
    long frame;  // -1 once a state request has been made
    char path[OPTION_PATH];
    bool load;   // state requests only
};

struct PokeRequest {
    long frame;
    uint32_t address, value;
    int size;  // 1, 2 or 4
};

struct PressRequest {
    long frame, count;
    uint16_t buttons;
    bool sprint, map;
};

struct MouseRequest {
    long frame, count;
    int dx, dy;
};

struct StickRequest {
    long frame, count;
    uint8_t lx, ly, rx, ry;
};

struct FuzzRequest {
    long start;  // -1: off
    uint32_t seed;
    int start_flag;
};

enum OverlayStepKind { STEP_WAIT, STEP_SHOT, STEP_PAD, STEP_KEY };

struct OverlayStep {
    OverlayStepKind kind;
    int count;          // WAIT calls, or the calls a "pad:" press is held
    uint32_t buttons;   // STEP_PAD: bit n for gamepad button n
    int32_t scancode;   // STEP_KEY
};

// State the command line sets for this run only; never part of Settings.
struct RunOptions {
    bool headless;
    bool play;
    bool demo;  // boot the demo disc built next to the program
    long frame_limit;  // -1: none
    char exe[256];     // empty: the disc's own boot executable
    char save_dir[1024];
    char textures[1024];
    char dump_textures[1024];  // empty: no texture dump
    char wav[1024];
    float window_scale;  // WINDOW_SCALE_MIN to WINDOW_SCALE_MAX
    bool software_renderer;
    bool renderer_chosen;
    uint32_t verify[MAX_VERIFY];
    int verify_count;
    long verify_limit;
    bool trace_bios;
    bool interpret;
    int log_level;  // handed to the log at the end of the option pass
    uint32_t watch_offset, watch_length;

    ShotRequest shots[MAX_SHOTS];
    int shot_count;
    RecordRequest record;
    FileRequest dumps[MAX_DUMPS];
    int dump_count;
    FileRequest states[MAX_STATE_REQUESTS];
    int state_count;
    PokeRequest pokes[MAX_POKES];
    int poke_count;
    PressRequest presses[MAX_PRESSES];
    int press_count;
    MouseRequest mouse[MAX_MOUSE_MOVES];
    int mouse_count;
    StickRequest sticks[MAX_STICKS];
    int stick_count;
    FuzzRequest fuzz;

    char launcher_shot[OPTION_PATH];
    char launcher_page[32];
    char launcher_keys[1024];

    long overlay_frame;  // -1: no overlay script
    OverlayStep overlay_steps[MAX_OVERLAY_STEPS];
    int overlay_step_count;
    bool overlay_uses_pad;
    char overlay_shot[OPTION_PATH];
};

extern RunOptions g_run;

void options_defaults(RunOptions* run);

void print_usage();
void print_version();

enum OptionResult { OPTIONS_OK, OPTIONS_HELP, OPTIONS_VERSION, OPTIONS_ERROR };

// The option pass without its exits: on OPTIONS_ERROR, error holds the
// message (ending in a newline) for standard error.
OptionResult options_parse(int argc, char** argv, Settings* settings, RunOptions* run, char* error,
                           size_t error_size);

// The option pass of start-up over g_settings and g_run: --help prints the
// usage and exits with 0, a bad option prints its message and exits with 1.
void parse_options(int argc, char** argv);
