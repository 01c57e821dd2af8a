/*
 * Builds the sectors of a disc from a Disc description and writes them as track files with a cue
 * sheet. write takes the tracks in order: IsoBuilder makes the file system of a data track,
 * audio_sectors the plain sound of the others, and a running position gives each track its place.
 * IsoBuilder fixes every address and size before it writes a sector, because directories and path
 * tables store them. XA sound goes through the ADPCM encoder, whose history must be carried from
 * one sector of a channel to the next. parse_description fills a Disc from text.
 */
#include "disc_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace discimage {

// A whole sector. User data starts at byte 24 in both forms: 24 + 2324 + 4 bytes of EDC fill it
// exactly in Form 2, while Form 1 leaves 276 bytes for its ECC.
constexpr size_t RAW = 2352;
constexpr size_t FORM1 = 2048;
constexpr size_t FORM2 = 2324;
// Two seconds at 75 sectors a second.
constexpr uint32_t LEAD_IN = 150;

// Subheader submode bits.
constexpr uint8_t SM_EOR = 0x01, SM_AUDIO = 0x04, SM_DATA = 0x08, SM_FORM2 = 0x20, SM_REALTIME = 0x40,
                  SM_EOF = 0x80;

// ---- sectors ----

uint32_t edc(const uint8_t* data, size_t size) {
    // Filled on the first call. Entry 1 serves as the mark because entry 0 is zero even in the
    // finished table.
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t v = i;
            for (int b = 0; b < 8; b++)
                v = (v >> 1) ^ (v & 1 ? 0xD8018001u : 0);
            table[i] = v;
        }
    // Starts at zero and is not inverted at the end, so a run of zero bytes has an EDC of zero.
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++)
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

// Two decimal digits in one byte: 59 becomes 0x59. Values above 99 do not fit.
static uint8_t bcd(uint32_t v) {
    return (uint8_t)((v / 10) << 4 | (v % 10));
}

static void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// A Mode 2 sector at absolute sector `lba`: sync, BCD header with the
// 150-sector lead-in, subheader twice, then Form 1 or Form 2 user data and
// its EDC. (The Form 1 ECC is left zero: nothing downstream checks it.)
static void mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                         const uint8_t* data, size_t size, uint8_t* out) {
    // Clearing first supplies the zero bytes at 0 and 11 that frame the ten 0xFF of the sync
    // pattern, and pads user data shorter than the sector's capacity.
    memset(out, 0, RAW);
    memset(out + 1, 0xFF, 10);
    // Minutes, seconds and sectors: lba 16 is absolute sector 166, stored as 00 02 16.
    uint32_t a = lba + LEAD_IN;
    out[12] = bcd(a / 4500);
    out[13] = bcd(a / 75 % 60);
    out[14] = bcd(a % 75);
    out[15] = 2;
    uint8_t sub[4] = {file, channel, submode, coding};
    memcpy(out + 16, sub, 4);
    memcpy(out + 20, sub, 4);
    bool form2 = submode & SM_FORM2;
    size_t capacity = form2 ? FORM2 : FORM1;
    // With size 0 the caller may pass a null pointer, which must not reach memcpy. Data beyond the
    // form's capacity is cut off.
    if (size)
        memcpy(out + 24, data, std::min(size, capacity));
    // The EDC covers the subheaders and the user data but not the sync and header: 2056 bytes in
    // Form 1, 2332 in Form 2.
    size_t edc_at = 24 + capacity;
    put32le(out + edc_at, edc(out + 16, edc_at - 16));
}

// ---- XA ADPCM ----

static const int K0[4] = {0, 60, 115, 98};
// Weights in 64ths, K0 for the latest sample and K1 for the one before. Filter 1 predicts 60/64 of
// the latest sample; filter 0 predicts nothing.
static const int K1[4] = {0, 0, -52, -55};

static int16_t clamp16(int v) {
    return (int16_t)std::clamp(v, -32768, 32767);
}

// Decodes one 4-bit step and moves the history on, hist[0] being the latest output. The encoder
// runs this same function, so its predictions start from what a decoder will really have and
// errors do not build up.
static int16_t decode_nibble(int nibble, int shift, int filter, int16_t* hist) {
    // The cast puts the nibble's top bit in the sign position before the shift down: nibble 15
    // with shift 12 gives -1, nibble 8 with shift 0 gives -32768.
    int s = (int16_t)(nibble << 12) >> shift;
    // Adding 32 rounds the division by 64.
    s += (K0[filter] * hist[0] + K1[filter] * hist[1] + 32) >> 6;
    int16_t out = clamp16(s);
    hist[1] = hist[0];
    hist[0] = out;
    return out;
}

