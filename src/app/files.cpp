#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

FileKind file_kind(const char* path) {
    std::error_code ec;
    fs::file_status status = fs::status(fs::path(path), ec);
    if (status.type() == fs::file_type::not_found) {
        // A link whose target is missing is not a missing file: its target
        // may be on a drive that is not there now.
        return fs::is_symlink(fs::symlink_status(fs::path(path), ec)) ? FILE_OTHER : FILE_MISSING;
    }
    if (ec)
        return FILE_OTHER;
    return status.type() == fs::file_type::regular ? FILE_REGULAR : FILE_OTHER;
}

const char* file_kind_reason(const char* path) {
    std::error_code ec;
    fs::file_status status = fs::status(fs::path(path), ec);
    if (status.type() == fs::file_type::directory)
        return "it is a folder, not a file";
    if (status.type() == fs::file_type::not_found)
        return fs::is_symlink(fs::symlink_status(fs::path(path), ec)) ? "it is a link to a missing file"
                                                                     : "it does not exist";
    return "it is not a regular file";
}

FILE* file_open_regular(const char* path, const char* mode, uint64_t max_size) {
    FileKind kind = file_kind(path);
    if (kind != FILE_REGULAR) {
        errno = kind == FILE_MISSING ? ENOENT : EINVAL;
        return nullptr;
    }
    std::error_code ec;
    uint64_t size = fs::file_size(fs::path(path), ec);
    if (ec || size > max_size) {
        errno = EFBIG;
        return nullptr;
    }
    return fopen(path, mode);
}

FileRead file_read_regular(const char* path, uint64_t max_size, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
#ifdef _WIN32
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
#else
    // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd < 0)
        return errno == ENOENT ? FILE_READ_MISSING : FILE_READ_FAILED;
#ifdef _WIN32
    struct _stat64 st;
    const bool regular = _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
    FileRead result = FILE_READ_OK;
    if (!regular)
        result = FILE_READ_NOT_REGULAR;
    else if (st.st_size < 0 || (uint64_t)st.st_size > max_size || (uint64_t)st.st_size >= SIZE_MAX)
        result = FILE_READ_TOO_LARGE;
    uint8_t* buffer = nullptr;
    size_t have = 0;
    if (result == FILE_READ_OK) {
        // Never more than the size seen now, should the file grow meanwhile.
        const size_t want = (size_t)st.st_size;
        buffer = static_cast<uint8_t*>(malloc(want + 1));
        if (!buffer)
            result = FILE_READ_FAILED;
        while (buffer && have < want) {
            const size_t chunk = want - have < (1u << 30) ? want - have : (1u << 30);
#ifdef _WIN32
            const int n = _read(fd, buffer + have, (unsigned)chunk);
#else
            const ssize_t n = read(fd, buffer + have, chunk);
            if (n < 0 && errno == EINTR)
                continue;
#endif
            if (n < 0) {
                result = FILE_READ_FAILED;
                break;
            }
            if (n == 0)
                break;
            have += (size_t)n;
        }
    }
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    if (result != FILE_READ_OK) {
        free(buffer);
        return result;
    }
    buffer[have] = 0;
    *data = buffer;
    *size = have;
    return FILE_READ_OK;
}

const char* file_read_reason(FileRead result) {
    switch (result) {
    case FILE_READ_OK: return "read";
    case FILE_READ_MISSING: return "it does not exist";
    case FILE_READ_NOT_REGULAR: return "it is not a regular file";
    case FILE_READ_TOO_LARGE: return "it is too large";
    case FILE_READ_FAILED: break;
    }
    return "it cannot be read";
}

std::string file_resolve_links(const char* path) {
    fs::path p(path);
    std::error_code ec;
    // Links are followed to the file they name, so the temporary file lies
    // beside the real one and the link itself stays a link.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); hops++) {
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

// The bytes must be on the disk before the new file takes the old one's
// name, or a power cut could leave an empty card behind.
static bool flush_to_disk(FILE* f) {
    if (fflush(f) != 0)
        return false;
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

#ifdef _WIN32
static std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? (size_t)n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

static uint64_t filetime_value(FILETIME t) {
    return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}
#endif

static bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename() cannot replace an existing file on Windows; removing the old
    // one first would leave no card at all if the process died in between.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

static unsigned long own_pid() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

// Whether the process that wrote a temporary file may still be writing it:
// a process with its id runs, and began before the file was last written
// (a process started later only took over a freed id). In doubt, it may.
static bool owner_may_run(unsigned long pid, const std::string& temp) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)pid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    FILETIME created, exited, kernel, user;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!running)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA file;
    if (!timed || !GetFileAttributesExW(wide(temp).c_str(), GetFileExInfoStandard, &file))
        return true;
    // Two seconds of slack, in 100 ns units.
    return filetime_value(created) <= filetime_value(file.ftLastWriteTime) + 20000000ull;
