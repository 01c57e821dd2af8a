// Host input from real platform events: keys typed into an X server through
// its test extension (this program runs under Xvfb) and SDL's virtual
// joystick as the controller.
#include "app/input.h"
#include "app/input_internal.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/frame.h"
#include "app/host.h"
#include "app/options.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "state/quick.h"
#include "support/machine.h"
#include "support/xkeys.h"

namespace {

constexpr uint16_t CROSS = 0x4000, CIRCLE = 0x2000, TRIANGLE = 0x1000, L2 = 0x0100, R1 = 0x0800, R2 = 0x0200;
constexpr uint16_t SELECT = 0x0001, START = 0x0008, DOWN = 0x0040;

struct Rumble {
    uint16_t low, high;
    int calls;
};
Rumble rumble;

struct LiveInput : MachineFixture {
    SDL_Window* window = nullptr;
    void* x = nullptr;
    SDL_JoystickID pad_id = 0;
    SDL_Joystick* joystick = nullptr;

    void SetUp() override {
        MachineFixture::SetUp();
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        window = SDL_CreateWindow("input test", 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        x = SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER,
                                             nullptr);
        ASSERT_NE(x, nullptr);
        SDL_SyncWindow(window);
        pump();
        x_focus(x, (unsigned long)SDL_GetNumberProperty(SDL_GetWindowProperties(window),
                                                        SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        pump();

        options_defaults(&g_run);
        settings_defaults(&g_settings);
        g_runtime.sensitivity = 6.0f;
        g_host = {};
        g_host.window = window;
        frame_flags = {};
        input_reset();
        rumble = {};
        frame_number = 0;
    }

    void TearDown() override {
        release_all_keys();
        if (g_host.gamepad)
            SDL_CloseGamepad(g_host.gamepad);
        if (pad_id)
            SDL_DetachVirtualJoystick(pad_id);
        g_host = {};
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        MachineFixture::TearDown();
    }

    void pump() {
        for (int i = 0; i < 5; i++) {
            SDL_PumpEvents();
            SDL_Delay(5);
        }
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }

    // Waits until the platform has queued an event of this type, leaving
    // it for the frame loop to handle.
    void wait_for_event(SDL_EventType type) {
        SDL_Event e;
        for (int i = 0; i < 400; i++) {
            SDL_PumpEvents();
            if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, type, type) == 1)
                return;
            SDL_Delay(5);
        }
        FAIL() << "no event " << type;
    }

    // Types a key on the X server and waits for the platform to see it.
    void key(SDL_Scancode scancode, bool down) {
        const char* name = nullptr;
        switch (scancode) {
        case SDL_SCANCODE_SPACE: name = "space"; break;
        case SDL_SCANCODE_W: name = "w"; break;
        case SDL_SCANCODE_S: name = "s"; break;
        case SDL_SCANCODE_E: name = "e"; break;
        case SDL_SCANCODE_F5: name = "F5"; break;
        case SDL_SCANCODE_F9: name = "F9"; break;
        case SDL_SCANCODE_M: name = "m"; break;
        case SDL_SCANCODE_GRAVE: name = "grave"; break;
        default: FAIL() << "no key name for " << scancode;
        }
        x_key(x, name, down);
        for (int i = 0; i < 200; i++) {
            SDL_PumpEvents();
            if (SDL_GetKeyboardState(nullptr)[scancode] == down)
                break;
            SDL_Delay(5);
        }
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        ASSERT_EQ(SDL_GetKeyboardState(nullptr)[scancode], down) << name;
    }

    void release_all_keys() {
        if (!x)
            return;
        for (SDL_Scancode s : {SDL_SCANCODE_SPACE, SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_E,
                               SDL_SCANCODE_F5, SDL_SCANCODE_M, SDL_SCANCODE_GRAVE})
            if (SDL_GetKeyboardState(nullptr)[s])
                key(s, false);
    }

