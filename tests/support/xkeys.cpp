#include "support/xkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

void x_focus(void* display, unsigned long window) {
    Display* x = (Display*)display;
    XSetInputFocus(x, (Window)window, RevertToParent, CurrentTime);
    XSync(x, False);
}

void x_key(void* display, const char* keysym, bool down) {
    Display* x = (Display*)display;
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XStringToKeysym(keysym)), down, CurrentTime);
    XSync(x, False);
}
