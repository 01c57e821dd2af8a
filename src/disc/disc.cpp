/*
 * Turns a cue sheet into one continuous range of sector numbers laid over its track files, and
 * reads raw sectors out of that range. disc_open parses the sheet line by line: a FILE line
 * appends a file to the range, a TRACK line ties a track to the latest file, and an INDEX line
 * sets a start inside a track's file, so the order of the lines matters. The result lives in the
 * single static disc, whose file handles stay open for disc_read_sector until disc_close.
 */
#include "disc/disc.h"
#include "disc/disc_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/files.h"
#include "app/log.h"
#include "app/text.h"

#ifdef _MSC_VER
// Track files pass 2 GiB; the 64-bit seek has another name there.
#define fseeko _fseeki64
#define ftello _ftelli64
using off_t = int64_t;
#endif

struct TrackFile {
    FILE* file;
    // Absolute sector where this file begins: the sum of the counts of the files before it.
    uint32_t first;
    uint32_t count;
};

struct TrackEntry {
    // Index into disc.files.
    int32_t file;
    uint8_t audio;
    uint32_t index0;
    uint32_t index1;
};

static struct {
    TrackFile files[MAX_TRACK_FILES];
    int file_count;
    TrackEntry tracks[MAX_TRACKS];
    // The highest track number taken, not the number of TRACK lines: tracks 1 and 3 alone give 3.
    int track_count;
    uint32_t total;
} disc;

void disc_close() {
    for (int i = 0; i < disc.file_count; i++)
        fclose(disc.files[i].file);
    // With file_count back at 0, a second call has no handle left to close twice.
    memset(&disc, 0, sizeof disc);
}

// A failed seek or tell counts as size 0, so such a file adds no sectors to the disc.
static uint64_t file_size(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(f);
    return size > 0 ? (uint64_t)size : 0;
}

// Opens one FILE line's track file; false ends the sheet.
static bool add_file(const char* cue_path, const char* prefix, const char* line, int line_number) {
    const char* open_quote = strchr(line, '"');
    const char* close_quote = open_quote ? strchr(open_quote + 1, '"') : nullptr;
    // A FILE line without a quoted name is skipped, and parsing goes on.
    if (!close_quote)
        return true;
    if (disc.file_count == MAX_TRACK_FILES) {
        log_message(LOG_ERROR, "disc", "%s:%d: more than %d track files", cue_path, line_number, MAX_TRACK_FILES);
        return false;
    }
    char path[2048];
    snprintf(path, sizeof path, "%s%.*s", prefix, (int)(close_quote - open_quote - 1), open_quote + 1);
    FILE* f = file_open_regular(path, "rb");
    if (!f) {
        log_message(LOG_ERROR, "disc", "cannot open track file %s (missing, or not a regular file)", path);
        return false;
    }
    // The division drops a partial sector at the end: 23600 bytes give 10 sectors, with 80 bytes
    // left over.
    uint64_t count = file_size(f) / SECTOR_SIZE;
    // Sector numbers are 32-bit; a larger image cannot be addressed.
    if (count > UINT32_MAX - disc.total) {
        log_message(LOG_ERROR, "disc", "%s:%d: track files larger than a disc can be", cue_path, line_number);
        // The handle is not in the table yet, so disc_close would not reach it.
        fclose(f);
        return false;
    }
    // Files of 1000 and 500 sectors get first 0 and 1000, and total ends at 1500. From here on the
    // table owns the handle.
    disc.files[disc.file_count++] = {f, disc.total, (uint32_t)count};
    disc.total += (uint32_t)count;
    return true;
}

static bool add_track(const char* cue_path, const char* line, int line_number) {
    int number;
    char type[32];
    // The tracks table ends at index 99, so a higher number is dropped before it can be used as an
    // index.
    if (sscanf(line, "TRACK %d %31s", &number, type) != 2 || number > 99)
        return true;
    if (number < 0) {
        log_message(LOG_ERROR, "disc", "%s:%d: negative track number %d", cue_path, line_number, number);
        return false;
    }
    if (disc.file_count == 0) {
        log_message(LOG_ERROR, "disc", "%s:%d: TRACK before any FILE", cue_path, line_number);
        return false;
    }
    if (number > disc.track_count)
        disc.track_count = number;
    const TrackFile& current = disc.files[disc.file_count - 1];
    // Both indexes begin at the file's first sector, which stays the start of a track that has no
    // INDEX line.
    disc.tracks[number] = {disc.file_count - 1, (uint8_t)(strncmp(type, "AUDIO", 5) == 0), current.first,
                           current.first};
    return true;
}

