#pragma once
#include "core/cpu.h"

// The C-library functions of the A0 table, on guest memory. Every walk is
// bounded (by its own limit, else by the size of RAM) and every access
// goes through the bus, so no guest argument reaches outside guest memory.
// Each takes its arguments from a0..a2 and leaves its result in v0.
void libc_call(CpuState* cpu, int function);

// The heap (InitHeap, malloc, free), shared with B0 0x00/0x01.
uint32_t heap_malloc(uint32_t size);
void heap_free(uint32_t address);
void heap_init(uint32_t start, uint32_t size);
