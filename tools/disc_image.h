#pragma once
// Builds disc images for tests: a cue sheet and raw 2352-byte track files.
// Output is deterministic, so images can be compared byte for byte.
#include <cstdint>
#include <string>
#include <vector>

namespace discimage {

// One XA channel of 4-bit ADPCM, encoded from 16-bit PCM at its own rate
// (interleaved left/right when stereo).
struct XaChannel {
    int channel = 0;
    bool stereo = false;
    bool half_rate = false;  // 18900 Hz instead of 37800 Hz
    std::vector<int16_t> pcm;
};

// An entry of the ISO 9660 file system. Plain files and directories are
// Mode 2 Form 1 data; a stream file is Form 1 sectors marked real-time (the
// movie layout); an XA file interleaves its channels' audio sectors with
// Form 1 data sectors: sector i belongs to channel slot i % interleave, and
// slots without a channel (or whose channel has run out) hold data.
struct Entry {
    enum Kind { FILE, DIRECTORY, STREAM, XA } kind = FILE;
    std::string path;  // components separated by '/'; no version suffix
    std::vector<uint8_t> data;  // FILE and STREAM contents; XA: the data interleaved with its audio
    int xa_file = 1;            // subheader file number of XA and STREAM sectors
    int interleave = 8;
    std::vector<XaChannel> channels;
};

struct Track {
    bool audio = false;
    std::vector<Entry> entries;   // data tracks: the file system
    std::string volume = "VANTORIX";
    std::vector<int16_t> pcm;     // audio tracks: 44100 Hz stereo
    uint32_t pregap = 0;          // sectors of silence before INDEX 01
};

struct Disc {
    bool single_file = false;  // all tracks in one .bin with INDEX 00/01
    std::vector<Track> tracks;
};

// Writes CUE_PATH and its track files beside it ("NAME.bin", or
// "NAME (Track NN).bin" one per track). False with a message on error.
bool write(const Disc& disc, const std::string& cue_path, std::string* error);

// Reads the text description of mkdisc (see mkdisc.cpp) into a Disc; host
// file names are relative to base_dir.
bool parse_description(const std::string& text, const std::string& base_dir, Disc* disc, std::string* error);

// Building blocks, public for tests.
void encode_xa_sector(const int16_t* pcm, size_t frames, bool stereo, int16_t state[2][2], uint8_t out[2304]);
void decode_xa_sector(const uint8_t in[2304], bool stereo, int16_t state[2][2], std::vector<int16_t>* pcm);
uint32_t edc(const uint8_t* data, size_t size);
std::vector<int16_t> tone(int hz, int ms, int rate, bool stereo);

}  // namespace discimage
