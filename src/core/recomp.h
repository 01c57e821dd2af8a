#pragma once
#include <cstdint>

#include "core/cpu.h"

// The recompiler: guest code in RAM translated into host code in blocks, as
// the fast path of the interpreter. A block runs a straight stretch of
// guest instructions (up to a branch and its delay slot) exactly as the
// interpreter would, and hands back to the interpreter for everything it
// does not do itself: an event check that finds something due, a transfer
// that the dispatch serves, an instruction it does not translate, a
// block whose code was stored over.

// Whether this host has a translator at all (x86-64, Linux or Windows).
extern const bool recomp_supported;
// Translated blocks run; off unless asked (the interpreter alone runs).
extern bool recomp_enabled;

// The interpreter's loop state at an instruction boundary that is not a
// delay slot (next_pc = pc + 4) or, on return, at any boundary.
struct RecompRun {
    uint32_t pc, next_pc;
    uint32_t load_reg, load_val;  // the pending load, 0 / 0 for none
    uint32_t stop_pc;
};

// What the interpreter does after recomp_execute returned.
enum RecompNext {
    RECOMP_WAIT_BRANCH = 0,  // interpret until the next taken transfer
    RECOMP_RETRY = 2,        // interpret the instruction at pc, then try again
};

// Runs blocks from run->pc until the interpreter must take over; run holds
// the state to continue from.
RecompNext recomp_execute(CpuState* cpu, RecompRun* run);

// One flag per RAM word: set while a translated block holds that word's
// instruction. A store to a flagged word drops the blocks of its page.
extern uint8_t recomp_code_map[(2u << 20) / 4];
void recomp_store_hit(uint32_t ram_offset);
inline void recomp_note_store(uint32_t ram_offset) {
    if (recomp_code_map[(ram_offset & ((2u << 20) - 1)) >> 2])
        recomp_store_hit(ram_offset);
}
// RAM bytes changed by a bulk copy (RAM offset, length).
void recomp_invalidate_range(uint32_t ram_offset, uint32_t bytes);
// Drops every block (a state load, an executable load, RAM restored whole).
void recomp_flush(const char* why);

struct RecompStats {
    uint64_t blocks_compiled, flushes, invalidations, entries;
    uint32_t code_bytes, code_capacity, live_blocks;
};
RecompStats recomp_stats();

// Instructions translated in the valid block that starts at address, 0 when
// there is none (tests).
uint32_t recomp_block_length(uint32_t address);
