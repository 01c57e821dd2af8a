#include "core/cpu.h"

#include <cstring>

CpuState* cpu_current = nullptr;

static CpuState machine_cpu;

CpuState* cpu_create() {
    memset(&machine_cpu, 0, sizeof machine_cpu);
    cpu_current = &machine_cpu;
    return cpu_current;
}
