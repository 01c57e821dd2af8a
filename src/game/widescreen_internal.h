#pragma once
#include <cstdint>

#include "game/widescreen.h"

// The widescreen state itself, for the module and its tests only.
extern bool widescreen_enabled;
extern bool widescreen_active;
extern float widescreen_aspect;
extern float h_scale;
extern int32_t h_scale_fixed;  // 16.16
extern int32_t frames_since_3d;
extern int32_t seen_3d;
extern int32_t view_distance;  // percent of the game's own, 100..300
extern int32_t field_of_view;  // degrees, 0 = the game's own
