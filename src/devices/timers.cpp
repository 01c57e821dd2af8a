#include "devices/timers.h"

#include <cstddef>

#include "core/cpu.h"
#include "core/sched.h"

// Each counter has three registers at 0x10 * counter.
enum : uint32_t {
    TIMER_COUNT = 0x0,
    TIMER_MODE = 0x4,
    TIMER_TARGET = 0x8,
};

enum : uint32_t {
    MODE_SYNC_ENABLE = 1u << 0,
    MODE_SYNC_SHIFT = 1,           // two bits: the synchronisation mode
    MODE_RESET_AT_TARGET = 1u << 3,
    MODE_IRQ_AT_TARGET = 1u << 4,
    MODE_IRQ_AT_WRAP = 1u << 5,    // at 0xFFFF
    MODE_IRQ_REPEAT = 1u << 6,
    MODE_CLOCK_SOURCE = 1u << 8,   // counters 0 and 1
    MODE_CLOCK_DIV8 = 1u << 9,     // counter 2: the system clock / 8
    MODE_NO_IRQ = 1u << 10,        // reads 0 while an interrupt is being signalled
    MODE_REACHED_TARGET = 1u << 11,
    MODE_REACHED_WRAP = 1u << 12,
    MODE_WRITABLE = 0x3FF,
    MODE_IRQ_WHEN = MODE_IRQ_AT_TARGET | MODE_IRQ_AT_WRAP,
    MODE_REACHED = MODE_REACHED_TARGET | MODE_REACHED_WRAP,  // cleared by reading the mode
};

enum : uint32_t { SYNC_PAUSE_IN_BLANK = 0, SYNC_STOP = 3 };

constexpr int64_t COUNTER_WRAP = 0x10000;
constexpr uint32_t COUNTER_MASK = 0xFFFF;

// The record is the "TIMR" section byte for byte.
struct RootCounter {
    uint32_t mode;
    uint32_t target;
    int64_t base;  // tick count at which the count was 0
    uint8_t fired;
    uint8_t pad[7];
};
static_assert(offsetof(RootCounter, base) == 8);
static_assert(offsetof(RootCounter, fired) == 16);
static_assert(sizeof(RootCounter) == 24);

static RootCounter counters[3];
static_assert(sizeof counters == 72);

// The alternate clocks: the dot clock (counter 0, taken as 2/5 of the
// system clock), horizontal blanks (counter 1) and the system clock / 8.
constexpr int64_t CYCLES_PER_LINE = 2146;

static bool alternate_clock(int n, uint32_t mode) {
    return n == 2 ? (mode & MODE_CLOCK_DIV8) : (mode & MODE_CLOCK_SOURCE);
}

static int64_t ticks_from_cycles(int n, uint32_t mode, int64_t c) {
    if (!alternate_clock(n, mode))
        return c;
    return n == 0 ? c * 2 / 5 : n == 1 ? c / CYCLES_PER_LINE : c / 8;
}

static int64_t cycles_from_ticks(int n, uint32_t mode, int64_t t) {
    if (!alternate_clock(n, mode))
        return t;
    return n == 0 ? t * 5 / 2 : n == 1 ? t * CYCLES_PER_LINE : t * 8;
}

static int64_t now() {
    return cpu_current ? cpu_current->cycles : 0;
}

static int64_t period_of(const RootCounter& r) {
    return (r.mode & MODE_RESET_AT_TARGET) && r.target ? (int64_t)r.target + 1 : COUNTER_WRAP;
}

// Counter 2 synchronised in modes 0 and 3 is stopped as far as its
// interrupts go.
static bool sync_stopped(int n, uint32_t mode) {
    if (n != 2 || !(mode & MODE_SYNC_ENABLE))
        return false;
    uint32_t sync = (mode >> MODE_SYNC_SHIFT) & 3;
    return sync == SYNC_PAUSE_IN_BLANK || sync == SYNC_STOP;
}

// Whether the counter has an interrupt to come.
static bool will_interrupt(int n) {
    const RootCounter& r = counters[n];
    return (r.mode & MODE_IRQ_WHEN) && !(r.fired && !(r.mode & MODE_IRQ_REPEAT)) && !sync_stopped(n, r.mode);
}

