/*
 * Reads texture packs and swaps the game's textured quads for the packs' PNG images.
 * load_replacements feeds replacements.ini to the parser, which fills the fixed tables in rep:
 * rules say which texture area to recognise, entries say what to draw for it. Images are checked,
 * decoded and uploaded while parsing, at a section's first source line. During play,
 * replacement_match compares each quad it is given with the rules in load order and draws the
 * first match, and replacement_frame must run between frames to reset the per-frame state in the
 * entries. Image numbers index the texture array at the end.
 */
#include "render/replace.h"
#include "render/replace_internal.h"

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/files.h"
#include "app/log.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "render/device.h"
#include "game/widescreen.h"

// One image file that was asked for, keyed by its joined path, so sections that name the same file
// share one texture and one charge against the budget.
struct CachedImage {
    char path[REPLACEMENT_MAX_PATH + 1];
    int32_t image;  // -1: it could not be loaded, and is not tried again
    float aspect;
};

// The tables are fixed in size and filled from the front; the counts say how much is valid. Rules
// refer to entries by index and entries refer to textures by index, so nothing here owns GPU
// memory.
static struct {
    ReplacementEntry entries[REPLACEMENT_MAX_ENTRIES];
    int entry_count;
    ReplacementRule rules[REPLACEMENT_MAX_RULES];
    int rule_count;
    CachedImage cache[REPLACEMENT_MAX_IMAGES];
    int cache_count;
    // The default is given in MiB, and the shift by 20 turns it into bytes. The cast comes first
    // so that the shift is done in 64 bits.
    uint64_t budget = (uint64_t)TEXTURE_MEMORY_DEFAULT << 20;
    uint64_t decoded;  // bytes of the images made so far
} rep;

// The last step of loading goes through this pointer, so parsing and decoding can run with another
// maker and no GPU device.
static ReplacementTextureMaker texture_maker = create_replacement_texture;

void replacement_set_texture_maker(ReplacementTextureMaker maker) {
    texture_maker = maker ? maker : create_replacement_texture;
}

// Emptying the counts is enough, because the slots are overwritten when they are next used. No
// texture is released here: that is left to replacement_textures_release, and images loaded
// afterwards are charged from zero again.
void replacements_clear() {
    rep.entry_count = 0;
    rep.rule_count = 0;
    rep.cache_count = 0;
    rep.decoded = 0;
}

// Applies to images loaded from now on. What is already decoded stays, even when it exceeds the
// new budget.
void replacements_set_budget(uint64_t bytes) {
    rep.budget = bytes;
}

uint64_t replacements_decoded_bytes() {
    return rep.decoded;
}

int replacement_rule_count() {
    return rep.rule_count;
}
int replacement_entry_count() {
    return rep.entry_count;
}
// Null for an index outside the table. The pointer leads into the table itself, so its contents
// change once the rules are cleared and parsed again.
const ReplacementRule* replacement_rule(int index) {
    return index >= 0 && index < rep.rule_count ? &rep.rules[index] : nullptr;
}
const ReplacementEntry* replacement_entry(int index) {
    return index >= 0 && index < rep.entry_count ? &rep.entries[index] : nullptr;
}

// The size a PNG's header gives, read before anything is decoded; null, or
// why the bytes are refused. The decoder takes other formats too (JPEG, a
// CgBI chunk before IHDR) and would size those by itself, so only the plain
// form passes: the signature, then a 13-byte IHDR as the first chunk.
static const char* png_header(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t ihdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (size < 8 || memcmp(data, signature, 8) != 0)
        return "not a PNG image";
    // 29 bytes are the signature (8), the chunk's length and type (8) and the IHDR body (13).
    // png_data_fits relies on this minimum when it reads the header bytes at offsets 24, 25 and
    // 28.
    if (size < 29 || memcmp(data + 8, ihdr, 8) != 0)
        return "not a plain PNG image (its first chunk is not IHDR)";
    *width = (uint32_t)data[16] << 24 | (uint32_t)data[17] << 16 | (uint32_t)data[18] << 8 | data[19];
    *height = (uint32_t)data[20] << 24 | (uint32_t)data[21] << 16 | (uint32_t)data[22] << 8 | data[23];
    if (*width == 0 || *height == 0)
        return "the image is empty";
    return nullptr;
}

// Counts what a zlib stream inflates to without keeping any of it, so that
// a few megabytes that would unpack to gigabytes are refused before the
// decoder allocates for them. Answers the count, or UINT64_MAX when the
// stream is broken or its output passes `limit`.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t at;  // byte
    uint32_t bits, count;
    bool failed;
    // Takes the next n bits, lowest first, as deflate packs them. A byte is loaded only when too
    // few bits are held, so fewer than 8 remain after a successful call. The largest request here
    // is 13 bits, which keeps the buffer within 32. n = 0 gives 0 and reads nothing. At the end of
    // the data it sets failed and gives 0, so callers must test failed before they trust a value.
    uint32_t need(uint32_t n) {
        while (count < n) {
            if (at >= size) {
                failed = true;
                return 0;
            }
            bits |= (uint32_t)data[at++] << count;
            count += 8;
        }
        const uint32_t v = bits & ((1u << n) - 1);
        bits >>= n;
        count -= n;
        return v;
    }
};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
    // Indexed by code length, 1 to 15. The symbol table has room for the largest alphabet used
    // here, 288 literal and length symbols.
    uint16_t counts[16];
    uint16_t symbols[320];
};

