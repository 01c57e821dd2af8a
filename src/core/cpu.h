#pragma once
#include <cstddef>
#include <cstdint>

// The one guest CPU record. Saved byte for byte as the start of the "CPU "
// state section, so its layout is a file format.
struct CpuState {
    uint32_t gpr[32];
    uint32_t hi, lo, pc;
    uint32_t cop0[32];
    uint32_t pad0;
    int64_t cycles;
    int64_t next_event;
    uint32_t pad1;
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t pad2;
};
static_assert(offsetof(CpuState, cop0) == 140);
static_assert(offsetof(CpuState, cycles) == 272);
static_assert(offsetof(CpuState, next_event) == 280);
static_assert(offsetof(CpuState, gte_data) == 292);
static_assert(offsetof(CpuState, gte_ctrl) == 420);
static_assert(sizeof(CpuState) == 552);

enum Cop0 { COP0_SR = 12, COP0_CAUSE = 13, COP0_EPC = 14, COP0_PRID = 15 };
enum Reg { R_ZERO = 0, R_V0 = 2, R_V1 = 3, R_A0 = 4, R_A1, R_A2, R_A3, R_T1 = 9, R_GP = 28, R_SP, R_FP, R_RA };

// Absent (null) until start-up makes the machine's CPU current.
extern CpuState* cpu_current;

// The machine's CPU record, zeroed, made current.
CpuState* cpu_create();
