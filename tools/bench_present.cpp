// Presentation benchmark: the software renderer's frame on the GPU device
// (upload of the whole host VRAM, the blit, the display pass and the
// present), timed on the host per present_frame call. In a window when a
// display is there (run it under xvfb-run for Xvfb), else off-screen.
//   bench_present [FRAMES]
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/gpu.h"
#include "render/device.h"
#include "render/hardware.h"
#include "render/present.h"

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    if (frames < 1)
        frames = 1;
    bool windowed = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
    if (!windowed)
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = windowed ? SDL_CreateWindow("bench_present", 960, 720, 0) : nullptr;
    RendererInit init = {};
    init.scale = 1;
    init.software = true;
    init.headless = !window;
    init.smooth = true;
    init.vsync = false;
    snprintf(init.driver, sizeof init.driver, "auto");
    if (!gpu_init(window, &init)) {
        fprintf(stderr, "no GPU device: %s\n", SDL_GetError());
        return 1;
    }
    gpu_reset();
    gp1_write(0x07000000 | (16 + 240) << 10 | 16);  // 240 lines
    gp1_write(0x08000001);                           // 320 wide, 15-bit
    gp1_write(0x03000000);
    for (int i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
        vram[i] = (uint16_t)(i * 2654435761u >> 17);

    for (int i = 0; i < 10; i++)  // pipelines and swapchain settle
        present_frame();
    uint64_t start = SDL_GetTicksNS();
    for (int i = 0; i < frames; i++) {
        vram[(i * 977) & (VRAM_WIDTH * VRAM_HEIGHT - 1)] ^= 0x1F;
        present_frame();
    }
    SDL_WaitForGPUIdle(g_render.device);
    double seconds = (double)(SDL_GetTicksNS() - start) * 1e-9;
    printf("%s, %s: %d frames of a 320x240 display in %.3f s: %.3f ms a frame, %.1f frames/s\n",
           render_driver_name(), window ? "window 960x720 (no vsync)" : "off-screen", frames, seconds,
           seconds * 1000.0 / frames, frames / seconds);
    gpu_shutdown();
    return 0;
}
