#pragma once
#include <cstdint>

#include "core/cpu.h"

// Verify mode compares listed functions run natively with the interpreter
// (verify_internal.h).

// Up to 16 addresses, each compared on its first `limit` calls.
void verify_configure(const uint32_t* addresses, int count, long limit);
// Names each listed address that the module starting now has no recompiled
// function for (all of them when it runs interpreted): nothing to compare.
struct Module;
void verify_check_module(const Module* module, bool interpreted);
