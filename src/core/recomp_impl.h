#pragma once
// Between the block cache (recomp.cpp) and the host code generator
// (recomp_x64.cpp); nothing else includes this.
#include <cstddef>
#include <cstdint>

#include "core/cpu.h"

// Instructions in one block at most: a block then spans two pages at most.
constexpr uint32_t RECOMP_MAX_INSTRUCTIONS = 64;

struct RecompBlock {
    uint32_t vaddr;       // the guest address the block starts at (its segment matters)
    uint32_t count;       // instructions translated, 0 for "interpret this one"
    const uint8_t* code;   // host entry with a load pending from before
    const uint8_t* clean;  // host entry with none
    uint32_t offset;       // RAM offset of the first instruction
    uint8_t valid;         // cleared when its code was stored over
    uint8_t pad[3];
};
static_assert(offsetof(RecompBlock, vaddr) == 0 && offsetof(RecompBlock, code) == 8 &&
              offsetof(RecompBlock, clean) == 16);

// The state generated code shares with the loop that enters it.
struct RecompCtx {
    uint32_t pc, next_pc;     // where the interpreter continues after an exit
    uint32_t load_reg, load_val;
    uint32_t stop_pc, reason;
    uint32_t s0, s1;          // source values read before a pending load lands
    uint32_t addr, pad;       // a load or store address kept across a call
    RecompBlock** table;      // by RAM word
    uint8_t* code_map;
    CpuState* cpu;
    uint8_t* ram;
};
static_assert(offsetof(RecompCtx, load_reg) == 8 && offsetof(RecompCtx, table) == 40 &&
              offsetof(RecompCtx, ram) == 64);

enum RecompReason : uint32_t {
    RECOMP_EXIT_LOOKUP = 1,  // continue at pc: find or translate its block
    RECOMP_EXIT_STOP = 2,    // the stop address lies in the block
    RECOMP_EXIT_INTERP = 3,  // the interpreter runs the instruction at pc
};

extern RecompCtx recomp_ctx;

// Host code generation. False from init when the host has none.
bool recomp_host_init();
// Forgets all generated blocks (the entry and dispatch code stay).
void recomp_host_reset();
// Translates the block at b->vaddr from RAM; sets b->count and b->code.
// False when the buffer is full.
bool recomp_host_translate(RecompBlock* b);
// Runs generated code from `code` until it exits; returns the reason.
uint32_t recomp_host_enter(const uint8_t* code);
uint32_t recomp_host_used();
uint32_t recomp_host_capacity();

// Called by generated code.
void recomp_block_store_hit(uint32_t ram_offset);
