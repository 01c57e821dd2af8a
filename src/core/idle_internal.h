#pragma once
// For the idle module and its tests only.
#include "core/idle.h"

// Forgets every judgement and count.
void idle_reset();
// Iterations skipped at the loop closed by the branch at branch_pc.
uint64_t idle_skipped_at(uint32_t branch_pc);