    void attach_pad() {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = 6;
        desc.nbuttons = 26;
        desc.name = "test pad";
        desc.Rumble = [](void*, Uint16 low, Uint16 high) {
            rumble = {low, high, rumble.calls + 1};
            return true;
        };
        pad_id = SDL_AttachVirtualJoystick(&desc);
        ASSERT_NE(pad_id, 0u) << SDL_GetError();
        g_host.gamepad = SDL_OpenGamepad(pad_id);
        ASSERT_NE(g_host.gamepad, nullptr) << SDL_GetError();
        joystick = SDL_GetGamepadJoystick(g_host.gamepad);
        axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
        axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    }

    void button(SDL_GamepadButton b, bool down) {
        SDL_SetJoystickVirtualButton(joystick, b, down);
        SDL_UpdateJoysticks();
    }
    void axis(SDL_GamepadAxis a, int value) {
        SDL_SetJoystickVirtualAxis(joystick, a, (Sint16)value);
        SDL_UpdateJoysticks();
    }

    // One frame of the input step; returns the pad's buttons.
    uint16_t frame() {
        frame_number++;
        read_host_input();
        return pad_port(0).buttons;
    }
    uint8_t stick(StickIndex i) {
        // The port keeps right X, right Y, left X, left Y.
        static const int order[4] = {2, 3, 0, 1};
        return pad_port(0).axes[order[i]];
    }
};

// Keys held on the keyboard drive buttons and sticks; a new binding takes
// effect on the next frame; W and S together give the later one.
TEST_F(LiveInput, KeysAndRebinding) {
    key(SDL_SCANCODE_SPACE, true);
    EXPECT_EQ(frame(), CROSS);
    key(SDL_SCANCODE_W, true);
    frame();
    EXPECT_EQ(stick(STICK_LEFT_Y), 0);
    key(SDL_SCANCODE_S, true);
    frame();
    EXPECT_EQ(stick(STICK_LEFT_Y), 255);
    EXPECT_EQ(stick(STICK_LEFT_X), 0x80);

    g_settings.keys[action_find("triangle")][1] = SDL_SCANCODE_SPACE;
    EXPECT_EQ(frame(), CROSS | TRIANGLE);
    g_settings.keys[action_find("cross")][0] = SDL_SCANCODE_E;
    EXPECT_EQ(frame(), TRIANGLE);
    key(SDL_SCANCODE_E, true);
    EXPECT_EQ(frame(), CROSS | TRIANGLE | CIRCLE);
    key(SDL_SCANCODE_SPACE, false);
    EXPECT_EQ(frame(), CROSS | CIRCLE);

    // Fast forward while held; the map toggles on each press.
    key(SDL_SCANCODE_GRAVE, true);
    frame();
    EXPECT_TRUE(frame_flags.fast_forward);
    key(SDL_SCANCODE_GRAVE, false);
    key(SDL_SCANCODE_M, true);
    frame();
    frame();
    EXPECT_FALSE(frame_flags.fast_forward);
    EXPECT_TRUE(frame_flags.map_shown);
    key(SDL_SCANCODE_M, false);
    frame();
    key(SDL_SCANCODE_M, true);
    frame();
    EXPECT_FALSE(frame_flags.map_shown);
}

// Quick save reacts to the press, once, and not at all with quick_save off.
TEST_F(LiveInput, QuickSaveEdges) {
    auto end_request = [] {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i <= QUICK_TIMEOUT_FRAMES; i++)
            quick_state_frame();
        return ::testing::internal::GetCapturedStderr();
    };
    key(SDL_SCANCODE_F5, true);
    frame();
    EXPECT_TRUE(quick_state_pending());
    std::string log = end_request();
    EXPECT_NE(log.find("Quick save failed: not available right now"), std::string::npos) << log;
    frame();  // still held: no second request
    EXPECT_FALSE(quick_state_pending());
    key(SDL_SCANCODE_F5, false);
    frame();
    g_settings.quick_save = false;
    key(SDL_SCANCODE_F5, true);
    frame();
    EXPECT_FALSE(quick_state_pending());
    key(SDL_SCANCODE_F5, false);
    frame();
    g_settings.quick_save = true;
    key(SDL_SCANCODE_F9, true);
    frame();
    EXPECT_TRUE(quick_state_pending());
    log = end_request();
    EXPECT_NE(log.find("load "), std::string::npos) << log;
    EXPECT_NE(log.find("Can't quick load: not available right now"), std::string::npos) << log;
}

