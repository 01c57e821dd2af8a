#pragma once
#include "devices/gpu.h"

// The hardware renderer's operation table: primitives drawn at internal
// resolution, transfers mirrored between the host VRAM and the GPU copy.
extern const RendererOps* const hardware_renderer;
