#include "core/pgxp.h"

bool pgxp_active = false;

bool pgxp_lookup(uint32_t, uint32_t, float*, float*, float*) {
    return false;
}
