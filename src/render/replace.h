#pragma once
#include "devices/gpu.h"

// Texture replacement: offered the textured quads and rectangles of the
// front ordering-table slots. Until replacements are loaded none matches.
extern const GpuReplacement texture_replacement;
