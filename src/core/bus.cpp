#include "core/bus.h"

#include "core/cpu.h"
#include "core/sched.h"

uint8_t bus_ram[RAM_SIZE];
uint8_t bus_scratch[SCRATCH_SIZE];

// Physical addresses of the I/O windows, first and last byte.
enum : uint32_t {
    EXPANSION1 = 0x1F000000, EXPANSION1_LAST = 0x1F7FFFFF,  // nothing fitted: reads all ones
    IO_FIRST = 0x1F801000, IO_LAST = 0x1F802FFF,
    MEMCTL = 0x1F801000, MEMCTL_LAST = 0x1F801023,  // memory delays: plain storage
    SIO = 0x1F801040, SIO_LAST = 0x1F80104F,
    SIO1 = 0x1F801050, SIO1_LAST = 0x1F80105F,  // the second serial port: not fitted
    RAM_SIZE_REG = 0x1F801060,
    I_STAT = 0x1F801070, I_STAT_HIGH = 0x1F801072,
    I_MASK = 0x1F801074, I_MASK_HIGH = 0x1F801076,
    DMA = 0x1F801080, DMA_LAST = 0x1F8010FF,
    TIMERS = 0x1F801100, TIMERS_LAST = 0x1F80112F,
    CDROM = 0x1F801800, CDROM_LAST = 0x1F801803,
    GPU_GP0 = 0x1F801810, GPU_GP1 = 0x1F801814,
    MDEC_DATA = 0x1F801820, MDEC_CONTROL = 0x1F801824,
    SPU = 0x1F801C00, SPU_LAST = 0x1F801FFF,
    EXPANSION2 = 0x1F802000, EXPANSION2_LAST = 0x1F802FFF,  // debug port: reads 0, writes dropped
    BIOS_ROM = 0x1FC00000, BIOS_ROM_LAST = 0x1FC7FFFF,      // the BIOS is native: reads 0
};

// Cache control lives in the last segment, outside the physical map.
constexpr uint32_t CACHE_CONTROL = 0xFFFE0130;
constexpr uint32_t RAM_SIZE_POWER_ON = 0x00000B88;
constexpr uint32_t UNMAPPED_WARNINGS = 64;

static struct {
    uint32_t memctl[16];
    uint32_t ram_size;
    uint32_t cache_control;
} regs = {{}, RAM_SIZE_POWER_ON, 0};

static uint32_t unmapped_count;
// Attached at power-on from the machine's parts.
static BusDevice devices[BUS_DEVICE_COUNT];

void bus_attach(BusDeviceId id, BusDevice device) {
    devices[id] = device;
}

BusDevice bus_attached(BusDeviceId id) {
    return devices[id];
}

void bus_reset() {
    recomp_flush("power on");
    memset(bus_ram, 0, sizeof bus_ram);
    memset(bus_scratch, 0, sizeof bus_scratch);
    memset(regs.memctl, 0, sizeof regs.memctl);
    regs.ram_size = RAM_SIZE_POWER_ON;
    regs.cache_control = 0;
    unmapped_count = 0;
}

static uint32_t width_mask(int width) {
    return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
}

static void log_unmapped(bool write, uint32_t address, uint32_t value, int width) {
    if (unmapped_count >= UNMAPPED_WARNINGS)
        return;
    unmapped_count++;
    uint32_t phys = address & BUS_PHYS_MASK;
    uint32_t shown = phys >= IO_FIRST && phys <= IO_LAST ? phys : address;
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
    if (phys >= MEMCTL && phys <= MEMCTL_LAST) {
        *value = regs.memctl[(phys - MEMCTL) / 4];
        return true;
    }
    if (phys >= SIO && phys <= SIO_LAST)
        return device_read(BUS_SIO, phys, width, value);
    if (phys >= SIO1 && phys <= SIO1_LAST) {
        *value = 0;
        return true;
    }
    switch (phys) {
    case RAM_SIZE_REG:
        *value = regs.ram_size;
        return true;
    case I_STAT:
    case I_MASK:
    case I_STAT_HIGH:
    case I_MASK_HIGH:
        *value = irq_read(phys);
        return true;
    case GPU_GP0:
    case GPU_GP1:
        return device_read(BUS_GPU, phys, width, value);
    case MDEC_DATA:
    case MDEC_CONTROL:
        return device_read(BUS_MDEC, phys, width, value);
    default:
        break;
    }
    if (phys >= DMA && phys <= DMA_LAST) {
        if (!device_read(BUS_DMA, phys & ~3u, 4, value))
            return false;
        *value >>= 8 * (address & 3);
        return true;
    }
    if (phys >= TIMERS && phys <= TIMERS_LAST)
        return device_read(BUS_TIMERS, phys, width, value);
    if (phys >= CDROM && phys <= CDROM_LAST)
        return device_read(BUS_CDROM, phys, width, value);
    if (phys >= SPU && phys <= SPU_LAST) {
        uint32_t low, high = 0;
        if (!device_read(BUS_SPU, phys & ~1u, 2, &low))
            return false;
        if (width == 4)
            device_read(BUS_SPU, (phys & ~1u) + 2, 2, &high);
        *value = (low & 0xFFFF) | high << 16;
        return true;
    }
    if (phys >= EXPANSION2 && phys <= EXPANSION2_LAST) {
        *value = 0;
        return true;
    }
    return false;
}

