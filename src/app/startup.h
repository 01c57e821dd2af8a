#pragma once
#include <cstdint>

#include "app/host.h"
#include "app/runtime.h"
#include "app/settings.h"

// Precise geometry on when wanted and the hardware renderer draws (switching
// it on clears the tracked copies), else off; logs "precision geometry
// on/off" on the channel. Start-up and the overlay use it.
void apply_precise_geometry(bool wanted, const char* channel);

// Looks at --headless and --save-dir only, before the log is open.
// False when the save folder is longer than the program can hold.
bool startup_prescan(int argc, char** argv);

// The whole start-up; returns the process exit code.
int app_main(int argc, char** argv);
