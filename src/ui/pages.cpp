// The settings and controls pages, shared by the launcher and the overlay.
#include "ui/pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/input.h"
#include "ui/capture.h"
#include "ui/rows.h"
#include "ui/ui_internal.h"

// Draws the two list pages and turns input into changes of the settings and bindings. Each frame
// ui_row_page builds a fresh Page from the row builders, moves the selection, draws the rows, then
// handles the pending key step, the binding keys and the buttons. ui.selected counts focus items,
// not rows, and Page::order translates between them. While a binding is being captured, the page
// ignores navigation and changes. ui_open_page switches pages: it saves first, then resets
// selection, column and drag, because they mean nothing in another list.
void ui_open_page(int page) {
    ui_save();
    ui.page = page;
    ui.selected = 0;
    ui.column = 0;
    ui.drag_row = -1;
    ui.scroll_to_selected = true;
}

// The first gamepad listed decides the button names, with the standard type when there is none.
// SDL hands over the id array, so it is freed here; SDL_free accepts null.
static int controller_type() {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    int type = ids && count > 0 ? (int)SDL_GetGamepadTypeForID(ids[0]) : (int)SDL_GAMEPAD_TYPE_STANDARD;
    SDL_free(ids);
    return type;
}

static void binding_text(int action, int column, int type, char* buffer, size_t size) {
    // Checked before the columns, so the box being captured shows the prompt instead of its old
    // binding.
    if (ui.capture_action == action && ui.capture_column == column) {
        snprintf(buffer, size, "press...");
        return;
    }
    if (column < 2) {
        key_name(ui.settings->keys[action][column], buffer, size);
        return;
    }
    // Stick actions have fixed names in the controller column and never look up ui.settings->pad:
    // actions 0 to 3 are the left stick, the rest the right.
    if (action < STICK_ACTION_COUNT) {
        snprintf(buffer, size, "%s", action < 4 ? "Left stick" : "Right stick");
        return;
    }
    pad_button_label(ui.settings->pad[action], type, buffer, size);
}

// clicked_back is written only for a choice and bar_x and bar_w only for a slider, so the caller
// must set defaults for all three.
static void draw_control(const Row& r, ImVec2 at, float width, float height, bool selected, bool* clicked_back,
                         float* bar_x, float* bar_w) {
    float s = ui.scale;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float text_size = 18.0f;
    float ty = at.y + (height - text_size * s) * 0.5f;
    ImU32 bright = r.disabled ? COL_DIM : selected ? COL_SELECTED : COL_TEXT;
    switch (r.kind) {
    case ROW_TOGGLE: {
        ImU32 on = r.disabled ? COL_DIM : COL_GREEN;
        ui_text(ui.heading, text_size, ImVec2(at.x, ty), r.choice ? COL_DIM : bright, "OFF");
        ui_text(ui.heading, text_size, ImVec2(at.x + 64.0f * s, ty), r.choice ? on : COL_DIM, "ON");
        if (!r.disabled) {
            // The underline sits beneath whichever word is in force, so the state does not depend
            // on colour alone.
            float x = r.choice ? at.x + 64.0f * s : at.x;
            float w = ui_text_width(ui.heading, text_size, r.choice ? "ON" : "OFF");
            dl->AddRectFilled(ImVec2(x, ty + (text_size + 3.0f) * s), ImVec2(x + w, ty + (text_size + 5.0f) * s),
                              r.choice ? on : bright);
        }
        break;
    }
    case ROW_CHOICE: {
        const char* value = r.choices[r.choice];
        ui_text(ui.heading, text_size, ImVec2(at.x, ty), COL_DIM, "<");
        ui_text_centred(ui.heading, text_size, at.x + width * 0.5f, ty, bright, value);
        ui_text(ui.heading, text_size, ImVec2(at.x + width - ui_text_width(ui.heading, text_size, ">"), ty), COL_DIM,
                ">");
        // Set from the mouse position on every draw, clicked or not. Left of the value's text
        // means a step back; the value itself and all to its right mean forward.
        float left = at.x + width * 0.5f - ui_text_width(ui.heading, text_size, value) * 0.5f;
        *clicked_back = ImGui::GetIO().MousePos.x < left;
        break;
    }
    case ROW_SLIDER: {
        float bw = width * 0.58f, seg = bw / 20.0f;
        // Rounded to the nearest of 20 segments: 50 in a range of 0 to 200 fills 5. A range with
        // no width shows a full bar instead of dividing by zero.
        int filled = r.high > r.low ? (int)lroundf(20.0f * (r.value - r.low) / (r.high - r.low)) : 20;
        float y0 = at.y + height * 0.5f - 6.0f * s, y1 = at.y + height * 0.5f + 6.0f * s;
        for (int i = 0; i < 20; i++) {
            ImU32 c = i < filled ? (r.disabled ? COL_DIM : COL_GREEN) : IM_COL32(40, 48, 44, 255);
            dl->AddRectFilled(ImVec2(at.x + seg * (float)i + 1.0f, y0), ImVec2(at.x + seg * (float)(i + 1) - 1.0f, y1), c);
        }
        ui_text(ui.heading, text_size, ImVec2(at.x + bw + 14.0f * s, ty), bright, r.text);
        *bar_x = at.x;
        *bar_w = bw;
        break;
    }
    default:
        break;
    }
}

