#pragma once
#include "devices/gpu.h"
#include "render/device.h"

// The renderer as the rest of the program sees it: the device opened with
// the hardware renderer installed unless the software rasteriser draws, and
// closed with everything the presenter and the replacements hold.

// Opens the device; false when no device can be had or the window cannot
// be claimed (start-up then tells the user).
bool gpu_init(SDL_Window* window, const RendererInit* init);
void gpu_shutdown();

// The hardware renderer's operation table: primitives drawn at internal
// resolution, transfers mirrored between the host VRAM and the GPU copy.
extern const RendererOps* const hardware_renderer;
