#include "bios/card.h"
#include "bios/card_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/files.h"
#include "app/log.h"

static struct {
    uint8_t image[CARD_SIZE];
    bool loaded;
    bool dirty;
    bool hold;    // the file holds data no backup could keep, or could not be read: never written over
    bool warned;  // the player has been told that saving to this card fails
} cards[2];

static std::string folder = "saves";

void card_set_folder(const char* path) {
    folder = path;
}

static std::string card_path(int card) {
    char name[32];
    snprintf(name, sizeof name, "/memcard%d.mcr", card);
    return folder + name;
}

static void checksum(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++)
        x ^= frame[i];
    frame[127] = x;
}

static uint8_t* frame(int card, int index) {
    return cards[card].image + 128 * index;
}

static uint8_t* entry(int card, int slot) {
    return frame(card, slot + 1);
}

static uint16_t next_of(const uint8_t* e) {
    return (uint16_t)(e[8] | e[9] << 8);
}

static uint32_t size_of(const uint8_t* e) {
    return e[4] | e[5] << 8 | e[6] << 16 | (uint32_t)e[7] << 24;
}

static void blank(uint8_t* image) {
    memset(image, 0, CARD_SIZE);
    for (int f : {0, 63}) {
        image[128 * f] = 'M';
        image[128 * f + 1] = 'C';
        checksum(image + 128 * f);
    }
    for (int s = 0; s < CARD_SLOTS; s++) {
        uint8_t* e = image + 128 * (s + 1);
        e[0] = 0xA0;
        e[8] = e[9] = 0xFF;
        checksum(e);
    }
    for (int f = 16; f <= 35; f++) {
        uint8_t* e = image + 128 * f;
        memset(e, 0xFF, 4);
        e[8] = e[9] = 0xFF;
    }
}

bool card_save(int card) {
    if (!cards[card].dirty)
        return true;
    std::string path = card_path(card);
    if (cards[card].hold) {
        log_message(LOG_ERROR, "card", "not writing %s: its old contents could not be read or kept", path.c_str());
        return false;
    }
    if (file_write_atomic(path.c_str(), cards[card].image, CARD_SIZE)) {
        cards[card].dirty = false;
        cards[card].warned = false;
        return true;
    }
    log_message(LOG_ERROR, "card", "cannot write %s", path.c_str());
    // Once until a save succeeds again: the game goes on, but the player
    // must know that the save did not reach the disk.
    if (!cards[card].warned) {
        cards[card].warned = true;
        player_notice("card", "Saving to memory card %d failed: %s cannot be written.", card + 1, path.c_str());
    }
    return false;
}

// Moves the file at path to the first free backup name ("<path>.bad", then
// "<path>.bad1", "<path>.bad2" ...), so no earlier backup is ever replaced.
// Empty when no backup could be made.
static std::string keep_backup(const std::string& path) {
    for (int i = 0; i < CARD_BACKUPS; i++) {
        std::string name = path + ".bad" + (i ? std::to_string(i) : "");
        std::error_code ec;
        if (std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found)
            continue;  // taken, or not known to be free
        return rename(path.c_str(), name.c_str()) == 0 ? name : std::string();
    }
    return std::string();
}

enum CardFile { CARD_MISSING, CARD_GOOD, CARD_LONG, CARD_FOREIGN, CARD_UNREADABLE };

// Reads a card file into image: a good card is exactly one image beginning
// with "MC"; a longer file beginning with "MC" gives its first image.
// A file that exists but cannot be read (permissions, a device or FIFO, a
// link to a missing drive, an I/O error) is unreadable, never missing.
// `reason` says why an unreadable file is.
static CardFile read_card_file(const std::string& path, uint8_t* image, const char** reason = nullptr) {
    const char* unused;
    reason = reason ? reason : &unused;
    FileKind file = file_kind(path.c_str());
    if (file == FILE_MISSING)
        return CARD_MISSING;
    if (file != FILE_REGULAR) {
        *reason = file_kind_reason(path.c_str());
        return CARD_UNREADABLE;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *reason = strerror(errno ? errno : EIO);
        return CARD_UNREADABLE;
    }
    errno = 0;
    size_t n = fread(image, 1, CARD_SIZE, f);
    bool longer = fgetc(f) != EOF;
    bool failed = ferror(f) != 0;
    int error = errno;
    fclose(f);
    if (failed) {
        *reason = strerror(error ? error : EIO);
        return CARD_UNREADABLE;
    }
    if (n != CARD_SIZE || memcmp(image, "MC", 2) != 0)
        return CARD_FOREIGN;
    return longer ? CARD_LONG : CARD_GOOD;
}