// Sorts the symbols by code length and then by value, which is the order of canonical codes.
// Lengths {2, 1, 3, 3} give one code of length 1, one of length 2 and two of length 3, and the
// symbols become 1, 0, 2, 3 with the codes 0, 10, 110 and 111. A length of 0 means the symbol is
// not used. The lengths must not exceed 15.
static bool huffman_build(Huffman* h, const uint8_t* lengths, int n) {
    memset(h->counts, 0, sizeof h->counts);
    for (int i = 0; i < n; i++)
        h->counts[lengths[i]]++;
    h->counts[0] = 0;
    // No length may hold more codes than are left.
    int left = 1;
    for (int len = 1; len < 16; len++) {
        // Each extra bit doubles the free codes, and those of this length are then taken away.
        // Three codes of length 1 give 2 - 3 = -1 and are refused. Codes left over at the end are
        // accepted; meeting one in the data makes huffman_decode fail.
        left = left * 2 - h->counts[len];
        if (left < 0)
            return false;
    }
    uint16_t offsets[16];
    offsets[1] = 0;
    for (int len = 1; len < 15; len++)
        offsets[len + 1] = (uint16_t)(offsets[len] + h->counts[len]);
    // Each length has its own run in symbols, and the offset moves on as the run fills. Going
    // through i in rising order keeps the symbols of one length sorted.
    for (int i = 0; i < n; i++)
        if (lengths[i])
            h->symbols[offsets[lengths[i]]++] = (uint16_t)i;
    return true;
}

