#pragma once
#include <cstdint>

#include "core/cpu.h"

// Where a transfer of control into guest code goes: the BIOS tables, a
// native override, a recompiled function of the active module, or the
// interpreter.

using NativeFunction = void (*)(CpuState* cpu);
using OverrideHandler = void (*)(CpuState* cpu, int depth);

struct ModuleFunction {
    uint32_t address;  // KSEG0
    NativeFunction native;
    const char* name;
};

struct ResumeEntry {
    uint32_t address;  // KSEG0
    void (*native)(CpuState* cpu, uint32_t address);
};

struct Module {
    const char* name;
    const ModuleFunction* functions;  // sorted by address
    uint32_t function_count;
    const ResumeEntry* resume;
    uint32_t resume_count;
};

struct NativeOverride {
    const char* module;
    uint32_t address;  // the USA release's KSEG0 address
    OverrideHandler handler;
};

constexpr int MAX_OVERRIDES = 64;
constexpr int OVERRIDE_STACK = 16;

extern bool dispatch_interpreted;       // every guest function runs in the interpreter
extern bool dispatch_allow_recompiled;  // cleared during a comparison run
// Set when the interpreter must look up linking jumps in the active
// module's function table (recompiled mode with a non-empty table).
extern bool dispatch_check_functions;

extern uint8_t override_bitmap[65536];
extern int override_depth;
extern uint32_t override_stack[OVERRIDE_STACK];

inline bool override_bit(uint32_t phys) {
    return (override_bitmap[(phys >> 5) & 0xFFFF] >> ((phys >> 2) & 7)) & 1;
}

// The override table in force (the game's, or one a test installs).
void dispatch_set_overrides(const NativeOverride* table, int count);

// What dispatch calls above core/, installed once at power-on: the BIOS
// vectors, the guest's interrupt handlers (run at each interrupt entry) and
// the running release's address for a USA address (override tables are
// written with the USA release's addresses).
struct DispatchServices {
    NativeFunction bios_a0, bios_b0, bios_c0;
    NativeFunction interrupt;
    uint32_t (*release_address)(uint32_t usa_address);
};
void dispatch_install(const DispatchServices* services);

void activate_module(const Module* module);
const Module* active_module();

OverrideHandler find_override(uint32_t address);
NativeFunction find_function(uint32_t address);
const char* function_name(uint32_t address);

// Pushes the address on the override stack, runs the handler with the new
// depth, pops. Overrides nest at most OVERRIDE_NEST_LIMIT deep; deeper is
// fatal.
constexpr int OVERRIDE_NEST_LIMIT = 48;
void call_override(CpuState* cpu, uint32_t address, OverrideHandler handler);

// Serves a BIOS vector (physical 0xA0, 0xB0 or 0xC0) natively.
void dispatch_bios(CpuState* cpu, uint32_t phys);
// Runs the guest's interrupt handlers.
void dispatch_interrupt(CpuState* cpu);

void dispatch_call(CpuState* cpu, uint32_t address);
// Runs a guest function from native code until it returns. Calls nest at
// most GUEST_CALL_LIMIT deep (each costs host stack); deeper is fatal.
constexpr int GUEST_CALL_LIMIT = 48;
extern int guest_call_depth;
void guest_call(CpuState* cpu, uint32_t address);
void dispatch_resume(CpuState* cpu, uint32_t address);
