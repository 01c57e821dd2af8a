#pragma once
#include <cstdint>

#include "state/state.h"

// Widescreen: the GTE narrows projected X by h_scale; the positions it
// produced are remembered so the GPU can tell 3D primitives from 2D ones.
extern bool widescreen_enabled;
extern bool widescreen_active;
extern float widescreen_aspect;
extern float h_scale;
extern int32_t h_scale_fixed;  // 16.16
extern int32_t frames_since_3d;
extern int32_t seen_3d;
extern int32_t view_distance;  // percent of the game's own, 100..300
extern int32_t field_of_view;  // degrees, 0 = the game's own

void widescreen_set_aspect(float aspect);
void widescreen_note_vertex(int32_t sx, int32_t sy);
bool widescreen_is_projected(int32_t x, int32_t y);
void widescreen_frame();

// The "WIDE" state section.
void widescreen_state_section(StateStream& s);
