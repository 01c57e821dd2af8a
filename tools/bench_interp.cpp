// bench_interp: runs a CPU-bound guest program from a disc image in the
// interpreter, as a headless run would, with precise-geometry tracking off
// and on, and then with the recompiler where the host has one (best of
// three runs each, alternating, in processor time), and prints what it
// measured and the resident memory of the process at the end.
//   bench_interp DISC.cue
#include <ctime>
#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "bios/boot.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/interp.h"
#include "core/pgxp.h"
#include "core/recomp.h"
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

// The process's resident memory now and at its peak, where the system
// tells it.
static void print_resident_memory() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) {
        printf("resident memory: unknown on this system\n");
        return;
    }
    char line[256];
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmRSS:", 6) || !strncmp(line, "VmHWM:", 6))
            printf("resident memory %s", line);
    fclose(f);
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
    struct Run {
        uint64_t instructions;
        int64_t cycles;
        double seconds;
        uint32_t checksum;
    };
    auto run = [&](bool tracking, bool translated) {
        CpuState* cpu = cpu_create();
        machine_power_on(cpu);
        pgxp_set_active(tracking);
        recomp_enabled = translated;
        interp_cost = 10;
        sched_set_handler(SLOT_FRAME, frame);
        sched_at(SLOT_FRAME, 566107);
        cpu->next_event = sched_next_time();
        // Processor time, so that other work on a shared machine weighs less.
        std::clock_t start = std::clock();
        boot(cpu, release_boot_name());
        double seconds = (double)(std::clock() - start) / CLOCKS_PER_SEC;
        pgxp_set_active(false);
        recomp_enabled = false;
        return Run{interp_instructions, cpu->cycles, seconds, bus_read32(0x80100000)};
    };
    // interpreter without and with tracking, then the recompiler the same
    const int kinds = recomp_supported ? 4 : 2;
    Run best[4] = {};
    for (int round = 0; round < 3; round++)
        for (int k = 0; k < kinds; k++) {
            Run r = run((k & 1) != 0, k >= 2);
            if (!best[k].seconds || r.seconds < best[k].seconds)
                best[k] = r;
        }
    const char* names[4] = {"interpreter, precise geometry off", "interpreter, precise geometry on",
                            "recompiler, precise geometry off", "recompiler, precise geometry on"};
    double speed[4];
    for (int k = 0; k < kinds; k++) {
        const Run& r = best[k];
        speed[k] = (double)r.instructions / r.seconds;
        printf("%s:\n", names[k]);
        printf("  guest instructions: %llu\n", (unsigned long long)r.instructions);
        printf("  guest cycles: %lld\n", (long long)r.cycles);
        printf("  host processor seconds: %.3f\n", r.seconds);
        printf("  guest instructions per second: %.1f million\n", speed[k] / 1e6);
        printf("  checksum: %08X\n", r.checksum);
    }
    printf("speed with tracking / without: %.3f (%.1f%% slower)\n", speed[1] / speed[0],
           (1.0 - speed[1] / speed[0]) * 100.0);
    if (kinds == 4) {
        printf("recompiler / interpreter: %.2f times (tracking off), %.2f times (on)\n", speed[2] / speed[0],
               speed[3] / speed[1]);
        RecompStats st = recomp_stats();
        printf("recompiler: %llu blocks translated, %u KiB of code\n", (unsigned long long)st.blocks_compiled,
               st.code_bytes / 1024);
        for (int k = 2; k < 4; k++)
            if (best[k].instructions != best[k - 2].instructions || best[k].cycles != best[k - 2].cycles ||
                best[k].checksum != best[k - 2].checksum)
                printf("MISMATCH: %s differs from the interpreter\n", names[k]);
    }
    print_resident_memory();
    return 0;
}
