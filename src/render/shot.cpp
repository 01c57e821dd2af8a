#include "render/shot.h"

#include <memory>

#include "app/frame.h"
#include "app/log.h"
#include "devices/gpu.h"
#include "render/png.h"

static uint8_t shot_buffer[VRAM_WIDTH * VRAM_HEIGHT * 3];

static void vram_shot(const char* path) {
    const RendererOps* r = gpu_renderer();
    if (r && r->vram_readback)
        r->vram_readback(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    uint8_t* out = shot_buffer;
    for (uint16_t v : vram) {
        *out++ = (uint8_t)((v & 31) << 3);
        *out++ = (uint8_t)(((v >> 5) & 31) << 3);
        *out++ = (uint8_t)(((v >> 10) & 31) << 3);
    }
    png_write_rgb(path, shot_buffer, VRAM_WIDTH, VRAM_HEIGHT);
}

// The display area as the console would show it, from VRAM.
static void picture_shot(const char* path) {
    DisplayInfo info;
    gpu_display_info(&info);
    int width = info.width < VRAM_WIDTH ? info.width : VRAM_WIDTH;
    int height = info.height < VRAM_HEIGHT ? info.height : VRAM_HEIGHT;
    uint8_t* out = shot_buffer;
    for (int i = 0; i < height; i++) {
        const uint16_t* row = vram + ((info.y + i) & 511) * VRAM_WIDTH;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
        for (int k = 0; k < width; k++) {
            if (info.is_24bit) {
                for (int c = 0; c < 3; c++)
                    *out++ = bytes[(info.x * 2 + k * 3 + c) & 2047];
            } else {
                uint16_t v = row[(info.x + k) & 1023];
                for (int c = 0; c < 3; c++) {
                    uint8_t channel = (v >> (5 * c)) & 31;
                    *out++ = (uint8_t)(channel << 3 | channel >> 2);
                }
            }
        }
    }
    png_write_rgb(path, shot_buffer, width, height);
}

void write_shot(const char* path, bool vram_shot_wanted) {
    if (vram_shot_wanted)
        vram_shot(path);
    else
        picture_shot(path);
    log_message(LOG_INFO, "main", "frame %ld: wrote %s", frame_number, path);
}
