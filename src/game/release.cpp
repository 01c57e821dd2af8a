/*
 * Recognises which supported release a disc holds and words the result for the user. disc_check
 * resolves the path to a cue sheet, opens the disc, reads SYSTEM.CNF and lets detect_release set
 * region, which then selects the boot name and title returned here. disc_boot_file reads the same
 * file again from the open disc.
 */
#include "game/release.h"

#include <cstdio>
#include <cstring>

#include "disc/disc.h"
#include "disc/iso.h"

int region = 0;

// Both arrays are indexed by region, so their entries must stay in the same order.
static const char* const boot_names[2] = {"QRUS_417.28", "QRES_552.61"};
static const char* const titles[2] = {"Vantorix (USA) - QRUS-41728", "Vantorix (Europe) - QRES-55261"};

bool detect_release(const char* text) {
    // region keeps its old value when neither name occurs in the text.
    for (int r = 0; r < 2; r++)
        if (strstr(text, boot_names[r])) {
            region = r;
            return true;
        }
    return false;
}

const char* release_boot_name() {
    return boot_names[region ? 1 : 0];
}

const char* release_title() {
    return titles[region ? 1 : 0];
}

// The boot file a SYSTEM.CNF names: after "cdrom:" and its backslashes, up
// to the end of the line or the version suffix.
static void boot_file_of(const char* text, char* out, size_t size) {
    const char* p = strstr(text, "cdrom:");
    if (!p) {
        snprintf(out, size, "?");
        return;
    }
    // A line such as BOOT = cdrom:\QRUS_417.28;1 yields QRUS_417.28.
    p += 6;
    while (*p == '\\')
        p++;
    size_t n = strcspn(p, "\n\r;");
    if (n > 63)
        n = 63;
    snprintf(out, size, "%.*s", (int)n, p);
}

bool disc_boot_file(char* out, size_t size) {
    constexpr uint32_t USER_DATA = 2048;
    uint32_t sector, length;
    // One byte more than the largest accepted file leaves room for the terminator that the string
    // searches need.
    char text[USER_DATA + 1];
    if (!iso_find_file("SYSTEM.CNF", &sector, &length) || length > USER_DATA || !iso_read(sector, text, length))
        return false;
    text[length] = 0;
    boot_file_of(text, out, size);
    return strcmp(out, "?") != 0 && out[0];
}

int disc_check(const char* path, char* cue_path, size_t cue_capacity, char* message, size_t message_capacity) {
    if (!path || !*path) {
        snprintf(message, message_capacity, "No disc image selected.");
        return DISC_NO_PATH;
    }
    if (!find_cue(path, cue_path, cue_capacity)) {
        snprintf(message, message_capacity, "No .cue sheet found for the selected file.");
        return DISC_NO_CUE;
    }
    if (!disc_open(cue_path)) {
        snprintf(message, message_capacity, "Cannot read the disc image (missing track files?).");
        return DISC_UNREADABLE;
    }
    constexpr uint32_t USER_DATA = 2048;
    uint32_t sector, size;
    char text[USER_DATA + 1];
    // The size is tested before the read because text has room for no more than USER_DATA bytes. A
    // failure in any of the three steps ends in DISC_UNREADABLE below, while a readable file
    // naming another program ends in DISC_OTHER_GAME.
    if (iso_find_file("SYSTEM.CNF", &sector, &size) && size <= USER_DATA && iso_read(sector, text, size)) {
        text[size] = 0;
        if (detect_release(text)) {
            snprintf(message, message_capacity, "%s", release_title());
            return DISC_OK;
        }
        char boot[64];
        boot_file_of(text, boot, sizeof boot);
        disc_close();
        snprintf(message, message_capacity,
                 "Unsupported disc (%s). This port needs Vantorix, USA (QRUS-41728) or Europe (QRES-55261).", boot);
        return DISC_OTHER_GAME;
    }
    disc_close();
    snprintf(message, message_capacity, "This is not a PlayStation game disc.");
    return DISC_UNREADABLE;
}