// Reads a code bit by bit, keeping the first code of the current length and the index of its
// symbol. With the codes 0, 10, 110 and 111, the bits 110 pass length 1 (first 0) and length 2
// (first 2); at length 3 first is 6 and index is 2, so code 6 gives symbols[2]. Answers -1 when
// the data ends or no code fits within 15 bits.
static int huffman_decode(BitReader* r, const Huffman* h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
        code |= (int)r->need(1);
        if (r->failed)
            return -1;
        const int count = h->counts[len];
        if (code - count < first)
            return h->symbols[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

static uint64_t inflated_size(const uint8_t* data, size_t size, uint64_t limit) {
    // The deflate tables: a length symbol 257 + l stands for length_base[l] plus the value of
    // length_extra[l] further bits. Symbol 266 is l = 9, so 13 plus one extra bit, a length of 13
    // or 14.
    static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // The two zlib header bytes: the method must be 8 (deflate), the pair must divide by 31, and
    // no preset dictionary may be asked for.
    if (size < 2 || (data[0] & 0x0F) != 8 || ((data[0] << 8) | data[1]) % 31 != 0 || (data[1] & 0x20))
        return UINT64_MAX;
    BitReader r = {data, size, 2, 0, 0, false};
    uint64_t out = 0;
    for (bool last = false; !last;) {
        last = r.need(1);
        const uint32_t type = r.need(2);
        if (r.failed || type == 3)
            return UINT64_MAX;
        if (type == 0) {
            // At most 7 bits are held at this point, all from the byte last read, so dropping them
            // leaves at on the first byte of the stored block's header.
            r.bits = r.count = 0;  // to the byte boundary
            if (r.size - r.at < 4)
                return UINT64_MAX;
            const uint32_t len = r.data[r.at] | r.data[r.at + 1] << 8, nlen = r.data[r.at + 2] | r.data[r.at + 3] << 8;
            // The length is stored twice, the second time inverted. The bytes must also be
            // present, because they are skipped here without passing through need().
            if ((len ^ 0xFFFF) != nlen || r.size - r.at - 4 < len)
                return UINT64_MAX;
            r.at += 4 + len;
            out += len;
            if (out > limit)
                return UINT64_MAX;
            continue;
        }
        // Both alphabets share one lengths array, literals first and distances right behind at
        // nlit. The fixed code needs 288 + 30 = 318 slots and a dynamic one at most 286 + 30.
        Huffman lit, dist;
        uint8_t lengths[320];
        int nlit = 288, ndist = 30;
        if (type == 1) {
            for (int i = 0; i < 288; i++)
                lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            for (int i = 0; i < 30; i++)
                lengths[288 + i] = 5;
        } else {
            nlit = (int)r.need(5) + 257;
            ndist = (int)r.need(5) + 1;
            const int ncode = (int)r.need(4) + 4;
            // Checked before any length is stored, since the 5-bit fields could ask for up to 288
            // literal and 32 distance codes.
            if (r.failed || nlit > 286 || ndist > 30)
                return UINT64_MAX;
            uint8_t code_lengths[19] = {};
            // Code lengths come in the order of this table, and those not sent stay 0, meaning
            // unused.
            for (int i = 0; i < ncode; i++)
                code_lengths[order[i]] = (uint8_t)r.need(3);
            Huffman lencode;
            if (r.failed || !huffman_build(&lencode, code_lengths, 19))
                return UINT64_MAX;
            // Literal and distance lengths form one sequence, so a repeat may run from the first
            // alphabet into the second. Symbols 0 to 15 are lengths themselves, 16 repeats the
            // previous length 3 to 6 times, and 17 and 18 write runs of 3 to 10 and 11 to 138
            // zeros.
            for (int i = 0; i < nlit + ndist;) {
                const int symbol = huffman_decode(&r, &lencode);
                if (symbol < 0)
                    return UINT64_MAX;
                if (symbol < 16) {
                    lengths[i++] = (uint8_t)symbol;
                    continue;
                }
                uint8_t value = 0;
                uint32_t repeat;
                if (symbol == 16) {
                    if (i == 0)
                        return UINT64_MAX;
                    value = lengths[i - 1];
                    repeat = 3 + r.need(2);
                } else if (symbol == 17) {
                    repeat = 3 + r.need(3);
                } else {
                    repeat = 11 + r.need(7);
                }
                if (r.failed || i + (int)repeat > nlit + ndist)
                    return UINT64_MAX;
                while (repeat--)
                    lengths[i++] = value;
            }
            // Symbol 256 ends a block, so a code without it could not finish one.
            if (lengths[256] == 0)
                return UINT64_MAX;
        }
        if (!huffman_build(&lit, lengths, nlit) || !huffman_build(&dist, lengths + nlit, ndist))
            return UINT64_MAX;
        // One symbol a turn: a literal adds one byte, a match adds its length. The distance and
        // its extra bits must still be read to stay in step with the stream, but their value is
        // not needed for a count. The limit is tested after each symbol, so the work stops within
        // one match of passing it.
        for (;;) {
            const int symbol = huffman_decode(&r, &lit);
            if (symbol < 0 || symbol > 285)
                return UINT64_MAX;
            if (symbol == 256)
                break;
            if (symbol < 256) {
                out++;
            } else {
                const int l = symbol - 257;
                out += length_base[l] + r.need(length_extra[l]);
                const int d = huffman_decode(&r, &dist);
                if (d < 0 || d > 29)
                    return UINT64_MAX;
                r.need(distance_extra[d]);
            }
            if (r.failed || out > limit)
                return UINT64_MAX;
        }
    }
    return out;
}

// What the image data of a PNG must unpack to: each row (of each interlace
// pass) a filter byte and its pixels. 0 for a colour type or depth PNG has not.
static uint64_t png_raw_size(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint8_t interlace) {
    static const uint8_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
    if (colour > 6 || !channels[colour] || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return 0;
    const uint64_t bits = (uint64_t)depth * channels[colour];
    auto rows = [&](uint64_t w, uint64_t h) { return w && h ? h * (1 + (w * bits + 7) / 8) : 0; };
    if (!interlace)
        return rows(width, height);
    // The Adam7 passes as first column, first row, column step and row step. A width of 5 gives
    // the second pass (5 - 4 + 7) / 8 = 1 column; a width of 4 gives it none.
    static const uint8_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : passes)
        total += rows(width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0,
                      height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0);
    return total;
}

// The image data (every IDAT chunk's, joined) must unpack to no more than
// the header's pixels; null, or why not.
static const char* png_data_fits(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
    const uint64_t raw = png_raw_size(width, height, data[24], data[25], data[28]);
    if (!raw)
        return "its header names no PNG colour type and depth";
    std::vector<uint8_t> joined;
    // Walks the chunks after the signature. Each has 12 bytes besides its data: length, type and
    // checksum. A length is compared with what remains before at moves, so at never passes size
    // and the unsigned subtraction cannot wrap.
    for (size_t at = 8; size - at >= 12;) {
        const uint32_t length =
            (uint32_t)data[at] << 24 | (uint32_t)data[at + 1] << 16 | (uint32_t)data[at + 2] << 8 | data[at + 3];
        if (length > size - at - 12)
            break;  // cut short: the decoder says so
        if (memcmp(data + at + 4, "IDAT", 4) == 0)
            joined.insert(joined.end(), data + at + 8, data + at + 8 + length);
        if (memcmp(data + at + 4, "IEND", 4) == 0)
            break;
        at += 12 + (size_t)length;
    }
    if (inflated_size(joined.data(), joined.size(), raw) == UINT64_MAX)
        return "its image data is broken or unpacks to more than its size";
    return nullptr;
}

// Runs on the header's numbers, before memory is taken for the pixels. A side of exactly the
// maximum is accepted.
static bool fits(uint32_t width, uint32_t height, const char* name) {
    if (width <= (uint32_t)REPLACEMENT_MAX_SIDE && height <= (uint32_t)REPLACEMENT_MAX_SIDE)
        return true;
    log_message(LOG_WARN, "textures", "%s: image is %ux%u, more than %d pixels a side", name, (unsigned)width,
                (unsigned)height, REPLACEMENT_MAX_SIDE);
    return false;
}

// Returned by value so that one log call can hold several sizes at once, each with its own buffer.
struct SizeText {
    char text[32];
};
static SizeText size_text(uint64_t bytes) {
    SizeText s;
    if (bytes >= (1u << 20))
        snprintf(s.text, sizeof s.text, "%.1f MiB", (double)bytes / 1048576.0);
    else
        snprintf(s.text, sizeof s.text, "%.1f KiB", (double)bytes / 1024.0);
    return s;
}

static bool within_budget(uint32_t width, uint32_t height, const char* name) {
    // Four bytes a pixel, as uploaded, whatever the file's own depth: 1024 x 1024 costs 4 MiB.
    const uint64_t bytes = (uint64_t)width * height * 4;
    if (rep.decoded + bytes <= rep.budget)
        return true;
    // The budget may have been lowered below what is already decoded; the difference would then
    // wrap to a huge number.
    const uint64_t left = rep.budget > rep.decoded ? rep.budget - rep.decoded : 0;
    log_message(LOG_WARN, "textures", "%s: image is %ux%u, %s decoded, past the texture memory budget (%s of %s left)",
                name, (unsigned)width, (unsigned)height, size_text(bytes).text, size_text(left).text,
                size_text(rep.budget).text);
    return false;
}

// Turns PNG bytes into a texture and gives its number, or -1 after a failure. The checks run from
// cheap to costly: header, side length, budget, then a dry run of the compressed data, and only
// after them the decoder. The caller keeps data. aspect may be null and is written only on
// success.
int replacement_image_from_memory(const void* data, size_t size, const char* name, float* aspect) {
    uint32_t header_w = 0, header_h = 0;
    if (const char* refused = png_header(static_cast<const uint8_t*>(data), size, &header_w, &header_h)) {
        log_message(LOG_WARN, "textures", "%s: %s", name, refused);
        return -1;
    }
    if (!fits(header_w, header_h, name) || !within_budget(header_w, header_h, name))
        return -1;
    if (const char* refused = png_data_fits(static_cast<const uint8_t*>(data), size, header_w, header_h)) {
        log_message(LOG_WARN, "textures", "%s: %s", name, refused);
        return -1;
    }
    SDL_IOStream* io = SDL_IOFromConstMem(data, size);
    SDL_Surface* loaded = io ? IMG_LoadPNG_IO(io) : nullptr;
    if (io)
        SDL_CloseIO(io);
    if (!loaded) {
        log_message(LOG_WARN, "textures", "%s: %s", name, SDL_GetError());
        return -1;
    }
    // The decoder read the same header; anything else is not this image.
    if ((uint32_t)loaded->w != header_w || (uint32_t)loaded->h != header_h) {
        log_message(LOG_WARN, "textures", "%s: decoded as %dx%d, not the %ux%u of its header", name, loaded->w,
                    loaded->h, (unsigned)header_w, (unsigned)header_h);
        SDL_DestroySurface(loaded);
        return -1;
    }
    SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    if (!rgba) {
        log_message(LOG_WARN, "textures", "%s: %s", name, SDL_GetError());
        return -1;
    }
    const int32_t w = rgba->w, h = rgba->h;
    uint8_t* pixels = static_cast<uint8_t*>(malloc((size_t)w * (size_t)h * 4));
    if (!pixels) {
        log_message(LOG_WARN, "textures", "%s: out of memory", name);
        SDL_DestroySurface(rgba);
        return -1;
    }
    // Packs the rows tightly, since the surface's pitch may be wider than its pixels, and
    // multiplies the colour by alpha: red 200 at alpha 128 becomes 200 * 128 / 255 = 100.
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* in = static_cast<const uint8_t*>(rgba->pixels) + (size_t)y * (size_t)rgba->pitch;
        uint8_t* out = pixels + (size_t)y * (size_t)w * 4;
        for (int32_t x = 0; x < w; x++, in += 4, out += 4) {
            const uint32_t a = in[3];
            out[0] = (uint8_t)(in[0] * a / 255);
            out[1] = (uint8_t)(in[1] * a / 255);
            out[2] = (uint8_t)(in[2] * a / 255);
            out[3] = (uint8_t)a;
        }
    }
    SDL_DestroySurface(rgba);
    // The pixels are freed right after this call, so a maker has to take what it needs from them
    // before it returns. Only an image it accepts counts against the budget.
    const int image = texture_maker(pixels, w, h, w * 4);
    free(pixels);
    if (image >= 0) {
        rep.decoded += (uint64_t)w * (uint64_t)h * 4;
        if (aspect)
            *aspect = (float)w / (float)h;
    }
    return image;
}

// A section's image name joined to its folder, when it stays inside that
// folder: no absolute name, no ".." step, and no link that leads out. The
// answer is the resolved path, which is then what is read.
static bool image_path(const char* folder, const char* name, const char* joined, std::string* resolved) {
    namespace fs = std::filesystem;
    const fs::path given(name);
    bool escapes = given.is_absolute() || given.has_root_name() || given.has_root_directory() || name[0] == '/' ||
                   name[0] == '\\' || strchr(name, ':') != nullptr;
    // Both separators count, so that a name means the same on every system.
    for (const char* p = name; *p && !escapes;) {
        // Looks at one step of the name at a time, so only a step that is exactly two dots is
        // refused: "a..b/c.png" passes, "art/../c.png" does not.
        const size_t n = strcspn(p, "/\\");
        escapes = n == 2 && p[0] == '.' && p[1] == '.';
        p += n;
        if (*p)
            p++;
    }
    if (escapes) {
        log_message(LOG_WARN, "textures", "%s: the name leaves the pack's folder, refused", joined);
        return false;
    }
    std::error_code ec;
    // Both paths are resolved through their links before they are compared, as a comparison of the
    // written names would miss a link inside the folder that points elsewhere. Resolving needs an
    // existing path, so a missing image is reported here.
    const fs::path base = fs::canonical(fs::path(folder), ec);
    if (ec) {
        log_message(LOG_WARN, "textures", "%s: %s", joined, file_kind_reason(folder));
        return false;
    }
    const fs::path target = fs::canonical(fs::path(joined), ec);
    if (ec) {
        log_message(LOG_WARN, "textures", "%s: %s", joined, file_kind_reason(joined));
        return false;
    }
    // Expressed from the folder, an outside target starts with "..": from /packs/a, /other/x.png
    // becomes ../../other/x.png. It is empty when no relative path exists, as between two drives.
    const fs::path inside = target.lexically_relative(base);
    if (inside.empty() || *inside.begin() == ".." || inside.is_absolute()) {
        log_message(LOG_WARN, "textures", "%s: a link to %s, outside the pack's folder, refused", joined,
                    target.string().c_str());
        return false;
    }
    *resolved = target.string();
    return true;
}

// Looks the joined path up first, so a file is read once and a failure is logged once. On failure
// the answer is -1 and the aspect 1.
static int load_image(const char* folder, const char* name, const char* path, float* aspect) {
    for (int i = 0; i < rep.cache_count; i++)
        if (strcmp(rep.cache[i].path, path) == 0) {
            *aspect = rep.cache[i].aspect;
            return rep.cache[i].image;
        }
    int image = -1;
    *aspect = 1.0f;
    std::string resolved;
    if (image_path(folder, name, path, &resolved)) {
        uint8_t* data = nullptr;
        size_t size = 0;
        const FileRead read = file_read_regular(resolved.c_str(), REPLACEMENT_MAX_FILE, &data, &size);
        if (read == FILE_READ_TOO_LARGE)
            log_message(LOG_WARN, "textures", "%s: larger than %llu MiB, refused", path,
                        (unsigned long long)(REPLACEMENT_MAX_FILE >> 20));
        else if (read != FILE_READ_OK)
            log_message(LOG_WARN, "textures", "%s: %s", path, file_read_reason(read));
        else
            image = replacement_image_from_memory(data, size, path, aspect);
        free(data);
    }
    // With the cache full the image is still used, but the next section naming it loads it anew.
    // make_entry has already refused longer paths, so the copied key is complete.
    if (rep.cache_count < REPLACEMENT_MAX_IMAGES) {
        CachedImage& c = rep.cache[rep.cache_count++];
        const size_t n = strnlen(path, sizeof c.path - 1);
        memcpy(c.path, path, n);
        c.path[n] = 0;
        c.image = image;
        c.aspect = *aspect;
    }
    return image;
}

// The section being read: what its lines have said so far.
struct Section {
    char image[REPLACEMENT_MAX_LINE + 1];
    int32_t mode;
    int32_t rect[4];
    int32_t entry;  // -1 until its first source line
    bool failed;    // its image could not be had: it adds nothing
};

static void section_reset(Section* s) {
    s->image[0] = 0;
    s->mode = REPLACE_QUAD;
    memset(s->rect, 0, sizeof s->rect);
    s->entry = -1;
    s->failed = false;
}

// Exactly `count` whole numbers separated by blanks, each in [lo, hi].
static bool parse_numbers(const char* text, int32_t* out, int count, long lo, long hi) {
    const char* p = text;
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        char* end;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < lo || v > hi || (*end && *end != ' ' && *end != '\t'))
            return false;
        out[i] = (int32_t)v;
        p = end;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == 0;
}

