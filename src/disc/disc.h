#pragma once
#include <cstdint>

constexpr int SECTOR_SIZE = 2352;
constexpr int MAX_TRACK_FILES = 99;
constexpr int MAX_TRACKS = 100;  // track numbers 0..99; 0 is never used

// Closes whatever was open, then reads the cue sheet and opens its track
// files. True when at least one TRACK line was taken.
bool disc_open(const char* cue_path);
void disc_close();

// Copies the 2352 raw bytes of an absolute sector (counted from the first
// sector of the first track file). Outside every file: zeros and false.
bool disc_read_sector(uint32_t sector, uint8_t* out);

int disc_track_count();
uint32_t disc_track_start(int track);  // INDEX 01 sector; 0 out of range
uint32_t disc_sector_count();
