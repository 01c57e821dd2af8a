#include "support/xkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

void x_focus(void* display, unsigned long window) {
    Display* x = (Display*)display;
    XSetInputFocus(x, (Window)window, RevertToParent, CurrentTime);
    XSync(x, False);
}

void x_focus_root(void* display) {
    Display* x = (Display*)display;
    XSetInputFocus(x, DefaultRootWindow(x), RevertToParent, CurrentTime);
    XSync(x, False);
}

void x_key(void* display, const char* keysym, bool down) {
    Display* x = (Display*)display;
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XStringToKeysym(keysym)), down, CurrentTime);
    XSync(x, False);
}

void x_pointer(void* display, int x_pos, int y_pos) {
    Display* x = (Display*)display;
    XTestFakeMotionEvent(x, DefaultScreen(x), x_pos, y_pos, CurrentTime);
    XSync(x, False);
}

void x_button(void* display, unsigned button, bool down) {
    Display* x = (Display*)display;
    XTestFakeButtonEvent(x, button, down, CurrentTime);
    XSync(x, False);
}
