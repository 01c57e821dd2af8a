#pragma once
#include <cstddef>

// What the program takes from the operating system beyond SDL3. One file per
// system implements it: platform_windows.cpp and platform_linux.cpp.

// True when the process was started from a console it can write to; the log
// then goes there instead of into morvek.log. Windows attaches to the parent
// process's console unless standard error was redirected to a file or pipe;
// on Linux a terminal on standard error counts as one.
bool platform_attach_parent_console();

// Points standard output and error at the console found above.
void platform_reopen_console_streams();

// Called just before standard output and error move to the log file at
// log_path: keeps whatever they pointed at (a terminal, a pipe, a file),
// unless it is that log file itself, so that the player's own messages can
// still be shown there; true when one was kept. Linux only: the Windows
// program shows them in message boxes and keeps none.
bool platform_keep_start_streams(const char* log_path);

// Writes text to the kept streams: other text to the kept standard output,
// an error to the kept standard error and also to the kept standard output
// when that is a terminal.
void platform_write_start_streams(const char* text, bool error);

// Window icon: Windows takes it from the executable's resources through
// SDL's hints; elsewhere there is nothing to do before the window exists.
void platform_set_icon_hints();

// Path of the first installed system font for the launcher's headings
// (heading) or its body text; false when none of the candidates exists.
// Searches the candidates below in order (platform.cpp).
bool platform_find_font(bool heading, char* buffer, size_t size);

// The system fonts folder with a trailing separator, and the font file names
// to try in it, best first, null-terminated.
void platform_font_folder(char* buffer, size_t size);
const char* const* platform_font_names(bool heading);

// Loads the HLSL compiler of the Direct3D 12 back end and returns its
// D3DCompile entry, or null where there is none (always null off Windows).
void* platform_load_shader_compiler();
// Whether the system has Direct3D 12 at all (Windows only), so that a
// missing shader compiler is worth a warning.
bool platform_has_direct3d12();

// Sends what system libraries write to the standard error stream to nowhere
// (true) and back (false). The sound libraries of Linux print their own
// lines when no sound device exists; the log says it once, in its own words.
void platform_quiet_stderr(bool quiet);