// Works in place: it cuts the end off with a NUL and answers a pointer into the same buffer.
static char* trim(char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        s++;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = 0;
    return s;
}

// Gives the index of a new entry, or -1. A missing image line does not mark the section as failed,
// so an image line further down can still make it work. The other failures do mark it, and its
// remaining source lines are then passed over in silence.
static int make_entry(Section* s, const char* folder, int line_number, const char* ini) {
    if (!s->image[0]) {
        log_message(LOG_WARN, "textures", "%s line %d: source before any image, skipped", ini, line_number);
        return -1;
    }
    char path[REPLACEMENT_MAX_PATH + 2];
    int n = snprintf(path, sizeof path, "%s/%s", folder, s->image);
    if (n < 0 || n > REPLACEMENT_MAX_PATH) {
        log_message(LOG_WARN, "textures", "%s line %d: image path longer than %d characters, skipped", ini,
                    line_number, REPLACEMENT_MAX_PATH);
        s->failed = true;
        return -1;
    }
    float aspect = 1.0f;
    const int image = load_image(folder, s->image, path, &aspect);
    if (image < 0 || rep.entry_count >= REPLACEMENT_MAX_ENTRIES) {
        s->failed = true;
        return -1;
    }
    ReplacementEntry& e = rep.entries[rep.entry_count];
    // Clears what an earlier pack left in the slot, including the brightness and drawn state that
    // replacement_match keeps there.
    e = {};
    e.image = image;
    e.aspect = aspect;
    e.mode = s->mode;
    e.x = s->rect[0];
    e.y = s->rect[1];
    e.w = s->rect[2];
    e.h = s->rect[3];
    return rep.entry_count++;
}