// Chooses the filter and shift with the least squared error for 28 samples
// (stride apart) and writes their nibbles; returns the header byte.
static uint8_t encode_unit(const int16_t* src, int stride, int16_t* hist, uint8_t* group, int unit) {
    // Tries 4 filters with 13 shifts each. Only a strictly smaller error replaces the best, so the
    // earliest of equals wins: silence after silence takes filter 0 and shift 0.
    int best_filter = 0, best_shift = 12;
    int64_t best_error = INT64_MAX;
    for (int filter = 0; filter < 4; filter++)
        for (int shift = 0; shift <= 12; shift++) {
            // Each trial works on a copy; the real history may move only once the choice is made.
            int16_t h[2] = {hist[0], hist[1]};
            int64_t error = 0;
            // Gives up a trial as soon as it can no longer win.
            for (int n = 0; n < 28 && error < best_error; n++) {
                int predicted = (K0[filter] * h[0] + K1[filter] * h[1] + 32) >> 6;
                // The size of one nibble step. With shift 8 it is 16, so a wanted difference of
                // 100 becomes nibble 6, which decodes to 96 and adds 16 to the squared error.
                int step = 1 << (12 - shift);
                int want = src[n * stride] - predicted;
                int nib = (int)std::lround((double)want / step);
                // A difference out of range is clipped to the nibble's limits, which raises the
                // error and steers the search to a smaller shift.
                nib = std::clamp(nib, -8, 7);
                int16_t got = decode_nibble(nib & 15, shift, filter, h);
                int64_t d = got - src[n * stride];
                error += d * d;
            }
            if (error < best_error) {
                best_error = error;
                best_filter = filter;
                best_shift = shift;
            }
        }
    // Repeats the winning trial on the real history, leaving it as the next unit of this channel
    // needs it.
    for (int n = 0; n < 28; n++) {
        int predicted = (K0[best_filter] * hist[0] + K1[best_filter] * hist[1] + 32) >> 6;
        int step = 1 << (12 - best_shift);
        int nib = std::clamp((int)std::lround((double)(src[n * stride] - predicted) / step), -8, 7) & 15;
        decode_nibble(nib, best_shift, best_filter, hist);
        // Two units share a byte and each sample has its own four-byte row: unit 5, sample 2 goes
        // to byte 16 + 2 + 8 = 26, in the high nibble because the unit is odd.
        uint8_t& b = group[16 + (unit >> 1) + 4 * n];
        b = unit & 1 ? (uint8_t)((b & 0x0F) | nib << 4) : (uint8_t)((b & 0xF0) | nib);
    }
    // Filter 2 with shift 9 gives 0x29.
    return (uint8_t)(best_filter << 4 | best_shift);
}

// Packs up to 4032 mono samples or 2016 stereo frames into 18 groups of 128 bytes. state holds one
// history per channel; the caller clears it before a channel's first sector and passes it back
// unchanged for the next.
void encode_xa_sector(const int16_t* pcm, size_t frames, bool stereo, int16_t state[2][2], uint8_t out[2304]) {
    memset(out, 0, 2304);
    int channels = stereo ? 2 : 1;
    // One group: 224 mono samples or 112 stereo frames.
    size_t per_group = stereo ? 112 : 224;
    std::vector<int16_t> block(per_group * channels);
    for (int g = 0; g < 18; g++) {
        // Cleared for each group, so that one past the end of the input encodes silence rather
        // than the previous group's samples.
        std::fill(block.begin(), block.end(), 0);
        size_t first = (size_t)g * per_group;
        for (size_t i = 0; i < per_group && first + i < frames; i++)
            for (int c = 0; c < channels; c++)
                block[i * channels + c] = pcm[(first + i) * channels + c];
        uint8_t* group = out + g * 128;
        uint8_t headers[8];
        for (int unit = 0; unit < 8; unit++) {
            const int16_t* src;
            int16_t* hist;
            if (stereo) {
                // Even units are left and odd ones right, 28 frames to a pair: unit 3 starts at 1
                // * 56 + 1 = 57 and steps by two samples.
                src = block.data() + (unit >> 1) * 28 * 2 + (unit & 1);
                hist = state[unit & 1];
            } else {
                // In mono the eight units follow one another in time and share a single history.
                src = block.data() + unit * 28;
                hist = state[0];
            }
            headers[unit] = encode_unit(src, channels, hist, group, unit);
        }
        // Bytes 4 to 11 hold the eight headers in order, which is where decode_xa_sector reads
        // them. The first four are repeated before them and the last four after them.
        memcpy(group + 0, headers, 4);
        memcpy(group + 4, headers, 8);
        memcpy(group + 12, headers + 4, 4);
    }
}

