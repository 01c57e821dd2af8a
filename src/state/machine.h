#pragma once
#include <cstdint>

#include "core/bus.h"
#include "core/cpu.h"
#include "devices/dma.h"
#include "state/state.h"

// A timed event of a part: its scheduler slot and the name logs give it.
// The part's reset installs the handler (its tests reset it alone).
struct MachineEvent {
    int slot;  // -1 ends the list
    const char* name;
};
constexpr int MACHINE_PART_EVENTS = 3;

// The one list of the machine's parts. Power-on walks it in order (attach
// the register window and DMA channel, then reset, then name the events),
// and so do the state sections: a new device is one row here.
struct MachinePart {
    const char* tag;                // its state section, four characters
    void (*reset)();                // power-on values; null when nothing to do
    void (*state)(StateStream& s);  // its state section
    int window;                     // BusDeviceId, or BUS_NONE
    BusDevice bus;
    int dma_channel;                // -1 without one
    DmaDevice dma;
    // A device fed and drained on two channels (the MDEC: 0 in, 1 out)
    // names the second here, -1 without; the controller makes each
    // channel call its own direction.
    int second_channel;
    MachineEvent events[MACHINE_PART_EVENTS];
};

extern const MachinePart machine_parts[];
extern const int machine_part_count;

// Makes cpu current and powers the machine on: the scheduler and the
// interrupt controller, RAM as the BIOS leaves it, the firmware services
// that core/ calls, every register window and DMA channel, every reset.
void machine_power_on(CpuState* cpu);

// Every state section in order, then the "END " marker; the same routine
// saves and loads.
void machine_state(StateStream& s);

// The host's frame counter, which the "HOST" section carries; until one is
// set the section holds 0 and loading drops it.
void machine_set_host_frames(long* counter);
// The host's frame counter (0 without one), for messages.
long machine_host_frames();
