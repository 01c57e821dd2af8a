#pragma once
// The interpreter's instructions that the recompiler's generated code calls
// instead of doing them itself, so that both run the same code.
#include <cstdint>

#include "core/cpu.h"

void interp_syscall(CpuState* cpu);
uint32_t interp_read_cop0(CpuState* cpu, int reg);
void interp_write_cop0(CpuState* cpu, int reg, uint32_t value);
void interp_rfe(CpuState* cpu);
void interp_div(CpuState* cpu, uint32_t vs, uint32_t vt);
void interp_divu(CpuState* cpu, uint32_t vs, uint32_t vt);
// A COP2 register move (not a command): the value an MFC2 or CFC2 leaves
// pending, 0 for the others.
uint32_t interp_cop2(CpuState* cpu, uint32_t instr, uint32_t vt);
void interp_lwc2(CpuState* cpu, uint32_t instr, uint32_t address);
void interp_swc2(CpuState* cpu, uint32_t instr, uint32_t address);
