#include "devices/dma.h"
#include "devices/dma_internal.h"

#include <cstddef>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/sched.h"

// The window: three registers per channel at 0x10 * channel, then two
// shared ones.
enum : uint32_t {
    DMA_MADR = 0x0,  // base address
    DMA_BCR = 0x4,   // block size (low half) and block count (high half)
    DMA_CHCR = 0x8,  // channel control
    DMA_DPCR = 0x70,
    DMA_DICR = 0x74,
    DMA_OFFSET_MASK = 0x7F,
};

enum : uint32_t {
    CHCR_TO_DEVICE = 1u << 0,
    CHCR_BACKWARD = 1u << 1,  // addresses step down (the ordering-table clear)
    CHCR_SYNC_SHIFT = 9,      // two bits: a SYNC_ mode
    CHCR_START = 1u << 24,
    CHCR_TRIGGER = 1u << 28,  // starts a manual transfer without a device request
    CHCR_BIT30 = 1u << 30,  // no known use, but it reads back
    CHCR_BUSY = CHCR_START | CHCR_TRIGGER,
    // Channel 6 keeps only these; its direction is fixed backwards.
    CHCR_OTC_WRITABLE = CHCR_START | CHCR_TRIGGER | CHCR_BIT30,
};

enum : uint32_t {
    SYNC_MANUAL = 0,  // one block of BCR words at once
    SYNC_BLOCKS = 1,  // BCR blocks as the device asks
    SYNC_LIST = 2,    // a linked list (the GPU's display lists)
};

// DPCR: four bits per channel, priority in the low three and the enable.
constexpr uint32_t DPCR_POWER_ON = 0x07654321;
constexpr uint32_t dpcr_enable(int n) {
    return 1u << (4 * n + 3);
}

enum : uint32_t {
    DICR_FORCE = 1u << 15,          // raise the master flag regardless
    DICR_ENABLE_SHIFT = 16,         // seven per-channel enables
    DICR_MASTER_ENABLE = 1u << 23,
    DICR_FLAG_SHIFT = 24,           // seven per-channel flags, written 1 to clear
    DICR_FLAGS = 0x7Fu << DICR_FLAG_SHIFT,
    DICR_MASTER_FLAG = 1u << 31,
    DICR_WRITABLE = 0x00FF803Fu,    // the low bits, force, enables and master enable
    DICR_CHANNEL_BITS = 0x7F,
};

enum { DMA_MDEC_IN, DMA_MDEC_OUT, DMA_GPU, DMA_CDROM, DMA_SPU, DMA_PIO, DMA_OTC };

constexpr uint32_t MADR_MASK = 0xFFFFFF;
constexpr uint32_t OT_END = 0xFFFFFF;         // the last entry of an ordering table
constexpr uint32_t TRANSFER_OVERHEAD = 16;    // cycles added to every transfer

// The record is the "DMA " section byte for byte.
struct DmaChannel {
    uint32_t madr, bcr, chcr;
    uint32_t pad0;
    int64_t completion_time;
    uint8_t pending;
    uint8_t pad1[7];
};
static_assert(offsetof(DmaChannel, completion_time) == 16);
static_assert(offsetof(DmaChannel, pending) == 24);
static_assert(sizeof(DmaChannel) == 32);

struct DmaState {
    DmaChannel channels[DMA_CHANNELS];
    uint32_t dpcr;
    uint32_t dicr;
};
static_assert(offsetof(DmaState, dpcr) == 224);
static_assert(offsetof(DmaState, dicr) == 228);
static_assert(sizeof(DmaState) == 232);

static DmaState dma;

// Attached at power-on from the machine's parts.
static DmaDevice devices[DMA_CHANNELS];
void (*dma_ordering_table_hook)(uint32_t first, uint32_t last);

void dma_attach(int channel, DmaDevice device) {
    devices[channel] = device;
}

DmaDevice dma_attached(int channel) {
    return devices[channel];
}

static void completion_handler(int64_t due, int64_t late);

void dma_reset() {
    dma = {};
    dma.dpcr = DPCR_POWER_ON;
    sched_set_handler(SLOT_DMA, completion_handler);
}

