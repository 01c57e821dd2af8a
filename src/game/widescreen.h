#pragma once
#include <cstdint>

#include "core/cpu.h"
#include "state/state.h"

// Widescreen: the GTE narrows projected X by the horizontal scale; the
// positions it produced are remembered so the GPU can tell 3D primitives
// from 2D ones. The GPU and the renderer ask this module; its state is
// kept here (tests reach it through widescreen_internal.h).

// Whether the picture is set wider than 4:3 at all.
bool widescreen_on();
// Whether the picture is wide now: on, and 3D drawn in the last frames.
bool widescreen_wide_now();
// The presentation aspect when wide (4:3 otherwise).
float widescreen_picture_aspect();
// The horizontal scale of projected X (1 at 4:3).
float widescreen_scale();
// The GPU saw a 3D primitive this frame.
void widescreen_saw_3d();

void widescreen_set_aspect(float aspect);
// The field of view (degrees, 0 = the game's own, at most 100 counts) and
// the view distance (percent of the game's, 100 to 300).
void widescreen_set_view(int32_t fov, int32_t distance);
void widescreen_note_vertex(int32_t sx, int32_t sy);
bool widescreen_is_projected(int32_t x, int32_t y);
void widescreen_frame();

// The "WIDE" state section. Loading refuses a set index other than 0 or 1,
// a count that differs from the set's occupied slots, a set without an
// empty slot (a search would never end) and a flag other than 0 or 1.
void widescreen_state_section(StateStream& s);

// The game's horizontal angle in degrees at horizontal scale k (at 4:3
// about 53, at 16:9 about 67).
double widescreen_game_angle(float k);
// The change of the game's projection distance that widens its view to
// fov degrees at horizontal scale k: 0 when fov is not wider than the
// game's own angle, else negative.
int32_t widescreen_fov_adjustment(float k, int32_t fov);

// Moves the 2D packets of a primitive buffer from start up to end: four-
// point textured polygons and single lines by left (their first vertex left
// of 192) or right, and by dy. Walks only a span in RAM of at most
// SHIFT_SPAN_LIMIT bytes with start <= end, and patches only packets long
// enough to hold the vertex words they name. Stores go through the bus.
constexpr uint32_t SHIFT_SPAN_LIMIT = 0x40000;
void shift_2d_packets(uint32_t start, uint32_t end, int32_t left, int32_t right, int32_t dy);

// Override handlers of the game's functions (the override table's entries
// 14 to 18): the field of view, the three HUD edge patches and the weapon
// kept at the game's own projection distance.
void widescreen_on_field_of_view(CpuState* cpu, int depth);
void widescreen_on_hud_a(CpuState* cpu, int depth);
void widescreen_on_hud_b(CpuState* cpu, int depth);
void widescreen_on_hud_c(CpuState* cpu, int depth);
void widescreen_on_weapon(CpuState* cpu, int depth);
