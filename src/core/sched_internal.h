#pragma once
// For the sched module and its tests only.
#include "core/sched.h"

// The slot's handler, null when none is installed.
SchedHandler sched_handler(int slot);
