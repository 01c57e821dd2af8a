#pragma once
// For the input module and its tests only.
#include "app/input.h"

// The accumulated mouse-look motion, taken and cleared.
// Motion not taken for five frames is dropped.
void input_take_mouse_look(float* x, float* y);

// Whether sprint is held this frame.
bool input_sprint_active();

// Clears what the input step keeps between frames.
void input_reset();