// One frame of a page: its rows in order, the items that take focus (the
// focusable rows, then the reset button and BACK) and what is selected.
struct Page {
    std::vector<Row> rows;
    std::vector<int> order;  // focus item -> row
    // The buttons follow the rows in the focus order: with 10 focusable rows, reset is 10, BACK is
    // 11 and the count is 12.
    int reset_item, back_item, item_count;
    int selected_row;  // -1: a button
    bool capturing;
    int controller;  // SDL_GamepadType, for the button names
    float inner, row_h;
    int row_action, row_direction;  // a row changed by the keyboard or a click
};

// The inverse of order. A row that is not in order gives order.size(), which equals reset_item, so
// the result names a row only for a focusable one.
static int item_of_row(const Page& p, int row) {
    return (int)(std::find(p.order.begin(), p.order.end(), row) - p.order.begin());
}

static void section_row(const Row& r, int i, ImVec2 at, float inner) {
    float s = ui.scale;
    // Text and line are placed from the bottom edge, so the 14 extra units of later sections
    // become space above the heading; the first one needs none.
    float h = (i ? 46.0f : 32.0f) * s;
    ImGui::Dummy(ImVec2(inner, h));
    ui_text(ui.heading, 15.0f, ImVec2(at.x + 14.0f * s, at.y + h - 24.0f * s), COL_GREEN, r.label);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 14.0f * s, at.y + h - 4.0f * s),
                                        ImVec2(at.x + inner, at.y + h - 4.0f * s), IM_COL32(104, 230, 120, 60));
}

static void note_row(const Row& r, ImVec2 at, float inner) {
    float s = ui.scale;
    // Measured with the same wrap width as the drawing below; if they differed, the reserved
    // height would not fit the text. The 24 units of padding are 14 above and 10 below.
    ImVec2 sz = ui.body->CalcTextSizeA(15.0f * s, FLT_MAX, inner - 28.0f * s, r.label);
    ImGui::Dummy(ImVec2(inner, sz.y + 24.0f * s));
    ImGui::GetWindowDrawList()->AddText(ui.body, 15.0f * s, ImVec2(at.x + 14.0f * s, at.y + 14.0f * s), COL_DIM,
                                        r.label, nullptr, inner - 28.0f * s);
}

// Binding boxes: where the key column starts and how wide a box is.
static float key_column(ImVec2 at, float inner) {
    return at.x + inner * 0.44f;
}

// Three boxes must fit right of the key column: with inner 1000 at scale 1 they span 440 to 620,
// 626 to 806 and 812 to 992.
static float cell_width(float inner) {
    return inner * 0.18f;
}

