#pragma once
#include "core/cpu.h"

// RAM as the console's BIOS leaves it, and the BIOS state cleared.
void machine_reset(CpuState* cpu);

// Loads and runs executables until the program ends (returns to the BIOS
// or calls exit); LoadExec chains to the next executable.
void boot(CpuState* cpu, const char* path);

// Executables that are not the game's run without a module (the demo disc,
// all interpreted); otherwise they are a fatal error.
extern bool boot_other_programs;

// Loads an executable from the disc; with run, also runs it to its return.
void load_exec(CpuState* cpu, const char* path, bool run);

// The guest's LoadExec (A0 0x51) and exit (B0 0x38): both leave the
// running program for the boot loop.
[[noreturn]] void bios_load_exec(CpuState* cpu);
[[noreturn]] void bios_exit(CpuState* cpu);

// Runs the guest's interrupt handlers (chains, then the exception hook).
void bios_interrupt_dispatch(CpuState* cpu);

// A deferred event is queued or a file is open.
bool bios_busy();
