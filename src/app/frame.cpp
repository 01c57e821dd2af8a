#include "app/frame.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/audio.h"
#include "app/log.h"
#include "app/options.h"
#include "app/host.h"
#include "app/input.h"
#include "app/runtime.h"
#include "core/bus.h"
#include "core/interp.h"
#include "core/sched.h"
#include "devices/gpu.h"
#include "render/shot.h"

long frame_number;
FrameFlags frame_flags;

static struct {
    uint64_t deadline;
} pacing;

// The frame-rate report: counts at the last report.
static struct {
    long frame;
    uint64_t flips;
} fps_report;

void budget_reset(uint32_t cost) {
    interp_cost = cost;
}

void frame_handler(int64_t due, int64_t) {
    irq_raise(IRQ_VBLANK);
    gpu_frame_tick();
    host_frame();
    sched_at(SLOT_FRAME, due + FRAME_CYCLES);
}

static void report_fps() {
    if (!g_runtime.show_fps)
        return;
    long frames = frame_number - fps_report.frame;
    if (frames < 60)
        return;
    double fps = (double)(display_flips - fps_report.flips) * 59.82 / (double)frames;
    fps_report = {frame_number, display_flips};
    if (g_run.headless) {
        log_message(LOG_INFO, "fps", "frame %ld: game %.1f fps", frame_number, fps);
    } else if (g_host.window) {
        char title[64];
        snprintf(title, sizeof title, "Vantorix - %.0f fps", fps);
        SDL_SetWindowTitle(g_host.window, title);
    }
}

static void run_test_hooks() {
    for (int i = 0; i < g_run.shot_count; i++)
        if (g_run.shots[i].frame == frame_number)
            write_shot(g_run.shots[i].path, g_run.shots[i].vram);
    const RecordRequest& rec = g_run.record;
    if (rec.count > 0 && frame_number >= rec.start && (frame_number - rec.start) % rec.step == 0 &&
        (frame_number - rec.start) / rec.step < rec.count) {
        char name[OPTION_PATH + 32];
        snprintf(name, sizeof name, "%s_%04ld.png", rec.prefix, (frame_number - rec.start) / rec.step);
        write_shot(name, false);
    }
    for (int i = 0; i < g_run.dump_count; i++) {
        const FileRequest& d = g_run.dumps[i];
        if (d.frame != frame_number)
            continue;
        FILE* f = fopen(d.path, "wb");
        if (!f)
            continue;
        fwrite(bus_ram, 1, RAM_SIZE, f);
        fclose(f);
        log_message(LOG_INFO, "main", "frame %ld: dumped RAM to %s", frame_number, d.path);
    }
    for (int i = 0; i < g_run.poke_count; i++) {
        const PokeRequest& p = g_run.pokes[i];
        if (p.frame != frame_number)
            continue;
        uint32_t offset = (p.address & ~(uint32_t)(p.size - 1)) & 0x1FFFFF;
        for (int b = 0; b < p.size; b++)
            bus_ram[(offset + (uint32_t)b) & 0x1FFFFF] = (uint8_t)(p.value >> (8 * b));
        log_message(LOG_INFO, "main", "frame %ld: poked %08X = %X", frame_number, p.address, p.value);
    }
}

static void poll_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_EVENT_QUIT) {
            log_message(LOG_INFO, "main", "quit requested");
            exit(0);
        }
    }
}

// Sleeps to the next frame's deadline; a frame more than 100 ms late gives
// up catching up.
static void pace() {
    uint64_t now = SDL_GetTicksNS();
    pacing.deadline = (pacing.deadline ? pacing.deadline : now) + g_frame_period_ns;
    if (frame_flags.fast_forward)
        pacing.deadline = now;
    else if (now < pacing.deadline)
        SDL_DelayNS(pacing.deadline - now);
    else if (now - pacing.deadline > 100000000)
        pacing.deadline = now;
}

void host_frame() {
    frame_number++;
    report_fps();
    run_test_hooks();
    if (g_run.frame_limit >= 0 && frame_number >= g_run.frame_limit) {
        log_message(LOG_INFO, "main", "reached frame limit %ld", frame_number);
        exit(0);
    }
    if (g_run.headless) {
        read_host_input();
        return;
    }
    poll_events();
    read_host_input();
    if (frame_flags.overlay_requested) {
        frame_flags.overlay_requested = false;
        log_message(LOG_WARN, "overlay", "the pause overlay is not built yet");
    }
    audio_steer();
    pace();
}
