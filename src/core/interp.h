#pragma once
#include <cstdint>

#include "core/cpu.h"
#include "state/state.h"

// Instructions executed since start-up ("INTP" section).
extern uint64_t interp_instructions;
// Cost of one instruction in sixteenths of a cycle.
extern uint32_t interp_cost;
// Interrupt entries currently running. A handler that enables interrupts
// again before acknowledging its own would be entered again at once; beyond
// IRQ_NEST_LIMIT entries the interrupt waits until an entry has ended.
extern int interp_irq_depth;
constexpr int IRQ_NEST_LIMIT = 8;
// Taken jumps and branches since start-up (not saved).
extern uint64_t interp_taken;
// Incremented by every successful state load.
extern uint32_t interp_load_generation;

// Runs guest code from pc until the next instruction would be stop_pc.
void interpret(CpuState* cpu, uint32_t pc, uint32_t stop_pc);
// Runs a guest function until it returns to the current gpr[31].
void interpret_call(CpuState* cpu, uint32_t address);

void take_interrupt(CpuState* cpu);
// Leaves the innermost interrupt entry: a non-local return through the
// native frames in between, which hold nothing that needs releasing.
[[noreturn]] void ReturnFromException();
// Forget every interrupt entry (the boot loop starts afresh).
void interp_reset_interrupts();

void interp_state_section(StateStream& s);
