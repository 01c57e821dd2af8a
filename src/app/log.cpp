#include "app/log.h"
#include "app/log_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu.h"

int log_verbosity = LOG_INFO;
uint32_t log_watch_offset = 0;
uint32_t log_watch_length = 0;
uint64_t log_size_limit = 64ull << 20;

static const char* const level_letters[] = {"E", "W", "I", "D"};

// Repeated warnings and errors are capped per call site (its format text):
// a guest that loops on a failing call would otherwise fill the disk.
static struct {
    const char* formats[512];
    uint32_t counts[512];
    uint64_t written;
    bool full;
    void (*fatal_hook)(const char* message);
    void (*notice_hook)(const char* message);
} limits;

static const char* level_letter(int level) {
    return level >= 0 && level <= LOG_DEBUG ? level_letters[level] : "?";
}

// Counts this call site's line; false once it is over the cap. The line that
// reaches the cap says so.
static bool within_cap(const char* format, bool* last) {
    size_t h = ((uintptr_t)format >> 3) % 512;
    for (size_t probe = 0; probe < 512; probe++, h = (h + 1) % 512) {
        if (limits.formats[h] == format || !limits.formats[h]) {
            limits.formats[h] = format;
            uint32_t n = ++limits.counts[h];
            *last = n == LOG_REPEAT_LIMIT;
            return n <= LOG_REPEAT_LIMIT;
        }
    }
    *last = false;
    return true;  // the table is full: better a long log than a lost warning
}

void log_message(int level, const char* channel, const char* format, ...) {
    bool repeats = level & LOG_REPEATS;
    level &= ~LOG_REPEATS;
    if (level > log_verbosity || limits.full)
        return;
    bool last = false;
    if ((level <= LOG_WARN || repeats) && !within_cap(format, &last))
        return;
    int n = fprintf(stderr, "[%s %-5s] ", level_letter(level), channel);
    va_list args;
    va_start(args, format);
    int m = vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    limits.written += (uint64_t)(n > 0 ? n : 0) + (uint64_t)(m > 0 ? m : 0) + 1;
    if (last)
        limits.written += (uint64_t)fprintf(stderr, "[%s %-5s] further messages of this kind suppressed\n",
                                            level_letter(level), channel);
    if (limits.written >= log_size_limit) {
        fprintf(stderr, "[W main ] log size limit reached (%llu bytes); further lines dropped\n",
                (unsigned long long)log_size_limit);
        limits.full = true;
    }
    // Warnings and errors reach the file at once; the rest follows in blocks.
    if (level <= LOG_WARN)
        fflush(stderr);
}

void log_reset_limits() {
    memset(&limits.formats, 0, sizeof limits.formats);
    memset(&limits.counts, 0, sizeof limits.counts);
    limits.written = 0;
    limits.full = false;
}

static void (*echo_hook)(const char* text, bool error);

void log_set_echo(void (*echo)(const char* text, bool error)) {
    echo_hook = echo;
}

void log_echo(const char* text, bool error) {
    if (echo_hook)
        echo_hook(text, error);
}

void log_set_notice_hook(void (*hook)(const char* message)) {
    limits.notice_hook = hook;
}

void player_notice(const char* channel, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    log_message(LOG_WARN, channel, "%s", message);
    if (echo_hook) {
        char line[1040];
        snprintf(line, sizeof line, "%s\n", message);
        echo_hook(line, true);
    }
    if (limits.notice_hook)
        limits.notice_hook(message);
}

void log_set_fatal_hook(void (*hook)(const char* message)) {
    limits.fatal_hook = hook;
}

static const char* const register_names[32] = {
    "zr", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

void (*log_fatal_hook)();

void fatal_error(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "FATAL: %s\n", message);
    if (const CpuState* cpu = cpu_current) {
        fprintf(stderr, "pc=%08X cycles=%lld\n", cpu->pc, (long long)cpu->cycles);
        for (int i = 0; i < 32; i++)
            fprintf(stderr, "%s=%08X%s", register_names[i], cpu->gpr[i], (i & 7) == 7 ? "\n" : " ");
    }
    fflush(stderr);
    if (echo_hook) {
        char line[1040];
        snprintf(line, sizeof line, "FATAL: %s\n", message);
        echo_hook(line, true);
    }
    if (void (*hook)() = log_fatal_hook) {
        log_fatal_hook = nullptr;
        hook();
    }
    fflush(stdout);
    // The player sees the message where the run shows itself (a message box
    // in a windowed run); the card files are already written.
    if (void (*hook)(const char*) = limits.fatal_hook) {
        limits.fatal_hook = nullptr;
        hook(message);
    }
    // No clean-up: the machine may be anywhere inside guest code.
    _Exit(1);
}

void log_watch_store(uint32_t address, uint32_t value, int size) {
    const CpuState* cpu = cpu_current;
    log_message(LOG_INFO, "watch", "store%d [%08X] = %08X  pc~%08X ra=%08X frame-cycles=%lld", size * 8, address,
                value, cpu ? cpu->pc : 0, cpu ? cpu->gpr[31] : 0, cpu ? (long long)cpu->cycles : 0LL);
}

void sdl_log_hook(void*, int, int, const char* message) {
    fprintf(stderr, "[SDL] %s\n", message);
}
