#pragma once
#include <cstdint>
#include <cstring>

#include "app/log.h"
#include "core/recomp.h"
#include "state/state.h"

constexpr uint32_t RAM_SIZE = 2u << 20;
constexpr uint32_t SCRATCH_SIZE = 1024;

extern uint8_t bus_ram[RAM_SIZE];
extern uint8_t bus_scratch[SCRATCH_SIZE];

// Devices plug their register windows into the bus. The bus applies the
// width rules (alignment, shifts, splitting SPU words) before calling them:
// `read` gets the decoded address and the access width, `write` the address
// as given, the value zero-extended from the width, and the width.
struct BusDevice {
    uint32_t (*read)(uint32_t address, int width);
    void (*write)(uint32_t address, uint32_t value, int width);
};
enum BusDeviceId { BUS_NONE = -1, BUS_SIO, BUS_DMA, BUS_TIMERS, BUS_CDROM, BUS_GPU, BUS_MDEC, BUS_SPU, BUS_DEVICE_COUNT };
void bus_attach(BusDeviceId id, BusDevice device);
BusDevice bus_attached(BusDeviceId id);

constexpr uint32_t BUS_PHYS_MASK = 0x1FFFFFFF;  // the segments are views of one physical map
constexpr uint32_t BUS_KSEG2 = 0xC0000000u;      // from here on: cache control, never RAM
// RAM and its mirrors fill the first 8 MB; any of these bits is past them.
constexpr uint32_t BUS_BEYOND_RAM = 0x1F800000u;
constexpr uint32_t BUS_SCRATCH_BASE = 0x1F800000u;
constexpr uint32_t BUS_SCRATCH_PAGE = BUS_PHYS_MASK & ~(SCRATCH_SIZE - 1);

// RAM and scratchpad by two mask tests; null for everything else.
inline uint8_t* bus_fast(uint32_t address) {
    if (address < BUS_KSEG2 && !(address & BUS_BEYOND_RAM))
        return bus_ram + (address & (RAM_SIZE - 1));
    if ((address & BUS_SCRATCH_PAGE) == BUS_SCRATCH_BASE)
        return bus_scratch + (address & (SCRATCH_SIZE - 1));
    return nullptr;
}

inline bool bus_is_ram(uint32_t address) {
    return address < BUS_KSEG2 && !(address & BUS_BEYOND_RAM);
}

// I/O reads that change a device (a FIFO popped, flags cleared) or whose
// value follows the clock: a loop that makes one never spins unchanged.
extern uint32_t bus_volatile_reads;

uint32_t bus_io_read(uint32_t address, int width);
void bus_io_write(uint32_t address, uint32_t value, int width);

inline uint32_t bus_read32(uint32_t address) {
    if (uint8_t* p = bus_fast(address & ~3u)) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    return bus_io_read(address, 4);
}

inline uint32_t bus_read16(uint32_t address) {
    if (uint8_t* p = bus_fast(address & ~1u)) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    return bus_io_read(address, 2);
}

inline uint32_t bus_read8(uint32_t address) {
    if (uint8_t* p = bus_fast(address))
        return *p;
    return bus_io_read(address, 1);
}

// Every single-value store into RAM passes the store watch, and drops the
// translated code it stores over.
inline void bus_watch(uint32_t address, uint32_t value, int size) {
    if (!bus_is_ram(address))
        return;
    recomp_note_store(address);
    if (log_watch_hit(address))
        log_watch_store(address & BUS_PHYS_MASK, value, size);
}

// DMA and the devices move words to and from RAM by physical offset: the
// offset wraps inside RAM, and every word stored passes the store watch.
constexpr uint32_t RAM_WORD_MASK = (RAM_SIZE - 1) & ~3u;
inline uint32_t bus_ram_word(uint32_t offset) {
    uint32_t v;
    memcpy(&v, bus_ram + (offset & RAM_WORD_MASK), 4);
    return v;
}
inline void bus_ram_store(uint32_t offset, uint32_t value) {
    offset &= RAM_WORD_MASK;
    memcpy(bus_ram + offset, &value, 4);
    bus_watch(offset, value, 4);
}
// After words were copied into RAM in one block (at a word offset, not
// past the end of RAM): each passes the store watch when one is set.
inline void bus_ram_watch_block(uint32_t offset, uint32_t words) {
    recomp_invalidate_range(offset, 4 * words);
    if (log_watch_length)
        for (uint32_t i = 0; i < words; i++)
            bus_watch(offset + 4 * i, bus_ram_word(offset + 4 * i), 4);
}

inline void bus_write32(uint32_t address, uint32_t value) {
    if (uint8_t* p = bus_fast(address & ~3u)) {
        memcpy(p, &value, 4);
        bus_watch(address & ~3u, value, 4);
        return;
    }
    bus_io_write(address, value, 4);
}

inline void bus_write16(uint32_t address, uint32_t value) {
    if (uint8_t* p = bus_fast(address & ~1u)) {
        uint16_t v = (uint16_t)value;
        memcpy(p, &v, 2);
        bus_watch(address & ~1u, v, 2);
        return;
    }
    bus_io_write(address, value & 0xFFFF, 2);
}

inline void bus_write8(uint32_t address, uint32_t value) {
    if (uint8_t* p = bus_fast(address)) {
        *p = (uint8_t)value;
        bus_watch(address, value & 0xFF, 1);
        return;
    }
    bus_io_write(address, value & 0xFF, 1);
}

// Clears RAM and the scratchpad; the registers take their power-on values.
void bus_reset();

// The "MEM " state section.
void bus_state_section(StateStream& s);
