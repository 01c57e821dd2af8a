// mkmovie: encodes pictures into a movie file for the MDEC (layout in
// movie.h), which mkdisc's "stream" files carry onto a disc.
//
//   mkmovie [--scale N] OUTPUT FRAME.png...
//   mkmovie [--scale N] OUTPUT --generate WIDTHxHEIGHT FRAMES
//
// --scale is the quantiser scale, 1 (finest) to 63; default 4. Every frame
// must have the first one's size. --generate makes moving test pictures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef MKMOVIE_PNG
#include <png.h>
#endif

#include "movie.h"

// Returns 2 for a wrong command line, while failures on files return 1.
static int usage() {
    fprintf(stderr,
            "usage: mkmovie [--scale N] OUTPUT FRAME.png...\n"
            "       mkmovie [--scale N] OUTPUT --generate WIDTHxHEIGHT FRAMES\n");
    return 2;
}

// Without MKMOVIE_PNG this fails for every path, which leaves --generate as the way to get frames.
static bool read_png(const char* path, movie::Picture* p, std::string* error) {
#ifdef MKMOVIE_PNG
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        *error = image.message;
        return false;
    }
    // The format has to be set before the size is computed, because PNG_IMAGE_SIZE depends on it;
    // libpng then converts other PNG types to 8-bit RGB while reading.
    image.format = PNG_FORMAT_RGB;
    p->rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p->rgb.data(), 0, nullptr)) {
        *error = image.message;
        return false;
    }
    p->width = (int)image.width;
    p->height = (int)image.height;
    return true;
#else
    (void)path;
    (void)p;
    *error = "PNG input is not built into this mkmovie";
    return false;
#endif
}

// Accepts text only if all of it is a decimal number in the range, so "", "12a" and "99" for 1 to
// 63 fail. On failure *out keeps its old value, which is how a default survives.
static bool number(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

int main(int argc, char** argv) {
    int i = 1;
    long scale = 4;
    // The option is recognised only as the first argument, and only when something follows it.
    if (i + 1 < argc && !strcmp(argv[i], "--scale")) {
        if (!number(argv[i + 1], 1, 63, &scale)) {
            fprintf(stderr, "mkmovie: the scale is a number from 1 to 63, not '%s'\n", argv[i + 1]);
            return 2;
        }
        i += 2;
    }
    if (argc - i < 2)
        return usage();
    const char* output = argv[i++];
    std::vector<movie::Picture> frames;
    if (!strcmp(argv[i], "--generate")) {
        long width = 0, height = 0, count = 0;
        // Exactly three arguments must remain: --generate, the size and the count. Otherwise the
        // size stays empty, no 'x' is found, and the test below ends in usage() before argv[argc -
        // 1] is read as the count.
        std::string size = argc - i == 3 ? argv[i + 1] : "";
        size_t x = size.find('x');
        // "320x240" splits at the first 'x' into 320 and 240. In "320x240x2" the second part is
        // "240x2", which number() rejects.
        if (x == std::string::npos || !number(size.substr(0, x).c_str(), 16, 1024, &width) ||
            !number(size.substr(x + 1).c_str(), 16, 512, &height) || !number(argv[argc - 1], 1, 10000, &count))
            return usage();
        for (long f = 0; f < count; f++)
            frames.push_back(movie::test_picture((int)width, (int)height, (int)f));
    } else {
        for (; i < argc; i++) {
            movie::Picture p;
            std::string error;
            if (!read_png(argv[i], &p, &error)) {
                fprintf(stderr, "mkmovie: %s: %s\n", argv[i], error.c_str());
                return 1;
            }
            // The first picture sets the size for the whole movie, so it is compared only once a
            // frame is stored.
            if (!frames.empty() && (p.width != frames[0].width || p.height != frames[0].height)) {
                fprintf(stderr, "mkmovie: %s: %dx%d, but the first frame is %dx%d\n", argv[i], p.width, p.height,
                        frames[0].width, frames[0].height);
                return 1;
            }
            // The file's 16-bit sizes and the console's 1024 x 512 VRAM.
            if (p.width > 1024 || p.height > 512) {
                fprintf(stderr, "mkmovie: %s: %dx%d is larger than 1024x512\n", argv[i], p.width, p.height);
                return 1;
            }
            frames.push_back(std::move(p));
        }
    }
    std::vector<uint8_t> bytes = movie::write_movie(frames, (int)scale, movie::standard_tables());
    FILE* f = fopen(output, "wb");
    bool written = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (f && fclose(f) != 0)
        written = false;
    if (!written) {
        fprintf(stderr, "mkmovie: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
