// libFuzzer target: a guest hostile to the devices. Each input is a run of
// operations on a machine as power-on leaves it: register writes and reads
// of the CD-ROM controller, the SPU, the MDEC and the serial port, DMA
// transfers through them (RAM filled from the input), and time passing so
// that their scheduled work runs. The machine is powered on once and put
// back between inputs; transfers and time are bounded so that one input
// costs well under a millisecond.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/sched.h"
#include "fuzz/fuzz_machine.h"

static CpuState* cpu;

// What an input can reach besides RAM: every section but the GPU's, the
// widescreen tables and the host's.
static const char* const REACHED[] = {"CPU ", "BIOS", "INTP", "DMA ", "TIMR", "CD  ", "SPU ", "MDEC", "SIO "};

// Guest time an input may pass, all its operations together: a quarter of
// a frame, enough for both answers of a slow CD-ROM command (there is no
// disc to read). Passing time is what costs: the SPU mixes every sample.
// MORVEK_FUZZ_CYCLES sets another budget for runs that look further ahead.
static int64_t time_budget = 150000;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_verbosity = -1;
    if (const char* cycles = getenv("MORVEK_FUZZ_CYCLES")) {
        char* end = nullptr;
        long long v = strtoll(cycles, &end, 10);
        if (end == cycles || *end || v <= 0 || v > 1000000000) {
            fprintf(stderr, "MORVEK_FUZZ_CYCLES: a count of cycles from 1 to 1000000000\n");
            exit(1);
        }
        time_budget = v;
    }
    cpu = fuzz_machine_power_on();
    cpu->next_event = INT64_MAX;
    bus_write32(0x1F8010F0, 0x0FFFFFFF);  // every DMA channel enabled
    fuzz_machine_keep();
    return 0;
}

namespace {

struct Input {
    const uint8_t* data;
    size_t size, at;
    bool more() const { return at < size; }
    uint32_t take(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v |= (uint32_t)(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
};

// The channels that reach these devices: MDEC in and out, CD-ROM, SPU.
const int CHANNELS[4] = {0, 1, 3, 4};

void dma(Input& in) {
    int channel = CHANNELS[in.take(1) & 3];
    uint32_t base = 0x1F801080 + 0x10 * (uint32_t)channel;
    uint32_t blocks = in.take(2);
    // At most 64 blocks of 64 words: enough for every path, quick to run
    // (a block size of 0 would mean 0x10000 words).
    uint32_t size = blocks & 63 ? blocks & 63 : 64, count = (blocks >> 8) & 63;
    uint32_t chcr = in.take(2);
    uint32_t address = in.take(3) & 0x1FFFFC;
    bus_write32(base, address);
    bus_write32(base + 4, count << 16 | size);
    // What a transfer from the device can write.
    uint32_t sync = (chcr >> 9) & 3;
    fuzz_machine_wrote_ram(address, 4 * (sync == 0 ? size : count * size));
    // Direction (bit 0), step (bit 1), sync mode (bits 9-10), start (bits 24, 28).
    bus_write32(base + 8, (chcr & 0x0603) | 0x01000000 | (chcr & 0x4000 ? 0x10000000 : 0));
}

void pass_time(int64_t cycles, int64_t& budget) {
    if (cycles > budget)
        cycles = budget;
    budget -= cycles;
    cpu->cycles += cycles;
    sched_run_due(cpu->cycles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size, 0};
    int64_t budget = time_budget;
    for (int ops = 0; in.more() && ops < 4096; ops++) {
        uint8_t op = (uint8_t)in.take(1);
        switch (op & 7) {
        case 0:
            bus_write8(0x1F801800 + ((op >> 3) & 3), in.take(1));
            break;
        case 1:
            bus_write16(0x1F801C00 + (in.take(2) & 0x3FE), in.take(2));
            break;
        case 2:
            bus_write32(op & 8 ? 0x1F801824 : 0x1F801820, in.take(4));
            break;
        case 3:
            bus_write16(0x1F801040 + ((op >> 3) & 0xE), in.take(2));
            break;
        case 4:
            dma(in);
            break;
        case 5:
            pass_time((int64_t)in.take(2) * 64, budget);
            break;
        case 6: {
            uint32_t which = in.take(1);
            bus_read8(0x1F801800 + (which & 3));
            bus_read16(0x1F801C00 + ((which << 1) & 0x3FE));
            bus_read32(which & 1 ? 0x1F801824 : 0x1F801820);
            bus_read16(0x1F801040 + ((which >> 1) & 0xE));
            break;
        }
        default: {
            uint32_t at = in.take(3) & 0x1FFFF8;
            fuzz_machine_wrote_ram(at, 8);
            for (int i = 0; i < 8; i++)
                bus_ram[(at + (uint32_t)i) & 0x1FFFFF] = (uint8_t)in.take(1);
            break;
        }
        }
    }
    // Whatever is still due within the budget.
    pass_time(budget, budget);
    fuzz_machine_restore(REACHED, sizeof REACHED / sizeof *REACHED);
    if (fuzz_machine_checking())
        fuzz_machine_check();
    return 0;
}
