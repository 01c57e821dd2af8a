#include "app/bindings.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdio>
#include <cstring>

#include "devices/sio.h"

constexpr int32_t MOUSE_LEFT = KEY_MOUSE_BASE + 1;
constexpr int32_t MOUSE_MIDDLE = KEY_MOUSE_BASE + 2;
constexpr int32_t MOUSE_RIGHT = KEY_MOUSE_BASE + 3;

const Action actions[ACTION_COUNT] = {
    {"move_forward", "Move forward", "Left stick up", 0, {SDL_SCANCODE_W, 0}, PAD_NONE},
    {"move_back", "Move back", "Left stick down", 0, {SDL_SCANCODE_S, 0}, PAD_NONE},
    {"strafe_left", "Strafe left", "Left stick left", 0, {SDL_SCANCODE_A, 0}, PAD_NONE},
    {"strafe_right", "Strafe right", "Left stick right", 0, {SDL_SCANCODE_D, 0}, PAD_NONE},
    {"look_up", "Look up", "Right stick up", 0, {0, 0}, PAD_NONE},
    {"look_down", "Look down", "Right stick down", 0, {0, 0}, PAD_NONE},
    {"turn_left", "Turn left", "Right stick left", 0, {0, 0}, PAD_NONE},
    {"turn_right", "Turn right", "Right stick right", 0, {0, 0}, PAD_NONE},
    {"dpad_up", "Menu up", "D-pad up", PAD_BUTTON_UP, {SDL_SCANCODE_UP, 0}, SDL_GAMEPAD_BUTTON_DPAD_UP},
    {"dpad_down", "Menu down", "D-pad down", PAD_BUTTON_DOWN, {SDL_SCANCODE_DOWN, 0}, SDL_GAMEPAD_BUTTON_DPAD_DOWN},
    {"dpad_left", "Menu left", "D-pad left", PAD_BUTTON_LEFT, {SDL_SCANCODE_LEFT, 0}, SDL_GAMEPAD_BUTTON_DPAD_LEFT},
    {"dpad_right", "Menu right", "D-pad right", PAD_BUTTON_RIGHT, {SDL_SCANCODE_RIGHT, 0},
     SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
    {"cross", "Accept / crouch", "Cross", PAD_BUTTON_CROSS, {SDL_SCANCODE_SPACE, SDL_SCANCODE_C},
     SDL_GAMEPAD_BUTTON_SOUTH},
    {"circle", "Use", "Circle", PAD_BUTTON_CIRCLE, {SDL_SCANCODE_E, 0}, SDL_GAMEPAD_BUTTON_EAST},
    {"square", "Previous item", "Square", PAD_BUTTON_SQUARE, {SDL_SCANCODE_Z, 0}, SDL_GAMEPAD_BUTTON_WEST},
    {"triangle", "Back / next item", "Triangle", PAD_BUTTON_TRIANGLE, {SDL_SCANCODE_X, SDL_SCANCODE_BACKSPACE},
     SDL_GAMEPAD_BUTTON_NORTH},
    {"l1", "Next weapon", "L1", PAD_BUTTON_L1, {SDL_SCANCODE_R, 0}, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER},
    {"l2", "Previous weapon", "L2", PAD_BUTTON_L2, {SDL_SCANCODE_Q, 0}, PAD_LEFT_TRIGGER},
    {"r1", "Fire", "R1", PAD_BUTTON_R1, {SDL_SCANCODE_LCTRL, MOUSE_LEFT}, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
    {"r2", "Action", "R2", PAD_BUTTON_R2, {SDL_SCANCODE_F, MOUSE_RIGHT}, PAD_RIGHT_TRIGGER},
    {"l3", "Centre view", "L3", PAD_BUTTON_L3, {SDL_SCANCODE_V, 0}, PAD_NONE},
    {"r3", "Quick turn", "R3", PAD_BUTTON_R3, {SDL_SCANCODE_B, MOUSE_MIDDLE}, SDL_GAMEPAD_BUTTON_RIGHT_STICK},
    {"start", "Pause", "Start", PAD_BUTTON_START, {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN}, SDL_GAMEPAD_BUTTON_START},
    {"select", "Look hold", "Select", PAD_BUTTON_SELECT, {SDL_SCANCODE_TAB, 0}, SDL_GAMEPAD_BUTTON_BACK},
    {"sprint", "Sprint", "(none)", 0, {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT}, SDL_GAMEPAD_BUTTON_LEFT_STICK},
    {"fast_forward", "Fast forward", "(none)", 0, {SDL_SCANCODE_GRAVE, 0}, PAD_NONE},
    {"quick_save", "Quick save", "(none)", 0, {SDL_SCANCODE_F5, 0}, PAD_NONE},
    {"quick_load", "Quick load", "(none)", 0, {SDL_SCANCODE_F9, 0}, PAD_NONE},
    {"map", "Map", "(none)", 0, {SDL_SCANCODE_M, 0}, PAD_NONE},
};

static const char* const mouse_names[5] = {"Mouse Left", "Mouse Middle", "Mouse Right", "Mouse X1", "Mouse X2"};

int action_find(const char* key) {
    for (int i = 0; i < ACTION_COUNT; i++)
        if (strcmp(actions[i].key, key) == 0)
            return i;
    return -1;
}

void key_name(int32_t code, char* buffer, size_t size) {
    const char* name = "";
    if (code > KEY_MOUSE_BASE && code <= KEY_MOUSE_BASE + 5)
        name = mouse_names[code - KEY_MOUSE_BASE - 1];
    else if (code >= 1 && code <= 511)
        name = SDL_GetScancodeName((SDL_Scancode)code);
    snprintf(buffer, size, "%s", name ? name : "");
}

int32_t key_code_from_name(const char* name) {
    for (int i = 0; i < 5; i++)
        if (SDL_strcasecmp(name, mouse_names[i]) == 0)
            return KEY_MOUSE_BASE + 1 + i;
    if (!*name || SDL_strcasecmp(name, "none") == 0)
        return KEY_NONE;
    SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN)
        return sc;
    for (int code = 1; code <= 511; code++) {
        const char* n = SDL_GetScancodeName((SDL_Scancode)code);
        if (n && *n && SDL_strcasecmp(n, name) == 0)
            return code;
    }
    // Names a Mac keyboard prints on its keys.
    static const struct { const char* alias; SDL_Scancode code; } aliases[] = {
        {"Left Option", SDL_SCANCODE_LALT},
        {"Right Option", SDL_SCANCODE_RALT},
        {"Left Command", SDL_SCANCODE_LGUI},
        {"Right Command", SDL_SCANCODE_RGUI},
    };
    for (const auto& a : aliases)
        if (SDL_strcasecmp(name, a.alias) == 0)
            return a.code;
    return KEY_NONE;
}

int32_t pad_code_from_name(const char* name) {
    if (SDL_strcasecmp(name, "lefttrigger") == 0)
        return PAD_LEFT_TRIGGER;
    if (SDL_strcasecmp(name, "righttrigger") == 0)
        return PAD_RIGHT_TRIGGER;
    return SDL_GetGamepadButtonFromString(name);
}

const char* pad_code_name(int32_t code) {
    if (code == PAD_LEFT_TRIGGER)
        return "lefttrigger";
    if (code == PAD_RIGHT_TRIGGER)
        return "righttrigger";
    if (code >= 0 && code < SDL_GAMEPAD_BUTTON_COUNT) {
        const char* name = SDL_GetGamepadStringForButton((SDL_GamepadButton)code);
        if (name)
            return name;
    }
    return "none";
}

void pad_button_label(int32_t button, int controller_type, char* buffer, size_t size) {
    SDL_GamepadType type = (SDL_GamepadType)controller_type;
    bool playstation = type == SDL_GAMEPAD_TYPE_PS3 || type == SDL_GAMEPAD_TYPE_PS4 || type == SDL_GAMEPAD_TYPE_PS5;
    // Controllers of no particular make are labelled like the common one.
    if (type == SDL_GAMEPAD_TYPE_UNKNOWN || type == SDL_GAMEPAD_TYPE_STANDARD)
        type = SDL_GAMEPAD_TYPE_XBOXONE;
    static const char* const face_labels[] = {"?", "A", "B", "X", "Y", "Cross", "Circle", "Square", "Triangle"};
    static const char* const paddles[] = {"Paddle R1", "Paddle L1", "Paddle R2", "Paddle L2"};
    static const char* const dpad[] = {"D-pad up", "D-pad down", "D-pad left", "D-pad right"};
    const char* label = "";
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
    case SDL_GAMEPAD_BUTTON_EAST:
    case SDL_GAMEPAD_BUTTON_WEST:
    case SDL_GAMEPAD_BUTTON_NORTH: {
        int face = SDL_GetGamepadButtonLabelForType(type, (SDL_GamepadButton)button);
        label = face >= 0 && face < (int)(sizeof face_labels / sizeof *face_labels) ? face_labels[face] : "?";
        break;
    }
    case SDL_GAMEPAD_BUTTON_BACK: label = playstation ? "Select / Share" : "View"; break;
    case SDL_GAMEPAD_BUTTON_GUIDE: label = "Home"; break;
    case SDL_GAMEPAD_BUTTON_START: label = playstation ? "Start / Options" : "Menu"; break;
    case SDL_GAMEPAD_BUTTON_LEFT_STICK: label = playstation ? "L3" : "Left stick click"; break;
    case SDL_GAMEPAD_BUTTON_RIGHT_STICK: label = playstation ? "R3" : "Right stick click"; break;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: label = playstation ? "L1" : "LB"; break;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: label = playstation ? "R1" : "RB"; break;
    case SDL_GAMEPAD_BUTTON_DPAD_UP:
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: label = dpad[button - SDL_GAMEPAD_BUTTON_DPAD_UP]; break;
    case SDL_GAMEPAD_BUTTON_MISC1: label = "Misc"; break;
    case SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1:
    case SDL_GAMEPAD_BUTTON_LEFT_PADDLE1:
    case SDL_GAMEPAD_BUTTON_RIGHT_PADDLE2:
    case SDL_GAMEPAD_BUTTON_LEFT_PADDLE2: label = paddles[button - SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1]; break;
    case SDL_GAMEPAD_BUTTON_TOUCHPAD: label = "Touchpad"; break;
    case PAD_LEFT_TRIGGER: label = playstation ? "L2" : "LT"; break;
    case PAD_RIGHT_TRIGGER: label = playstation ? "R2" : "RT"; break;
    default: break;
    }
    snprintf(buffer, size, "%s", label);
}
