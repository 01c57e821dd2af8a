/*
 * Parses the line-based text that describes a disc into a Disc of tracks, file entries and sound
 * channels. parse_description gives each line its own LineReader, which hands out the words in
 * order and turns source phrases into bytes or samples. Order in the text matters: an entry joins
 * the latest track and a channel the latest entry. The first error ends the parse with its line
 * number, leaving in the Disc whatever earlier lines added.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "disc_image_internal.h"

namespace discimage {

// Fails only when the file cannot be opened; an empty file gives an empty vector and success.
static bool read_host(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

static std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == '0')
            out += '\0';
        else if (c == 'x' && i + 2 < text.size()) {
            // Needs two characters after the x: \x41 gives 'A', while \x4 at the very end falls
            // through to the last branch and stays as written.
            out += (char)strtol(text.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else if (c == '\\') {
            out += c;
        } else {
            out += '\\';  // not an escape: kept as written (cdrom:\NAME)
            out += c;
        }
    }
    return out;
}

// Deterministic bytes for round-trip tests.
static std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes everywhere. The top
    // byte is taken because the low bits of such a generator repeat quickly.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    return out;
}

// Low byte first: 0x34 0x12 becomes 0x1234. An odd last byte is dropped.
static std::vector<int16_t> pcm_of(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

// Cursor over one line. words and raw must come from the same line, at is the next word to hand
// out, and error points to a string of the caller's that stays empty until something fails.
struct LineReader {
    std::vector<std::string> words;
    std::string raw;
    size_t at = 0;
    std::string base;
    std::string* error;

    bool more() const { return at < words.size(); }
    // Past the end this gives an empty string, which callers treat as a missing word.
    std::string next() { return at < words.size() ? words[at++] : std::string(); }
    // Base 0 accepts 0x10 as 16 and reads 010 as octal 8. A failure returns -1, which is also a
    // valid number, so callers must look at error to tell them apart.
    long number() {
        std::string w = next();
        char* end = nullptr;
        long v = strtol(w.c_str(), &end, 0);
        if (w.empty() || *end) {
            *error = "expected a number, got '" + w + "'";
            return -1;
        }
        return v;
    }
    // The text after the current word, as written on the line.
    std::string rest() {
        // Finds the consumed words again, each from the end of the one before, then skips a single
        // space. After "file A text" a text of two spaces and "hi" therefore keeps its second
        // space.
        size_t pos = 0;
        for (size_t i = 0; i < at; i++)
            pos = raw.find(words[i], pos) + words[i].size();
        at = words.size();
        if (pos < raw.size() && raw[pos] == ' ')
            pos++;
        return raw.substr(pos);
    }

    // SOURCE: text T... | host PATH | fill SIZE BYTE | pattern SIZE SEED
    bool bytes(std::vector<uint8_t>* out) {
        std::string kind = next();
        if (kind == "text") {
            std::string t = unescape(rest());
            out->assign(t.begin(), t.end());
            return true;
        }
        if (kind == "host")
            return read_host(base + next(), out, error);
        if (kind == "fill" || kind == "pattern") {
            // Both numbers are read before the check, so a missing byte or seed is an error and
            // not taken as -1.
            long size = number(), value = number();
            if (size < 0 || !error->empty())
                return false;
            *out = kind == "fill" ? std::vector<uint8_t>((size_t)size, (uint8_t)value)
                                  : pattern((size_t)size, (uint32_t)value);
            return true;
        }
        *error = "unknown source '" + kind + "'";
        return false;
    }

    // PCM source: tone HZ MS | silence MS | host PATH (16-bit little-endian)
    bool pcm(int rate, bool stereo, std::vector<int16_t>* out) {
        // rate and stereo shape the generated sounds; samples from a host file are taken as they
        // are and must already match.
        std::string kind = next();
        if (kind == "tone") {
            long hz = number(), ms = number();
            *out = tone((int)hz, (int)ms, rate, stereo);
            return error->empty();
        }
        if (kind == "silence") {
            long ms = number();
            // 500 ms at 44100 Hz stereo is 22050 frames, or 44100 samples. A missing length
            // arrives as -1, counts as 0 here and is reported by the return below.
            out->assign((size_t)rate * (size_t)std::max(0L, ms) / 1000 * (stereo ? 2 : 1), 0);
            return error->empty();
        }
        if (kind == "host") {
            std::vector<uint8_t> b;
            if (!read_host(base + next(), &b, error))
                return false;
            *out = pcm_of(b);
            return true;
        }
        *error = "unknown sound '" + kind + "'";
        return false;
    }
};

bool parse_description(const std::string& text, const std::string& base_dir, Disc* disc, std::string* error) {
    std::stringstream lines(text);
    std::string raw;
    int line_number = 0;
    // Host paths are appended directly to base, so it needs its slash; an empty base stays empty
    // and leaves them relative to the working directory.
    std::string base = base_dir.empty() || base_dir.back() == '/' ? base_dir : base_dir + "/";
    // Returns false so that callers can write return fail(...). It reads line_number by reference
    // and so reports the current line.
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(line_number) + ": " + why;
        return false;
    };
    while (std::getline(lines, raw)) {
        line_number++;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        LineReader in;
        in.raw = raw;
        in.base = base;
        std::string local_error;
        in.error = &local_error;
        std::stringstream ss(raw);
        for (std::string w; ss >> w;)
            in.words.push_back(w);
        if (in.words.empty() || in.words[0][0] == '#')
            continue;
        std::string what = in.next();
        if (what == "single") {
            disc->single_file = true;
            continue;
        }
        if (what == "track") {
            Track t;
            std::string kind = in.next();
            if (kind == "data") {
                if (in.more() && in.next() == "volume")
                    t.volume = in.next();
            } else if (kind == "audio") {
                t.audio = true;
                // Looks at the word without taking it, since it may already be the kind of sound.
                if (in.more() && in.words[in.at] == "pregap") {
                    in.next();
                    t.pregap = (uint32_t)std::max(0L, in.number());
                }
                if (!in.pcm(44100, true, &t.pcm))
                    return fail(local_error);
            } else {
                return fail("track is data or audio");
            }
            // Catches a bad pregap number that pcm did not report, as when a host file was read
            // successfully after it.
            if (!local_error.empty())
                return fail(local_error);
            disc->tracks.push_back(std::move(t));
            continue;
        }
        if (disc->tracks.empty() || disc->tracks.back().audio)
            return fail("'" + what + "' outside a data track");
        Track& track = disc->tracks.back();
        if (what == "dir" || what == "file" || what == "stream" || what == "xa") {
            Entry e;
            e.path = in.next();
            if (e.path.empty())
                return fail("missing path");
            e.kind = what == "dir" ? Entry::DIRECTORY : what == "file" ? Entry::FILE
                     : what == "stream" ? Entry::STREAM : Entry::XA;
            // The options may come in either order. The word is only looked at first, because it
            // may instead begin the source.
            while (in.more() && (in.words[in.at] == "file" || in.words[in.at] == "interleave")) {
                bool is_file = in.next() == "file";
                long v = in.number();
                // File number 0 is allowed, but an interleave must be at least 1. A word that is
                // no number arrives as -1 and is caught here too.
                if (v < 0 || (!is_file && v < 1))
                    return fail(local_error.empty() ? "bad number" : local_error);
                (is_file ? e.xa_file : e.interleave) = (int)v;
            }
            if ((e.kind == Entry::FILE || e.kind == Entry::STREAM) && !in.bytes(&e.data))
                return fail(local_error);
            // An xa entry may carry its own data; otherwise its sound comes from the channel lines
            // after it.
            if (e.kind == Entry::XA && in.more()) {
                if (in.next() != "data")
                    return fail("use: xa PATH [file N] [interleave N] [data SOURCE]");
                if (!in.bytes(&e.data))
                    return fail(local_error);
            }
            track.entries.push_back(std::move(e));
            continue;
        }
        if (what == "channel") {
            if (track.entries.empty() || track.entries.back().kind != Entry::XA)
                return fail("'channel' belongs to an xa file");
            XaChannel ch;
            ch.channel = (int)in.number();
            std::string layout = in.next();
            long rate = in.number();
            if (!local_error.empty() || (layout != "mono" && layout != "stereo") || (rate != 37800 && rate != 18900))
                return fail("use: channel N mono|stereo 37800|18900 SOUND");
            ch.stereo = layout == "stereo";
            ch.half_rate = rate == 18900;
            // The rate passed on sets how many samples a tone or silence gets, so it must agree
            // with half_rate.
            if (!in.pcm((int)rate, ch.stereo, &ch.pcm))
                return fail(local_error);
            track.entries.back().channels.push_back(std::move(ch));
            continue;
        }
        return fail("unknown word '" + what + "'");
    }
    if (disc->tracks.empty())
        return fail("no tracks");
    return true;
}

}  // namespace discimage
