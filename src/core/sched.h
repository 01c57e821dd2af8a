#pragma once
#include <cstdint>

#include "core/cpu.h"
#include "state/state.h"

constexpr int SCHED_SLOTS = 13;
constexpr int64_t SCHED_NEVER = INT64_MAX;

// What a loaded state may hold, as a running machine could have reached it:
// the cycle count within centuries of power-on (so that nothing adding to it
// or to a time overflows), and every armed slot due no later than this
// ahead of it nor earlier than this behind it. Owners hold their own slots
// closer where they know how far ahead they arm them.
constexpr int64_t SCHED_CYCLE_LIMIT = int64_t(1) << 53;
constexpr int64_t SCHED_AHEAD_LIMIT = int64_t(1) << 31;
constexpr int64_t SCHED_LATE_LIMIT = int64_t(1) << 26;

enum SchedSlot {
    SLOT_FRAME = 0,
    SLOT_TIMER0 = 2,
    SLOT_TIMER1 = 3,
    SLOT_TIMER2 = 4,
    SLOT_CD_IRQ = 5,
    SLOT_CD_SECTOR = 6,
    SLOT_SPU = 7,
    SLOT_DMA = 8,
    SLOT_SIO = 9,
    SLOT_BIOS_EVENTS = 12,
};

enum IrqLine {
    IRQ_VBLANK = 0, IRQ_GPU = 1, IRQ_CDROM = 2, IRQ_DMA = 3,
    IRQ_TIMER0 = 4, IRQ_TIMER1 = 5, IRQ_TIMER2 = 6, IRQ_SIO = 7, IRQ_SPU = 9,
};

// Receives the slot's due time and how late it runs.
using SchedHandler = void (*)(int64_t due, int64_t late);

void sched_reset();
void sched_set_handler(int slot, SchedHandler handler);
// The slot's event name for logs ("cd sector", "frame"); "slot %d" until
// it is named. Names are set once at power-on and not saved.
void sched_name_slot(int slot, const char* name);
const char* sched_slot_name(int slot);
// A slot the machine cannot run without (the frame): once its owner says
// so, a loaded state always has it armed, due within `period` of the
// loaded cycle count. Set after power-on, not saved; sched_reset forgets it.
void sched_keep_armed(int slot, int64_t period);
void sched_at(int slot, int64_t time);
void sched_in(int slot, int64_t delta);
void sched_cancel(int slot);
bool sched_pending(int slot);
int64_t sched_time(int slot);
int64_t sched_next_time();
void sched_run_due(int64_t now);

void irq_raise(int line);
uint32_t irq_stat();
uint32_t irq_mask();
// Register window at 0x1F801070..0x1F801077 (physical address, zero-extended value).
uint32_t irq_read(uint32_t address);
void irq_write(uint32_t address, uint32_t value, int width);
// A pending, unmasked line (what CAUSE bit 10 shows).
bool irq_pending();
void irq_clear();

// Event checks run so far: nothing in the machine changes between two
// but what the guest itself stores or writes (not saved).
extern uint32_t sched_checks;

// Runs what is due and takes a pending interrupt when the CPU allows it.
void cpu_check_events(CpuState* cpu);

// Guest time between two calls of the host's check, at most: two frames.
constexpr int64_t HOST_CHECK_CYCLES = 2 * 566107;
// Installs the host's check (null: none), which the event check calls at
// least every HOST_CHECK_CYCLES of guest time, frames or not.
void sched_set_host_check(void (*check)());

// The "CPU " state section: the CPU record, then the slots and registers.
void cpu_state_section(StateStream& s, CpuState* cpu);
