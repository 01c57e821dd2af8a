#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/platform.h"

bool platform_attach_parent_console() {
    return isatty(STDERR_FILENO) != 0;
}

void platform_reopen_console_streams() {
    // Standard output and error already are the terminal.
}

// Standard output and error as they were at start, -1 when not kept.
static int start_streams[2] = {-1, -1};
static bool start_terminal[2];

bool platform_keep_start_streams(const char* log_path) {
    struct stat log_file;
    bool have_log = stat(log_path, &log_file) == 0;
    bool kept = false;
    for (int i = 0; i < 2; i++) {
        int fd = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
        struct stat st;
        if (fstat(fd, &st) != 0)
            continue;
        if (have_log && st.st_dev == log_file.st_dev && st.st_ino == log_file.st_ino)
            continue;
        start_streams[i] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        start_terminal[i] = isatty(fd) != 0;
        kept |= start_streams[i] >= 0;
    }
    return kept;
}

static void write_all(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a closed pipe (| head) takes no more
        text += n;
        left -= (size_t)n;
    }
}

void platform_write_start_streams(const char* text, bool error) {
    if (int own = start_streams[error ? 1 : 0]; own >= 0)
        write_all(own, text);
    // Standard error is no terminal here (a terminal there takes the whole
    // log), but one on standard output still shows the errors.
    if (error && start_streams[0] >= 0 && start_terminal[0])
        write_all(start_streams[0], text);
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

bool platform_has_direct3d12() {
    return false;
}

void platform_quiet_stderr(bool quiet) {
    static int saved = -1;
    fflush(stderr);
    if (quiet && saved < 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0)
            return;
        saved = dup(2);
        dup2(null, 2);
        close(null);
    } else if (!quiet && saved >= 0) {
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
}
