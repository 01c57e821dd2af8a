#include "app/input.h"
#include "app/input_internal.h"

#include <SDL3/SDL_gamepad.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/options.h"
#include "app/runtime.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "support/process.h"
#include "support/windowed.h"

namespace {

// One frame's pad as the guest program prints it: buttons, then left X,
// left Y, right X, right Y.
struct PadLine {
    unsigned buttons = 0;
    std::array<unsigned, 4> sticks = {0x80, 0x80, 0x80, 0x80};
    bool operator==(const PadLine&) const = default;
};

void PrintTo(const PadLine& p, std::ostream* os) {
    char text[64];
    snprintf(text, sizeof text, "%04x %02x %02x %02x %02x", p.buttons, p.sticks[0], p.sticks[1], p.sticks[2],
             p.sticks[3]);
    *os << text;
}

// Runs the polling program with the given options, headless or in a
// window with config.ini holding config, and returns the pad it saw in
// each frame.
std::map<long, PadLine> run_pad_program(long frames, const std::vector<std::string>& options, bool in_window = false,
                                        const std::string& config = "") {
    std::string dir = make_temp_dir();
    if (!config.empty())
        write_file(dir + "/config.ini", config);
    std::vector<std::string> args = {MORVEK_BINARY, in_window ? "--play" : "--headless", "--save-dir", dir, "--disc",
                                     std::string(GUEST_DIR) + "/pad_poll.cue", "--frames", std::to_string(frames)};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = run_process(in_window ? windowed(args) : args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string log = read_text_file(dir + "/morvek.log");
    std::map<long, PadLine> seen;
    size_t at = 0;
    while ((at = log.find("[I guest] pad ", at)) != std::string::npos) {
        long frame;
        PadLine p;
        unsigned id;
        if (sscanf(log.c_str() + at, "[I guest] pad %ld: %x %x %x %x %x id %x", &frame, &p.buttons, &p.sticks[0],
                   &p.sticks[1], &p.sticks[2], &p.sticks[3], &id) == 7) {
            EXPECT_EQ(id, 0x73u) << "frame " << frame;
            seen[frame] = p;
        }
        at++;
    }
    return seen;
}

void expect_frames(const std::map<long, PadLine>& seen, long last, const std::function<PadLine(long)>& expected) {
    for (long f = 1; f < last; f++) {
        auto it = seen.find(f);
        if (it == seen.end()) {
            ADD_FAILURE() << "no pad line for frame " << f;
            continue;
        }
        EXPECT_EQ(it->second, expected(f)) << "frame " << f;
    }
}

// Presses hold their button for their frames (4 by default) and add up;
// the last active stick entry wins, its values taken modulo 256.
TEST(ScriptedInput, PressesAndSticksReachThePadFrameByFrame) {
    auto seen = run_pad_program(30, {"--press", "5:cross", "--press", "7:circle:3", "--press", "12:start:1",
                                     "--press", "20:sprint:5", "--press", "20:map", "--stick", "14:6:0:255:16:300",
                                     "--stick", "16:2:1:2:3:4", "--stick", "25:1:-1:128:127:256"});
    expect_frames(seen, 30, [](long f) {
        PadLine p;
        if (f >= 5 && f <= 8)
            p.buttons |= 0x4000;
        if (f >= 7 && f <= 9)
            p.buttons |= 0x2000;
        if (f == 12)
            p.buttons |= 0x0008;
        if (f >= 14 && f <= 19)
            p.sticks = {0, 255, 16, 44};
        if (f >= 16 && f <= 17)
            p.sticks = {1, 2, 3, 4};
        if (f == 25)
            p.sticks = {255, 128, 127, 0};
        return p;
    });
}

// The fuzzer from frame 30 with seed 12345: nothing until the first
// multiple of 20, then a new choice every 20 frames. Its rule (state =
// state x 1664525 + 1013904223 from seed | 1, six draws a choice) worked by
// hand for the two choices of this run:
//   frame 40: 05391C44 043C7AD3 8B0C4216 A289127D E8F7B1B8 1CCA49B7
//     buttons 0x0539 without select and start = 0x0530 (043C7AD3 >> 24 is
//     not 7: no start); sticks 0x8B, 0xA2 >> 1 = 0x51, 0xE8, 0x1C / 4 + 96
//   frame 60: 7EF29BAA 8C609701 989A046C C89034DB 0A33E47E BE69C1C5
//     buttons 0x7EF2; sticks 0x98, 0xC8 >> 1 = 0x64, 0x0A, 0xBE / 4 + 96
TEST(ScriptedInput, FuzzerChoosesEveryTwentyFrames) {
    auto seen = run_pad_program(66, {"--fuzz", "30:12345:1", "--press", "45:select:2"});
    PadLine at40, at60;
    at40.buttons = 0x0530;
    at40.sticks = {139, 81, 232, 103};
    at60.buttons = 0x7EF2;
    at60.sticks = {152, 100, 10, 143};
    expect_frames(seen, 66, [&](long f) {
        PadLine p;
        if (f >= 40)
            p = f >= 60 ? at60 : at40;
        if (f >= 45 && f <= 46)
            p.buttons |= 0x0001;  // scripted buttons add to the fuzzer's
        return p;
    });
}

// Whatever the seed, the fuzzer never presses select (the look hold would
// stall a run), presses start only when asked to, never pushes the left
// stick backwards and keeps the right stick's Y near the centre band
// (96 to 159), and holds each choice for 20 frames.
TEST(ScriptedInput, FuzzerChoicesKeepTheirBounds) {
    for (uint32_t seed : {0u, 1u, 5u, 12345u, 0xFFFFFFFFu})
        for (int start_flag : {0, 1}) {
            options_defaults(&g_run);
            g_run.fuzz = {20, seed, start_flag};
            input_reset();
            ScriptedInput held = {};
            bool start_seen = false;
            for (long f = 20; f < 20 * 400; f++) {
                ScriptedInput in = {};
                scripted_input(&g_run, f, &in);
                EXPECT_FALSE(in.buttons & 0x0001) << seed << " frame " << f;
                start_seen |= (in.buttons & 0x0008) != 0;
                EXPECT_LE(in.sticks[STICK_LEFT_Y], 127) << seed << " frame " << f;
                EXPECT_GE(in.sticks[STICK_RIGHT_Y], 96) << seed << " frame " << f;
                EXPECT_LE(in.sticks[STICK_RIGHT_Y], 159) << seed << " frame " << f;
                if (f % 20) {
                    EXPECT_EQ(in.buttons, held.buttons) << seed << " frame " << f;
                    EXPECT_EQ(memcmp(in.sticks, held.sticks, 4), 0) << seed << " frame " << f;
                }
                held = in;
            }
            if (!start_flag) {
                EXPECT_FALSE(start_seen) << seed;
            }
        }
    options_defaults(&g_run);
    input_reset();
}

// Controller steps of --overlay-keys, played on the virtual test
// controller of a windowed run: each presses its buttons on its first call
// and lets go on call n + 1 (n = 3 when absent, 1 when not positive); the
// next step starts on call n + 3. The controller's buttons reach the pad
// through the bindings of config.ini, here with circle moved from b to y
// (which stays triangle's too), so that b presses nothing.
TEST(ScriptedInput, ControllerStepsReachThePadFrameByFrame) {
    struct Step {
        const char* step;
        unsigned buttons;
        long first, frames;  // the frames the buttons are held
    } steps[] = {
        {"pad:a+b", 0x4000, 5, 3},
        {"pad:dpup:1", 0x0010, 10, 1},
        {"pad:a:0", 0x4000, 13, 1},
        {"pad:a:-2", 0x4000, 16, 1},
        {"pad:x+rightshoulder+back:5", 0x8000 | 0x0800 | 0x0001, 19, 5},
        {"WAIT2", 0, 26, 0},
        {"pad:y+start+rightstick", 0x1000 | 0x2000 | 0x0008 | 0x0004, 28, 3},
        {"pad:leftshoulder:2", 0x0400, 33, 2},
    };
    std::string script = "5:";
    for (const Step& s : steps)
        script += std::string(s.step) + (&s == &steps[std::size(steps) - 1] ? "" : ",");
    auto seen = run_pad_program(40, {"--renderer", "sw", "--overlay-keys", script}, true, "[controller]\ncircle = y\n");
    expect_frames(seen, 40, [&](long f) {
        PadLine p;
        for (const Step& s : steps)
            if (f >= s.first && f < s.first + s.frames)
                p.buttons |= s.buttons;
        return p;
    });
}

// Entries past a table's capacity are dropped.
TEST(ScriptedInput, TablesKeepTheirCapacity) {
    std::vector<std::string> options;
    for (int i = 0; i < MAX_PRESSES; i++)
        options.insert(options.end(), {"--press", "1000:square"});
    for (int i = 0; i < MAX_STICKS; i++)
        options.insert(options.end(), {"--stick", "1000:1:0:0:0:0"});
    options.insert(options.end(), {"--press", "3:cross", "--stick", "3:1:1:2:3:4"});
    auto seen = run_pad_program(6, options);
    expect_frames(seen, 6, [](long) { return PadLine{}; });
}

TEST(ScriptedInput, UnknownButtonEndsTheRun) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({MORVEK_BINARY, "--headless", "--save-dir", dir, "--press", "100:jump"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(read_text_file(dir + "/morvek.log").find("unknown button jump\n"), std::string::npos);
}

// In process, headless: scripted mouse motion becomes mouse-look output at
// 0.2 x sensitivity per unit, held to +-4096, dropped when the camera has
// not taken it for five frames; sprint and map come with their presses.
TEST(ScriptedInput, MouseLookSprintAndMap) {
    options_defaults(&g_run);
    g_run.headless = true;
    g_run.mouse[g_run.mouse_count++] = {1, 20, 5, -3};
    g_run.mouse[g_run.mouse_count++] = {10, 1, 100000, 0};
    g_run.presses[g_run.press_count++] = {2, 1, 0, true, false};
    g_run.presses[g_run.press_count++] = {3, 2, 0x0040, false, true};
    g_runtime.sensitivity = 6.0f;
    input_reset();
    float x = 0, y = 0;
    auto frame = [](long n) {
        frame_number = n;
        read_host_input();
    };
    frame(1);
    EXPECT_FALSE(input_sprint_active());
    frame(2);
    EXPECT_TRUE(input_sprint_active());
    input_take_mouse_look(&x, &y);
    EXPECT_FLOAT_EQ(x, 12.0f);
    EXPECT_FLOAT_EQ(y, -7.2f);
    for (long n = 3; n <= 7; n++)
        frame(n);
    EXPECT_FALSE(input_sprint_active());
    input_take_mouse_look(&x, &y);
    EXPECT_FLOAT_EQ(x, 6.0f);  // frames 3 to 6 were dropped
    EXPECT_FLOAT_EQ(y, -3.6f);
    input_take_mouse_look(&x, &y);
    EXPECT_EQ(x, 0.0f);  // taken means cleared
    frame(10);
    input_take_mouse_look(&x, &y);
    EXPECT_EQ(x, 4096.0f);
    EXPECT_FLOAT_EQ(y, -3.6f);

    ScriptedInput s;
    scripted_input(&g_run, 4, &s);
    EXPECT_EQ(s.buttons, 0x0040);
    EXPECT_TRUE(s.map);
    EXPECT_FALSE(s.sprint);
    EXPECT_EQ(pad_port(0).buttons, 0);  // frame 10 had nothing pressed
    options_defaults(&g_run);
    input_reset();
    frame_number = 0;
}

// A frame that opened the overlay reads the input twice; the fuzzer still
// draws once.
TEST(ScriptedInput, FuzzerDrawsOnceAFrame) {
    options_defaults(&g_run);
    g_run.fuzz = {20, 5, 0};
    input_reset();
    ScriptedInput first, again, next;
    scripted_input(&g_run, 20, &first);
    scripted_input(&g_run, 20, &again);
    scripted_input(&g_run, 21, &next);
    for (const ScriptedInput* s : {&again, &next}) {
        EXPECT_EQ(s->buttons, first.buttons);
        EXPECT_EQ(std::vector<uint8_t>(s->sticks, s->sticks + 4), std::vector<uint8_t>(first.sticks, first.sticks + 4));
    }
    options_defaults(&g_run);
    input_reset();
}

// Binding labels follow the controller's style; a controller of no known
// make is labelled like an Xbox One controller.
TEST(InputLabels, ControllerButtonsByType) {
    struct Case {
        int32_t button;
        int type;
        const char* label;
    } cases[] = {
        {0, SDL_GAMEPAD_TYPE_PS5, "Cross"},        {3, SDL_GAMEPAD_TYPE_PS4, "Triangle"},
        {0, SDL_GAMEPAD_TYPE_XBOXONE, "A"},        {2, SDL_GAMEPAD_TYPE_UNKNOWN, "X"},
        {1, SDL_GAMEPAD_TYPE_STANDARD, "B"},       {4, SDL_GAMEPAD_TYPE_PS3, "Select / Share"},
        {4, SDL_GAMEPAD_TYPE_XBOX360, "View"},     {6, SDL_GAMEPAD_TYPE_PS5, "Start / Options"},
        {6, SDL_GAMEPAD_TYPE_XBOXONE, "Menu"},     {5, SDL_GAMEPAD_TYPE_PS4, "Home"},
        {7, SDL_GAMEPAD_TYPE_PS4, "L3"},           {8, SDL_GAMEPAD_TYPE_UNKNOWN, "Right stick click"},
        {9, SDL_GAMEPAD_TYPE_PS4, "L1"},           {10, SDL_GAMEPAD_TYPE_XBOXONE, "RB"},
        {12, SDL_GAMEPAD_TYPE_PS4, "D-pad down"},  {15, SDL_GAMEPAD_TYPE_XBOXONE, "Misc"},
        {17, SDL_GAMEPAD_TYPE_PS5, "Paddle L1"},   {20, SDL_GAMEPAD_TYPE_PS5, "Touchpad"},
        {100, SDL_GAMEPAD_TYPE_PS5, "L2"},         {101, SDL_GAMEPAD_TYPE_XBOXONE, "RT"},
        {-1, SDL_GAMEPAD_TYPE_PS5, ""},            {26, SDL_GAMEPAD_TYPE_PS5, ""},
    };
    for (const Case& c : cases) {
        char label[32] = "junk";
        pad_button_label(c.button, c.type, label, sizeof label);
        EXPECT_STREQ(label, c.label) << c.button << " on type " << c.type;
    }
}

}  // namespace
