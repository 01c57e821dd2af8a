#pragma once
// For the log module and its tests only.
#include "app/log.h"

// Forget the counts (tests).
void log_reset_limits();
