#pragma once
#include <cstdint>

enum LogLevel { LOG_ERROR = 0, LOG_WARN = 1, LOG_INFO = 2, LOG_DEBUG = 3 };
// Added to an info or debug level: the line is capped like a warning (for
// lines a guest can repeat without end).
constexpr int LOG_REPEATS = 0x100;

// Lines at or below this level are written; set once by --log.
extern int log_verbosity;

// Watched guest RAM range for --watch: offset within the 2 MiB RAM and length.
extern uint32_t log_watch_offset;
extern uint32_t log_watch_length;

// Format checking of printf-style calls. MinGW's C++ runtime formats as C99
// does (%zu, %lld), which GCC checks there only as gnu_printf, a name clang
// does not know.
#ifdef __MINGW32__
#define PRINTF_LIKE(format_at, args_at) __attribute__((format(gnu_printf, format_at, args_at)))
#else
#define PRINTF_LIKE(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#endif

void log_message(int level, const char* channel, const char* format, ...) PRINTF_LIKE(3, 4);

// Warnings and errors from one call site (one format text) are written at
// most LOG_REPEAT_LIMIT times; the whole log at most LOG_SIZE_LIMIT bytes.
constexpr uint32_t LOG_REPEAT_LIMIT = 100;
extern uint64_t log_size_limit;  // 64 MiB

// Writes the message and the CPU's registers to the log, shows the message
// through the hook (if installed) and ends the process with exit code 1.
[[noreturn]] void fatal_error(const char* format, ...) PRINTF_LIKE(1, 2);
// A warning the player must see (a message box in a windowed run): written
// at level W on the channel and handed to the notice hook.
void player_notice(const char* channel, const char* format, ...) PRINTF_LIKE(2, 3);
void log_set_notice_hook(void (*hook)(const char* message));

// Where the player's own messages (the usage text, option errors, fatal
// errors and notices) are also written when the log went to a file and the
// streams the program started with are still there to show them (set by
// open_log_output; error tells standard error from standard output).
void log_set_echo(void (*echo)(const char* text, bool error));
void log_echo(const char* text, bool error);

// Where a fatal message is shown to the player besides the log.
void log_set_fatal_hook(void (*hook)(const char* message));

// Run once by fatal_error before it ends the process, when set: exit handlers do not
// run then, and a file being captured still needs its header finished.
extern void (*log_fatal_hook)();

// Writers of guest RAM call this only when log_watch_hit() says so.
inline bool log_watch_hit(uint32_t address) {
    return (address & 0x1FFFFF) - log_watch_offset < log_watch_length;
}
void log_watch_store(uint32_t address, uint32_t value, int size);

// Handed to the platform library's log system; uses the message only.
void sdl_log_hook(void* userdata, int category, int priority, const char* message);

// Points standard error and output at the parent console or at
// "<folder>/morvek.log". Called once at start-up, before anything is logged.
void open_log_output(const char* folder);
