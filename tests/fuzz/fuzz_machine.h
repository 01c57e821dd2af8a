#pragma once
// A machine for fuzz targets that is powered on once. Powering on clears
// megabytes (RAM, VRAM, sound RAM) and costs more than most inputs do, so a
// target keeps a copy of the machine as it wants every input to find it and
// puts back, after each input, only what its operations can reach: the
// state sections named, and the stretches of RAM it wrote.
#include <cstdint>

#include "core/cpu.h"

// Powers the machine on; the target then sets it up and calls
// fuzz_machine_keep.
CpuState* fuzz_machine_power_on();
// Keeps a copy of every state section as the machine stands now.
void fuzz_machine_keep();

// Marks RAM from offset for size bytes (round the end of RAM) as written
// by the input: fuzz_machine_restore puts it back.
void fuzz_machine_wrote_ram(uint32_t offset, uint32_t size);
// Loads the kept copy of each section named (its four-character tag) and
// of the RAM marked written since the last call.
void fuzz_machine_restore(const char* const* tags, int count);

// Aborts unless every section, RAM included, is as it was kept: shows that
// a target puts back everything its inputs change (MORVEK_FUZZ_CHECK=1).
void fuzz_machine_check();
bool fuzz_machine_checking();
