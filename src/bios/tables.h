#pragma once
#include <cstdint>

#include "core/cpu.h"

// One call to the BIOS vector 0xA0, 0xB0 or 0xC0: the function number is
// the low byte of t1, the result goes to v0. Each vector is a table of
// {number, name, handler} rows; --trace-bios prints the names.
void bios_a0(CpuState* cpu);
void bios_b0(CpuState* cpu);
void bios_c0(CpuState* cpu);