static void signal_completion(int n) {
    log_message(LOG_DEBUG, "dma", "ch%d complete, DICR=%08X", n, dma.dicr);
    uint32_t& dicr = dma.dicr;
    bool was = dicr & DICR_MASTER_FLAG;
    if (dicr & (1u << (DICR_ENABLE_SHIFT + n)))
        dicr |= 1u << (DICR_FLAG_SHIFT + n);
    bool master;
    if (dicr & DICR_FORCE)
        master = true;
    else if (!(dicr & DICR_MASTER_ENABLE))
        master = false;
    else
        master = ((dicr >> DICR_FLAG_SHIFT) & (dicr >> DICR_ENABLE_SHIFT) & DICR_CHANNEL_BITS) != 0;
    dicr = master ? dicr | DICR_MASTER_FLAG : dicr & ~DICR_MASTER_FLAG;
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
    for (int n = 0; n < DMA_CHANNELS; n++) {
        DmaChannel& c = dma.channels[n];
        if (c.pending && due >= c.completion_time) {
            c.pending = 0;
            c.chcr &= ~CHCR_BUSY;
            signal_completion(n);
        }
    }
    arm_completion();
}

static void clear_ordering_table(uint32_t address, uint32_t entries) {
    uint32_t first = (address - 4 * (entries - 1)) & RAM_WORD_MASK;
    if (dma_ordering_table_hook)
        dma_ordering_table_hook(first, address);
    for (uint32_t i = 0; i < entries; i++) {
        uint32_t value = i + 1 == entries ? OT_END : (address - 4) & (RAM_SIZE - 1);
        bus_ram_store(address, value);
        address = (address - 4) & RAM_WORD_MASK;
    }
}

// Moves a block through the channel's device; returns the cost in cycles.
static uint32_t transfer(int n, uint32_t address, uint32_t words, int sync) {
    const DmaDevice& dev = devices[n];
    bool to_device = dma.channels[n].chcr & CHCR_TO_DEVICE;
    static const uint32_t per_word[DMA_CHANNELS] = {1, 2, 1, 6, 4, 0, 1};
    if (n == DMA_PIO) {
        log_message(LOG_WARN, "dma", "transfer on unsupported channel %d", n);
        return TRANSFER_OVERHEAD;
    }
    if (n == DMA_OTC) {
        clear_ordering_table(address, words);
        return words + TRANSFER_OVERHEAD;
    }
    if (n == DMA_GPU && sync == SYNC_LIST) {
        if (!dev.list) {
            log_message(LOG_DEBUG, "dma", "ch2: no device, list at %06X not walked", address);
            return TRANSFER_OVERHEAD;
        }
        return dev.list(address) + TRANSFER_OVERHEAD;
    }
    if (words == 0)
        return TRANSFER_OVERHEAD;
    // Channels 0, 1 and 3 move data one way whatever the direction bit says.
    auto move = n == DMA_MDEC_IN || (n != DMA_MDEC_OUT && n != DMA_CDROM && to_device) ? dev.to_device
                                                                                        : dev.from_device;
    if (move)
        move(address, words);
    else
        log_message(LOG_DEBUG, "dma", "ch%d: no device, %u words not moved", n, words);
    return per_word[n] * words + TRANSFER_OVERHEAD;
}

static void start(int n) {
    DmaChannel& c = dma.channels[n];
    int sync = (c.chcr >> CHCR_SYNC_SHIFT) & 3;
    if (!(c.chcr & CHCR_START) || c.pending || (!(c.chcr & CHCR_TRIGGER) && sync == SYNC_MANUAL))
        return;
    c.chcr &= ~CHCR_TRIGGER;
    uint32_t address = c.madr & RAM_WORD_MASK;
    // A block size of 0 means 0x10000 words.
    uint32_t size = c.bcr & 0xFFFF ? c.bcr & 0xFFFF : 0x10000;
    uint32_t words = sync == SYNC_MANUAL ? size : (c.bcr >> 16) * size;
    // A block longer than RAM only goes round it again: no game moves that
    // much, and one register store must not run for minutes.
    if (words > DMA_WORD_LIMIT) {
        log_message(LOG_WARN, "dma", "ch%d: %u words cut to %u, the size of RAM (bcr=%08X)", n, words,
                    DMA_WORD_LIMIT, c.bcr);
        words = DMA_WORD_LIMIT;
    }
    uint32_t cost = transfer(n, address, words, sync);
    if (sync == SYNC_BLOCKS && n <= DMA_SPU)
        c.madr = (address + 4 * words) & RAM_WORD_MASK;
    else if (sync == SYNC_LIST && n == DMA_GPU)
        c.madr = OT_END;
    CpuState* cpu = cpu_current;
    if (sync == SYNC_MANUAL) {
        if (cpu)
            cpu->cycles += cost;
        c.chcr &= ~CHCR_BUSY;
        signal_completion(n);
        return;
    }
    c.completion_time = (cpu ? cpu->cycles : 0) + cost;
    c.pending = 1;
    arm_completion();
}

