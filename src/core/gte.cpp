#include "core/gte.h"

#include "app/log.h"

// Plain register storage until the coprocessor's arithmetic is built.
uint32_t gte_read_data(CpuState* cpu, int reg) {
    return cpu->gte_data[reg & 31];
}

uint32_t gte_read_ctrl(CpuState* cpu, int reg) {
    return cpu->gte_ctrl[reg & 31];
}

void gte_write_data(CpuState* cpu, int reg, uint32_t value) {
    cpu->gte_data[reg & 31] = value;
}

void gte_write_ctrl(CpuState* cpu, int reg, uint32_t value) {
    cpu->gte_ctrl[reg & 31] = value;
}

void gte_command(CpuState* cpu, uint32_t instruction) {
    log_message(LOG_DEBUG, "gte", "command %02X at %08X not computed", instruction & 0x3F, cpu->pc);
}