// Mouse buttons count while captured: Mouse Left is r1's alternate key.
TEST_F(LiveInput, MouseButtonsWhileCaptured) {
    frame_flags.mouse_buttons = 1u << 0 | 1u << 2;
    EXPECT_EQ(frame(), 0);  // not captured
    frame_flags.mouse_captured = true;
    EXPECT_EQ(frame(), R1 | R2);
    frame_flags.mouse_dx = 10;
    frame();
    float dx = 0, dy = 0;
    input_take_mouse_look(&dx, &dy);
    EXPECT_FLOAT_EQ(dx, 12.0f);
    EXPECT_EQ(frame_flags.mouse_dx, 0.0f);
}

// The mouse through the frame loop's own event handling, with real clicks
// and focus changes on the X server: the first click into the window only
// captures the mouse, the next ones reach the game (Mouse Left is r1's
// alternate key, Mouse Right r2's); losing the focus, or F1, gives the
// mouse back with no button held, and the click after that only captures
// again.
TEST_F(LiveInput, MouseCaptureAndRelease) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    x_pointer(x, wx + 100, wy + 100);
    pump();
    unsigned long xwindow = (unsigned long)SDL_GetNumberProperty(SDL_GetWindowProperties(window),
                                                                 SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
    auto click = [&](unsigned button, bool down) {
        return [=, this] {
            x_button(x, button, down);
            wait_for_event(down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP);
        };
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool captured;
        uint32_t mask;
        uint16_t buttons;
    } steps[] = {
        {"nothing yet", [] {}, false, 0, 0},
        {"first click", click(1, true), true, 0, 0},
        {"first click let go", click(1, false), true, 0, 0},
        {"left held", click(1, true), true, 1u << 0, R1},
        {"right held too", click(3, true), true, 1u << 0 | 1u << 2, R1 | R2},
        {"focus lost", [&] {
             x_focus_root(x);
             wait_for_event(SDL_EVENT_WINDOW_FOCUS_LOST);
         }, false, 0, 0},
        {"buttons let go", [&] {
             click(1, false)();
             click(3, false)();
         }, false, 0, 0},
        {"focus back, click", [&] {
             x_focus(x, xwindow);
             wait_for_event(SDL_EVENT_WINDOW_FOCUS_GAINED);
             SDL_Delay(50);  // the platform drops a click that comes with the focus
             click(1, true)();
         }, true, 0, 0},
        {"click let go, right click", [&] {
             click(1, false)();
             click(3, true)();
         }, true, 1u << 2, R2},
        {"F1", [&] {
             x_key(x, "F1", true);
             wait_for_event(SDL_EVENT_KEY_DOWN);
         }, false, 0, 0},
    };
    for (const Step& s : steps) {
        s.act();
        host_frame();
        EXPECT_EQ(frame_flags.mouse_captured, s.captured) << s.what;
        EXPECT_EQ(SDL_GetWindowRelativeMouseMode(window), s.captured) << s.what;
        EXPECT_EQ(frame_flags.mouse_buttons, s.mask) << s.what;
        EXPECT_EQ(pad_port(0).buttons, s.buttons) << s.what;
    }
    x_key(x, "F1", false);
    x_button(x, 3, false);
}

