// mkdemomedia: writes the demo disc's generated media into a folder:
// intro.str (the intro movie), intro.pcm (its XA sound, 16-bit stereo at
// 37800 Hz) and note.adp (the music's instrument in ADPCM).
//
//   mkdemomedia FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "demo_media.h"

static bool save(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "mkdemomedia: cannot write %s\n", path.c_str());
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkdemomedia FOLDER\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    std::vector<movie::Picture> frames;
    for (int f = 0; f < demo_media::INTRO_FRAMES; f++)
        frames.push_back(demo_media::intro_picture(f));
    std::vector<uint8_t> film = movie::write_movie(frames, demo_media::INTRO_SCALE, movie::standard_tables());
    std::vector<int16_t> sound = demo_media::intro_sound();
    std::vector<uint8_t> note = demo_media::instrument();
    bool ok = save(dir + "intro.str", film.data(), film.size()) &&
              save(dir + "intro.pcm", sound.data(), sound.size() * 2) && save(dir + "note.adp", note.data(), note.size());
    return ok ? 0 : 1;
}
