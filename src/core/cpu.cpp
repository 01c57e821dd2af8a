#include "core/cpu.h"

CpuState* cpu_current = nullptr;
