#include "bios/tables.h"

#include "app/log.h"
#include "bios/bios.h"
#include "bios/boot.h"

static void trace(const char* table, CpuState* cpu, int fn) {
    log_message(LOG_INFO, "bios", "%s:%02X(%08X,%08X,%08X) ra=%08X", table, fn, cpu->gpr[R_A0], cpu->gpr[R_A1],
                cpu->gpr[R_A2], cpu->gpr[R_RA]);
}

static void unimplemented(const char* table, CpuState* cpu, int fn) {
    log_message(LOG_WARN, "bios", "unimplemented %s:%02X (a0=%08X a1=%08X) ra=%08X", table, fn, cpu->gpr[R_A0],
                cpu->gpr[R_A1], cpu->gpr[R_RA]);
    cpu->gpr[R_V0] = 0;
}

void bios_a0(CpuState* cpu) {
    int fn = cpu->gpr[R_T1] & 0xFF;
    if (bios_trace)
        trace("A0", cpu, fn);
    switch (fn) {
    case 0x51:
        bios_load_exec(cpu);
    default:
        unimplemented("A0", cpu, fn);
    }
}

void bios_b0(CpuState* cpu) {
    int fn = cpu->gpr[R_T1] & 0xFF;
    if (bios_trace && fn != 0x0B && fn != 0x17)
        trace("B0", cpu, fn);
    switch (fn) {
    case 0x38:
        bios_exit(cpu);
    default:
        unimplemented("B0", cpu, fn);
    }
}

void bios_c0(CpuState* cpu) {
    int fn = cpu->gpr[R_T1] & 0xFF;
    if (bios_trace)
        trace("C0", cpu, fn);
    unimplemented("C0", cpu, fn);
}