// Appends 4032 samples to pcm without clearing it, padding included, as the sector does not say
// how much of it was real sound. state must be carried over as in encoding.
void decode_xa_sector(const uint8_t in[2304], bool stereo, int16_t state[2][2], std::vector<int16_t>* pcm) {
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = in + g * 128;
        int16_t samples[8][28];
        for (int unit = 0; unit < 8; unit++) {
            // Shifts 13 to 15 have no regular meaning and decode as 9; encode_unit does not
            // produce them.
            int shift = group[4 + unit] & 15;
            if (shift > 12)
                shift = 9;
            int filter = (group[4 + unit] >> 4) & 3;
            int16_t* hist = stereo ? state[unit & 1] : state[0];
            for (int n = 0; n < 28; n++) {
                uint8_t b = group[16 + (unit >> 1) + 4 * n];
                samples[unit][n] = decode_nibble(unit & 1 ? b >> 4 : b & 15, shift, filter, hist);
            }
        }
        if (stereo) {
            // Whole units were decoded first; here each pair is woven back into left and right
            // samples.
            for (int pair = 0; pair < 4; pair++)
                for (int n = 0; n < 28; n++) {
                    pcm->push_back(samples[pair * 2][n]);
                    pcm->push_back(samples[pair * 2 + 1][n]);
                }
        } else {
            for (int unit = 0; unit < 8; unit++)
                pcm->insert(pcm->end(), samples[unit], samples[unit] + 28);
        }
    }
}

// A sine at a fixed level. The frame count is rounded down: 100 ms at 37800 Hz gives 3780 frames.
// In stereo the right side gets half the level, so the two channels can be told apart.
std::vector<int16_t> tone(int hz, int ms, int rate, bool stereo) {
    size_t frames = (size_t)rate * (size_t)ms / 1000;
    std::vector<int16_t> pcm;
    pcm.reserve(frames * (stereo ? 2 : 1));
    for (size_t i = 0; i < frames; i++) {
        int16_t v = (int16_t)std::lround(12000.0 * std::sin(2.0 * M_PI * hz * (double)i / rate));
        pcm.push_back(v);
        if (stereo)
            pcm.push_back((int16_t)(v / 2));
    }
    return pcm;
}

// ---- ISO 9660 ----

struct Node {
    std::string name;  // on-disc name, without version
    bool directory = false;
    // Null for directories. Points into the Track being built, which must outlive the node.
    const Entry* entry = nullptr;
    // Owns the subtree. The sorting matters, since directory records are written in this order.
    std::map<std::string, std::unique_ptr<Node>> children;  // sorted by on-disc name
    // Null only for the root.
    Node* parent = nullptr;
    // extent counts sectors from the start of the track, size is in bytes. All three stay zero
    // until build lays the disc out.
    uint32_t extent = 0, size = 0, sectors = 0;
    int number = 0;  // directory number in the path table, from 1
};

// Both byte orders, little-endian first: 0x0800 is stored as 00 08 08 00.
static void put_both16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static void put_both32(uint8_t* p, uint32_t v) {
    put32le(p, v);
    for (int i = 0; i < 4; i++)
        p[4 + i] = (uint8_t)(v >> (24 - 8 * i));
}

// Pads with spaces, not zeros, and cuts text that is too long.
static void put_text(uint8_t* p, size_t size, const std::string& text) {
    memset(p, ' ', size);
    memcpy(p, text.data(), std::min(size, text.size()));
}

