#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// Runs a program to its end with standard output and error captured (so
// neither is a terminal) and returns what it wrote and how it ended.
struct ProcessResult {
    int exit_code;    // -1 when it did not exit normally
    int signal;       // the signal that ended it, else 0
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::vector<std::string>& args);

#ifndef _WIN32
// Starts a program with its output discarded and returns at once with its
// process id (for signals and wait_process), or -1.
int start_process(const std::vector<std::string>& args);
// Waits for a started program to end; the status as waitpid gives it.
int wait_process(int pid);
// Waits until done() holds (true) or the started program has ended
// (false), however long that takes: a busy machine only makes it later.
bool wait_while_running(int pid, const std::function<bool()>& done);
#endif

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir();
std::string read_file(const std::string& path);
// A text file as C reads text: on Windows its CR LF line ends become LF.
std::string read_text_file(const std::string& path);
// A path spelled the way the program reports it back: with the platform's
// own separators (backslashes on Windows).
std::string native_path(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// The temporary files of a whole-file write of path still in its folder
// ("<name>.tmp" and "<name>.<pid>.<n>.tmp"), by name.
std::vector<std::string> temporaries_of(const std::string& path);

// Whether part appears anywhere in text (a log, a program's output).
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
// The frame number a log line "frame N: TEXT" gives, or -1.
long frame_of(const std::string& log, const std::string& text);
// Fails the current test unless each text appears in log after the one before.
void expect_in_order(const std::string& log, std::initializer_list<const char*> texts);
