#pragma once
// For the pgxp module and its tests only.
#include "core/pgxp.h"

// The GTE's screen FIFO copies (0..2), for tests and the GTE.
const PgxpValue& pgxp_gte_entry(int index);
const PgxpValue& pgxp_register(int reg);