// The cast keeps bytes above 127 from reaching toupper as negative values.
static std::string upper(std::string s) {
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// 33 fixed bytes and the name, made even: a one-byte name takes 34 bytes, "A.TXT;1" takes 40.
static size_t record_size(size_t name_len) {
    size_t n = 33 + name_len;
    return n + (n & 1);
}

// Writes one directory record; returns its length.
static size_t put_record(uint8_t* p, const std::string& name, uint32_t extent, uint32_t size, bool directory) {
    // The length is stored in one byte, so a name may have at most 221 bytes.
    size_t len = record_size(name.size());
    memset(p, 0, len);
    p[0] = (uint8_t)len;
    put_both32(p + 2, extent);
    put_both32(p + 10, size);
    static const uint8_t date[7] = {100, 1, 1, 0, 0, 0, 0};  // 2000-01-01, fixed for identical output
    memcpy(p + 18, date, 7);
    p[25] = directory ? 0x02 : 0x00;
    put_both16(p + 28, 1);
    p[32] = (uint8_t)name.size();
    memcpy(p + 33, name.data(), name.size());
    return len;
}

// Files carry version 1 in their record; directories have none.
static std::string record_name(const Node& n) {
    return n.directory ? n.name : n.name + ";1";
}

// Bytes of a directory's records, each kept inside one 2048-byte block.
static uint32_t directory_bytes(const Node& dir) {
    // Must pack exactly as directory_data does, because the size found here becomes that
    // function's buffer.
    uint32_t pos = 0;
    auto add = [&](size_t len) {
        // A record that would cross a block boundary moves to the next block. With 2040 bytes
        // used, a 40-byte record starts at 2048.
        if (pos % FORM1 + len > FORM1)
            pos = (uint32_t)((pos / FORM1 + 1) * FORM1);
        pos += (uint32_t)len;
    };
    // The directory itself and its parent, each with a one-byte name.
    add(record_size(1));
    add(record_size(1));
    for (const auto& [key, child] : dir.children)
        add(record_size(record_name(*child).size()));
    return (uint32_t)((pos + FORM1 - 1) / FORM1 * FORM1);
}

// Needs the final extent and size of the directory, its parent and its children, so build calls it
// only after the layout is complete.
static std::vector<uint8_t> directory_data(const Node& dir) {
    std::vector<uint8_t> data(dir.size, 0);
    uint32_t pos = 0;
    auto add = [&](const std::string& name, const Node& target) {
        size_t len = record_size(name.size());
        if (pos % FORM1 + len > FORM1)
            pos = (uint32_t)((pos / FORM1 + 1) * FORM1);
        pos += (uint32_t)put_record(data.data() + pos, name, target.extent, target.size, target.directory);
    };
    // The name byte 0 stands for the directory itself and 1 for its parent; the root is its own
    // parent.
    add(std::string(1, '\0'), dir);
    add(std::string(1, '\1'), dir.parent ? *dir.parent : dir);
    for (const auto& [key, child] : dir.children)
        add(record_name(*child), *child);
    return data;
}

// Channels take turns by sector, so the longest one sets the length. An entry without sound still
// gets one sector.
static uint32_t xa_sector_count(const Entry& e) {
    uint32_t longest = 0;
    for (const XaChannel& ch : e.channels) {
        size_t frames = ch.pcm.size() / (ch.stereo ? 2 : 1);
        size_t per_sector = ch.stereo ? 2016 : 4032;
        longest = std::max(longest, (uint32_t)((frames + per_sector - 1) / per_sector));
    }
    int slots = std::max(e.interleave, (int)e.channels.size());
    // The last round stops after the channels and leaves out its filler: three sectors of sound,
    // two channels and interleave 8 give 2 * 8 + 2 = 18.
    return longest == 0 ? 1 : (longest - 1) * (uint32_t)slots + (uint32_t)e.channels.size();
}

static uint32_t entry_sectors(const Entry& e) {
    if (e.kind == Entry::XA)
        return xa_sector_count(e);
    // 2049 bytes take two sectors, and an empty file still takes one.
    return std::max<uint32_t>(1, (uint32_t)((e.data.size() + FORM1 - 1) / FORM1));
}

// Makes the image of one data track in two passes: the first gives each directory and file its
// place, the second writes the sectors. An object is meant for a single build, since the node tree
// and the totals stay filled afterwards.
class IsoBuilder {
public:
    IsoBuilder(const Track& track, uint32_t first_lba) : track_(track), first_(first_lba) {}

    bool build(std::vector<uint8_t>* out, std::string* error) {
        root_.directory = true;
        for (const Entry& e : track_.entries)
            if (!insert(e, error))
                return false;
        // Directories breadth first (the path table's order), then files.
        std::vector<Node*> dirs = {&root_};
        // Goes by index because the list grows while it is walked. A parent is numbered before its
        // children, as the path table needs.
        for (size_t i = 0; i < dirs.size(); i++) {
            dirs[i]->number = (int)i + 1;
            for (auto& [key, child] : dirs[i]->children)
                if (child->directory)
                    dirs.push_back(child.get());
        }
        // Sectors 0 to 15 are the system area, 16 the volume descriptor and 17 its terminator.
        uint32_t next = 18;
        // Built here only for its length, which depends on the names and not on the extents, still
        // zero at this point.
        uint32_t path_size = (uint32_t)path_table(dirs, false).size();
        uint32_t path_sectors = (path_size + (uint32_t)FORM1 - 1) / (uint32_t)FORM1;
        // The little-endian table comes first, then the big-endian one, each with its own sectors.
        uint32_t l_table = next, m_table = next + path_sectors;
        next += 2 * path_sectors;
        for (Node* d : dirs) {
            d->size = directory_bytes(*d);
            d->sectors = d->size / FORM1;
            d->extent = next;
            next += d->sectors;
        }
        std::vector<Node*> files;
        for (Node* d : dirs)
            for (auto& [key, child] : d->children)
                if (!child->directory) {
                    Node* f = child.get();
                    f->sectors = entry_sectors(*f->entry);
                    // Plain files record their exact length; streams and XA files record whole
                    // sectors of 2048 bytes, even though XA sound sectors hold more.
                    f->size = f->entry->kind == Entry::FILE ? (uint32_t)f->entry->data.size() : f->sectors * FORM1;
                    f->extent = next;
                    next += f->sectors;
                    files.push_back(f);
                }
        // The total must be known before pvd stores it, and out_ must be set before the first
        // sector is written.
        total_ = next;
        out->assign((size_t)total_ * RAW, 0);
        out_ = out;

        std::vector<uint8_t> zero(FORM1, 0);
        for (uint32_t s = 0; s < 16; s++)
            data_sector(s, zero.data(), FORM1, SM_DATA);
        data_sector(16, pvd(l_table, m_table, path_size).data(), FORM1, SM_DATA | SM_EOR);
        std::vector<uint8_t> term(FORM1, 0);
        term[0] = 255;
        memcpy(term.data() + 1, "CD001", 5);
        term[6] = 1;
        data_sector(17, term.data(), FORM1, SM_DATA | SM_EOR | SM_EOF);
        // Built again, now that the directories have their extents.
        write_file_sectors(l_table, path_table(dirs, false), path_sectors);
        write_file_sectors(m_table, path_table(dirs, true), path_sectors);
        for (Node* d : dirs)
            write_file_sectors(d->extent, directory_data(*d), d->sectors);
        for (Node* f : files)
            write_entry(*f);
        return true;
    }

private:
    // Adds an entry below the root, creating missing parent directories on the way. Names are put
    // in upper case first, so "data/a.txt" and "DATA/A.TXT" count as the same path.
    bool insert(const Entry& e, std::string* error) {
        std::vector<std::string> parts;
        std::stringstream ss(e.path);
        for (std::string part; std::getline(ss, part, '/');)
            if (!part.empty())
                parts.push_back(upper(part));
        if (parts.empty()) {
            *error = "empty path in the file system";
            return false;
        }
        Node* dir = &root_;
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            // Looking up a new name leaves an empty slot in the map, which the next lines fill.
            auto& slot = dir->children[parts[i]];
            if (!slot) {
                slot = std::make_unique<Node>();
                slot->name = parts[i];
                slot->directory = true;
                slot->parent = dir;
            } else if (!slot->directory) {
                *error = parts[i] + " is a file and a directory";
                return false;
            }
            dir = slot.get();
        }
        auto& slot = dir->children[parts.back()];
        bool want_dir = e.kind == Entry::DIRECTORY;
        // Naming a directory again is allowed, as an earlier path may already have created it. Any
        // other repeat is an error.
        if (slot) {
            if (slot->directory && want_dir)
                return true;
            *error = "duplicate path " + e.path;
            return false;
        }
        slot = std::make_unique<Node>();
        slot->name = parts.back();
        slot->directory = want_dir;
        slot->parent = dir;
        slot->entry = want_dir ? nullptr : &e;
        return true;
    }

    // One record per directory: name length, extent, parent number, name, and a zero to make it
    // even. It relies on the numbers build has assigned; the root has a one-byte zero name and is
    // its own parent, number 1.
    std::vector<uint8_t> path_table(const std::vector<Node*>& dirs, bool big_endian) {
        std::vector<uint8_t> t;
        for (Node* d : dirs) {
            std::string name = d == &root_ ? std::string(1, '\0') : d->name;
            uint32_t extent = d->extent;
            uint16_t parent = (uint16_t)(d->parent ? d->parent->number : 1);
            t.push_back((uint8_t)name.size());
            t.push_back(0);
            for (int i = 0; i < 4; i++)
                t.push_back((uint8_t)(big_endian ? extent >> (24 - 8 * i) : extent >> (8 * i)));
            t.push_back((uint8_t)(big_endian ? parent >> 8 : parent));
            t.push_back((uint8_t)(big_endian ? parent : parent >> 8));
            t.insert(t.end(), name.begin(), name.end());
            if (name.size() & 1)
                t.push_back(0);
        }
        return t;
    }

    // Fills the primary volume descriptor at the offsets ISO 9660 fixes. total_ and the root's
    // extent and size must be final.
    std::vector<uint8_t> pvd(uint32_t l_table, uint32_t m_table, uint32_t path_size) {
        std::vector<uint8_t> p(FORM1, 0);
        p[0] = 1;
        memcpy(p.data() + 1, "CD001", 5);
        p[6] = 1;
        put_text(p.data() + 8, 32, "PLAYSTATION");
        put_text(p.data() + 40, 32, track_.volume);
        put_both32(p.data() + 80, total_);
        put_both16(p.data() + 120, 1);
        put_both16(p.data() + 124, 1);
        put_both16(p.data() + 128, FORM1);
        put_both32(p.data() + 132, path_size);
        // Unlike the numbers around them, the table addresses are stored in one byte order each.
        put32le(p.data() + 140, l_table);
        for (int i = 0; i < 4; i++)
            p[148 + i] = (uint8_t)(m_table >> (24 - 8 * i));
        put_record(p.data() + 156, std::string(1, '\0'), root_.extent, root_.size, true);
        put_text(p.data() + 190, 128, track_.volume);
        // Blanks the 495 bytes up to the first date field at 813.
        put_text(p.data() + 318, 128 * 3 + 37 * 3, "");
        // Sixteen '0' digits and a zero byte mean that a date is not given.
        for (int field : {813, 830, 847, 864}) {
            memset(p.data() + field, '0', 16);
            p[field + 16] = 0;
        }
        p[881] = 1;
        return p;
    }

    // s counts from the start of the track, like the extents.
    uint8_t* raw(uint32_t s) { return out_->data() + (size_t)s * RAW; }

    void data_sector(uint32_t s, const uint8_t* data, size_t size, uint8_t submode, uint8_t file = 0,
                     uint8_t channel = 0) {
        // Only the sector header takes the track's place on the disc; the position in the buffer
        // stays relative.
        mode2_sector(first_ + s, file, channel, submode, 0, data, size, raw(s));
    }

    // Spreads data over a fixed number of sectors and marks the last as end of record and file.
    // The mark depends on the sector count, so an empty file still gets a proper last sector.
    void write_file_sectors(uint32_t extent, const std::vector<uint8_t>& data, uint32_t sectors, uint8_t submode = 0,
                            uint8_t file = 0) {
        for (uint32_t i = 0; i < sectors; i++) {
            size_t offset = (size_t)i * FORM1;
            // Zero past the end of the data: the sector is then written from a null pointer with
            // size 0 and stays blank.
            size_t n = offset < data.size() ? std::min(FORM1, data.size() - offset) : 0;
            uint8_t sm = (uint8_t)(submode | SM_DATA | (i + 1 == sectors ? SM_EOR | SM_EOF : 0));
            data_sector(extent + i, n ? data.data() + offset : nullptr, n, sm, file);
        }
    }

    void write_entry(const Node& f) {
        const Entry& e = *f.entry;
        if (e.kind == Entry::FILE) {
            write_file_sectors(f.extent, e.data, f.sectors);
            return;
        }
        if (e.kind == Entry::STREAM) {
            write_file_sectors(f.extent, e.data, f.sectors, SM_REALTIME, (uint8_t)e.xa_file);
            return;
        }
        // Must be the same count as in xa_sector_count, or the sectors reserved would not match
        // the turns taken here.
        int slots = std::max(e.interleave, (int)e.channels.size());
        // Four values per channel, two histories of two samples, kept apart because the channels
        // alternate by sector.
        std::vector<int16_t> hist(e.channels.size() * 4, 0);
        std::vector<size_t> done(e.channels.size(), 0);
        std::vector<uint8_t> filler(FORM1, 0);
        for (uint32_t i = 0; i < f.sectors; i++) {
            size_t slot = i % (uint32_t)slots;
            uint32_t s = f.extent + i;
            if (slot < e.channels.size()) {
                const XaChannel& ch = e.channels[slot];
                size_t per_sector = ch.stereo ? 2016 : 4032;
                size_t frames = ch.pcm.size() / (ch.stereo ? 2 : 1);
                // A channel that has ended before the others gets filler in its turns.
                if (done[slot] < frames) {
                    // The encoder fills 2304 of the 2324 bytes; the last 20 stay zero.
                    uint8_t audio[FORM2] = {};
                    int16_t state[2][2];
                    memcpy(state, &hist[slot * 4], sizeof state);
                    size_t n = std::min(per_sector, frames - done[slot]);
                    encode_xa_sector(ch.pcm.data() + done[slot] * (ch.stereo ? 2 : 1), n, ch.stereo, state, audio);
                    memcpy(&hist[slot * 4], state, sizeof state);
                    done[slot] += n;
                    // done was moved on just before, so the end mark falls on the channel's last
                    // sector of sound.
                    uint8_t submode = SM_AUDIO | SM_FORM2 | SM_REALTIME | (done[slot] >= frames ? SM_EOF : 0);
                    uint8_t coding = (uint8_t)((ch.stereo ? 0x01 : 0) | (ch.half_rate ? 0x04 : 0));
                    mode2_sector(first_ + s, (uint8_t)e.xa_file, (uint8_t)ch.channel, submode, coding, audio, FORM2,
                                 raw(s));
                    continue;
                }
            }
            // Data sectors fill the other slots, numbered so tests can find them.
            filler.assign(FORM1, 0);
            // The number counts from the start of the file, not the disc.
            put32le(filler.data(), i);
            data_sector(s, filler.data(), FORM1, SM_DATA | SM_REALTIME, (uint8_t)e.xa_file, (uint8_t)slot);
        }
    }

    // A reference, so the Track must outlive the builder.
    const Track& track_;
    uint32_t first_;
    uint32_t total_ = 0;
    Node root_;
    std::vector<uint8_t>* out_ = nullptr;
};

