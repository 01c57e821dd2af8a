#pragma once
#include <cstddef>
#include <cstdint>

// The release of the accepted disc: 0 USA, 1 Europe. Set by the disc check.
extern int region;

// Finds a file (or directory) by path: components split at '\' or '/', an
// optional ";1" version suffix, names compared in any case.
bool iso_find_file(const char* path, uint32_t* first_sector, uint32_t* size);

// Copies length bytes of user data (2048 a sector) from consecutive sectors.
bool iso_read(uint32_t first_sector, void* buffer, uint32_t length);

// Turns a cue sheet, a track file or a folder into the path of a cue sheet.
bool find_cue(const char* path, char* cue_path, size_t capacity);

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

bool detect_release(const char* text);
const char* release_boot_name();
const char* release_title();

// The launcher's check of the disc path in Settings, remembered for its
// display. On success a resolved path different from the configured one is
// written into Settings and the loaded snapshot; the result then says that
// config.ini needs saving. The disc is closed again in every case.
struct LauncherDisc {
    int code;
    char message[256];
};
extern LauncherDisc launcher_disc;
bool launcher_disc_check();
