#pragma once
// The rows of the settings and controls pages: what each shows, and how a
// step, a drag or a reset changes the settings behind them.
#include <string>
#include <vector>

enum RowKind { ROW_SECTION, ROW_TOGGLE, ROW_CHOICE, ROW_SLIDER, ROW_BINDING, ROW_HEADS, ROW_NOTE };
enum RowTag { TAG_NONE, TAG_HARDWARE, TAG_NEXT_START };

struct Row {
    RowKind kind;
    int id;  // the setting (rows.cpp), or the action of a binding row
    const char* label;
    std::string help;
    bool disabled;
    RowTag tag;
    bool tag_amber;
    const char* const* choices;
    int choice_count;
    int choice;  // toggles: 0 off, 1 on
    float value, low, high, step;
    char text[48];
};

void ui_settings_rows(std::vector<Row>& rows);
void ui_controls_rows(std::vector<Row>& rows);
// Rows that take input: toggles, choices, sliders and bindings.
bool ui_row_focusable(const Row& r);
// A toggle, choice or slider one step left (-1) or right (1).
void ui_row_step(const Row& r, int direction);
// A slider set from the mouse over its bar.
void ui_row_slider_from_mouse(const Row& r, float bar_x, float bar_width);
// The page's reset button: its settings (or controls) back to the defaults, saved.
void ui_rows_reset(bool controls);