static void heads_row(ImVec2 at, float inner) {
    float s = ui.scale;
    float col_key = key_column(at, inner), cell_w = cell_width(inner);
    ImGui::Dummy(ImVec2(inner, 28.0f * s));
    const char* heads[5] = {"ACTION", "PLAYSTATION", "KEY / MOUSE", "ALTERNATE", "CONTROLLER"};
    // These positions repeat the layout of binding_row, so a column moved there must be moved here
    // too.
    float xs[5] = {at.x + 14.0f * s, at.x + inner * 0.25f, col_key, col_key + cell_w + 6.0f * s,
                   col_key + 2.0f * (cell_w + 6.0f * s)};
    for (int k = 0; k < 5; k++)
        ui_text(ui.body, 13.0f, ImVec2(xs[k], at.y + 8.0f * s), COL_DIM, heads[k]);
}

static void binding_row(Page& p, int i, ImVec2 at) {
    const Row& r = p.rows[i];
    float s = ui.scale, inner = p.inner, row_h = p.row_h;
    float col_key = key_column(at, inner), cell_w = cell_width(inner);
    // selected_row was fixed before the list was drawn, so a row picked by hovering is highlighted
    // from the next frame.
    bool selected = i == p.selected_row;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Covers only the part left of the boxes, which are buttons of their own. Its click is
    // ignored; hovering selects the row.
    ImGui::InvisibleButton("row", ImVec2(inner * 0.44f, row_h));
    if (ui_hovered_by_mouse())
        ui.selected = item_of_row(p, i);
    if (selected)
        ui_selection_bar(at, ImVec2(at.x + inner, at.y + row_h));
    float ty = at.y + (row_h - 18.0f * s) * 0.5f;
    ui_text(ui.heading, 18.0f, ImVec2(at.x + 14.0f * s, ty), selected ? COL_SELECTED : COL_TEXT, r.label);
    ui_text(ui.body, 15.0f, ImVec2(at.x + inner * 0.25f, ty + 2.0f * s), COL_DIM, actions[r.id].control);
    int columns = r.id < STICK_ACTION_COUNT ? 2 : 3;
    for (int c = 0; c < 3; c++) {
        ImVec2 cmin(col_key + (float)c * (cell_w + 6.0f * s), at.y + 5.0f * s);
        ImVec2 cmax(cmin.x + cell_w, at.y + row_h - 5.0f * s);
        ImGui::SetCursorScreenPos(cmin);
        // All three boxes use the label "cell", so the column number has to tell their ids apart.
        ImGui::PushID(c);
        bool clicked = ImGui::InvisibleButton("cell", ImVec2(cell_w, cmax.y - cmin.y));
        // InvisibleButton answers to the left button only by default, so the right one is asked
        // for separately, while the box is still ImGui's last item.
        bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
        clicked = clicked || right;
        if (ui_hovered_by_mouse()) {
            ui.selected = item_of_row(p, i);
            ui.column = c;
        }
        ImGui::PopID();
        bool fixed = c >= columns;  // the sticks cannot be rebound on the controller
        bool here = selected && ui.column == c;
        bool capturing_this = ui.capture_action == r.id && ui.capture_column == c;
        dl->AddRectFilled(cmin, cmax, here ? IM_COL32(40, 64, 46, 255) : IM_COL32(22, 27, 25, 255), 4.0f * s);
        if (here || capturing_this)
            dl->AddRect(cmin, cmax, capturing_this ? COL_AMBER : COL_GREEN, 4.0f * s);
        char text[64];
        binding_text(r.id, c, p.controller, text, sizeof text);
        // The first match wins: capture, then fixed or empty, then the selected box.
        ImU32 colour = capturing_this ? COL_AMBER : fixed || !text[0] ? COL_DIM : here ? COL_SELECTED : COL_TEXT;
        ui_text_centred(ui.body, 15.0f, (cmin.x + cmax.x) * 0.5f, (cmin.y + cmax.y) * 0.5f - 9.0f * s, colour,
                        text[0] ? text : "-");
        if (clicked && !p.capturing && !fixed) {
            ui.selected = item_of_row(p, i);
            ui.column = c;
            // A right click clears the binding, a left click starts capturing a new one.
            if (right)
                ui_capture_clear(r.id, c);
            else
                ui_capture_start(r.id, c);
        }
    }
    // Placing the boxes moved the cursor; without this the next row would not start at the bottom
    // of this one.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row_h));
    if (selected && ui.scroll_to_selected) {
        // The last item is a box, not the row, so the row's middle is given as a position relative
        // to the window. The flag is cleared afterwards so that the user can scroll freely.
        ImGui::SetScrollFromPosY(at.y - ImGui::GetWindowPos().y + row_h * 0.5f, 0.5f);
        ui.scroll_to_selected = false;
    }
    // An item must follow a moved cursor for ImGui to count the new position in the content size.
    ImGui::Dummy(ImVec2(0, 0));
}

