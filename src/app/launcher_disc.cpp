#include "app/launcher_disc.h"

#include <cstdio>
#include <cstring>

#include "app/settings.h"
#include "disc/disc.h"
#include "game/release.h"

LauncherDisc launcher_disc;

bool launcher_disc_check() {
    char cue[1024];
    launcher_disc.code = disc_check(g_settings.disc, cue, sizeof cue, launcher_disc.message,
                                    sizeof launcher_disc.message);
    bool changed = false;
    if (launcher_disc.code == DISC_OK &&
        (strcmp(cue, g_settings.disc) != 0 || strcmp(cue, g_settings_loaded.disc) != 0)) {
        snprintf(g_settings.disc, sizeof g_settings.disc, "%s", cue);
        snprintf(g_settings_loaded.disc, sizeof g_settings_loaded.disc, "%s", cue);
        changed = true;
    }
    disc_close();
    return changed;
}
