#include "core/dispatch.h"

#include <cstring>
#include <initializer_list>

#include "app/log.h"
#include "app/text.h"
#include "core/bus.h"
#include "core/interp.h"
#include "core/recomp.h"
#include "core/verify.h"

bool dispatch_interpreted = true;
bool dispatch_allow_recompiled = true;
bool dispatch_check_functions = false;

uint8_t override_bitmap[65536];
int override_depth;
uint32_t override_stack[OVERRIDE_STACK];

static const NativeOverride* overrides;
static int override_count;
static uint32_t translated[MAX_OVERRIDES];
static const Module* active;
static const DispatchServices* services;

void dispatch_install(const DispatchServices* table) {
    services = table;
}

void dispatch_set_overrides(const NativeOverride* table, int count) {
    overrides = table;
    override_count = count;
}

void activate_module(const Module* module) {
    // Translated code took the old overrides' addresses as ordinary.
    recomp_flush("executable load");
    active = module;
    memset(override_bitmap, 0, sizeof override_bitmap);
    if (override_count > MAX_OVERRIDES)
        fatal_error("too many native overrides");
    for (int i = 0; i < override_count; i++) {
        translated[i] = services && services->release_address ? services->release_address(overrides[i].address)
                                                                  : overrides[i].address;
        if (text_iequal(overrides[i].module, module->name)) {
            uint32_t a = translated[i] & 0x1FFFFFFF;
            override_bitmap[(a >> 5) & 0xFFFF] |= (uint8_t)(1u << ((a >> 2) & 7));
        }
    }
    // What each hooked address holds, so a log shows what was replaced.
    if (log_verbosity >= LOG_DEBUG)
        for (int i = 0; i < override_count; i++)
            if (text_iequal(overrides[i].module, module->name)) {
                uint32_t a = translated[i];
                log_message(LOG_DEBUG, "cpu", "override %d at %08X: %08X %08X %08X %08X", i, a, bus_read32(a),
                            bus_read32(a + 4), bus_read32(a + 8), bus_read32(a + 12));
            }
    dispatch_check_functions = !dispatch_interpreted && module->function_count > 0;
    if (dispatch_interpreted)
        log_message(LOG_INFO | LOG_REPEATS, "cpu", "active module: %s (interpreted from the disc)", module->name);
    else
        log_message(LOG_INFO | LOG_REPEATS, "cpu", "active module: %s (%u functions)", module->name,
                    module->function_count);
    verify_check_module(module, dispatch_interpreted);
}

const Module* active_module() {
    return active;
}

OverrideHandler find_override(uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFF;
    if ((phys & 0x1FE00000) || !override_bit(phys) || !active)
        return nullptr;
    for (int i = 0; i < override_count; i++)
        if ((translated[i] & 0x1FFFFFFF) == phys && text_iequal(overrides[i].module, active->name))
            return overrides[i].handler;
    return nullptr;
}

