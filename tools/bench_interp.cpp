// bench_interp: runs a CPU-bound guest program from a disc image in the
// interpreter, as a headless run would, and prints what it measured.
//   bench_interp DISC.cue
#include <chrono>
#include <cstdio>

#include "app/log.h"
#include "bios/boot.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/interp.h"
#include "core/sched.h"
#include "disc/disc.h"
#include "game/release.h"
#include "state/machine.h"

// The frame event keeps its cadence so that event checks cost what they
// cost in a real run; no interrupt is enabled, so none is taken.
static void frame(int64_t due, int64_t) {
    irq_raise(IRQ_VBLANK);
    sched_at(SLOT_FRAME, due + 566107);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_interp DISC.cue\n");
        return 2;
    }
    log_verbosity = LOG_WARN;
    char cue[4096], message[256];
    if (disc_check(argv[1], cue, sizeof cue, message, sizeof message) != DISC_OK) {
        fprintf(stderr, "bench_interp: %s\n", message);
        return 1;
    }
    CpuState* cpu = cpu_create();
    machine_power_on(cpu);
    interp_cost = 10;
    sched_set_handler(SLOT_FRAME, frame);
    sched_at(SLOT_FRAME, 566107);
    cpu->next_event = sched_next_time();
    auto start = std::chrono::steady_clock::now();
    boot(cpu, release_boot_name());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("guest instructions: %llu\n", (unsigned long long)interp_instructions);
    printf("guest cycles: %lld\n", (long long)cpu->cycles);
    printf("host seconds: %.3f\n", seconds);
    printf("guest instructions per second: %.1f million\n", (double)interp_instructions / seconds / 1e6);
    printf("checksum: %08X\n", bus_read32(0x80100000));
    return 0;
}
