/*
 * Finds and reads files in the ISO 9660 filesystem of the open disc, and separately turns a path
 * on the host into the cue sheet to open. iso_find_file starts from the volume descriptor and
 * descends one directory per path component; the sector and size it returns are what iso_read
 * takes to fetch the contents. Both go through disc_read_sector, so disc_open must have succeeded
 * first, while find_cue touches only host files and can run before it.
 */
#include "disc/iso.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/text.h"
#include "disc/disc.h"


constexpr uint32_t USER_DATA = 2048;
// In a raw Mode 2 Form 1 sector, 12 sync, 4 header and 8 subheader bytes come before the 2048
// bytes of data.
constexpr uint32_t USER_OFFSET = 24;
// No real directory comes near this; a larger length is a damaged disc.
constexpr uint32_t MAX_DIRECTORY = 4u << 20;


static uint32_t le32(const uint8_t* p) {
    // Put together byte by byte, so p needs no alignment. The casts keep a top byte of 0x80 or
    // more from being shifted into the sign bit of an int.
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A length of 5000 copies 2048, 2048 and 904 bytes from three consecutive sectors. On failure the
// buffer keeps the sectors copied so far.
bool iso_read(uint32_t first_sector, void* buffer, uint32_t length) {
    uint8_t raw[SECTOR_SIZE];
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0, sector = first_sector; done < length; sector++) {
        if (!disc_read_sector(sector, raw))
            return false;
        uint32_t n = length - done < USER_DATA ? length - done : USER_DATA;
        memcpy(out + done, raw + USER_OFFSET, n);
        done += n;
    }
    return true;
}

// Looks one name up in a directory's data; false when it is not there.
static bool find_in_directory(const uint8_t* data, uint32_t length, const char* name, uint32_t* extent,
                              uint32_t* size) {
    size_t name_len = strlen(name);
    uint32_t pos = 0;
    while (pos < length) {
        uint32_t record = data[pos];
        // Records do not cross sectors, so a zero length byte means the rest of this one is
        // padding: from pos 2000 the scan moves to 2048.
        if (record == 0) {
            pos = (pos / USER_DATA + 1) * USER_DATA;
            continue;
        }
        // A record must hold its fixed part and its name inside the data.
        if (record >= 33 && pos + record <= length && 33u + data[pos + 32] <= record) {
            const uint8_t* r = data + pos;
            const char* rec_name = reinterpret_cast<const char*>(r + 33);
            size_t rec_len = r[32];
            // Names on the disc end in a version such as ";1", which is cut off before comparing.
            const void* semicolon = memchr(rec_name, ';', rec_len);
            if (semicolon)
                rec_len = (size_t)(static_cast<const char*>(semicolon) - rec_name);
            // Equal lengths are required first, so a name that is only the beginning of another
            // does not match.
            if (rec_len == name_len && text_iequal_n(rec_name, name, name_len)) {
                *extent = le32(r + 2);
                *size = le32(r + 10);
                return true;
            }
        }
        // Also steps over records that failed the checks. record is not 0 here, so the loop moves
        // forward.
        pos += record;
    }
    return false;
}

bool iso_find_file(const char* path, uint32_t* first_sector, uint32_t* size) {
    uint8_t pvd[USER_DATA];
    // The primary volume descriptor is in sector 16, with its identifier at byte 1.
    if (!iso_read(16, pvd, USER_DATA) || memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    // The root directory's record is embedded at byte 156, and its extent and size lie at 2 and 10
    // within it, the same offsets as in find_in_directory.
    uint32_t extent = le32(pvd + 158);
    uint32_t length = le32(pvd + 166);

    char copy[256];
    snprintf(copy, sizeof copy, "%s", path);
    copy[strcspn(copy, ";")] = 0;
    // strtok skips leading and repeated separators but keeps its position in hidden state, so
    // nothing called in this loop may use strtok. Each pass replaces extent and length with those
    // of the entry found; a path without components gives the root directory itself.
    for (char* component = strtok(copy, "\\/"); component; component = strtok(nullptr, "\\/")) {
        if (length == 0 || length > MAX_DIRECTORY)
            return false;
        std::unique_ptr<uint8_t[]> data(new uint8_t[length + USER_DATA]);
        if (!iso_read(extent, data.get(), length))
            return false;
        if (!find_in_directory(data.get(), length, component, &extent, &length))
            return false;
    }
    *first_sector = extent;
    *size = length;
    return true;
}

static bool ends_with_cue(const std::string& name) {
    size_t n = name.size();
    // At least 5 characters, so a bare ".cue" with nothing before the dot is refused.
    return n >= 5 && text_iequal(name.c_str() + n - 4, ".cue");
}

// True when a cue sheet has a line starting with FILE that mentions name.
static bool cue_names_file(const std::filesystem::path& cue, const std::string& name) {
    FILE* f = fopen(cue.string().c_str(), "r");
    if (!f)
        return false;
    char line[1024];
    bool found = false;
    // Real sheets are a few lines; a huge file stops being read after 64 KiB.
    for (int lines = 0; !found && lines < 65536 && text_read_line(f, line, sizeof line); lines++)
        found = strncmp(line, "FILE", 4) == 0 && strstr(line, name.c_str()) != nullptr;
    fclose(f);
    return found;
}

// First cue sheet of a folder in the platform's order, optionally one that
// names a given track file.
static bool first_cue_in(const std::filesystem::path& folder, const std::string* track, std::filesystem::path* out) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // The error_code overloads end the loop on a folder that cannot be read instead of throwing.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !ends_with_cue(name))
            continue;
        if (track && !cue_names_file(it->path(), *track))
            continue;
        *out = it->path();
        return true;
    }
    return false;
}

// A folder gives its first cue sheet, a cue sheet gives itself, and another file is taken as a
// track whose sheet is looked for beside it.
bool find_cue(const char* path, char* cue_path, size_t capacity) {
    std::error_code ec;
    if (!path || !*path || !std::filesystem::exists(path, ec))
        return false;
    std::filesystem::path found;
    std::string text = path;
    if (std::filesystem::is_directory(path, ec)) {
        if (!first_cue_in(path, nullptr, &found))
            return false;
    } else if (ends_with_cue(text)) {
        found = text;
    } else {
        size_t sep = text.find_last_of("/\\");
        // "a/b.bin" splits into "a" and "b.bin". For "/b.bin" sep is 0, and taking 1 character
        // keeps "/" as the folder instead of an empty string.
        std::string folder = sep == std::string::npos ? std::string(".") : text.substr(0, sep ? sep : 1);
        std::string name = sep == std::string::npos ? text : text.substr(sep + 1);
        if (!first_cue_in(folder, &name, &found))
            return false;
    }
    std::filesystem::path absolute = std::filesystem::absolute(found, ec);
    std::string result = ec ? found.string() : absolute.lexically_normal().string();
    // The >= leaves room for the terminating zero; a path that does not fit is refused, not cut
    // short.
    if (result.size() >= capacity)
        return false;
    snprintf(cue_path, capacity, "%s", result.c_str());
    return true;
}