// A toggle, choice or slider: its label, its control and tag, and the
// clicks, drags and keys that change it.
static void setting_row(Page& p, int i, ImVec2 at) {
    const Row& r = p.rows[i];
    float s = ui.scale, inner = p.inner, row_h = p.row_h;
    bool selected = i == p.selected_row;
    bool clicked = ImGui::InvisibleButton("row", ImVec2(inner, row_h));
    bool active = ImGui::IsItemActive();
    if (ui_hovered_by_mouse())
        ui.selected = item_of_row(p, i);
    if (selected && ui.scroll_to_selected) {
        ImGui::SetScrollHereY(0.5f);
        ui.scroll_to_selected = false;
    }
    if (selected)
        ui_selection_bar(at, ImVec2(at.x + inner, at.y + row_h));
    ImU32 label_colour = r.disabled ? COL_DIM : selected ? COL_SELECTED : COL_TEXT;
    ui_text(ui.heading, 18.0f, ImVec2(at.x + 14.0f * s, at.y + (row_h - 18.0f * s) * 0.5f), label_colour, r.label);
    float control_x = at.x + inner * 0.42f, control_w = inner * 0.33f;
    // Defaults for the row kinds where draw_control leaves these alone.
    bool back = false;
    float bar_x = 0, bar_w = 0;
    draw_control(r, ImVec2(control_x, at.y), control_w, row_h, selected, &back, &bar_x, &bar_w);
    if (r.tag != TAG_NONE) {
        const char* tag = r.tag == TAG_HARDWARE ? "NEEDS HARDWARE RENDERER" : "APPLIES ON NEXT START";
        float tag_x = at.x + inner - 10.0f * s - ui_text_width(ui.body, 12.0f, tag);
        ui_text(ui.body, 12.0f, ImVec2(tag_x, at.y + (row_h - 12.0f * s) * 0.5f), r.tag_amber ? COL_AMBER : COL_DIM,
                tag);
    }
    // Everything above still runs for a disabled row or during a capture, so it is drawn and can
    // be hovered, but nothing changes its value.
    if (r.disabled || p.capturing)
        return;
    if (ImGui::IsItemActivated() && r.kind == ROW_SLIDER) {
        float mx = ImGui::GetIO().MousePos.x;
        // A drag starts only if the press lands on the bar. After that it follows the mouse beyond
        // the ends too, because only drag_row and the held button are tested.
        ui.drag_row = mx >= bar_x && mx <= bar_x + bar_w ? i : -1;
    }
    if (active && ui.drag_row == i)
        ui_row_slider_from_mouse(r, bar_x, bar_w);
    // A toggle steps down when on and up when off. A click on a slider row only selects it, since
    // its value is set by dragging.
    if (clicked) {
        ui.selected = item_of_row(p, i);
        if (r.kind == ROW_TOGGLE)
            ui_row_step(r, r.choice ? -1 : 1);
        else if (r.kind == ROW_CHOICE)
            ui_row_step(r, back ? -1 : 1);
    }
    // Keys only record the step; ui_row_page applies it once the list is finished.
    if (selected) {
        if (ui_left())
            p.row_action = i, p.row_direction = -1;
        if (ui_right())
            p.row_action = i, p.row_direction = 1;
        // Confirming flips a toggle and moves a choice forward. Sliders are left out because a
        // press gives them no direction.
        if (ui_activate() && r.kind != ROW_SLIDER)
            p.row_action = i, p.row_direction = r.kind == ROW_TOGGLE && r.choice ? -1 : 1;
    }
}

