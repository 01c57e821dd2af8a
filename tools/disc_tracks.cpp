/*
 * Turns a disc description into a cue sheet and raw sector data, in one shared file or one file
 * per track. The track rules are checked before a file is created; then each track is built in
 * memory, written out and given its cue lines. A running sector position links the tracks: it is
 * passed to build_iso and gives the index times in a shared file. The cue sheet is written last,
 * after the track writes have been checked.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "disc_image_internal.h"

namespace discimage {

static std::vector<uint8_t> audio_sectors(const Track& t) {
    size_t frames = t.pcm.size() / 2;
    // Rounds up to whole sectors of 588 stereo frames, so 589 frames take 2, and a track without
    // samples still gets one. The pregap adds silent sectors in front.
    size_t sectors = std::max<size_t>(1, (frames + 587) / 588) + t.pregap;
    std::vector<uint8_t> out(sectors * RAW, 0);
    for (size_t i = 0; i < frames * 2; i++) {
        size_t at = t.pregap * RAW + i * 2;
        out[at] = (uint8_t)t.pcm[i];
        out[at + 1] = (uint8_t)((uint16_t)t.pcm[i] >> 8);
    }
    return out;
}

static std::string msf(uint32_t sectors) {
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

bool write(const Disc& disc, const std::string& cue_path, std::string* error) {
    if (disc.tracks.empty() || disc.tracks.size() > 99) {
        *error = "a disc needs 1 to 99 tracks";
        return false;
    }
    // File system addresses count from the start of the disc: only the
    // first track can carry one.
    for (size_t i = 1; i < disc.tracks.size(); i++)
        if (!disc.tracks[i].audio) {
            *error = "only track 1 can be a data track";
            return false;
        }
    size_t slash = cue_path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : cue_path.substr(0, slash + 1);
    std::string stem = cue_path.substr(dir.size());
    // The size test leaves a file named just ".cue" with its full name as the stem, not an empty
    // one.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".cue") == 0)
        stem.resize(stem.size() - 4);

    std::string cue;
    std::ofstream single;
    uint32_t position = 0;  // absolute sector of the next track
    if (disc.single_file) {
        cue += "FILE \"" + stem + ".bin\" BINARY\n";
        single.open(dir + stem + ".bin", std::ios::binary | std::ios::trunc);
        if (!single) {
            *error = "cannot create " + dir + stem + ".bin";
            return false;
        }
    }
    for (size_t i = 0; i < disc.tracks.size(); i++) {
        const Track& t = disc.tracks[i];
        std::vector<uint8_t> bytes;
        if (t.audio) {
            bytes = audio_sectors(t);
        } else {
            // Only track 1 can get here, so position is still 0.
            if (!build_iso(t, position, &bytes, error))
                return false;
        }
        char number[24];
        snprintf(number, sizeof number, "%02zu", i + 1);
        // Index times count from the start of the file they refer to. In a shared file, a track at
        // position 300 with a pregap of 150 gets INDEX 00 at 00:04:00 and INDEX 01 at 00:06:00; in
        // its own file, 00:00:00 and 00:02:00.
        uint32_t start = disc.single_file ? position : 0;
        if (!disc.single_file) {
            std::string name = stem + " (Track " + number + ").bin";
            cue += "FILE \"" + name + "\" BINARY\n";
            std::ofstream f(dir + name, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
            if (!f) {
                *error = "cannot write " + dir + name;
                return false;
            }
        } else {
            single.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        }
        cue += std::string("  TRACK ") + number + (t.audio ? " AUDIO\n" : " MODE2/2352\n");
        if (t.pregap)
            cue += "    INDEX 00 " + msf(start) + "\n";
        cue += "    INDEX 01 " + msf(start + t.pregap) + "\n";
        position += (uint32_t)(bytes.size() / RAW);
    }
    // A stream's error state sticks, so this one check also catches a failed write of an earlier
    // track.
    if (single.is_open() && !single) {
        *error = "cannot write " + dir + stem + ".bin";
        return false;
    }
    std::ofstream c(cue_path, std::ios::binary | std::ios::trunc);
    c << cue;
    if (!c) {
        *error = "cannot write " + cue_path;
        return false;
    }
    return true;
}

}  // namespace discimage
