#pragma once
#include <cstddef>
#include <cstdint>

// Finds a file (or directory) by path: components split at '\' or '/', an
// optional ";1" version suffix, names compared in any case.
bool iso_find_file(const char* path, uint32_t* first_sector, uint32_t* size);

// Copies length bytes of user data (2048 a sector) from consecutive sectors.
bool iso_read(uint32_t first_sector, void* buffer, uint32_t length);

// Turns a cue sheet, a track file or a folder into the path of a cue sheet.
bool find_cue(const char* path, char* cue_path, size_t capacity);
