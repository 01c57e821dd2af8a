// libFuzzer target: any bytes as a cue sheet next to two small track files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/log.h"
#include "disc/disc.h"

// Each input is written as x.cue in a temporary folder made once at start-up, beside the track
// files a sheet may name. If the disc opens, sectors are read at the track starts and at the
// sector count; it is closed either way.
static std::string folder;

static void make_track(const std::string& name, size_t bytes) {
    FILE* f = fopen((folder + "/" + name).c_str(), "wb");
    for (size_t i = 0; i < bytes; i++)
        fputc((int)(i * 7), f);
    fclose(f);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/morvek-cue-fuzz-XXXXXX";
    folder = mkdtemp(templ);
    make_track("a.bin", 3 * 2352);
    make_track("b b.bin", 2 * 2352 + 100);
    log_verbosity = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string cue = folder + "/x.cue";
    FILE* f = fopen(cue.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    if (disc_open(cue.c_str())) {
        uint8_t sector[SECTOR_SIZE];
        // Runs from 0 to one past the count, so numbers on both sides of the real tracks are asked
        // for.
        for (int t = 0; t <= disc_track_count() + 1; t++)
            disc_read_sector(disc_track_start(t), sector);
        disc_read_sector(disc_sector_count(), sector);
    }
    disc_close();
    return 0;
}