static const ModuleFunction* lookup(uint32_t address) {
    if (!active || active->function_count == 0)
        return nullptr;
    uint32_t phys = address & 0x1FFFFFFF;
    uint32_t lo = 0, hi = active->function_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t a = active->functions[mid].address - 0x80000000u;
        if (a == phys)
            return &active->functions[mid];
        if (a < phys)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

NativeFunction find_function(uint32_t address) {
    const ModuleFunction* f = lookup(address);
    return f ? f->native : nullptr;
}

const char* function_name(uint32_t address) {
    const ModuleFunction* f = lookup(address);
    return f && f->name && *f->name ? f->name : nullptr;
}

void call_override(CpuState* cpu, uint32_t address, OverrideHandler handler) {
    // Each nested override costs host stack, like a guest call.
    if (override_depth >= OVERRIDE_NEST_LIMIT)
        fatal_error("native overrides nested %d deep (a replaced function that re-enters itself?) calling %08X",
                    override_depth, address);
    if (override_depth < OVERRIDE_STACK)
        override_stack[override_depth] = address;
    int depth = ++override_depth;
    handler(cpu, depth);
    override_depth--;
}

void dispatch_bios(CpuState* cpu, uint32_t phys) {
    if (!services)
        fatal_error("BIOS call %02X before power-on", phys);
    if (phys == 0xA0)
        services->bios_a0(cpu);
    else if (phys == 0xB0)
        services->bios_b0(cpu);
    else
        services->bios_c0(cpu);
}

void dispatch_interrupt(CpuState* cpu) {
    if (services && services->interrupt)
        services->interrupt(cpu);
}

// The shared order: BIOS vector, then override or interpreter (interpreted
// mode), or the module's native function (recompiled mode).
static void dispatch(CpuState* cpu, uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) {
        dispatch_bios(cpu, phys);
        return;
    }
    if (dispatch_interpreted) {
        if (OverrideHandler handler = find_override(address)) {
            call_override(cpu, address, handler);
            return;
        }
        interpret_call(cpu, address);
        return;
    }
    if (NativeFunction native = find_function(address)) {
        native(cpu);
        return;
    }
    log_message(LOG_WARN, "cpu", "call to unknown address %08X (ra=%08X), interpreting", address, cpu->gpr[R_RA]);
    interpret_call(cpu, address);
}

void dispatch_call(CpuState* cpu, uint32_t address) {
    dispatch(cpu, address);
}

void dispatch_jump(CpuState* cpu, uint32_t address) {
    dispatch(cpu, address);
}

int guest_call_depth;

void guest_call(CpuState* cpu, uint32_t address) {
    // Each guest call nests host frames; a guest callback that re-enters
    // itself without end would otherwise overflow the host stack.
    if (guest_call_depth >= GUEST_CALL_LIMIT)
        fatal_error("guest calls nested %d deep (a callback or interrupt handler that re-enters itself?) calling %08X",
                    guest_call_depth, address);
    // Unwinding (ReturnFromException, LoadExec) passes through here too.
    struct Depth {
        Depth() { guest_call_depth++; }
        ~Depth() { guest_call_depth--; }
    } depth;
    uint32_t saved_ra = cpu->gpr[R_RA];
    cpu->gpr[R_RA] = 0xFFFFFFF0;
    dispatch(cpu, address);
    cpu->gpr[R_RA] = saved_ra;
}

void dispatch_resume(CpuState* cpu, uint32_t address) {
    address = (address & 0x1FFFFFFF) | 0x80000000u;
    // Code resumed here is not a function: it runs until something unwinds
    // it (ReturnFromException), so its stop address is one it never reaches.
    if (dispatch_interpreted || !active) {
        interpret(cpu, address, 0xFFFFFFF0);
        return;
    }
    for (uint32_t i = 0; i < active->resume_count; i++)
        if (active->resume[i].address == address && active->resume[i].native) {
            active->resume[i].native(cpu, address);
            return;
        }
    if (NativeFunction native = find_function(address)) {
        native(cpu);
        return;
    }
    log_message(LOG_WARN, "cpu", "resume at %08X: no entry, interpreting", address);
    interpret(cpu, address, 0xFFFFFFF0);
}

void bad_jump_target(CpuState* cpu, uint32_t pc, uint32_t target) {
    cpu->pc = target;
    fatal_error("bad jump-table target %08X at %08X", target, pc);
}

void jump_outside_function(CpuState* cpu, uint32_t target) {
    cpu->pc = target;
    fatal_error("jump to code not covered by recompiled function: %08X", target);
}

void return_mismatch(CpuState* cpu, uint32_t target, uint32_t entered_ra) {
    static int reported;
    if (reported >= 32)
        return;
    reported++;
    log_message(LOG_WARN, "cpu", "return to %08X but entered with ra=%08X (pc~%08X)", target, entered_ra, cpu->pc);
}

