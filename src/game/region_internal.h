#pragma once
// For the region module and its tests only.
#include "game/region.h"

// Forget the misses and the boot patch (a new run).
void region_reset();
