#include "render/replace.h"

bool replacement_match(const DrawState*, const GpuVertex*, uint16_t, uint16_t, uint32_t) {
    return false;
}

void replacement_frame() {}
