/*
 * Checks recompiled functions against the interpreter. For a chosen address, verify_call runs the
 * same call twice from one starting state, first interpreted and then native, and logs where
 * registers, RAM or scratchpad end up different. The native run comes last, so its results are
 * what the program continues with. The address list, call counts and snapshot buffers sit in one
 * static record, filled by verify_configure before calls can match.
 */
#include "core/verify.h"

#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/recomp.h"
#include "core/dispatch.h"
#include "core/interp.h"

static struct {
    uint32_t addresses[16];
    int calls[16];
    int count;
    long limit = 8;
    bool running;
    uint8_t* before;
    uint8_t* after;
} verify;

void verify_configure(const uint32_t* addresses, int count, long limit) {
    // Holds the count to the 16 entries of the arrays: 20 becomes 16, -3 becomes 0.
    verify.count = count < 0 ? 0 : count > 16 ? 16 : count;
    for (int i = 0; i < verify.count; i++)
        verify.addresses[i] = addresses[i];
    memset(verify.calls, 0, sizeof verify.calls);
    verify.limit = limit;
}

void verify_check_module(const Module* module, bool interpreted) {
    for (int i = 0; i < verify.count; i++) {
        uint32_t address = verify.addresses[i];
        bool compiled = false;
        // The mask drops the top three address bits, so 80010000 and 00010000 count as the same
        // function. With `interpreted` set the loop never runs and each address gets the warning.
        for (uint32_t f = 0; f < module->function_count && !interpreted; f++)
            compiled |= (module->functions[f].address & 0x1FFFFFFF) == (address & 0x1FFFFFFF);
        if (!compiled)
            log_message(LOG_WARN, "verify", "no recompiled function at %08X in %s: nothing to verify", address,
                        module->name);
    }
}

static void copy_memory_out(uint8_t* buffer) {
    memcpy(buffer, bus_ram, RAM_SIZE);
    memcpy(buffer + RAM_SIZE, bus_scratch, SCRATCH_SIZE);
}

static void copy_memory_in(const uint8_t* buffer) {
    // The copy below writes bus_ram directly, so the whole RAM range is invalidated here.
    recomp_invalidate_range(0, RAM_SIZE);
    memcpy(bus_ram, buffer, RAM_SIZE);
    memcpy(bus_scratch, buffer + RAM_SIZE, SCRATCH_SIZE);
}

static const char* const reg_names[32] = {
    "zr", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

// Returns 1 when the function has already run here, and 0 when nothing ran and the call is still
// the caller's to make.
int verify_call(CpuState* cpu, uint32_t address, void (*native_fn)(CpuState*)) {
    int index = -1;
    for (int i = 0; i < verify.count; i++)
        if (verify.addresses[i] == address)
            index = i;
    // `running` keeps calls made inside a comparison from starting another, which would overwrite
    // the shared buffers. With a limit of 8, the ninth call returns 0.
    if (verify.running || index < 0 || verify.calls[index] >= verify.limit)
        return 0;
    int call = ++verify.calls[index];
    verify.running = true;
    if (!verify.before) {
        verify.before = static_cast<uint8_t*>(malloc(RAM_SIZE + SCRATCH_SIZE));
        verify.after = static_cast<uint8_t*>(malloc(RAM_SIZE + SCRATCH_SIZE));
        if (!verify.before || !verify.after)
            fatal_error("verify: out of memory");
    }
    CpuState saved = *cpu;
    copy_memory_out(verify.before);

    // Pushes the next event check out so that already scheduled work does not interrupt one run
    // and not the other.
    cpu->next_event = INT64_MAX;
    dispatch_allow_recompiled = false;
    interpret(cpu, address, cpu->gpr[R_RA]);
    dispatch_allow_recompiled = true;
    CpuState interp = *cpu;
    copy_memory_out(verify.after);

    *cpu = saved;
    copy_memory_in(verify.before);
    cpu->next_event = INT64_MAX;
    native_fn(cpu);
    cpu->next_event = saved.next_event;

    int differences = 0, memory = 0;
    // Starts at 1 because register zero is hardwired in MIPS.
    for (int r = 1; r < 32; r++)
        if (interp.gpr[r] != cpu->gpr[r]) {
            differences++;
            log_message(LOG_WARN, "verify", "%08X: %s interp=%08X recomp=%08X", address, reg_names[r], interp.gpr[r],
                        cpu->gpr[r]);
        }
    if (interp.hi != cpu->hi || interp.lo != cpu->lo) {
        differences++;
        log_message(LOG_WARN, "verify", "%08X: hi/lo interp=%08X/%08X recomp=%08X/%08X", address, interp.hi, interp.lo,
                    cpu->hi, cpu->lo);
    }
    for (size_t i = 0; i < RAM_SIZE + SCRATCH_SIZE; i++) {
        uint8_t now = i < RAM_SIZE ? bus_ram[i] : bus_scratch[i - RAM_SIZE];
        if (verify.after[i] == now)
            continue;
        // Logs the first 16 differing bytes but counts them all: 20 give 16 lines and a total of
        // 20.
        if (memory < 16) {
            if (i < RAM_SIZE)
                log_message(LOG_WARN, "verify", "%08X: RAM[%06zX] interp=%02X recomp=%02X", address, i,
                            verify.after[i], now);
            else
                log_message(LOG_WARN, "verify", "%08X: SPAD[%03zX] interp=%02X recomp=%02X", address, i - RAM_SIZE,
                            verify.after[i], now);
        }
        memory++;
    }
    differences += memory;
    const char* name = function_name(address);
    if (differences)
        log_message(LOG_ERROR, "verify", "%08X (%s) call #%d: %d differences (%d memory bytes)", address,
                    name ? name : "?", call, differences, memory);
    else
        log_message(LOG_INFO, "verify", "%08X (%s) call #%d: identical", address, name ? name : "?", call);
    verify.running = false;
    return 1;
}
