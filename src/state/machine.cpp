#include "state/machine.h"

#include "bios/boot.h"
#include "bios/bios.h"
#include "bios/tables.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "devices/cdrom.h"
#include "devices/gpu.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "game/region.h"
#include "game/widescreen.h"

static long* host_frames;

static void cpu_section(StateStream& s) {
    cpu_state_section(s, cpu_current);
}

// The frame counter is a long on the host (32 bits on Windows); the file
// always carries 8 bytes. It counts up from 0 and a 32-bit one must hold
// it: anything else is a damaged file.
static void host_section(StateStream& s) {
    int64_t frames = host_frames ? *host_frames : 0;
    state_value(s, frames);
    state_require(s, frames >= 0 && frames <= INT32_MAX);
    if (s.loading && !s.failed && host_frames)
        *host_frames = (long)frames;
}

static void cpu_reset() {
    sched_reset();
    irq_clear();
}

// RAM is cleared by the BIOS's own reset, which then lays out its tables.
static void bios_reset() {
    machine_reset(cpu_current);
}

static void interp_reset() {
    interp_instructions = 0;
    interp_reset_interrupts();
    override_depth = 0;
    pgxp_reset();
}

// The sound processor hears the CD-ROM's audio ring.
static void spu_power_on() {
    spu_set_cd_input(cdrom_audio_mix);
    spu_reset();
}

constexpr DmaDevice NO_DMA = {};
constexpr BusDevice NO_WINDOW = {};

// Power-on order and save order are one: the CPU and its scheduler first,
// then memory and the BIOS that fills it, then the devices in the order
// the console's reset brings them up.
#define NO_EVENTS {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}}
#define EVENT(slot, name) {{slot, name}, {-1, nullptr}, {-1, nullptr}}

const MachinePart machine_parts[] = {
    {"CPU ", cpu_reset, cpu_section, BUS_NONE, NO_WINDOW, -1, NO_DMA, -1, NO_EVENTS},
    {"MEM ", nullptr, bus_state_section, BUS_NONE, NO_WINDOW, -1, NO_DMA, -1, NO_EVENTS},
    {"BIOS", bios_reset, bios_state_section, BUS_NONE, NO_WINDOW, -1, NO_DMA, -1,
     EVENT(SLOT_BIOS_EVENTS, "bios events")},
    {"INTP", interp_reset, interp_state_section, BUS_NONE, NO_WINDOW, -1, NO_DMA, -1, NO_EVENTS},
    {"DMA ", dma_reset, dma_state_section, BUS_DMA, {dma_read, dma_write}, -1, NO_DMA, -1,
     EVENT(SLOT_DMA, "dma completion")},
    {"TIMR", timers_reset, timers_state_section, BUS_TIMERS, {timer_read, timer_write}, -1, NO_DMA, -1,
     {{SLOT_TIMER0, "timer 0"}, {SLOT_TIMER1, "timer 1"}, {SLOT_TIMER2, "timer 2"}}},
    {"GPU ", gpu_reset, gpu_state_section, BUS_GPU, {gpu_bus_read, gpu_bus_write}, 2,
     {gpu_dma_write, gpu_dma_read, gpu_dma_list}, -1, NO_EVENTS},
    // Channel 3 moves data one way whatever the direction bit says.
    {"CD  ", cdrom_reset, cdrom_state_section, BUS_CDROM, {cdrom_read, cdrom_write}, 3,
     {cdrom_dma_read, cdrom_dma_read, nullptr}, -1,
     {{SLOT_CD_IRQ, "cd interrupt"}, {SLOT_CD_SECTOR, "cd sector"}, {-1, nullptr}}},
    {"SPU ", spu_power_on, spu_state_section, BUS_SPU, {spu_read, spu_write}, 4,
     {spu_dma_write, spu_dma_read, nullptr}, -1, EVENT(SLOT_SPU, "spu frames")},
    // Fed on channel 0 and drained on channel 1.
    {"MDEC", mdec_reset, mdec_state_section, BUS_MDEC, {mdec_read, mdec_write}, 0,
     {mdec_dma_in, mdec_dma_out, nullptr}, 1, NO_EVENTS},
    {"SIO ", sio_reset, sio_state_section, BUS_SIO, {sio_read, sio_write}, -1, NO_DMA, -1,
     EVENT(SLOT_SIO, "pad acknowledge")},
    {"WIDE", nullptr, widescreen_state_section, BUS_NONE, NO_WINDOW, -1, NO_DMA, -1, NO_EVENTS},
    {"HOST", nullptr, host_section, BUS_NONE, NO_WINDOW, -1, NO_DMA, -1, NO_EVENTS},
};
#undef EVENT
#undef NO_EVENTS
const int machine_part_count = sizeof machine_parts / sizeof *machine_parts;

static const DispatchServices firmware = {bios_a0, bios_b0, bios_c0, bios_interrupt_dispatch, region_address};

void machine_power_on(CpuState* cpu) {
    cpu_current = cpu;
    dispatch_install(&firmware);
    for (int i = 0; i < BUS_DEVICE_COUNT; i++)
        bus_attach((BusDeviceId)i, NO_WINDOW);
    for (int n = 0; n < DMA_CHANNELS; n++)
        dma_attach(n, NO_DMA);
    for (const MachinePart& part : machine_parts) {
        if (part.window != BUS_NONE)
            bus_attach((BusDeviceId)part.window, part.bus);
        if (part.dma_channel >= 0)
            dma_attach(part.dma_channel, part.dma);
        if (part.second_channel >= 0)
            dma_attach(part.second_channel, part.dma);
    }
    for (const MachinePart& part : machine_parts)
        if (part.reset)
            part.reset();
    for (const MachinePart& part : machine_parts)
        for (const MachineEvent& event : part.events)
            if (event.slot >= 0)
                sched_name_slot(event.slot, event.name);
}

void machine_state(StateStream& s) {
    for (const MachinePart& part : machine_parts) {
        state_section(s, part.tag);
        part.state(s);
    }
    state_section(s, "END ");
    // Precise copies are not saved: the loaded words must not meet old ones.
    if (s.loading)
        pgxp_reset();
    if (s.loading && !s.failed && log_verbosity >= LOG_DEBUG)
        for (int slot = 0; slot < SCHED_SLOTS; slot++)
            if (sched_pending(slot))
                log_message(LOG_DEBUG, "state", "%s due at cycle %lld", sched_slot_name(slot),
                            (long long)sched_time(slot));
}

void machine_set_host_frames(long* counter) {
    host_frames = counter;
}

long machine_host_frames() {
    return host_frames ? *host_frames : 0;
}