static void write_word(uint32_t address, uint32_t v) {
    uint32_t offset = address & DMA_OFFSET_MASK;
    if (offset >= DMA_DPCR) {
        if (offset == DMA_DPCR) {
            log_message(LOG_DEBUG, "dma", "DPCR = %08X", v);
            dma.dpcr = v;
            for (int n = 0; n < DMA_CHANNELS; n++)
                if (dma.dpcr & dpcr_enable(n))
                    start(n);
        } else if (offset == DMA_DICR) {
            log_message(LOG_DEBUG, "dma", "DICR = %08X (was %08X)", v, dma.dicr);
            uint32_t flags = dma.dicr & DICR_FLAGS & ~(v & DICR_FLAGS);
            dma.dicr = flags | (v & DICR_WRITABLE);
            bool force = v & DICR_FORCE;
            bool any = (dma.dicr & DICR_MASTER_ENABLE) &&
                       ((dma.dicr >> DICR_FLAG_SHIFT) & (dma.dicr >> DICR_ENABLE_SHIFT) & DICR_CHANNEL_BITS);
            if (force || any) {
                dma.dicr |= DICR_MASTER_FLAG;
                irq_raise(IRQ_DMA);
            }
        }
        return;
    }
    int n = (int)(offset >> 4);
    DmaChannel& c = dma.channels[n];
    switch (offset & 0xF) {
    case DMA_MADR:
        c.madr = v & MADR_MASK;
        break;
    case DMA_BCR:
        c.bcr = v;
        break;
    case DMA_CHCR:
        log_message(LOG_DEBUG, "dma", "ch%d CHCR = %08X madr=%08X bcr=%08X dpcr=%08X", n, v, c.madr, c.bcr, dma.dpcr);
        if (c.pending) {
            c.pending = 0;
            if (v & CHCR_START)
                signal_completion(n);
            arm_completion();
        }
        c.chcr = n == DMA_OTC ? (v & CHCR_OTC_WRITABLE) | CHCR_BACKWARD : v;
        if (dma.dpcr & dpcr_enable(n))
            start(n);
        break;
    default:
        break;
    }
}

static uint32_t read_word(uint32_t address) {
    uint32_t offset = address & DMA_OFFSET_MASK;
    if (offset == DMA_DPCR)
        return dma.dpcr;
    if (offset == DMA_DICR)
        return dma.dicr;
    if (offset >= DMA_DPCR)
        return 0;
    const DmaChannel& c = dma.channels[offset >> 4];
    switch (offset & 0xF) {
    case DMA_MADR: return c.madr;
    case DMA_BCR: return c.bcr;
    case DMA_CHCR: return c.chcr;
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
        if ((aligned & DMA_OFFSET_MASK) == DMA_DICR)
            current &= ~(DICR_FLAGS | DICR_MASTER_FLAG);  // never re-write the flags as ones
        value = (current & ~mask) | ((value << lane) & mask);
    }
    write_word(aligned, value);
}

// The longest a transfer takes: as many words as RAM holds at the slowest
// channel's rate.
constexpr int64_t LONGEST_TRANSFER = 6 * (int64_t)DMA_WORD_LIMIT + TRANSFER_OVERHEAD;

// Loaded registers are held to the bits they keep, a pending transfer to
// end no later than the longest one started now (and no earlier than the
// clock can be late), and slot 8 to the earliest pending end.
static void hold_loaded() {
    int64_t now = cpu_current ? cpu_current->cycles : 0;
    for (int n = 0; n < DMA_CHANNELS; n++) {
        DmaChannel& c = dma.channels[n];
        c.madr &= MADR_MASK;
        if (n == DMA_OTC)
            c.chcr &= CHCR_OTC_WRITABLE | CHCR_BACKWARD;
        c.pending = c.pending != 0;
        if (c.pending && c.completion_time > now + LONGEST_TRANSFER)
            c.completion_time = now + LONGEST_TRANSFER;
        else if (c.pending && c.completion_time < now - SCHED_LATE_LIMIT)
            c.completion_time = now;
    }
    dma.dicr &= DICR_WRITABLE | DICR_FLAGS | DICR_MASTER_FLAG;
    int64_t earliest = INT64_MAX;
    for (const DmaChannel& c : dma.channels)
        if (c.pending && c.completion_time < earliest)
            earliest = c.completion_time;
    if (earliest == INT64_MAX ? sched_pending(SLOT_DMA) : !sched_pending(SLOT_DMA) || sched_time(SLOT_DMA) != earliest)
        arm_completion();
}

void dma_state_section(StateStream& s) {
    state_value(s, dma);
    if (s.loading && !s.failed)
        hold_loaded();
}
