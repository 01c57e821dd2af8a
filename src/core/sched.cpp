#include "core/sched.h"
#include "core/sched_internal.h"

#include <cstdio>

#include "app/log.h"
#include "core/interp.h"

struct Slot {
    int64_t time;
    SchedHandler handler;
    uint8_t armed;
    int64_t keep_period;  // 0, or the longest a kept slot may be due ahead
};

uint32_t sched_checks;

// The controller's eleven lines (bits 0 to 10 of I_STAT and I_MASK).
constexpr uint32_t IRQ_LINES = 0x7FF;

static struct {
    Slot slots[SCHED_SLOTS];
    uint32_t stat;
    uint32_t mask;
} sched;

// Anything that may make work due earlier pulls the CPU's next check in.
static void check_soon() {
    if (cpu_current)
        cpu_current->next_event = cpu_current->cycles;
}

void sched_reset() {
    for (Slot& s : sched.slots)
        s = {};
}

void sched_set_handler(int slot, SchedHandler handler) {
    sched.slots[slot].handler = handler;
}

SchedHandler sched_handler(int slot) {
    return sched.slots[slot].handler;
}

static const char* slot_names[SCHED_SLOTS];

void sched_name_slot(int slot, const char* name) {
    slot_names[slot] = name;
}

const char* sched_slot_name(int slot) {
    static char unnamed[SCHED_SLOTS][12];
    if (slot_names[slot])
        return slot_names[slot];
    snprintf(unnamed[slot], sizeof unnamed[slot], "slot %d", slot);
    return unnamed[slot];
}

void sched_keep_armed(int slot, int64_t period) {
    sched.slots[slot].keep_period = period;
}

void sched_at(int slot, int64_t time) {
    sched.slots[slot].time = time;
    sched.slots[slot].armed = 1;
    if (cpu_current && time < cpu_current->next_event)
        cpu_current->next_event = time;
}

void sched_in(int slot, int64_t delta) {
    sched_at(slot, cpu_current->cycles + delta);
}

void sched_cancel(int slot) {
    sched.slots[slot].armed = 0;
}

bool sched_pending(int slot) {
    return sched.slots[slot].armed != 0;
}

int64_t sched_time(int slot) {
    return sched.slots[slot].time;
}

int64_t sched_next_time() {
    int64_t next = SCHED_NEVER;
    for (const Slot& s : sched.slots)
        if (s.armed && s.time < next)
            next = s.time;
    return next;
}

void sched_run_due(int64_t now) {
    for (;;) {
        int due = -1;
        for (int i = 0; i < SCHED_SLOTS; i++)
            if (sched.slots[i].armed && sched.slots[i].time <= now &&
                (due < 0 || sched.slots[i].time < sched.slots[due].time))
                due = i;
        if (due < 0)
            return;
        Slot& s = sched.slots[due];
        s.armed = 0;
        if (s.handler)
            s.handler(s.time, now - s.time);
    }
}

void irq_raise(int line) {
    sched.stat |= 1u << (line & 31);
    check_soon();
}

uint32_t irq_stat() {
    return sched.stat;
}

uint32_t irq_mask() {
    return sched.mask;
}

bool irq_pending() {
    return (sched.stat & sched.mask & IRQ_LINES) != 0;
}

void irq_clear() {
    sched.stat = 0;
    sched.mask = 0;
}

uint32_t irq_read(uint32_t address) {
    switch (address) {
    case 0x1F801070:
        return sched.stat;
    case 0x1F801074:
        return sched.mask;
    default:
        return 0;
    }
}

void irq_write(uint32_t address, uint32_t value, int width) {
    if (address == 0x1F801070) {
        uint32_t old = sched.stat;
        sched.stat &= value;
        if (log_verbosity >= LOG_DEBUG)
            log_message(LOG_DEBUG, "irq", "I_STAT &= %03X (was %03X)", value & (width == 1 ? 0xFF : IRQ_LINES), old);
        check_soon();
    } else if (address == 0x1F801074) {
        sched.mask = value & (width == 1 ? 0xFF : IRQ_LINES);
        log_message(LOG_DEBUG, "irq", "I_MASK = %03X", sched.mask);
        check_soon();
    }
}

static void (*host_check)();
static int64_t host_check_at;

void sched_set_host_check(void (*check)()) {
    host_check = check;
    host_check_at = 0;
}

void cpu_check_events(CpuState* cpu) {
    sched_checks++;
    int64_t now = cpu->cycles;
    // The host hears a closed window or a termination signal even when no
    // frame comes (a state file that left the frame event unarmed): its
    // check is due at least every HOST_CHECK_CYCLES, also after a load
    // took the cycle count back.
    if (host_check && (now >= host_check_at || host_check_at - now > HOST_CHECK_CYCLES)) {
        host_check_at = now > SCHED_NEVER - HOST_CHECK_CYCLES ? SCHED_NEVER : now + HOST_CHECK_CYCLES;
        host_check();
    }
    sched_run_due(now);
    cpu->next_event = sched_next_time();
    if (host_check && host_check_at < cpu->next_event)
        cpu->next_event = host_check_at;
    uint32_t sr = cpu->cop0[COP0_SR];
    if (!irq_pending() || (sr & 0x401) != 0x401)
        return;
    if (interp_irq_depth < IRQ_NEST_LIMIT) {
        take_interrupt(cpu);
        return;
    }
    static bool reported;
    if (!reported) {
        reported = true;
        log_message(LOG_WARN, "irq", "interrupts nested %d deep (a handler enabled them before acknowledging); "
                    "the next waits until one returns (pc~%08X)", interp_irq_depth, cpu->pc);
    }
}

// A loaded clock that no running machine reaches is a damaged file; the
// slots are held to times the running clock reaches, and the lines to the
// eleven the controller has.
static void hold_loaded(StateStream& s, CpuState* cpu) {
    state_require(s, cpu->cycles >= 0 && cpu->cycles <= SCHED_CYCLE_LIMIT);
    if (s.failed)
        return;
    int64_t now = cpu->cycles;
    for (Slot& slot : sched.slots) {
        slot.armed = slot.armed != 0;
        // A kept slot runs once per period: one due further back would run
        // many times at once to catch up.
        if (slot.keep_period && (!slot.armed || slot.time > now + slot.keep_period)) {
            slot.time = now + slot.keep_period;
            slot.armed = 1;
        } else if (slot.keep_period && slot.time < now - slot.keep_period) {
            slot.time = now;
        }
        if (!slot.armed)
            continue;
        if (slot.time < now - SCHED_LATE_LIMIT)
            slot.time = now;
        else if (slot.time > now + SCHED_AHEAD_LIMIT)
            slot.time = now + SCHED_AHEAD_LIMIT;
    }
    sched.stat &= IRQ_LINES;
    sched.mask &= IRQ_LINES;
}

void cpu_state_section(StateStream& s, CpuState* cpu) {
    state_bytes(s, cpu, sizeof *cpu);
    for (Slot& slot : sched.slots) {
        state_value(s, slot.time);
        state_value(s, slot.armed);
    }
    state_value(s, sched.stat);
    state_value(s, sched.mask);
    if (s.loading && !s.failed)
        hold_loaded(s, cpu);
}