// The controller: buttons, triggers past 16000, sticks outside 6000 over
// the keys, each case from a released pad.
TEST_F(LiveInput, ControllerButtonsTriggersAndSticks) {
    attach_pad();
    struct Case {
        const char* name;
        int button;  // -1: none
        SDL_GamepadAxis axis;
        int value;
        uint16_t buttons;
        StickIndex stick;
        uint8_t stick_value;
    } cases[] = {
        {"south", SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_AXIS_INVALID, 0, CROSS, STICK_LEFT_X, 0x80},
        {"right shoulder", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_AXIS_INVALID, 0, R1, STICK_LEFT_X, 0x80},
        {"left trigger at 16000", -1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16000, 0, STICK_LEFT_X, 0x80},
        {"left trigger at 16001", -1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16001, L2, STICK_LEFT_X, 0x80},
        {"right trigger full", -1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767, R2, STICK_LEFT_X, 0x80},
        {"left X at -6000", -1, SDL_GAMEPAD_AXIS_LEFTX, -6000, 0, STICK_LEFT_X, 0x80},
        {"left X at -6001", -1, SDL_GAMEPAD_AXIS_LEFTX, -6001, 0, STICK_LEFT_X, 0x68},
        {"left Y full down", -1, SDL_GAMEPAD_AXIS_LEFTY, 32767, 0, STICK_LEFT_Y, 255},
        {"right X full left", -1, SDL_GAMEPAD_AXIS_RIGHTX, -32768, 0, STICK_RIGHT_X, 0},
        {"right Y at 6001", -1, SDL_GAMEPAD_AXIS_RIGHTY, 6001, 0, STICK_RIGHT_Y, 0x97},
    };
    for (const Case& c : cases) {
        if (c.button >= 0)
            button((SDL_GamepadButton)c.button, true);
        if (c.axis != SDL_GAMEPAD_AXIS_INVALID) {
            // A trigger's joystick axis spans the whole range for the
            // gamepad's 0 to 32767: find the raw value that reads as wanted.
            if (c.axis >= SDL_GAMEPAD_AXIS_LEFT_TRIGGER) {
                for (int raw = c.value * 2 - 32772; raw <= c.value * 2 - 32764; raw++) {
                    axis(c.axis, raw);
                    if (SDL_GetGamepadAxis(g_host.gamepad, c.axis) == c.value)
                        break;
                }
            } else {
                axis(c.axis, c.value);
            }
            ASSERT_EQ(SDL_GetGamepadAxis(g_host.gamepad, c.axis), c.value) << c.name;
        }
        EXPECT_EQ(frame(), c.buttons) << c.name;
        EXPECT_EQ(stick(c.stick), c.stick_value) << c.name;
        if (c.button >= 0)
            button((SDL_GamepadButton)c.button, false);
        if (c.axis != SDL_GAMEPAD_AXIS_INVALID)
            axis(c.axis, c.axis >= SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? -32768 : 0);
    }
    // A key-driven stick stays while the controller's is inside its dead zone.
    key(SDL_SCANCODE_W, true);
    axis(SDL_GAMEPAD_AXIS_LEFTY, 5000);
    frame();
    EXPECT_EQ(stick(STICK_LEFT_Y), 0);
    axis(SDL_GAMEPAD_AXIS_LEFTY, 16384);
    frame();
    EXPECT_EQ(stick(STICK_LEFT_Y), 0xC0);
    // Rebinding the controller takes effect on the next frame.
    g_settings.pad[action_find("cross")] = SDL_GAMEPAD_BUTTON_NORTH;
    button(SDL_GAMEPAD_BUTTON_NORTH, true);
    EXPECT_EQ(frame(), CROSS | TRIANGLE);
}

