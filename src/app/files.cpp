#include "app/files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

bool file_write_atomic(const char* path, const void* data, size_t size) {
    std::error_code ec;
    std::filesystem::path target(path);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    std::string temp = std::string(path) + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    // Where rename cannot replace an existing file, the target goes first.
    if (ok && rename(temp.c_str(), path) != 0) {
        remove(path);
        ok = rename(temp.c_str(), path) == 0;
    }
    if (!ok)
        remove(temp.c_str());
    return ok;
}
