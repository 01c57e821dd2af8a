// libFuzzer target: any bytes as a guest's printf format (in RAM, with the
// terminator added), its arguments taken from registers and the stack and
// some of them pointing at strings in RAM.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "bios/console.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "state/machine.h"

static CpuState* cpu;
constexpr uint32_t FORMAT_AT = 0x80010000;
constexpr uint32_t STRING_AT = 0x80020000;
constexpr uint32_t STACK_AT = 0x801FFF00;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_verbosity = -1;
    cpu = cpu_create();
    machine_power_on(cpu);
    const char text[] = "a string argument";
    for (uint32_t i = 0; i < sizeof text; i++)
        bus_write8(STRING_AT + i, (uint8_t)text[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A format may run to the end of RAM: the last one's tail is cleared.
    static size_t last_size;
    for (size_t i = 0; i < last_size + 1; i++)
        bus_write8(FORMAT_AT + (uint32_t)i, 0);
    size_t n = size < 0x10000 ? size : 0x10000;
    for (size_t i = 0; i < n; i++)
        bus_write8(FORMAT_AT + (uint32_t)i, data[i]);
    last_size = n;
    cpu->gpr[R_A0] = FORMAT_AT;
    cpu->gpr[R_A1] = STRING_AT;
    cpu->gpr[R_A2] = 0xFFFFFFFF;
    cpu->gpr[R_A3] = 0x80000000;
    cpu->gpr[R_SP] = STACK_AT;
    for (uint32_t k = 0; k < 64; k++)
        bus_write32(STACK_AT + 4 * k, k % 3 == 0 ? STRING_AT + k : k * 0x9E3779B9u);
    console_printf(cpu);
    console_flush();
    return 0;
}
