#pragma once
// For the verify module and its tests only.
#include "core/verify.h"

// Verify mode: a listed function runs in the interpreter and then natively
// from the same machine state, and every register and memory byte that
// differs is logged. Returns 1 when the call was compared (the native run's
// results stand), 0 when the address is not listed or its limit is reached.
int verify_call(CpuState* cpu, uint32_t address, void (*native_fn)(CpuState*));
