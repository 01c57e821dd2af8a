#pragma once
#include <cstdint>

struct DrawState;
struct GpuVertex;

// Texture replacement: offered the textured quads and rectangles of the
// front ordering-table slots. Until replacements are loaded none matches.
bool replacement_match(const DrawState* state, const GpuVertex vertices[4], uint16_t texpage, uint16_t clut,
                       uint32_t flags);
void replacement_frame();