// A save interrupted between writing its temporary file and renaming it
// leaves only that file: the newest one holding a whole card is the card.
static bool recover_temporary(const std::string& path, uint8_t* image) {
    for (const std::string& temp : file_stale_temporaries(path.c_str())) {
        if (read_card_file(temp, image) != CARD_GOOD)
            continue;
        if (rename(temp.c_str(), path.c_str()) != 0)
            return false;
        log_message(LOG_WARN, "card", "recovered %s from %s, left by an interrupted save", path.c_str(), temp.c_str());
        return true;
    }
    return false;
}

void card_load(int card) {
    std::string path = card_path(card);
    cards[card].hold = false;
    cards[card].dirty = false;
    const char* reason = "";
    CardFile kind = read_card_file(path, cards[card].image, &reason);
    if (kind == CARD_MISSING && recover_temporary(path, cards[card].image))
        kind = CARD_GOOD;
    if (kind == CARD_UNREADABLE) {
        // Left as it is for this run: the game sees an empty card whose
        // saves fail, and nothing is written over the player's file.
        blank(cards[card].image);
        cards[card].hold = true;
        cards[card].loaded = true;
        log_message(LOG_ERROR, "card", "cannot read %s: %s", path.c_str(), reason);
        player_notice("card", "Memory card %d (%s) cannot be read. It is left untouched, and this run will not "
                      "save to it.", card + 1, path.c_str());
        return;
    }
    // Whatever would be cut or replaced is kept first: it may be the
    // player's only copy of a save.
    if (kind == CARD_LONG || kind == CARD_FOREIGN) {
        std::string backup = keep_backup(path);
        if (backup.empty()) {
            cards[card].hold = true;
            log_message(LOG_ERROR, "card", "cannot keep a backup of %s; the file is left as it is", path.c_str());
        } else if (kind == CARD_LONG) {
            log_message(LOG_WARN, "card", "%s is longer than a memory card; kept the whole file as %s", path.c_str(),
                        backup.c_str());
        } else {
            log_message(LOG_WARN, "card", "%s is not a memory card image; kept it as %s", path.c_str(),
                        backup.c_str());
        }
    }
    if (kind == CARD_GOOD || kind == CARD_LONG) {
        // A long card is written back cut to one image (its whole file is the backup).
        cards[card].dirty = kind == CARD_LONG;
        log_message(LOG_INFO, "card", "loaded %s", path.c_str());
    } else {
        blank(cards[card].image);
        cards[card].dirty = true;
        log_message(LOG_INFO, "card", "created blank memory card %s", path.c_str());
    }
    cards[card].loaded = true;
    card_save(card);
}

void card_ensure_loaded(int card) {
    if (!cards[card].loaded)
        card_load(card);
}

bool card_present(int card) {
    card_ensure_loaded(card);
    return card == 0;
}

void card_init_all() {
    card_ensure_loaded(0);
    card_ensure_loaded(1);
}

void card_unload_all() {
    cards[0].loaded = cards[1].loaded = false;
}

const uint8_t* card_image(int card) {
    card_ensure_loaded(card);
    return cards[card].image;
}

static bool same_name(const uint8_t* e, const char* name) {
    return strncmp(reinterpret_cast<const char*>(e + 10), name, 20) == 0;
}

int card_find_file(int card, const char* name, uint32_t* size) {
    card_ensure_loaded(card);
    for (int s = 0; s < CARD_SLOTS; s++) {
        const uint8_t* e = entry(card, s);
        if (e[0] == 0x51 && same_name(e, name)) {
            if (size)
                *size = size_of(e);
            return s;
        }
    }
    return -1;
}

uint32_t card_file_size(int card, int slot) {
    card_ensure_loaded(card);
    return slot >= 0 && slot < CARD_SLOTS ? size_of(entry(card, slot)) : 0;
}

bool card_entry(int card, int slot, char name_out[21], uint32_t* size_out) {
    card_ensure_loaded(card);
    if (slot < 0 || slot >= CARD_SLOTS || entry(card, slot)[0] != 0x51)
        return false;
    memcpy(name_out, entry(card, slot) + 10, 20);
    name_out[20] = 0;
    *size_out = size_of(entry(card, slot));
    return true;
}

bool card_name_matches(const char* pattern, const char* name) {
    for (;; pattern++, name++) {
        if (*pattern == '*')
            return true;
        if (!*pattern)
            return !*name;
        if (*pattern == '?') {
            if (!*name)
                return false;
        } else if (*pattern != *name) {
            return false;
        }
    }
}

