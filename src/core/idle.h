#pragma once
#include <cstdint>

#include "core/cpu.h"

// Poll loops. A short backward loop that only computes in registers and
// reads memory that nothing but a device event changes (I_STAT, a DMA
// channel, a RAM flag an interrupt handler sets) repeats the same
// iteration until the scheduler's next event. Once one iteration has been
// seen to run straight through without such a change, the interpreter jumps
// over the whole iterations up to the instruction that reaches the event's
// check: the instruction count, the cycles and the registers (a countdown
// included) are exactly what spinning would have left.

// Off: every iteration is interpreted (tests compare the two).
extern bool idle_skip;

// Longest loop considered: the backward distance of its branch, in bytes.
constexpr uint32_t IDLE_SPAN_BYTES = 64;
constexpr uint32_t IDLE_TAGS = 1024;

// Short backward branches already judged not to be poll loops, by address
// and instruction word (a changed word is judged afresh).
struct IdleTag {
    uint32_t pc, word;
};
extern IdleTag idle_tags[IDLE_TAGS];

// A taken branch at branch_pc (word) back to target, run by an interpreter
// activation that stops at stop_pc. Called after the branch counted as an
// instruction and as a taken transfer, before its delay slot.
void idle_branch(CpuState* cpu, uint32_t branch_pc, uint32_t word, uint32_t target, uint32_t stop_pc);

inline void idle_check(CpuState* cpu, uint32_t branch_pc, uint32_t word, uint32_t target, uint32_t stop_pc) {
    const IdleTag& tag = idle_tags[(branch_pc >> 2) & (IDLE_TAGS - 1)];
    if (tag.pc != branch_pc || tag.word != word)
        idle_branch(cpu, branch_pc, word, target, stop_pc);
}
