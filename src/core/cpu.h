#pragma once
#include <cstdint>

// The one guest CPU record. Other modules read pc, ra and cycles from it for
// their log lines, so it is declared here, apart from the interpreter.
struct CpuState {
    uint32_t gpr[32];
    uint32_t hi, lo, pc;
    uint32_t cop0[32];
    int64_t cycles;
    int64_t next_event;
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
};

// Absent (null) until start-up makes the machine's CPU current.
extern CpuState* cpu_current;
