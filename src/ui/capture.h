#pragma once
// Binding capture on the controls page; column 0 is the key, 1 the
// alternate, 2 the controller (the sticks' actions have none).
#include <SDL3/SDL_events.h>

void ui_capture_start(int action, int column);
void ui_capture_clear(int action, int column);
// Takes the events while a capture waits; false for those the UI still needs.
bool ui_capture_event(const SDL_Event* event);
// The capture's layer over the page, and its time-out.
void ui_capture_draw();
