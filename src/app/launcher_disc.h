#pragma once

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
