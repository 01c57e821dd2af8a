#include "devices/timers.h"

#include "core/cpu.h"
#include "core/sched.h"

struct RootCounter {
    uint32_t mode;
    uint32_t target;
    int64_t base;  // tick count at which the count was 0
    uint8_t fired;
};

static RootCounter counters[3];

static bool alternate_clock(int n, uint32_t mode) {
    return n == 2 ? (mode & 0x200) : (mode & 0x100);
}

static int64_t ticks_from_cycles(int n, uint32_t mode, int64_t c) {
    if (!alternate_clock(n, mode))
        return c;
    return n == 0 ? c * 2 / 5 : n == 1 ? c / 2146 : c / 8;
}

static int64_t cycles_from_ticks(int n, uint32_t mode, int64_t t) {
    if (!alternate_clock(n, mode))
        return t;
    return n == 0 ? t * 5 / 2 : n == 1 ? t * 2146 : t * 8;
}

static int64_t now() {
    return cpu_current ? cpu_current->cycles : 0;
}

static int64_t period_of(const RootCounter& r) {
    return (r.mode & 0x8) && r.target ? (int64_t)r.target + 1 : 0x10000;
}

// Counter 2 synchronised in modes 0 and 3 is stopped as far as its
// interrupts go.
static bool sync_stopped(int n, uint32_t mode) {
    if (n != 2 || !(mode & 1))
        return false;
    uint32_t sync = (mode >> 1) & 3;
    return sync == 0 || sync == 3;
}

static void arm(int n) {
    RootCounter& r = counters[n];
    int slot = SLOT_TIMER0 + n;
    if (!(r.mode & 0x30) || (r.fired && !(r.mode & 0x40)) || sync_stopped(n, r.mode)) {
        sched_cancel(slot);
        return;
    }
    int64_t elapsed = ticks_from_cycles(n, r.mode, now()) - r.base;
    int64_t period = period_of(r);
    int64_t start = elapsed - ((elapsed % period) + period) % period;
    int64_t next;
    if ((r.mode & 0x10) && r.target) {
        next = start + r.target;
        if (next <= elapsed)
            next += period;
    } else {
        next = start + period;
    }
    sched_at(slot, cycles_from_ticks(n, r.mode, r.base + next) + 1);
}

static void event(int n) {
    RootCounter& r = counters[n];
    uint32_t m = r.mode;
    if (m & 0x10)
        r.mode |= 0x800;
    if ((m & 0x20) && !(m & 0x8))
        r.mode |= 0x1000;
    if ((m & 0x40) || !r.fired) {
        irq_raise(IRQ_TIMER0 + n);
        r.fired = 1;
        r.mode &= ~0x400u;
    }
    if (!(r.mode & 0x30) || !(r.mode & 0x40)) {
        sched_cancel(SLOT_TIMER0 + n);
        return;
    }
    arm(n);
}

void timers_reset() {
    for (RootCounter& r : counters)
        r = {0x400, 0, 0, 0};
    sched_set_handler(SLOT_TIMER0, [](int64_t, int64_t) { event(0); });
    sched_set_handler(SLOT_TIMER1, [](int64_t, int64_t) { event(1); });
    sched_set_handler(SLOT_TIMER2, [](int64_t, int64_t) { event(2); });
}

uint32_t timer_read(uint32_t address, int) {
    int n = (int)((address >> 4) & 3);
    if (n == 3)
        return 0;
    RootCounter& r = counters[n];
    switch (address & 0xF) {
    case 0x0: {
        int64_t elapsed = ticks_from_cycles(n, r.mode, now()) - r.base;
        if (elapsed < 0)
            elapsed = 0;
        return (uint32_t)(elapsed % ((r.mode & 0x8) ? period_of(r) : 0x10000)) & 0xFFFF;
    }
    case 0x4: {
        uint32_t mode = r.mode;
        r.mode &= ~0x1800u;
        return mode;
    }
    case 0x8:
        return r.target;
    default:
        return 0;
    }
}

void timer_write(uint32_t address, uint32_t value, int) {
    int n = (int)((address >> 4) & 3);
    if (n == 3)
        return;
    RootCounter& r = counters[n];
    switch (address & 0xF) {
    case 0x0:
        r.base = ticks_from_cycles(n, r.mode, now()) - (value & 0xFFFF);
        break;
    case 0x4:
        r.mode = (value & 0x3FF) | 0x400;
        r.fired = 0;
        r.base = ticks_from_cycles(n, r.mode, now());
        break;
    case 0x8:
        r.target = value & 0xFFFF;
        break;
    default:
        break;
    }
    arm(n);
}

void timers_state_section(StateStream& s) {
    for (RootCounter& r : counters) {
        uint8_t pad[7] = {};
        state_value(s, r.mode);
        state_value(s, r.target);
        state_value(s, r.base);
        state_value(s, r.fired);
        state_bytes(s, pad, sizeof pad);
    }
}
