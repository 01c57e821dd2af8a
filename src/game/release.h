#pragma once
#include <cstddef>
#include <cstdint>

// The two releases of the game this port plays: 0 USA, 1 Europe.

// The release of the accepted disc. Set by the disc check.
extern int region;

// Takes the release whose boot file a SYSTEM.CNF text names.
bool detect_release(const char* text);
const char* release_boot_name();
const char* release_title();

enum DiscCheck {
    DISC_OK = 0,
    DISC_NO_PATH = 1,
    DISC_NO_CUE = 2,
    DISC_UNREADABLE = 3,  // also: not a PlayStation disc
    DISC_OTHER_GAME = 4,
};

// Opens the disc and makes sure it is a supported release; only a supported
// disc is left open.
int disc_check(const char* path, char* cue_path, size_t cue_capacity, char* message, size_t message_capacity);

// The executable the open disc's SYSTEM.CNF boots; false without one.
bool disc_boot_file(char* out, size_t size);
