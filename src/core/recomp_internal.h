#pragma once
// For the recomp module and its tests only.
#include <cstdint>

// Instructions translated in the valid block that starts at address, 0 when
// there is none.
uint32_t recomp_block_length(uint32_t address);
