#include "render/replace.h"

static bool replacement_match(const DrawState*, const GpuVertex*, uint16_t, uint16_t, uint32_t) {
    return false;
}

static void replacement_frame() {}

const GpuReplacement texture_replacement = {replacement_match, replacement_frame};
