// libFuzzer target: a generated image whose file-system sectors (16 to 31)
// have the input XORed into them (an empty input leaves a valid disc), then looked up by paths the input also
// chooses, and put through the disc check.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/log.h"
#include "disc/disc.h"
#include "disc/iso.h"
#include "game/release.h"
#include "disc_image.h"

static std::string folder;
static std::vector<uint8_t> image;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/morvek-iso-fuzz-XXXXXX";
    folder = mkdtemp(templ);
    discimage::Disc disc;
    std::string error;
    discimage::parse_description("track data\nfile SYSTEM.CNF text BOOT = cdrom:\\QRUS_417.28;1\n"
                                 "file A/B/C.BIN pattern 5000 1\nfile D.BIN fill 3000 7\ndir E\n",
                                 "", &disc, &error);
    discimage::write(disc, folder + "/g.cue", &error);
    FILE* f = fopen((folder + "/g (Track 01).bin").c_str(), "rb");
    for (int c; (c = fgetc(f)) != EOF;)
        image.push_back((uint8_t)c);
    fclose(f);
    log_verbosity = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks a path; the rest is XORed into the user data of
    // sectors 16 onwards, 2048 bytes a sector.
    static const char* const paths[] = {"SYSTEM.CNF", "A/B/C.BIN", "\\a\\b\\c.bin;1", "D.BIN", "E", "", "A/B/C.BIN/X"};
    if (size == 0)
        return 0;
    const char* path = paths[data[0] % (sizeof paths / sizeof *paths)];
    data++;
    size--;
    std::vector<uint8_t> bytes = image;
    for (size_t i = 0; i < size && 16 + i / 2048 < 32; i++)
        bytes[(16 + i / 2048) * 2352 + 24 + i % 2048] ^= data[i];
    FILE* f = fopen((folder + "/g (Track 01).bin").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    char cue[1024], message[256];
    disc_check((folder + "/g.cue").c_str(), cue, sizeof cue, message, sizeof message);
    if (disc_open((folder + "/g.cue").c_str())) {
        uint32_t sector, length;
        if (iso_find_file(path, &sector, &length) && length <= (1u << 20)) {
            std::vector<uint8_t> out(length);
            iso_read(sector, out.data(), length);
        }
    }
    disc_close();
    return 0;
}