uint32_t card_file_io(int card, int first_slot, uint32_t offset, uint8_t* buffer, uint32_t length, bool write) {
    card_ensure_loaded(card);
    if (first_slot < 0 || first_slot >= CARD_SLOTS || offset >= CARD_SIZE)
        return 0;
    if (length > CARD_SIZE - offset)
        length = CARD_SIZE - offset;
    // The chain is walked once per transfer. No file has more blocks than
    // the card, so a longer walk means a damaged directory whose links loop.
    int slot = first_slot;
    uint32_t block = 0, done = 0;
    while (done < length) {
        uint32_t k = offset + done;
        while (block < k / CARD_BLOCK) {
            uint16_t next = next_of(entry(card, slot));
            if (next >= CARD_SLOTS)  // 0xFFFF ends the chain; nothing else points past the card
                return done;
            if (block + 1 >= (uint32_t)CARD_SLOTS) {
                log_message(LOG_ERROR, "card", "memory card %d is damaged: the blocks of the file at slot %d loop",
                            card, first_slot);
                return done;
            }
            slot = next;
            block++;
        }
        uint32_t within = k & (CARD_BLOCK - 1);
        uint32_t n = CARD_BLOCK - within < length - done ? CARD_BLOCK - within : length - done;
        uint8_t* data = cards[card].image + (uint32_t)(slot + 1) * CARD_BLOCK + within;
        if (write) {
            memcpy(data, buffer + done, n);
            cards[card].dirty = true;
        } else {
            memcpy(buffer + done, data, n);
        }
        done += n;
    }
    return done;
}

int card_create_file(int card, const char* name, int blocks) {
    card_ensure_loaded(card);
    if (card_find_file(card, name, nullptr) >= 0 || blocks < 1)
        return -1;
    int chosen[CARD_SLOTS], n = 0;
    for (int s = 0; s < CARD_SLOTS && n < blocks; s++)
        if ((entry(card, s)[0] & 0xF0) == 0xA0)
            chosen[n++] = s;
    if (n < blocks)
        return -1;
    for (int i = 0; i < blocks; i++) {
        uint8_t* e = entry(card, chosen[i]);
        memset(e + 1, 0, 127);
        if (i == 0) {
            e[0] = 0x51;
            uint32_t size = (uint32_t)blocks * CARD_BLOCK;
            memcpy(e + 4, &size, 4);
            strncpy(reinterpret_cast<char*>(e + 10), name, 20);
        } else {
            e[0] = i == blocks - 1 ? 0x53 : 0x52;
        }
        uint16_t next = i + 1 < blocks ? (uint16_t)chosen[i + 1] : 0xFFFF;
        e[8] = (uint8_t)next;
        e[9] = (uint8_t)(next >> 8);
        checksum(e);
        memset(cards[card].image + (uint32_t)(chosen[i] + 1) * CARD_BLOCK, 0, CARD_BLOCK);
    }
    cards[card].dirty = true;
    card_save(card);
    log_message(LOG_INFO, "card", "created %s (%d blocks) at slot %d", name, blocks, chosen[0]);
    return chosen[0];
}

int card_delete_file(int card, const char* name) {
    int slot = card_find_file(card, name, nullptr);
    if (slot < 0)
        return 0;
    for (int hops = 0; slot <= 14 && hops < CARD_SLOTS; hops++) {
        uint8_t* e = entry(card, slot);
        e[0] = (uint8_t)(0xA0 | (e[0] & 0x0F));
        checksum(e);
        slot = next_of(e);
    }
    cards[card].dirty = true;
    card_save(card);
    return 1;
}

int card_rename_file(int card, const char* old_name, const char* new_name) {
    int slot = card_find_file(card, old_name, nullptr);
    if (slot < 0)
        return 0;
    uint8_t* e = entry(card, slot);
    memset(e + 10, 0, 21);
    strncpy(reinterpret_cast<char*>(e + 10), new_name, 20);
    checksum(e);
    cards[card].dirty = true;
    card_save(card);
    return 1;
}

int card_format(int card) {
    blank(cards[card].image);
    cards[card].loaded = true;
    cards[card].dirty = true;
    card_save(card);
    return 1;
}

void card_sector(int card, uint32_t sector, uint8_t* buffer, bool write) {
    card_ensure_loaded(card);
    if (sector >= 1024) {
        if (!write)
            memset(buffer, 0, 128);
        return;
    }
    uint8_t* f = frame(card, (int)sector);
    if (write) {
        memcpy(f, buffer, 128);
        cards[card].dirty = true;
        card_save(card);
    } else {
        memcpy(buffer, f, 128);
    }
}
