#pragma once

// Keyboard, mouse and focus events made through an X server's test
// extension, kept apart from the tests because X11's headers define words
// like None and Bool. display is the Display* of the platform's window.
void x_focus(void* display, unsigned long window);
// The focus to the root window: every other window loses it.
void x_focus_root(void* display);
void x_key(void* display, const char* keysym, bool down);
// The pointer to a place on the screen; a mouse button (1 left, 2 middle,
// 3 right) pressed or let go where it is.
void x_pointer(void* display, int x, int y);
void x_button(void* display, unsigned button, bool down);

// A connection of this test's own to the X server of DISPLAY (null without
// one), for windows of other processes; errors such as a window that went
// away are ignored.
void* x_open();
void x_close(void* display);
// A viewable top-level window with this title, or 0.
unsigned long x_find_window(void* display, const char* title);
