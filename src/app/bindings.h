#pragma once
#include <cstddef>
#include <cstdint>

// The actions a player binds, and the names of keys, mouse buttons and
// controller buttons as config.ini and the UI write them.
// Key codes: 0 none, 1..511 a keyboard scancode, 4096 + n mouse button n (1..5).
constexpr int32_t KEY_NONE = 0;
constexpr int32_t KEY_MOUSE_BASE = 4096;
// Controller codes: -1 none, 0..25 a gamepad button, 100/101 the triggers.
constexpr int32_t PAD_NONE = -1;
constexpr int32_t PAD_LEFT_TRIGGER = 100;
constexpr int32_t PAD_RIGHT_TRIGGER = 101;

constexpr int ACTION_COUNT = 29;
// Actions 0..7 move the sticks; they have no controller binding.
constexpr int STICK_ACTION_COUNT = 8;

struct Action {
    const char* key;           // config.ini key
    const char* label;         // shown in the UI
    const char* control;       // the console control shown beside it
    uint16_t pad_bit;          // 0 for actions without a pad button
    int32_t default_keys[2];
    int32_t default_pad;
};

extern const Action actions[ACTION_COUNT];

// Index of the action with this config key, or -1.
int action_find(const char* key);

// "Mouse Left".."Mouse X2", the platform's scancode name, or "" when the code
// has no name.
void key_name(int32_t code, char* buffer, size_t size);

// The key code for a name as written in config.ini; 0 when nothing matches.
int32_t key_code_from_name(const char* name);

// Controller code from a config.ini name ("lefttrigger", a gamepad button
// name); -1 for "none" and unknown names. And back: "none" when unnamed.
int32_t pad_code_from_name(const char* name);
const char* pad_code_name(int32_t code);

// The label shown for a controller binding, in the style of the connected
// controller (the platform's gamepad type); empty for codes without one.
void pad_button_label(int32_t button, int controller_type, char* buffer, size_t size);

