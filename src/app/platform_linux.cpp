#include <unistd.h>

#include <cstdio>

#include "app/platform.h"

bool platform_attach_parent_console() {
    return isatty(STDERR_FILENO) != 0;
}

void platform_reopen_console_streams() {
    // Standard output and error already are the terminal.
}

void platform_set_icon_hints() {}

void platform_font_folder(char* buffer, size_t size) {
    snprintf(buffer, size, "%s", "/usr/share/fonts/truetype/dejavu/");
}

// DejaVu (fonts-dejavu-core) stands in for the Windows UI fonts.
const char* const* platform_font_names(bool heading) {
    static const char* const headings[] = {"DejaVuSansCondensed-Bold.ttf", "DejaVuSans-Bold.ttf", nullptr};
    static const char* const body[] = {"DejaVuSans.ttf", nullptr};
    return heading ? headings : body;
}

void* platform_load_shader_compiler() {
    return nullptr;
}