uint32_t bus_volatile_reads;

// Registers whose read pops a FIFO, clears flags or shows the clock; the
// others change only by a write or a device event.
static bool read_is_volatile(uint32_t phys) {
    if (phys >= TIMERS && phys <= TIMERS_LAST)
        return true;  // counts follow the clock; reading a mode clears its flags
    if (phys >= SPU && phys <= SPU_LAST)
        return true;  // voice levels follow the mixing
    if (phys >= CDROM && phys <= CDROM_LAST)
        return (phys & 3) == 1 || (phys & 3) == 2;  // the response and data FIFOs
    switch (phys & ~3u) {
    case SIO:           // the receive byte
    case GPU_GP0:       // GPUREAD steps through VRAM
    case GPU_GP1:       // GPUSTAT shows the parity of the line being drawn
    case MDEC_DATA:     // the output queue
        return true;
    default:
        return false;
    }
}

uint32_t bus_io_read(uint32_t address, int width) {
    if (width == 4)
        address &= ~3u;
    if (address == CACHE_CONTROL)
        return regs.cache_control & width_mask(width);
    uint32_t phys = address & BUS_PHYS_MASK;
    if (phys >= EXPANSION1 && phys <= EXPANSION1_LAST)
        return width_mask(width);
    if (phys >= BIOS_ROM && phys <= BIOS_ROM_LAST)
        return 0;
    uint32_t value = 0;
    if (!io_decode_read(address, phys, width, &value)) {
        bus_volatile_reads++;  // logged
        log_unmapped(false, address, 0, width);
        return 0;
    }
    if (read_is_volatile(phys))
        bus_volatile_reads++;
    bool dma = phys >= DMA && phys <= DMA_LAST;
    bool cdrom = phys >= CDROM && phys <= CDROM_LAST;
    if (width == 1 && !dma && !cdrom)
        value >>= 8 * (address & 1);
    return value & width_mask(width);
}

static bool io_decode_write(uint32_t phys, uint32_t value, int width) {
    if (phys >= MEMCTL && phys <= MEMCTL_LAST) {
        regs.memctl[(phys - MEMCTL) / 4] = value;
        return true;
    }
    if (phys >= SIO && phys <= SIO_LAST)
        return device_write(BUS_SIO, phys, value, width);
    if (phys >= SIO1 && phys <= SIO1_LAST)
        return true;
    switch (phys) {
    case RAM_SIZE_REG:
        regs.ram_size = value;
        return true;
    case I_STAT:
    case I_MASK:
        irq_write(phys, value, width);
        return true;
    case I_STAT_HIGH:
    case I_MASK_HIGH:
        return true;
    case GPU_GP0:
    case GPU_GP1:
        return device_write(BUS_GPU, phys, value, width);
    case MDEC_DATA:
    case MDEC_CONTROL:
        return device_write(BUS_MDEC, phys, value, width);
    default:
        break;
    }
    if (phys >= DMA && phys <= DMA_LAST)
        return device_write(BUS_DMA, phys, value, width);
    if (phys >= TIMERS && phys <= TIMERS_LAST)
        return device_write(BUS_TIMERS, phys, value, width);
    if (phys >= CDROM && phys <= CDROM_LAST)
        return device_write(BUS_CDROM, phys, value, width);
    if (phys >= SPU && phys <= SPU_LAST) {
        if (!device_write(BUS_SPU, phys & ~1u, value & 0xFFFF, 2))
            return false;
        if (width == 4)
            device_write(BUS_SPU, (phys & ~1u) + 2, value >> 16, 2);
        return true;
    }
    return phys >= EXPANSION2 && phys <= EXPANSION2_LAST;
}

void bus_io_write(uint32_t address, uint32_t value, int width) {
    value &= width_mask(width);
    if (address == CACHE_CONTROL) {
        regs.cache_control = value;
        return;
    }
    uint32_t phys = address & BUS_PHYS_MASK;
    if ((phys >= EXPANSION1 && phys <= EXPANSION1_LAST) || (phys >= BIOS_ROM && phys <= BIOS_ROM_LAST))
        return;
    if (!io_decode_write(phys, value, width))
        log_unmapped(true, address, value, width);
}

void bus_state_section(StateStream& s) {
    if (s.loading)
        recomp_flush("state load");
    state_bytes(s, bus_ram, sizeof bus_ram);
    state_bytes(s, bus_scratch, sizeof bus_scratch);
    state_bytes(s, regs.memctl, sizeof regs.memctl);
    state_value(s, regs.ram_size);
    state_value(s, regs.cache_control);
}
