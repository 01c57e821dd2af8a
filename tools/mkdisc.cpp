// mkdisc: writes a disc image (cue sheet and raw track files) from a text
// description, for tests.
//
//   mkdisc DESCRIPTION OUTPUT.cue
//
// The description, one statement a line ('#' starts a comment):
//   single                        all tracks in one OUTPUT.bin (INDEX 00/01)
//   track data [volume NAME]      a Mode 2 track with an ISO 9660 file system
//   dir PATH                      an (empty) directory
//   file PATH SOURCE              a file of Form 1 data sectors
//   stream PATH [file N] SOURCE   Form 1 sectors marked real-time (movies)
//   xa PATH [file N] [interleave N] [data SOURCE]
//                                 an XA file: its channels' audio sectors,
//                                 and in the other slots Form 1 data (SOURCE,
//                                 then numbered filler sectors)
//   channel N mono|stereo 37800|18900 SOUND
//                                 an XA audio channel of the xa file above:
//                                 4-bit ADPCM in slot N of every interleave
//   track audio [pregap SECTORS] SOUND
//                                 a CD audio track (44100 Hz stereo)
// SOURCE: text TEXT (rest of the line; \n \r \t \0 \\ \xHH escapes, any
//         other backslash stays as it is)
//         | host PATH | fill SIZE BYTE | pattern SIZE SEED
// SOUND:  tone HZ MS | silence MS | host PATH (16-bit little-endian PCM)
// Host paths are relative to the description's folder.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "disc_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mkdisc DESCRIPTION OUTPUT.cue\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        fprintf(stderr, "mkdisc: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << f.rdbuf();
    std::string path = argv[1];
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    discimage::Disc disc;
    std::string error;
    if (!discimage::parse_description(text.str(), base, &disc, &error) ||
        !discimage::write(disc, argv[2], &error)) {
        fprintf(stderr, "mkdisc: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
