/*
 * Turns the guest's file calls on memory cards into calls on the card module. A path gives a card
 * number and a name; bios_open finds or creates that file and keeps a record in bios.files, whose
 * index is the descriptor that seeking, reading, writing and closing take later. Reads and writes
 * share transfer, which caps the count and moves the position. bios_firstfile leaves card, pattern
 * and next slot in bios, so it has to run before bios_nextfile can carry on. Completion is
 * reported separately from v0, as events queued with defer_event.
 */
#include "bios/card_files.h"

#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "app/text.h"
#include "bios/bios.h"
#include "bios/card.h"
#include "bios/events.h"
#include "core/bus.h"

// "bu00:NAME" style: the card and the name after ':' (63 characters at most).
static bool card_path_of(uint32_t address, int* card, char name[64]) {
    char path[128];
    bios_read_string(address, path, sizeof path);
    const char* colon = strchr(path, ':');
    // The third character picks the card: "bu10:" gives 1, "bu00:" or anything else gives 0.
    // Callers must not use card or name after a false return, since neither has been set.
    if (!text_iequal_n(path, "bu", 2) || !colon)
        return false;
    *card = path[2] == '1' ? 1 : 0;
    snprintf(name, 64, "%s", colon + 1);
    return true;
}

static BiosFile* file_of(uint32_t fd) {
    return fd < 16 && bios.files[fd].in_use ? &bios.files[fd] : nullptr;
}

void bios_open(CpuState* cpu) {
    uint32_t* r = cpu->gpr;
    char path[128], name[64];
    int card;
    bios_read_string(r[R_A0], path, sizeof path);
    // Failure is stored first, so a bad path, a missing file and a full descriptor table all
    // return -1 without further code.
    r[R_V0] = 0xFFFFFFFF;
    if (!card_path_of(r[R_A0], &card, name)) {
        log_message(LOG_WARN, "bios", "open(%s): unsupported device", path);
        return;
    }
    uint32_t mode = r[R_A1];
    int slot;
    uint32_t size = 0;
    // Bit 0x200 asks for a new file and the upper half of the mode is its length in blocks:
    // 0x00020200 creates two blocks, while 0x00000200 has a count of zero and gets one.
    if (mode & 0x200) {
        int blocks = (int)(mode >> 16);
        slot = card_create_file(card, name, blocks ? blocks : 1);
        size = slot >= 0 ? card_file_size(card, slot) : 0;
    } else {
        slot = card_find_file(card, name, &size);
    }
    if (slot < 0)
        return;
    // Numbering starts at 2 because the B0 write call sends descriptor 1 to the console.
    for (uint32_t fd = 2; fd < 16; fd++) {
        if (bios.files[fd].in_use)
            continue;
        bios.files[fd] = {1, (uint32_t)card, (uint32_t)slot, 0, size, mode};
        log_message(LOG_INFO, "bios", "open(%s, %X) = %d", path, mode, (int)fd);
        r[R_V0] = fd;
        return;
    }
}

void bios_lseek(CpuState* cpu) {
    uint32_t* r = cpu->gpr;
    BiosFile* f = file_of(r[R_A0]);
    if (!f) {
        r[R_V0] = 0xFFFFFFFF;
        return;
    }
    // A seek stops at the end of the file (a damaged card may claim any size,
    // but no file is larger than the card's data blocks).
    uint32_t size = f->size < CARD_SLOTS * CARD_BLOCK ? f->size : CARD_SLOTS * CARD_BLOCK;
    // Origin 0 takes the offset as it is, 1 adds it to the position, and any other value leaves
    // the position where it was.
    uint32_t to = r[R_A2] == 0 ? r[R_A1] : r[R_A2] == 1 ? f->position + r[R_A1] : f->position;
    f->position = to < size ? to : size;
    r[R_V0] = f->position;
}

// Moves a card file's bytes to or from guest memory, one at a time through
// the bus, so any guest address is safe.
static void transfer(CpuState* cpu, bool write) {
    uint32_t* r = cpu->gpr;
    bool failed = false;
    BiosFile* f = file_of(r[R_A0]);
    if (!f) {
        r[R_V0] = 0xFFFFFFFF;
        return;
    }
    // A position at or past the end leaves nothing, which also keeps the subtraction from
    // wrapping. With size 8192 and position 8000, a request for 500 bytes becomes 192.
    uint32_t left = f->position < f->size ? f->size - f->position : 0;
    uint32_t n = r[R_A2] < left ? r[R_A2] : left;
    if (n > CARD_SIZE)  // a damaged card may claim any size
        n = CARD_SIZE;
    if (n) {
        static uint8_t buffer[CARD_SIZE];
        uint32_t address = r[R_A1];
        if (write)
            for (uint32_t i = 0; i < n; i++)
                buffer[i] = (uint8_t)bus_read8(address + i);
        // The count that card_file_io reports replaces the requested one, and both the position
        // and v0 follow it.
        n = card_file_io((int)f->card, (int)f->slot, f->position, buffer, n, write);
        if (write && !card_save((int)f->card))
            failed = true;
        else
            for (uint32_t i = 0; i < n; i++)
                bus_write8(address + i, buffer[i]);
        f->position += n;
    }
    // A save that did not reach the disk is the card's error, not success.
    defer_event(EVENT_CARD_BIOS, failed ? EVENT_SPEC_ERROR : 4, 2000);
    r[R_V0] = n;
}

