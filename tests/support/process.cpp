#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <direct.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
// One argument as the C runtime's command-line parser reads it back:
// quotes around it, backslashes doubled only where a quote follows them.
static std::string quote_argument(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

static HANDLE temp_capture(std::string* path) {
    char dir[MAX_PATH], name[MAX_PATH];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "mvk", 0, name))
        throw std::runtime_error("no temporary file");
    *path = name;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + *path);
    return h;
}

// Temporary files instead of pipes, as on POSIX. A program that cannot be
// started ends with 127, as a failed exec does there.
ProcessResult run_process(const std::vector<std::string>& args) {
    std::string out_path, err_path;
    HANDLE out = temp_capture(&out_path), err = temp_capture(&err_path);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    std::string command;
    for (const std::string& a : args)
        command += (command.empty() ? "" : " ") + quote_argument(a);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    ProcessResult r = {127, 0, "", ""};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.exit_code = (int)code;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    r.out = read_text_file(out_path);
    r.err = read_text_file(err_path);
    DeleteFileA(out_path.c_str());
    DeleteFileA(err_path.c_str());
    return r;
}

std::string make_temp_dir() {
    char dir[MAX_PATH];
    if (!GetTempPathA(sizeof dir, dir))
        throw std::runtime_error("no temporary folder");
    for (unsigned attempt = 0; attempt < 1000; attempt++) {
        std::string path = std::string(dir) + "morvek-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64() + attempt);
        if (_mkdir(path.c_str()) == 0)
            return path;
    }
    throw std::runtime_error("cannot create a temporary folder");
}
#else

static std::string slurp_fd(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)n);
    close(fd);
    return text;
}

ProcessResult run_process(const std::vector<std::string>& args) {
    // Temporary files instead of pipes: no deadlock on large output.
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    if (!out || !err)
        throw std::runtime_error("tmpfile failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp_fd(dup(fileno(out)));
    r.err = slurp_fd(dup(fileno(err)));
    fclose(out);
    fclose(err);
    return r;
}

std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/morvek-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    return templ;
}

#endif

#ifndef _WIN32
int start_process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_process(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool wait_while_running(int pid, const std::function<bool()>& done) {
    for (;;) {
        if (done())
            return true;
        siginfo_t info = {};
        // WNOWAIT: an ended program stays for wait_process to collect.
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            return done();
        usleep(2000);
    }
}
#endif

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string read_text_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

long frame_of(const std::string& log, const std::string& text) {
    size_t at = log.find(": " + text);
    if (at == std::string::npos)
        return -1;
    size_t start = log.rfind("frame ", at);
    return start == std::string::npos ? -1 : std::stol(log.substr(start + 6, at - start - 6));
}

std::string native_path(const std::string& path) {
    return std::filesystem::path(path).make_preferred().string();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> temporaries_of(const std::string& path) {
    std::filesystem::path target(path);
    std::string name = target.filename().string() + ".";
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (entry.size() > name.size() + 3 && entry.compare(0, name.size(), name) == 0 &&
            entry.compare(entry.size() - 4, 4, ".tmp") == 0)
            found.push_back(entry);
    }
    return found;
}

void expect_in_order(const std::string& log, std::initializer_list<const char*> texts) {
    size_t at = 0;
    for (const char* text : texts) {
        size_t found = log.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\nin:\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}
