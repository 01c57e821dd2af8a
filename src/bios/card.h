#pragma once
#include <cstddef>
#include <cstdint>

// The two memory cards: 128 KiB images in the console's format, each backed
// by "<folder>/memcard<n>.mcr" and written back after every change.
constexpr uint32_t CARD_SIZE = 128 * 1024;
constexpr uint32_t CARD_BLOCK = 8192;
constexpr int CARD_SLOTS = 15;
// Backups of a card file that was not a card, or longer than one, are kept
// under this many names ("memcard0.mcr.bad", "memcard0.mcr.bad1" ...).
constexpr int CARD_BACKUPS = 100;

// The folder of the card files (the per-user folder); set at start-up.
void card_set_folder(const char* folder);

void card_ensure_loaded(int card);
void card_load(int card);
// Writes the image when it changed; false when it could not be written.
bool card_save(int card);
bool card_present(int card);
void card_init_all();

int card_find_file(int card, const char* name, uint32_t* size);
uint32_t card_file_size(int card, int slot);
bool card_entry(int card, int slot, char name_out[21], uint32_t* size_out);
bool card_name_matches(const char* pattern, const char* name);

// Moves bytes between a host buffer and a file, following its block links;
// returns how many moved (fewer where the chain ends or is damaged).
uint32_t card_file_io(int card, int first_slot, uint32_t offset, uint8_t* buffer, uint32_t length, bool write);

int card_create_file(int card, const char* name, int blocks);
int card_delete_file(int card, const char* name);
int card_rename_file(int card, const char* old_name, const char* new_name);
int card_format(int card);

// A 128-byte frame of the image (0..1023); beyond that a read gives zeros.
void card_sector(int card, uint32_t sector, uint8_t* buffer, bool write);