// The cycle at which the counter's next interrupt is due, counted from now.
static int64_t next_interrupt(int n) {
    const RootCounter& r = counters[n];
    int64_t elapsed = ticks_from_cycles(n, r.mode, now()) - r.base;
    int64_t period = period_of(r);
    int64_t start = elapsed - ((elapsed % period) + period) % period;
    int64_t next;
    if ((r.mode & MODE_IRQ_AT_TARGET) && r.target) {
        next = start + r.target;
        if (next <= elapsed)
            next += period;
    } else {
        next = start + period;
    }
    return cycles_from_ticks(n, r.mode, r.base + next) + 1;
}

static void arm(int n) {
    int slot = SLOT_TIMER0 + n;
    if (!will_interrupt(n)) {
        sched_cancel(slot);
        return;
    }
    sched_at(slot, next_interrupt(n));
}

static void event(int n) {
    RootCounter& r = counters[n];
    uint32_t m = r.mode;
    if (m & MODE_IRQ_AT_TARGET)
        r.mode |= MODE_REACHED_TARGET;
    if ((m & MODE_IRQ_AT_WRAP) && !(m & MODE_RESET_AT_TARGET))
        r.mode |= MODE_REACHED_WRAP;
    if ((m & MODE_IRQ_REPEAT) || !r.fired) {
        irq_raise(IRQ_TIMER0 + n);
        r.fired = 1;
        r.mode &= ~MODE_NO_IRQ;
    }
    if (!(r.mode & MODE_IRQ_WHEN) || !(r.mode & MODE_IRQ_REPEAT)) {
        sched_cancel(SLOT_TIMER0 + n);
        return;
    }
    arm(n);
}

void timers_reset() {
    for (RootCounter& r : counters)
        r = {MODE_NO_IRQ, 0, 0, 0, {}};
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
    case TIMER_COUNT: {
        int64_t elapsed = ticks_from_cycles(n, r.mode, now()) - r.base;
        if (elapsed < 0)
            elapsed = 0;
        return (uint32_t)(elapsed % ((r.mode & MODE_RESET_AT_TARGET) ? period_of(r) : COUNTER_WRAP)) & COUNTER_MASK;
    }
    case TIMER_MODE: {
        uint32_t mode = r.mode;
        r.mode &= ~MODE_REACHED;
        return mode;
    }
    case TIMER_TARGET:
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
    case TIMER_COUNT:
        r.base = ticks_from_cycles(n, r.mode, now()) - (value & COUNTER_MASK);
        break;
    case TIMER_MODE:
        r.mode = (value & MODE_WRITABLE) | MODE_NO_IRQ;
        r.fired = 0;
        r.base = ticks_from_cycles(n, r.mode, now());
        break;
    case TIMER_TARGET:
        r.target = value & COUNTER_MASK;
        break;
    default:
        break;
    }
    arm(n);
}

// Loaded counters are held to the bits their registers keep, their count
// to start no later than now (a count from before power-on reads 0 anyway;
// one further back than the clock reaches restarts at 0), and each slot to
// what arming the counter now would give, unless it is already due sooner.
static void hold_loaded() {
    for (int n = 0; n < 3; n++) {
        RootCounter& r = counters[n];
        r.mode &= MODE_WRITABLE | MODE_NO_IRQ | MODE_REACHED;
        r.target &= COUNTER_MASK;
        r.fired = r.fired != 0;
        int64_t ticks = ticks_from_cycles(n, r.mode, now());
        if (r.base > ticks || r.base < -COUNTER_WRAP)
            r.base = ticks;
        int slot = SLOT_TIMER0 + n;
        if (!will_interrupt(n)) {
            if (sched_pending(slot))
                sched_cancel(slot);
        } else if (!sched_pending(slot) || sched_time(slot) > next_interrupt(n)) {
            arm(n);
        }
    }
}

void timers_state_section(StateStream& s) {
    state_value(s, counters);
    if (s.loading && !s.failed)
        hold_loaded();
}