#else
    if (kill((pid_t)pid, 0) != 0 && errno != EPERM)
        return false;
    struct stat file;
    if (stat(temp.c_str(), &file) != 0)
        return true;
    // The process's start: clock ticks after boot in field 22 of its stat
    // line (counted after the name, which may hold blanks and parentheses),
    // and the boot time in seconds from /proc/stat.
    char name[64];
    snprintf(name, sizeof name, "/proc/%lu/stat", pid);
    std::string line;
    if (FILE* f = fopen(name, "r")) {
        char buffer[1024];
        size_t n = fread(buffer, 1, sizeof buffer - 1, f);
        fclose(f);
        line.assign(buffer, n);
    }
    size_t close = line.rfind(')');
    unsigned long long ticks = 0;
    if (close == std::string::npos ||
        sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                                         "%*d %llu", &ticks) != 1)
        return true;
    unsigned long long boot = 0;
    if (FILE* f = fopen("/proc/stat", "r")) {
        char row[256];
        while (fgets(row, sizeof row, f) && sscanf(row, "btime %llu", &boot) != 1) {
        }
        fclose(f);
    }
    long hz = sysconf(_SC_CLK_TCK);
    if (!boot || hz <= 0)
        return true;
    // Boot time is whole seconds and may be adjusted by a second or so.
    long long started = (long long)(boot + ticks / (unsigned long long)hz);
    return started <= (long long)file.st_mtime + 2;
#endif
}

// The process id in a temporary name "<name>.<pid>.<n>.tmp" of the file
// called name; false for any other name.
static bool temporary_owner(const std::string& entry, const std::string& name, unsigned long* pid) {
    if (entry.size() <= name.size() + 1 || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.')
        return false;
    const char* p = entry.c_str() + name.size() + 1;
    char* end = nullptr;
    if (*p < '0' || *p > '9')
        return false;
    unsigned long long owner = strtoull(p, &end, 10);
    if (*end != '.' || end[1] < '0' || end[1] > '9')
        return false;
    strtoull(end + 1, &end, 10);
    if (strcmp(end, ".tmp") != 0)
        return false;
    *pid = (unsigned long)owner;
    return true;
}

// Writes by this process under way (a second one on another thread must
// not take the first one's file for a leftover).
static std::atomic<int> writes_under_way;

// own_writes: how many of this process's writes under way are the caller's.
static std::vector<std::string> stale_temporaries(const char* path, int own_writes) {
    fs::path target(file_resolve_links(path));
    std::string name = target.filename().string();
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct Found {
        std::string path;
        fs::file_time_type written;
    };
    std::vector<Found> found;
    std::error_code ec;
    bool own_idle = writes_under_way.load() == own_writes;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        unsigned long pid = 0;
        bool earlier_version = entry == name + ".tmp";
        if (!earlier_version && !temporary_owner(entry, name, &pid))
            continue;
        std::string full = it->path().string();
        if (!earlier_version && (pid == own_pid() ? !own_idle : owner_may_run(pid, full)))
            continue;
        std::error_code time_error;
        found.push_back({full, fs::last_write_time(it->path(), time_error)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.written > b.written; });
    std::vector<std::string> paths;
    for (const Found& f : found)
        paths.push_back(f.path);
    return paths;
}

std::vector<std::string> file_stale_temporaries(const char* path) {
    return stale_temporaries(path, 0);
}

// A new temporary file beside the real one, of this write alone.
static FILE* create_temporary(const std::string& real, std::string* temp) {
    static std::atomic<unsigned> counter;
    for (int attempt = 0; attempt < 64; attempt++) {
        *temp = real + "." + std::to_string(own_pid()) + "." + std::to_string(counter++) + ".tmp";
#ifdef _WIN32
        int fd = _wopen(wide(*temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) {
#ifdef _WIN32
            FILE* f = _fdopen(fd, "wb");
            if (!f)
                _close(fd);
#else
            FILE* f = fdopen(fd, "wb");
            if (!f)
                close(fd);
#endif
            if (!f)
                remove(temp->c_str());
            return f;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool file_write_atomic(const char* path, const void* data, size_t size, bool make_folder) {
    std::string real = file_resolve_links(path);
    std::error_code ec;
    fs::path target(real);
    if (make_folder && target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    writes_under_way++;
    for (const std::string& stale : stale_temporaries(real.c_str(), 1))
        remove(stale.c_str());
    std::string temp;
    FILE* f = create_temporary(real, &temp);
    bool ok = f != nullptr;
    if (f) {
        ok = fwrite(data, 1, size, f) == size;
        ok = flush_to_disk(f) && ok;
        ok = fclose(f) == 0 && ok;
        ok = ok && replace_file(temp, real);
        if (!ok)
            remove(temp.c_str());
    }
    writes_under_way--;
    return ok;
}