// ---- tracks and cue sheet ----

static std::vector<uint8_t> audio_sectors(const Track& t) {
    size_t frames = t.pcm.size() / 2;
    // A sector holds 588 stereo frames of four bytes, so 589 frames take two. The pregap's sectors
    // come first and stay silent.
    size_t sectors = std::max<size_t>(1, (frames + 587) / 588) + t.pregap;
    std::vector<uint8_t> out(sectors * RAW, 0);
    for (size_t i = 0; i < frames * 2; i++) {
        size_t at = t.pregap * RAW + i * 2;
        out[at] = (uint8_t)t.pcm[i];
        out[at + 1] = (uint8_t)((uint16_t)t.pcm[i] >> 8);
    }
    return out;
}

// 4500 sectors make a minute: 166 gives 00:02:16. No lead-in is added, because cue times count
// from the start of the file.
static std::string msf(uint32_t sectors) {
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

// Writes the track files and then the cue sheet. On failure it returns false with error set, and
// files already written stay on the disk.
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
    // "out/demo.cue" splits into "out/" and "demo". The cue sheet names the files without the
    // folder, since they lie beside it.
    std::string dir = slash == std::string::npos ? "" : cue_path.substr(0, slash + 1);
    std::string stem = cue_path.substr(dir.size());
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
            IsoBuilder iso(t, position);
            if (!iso.build(&bytes, error))
                return false;
        }
        char number[24];
        snprintf(number, sizeof number, "%02zu", i + 1);
        // In a shared file the index times go on from the earlier tracks; a track with its own
        // file starts at zero.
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
        // The pregap is part of the written bytes, so INDEX 00 marks its start and INDEX 01 the
        // sound: 150 sectors from zero give 00:02:00.
        if (t.pregap)
            cue += "    INDEX 00 " + msf(start) + "\n";
        cue += "    INDEX 01 " + msf(start + t.pregap) + "\n";
        position += (uint32_t)(bytes.size() / RAW);
    }
    // A failed write leaves the stream in its error state, so one check after the loop covers the
    // tracks.
    if (single.is_open() && !single) {
        *error = "cannot write " + dir + stem + ".bin";
        return false;
    }
    // Comes last, so a track that fails returns before the cue sheet is touched.
    std::ofstream c(cue_path, std::ios::binary | std::ios::trunc);
    c << cue;
    if (!c) {
        *error = "cannot write " + cue_path;
        return false;
    }
    return true;
}