static void apply_line(char* raw, Section* s, const char* folder, int line_number, const char* ini) {
    char* line = trim(raw);
    if (!*line || *line == '#' || *line == ';')
        return;
    // The section's name is not looked at; any line starting with a bracket begins a new one and
    // forgets the previous image and mode.
    if (*line == '[') {
        section_reset(s);
        return;
    }
    char* eq = strchr(line, '=');
    if (!eq)
        return;
    *eq = 0;
    const char* key = trim(line);
    const char* value = trim(eq + 1);
    if (strcmp(key, "image") == 0) {
        snprintf(s->image, sizeof s->image, "%s", value);
    } else if (strcmp(key, "screen") == 0) {
        int32_t r[4];
        if (!parse_numbers(value, r, 4, -4096, 4096)) {
            log_message(LOG_WARN, "textures", "%s line %d: screen needs x y w h, skipped", ini, line_number);
            return;
        }
        s->mode = REPLACE_SCREEN;
        memcpy(s->rect, r, sizeof r);
    } else if (strcmp(key, "fill") == 0) {
        int32_t r[2];
        if (!parse_numbers(value, r, 2, -4096, 4096)) {
            log_message(LOG_WARN, "textures", "%s line %d: fill needs y h, skipped", ini, line_number);
            return;
        }
        s->mode = REPLACE_FILL;
        // A fill strip takes its horizontal extent from the drawing area, so only y and h are
        // kept.
        s->rect[0] = 0;
        s->rect[1] = r[0];
        s->rect[2] = 0;
        s->rect[3] = r[1];
    } else if (strcmp(key, "source") == 0) {
        // page x, page y, depth, CLUT x, CLUT y, u, v, w, h
        int32_t v[9];
        if (!parse_numbers(value, v, 9, INT_MIN, INT_MAX) || v[0] < 0 || v[0] >= VRAM_WIDTH || v[1] < 0 ||
            v[1] >= VRAM_HEIGHT || v[3] < 0 || v[3] >= VRAM_WIDTH || v[4] < 0 || v[4] >= VRAM_HEIGHT || v[5] < 0 ||
            v[5] > 255 || v[6] < 0 || v[6] > 255 || v[7] < 1 || v[7] > 256 || v[8] < 1 || v[8] > 256) {
            log_message(LOG_WARN, "textures", "%s line %d: source needs page x, page y, depth, CLUT x, CLUT y, u, v, "
                        "w, h within VRAM and the page, skipped", ini, line_number);
            return;
        }
        // Tested after the numbers, so a bad source line is still reported in a section whose
        // image failed.
        if (s->failed)
            return;
        if (s->entry < 0) {
            s->entry = make_entry(s, folder, line_number, ini);
            if (s->entry < 0)
                return;
        }
        if (rep.rule_count >= REPLACEMENT_MAX_RULES)
            return;
        // 4 and 8 select the paletted depths; any other number is taken as 15-bit.
        const uint32_t depth = v[2] == 4 ? DEPTH_4BIT : v[2] == 8 ? DEPTH_8BIT : DEPTH_15BIT;
        ReplacementRule& r = rep.rules[rep.rule_count++];
        r.entry = s->entry;
        // Packs the coordinates as the GPU's texpage and CLUT words do, so that matching is a
        // plain comparison. Page x 640, y 256 becomes column 10 with the TEXPAGE_Y bit, and CLUT x
        // 320 becomes 20. Coordinates between steps are rounded down: page x 650 is also column
        // 10.
        const uint32_t page_y = v[1] / 256 ? (uint32_t)TEXPAGE_Y : 0u;
        r.page = (uint16_t)(page_y | (uint32_t)(v[0] / 64) | depth << TEXPAGE_DEPTH_SHIFT);
        r.clut = (uint16_t)(v[3] / 16 | v[4] << CLUT_Y_SHIFT);
        r.any_clut = depth == 2;
        r.u = v[5];
        r.v = v[6];
        r.w = v[7];
        r.h = v[8];
    }
}

