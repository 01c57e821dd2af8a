// Binding capture: the layer that waits for the key, mouse button or
// controller button to put in a binding box, and its time-out.
#include "ui/capture.h"

#include <cmath>
#include <initializer_list>

#include "app/input.h"
#include "ui/ui_internal.h"

constexpr uint64_t CAPTURE_TIMEOUT_MS = 8000;
constexpr uint64_t CAPTURE_PAD_DELAY_MS = 150;
// A trigger axis runs from 0 to 32767, so a pull must pass about 61 percent before it binds; a
// light touch does nothing.
constexpr int CAPTURE_TRIGGER = 20000;

// Only notes the slot and the time. The capture then lives in ui until ui_capture_event or
// ui_capture_draw sets capture_action back to -1.
void ui_capture_start(int action, int column) {
    if (column == 2 && action < STICK_ACTION_COUNT)
        return;
    ui.capture_action = action;
    ui.capture_column = column;
    ui.capture_began = SDL_GetTicks();
}

void ui_capture_clear(int action, int column) {
    if (column == 2) {
        if (action < STICK_ACTION_COUNT)
            return;
        // Settings and snapshot get the same change, here and in the assign functions, so that the
        // two records agree on the binding.
        ui.settings->pad[action] = PAD_NONE;
        ui.snapshot->pad[action] = PAD_NONE;
    } else {
        ui.settings->keys[action][column] = KEY_NONE;
        ui.snapshot->keys[action][column] = KEY_NONE;
    }
    ui_mark_dirty();
}

// The old holders are cleared before the new slot is written. The other way round, the search
// would find the new binding and erase it. Moving a key from action 5, column 0 to action 7,
// column 1 leaves the first slot at KEY_NONE.
static void assign_key(int action, int column, int32_t code) {
    for (Settings* s : {ui.settings, ui.snapshot}) {
        // A key does one thing: it leaves every other slot that held it.
        for (int a = 0; a < ACTION_COUNT; a++)
            for (int c = 0; c < 2; c++)
                if (s->keys[a][c] == code)
                    s->keys[a][c] = KEY_NONE;
        s->keys[action][column] = code;
    }
    ui_mark_dirty();
}

// Works like assign_key, but the search starts at STICK_ACTION_COUNT because the actions below it
// have no controller slot.
static void assign_pad(int action, int32_t code) {
    for (Settings* s : {ui.settings, ui.snapshot}) {
        for (int a = STICK_ACTION_COUNT; a < ACTION_COUNT; a++)
            if (s->pad[a] == code)
                s->pad[a] = PAD_NONE;
        s->pad[action] = code;
    }
    ui_mark_dirty();
}

// While a capture waits, presses and axis motion are swallowed even when they cannot be bound, so
// they do not also work the page underneath.
bool ui_capture_event(const SDL_Event* e) {
    if (ui.capture_action < 0)
        return false;
    int action = ui.capture_action, column = ui.capture_column;
    switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
        // Without this, holding down the key that opened the capture would bind that key through
        // its own repeats.
        if (e->key.repeat)
            return true;
        switch (e->key.scancode) {
        // Leaves the inner switch for the line that ends the capture, with the binding untouched.
        case SDL_SCANCODE_ESCAPE:
            break;
        case SDL_SCANCODE_DELETE:
            ui_capture_clear(action, column);
            break;
        // These keys cannot be bound; pressing one leaves the capture waiting.
        case SDL_SCANCODE_F1:
        case SDL_SCANCODE_F2:
        case SDL_SCANCODE_F11:
        case SDL_SCANCODE_F12:
            return true;
        default:
            // In the controller column the keyboard can only cancel or clear.
            if (column == 2)
                return true;
            assign_key(action, column, (int32_t)e->key.scancode);
            break;
        }
        ui.capture_action = -1;
        return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        // Buttons 1 to 5 are stored above KEY_MOUSE_BASE, so button 3 becomes KEY_MOUSE_BASE + 3
        // and shares the key table with the keyboard codes.
        if (column < 2 && e->button.button >= 1 && e->button.button <= 5) {
            assign_key(action, column, KEY_MOUSE_BASE + e->button.button);
            ui.capture_action = -1;
        }
        return true;
    default:
        break;
    }
    if (e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        if (column == 2 && e->gaxis.value > CAPTURE_TRIGGER &&
            (e->gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || e->gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
            assign_pad(action, e->gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? PAD_LEFT_TRIGGER : PAD_RIGHT_TRIGGER);
            ui.capture_action = -1;
        }
        return true;
    }
    if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        // The button that started the capture is still coming up.
        if (column == 2 && SDL_GetTicks() - ui.capture_began >= CAPTURE_PAD_DELAY_MS) {
            assign_pad(action, e->gbutton.button);
            ui.capture_action = -1;
        }
        return true;
    }
    // Releases still reach the UI, so that nothing stays held in it.
    return false;
}

void ui_capture_draw() {
    if (ui.capture_action < 0)
        return;
    // The time-out is tested only here, so it depends on this function being called each frame. It
    // closes the capture without changing the binding.
    if (SDL_GetTicks() - ui.capture_began >= CAPTURE_TIMEOUT_MS) {
        ui.capture_action = -1;
        return;
    }
    float s = ui.scale;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(0, 0), ui.size, IM_COL32(0, 0, 0, 178));
    ImVec2 box(520.0f * s, 180.0f * s);
    ImVec2 min((ui.size.x - box.x) * 0.5f, (ui.size.y - box.y) * 0.5f);
    ImVec2 max(min.x + box.x, min.y + box.y);
    dl->AddRectFilled(min, max, IM_COL32(18, 22, 21, 250), 8.0f * s);
    dl->AddRect(min, max, COL_GREEN, 8.0f * s, 0, fmaxf(1.0f, 1.5f * s));
    const char* lines[3] = {actions[ui.capture_action].label,
                            ui.capture_column == 2 ? "Press a controller button or trigger"
                                                   : "Press a key or mouse button",
                            "Esc to cancel  -  Delete to clear"};
    float sizes[3] = {26, 19, 15};
    ImFont* fonts[3] = {ui.heading, ui.body, ui.body};
    ImU32 colours[3] = {COL_SELECTED, COL_TEXT, COL_DIM};
    float y = min.y + 28.0f * s;
    for (int i = 0; i < 3; i++) {
        float w = ui_text_width(fonts[i], sizes[i], lines[i]);
        dl->AddText(fonts[i], sizes[i] * s, ImVec2((ui.size.x - w) * 0.5f, y), colours[i], lines[i]);
        // At scale 1 the lines start 28, 76 and 117 below the top of the box, which is 180 high.
        y += (sizes[i] + 22.0f) * s;
    }
}
