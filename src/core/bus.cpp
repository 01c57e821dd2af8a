#include "core/bus.h"

#include "core/cpu.h"
#include "core/sched.h"

uint8_t bus_ram[RAM_SIZE];
uint8_t bus_scratch[SCRATCH_SIZE];

static struct {
    uint32_t memctl[16];
    uint32_t ram_size;
    uint32_t cache_control;
} regs = {{}, 0x00000B88, 0};

static uint32_t unmapped_count;
// Attached at power-on from the machine's parts.
static BusDevice devices[BUS_DEVICE_COUNT];

void bus_attach(BusDeviceId id, BusDevice device) {
    devices[id] = device;
}

void bus_reset() {
    memset(bus_ram, 0, sizeof bus_ram);
    memset(bus_scratch, 0, sizeof bus_scratch);
    memset(regs.memctl, 0, sizeof regs.memctl);
    regs.ram_size = 0x00000B88;
    regs.cache_control = 0;
    unmapped_count = 0;
}

static uint32_t width_mask(int width) {
    return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
}

static void log_unmapped(bool write, uint32_t address, uint32_t value, int width) {
    if (unmapped_count >= 64)
        return;
    unmapped_count++;
    uint32_t phys = address & 0x1FFFFFFF;
    uint32_t shown = phys >= 0x1F801000 && phys <= 0x1F802FFF ? phys : address;
    log_message(LOG_WARN, "bus", "unmapped %s %08X (val %08X) pc~%08X", write ? "write" : "read", shown,
                write ? value & width_mask(width) : 0, cpu_current ? cpu_current->pc : 0);
}

// A device's register read, or unmapped when its device is not attached.
static bool device_read(BusDeviceId id, uint32_t address, int width, uint32_t* value) {
    if (!devices[id].read)
        return false;
    *value = devices[id].read(address, width);
    return true;
}

static bool device_write(BusDeviceId id, uint32_t address, uint32_t value, int width) {
    if (!devices[id].write)
        return false;
    devices[id].write(address, value, width);
    return true;
}

// Decodes one I/O read; false when nothing answers the address.
static bool io_decode_read(uint32_t address, uint32_t phys, int width, uint32_t* value) {
    if (phys >= 0x1F801000 && phys <= 0x1F801023) {
        *value = regs.memctl[(phys - 0x1F801000) / 4];
        return true;
    }
    if (phys >= 0x1F801040 && phys <= 0x1F80104F)
        return device_read(BUS_SIO, phys, width, value);
    if (phys >= 0x1F801050 && phys <= 0x1F80105F) {
        *value = 0;
        return true;
    }
    switch (phys) {
    case 0x1F801060:
        *value = regs.ram_size;
        return true;
    case 0x1F801070:
    case 0x1F801074:
    case 0x1F801072:
    case 0x1F801076:
        *value = irq_read(phys);
        return true;
    case 0x1F801810:
    case 0x1F801814:
        return device_read(BUS_GPU, phys, width, value);
    case 0x1F801820:
    case 0x1F801824:
        return device_read(BUS_MDEC, phys, width, value);
    default:
        break;
    }
    if (phys >= 0x1F801080 && phys <= 0x1F8010FF) {
        if (!device_read(BUS_DMA, phys & ~3u, 4, value))
            return false;
        *value >>= 8 * (address & 3);
        return true;
    }
    if (phys >= 0x1F801100 && phys <= 0x1F80112F)
        return device_read(BUS_TIMERS, phys, width, value);
    if (phys >= 0x1F801800 && phys <= 0x1F801803)
        return device_read(BUS_CDROM, phys, width, value);
    if (phys >= 0x1F801C00 && phys <= 0x1F801FFF) {
        uint32_t low, high = 0;
        if (!device_read(BUS_SPU, phys & ~1u, 2, &low))
            return false;
        if (width == 4)
            device_read(BUS_SPU, (phys & ~1u) + 2, 2, &high);
        *value = (low & 0xFFFF) | high << 16;
        return true;
    }
    if (phys >= 0x1F802000 && phys <= 0x1F802FFF) {
        *value = 0;
        return true;
    }
    return false;
}

uint32_t bus_io_read(uint32_t address, int width) {
    if (width == 4)
        address &= ~3u;
    if (address == 0xFFFE0130)
        return regs.cache_control & width_mask(width);
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys >= 0x1F000000 && phys <= 0x1F7FFFFF)
        return width_mask(width);
    if (phys >= 0x1FC00000 && phys <= 0x1FC7FFFF)
        return 0;
    uint32_t value = 0;
    if (!io_decode_read(address, phys, width, &value)) {
        log_unmapped(false, address, 0, width);
        return 0;
    }
    bool dma = phys >= 0x1F801080 && phys <= 0x1F8010FF;
    bool cdrom = phys >= 0x1F801800 && phys <= 0x1F801803;
    if (width == 1 && !dma && !cdrom)
        value >>= 8 * (address & 1);
    return value & width_mask(width);
}

static bool io_decode_write(uint32_t phys, uint32_t value, int width) {
    if (phys >= 0x1F801000 && phys <= 0x1F801023) {
        regs.memctl[(phys - 0x1F801000) / 4] = value;
        return true;
    }
    if (phys >= 0x1F801040 && phys <= 0x1F80104F)
        return device_write(BUS_SIO, phys, value, width);
    if (phys >= 0x1F801050 && phys <= 0x1F80105F)
        return true;
    switch (phys) {
    case 0x1F801060:
        regs.ram_size = value;
        return true;
    case 0x1F801070:
    case 0x1F801074:
        irq_write(phys, value, width);
        return true;
    case 0x1F801072:
    case 0x1F801076:
        return true;
    case 0x1F801810:
    case 0x1F801814:
        return device_write(BUS_GPU, phys, value, width);
    case 0x1F801820:
    case 0x1F801824:
        return device_write(BUS_MDEC, phys, value, width);
    default:
        break;
    }
    if (phys >= 0x1F801080 && phys <= 0x1F8010FF)
        return device_write(BUS_DMA, phys, value, width);
    if (phys >= 0x1F801100 && phys <= 0x1F80112F)
        return device_write(BUS_TIMERS, phys, value, width);
    if (phys >= 0x1F801800 && phys <= 0x1F801803)
        return device_write(BUS_CDROM, phys, value, width);
    if (phys >= 0x1F801C00 && phys <= 0x1F801FFF) {
        if (!device_write(BUS_SPU, phys & ~1u, value & 0xFFFF, 2))
            return false;
        if (width == 4)
            device_write(BUS_SPU, (phys & ~1u) + 2, value >> 16, 2);
        return true;
    }
    return phys >= 0x1F802000 && phys <= 0x1F802FFF;
}

void bus_io_write(uint32_t address, uint32_t value, int width) {
    value &= width_mask(width);
    if (address == 0xFFFE0130) {
        regs.cache_control = value;
        return;
    }
    uint32_t phys = address & 0x1FFFFFFF;
    if ((phys >= 0x1F000000 && phys <= 0x1F7FFFFF) || (phys >= 0x1FC00000 && phys <= 0x1FC7FFFF))
        return;
    if (!io_decode_write(phys, value, width))
        log_unmapped(true, address, value, width);
}

void bus_state_section(StateStream& s) {
    state_bytes(s, bus_ram, sizeof bus_ram);
    state_bytes(s, bus_scratch, sizeof bus_scratch);
    state_bytes(s, regs.memctl, sizeof regs.memctl);
    state_value(s, regs.ram_size);
    state_value(s, regs.cache_control);
}
