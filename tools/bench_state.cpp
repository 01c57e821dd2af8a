// bench_state: quick saves and loads of a whole machine. Boots a disc whose
// main loop has the safe point (the demo disc) headless in the interpreter
// with the software rasteriser; from frame 250 on it saves to a file in
// FOLDER and loads that file back, by turns, at the safe point as F5 and F9
// would, and prints each time (a load includes reading and checking the
// file), the best of each and the file's size.
//   bench_state DISC.cue FOLDER
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "app/log.h"
#include "bios/boot.h"
#include "bios/card.h"
#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/sched.h"
#include "devices/gpu.h"
#include "devices/raster.h"
#include "disc/disc.h"
#include "game/overrides.h"
#include "game/release.h"
#include "state/machine.h"
#include "state/quick.h"

constexpr long FIRST_FRAME = 250;
constexpr int ROUNDS = 5;

static std::string path;
static long frame;
static int done;  // requests finished: saves on even turns, loads on odd
static double best[2] = {1e30, 1e30};

static void finished(bool was_save, bool success, const char* text) {
    if (!success) {
        fprintf(stderr, "bench_state: %s\n", text);
        exit(1);
    }
    double ms = quick_state_last_ms();
    printf("%s %d: %.1f ms\n", was_save ? "save" : "load", done / 2 + 1, ms);
    if (ms < best[was_save ? 0 : 1])
        best[was_save ? 0 : 1] = ms;
    done++;
}

static void on_frame(int64_t due, int64_t) {
    irq_raise(IRQ_VBLANK);
    gpu_frame_tick();
    frame++;
    quick_state_frame();
    if (frame >= FIRST_FRAME && !quick_state_pending()) {
        if (done == 2 * ROUNDS) {
            struct stat st;
            long long size = stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
            printf("best save: %.1f ms\nbest load: %.1f ms\nfile size: %lld bytes (%.0f KiB)\n", best[0], best[1],
                   size, (double)size / 1024);
            exit(0);
        }
        if (done % 2 == 0)
            request_quick_save(path.c_str());
        else
            request_quick_load(path.c_str());
    }
    // A run that never reaches the safe point ends here rather than never.
    if (frame > FIRST_FRAME + 20 * ROUNDS * 200) {
        fprintf(stderr, "bench_state: no safe point reached\n");
        exit(1);
    }
    sched_at(SLOT_FRAME, due + 566107);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_state DISC.cue FOLDER\n");
        return 2;
    }
    log_verbosity = LOG_WARN;
    if (!disc_open(argv[1])) {
        fprintf(stderr, "bench_state: cannot read %s\n", argv[1]);
        return 1;
    }
    path = std::string(argv[2]) + "/bench.state";
    // The cards go beside the state file, not into a folder under the caller's.
    card_set_folder(argv[2]);
    static const QuickStateHost host = {nullptr, finished};
    quick_state_set_host(&host);
    machine_set_host_frames(&frame);
    dispatch_interpreted = true;
    boot_other_programs = true;
    CpuState* cpu = cpu_create();
    gpu_set_renderer(&software_renderer);
    machine_power_on(cpu);
    overrides_install();
    sched_set_handler(SLOT_FRAME, on_frame);
    sched_at(SLOT_FRAME, 566107);
    cpu->next_event = sched_next_time();
    char boot_file[64];
    if (!disc_boot_file(boot_file, sizeof boot_file)) {
        fprintf(stderr, "bench_state: %s names no program to boot\n", argv[1]);
        return 1;
    }
    boot(cpu, boot_file);
    fprintf(stderr, "bench_state: the program ended before its safe point\n");
    return 1;
}
