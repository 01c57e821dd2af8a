/*
 * Turns a track's list of entries into the raw sectors of an ISO 9660 data track. Entries first
 * become a tree of nodes keyed by upper-cased name. The builder then gives each directory and file
 * its sector range, and only after that writes sectors, because the volume descriptor, path tables
 * and directory records all quote positions that must be final. The sizing helpers and the writers
 * walk the same data separately, so a change to the packing or interleaving rules has to be made
 * in both.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "disc_image_internal.h"

namespace discimage {

// A parent owns its children, so raw Node pointers stay valid while the tree grows. The entry
// pointer is null for directories and otherwise points into the caller's Track.
struct Node {
    std::string name;  // on-disc name, without version
    bool directory = false;
    const Entry* entry = nullptr;
    std::map<std::string, std::unique_ptr<Node>> children;  // sorted by on-disc name
    Node* parent = nullptr;
    // The extent counts sectors from the start of the track, size is in bytes as the directory
    // record reports it, and sectors is the space reserved.
    uint32_t extent = 0, size = 0, sectors = 0;
    int number = 0;  // directory number in the path table, from 1
};

// Stores the value little-endian and then big-endian: 0x0800 becomes 00 08 08 00.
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

// Pads with spaces and cuts text longer than the field; no terminator is written.
static void put_text(uint8_t* p, size_t size, const std::string& text) {
    memset(p, ' ', size);
    memcpy(p, text.data(), std::min(size, text.size()));
}

static std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// The fixed part is 33 bytes and records have even length: a 4-character name gives 37, rounded up
// to 38.
static size_t record_size(size_t name_len) {
    size_t n = 33 + name_len;
    return n + (n & 1);
}

// Writes one directory record; returns its length.
static size_t put_record(uint8_t* p, const std::string& name, uint32_t extent, uint32_t size, bool directory) {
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

// Only directory records carry the version suffix; tree keys and path table names go without it.
static std::string record_name(const Node& n) {
    return n.directory ? n.name : n.name + ";1";
}

// Bytes of a directory's records, each kept inside one 2048-byte block.
static uint32_t directory_bytes(const Node& dir) {
    uint32_t pos = 0;
    auto add = [&](size_t len) {
        // A record may not straddle a block: at position 2030 a 40-byte record moves to 2048.
        // directory_data must skip in the same way, since its buffer is sized from this result.
        if (pos % FORM1 + len > FORM1)
            pos = (uint32_t)((pos / FORM1 + 1) * FORM1);
        pos += (uint32_t)len;
    };
    // The two one-byte names are the directory's own record and its parent's, 34 bytes each.
    add(record_size(1));
    add(record_size(1));
    for (const auto& [key, child] : dir.children)
        add(record_size(record_name(*child).size()));
    return (uint32_t)((pos + FORM1 - 1) / FORM1 * FORM1);
}

// Needs the size and extent of this directory, its parent and all its children, so it can run only
// after the whole layout is assigned. Gaps left at block ends stay zero.
static std::vector<uint8_t> directory_data(const Node& dir) {
    std::vector<uint8_t> data(dir.size, 0);
    uint32_t pos = 0;
    auto add = [&](const std::string& name, const Node& target) {
        size_t len = record_size(name.size());
        if (pos % FORM1 + len > FORM1)
            pos = (uint32_t)((pos / FORM1 + 1) * FORM1);
        pos += (uint32_t)put_record(data.data() + pos, name, target.extent, target.size, target.directory);
    };
    add(std::string(1, '\0'), dir);
    // The root has no parent and names itself here.
    add(std::string(1, '\1'), dir.parent ? *dir.parent : dir);
    for (const auto& [key, child] : dir.children)
        add(record_name(*child), *child);
    return data;
}

// A stereo sector holds 2016 left/right pairs and a mono one 4032 samples, so 4033 mono samples
// need two sectors. The sample rate does not change the count.
static uint32_t channel_sectors(const XaChannel& ch) {
    size_t frames = ch.pcm.size() / (ch.stereo ? 2 : 1);
    size_t per_sector = ch.stereo ? 2016 : 4032;
    return (uint32_t)((frames + per_sector - 1) / per_sector);
}

// With more channels than the interleave, the interleave widens so that every channel gets its own
// slot.
static uint32_t xa_slots(const Entry& e) {
    return (uint32_t)std::max(e.interleave, (int)e.channels.size());
}

// Whether sector i of an XA file is a channel's audio (else it is data).
static bool xa_audio_at(const Entry& e, uint32_t i) {
    uint32_t slot = i % xa_slots(e);
    return slot < e.channels.size() && i / xa_slots(e) < channel_sectors(e.channels[slot]);
}

// Up to the last audio sector, and on until the interleaved data fits.
static uint32_t xa_sector_count(const Entry& e) {
    uint32_t longest = 0;
    for (const XaChannel& ch : e.channels)
        longest = std::max(longest, channel_sectors(ch));
    // The last round ends after the channel slots. With 8 slots, two channels and 3 sectors in the
    // longest, that is 2 * 8 + 2 = 18 sectors. Without audio it starts from one data sector.
    uint32_t n = longest == 0 ? 1 : (longest - 1) * xa_slots(e) + (uint32_t)e.channels.size();
    uint32_t data = (uint32_t)((e.data.size() + FORM1 - 1) / FORM1);
    uint32_t data_slots = 0;
    for (uint32_t i = 0; i < n; i++)
        data_slots += !xa_audio_at(e, i);
    // If both channels above have 3 sectors, the 18 sectors leave 12 for data, so a 13th data
    // sector makes n 19. The loop ends because every slot is a data slot once the channels have
    // run out.
    for (; data_slots < data; n++)
        data_slots += !xa_audio_at(e, n);
    return n;
}

static uint32_t entry_sectors(const Entry& e) {
    if (e.kind == Entry::XA)
        return xa_sector_count(e);
    // An empty file still occupies one sector, so its extent is its own, while its recorded size
    // stays 0.
    return std::max<uint32_t>(1, (uint32_t)((e.data.size() + FORM1 - 1) / FORM1));
}

// Holds the node tree and output pointer for one build. The Track must outlive it, since nodes
// point at the track's entries.
class IsoBuilder {
public:
    IsoBuilder(const Track& track, uint32_t first_lba) : track_(track), first_(first_lba) {}

    // Returns false only when an entry cannot be inserted, and at that point the output has not
    // been touched.
    bool build(std::vector<uint8_t>* out, std::string* error) {
        root_.directory = true;
        for (const Entry& e : track_.entries)
            if (!insert(e, error))
                return false;
        // Directories breadth first (the path table's order), then files.
        std::vector<Node*> dirs = {&root_};
        // Indexing is deliberate: the vector grows inside the loop, which would invalidate
        // iterators. Parents are numbered before their children.
        for (size_t i = 0; i < dirs.size(); i++) {
            dirs[i]->number = (int)i + 1;
            for (auto& [key, child] : dirs[i]->children)
                if (child->directory)
                    dirs.push_back(child.get());
        }
        // Sectors 0 to 15 are the zeroed system area, 16 the volume descriptor and 17 the
        // terminator, so 18 is the first free one.
        uint32_t next = 18;
        // The extents are still unset here, but the table's length depends only on the names, so
        // the size is already right. The tables are generated again for writing.
        uint32_t path_size = (uint32_t)path_table(dirs, false).size();
        uint32_t path_sectors = (path_size + (uint32_t)FORM1 - 1) / (uint32_t)FORM1;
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
                    // Plain files report their exact byte count. Streams and XA files report whole
                    // sectors at 2048 bytes each, so an 18-sector XA file shows 36864 even though
                    // its audio sectors carry more.
                    f->size = f->entry->kind == Entry::FILE ? (uint32_t)f->entry->data.size() : f->sectors * FORM1;
                    f->extent = next;
                    next += f->sectors;
                    files.push_back(f);
                }
        total_ = next;
        // The buffer must reach full size before the first write, because raw() hands out pointers
        // into it.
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
        write_file_sectors(l_table, path_table(dirs, false), path_sectors);
        write_file_sectors(m_table, path_table(dirs, true), path_sectors);
        for (Node* d : dirs)
            write_file_sectors(d->extent, directory_data(*d), d->sectors);
        for (Node* f : files)
            write_entry(*f);
        return true;
    }

private:
    bool insert(const Entry& e, std::string* error) {
        std::vector<std::string> parts;
        std::stringstream ss(e.path);
        // Empty components are dropped, so "/a//b" and "A/B" name the same node.
        for (std::string part; std::getline(ss, part, '/');)
            if (!part.empty())
                parts.push_back(upper(part));
        if (parts.empty()) {
            *error = "empty path in the file system";
            return false;
        }
        Node* dir = &root_;
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            // Missing parent directories are created on the way, so an entry need not be preceded
            // by its directories.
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
        if (slot) {
            // Listing a directory again is harmless, including one already created as a parent.
            // Any other repeat is an error, also when the names differ only in case.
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

    // Produces either byte order of the same table. Each record is 8 bytes plus the name, padded
    // to even length, so the root takes 10. Directory numbers must be assigned first, as the
    // parent field uses them.
    std::vector<uint8_t> path_table(const std::vector<Node*>& dirs, bool big_endian) {
        std::vector<uint8_t> t;
        for (Node* d : dirs) {
            std::string name = d == &root_ ? std::string(1, '\0') : d->name;
            uint32_t extent = d->extent;
            // The root is its own parent, number 1.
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

    // Call it once total_ and the root's extent and size are set.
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
        put32le(p.data() + 140, l_table);
        for (int i = 0; i < 4; i++)
            p[148 + i] = (uint8_t)(m_table >> (24 - 8 * i));
        // The root record is 34 bytes long and so ends exactly where the next field starts, at
        // 190.
        put_record(p.data() + 156, std::string(1, '\0'), root_.extent, root_.size, true);
        put_text(p.data() + 190, 128, track_.volume);
        // The width of 384 + 111 = 495 bytes reaches to offset 813, where the dates begin.
        put_text(p.data() + 318, 128 * 3 + 37 * 3, "");
        // Each date is 16 '0' digits and a zero byte, the ISO 9660 form for a date that is not
        // specified.
        for (int field : {813, 830, 847, 864}) {
            memset(p.data() + field, '0', 16);
            p[field + 16] = 0;
        }
        p[881] = 1;
        return p;
    }

    uint8_t* raw(uint32_t s) { return out_->data() + (size_t)s * RAW; }

    void data_sector(uint32_t s, const uint8_t* data, size_t size, uint8_t submode, uint8_t file = 0,
                     uint8_t channel = 0) {
        // File system positions are relative to the track, but the sector header needs the
        // absolute position, hence first_.
        mode2_sector(first_ + s, file, channel, submode, 0, data, size, raw(s));
    }

    // Splits data into 2048-byte sectors: 5000 bytes give 2048, 2048 and 904. Sectors beyond the
    // data are written with size 0, and the last one reserved carries the end-of-record and
    // end-of-file bits.
    void write_file_sectors(uint32_t extent, const std::vector<uint8_t>& data, uint32_t sectors, uint8_t submode = 0,
                            uint8_t file = 0) {
        for (uint32_t i = 0; i < sectors; i++) {
            size_t offset = (size_t)i * FORM1;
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
        // Must agree with xa_slots, or the sectors written would not match the count reserved for
        // the file.
        int slots = std::max(e.interleave, (int)e.channels.size());
        // Four values per channel keep the encoder's state from one of its sectors to the next.
        // The channels are interleaved, so each needs its own copy for its sound to continue
        // smoothly.
        std::vector<int16_t> hist(e.channels.size() * 4, 0);
        std::vector<size_t> done(e.channels.size(), 0);
        std::vector<uint8_t> filler(FORM1, 0);
        size_t data_at = 0;
        for (uint32_t i = 0; i < f.sectors; i++) {
            size_t slot = i % (uint32_t)slots;
            uint32_t s = f.extent + i;
            if (slot < e.channels.size()) {
                const XaChannel& ch = e.channels[slot];
                size_t per_sector = ch.stereo ? 2016 : 4032;
                size_t frames = ch.pcm.size() / (ch.stereo ? 2 : 1);
                // Takes the next stretch of this channel: 5000 mono samples go out as 4032 and
                // then 968. Once they are used up, the slot falls through to data.
                if (done[slot] < frames) {
                    // The encoder fills 2304 bytes; the remaining 20 of the Form 2 area stay zero.
                    uint8_t audio[FORM2] = {};
                    int16_t state[2][2];
                    memcpy(state, &hist[slot * 4], sizeof state);
                    size_t n = std::min(per_sector, frames - done[slot]);
                    encode_xa_sector(ch.pcm.data() + done[slot] * (ch.stereo ? 2 : 1), n, ch.stereo, state, audio);
                    memcpy(&hist[slot * 4], state, sizeof state);
                    done[slot] += n;
                    // End-of-file marks each channel's own last sector, which may come well before
                    // the end of the file.
                    uint8_t submode = SM_AUDIO | SM_FORM2 | SM_REALTIME | (done[slot] >= frames ? SM_EOF : 0);
                    uint8_t coding = (uint8_t)((ch.stereo ? 0x01 : 0) | (ch.half_rate ? 0x04 : 0));
                    // The subheader takes the channel number from the description, which need not
                    // equal the slot.
                    mode2_sector(first_ + s, (uint8_t)e.xa_file, (uint8_t)ch.channel, submode, coding, audio, FORM2,
                                 raw(s));
                    continue;
                }
            }
            // Data sectors fill the other slots: the file's data in order,
            // then sectors numbered so tests can find them.
            filler.assign(FORM1, 0);
            if (data_at < e.data.size()) {
                size_t n = std::min(FORM1, e.data.size() - data_at);
                memcpy(filler.data(), e.data.data() + data_at, n);
                data_at += n;
            } else {
                // The number is the sector's index within this file, counting audio sectors too.
                put32le(filler.data(), i);
            }
            data_sector(s, filler.data(), FORM1, SM_DATA | SM_REALTIME, (uint8_t)e.xa_file, (uint8_t)slot);
        }
    }

    const Track& track_;
    // Absolute sector of the track's start, used only for sector headers.
    uint32_t first_;
    uint32_t total_ = 0;
    Node root_;
    std::vector<uint8_t>* out_ = nullptr;
};

// Each call uses a fresh builder, so no nodes carry over between tracks.
bool build_iso(const Track& track, uint32_t first_lba, std::vector<uint8_t>* out, std::string* error) {
    IsoBuilder iso(track, first_lba);
    return iso.build(out, error);
}

}  // namespace discimage