// Select + Start held for 20 frames asks for the overlay; the game sees
// neither meanwhile, nor the one still held afterwards. Select + Down is
// the map, its buttons kept off the pad too.
TEST_F(LiveInput, ControllerCombos) {
    attach_pad();
    button(SDL_GAMEPAD_BUTTON_BACK, true);
    EXPECT_EQ(frame(), SELECT);
    button(SDL_GAMEPAD_BUTTON_START, true);
    for (int n = 1; n <= 19; n++)
        EXPECT_EQ(frame(), 0) << n;
    EXPECT_FALSE(frame_flags.overlay_requested);
    EXPECT_EQ(frame(), 0);
    EXPECT_TRUE(frame_flags.overlay_requested);
    frame_flags.overlay_requested = false;
    for (int n = 0; n < 30; n++)
        frame();
    EXPECT_FALSE(frame_flags.overlay_requested);  // once per hold
    button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(frame(), 0);  // Start alone after the combo stays off
    button(SDL_GAMEPAD_BUTTON_START, false);
    frame();
    button(SDL_GAMEPAD_BUTTON_START, true);
    EXPECT_EQ(frame(), START);
    button(SDL_GAMEPAD_BUTTON_START, false);

    EXPECT_FALSE(frame_flags.map_shown);
    button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(frame(), DOWN);
    button(SDL_GAMEPAD_BUTTON_BACK, true);
    EXPECT_EQ(frame(), 0);
    EXPECT_TRUE(frame_flags.map_shown);
    EXPECT_EQ(frame(), 0);
    EXPECT_TRUE(frame_flags.map_shown);  // held: no second toggle
    button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(frame(), 0);
    button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);
    frame();
    button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(frame(), DOWN);
}

// After the overlay, buttons still held are ignored until all are let go.
TEST_F(LiveInput, HeldButtonsSuppressedAfterTheOverlay) {
    attach_pad();
    button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(frame(), CROSS);
    input_suppress_held();
    EXPECT_EQ(frame(), 0);
    button(SDL_GAMEPAD_BUTTON_EAST, true);
    EXPECT_EQ(frame(), 0);
    button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    button(SDL_GAMEPAD_BUTTON_EAST, false);
    EXPECT_EQ(frame(), 0);
    button(SDL_GAMEPAD_BUTTON_EAST, true);
    EXPECT_EQ(frame(), CIRCLE);
}

// Clicking the left stick starts sprinting, which lasts while the stick is
// pushed and ends when it comes back to the centre.
TEST_F(LiveInput, StickClickSprintLatch) {
    attach_pad();
    frame();
    EXPECT_FALSE(input_sprint_active());
    button(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
    frame();
    EXPECT_TRUE(input_sprint_active());
    button(SDL_GAMEPAD_BUTTON_LEFT_STICK, false);
    axis(SDL_GAMEPAD_AXIS_LEFTY, -20000);
    for (int n = 0; n < 5; n++) {
        frame();
        EXPECT_TRUE(input_sprint_active());
    }
    axis(SDL_GAMEPAD_AXIS_LEFTY, -3000);
    frame();
    EXPECT_FALSE(input_sprint_active());
    axis(SDL_GAMEPAD_AXIS_LEFTY, -20000);
    frame();
    EXPECT_FALSE(input_sprint_active());  // the latch is gone
}

// The game's motors reach the controller's rumble; zero stops it.
TEST_F(LiveInput, MotorsReachTheRumble) {
    attach_pad();
    cpu->cycles = 1000;
    auto transfer = [&](std::initializer_list<uint8_t> bytes) {
        sio_write(0x1F80104A, 0x1003, 2);
        for (uint8_t b : bytes) {
            sio_write(0x1F801040, b, 1);
            cpu->cycles += 400;
            sched_run_due(cpu->cycles);
        }
        sio_write(0x1F80104A, 0, 2);
    };
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer({0x01, 0x42, 0x00, 0x01, 0x80, 0, 0, 0, 0});
    frame();
    EXPECT_EQ(rumble.low, 0x80 * 257);
    EXPECT_EQ(rumble.high, 0xFFFF);
    transfer({0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    frame();
    EXPECT_EQ(rumble.low, 0);
    EXPECT_EQ(rumble.high, 0);
    int calls = rumble.calls;
    frame();
    EXPECT_EQ(rumble.calls, calls);  // stopped once, then left alone
}

}  // namespace
