#include "devices/dma.h"

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/sched.h"

struct DmaChannel {
    uint32_t madr, bcr, chcr;
    int64_t completion_time;
    uint8_t pending;
};

static struct {
    DmaChannel channels[7];
    uint32_t dpcr;
    uint32_t dicr;
} dma;

// Attached at power-on from the machine's parts.
static DmaDevice devices[DMA_CHANNELS];
void (*dma_ordering_table_hook)(uint32_t first, uint32_t last);

void dma_attach(int channel, DmaDevice device) {
    devices[channel] = device;
}

static void completion_handler(int64_t due, int64_t late);

void dma_reset() {
    dma = {};
    dma.dpcr = 0x07654321;
    sched_set_handler(SLOT_DMA, completion_handler);
}

static void signal_completion(int n) {
    log_message(LOG_DEBUG, "dma", "ch%d complete, DICR=%08X", n, dma.dicr);
    uint32_t& dicr = dma.dicr;
    bool was = dicr >> 31;
    if (dicr & (1u << (16 + n)))
        dicr |= 1u << (24 + n);
    bool master;
    if (dicr & (1u << 15))
        master = true;
    else if (!(dicr & (1u << 23)))
        master = false;
    else
        master = ((dicr >> 24) & (dicr >> 16) & 0x7F) != 0;
    dicr = master ? dicr | 0x80000000u : dicr & 0x7FFFFFFFu;
    if (master && !was)
        irq_raise(IRQ_DMA);
}

static void arm_completion() {
    int64_t earliest = INT64_MAX;
    for (const DmaChannel& c : dma.channels)
        if (c.pending && c.completion_time < earliest)
            earliest = c.completion_time;
    if (earliest == INT64_MAX)
        sched_cancel(SLOT_DMA);
    else
        sched_at(SLOT_DMA, earliest);
}

static void completion_handler(int64_t due, int64_t) {
    for (int n = 0; n < 7; n++) {
        DmaChannel& c = dma.channels[n];
        if (c.pending && due >= c.completion_time) {
            c.pending = 0;
            c.chcr &= ~0x11000000u;
            signal_completion(n);
        }
    }
    arm_completion();
}

static void clear_ordering_table(uint32_t address, uint32_t entries) {
    uint32_t first = (address - 4 * (entries - 1)) & 0x1FFFFC;
    if (dma_ordering_table_hook)
        dma_ordering_table_hook(first, address);
    for (uint32_t i = 0; i < entries; i++) {
        uint32_t value = i + 1 == entries ? 0xFFFFFF : (address - 4) & 0x1FFFFF;
        memcpy(bus_ram + address, &value, 4);
        bus_watch(address, value, 4);
        address = (address - 4) & 0x1FFFFC;
    }
}

// Moves a block through the channel's device; returns the cost in cycles.
static uint32_t transfer(int n, uint32_t address, uint32_t words, int sync) {
    const DmaDevice& dev = devices[n];
    bool to_device = dma.channels[n].chcr & 1;
    static const uint32_t per_word[7] = {1, 2, 1, 6, 4, 0, 1};
    if (n == 5) {
        log_message(LOG_WARN, "dma", "transfer on unsupported channel %d", n);
        return 16;
    }
    if (n == 6) {
        clear_ordering_table(address, words);
        return words + 16;
    }
    if (n == 2 && sync == 2) {
        if (!dev.list) {
            log_message(LOG_DEBUG, "dma", "ch2: no device, list at %06X not walked", address);
            return 16;
        }
        return dev.list(address) + 16;
    }
    if (words == 0)
        return 16;
    // Channels 0, 1 and 3 move data one way whatever the direction bit says.
    auto move = n == 0 || (n != 1 && n != 3 && to_device) ? dev.to_device : dev.from_device;
    if (move)
        move(address, words);
    else
        log_message(LOG_DEBUG, "dma", "ch%d: no device, %u words not moved", n, words);
    return per_word[n] * words + 16;
}

