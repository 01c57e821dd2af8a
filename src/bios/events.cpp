/*
 * Keeps the guest's event table and the queue of deliveries that are due later. An event moves
 * from free to disabled when opened, to enabled by the guest, and to ready or into its callback
 * when a matching class and spec are delivered; waiting or testing turns ready back into enabled.
 * defer_event queues a delivery and sets the scheduler slot, and bios_deferred_handler later
 * passes the due ones to deliver_event.
 */
#include "bios/events.h"

#include "app/log.h"
#include "bios/bios.h"
#include "core/dispatch.h"
#include "core/sched.h"

enum : uint32_t { STATUS_FREE = 0, STATUS_DISABLED = 0x1000, STATUS_ENABLED = 0x2000, STATUS_READY = 0x4000 };
enum : uint32_t { MODE_CALLBACK = 0x1000, MODE_READY = 0x2000 };

void deliver_event(uint32_t cls, uint32_t spec) {
    for (BiosEvent& e : bios.events) {
        // Only enabled events react, so a second delivery before the guest has consumed the first
        // changes nothing. A callback event stays enabled and can fire again.
        if (e.status != STATUS_ENABLED || e.cls != cls || e.spec != spec)
            continue;
        if (e.mode == MODE_READY)
            e.status = STATUS_READY;
        else if (e.mode == MODE_CALLBACK && e.handler && cpu_current)
            guest_call(cpu_current, e.handler);
    }
}

void defer_event(uint32_t cls, uint32_t spec, int64_t delay) {
    // With all 16 places taken the event is delivered at once rather than lost.
    if (bios.deferred_count >= 16) {
        deliver_event(cls, spec);
        return;
    }
    int64_t due = cpu_current->cycles + (delay < DEFER_LONGEST ? delay : DEFER_LONGEST);
    bios.deferred[bios.deferred_count++] = {cls, spec, due};
    // One scheduler slot serves the whole queue, so it is only ever moved earlier here: with 5000
    // pending, an entry due at 3000 moves it, one due at 8000 does not.
    if (!sched_pending(SLOT_BIOS_EVENTS) || sched_time(SLOT_BIOS_EVENTS) > due)
        sched_at(SLOT_BIOS_EVENTS, due);
}

void bios_deferred_handler(int64_t due, int64_t) {
    // Take the due entries out first: a delivery may queue new ones.
    BiosDeferred ready[16];
    // Entries that are not yet due are packed to the front in place; kept never passes i, so
    // nothing unread is overwritten.
    uint32_t n_ready = 0, kept = 0;
    for (uint32_t i = 0; i < bios.deferred_count && i < 16; i++) {
        if (bios.deferred[i].due <= due)
            ready[n_ready++] = bios.deferred[i];
        else
            bios.deferred[kept++] = bios.deferred[i];
    }
    bios.deferred_count = kept;
    for (uint32_t i = 0; i < n_ready; i++)
        deliver_event(ready[i].cls, ready[i].spec);
    // The slot is set again for the earliest entry left, unless a delivery above has already set
    // it as early.
    int64_t next = INT64_MAX;
    for (uint32_t i = 0; i < bios.deferred_count; i++)
        next = bios.deferred[i].due < next ? bios.deferred[i].due : next;
    if (bios.deferred_count && (!sched_pending(SLOT_BIOS_EVENTS) || sched_time(SLOT_BIOS_EVENTS) > next))
        sched_at(SLOT_BIOS_EVENTS, next);
}

static BiosEvent* event_of(uint32_t handle) {
    // A handle is 0xF1000000 plus the table index: 0xF1000005 is entry 5, while 0xF1000020 is out
    // of range and gives null.
    if ((handle >> 16) != 0xF100 || (handle & 0xFFFF) >= 32)
        return nullptr;
    return &bios.events[handle & 0xFFFF];
}

void bios_open_event(CpuState* cpu) {
    uint32_t* r = cpu->gpr;
    for (uint32_t i = 0; i < 32; i++) {
        BiosEvent& e = bios.events[i];
        if (e.status != STATUS_FREE)
            continue;
        e = {r[R_A0], r[R_A1], r[R_A2], r[R_A3], STATUS_DISABLED};
        log_message(LOG_DEBUG, "bios", "OpenEvent(%08X,%04X,%04X,%08X) = %d", r[R_A0], r[R_A1], r[R_A2], r[R_A3],
                    (int)i);
        r[R_V0] = 0xF1000000u | i;
        return;
    }
    log_message(LOG_ERROR, "bios", "OpenEvent: out of event slots");
    r[R_V0] = 0xFFFFFFFF;
}

void bios_close_event(CpuState* cpu) {
    if (BiosEvent* e = event_of(cpu->gpr[R_A0]))
        e->status = STATUS_FREE;
    cpu->gpr[R_V0] = 1;
}

void bios_wait_event(CpuState* cpu) {
    BiosEvent* e = event_of(cpu->gpr[R_A0]);
    if (!e || e->status == STATUS_DISABLED) {
        cpu->gpr[R_V0] = 0;
        return;
    }
    // Guest time passes while the guest waits: devices, frames and
    // interrupts go on, and may make the event ready.
    int64_t start = cpu->cycles;
    // Each turn adds 1000 cycles, and the limit ends the wait when the event never comes.
    while (e->status != STATUS_READY && cpu->cycles - start < WAIT_EVENT_LIMIT) {
        cpu->cycles += 1000;
        cpu_check_events(cpu);
    }
    if (e->status == STATUS_READY)
        e->status = STATUS_ENABLED;
    cpu->gpr[R_V0] = 1;
}

void bios_test_event(CpuState* cpu) {
    BiosEvent* e = event_of(cpu->gpr[R_A0]);
    bool ready = e && e->status == STATUS_READY;
    if (ready)
        e->status = STATUS_ENABLED;
    cpu->gpr[R_V0] = ready;
}

static void set_status(CpuState* cpu, uint32_t status) {
    BiosEvent* e = event_of(cpu->gpr[R_A0]);
    // A free entry is refused, so enabling or disabling cannot bring a closed event back.
    bool ok = e && e->status != STATUS_FREE;
    if (ok)
        e->status = status;
    cpu->gpr[R_V0] = ok;
}

void bios_enable_event(CpuState* cpu) {
    set_status(cpu, STATUS_ENABLED);
}

void bios_disable_event(CpuState* cpu) {
    set_status(cpu, STATUS_DISABLED);
}

void bios_undeliver_event(CpuState* cpu) {
    for (BiosEvent& e : bios.events)
        if (e.status == STATUS_READY && e.mode == MODE_READY && e.cls == cpu->gpr[R_A0] && e.spec == cpu->gpr[R_A1])
            e.status = STATUS_ENABLED;
    cpu->gpr[R_V0] = 0;
}
