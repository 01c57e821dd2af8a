#pragma once
#include <cstdint>

#include "state/state.h"

// The state the native BIOS keeps between calls, in the order the "BIOS"
// state section writes it.
struct BiosEvent {
    uint32_t cls, spec, mode, handler, status;
};

struct BiosDeferred {
    uint32_t cls, spec;
    int64_t due;
};

struct BiosFile {
    uint32_t in_use, card, slot, position, size, mode;
};

struct BiosState {
    BiosEvent events[32];
    uint32_t exception_hook;  // guest address of 12 saved registers, 0 = none
    uint32_t chains[4];       // interrupt chain heads by priority
    uint32_t heap_start, heap_end;
    uint32_t random_seed;
    BiosDeferred deferred[16];
    uint32_t deferred_count;
    BiosFile files[16];
    uint32_t search_card, search_next;
    char search_pattern[64];
    uint32_t program_stack;  // sp the running executable started with
};

extern BiosState bios;

// The 12 registers of a setjmp buffer and of the exception hook's buffer:
// ra, sp, fp, s0-s7, gp.
constexpr int bios_saved_registers[12] = {31, 29, 30, 16, 17, 18, 19, 20, 21, 22, 23, 28};

// Where the kernel keeps its C0 and B0 function tables (GetC0Table and
// GetB0Table return them): 0x20 and 0xC0 words.
constexpr uint32_t BIOS_C0_TABLE = 0x674, BIOS_B0_TABLE = 0x874;

// Logs every BIOS call (--trace-bios).
extern bool bios_trace;

// Reads a zero-terminated guest string of at most max - 1 characters.
void bios_read_string(uint32_t address, char* out, int max);

void bios_state_section(StateStream& s);
