#pragma once
#include "devices/gpu.h"

// The software rasteriser: draws the GPU's primitives straight into vram
// at the console's own resolution.
extern const RendererOps software_renderer;