static void row_list(Page& p, ImVec2 origin, ImVec2 size) {
    ImGui::SetCursorScreenPos(origin);
    ImGui::BeginChild("rows", size, ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
    // Read inside the child window, so the width already leaves room for its scrollbar.
    p.inner = ImGui::GetContentRegionAvail().x;
    p.row_h = 40.0f * ui.scale;
    for (int i = 0; i < (int)p.rows.size(); i++) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        // Rows share the label "row", so the index keeps their ids distinct.
        ImGui::PushID(i);
        switch (p.rows[i].kind) {
        case ROW_SECTION: section_row(p.rows[i], i, at, p.inner); break;
        case ROW_NOTE: note_row(p.rows[i], at, p.inner); break;
        case ROW_HEADS: heads_row(at, p.inner); break;
        case ROW_BINDING: binding_row(p, i, at); break;
        default: setting_row(p, i, at); break;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// Binding rows: Left and Right pick the box, Enter captures, Delete clears.
static void binding_keys(const Page& p) {
    // The test for -1 must come first, as it guards the index into rows.
    if (p.selected_row < 0 || p.rows[p.selected_row].kind != ROW_BINDING || p.capturing)
        return;
    int action = p.rows[p.selected_row].id;
    int columns = action < STICK_ACTION_COUNT ? 2 : 3;
    // Coming from a row with three boxes, column 2 does not exist on a stick action and becomes 1.
    if (ui.column >= columns)
        ui.column = columns - 1;
    // Adding columns before the modulo keeps the result from going negative: from 0 of 3, left
    // gives 2.
    if (ui_left())
        ui.column = (ui.column + columns - 1) % columns;
    if (ui_right())
        ui.column = (ui.column + 1) % columns;
    if (ui_activate())
        ui_capture_start(action, ui.column);
    else if (ImGui::IsKeyPressed(ImGuiKey_Delete, false))
        ui_capture_clear(action, ui.column);
}

// Footer: the selected row's help, or what the page does.
static void page_help(const Page& p, float x0, float width, float y) {
    float s = ui.scale;
    // Points into the row's own string, so it is valid only while p.rows stays unchanged.
    const char* help = p.selected_row >= 0 ? p.rows[p.selected_row].help.c_str() : nullptr;
    if (!help || !*help)
        help = ui.overlay ? "Left/right or click to change a setting. Changes apply right away and are saved; settings "
                            "marked \"applies on next start\" need a restart."
                          : "Left/right or click to change a setting. Changes are saved automatically and apply when "
                            "the game starts.";
    ImGui::GetWindowDrawList()->AddText(ui.body, 16.0f * s, ImVec2(x0 + 14.0f * s, y), COL_DIM, help, nullptr,
                                        width - 28.0f * s);
    if (ui.save_error[0])
        ui_text(ui.body, 15.0f, ImVec2(x0 + 14.0f * s, y + 52.0f * s), COL_AMBER, ui.save_error);
}

// The reset button and BACK; returns the one pressed (0, 1), -1 none.
static int page_buttons(const Page& p, bool controls, float x0, float width) {
    float s = ui.scale;
    const char* labels[2] = {controls ? "RESET CONTROLS" : "RESET TO DEFAULTS", "BACK"};
    float bh = 34.0f * s, bw = 260.0f * s, by = ui.size.y - 58.0f * s;
    int pressed = -1;
    for (int b = 0; b < 2; b++) {
        ImVec2 min(b == 0 ? x0 : x0 + width - bw, by);
        ImGui::SetCursorScreenPos(min);
        // Both buttons use the same label and need separate ids.
        ImGui::PushID(1000 + b);
        if (ImGui::InvisibleButton("button", ImVec2(bw, bh)) && !p.capturing)
            pressed = b;
        ImGui::PopID();
        if (ui_hovered_by_mouse())
            ui.selected = p.reset_item + b;
        // Reads ui.selected rather than p.selected_row, so hovering or clicking highlights a
        // button in the same frame.
        bool sel = ui.selected == p.reset_item + b;
        if (sel)
            ui_selection_bar(min, ImVec2(min.x + bw, min.y + bh));
        ui_text_centred(ui.heading, 20.0f, min.x + bw * 0.5f, by + (bh - 20.0f * s) * 0.5f,
                        sel ? COL_SELECTED : COL_TEXT, labels[b]);
    }
    // Up and down are handled in ui_row_page; here left and right swap the two buttons, and
    // confirm returns the focused one as 0 or 1.
    if (!p.capturing && ui.selected >= p.reset_item) {
        if (ui_left() || ui_right())
            ui.selected = ui.selected == p.reset_item ? p.back_item : p.reset_item;
        if (ui_activate())
            pressed = ui.selected - p.reset_item;
    }
    return pressed;
}

// The order matters: the focus list must exist before the selection moves, and the selection must
// be settled before any row is drawn.
void ui_row_page(bool controls) {
    Page p = {};
    if (controls)
        ui_controls_rows(p.rows);
    else
        ui_settings_rows(p.rows);
    for (int i = 0; i < (int)p.rows.size(); i++)
        if (ui_row_focusable(p.rows[i]))
            p.order.push_back(i);
    p.reset_item = (int)p.order.size();
    p.back_item = p.reset_item + 1;
    p.item_count = p.reset_item + 2;
    // The number of focusable rows may differ from the last frame, so the old selection is checked
    // before it indexes order.
    if (ui.selected >= p.item_count)
        ui.selected = 0;

    float s = ui.scale;
    // Read once so that the whole frame agrees; a capture started by a click below blocks the page
    // from the next frame on.
    p.capturing = ui.capture_action >= 0;
    if (!p.capturing) {
        if (ui_up()) {
            // Wraps around: up from the first row lands on BACK.
            ui.selected = (ui.selected + p.item_count - 1) % p.item_count;
            ui.scroll_to_selected = true;
        }
        if (ui_down()) {
            ui.selected = (ui.selected + 1) % p.item_count;
            ui.scroll_to_selected = true;
        }
    }
    p.selected_row = ui.selected < p.reset_item ? p.order[ui.selected] : -1;
    p.controller = controller_type();
    // Page is zeroed above, and 0 would mean a step on the first row.
    p.row_action = -1;

    // At 1280 wide and scale 1 the limit of 1000 applies and x0 is 140; narrower windows keep 40
    // units free on each side.
    float width = fminf(ui.size.x - 80.0f * s, 1000.0f * s);
    float x0 = (ui.size.x - width) * 0.5f;
    ui_text(ui.heading, 34.0f, ImVec2(x0, 34.0f * s), COL_SELECTED, controls ? "CONTROLS" : "SETTINGS");
    // The footer holds the help, the save error and the buttons. At scale 1 the error starts 84
    // pixels above the bottom edge and the buttons 58.
    float top = 92.0f * s, footer = 150.0f * s;
    float list_height = ui.size.y - top - footer;
    row_list(p, ImVec2(x0, top), ImVec2(width, list_height));
    // Tested after the list, so a slider's drag ends once the button is up, wherever the mouse is.
    if (!ImGui::GetIO().MouseDown[0])
        ui.drag_row = -1;
    // The rows are already drawn, so the new value appears in the next frame.
    if (p.row_action >= 0)
        ui_row_step(p.rows[p.row_action], p.row_direction);
    binding_keys(p);
    page_help(p, x0, width, top + list_height + 14.0f * s);
    int pressed = page_buttons(p, controls, x0, width);
    if (pressed == 0)
        ui_rows_reset(controls);
    // Back is ignored during a capture, so the input being bound cannot leave the page. Leaving
    // goes through ui_open_page, which saves.
    if (pressed == 1 || (!p.capturing && ui_back()))
        ui_open_page(PAGE_HOME);
}
