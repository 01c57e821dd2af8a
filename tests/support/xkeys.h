#pragma once

// Keyboard events typed through an X server's test extension, kept apart
// from the tests because X11's headers define words like None and Bool.
// display is the Display* of the platform's window.
void x_focus(void* display, unsigned long window);
void x_key(void* display, const char* keysym, bool down);