// Adds to the tables without clearing them. Since the first matching rule wins, a pack parsed
// earlier takes precedence over a later one, and they draw on the same budget and table space. The
// text needs no NUL at its end, and a last line without a line break is read too.
void replacements_parse(const char* text, size_t size, const char* folder) {
    char ini[REPLACEMENT_MAX_PATH + 32];
    snprintf(ini, sizeof ini, "%s/replacements.ini", folder);
    Section s;
    section_reset(&s);
    char line[REPLACEMENT_MAX_LINE + 1];
    size_t at = 0;
    int line_number = 0;
    while (at < size) {
        line_number++;
        size_t end = at;
        while (end < size && text[end] != '\n')
            end++;
        size_t n = end - at;
        // The rest of an over-long line is dropped, never read as a line of its own.
        if (n > (size_t)REPLACEMENT_MAX_LINE) {
            log_message(LOG_WARN, "textures", "%s line %d: longer than %d characters, the rest is ignored", ini,
                        line_number, REPLACEMENT_MAX_LINE);
            n = REPLACEMENT_MAX_LINE;
        }
        memcpy(line, text + at, n);
        line[n] = 0;
        // A NUL inside a line ends it.
        apply_line(line, &s, folder, line_number, ini);
        at = end + 1;
    }
}

// A folder without replacements.ini is normal and passes silently; other read failures are logged.
// Bad lines and images only drop their own part of the pack.
void load_replacements(const char* folder) {
    char path[REPLACEMENT_MAX_PATH + 32];
    snprintf(path, sizeof path, "%s/replacements.ini", folder);
    uint8_t* text = nullptr;
    size_t size = 0;
    const FileRead read = file_read_regular(path, REPLACEMENT_MAX_INI, &text, &size);
    if (read == FILE_READ_MISSING)
        return;
    if (read == FILE_READ_TOO_LARGE) {
        log_message(LOG_WARN, "textures", "%s: larger than %llu MiB, not read", path,
                    (unsigned long long)(REPLACEMENT_MAX_INI >> 20));
        return;
    }
    if (read != FILE_READ_OK) {
        log_message(LOG_WARN, "textures", "%s: %s, not read", path, file_read_reason(read));
        return;
    }
    replacements_parse(reinterpret_cast<const char*>(text), size, folder);
    free(text);
    log_message(LOG_INFO, "textures", "loaded %s", folder);
}

