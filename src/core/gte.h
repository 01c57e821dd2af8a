#pragma once
#include <cstdint>

#include "core/cpu.h"

// The geometry coprocessor as the interpreter reaches it: register moves
// (MFC2/CFC2 results are delayed by the interpreter like loads) and commands.
uint32_t gte_read_data(CpuState* cpu, int reg);
uint32_t gte_read_ctrl(CpuState* cpu, int reg);
void gte_write_data(CpuState* cpu, int reg, uint32_t value);
void gte_write_ctrl(CpuState* cpu, int reg, uint32_t value);
void gte_command(CpuState* cpu, uint32_t instruction);
