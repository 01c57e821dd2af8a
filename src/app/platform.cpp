#include "app/platform.h"

#include <cstdio>

bool platform_find_font(bool heading, char* buffer, size_t size) {
    char folder[1024];
    platform_font_folder(folder, sizeof folder);
    for (const char* const* name = platform_font_names(heading); *name; name++) {
        snprintf(buffer, size, "%s%s", folder, *name);
        if (FILE* f = fopen(buffer, "rb")) {
            fclose(f);
            return true;
        }
    }
    if (size)
        buffer[0] = 0;
    return false;
}