// The game's colours are neutral at 128 while the renderer takes 255 as full: 64 gives 127, 128
// gives 255, and anything brighter is held at 255.
static inline uint8_t scaled_colour(int32_t c) {
    const int32_t v = c * 255 >> 7;
    return (uint8_t)(v > 255 ? 255 : v);
}

static bool rule_matches(const ReplacementRule& r, const DrawState* state, const GpuVertex v[4], uint16_t texpage,
                         uint16_t clut, const UvBounds& uv) {
    // Only the page position and depth bits count, so quads that differ in other texpage bits,
    // such as blending, still match.
    if (r.page != (texpage & (TEXPAGE_X | TEXPAGE_Y | TEXPAGE_DEPTH)) || (!r.any_clut && r.clut != clut))
        return false;
    // The quad must lie within the rule's area but may use just a part of it. The far edge is
    // included: a rule with u 0 and w 64 accepts a quad spanning 0 to 64 or 16 to 32, but not 0 to
    // 65.
    if (r.u > uv.umin || r.v > uv.vmin || uv.umax > r.u + r.w || uv.vmax > r.v + r.h)
        return false;
    const ReplacementEntry& e = rep.entries[r.entry];
    if (e.mode == REPLACE_FILL) {
        // The middle of the quad's opposite corners, counted from the top of the drawing area.
        // With y 16 and h 208 it must lie in 16 to 223. A strip with h of 0 or less can never
        // match, which also keeps the division by e.h in replacement_match away from zero.
        const int32_t centre = (v[0].y + v[3].y) / 2 - state->area_y1;
        if (centre < e.y || centre > e.y + e.h - 1)
            return false;
    }
    return true;
}

