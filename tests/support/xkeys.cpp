#include "support/xkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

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

static int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

void* x_open() {
    Display* x = XOpenDisplay(nullptr);
    if (x)
        XSetErrorHandler(ignore_error);
    return x;
}

void x_close(void* display) {
    if (display)
        XCloseDisplay((Display*)display);
}

unsigned long x_find_window(void* display, const char* title) {
    Display* x = (Display*)display;
    Window root = DefaultRootWindow(x), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(x, children[i], &name) && name && strcmp(name, title) == 0)
            found = children[i];
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}
