#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/cpu.h"

int log_verbosity = LOG_INFO;
uint32_t log_watch_offset = 0;
uint32_t log_watch_length = 0;

static const char* const level_letters[] = {"E", "W", "I", "D"};

static const char* level_letter(int level) {
    return level >= 0 && level <= LOG_DEBUG ? level_letters[level] : "?";
}

void log_message(int level, const char* channel, const char* format, ...) {
    if (level > log_verbosity)
        return;
    fprintf(stderr, "[%s %-5s] ", level_letter(level), channel);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

static const char* const register_names[32] = {
    "zr", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

void (*log_fatal_hook)();

void fatal_error(const char* format, ...) {
    fputs("FATAL: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    if (const CpuState* cpu = cpu_current) {
        fprintf(stderr, "pc=%08X cycles=%lld\n", cpu->pc, (long long)cpu->cycles);
        for (int i = 0; i < 32; i++)
            fprintf(stderr, "%s=%08X%s", register_names[i], cpu->gpr[i], (i & 7) == 7 ? "\n" : " ");
    }
    fflush(stderr);
    if (void (*hook)() = log_fatal_hook) {
        log_fatal_hook = nullptr;
        hook();
    }
    abort();
}

void log_watch_store(uint32_t address, uint32_t value, int size) {
    const CpuState* cpu = cpu_current;
    log_message(LOG_INFO, "watch", "store%d [%08X] = %08X  pc~%08X ra=%08X frame-cycles=%lld", size * 8, address,
                value, cpu ? cpu->pc : 0, cpu ? cpu->gpr[31] : 0, cpu ? (long long)cpu->cycles : 0LL);
}

void sdl_log_hook(void*, int, int, const char* message) {
    fprintf(stderr, "[SDL] %s\n", message);
}