static void add_index(const char* cue_path, const char* line, int line_number) {
    int index, minutes, seconds, frames;
    if (sscanf(line, "INDEX %d %d:%d:%d", &index, &minutes, &seconds, &frames) != 4)
        return;
    if (disc.track_count == 0 || (index != 0 && index != 1))
        return;
    TrackEntry& track = disc.tracks[disc.track_count];
    if (track.file < 0 || track.file >= disc.file_count)
        return;
    // A minute is 60 x 75 = 4500 sectors. INDEX 01 00:02:00 in a file whose first is 1000 gives
    // 1000 + 150 = 1150. The sum is made in 64 bits, so huge numbers in the sheet reach the range
    // check instead of overflowing.
    int64_t sector = (int64_t)disc.files[track.file].first + (int64_t)minutes * 4500 + (int64_t)seconds * 75 + frames;
    if (sector < 0 || sector > UINT32_MAX) {
        log_message(LOG_WARN, "disc", "%s:%d: INDEX outside the disc ignored", cue_path, line_number);
        return;
    }
    (index == 0 ? track.index0 : track.index1) = (uint32_t)sector;
}

bool disc_open(const char* cue_path) {
    disc_close();
    // A cue sheet is a short text; a device or FIFO in its place would never end.
    FILE* cue = file_open_regular(cue_path, "r", 1 << 20);
    if (!cue) {
        if (file_kind(cue_path) == FILE_MISSING)
            log_message(LOG_ERROR, "disc", "cannot open %s", cue_path);
        else
            log_message(LOG_ERROR, "disc", "cannot open %s: not a regular file, or over 1 MiB", cue_path);
        return false;
    }
    char prefix[1024] = "";
    const char* slash = strrchr(cue_path, '/');
    const char* backslash = strrchr(cue_path, '\\');
    const char* sep = slash > backslash ? slash : backslash;
    // The prefix keeps its separator: "games/a.cue" gives "games/". Without one it stays empty,
    // and track names are opened relative to the working directory.
    if (sep)
        snprintf(prefix, sizeof prefix, "%.*s", (int)(sep - cue_path + 1), cue_path);

    char buffer[1024];
    int line_number = 0;
    bool ok = true;
    while (ok && text_read_line(cue, buffer, sizeof buffer)) {
        line_number++;
        const char* line = buffer + strspn(buffer, " \t");
        if (strncmp(line, "FILE", 4) == 0)
            ok = add_file(cue_path, prefix, line, line_number);
        else if (strncmp(line, "TRACK", 5) == 0)
            ok = add_track(cue_path, line, line_number);
        else if (strncmp(line, "INDEX", 5) == 0)
            add_index(cue_path, line, line_number);
    }
    fclose(cue);
    if (!ok) {
        // Track files opened before the failure stay in the table until the next disc_close or
        // disc_open.
        disc.track_count = 0;
        return false;
    }
    log_message(LOG_INFO, "disc", "opened %s: %d tracks, %u sectors", cue_path, disc.track_count, disc.total);
    if (log_verbosity > LOG_INFO)
        for (int t = 1; t <= disc.track_count; t++)
            log_message(LOG_DEBUG, "disc", "track %d %s start %u", t, disc.tracks[t].audio ? "audio" : "data",
                        disc.tracks[t].index1);
    return disc.track_count >= 1;
}

bool disc_read_sector(uint32_t sector, uint8_t* out) {
    for (int i = 0; i < disc.file_count; i++) {
        const TrackFile& f = disc.files[i];
        if (sector - f.first >= f.count || sector < f.first)
            continue;
        // A track file shorter than its cue claims: what was read, then
        // zeros, so no stale bytes reach the guest or a save state.
        size_t got = 0;
        // Widened before the multiplication: sector 2000000 of a file lies at byte 4704000000,
        // past 32 bits.
        if (fseeko(f.file, (off_t)(sector - f.first) * SECTOR_SIZE, SEEK_SET) == 0)
            got = fread(out, 1, SECTOR_SIZE, f.file);
        memset(out + got, 0, SECTOR_SIZE - got);
        return got == SECTOR_SIZE;
    }
    memset(out, 0, SECTOR_SIZE);
    return false;
}

int disc_track_count() {
    return disc.track_count;
}

uint32_t disc_track_start(int track) {
    // A number the sheet skipped, such as 2 between tracks 1 and 3, also gives 0, because
    // disc_close zeroed its entry.
    return track >= 1 && track <= disc.track_count ? disc.tracks[track].index1 : 0;
}

int disc_track_is_audio(int track) {
    return track >= 1 && track <= disc.track_count ? disc.tracks[track].audio : 0;
}

uint32_t disc_sector_count() {
    return disc.total;
}
