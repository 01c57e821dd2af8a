#include <SDL3/SDL_filesystem.h>

#include <cstdio>

#include "app/log.h"
#include "app/platform.h"

void open_log_output(const char* folder) {
    if (platform_attach_parent_console()) {
        platform_reopen_console_streams();
        return;
    }
    SDL_CreateDirectory(folder);
    char path[1100];
    snprintf(path, sizeof path, "%s/morvek.log", folder);
    // freopen closes the old stream even when it fails, so the file is tried
    // first: a log that cannot be written leaves the streams as they were.
    FILE* probe = fopen(path, "w");
    if (!probe)
        return;
    fclose(probe);
    if (platform_keep_start_streams(path))
        log_set_echo(platform_write_start_streams);
    // Buffered in blocks (warnings, errors and fatal errors flush at once).
    // Appending, as standard output does, so neither overwrites the other.
    static char buffer[1 << 16];
    if (freopen(path, "a", stderr))
        setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    // Standard output follows into the same file; if it cannot, it stays.
    FILE* out = freopen(path, "a", stdout);
    (void)out;
}
