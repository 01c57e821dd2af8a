#pragma once
// For the gpu module and its tests only.
#include "devices/gpu.h"

const DrawState* gpu_draw_state();