// ---- the text description ----

static bool read_host(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Turns escapes in a text source into bytes: "a\tb" becomes three bytes, and \0 puts a real zero
// byte into the string.
static std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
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
    // The added 1 keeps seed 0 from starting at zero: its first byte is 60.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    return out;
}

static std::vector<int16_t> pcm_of(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

// Reads one line of the description word by word; the first word chooses the statement and the
// rest are taken as that statement needs them.
struct LineReader {
    std::vector<std::string> words;
    std::string raw;
    size_t at = 0;
    std::string base;
    std::string* error;

    bool more() const { return at < words.size(); }
    std::string next() { return at < words.size() ? words[at++] : std::string(); }
    long number() {
        std::string w = next();
        char* end = nullptr;
        long v = strtol(w.c_str(), &end, 0);
        // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
        // refused.
        if (w.empty() || *end) {
            *error = "expected a number, got '" + w + "'";
            return -1;
        }
        return v;
    }
    // The text after the current word, as written on the line.
    std::string rest() {
        size_t pos = 0;
        for (size_t i = 0; i < at; i++)
            pos = raw.find(words[i], pos) + words[i].size();
        // Nothing remains to be read after this, as the rest of the line belongs to the text.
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
            long size = number(), value = number();
            // Testing error as well catches a bad second number, which the size alone would not
            // show.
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
        std::string kind = next();
        if (kind == "tone") {
            long hz = number(), ms = number();
            *out = tone((int)hz, (int)ms, rate, stereo);
            return error->empty();
        }
        if (kind == "silence") {
            long ms = number();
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

// Adds to the Disc without clearing it, so the caller should pass a fresh one. Each line stands
// alone apart from the track or xa entry it attaches to.
bool parse_description(const std::string& text, const std::string& base_dir, Disc* disc, std::string* error) {
    std::stringstream lines(text);
    std::string raw;
    int line_number = 0;
    std::string base = base_dir.empty() || base_dir.back() == '/' ? base_dir : base_dir + "/";
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(line_number) + ": " + why;
        return false;
    };
    while (std::getline(lines, raw)) {
        line_number++;
        // Lets files with CRLF line ends parse like the others.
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
                if (in.more() && in.words[in.at] == "pregap") {
                    in.next();
                    t.pregap = (uint32_t)std::max(0L, in.number());
                }
                if (!in.pcm(44100, true, &t.pcm))
                    return fail(local_error);
            } else {
                return fail("track is data or audio");
            }
            if (!local_error.empty())
                return fail(local_error);
            disc->tracks.push_back(std::move(t));
            continue;
        }
        // An audio track closes the data track before it: file lines after it are refused.
        if (disc->tracks.empty() || disc->tracks.back().audio)
            return fail("'" + what + "' outside a data track");
        // Taken anew for each line, because adding a track may move the earlier ones in memory.
        Track& track = disc->tracks.back();
        if (what == "dir" || what == "file" || what == "stream" || what == "xa") {
            Entry e;
            e.path = in.next();
            if (e.path.empty())
                return fail("missing path");
            e.kind = what == "dir" ? Entry::DIRECTORY : what == "file" ? Entry::FILE
                     : what == "stream" ? Entry::STREAM : Entry::XA;
            while (in.more() && (in.words[in.at] == "file" || in.words[in.at] == "interleave")) {
                bool is_file = in.next() == "file";
                long v = in.number();
                if (v < 0 || (!is_file && v < 1))
                    return fail(local_error.empty() ? "bad number" : local_error);
                (is_file ? e.xa_file : e.interleave) = (int)v;
            }
            // Directories have no contents, and an xa entry is filled by the channel lines that
            // follow.
            if ((e.kind == Entry::FILE || e.kind == Entry::STREAM) && !in.bytes(&e.data))
                return fail(local_error);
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
            // Checks the three fields together, so a bad channel number gives the same usage
            // message as a wrong layout or rate.
            if (!local_error.empty() || (layout != "mono" && layout != "stereo") || (rate != 37800 && rate != 18900))
                return fail("use: channel N mono|stereo 37800|18900 SOUND");
            ch.stereo = layout == "stereo";
            ch.half_rate = rate == 18900;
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