void bios_read(CpuState* cpu) {
    transfer(cpu, false);
}

void bios_write_file(CpuState* cpu) {
    transfer(cpu, true);
}

void bios_close(CpuState* cpu) {
    if (cpu->gpr[R_A0] < 16)
        bios.files[cpu->gpr[R_A0]] = {};
    cpu->gpr[R_V0] = cpu->gpr[R_A0];
}

void bios_format(CpuState* cpu) {
    char name[64];
    int card;
    cpu->gpr[R_V0] = card_path_of(cpu->gpr[R_A0], &card, name) ? (uint32_t)card_format(card) : 0;
}

// Tries the slots from the search's next one; fills the 40-byte entry.
static void search(CpuState* cpu, uint32_t entry_address) {
    uint32_t* r = cpu->gpr;
    for (uint32_t slot = bios.search_next; slot < CARD_SLOTS; slot++) {
        // Twenty name characters plus the terminator; the entry's name field is 20 bytes, padded
        // with zeros.
        char name[21];
        uint32_t size;
        if (!card_entry((int)bios.search_card, (int)slot, name, &size) || !card_name_matches(bios.search_pattern, name))
            continue;
        for (uint32_t i = 0; i < 20; i++)
            bus_write8(entry_address + i, i < strlen(name) ? (uint8_t)name[i] : 0);
        bus_write32(entry_address + 20, 0x50);
        bus_write32(entry_address + 24, size);
        bus_write32(entry_address + 28, 0);
        bus_write32(entry_address + 32, slot + 1);
        // The next search resumes after this slot. A search without a match stores CARD_SLOTS
        // instead, so later calls find nothing until bios_firstfile resets it to 0.
        bios.search_next = slot + 1;
        r[R_V0] = entry_address;
        return;
    }
    bios.search_next = CARD_SLOTS;
    r[R_V0] = 0;
}

void bios_firstfile(CpuState* cpu) {
    char pattern[64];
    int card;
    if (!card_path_of(cpu->gpr[R_A0], &card, pattern)) {
        cpu->gpr[R_V0] = 0;
        return;
    }
    bios.search_card = (uint32_t)card;
    memcpy(bios.search_pattern, pattern, sizeof bios.search_pattern);
    bios.search_next = 0;
    defer_event(EVENT_CARD_BIOS, 4, 2000);
    search(cpu, cpu->gpr[R_A1]);
}

void bios_nextfile(CpuState* cpu) {
    // The search state lives in bios between calls, so the pattern is terminated and the card
    // number checked again before use.
    bios.search_pattern[63] = 0;
    if (bios.search_card > 1) {
        cpu->gpr[R_V0] = 0;
        return;
    }
    search(cpu, cpu->gpr[R_A0]);
}

void bios_rename(CpuState* cpu) {
    char old_name[64], new_name[64];
    int card, new_card;
    bool ok = card_path_of(cpu->gpr[R_A0], &card, old_name) && card_path_of(cpu->gpr[R_A1], &new_card, new_name);
    cpu->gpr[R_V0] = ok ? (uint32_t)card_rename_file(card, old_name, new_name) : 0;
}

void bios_delete(CpuState* cpu) {
    char name[64];
    int card;
    cpu->gpr[R_V0] = card_path_of(cpu->gpr[R_A0], &card, name) ? (uint32_t)card_delete_file(card, name) : 0;
    defer_event(EVENT_CARD_BIOS, 4, 2000);
}

void bios_card_sector(CpuState* cpu, bool write) {
    uint32_t* r = cpu->gpr;
    // Bit 4 of the port number selects the card: 0x00 is card 0, 0x10 is card 1.
    int card = (r[R_A0] >> 4) & 1;
    uint8_t frame[128];
    if (write)
        for (uint32_t i = 0; i < 128; i++)
            frame[i] = (uint8_t)bus_read8(r[R_A2] + i);
    card_sector(card, r[R_A1], frame, write);
    if (!write)
        for (uint32_t i = 0; i < 128; i++)
            bus_write8(r[R_A2] + i, frame[i]);
    defer_event(EVENT_CARD_HW, card_present(card) ? 4 : 0x100, 20000);
    r[R_V0] = 1;
}

void bios_card_info(CpuState* cpu) {
    int card = (cpu->gpr[R_A0] >> 4) & 1;
    defer_event(EVENT_CARD_BIOS, card_present(card) ? 4 : 0x100, 20000);
    cpu->gpr[R_V0] = 1;
}
