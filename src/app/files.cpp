#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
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

static bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename() cannot replace an existing file on Windows; removing the old
    // one first would leave no card at all if the process died in between.
    auto wide = [](const std::string& s) {
        int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
        std::wstring w(n > 0 ? (size_t)n : 1, L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
        return w;
    };
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool file_write_atomic(const char* path, const void* data, size_t size) {
    std::string real = file_resolve_links(path);
    std::error_code ec;
    fs::path target(real);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    std::string temp = real + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    ok = flush_to_disk(f) && ok;
    ok = fclose(f) == 0 && ok;
    ok = ok && replace_file(temp, real);
    if (!ok)
        remove(temp.c_str());
    return ok;
}
