#pragma once
#include "devices/gpu.h"

// The hardware renderer's drawing operations at internal resolution; null
// until they exist, and start-up then draws with the software rasteriser.
extern const RendererOps* const hardware_renderer;