static void start(int n) {
    DmaChannel& c = dma.channels[n];
    int sync = (c.chcr >> 9) & 3;
    if (!(c.chcr & (1u << 24)) || c.pending || (!(c.chcr & (1u << 28)) && sync == 0))
        return;
    c.chcr &= ~(1u << 28);
    uint32_t address = c.madr & 0x1FFFFC;
    uint32_t size = c.bcr & 0xFFFF ? c.bcr & 0xFFFF : 0x10000;
    uint32_t words = sync == 0 ? size : (c.bcr >> 16) * size;
    uint32_t cost = transfer(n, address, words, sync);
    if (sync == 1 && n <= 4)
        c.madr = (address + 4 * words) & 0x1FFFFC;
    else if (sync == 2 && n == 2)
        c.madr = 0xFFFFFF;
    CpuState* cpu = cpu_current;
    if (sync == 0) {
        if (cpu)
            cpu->cycles += cost;
        c.chcr &= ~0x11000000u;
        signal_completion(n);
        return;
    }
    c.completion_time = (cpu ? cpu->cycles : 0) + cost;
    c.pending = 1;
    arm_completion();
}

static void write_word(uint32_t address, uint32_t v) {
    uint32_t offset = address & 0x7F;
    if (offset >= 0x70) {
        if (offset == 0x70) {
            log_message(LOG_DEBUG, "dma", "DPCR = %08X", v);
            dma.dpcr = v;
            for (int n = 0; n < 7; n++)
                if (dma.dpcr & (1u << (4 * n + 3)))
                    start(n);
        } else if (offset == 0x74) {
            log_message(LOG_DEBUG, "dma", "DICR = %08X (was %08X)", v, dma.dicr);
            uint32_t flags = dma.dicr & 0x7F000000u & ~(v & 0x7F000000u);
            dma.dicr = flags | (v & 0x00FF803Fu);
            bool force = v & (1u << 15);
            bool any = (dma.dicr & (1u << 23)) && ((dma.dicr >> 24) & (dma.dicr >> 16) & 0x7F);
            if (force || any) {
                dma.dicr |= 0x80000000u;
                irq_raise(IRQ_DMA);
            }
        }
        return;
    }
    int n = (int)(offset >> 4);
    DmaChannel& c = dma.channels[n];
    switch (offset & 0xF) {
    case 0x0:
        c.madr = v & 0xFFFFFF;
        break;
    case 0x4:
        c.bcr = v;
        break;
    case 0x8:
        log_message(LOG_DEBUG, "dma", "ch%d CHCR = %08X madr=%08X bcr=%08X dpcr=%08X", n, v, c.madr, c.bcr, dma.dpcr);
        if (c.pending) {
            c.pending = 0;
            if (v & (1u << 24))
                signal_completion(n);
            arm_completion();
        }
        c.chcr = n == 6 ? (v & 0x51000000u) | 2 : v;
        if (dma.dpcr & (1u << (4 * n + 3)))
            start(n);
        break;
    default:
        break;
    }
}

static uint32_t read_word(uint32_t address) {
    uint32_t offset = address & 0x7F;
    if (offset == 0x70)
        return dma.dpcr;
    if (offset == 0x74)
        return dma.dicr;
    if (offset >= 0x70)
        return 0;
    const DmaChannel& c = dma.channels[offset >> 4];
    switch (offset & 0xF) {
    case 0x0: return c.madr;
    case 0x4: return c.bcr;
    case 0x8: return c.chcr;
    default: return 0;
    }
}

uint32_t dma_read(uint32_t address, int) {
    return read_word(address & ~3u);
}

void dma_write(uint32_t address, uint32_t value, int width) {
    uint32_t aligned = address & ~3u;
    if (width != 4) {
        uint32_t lane = (address & 3) * 8;
        uint32_t mask = (width == 1 ? 0xFFu : 0xFFFFu) << lane;
        uint32_t current = read_word(aligned);
        if ((aligned & 0x7F) == 0x74)
            current &= 0x00FFFFFFu;  // never re-write the flags as ones
        value = (current & ~mask) | ((value << lane) & mask);
    }
    write_word(aligned, value);
}

void dma_state_section(StateStream& s) {
    for (DmaChannel& c : dma.channels) {
        uint32_t pad4 = 0;
        uint8_t pad7[7] = {};
        state_value(s, c.madr);
        state_value(s, c.bcr);
        state_value(s, c.chcr);
        state_value(s, pad4);
        state_value(s, c.completion_time);
        state_value(s, c.pending);
        state_bytes(s, pad7, sizeof pad7);
    }
    state_value(s, dma.dpcr);
    state_value(s, dma.dicr);
}