// True means the quad was matched, even when nothing is drawn for it. In quad mode each matching
// quad is drawn in its own place. In the screen and fill modes one image stands for a picture
// built from several quads: the first match draws it, and the others only report their brightness.
bool replacement_match(const DrawState* state, const GpuVertex v[4], uint16_t texpage, uint16_t clut,
                       uint32_t flags) {
    const RendererOps* renderer = gpu_renderer();
    if (!g_runtime.hd_textures || !rep.rule_count || !renderer || !renderer->draw_replacement)
        return false;
    const UvBounds uv = gpu_uv_bounds(v, 4);
    const ReplacementRule* rule = nullptr;
    for (int i = 0; i < rep.rule_count && !rule; i++)
        if (rule_matches(rep.rules[i], state, v, texpage, clut, uv))
            rule = &rep.rules[i];
    if (!rule)
        return false;
    ReplacementEntry& e = rep.entries[rule->entry];
    float p[4][2], t[4][2];
    uint8_t colour[4];

    if (e.mode == REPLACE_QUAD) {
        for (int i = 0; i < 4; i++) {
            p[i][0] = (float)v[i].x;
            p[i][1] = (float)v[i].y;
            // The quad shows the same fraction of the image as it did of the source: with u 64 and
            // w 128, a vertex at 96 lands at 0.25.
            t[i][0] = (float)(v[i].u - rule->u) / (float)rule->w;
            t[i][1] = (float)(v[i].v - rule->v) / (float)rule->h;
        }
        if (flags & DRAW_RAW_TEXTURE) {
            colour[0] = colour[1] = colour[2] = 255;
        } else {
            colour[0] = scaled_colour(v[0].r);
            colour[1] = scaled_colour(v[0].g);
            colour[2] = scaled_colour(v[0].b);
        }
        colour[3] = 255;
        renderer->draw_replacement(state, e.image, p, t, flags, colour);
        return true;
    }

    // Gathered before the drawn test, so quads that draw nothing still count towards the frame's
    // maximum.
    int32_t brightest = v[0].r > v[0].g ? v[0].r : v[0].g;
    brightest = v[0].b > brightest ? v[0].b : brightest;
    if (brightest > e.brightness)
        e.brightness = brightest;
    // The image goes out with the first quad, before the frame's brightest is known, so the last
    // known maximum from an earlier frame is used. Only before there is one does the value so far
    // serve. 64 gives 127; 128 and above give 255.
    const int32_t b = e.kept_brightness ? e.kept_brightness : e.brightness;
    const int32_t intensity = b * 255 / 128 > 255 ? 255 : b * 255 / 128;
    if (e.drawn)
        return true;
    const float top = (float)(state->area_y1 + e.y), bottom = top + (float)e.h;
    float left, right;
    if (e.mode == REPLACE_FILL) {
        left = (float)state->area_x1;
        right = left + 368.0f;
        float a = 4.0f / 3.0f;
        const float k = widescreen_scale();
        if ((flags & DRAW_SQUEEZE) && widescreen_on() && k > 0.0f) {
            // Widened so that after the squeeze the strip still spans 368
            // pixels, showing the wider crop of the display's aspect.
            const float c = state->squeeze_centre;
            left = c + (left - c) / k;
            right = c + (right - c) / k;
            a = widescreen_picture_aspect();
        }
        // The share of the image's width that the strip shows, keeping the image's proportions.
        // For an aspect of 4:3, h 240 and a 16:9 image it is 0.75, so u runs from 0.109 to 0.859.
        // The image's centre falls 192 pixels from the strip's left end, not at its middle of 184.
        const float scale = a / ((float)e.h * e.aspect / 240.0f);
        const float u0 = 0.5f - 192.0f * scale / 368.0f, u1 = 0.5f + 176.0f * scale / 368.0f;
        float v0 = 0.0f, v1 = 1.0f;
        // Negative when the quad's v runs against its y, that is, when the game draws the texture
        // upside down; the image is then flipped likewise.
        if ((v[3].y - v[0].y) * (v[2].v - v[0].v) < 0) {
            v0 = 1.0f;
            v1 = 0.0f;
        }
        t[0][0] = u0, t[0][1] = v0;
        t[1][0] = u1, t[1][1] = v0;
        t[2][0] = u0, t[2][1] = v1;
        t[3][0] = u1, t[3][1] = v1;
        colour[0] = colour[1] = colour[2] = (uint8_t)intensity;
        colour[3] = 255;
    } else {
        left = (float)(state->area_x1 + e.x);
        right = left + (float)e.w;
        t[0][0] = 0, t[0][1] = 0;
        t[1][0] = 1, t[1][1] = 0;
        t[2][0] = 0, t[2][1] = 1;
        t[3][0] = 1, t[3][1] = 1;
        // The image fades with the game's own brightness.
        colour[0] = colour[1] = colour[2] = 255;
        colour[3] = (uint8_t)intensity;
    }
    p[0][0] = left, p[0][1] = top;
    p[1][0] = right, p[1][1] = top;
    p[2][0] = left, p[2][1] = bottom;
    p[3][0] = right, p[3][1] = bottom;
    renderer->draw_replacement(state, e.image, p, t, flags, colour);
    e.drawn = true;
    return true;
}

// Closes a frame: its brightest value becomes the one the next frame draws with, and the entries
// may draw again. If no match raised the brightness above 0, the earlier value stays.
void replacement_frame() {
    for (int i = 0; i < rep.entry_count; i++) {
        ReplacementEntry& e = rep.entries[i];
        if (e.brightness) {
            e.kept_brightness = e.brightness;
            e.brightness = 0;
        }
        e.drawn = false;
    }
}

// The textures by image number, owned here. Entries and the path cache hold only these numbers.
static SDL_GPUTexture* images[REPLACEMENT_MAX_IMAGES];
static int image_count;

// The default texture maker. Answers the new image's number, or -1 without a device, with the
// software renderer, when the array is full, or for sizes and a pitch that do not fit. Numbers are
// given out in order and not reused before a release.
int create_replacement_texture(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    if (!g_render.device || g_render.init.software || image_count >= REPLACEMENT_MAX_IMAGES || width <= 0 ||
        height <= 0 || width > REPLACEMENT_MAX_SIDE || height > REPLACEMENT_MAX_SIDE || pitch < width * 4)
        return -1;
    SDL_GPUTexture* texture =
        gpu_texture_from_rgba(g_render.device, render_cmd(), pixels, width, height, pitch, true);
    if (!texture) {
        log_message(LOG_WARN, "render", "replacement image: %s", SDL_GetError());
        return -1;
    }
    images[image_count] = texture;
    return image_count++;
}

// Null for a number that has no texture, including the ones entries still hold after a release.
SDL_GPUTexture* replacement_texture(int32_t image) {
    return image >= 0 && image < image_count ? images[image] : nullptr;
}

// Must run while the device still exists, as the count is reset either way. Numbering then
// restarts at 0, so old entries have to be cleared before new images load, or they would show the
// wrong ones.
void replacement_textures_release() {
    for (int i = 0; i < image_count; i++)
        if (images[i] && g_render.device)
            SDL_ReleaseGPUTexture(g_render.device, images[i]);
    image_count = 0;
}

// The pair of functions through which the GPU code reaches this one: one for a quad, one for the
// end of a frame.
const GpuReplacement texture_replacement = {replacement_match, replacement_frame};
