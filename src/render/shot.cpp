/*
 * Writes PNG pictures of the emulated display and hands the window's own picture to callers.
 * write_shot picks one of three sources: the raw VRAM, the display area cut out of VRAM, or a
 * frame captured from the GPU device, and logs the outcome. The two VRAM paths convert 16-bit
 * texels to RGB bytes in one shared static buffer, so they must not run at the same time.
 * window_capture stands apart: it draws the display and overlay again into a texture of its own,
 * waits for the GPU and returns packed RGB.
 */
#include "render/shot.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "app/runtime.h"
#include "app/log.h"
#include "devices/gpu.h"
#include "render/device.h"
#include "render/png.h"
#include "render/present.h"

// Room for the whole VRAM at three bytes a pixel; picture_shot clamps its size to VRAM's so that
// it fits here too.
static uint8_t shot_buffer[VRAM_WIDTH * VRAM_HEIGHT * 3];

static bool vram_shot(const char* path) {
    const RendererOps* r = gpu_renderer();
    // A renderer that offers a readback may hold newer pixels than the vram array, so they are
    // fetched before the loop reads it.
    if (r && r->vram_readback)
        r->vram_readback(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    uint8_t* out = shot_buffer;
    // Each 5-bit channel is only shifted up, so full white comes out as 248, not 255, and bit 15
    // is dropped.
    for (uint16_t v : vram) {
        *out++ = (uint8_t)((v & 31) << 3);
        *out++ = (uint8_t)(((v >> 5) & 31) << 3);
        *out++ = (uint8_t)(((v >> 10) & 31) << 3);
    }
    return png_write_rgb(path, shot_buffer, VRAM_WIDTH, VRAM_HEIGHT) == 0;
}

// The display area as the console would show it, from VRAM.
static bool picture_shot(const char* path) {
    DisplayInfo info;
    gpu_display_info(&info);
    int width = info.width < VRAM_WIDTH ? info.width : VRAM_WIDTH;
    int height = info.height < VRAM_HEIGHT ? info.height : VRAM_HEIGHT;
    uint8_t* out = shot_buffer;
    for (int i = 0; i < height; i++) {
        const uint16_t* row = vram + ((info.y + i) & 511) * VRAM_WIDTH;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
        for (int k = 0; k < width; k++) {
            // In 24-bit mode a pixel is three bytes, while x still counts 16-bit units: with x
            // 320, pixel 1 starts at byte 640 + 3 = 643. The mask wraps at the 2048 bytes of a
            // row.
            if (info.is_24bit) {
                for (int c = 0; c < 3; c++)
                    *out++ = bytes[(info.x * 2 + k * 3 + c) & 2047];
            } else {
                uint16_t v = row[(info.x + k) & 1023];
                for (int c = 0; c < 3; c++) {
                    // The top bits are repeated at the bottom so that the range is full: 31 gives
                    // 248 | 7 = 255, and 0 stays 0.
                    uint8_t channel = (v >> (5 * c)) & 31;
                    *out++ = (uint8_t)(channel << 3 | channel >> 2);
                }
            }
        }
    }
    return png_write_rgb(path, shot_buffer, width, height) == 0;
}

void write_shot(const char* path, bool vram_shot_wanted) {
    bool written;
    if (vram_shot_wanted) {
        written = vram_shot(path);
    } else if (!render_device() || g_render.init.software) {
        written = picture_shot(path);
    } else {
        uint8_t* pixels = nullptr;
        int width = 0, height = 0;
        // The PNG is written only after a successful capture; pixels starts as null so that the
        // free below is harmless if nothing was allocated.
        written = capture_frame(&pixels, &width, &height) && png_write_rgb(path, pixels, width, height) == 0;
        free(pixels);
    }
    if (written)
        log_message(LOG_INFO, "main", "frame %ld: wrote %s", frame_number, path);
    else
        log_message(LOG_ERROR, "main", "frame %ld: cannot write %s", frame_number, path);
}

static void window_capture_warning() {
    log_message(LOG_WARN, "render", "window capture: %s", SDL_GetError());
}

bool window_capture(uint8_t** pixels, int* width, int* height) {
    if (!g_render.device || !g_render.window || g_render.init.headless || !g_render.display_pipeline)
        return false;
    int w = 0, h = 0;
    if (!SDL_GetWindowSizeInPixels(g_render.window, &w, &h) || w <= 0 || h <= 0)
        return false;
    // The display pipeline draws into this texture, so it takes the swapchain's format, which also
    // decides the byte order read back below.
    SDL_GPUTextureFormat format = render_swapchain_format();
    SDL_GPUTextureCreateInfo t = {};
    t.type = SDL_GPU_TEXTURETYPE_2D;
    t.format = format;
    t.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    t.width = (Uint32)w;
    t.height = (Uint32)h;
    t.layer_count_or_depth = 1;
    t.num_levels = 1;
    SDL_GPUTexture* texture = SDL_CreateGPUTexture(g_render.device, &t);
    if (!texture) {
        window_capture_warning();
        return false;
    }
    SDL_GPUTransferBufferCreateInfo b = {SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, (Uint32)w * (Uint32)h * 4, 0};
    SDL_GPUTransferBuffer* buffer = SDL_CreateGPUTransferBuffer(g_render.device, &b);
    if (!buffer) {
        window_capture_warning();
        SDL_ReleaseGPUTexture(g_render.device, texture);
        return false;
    }

    present_prepare();
    SDL_GPUCommandBuffer* cmd = render_cmd();
    draw_display(texture, g_render.display_pipeline, (uint32_t)w, (uint32_t)h);
    if (OverlayHook hook = overlay_hook())
        hook(cmd, texture, (uint32_t)w, (uint32_t)h);
    // SDL allows one pass at a time on a command buffer, so the display and overlay passes must
    // have ended before this one begins.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureRegion from = {texture, 0, 0, 0, 0, 0, (Uint32)w, (Uint32)h, 1};
    SDL_GPUTextureTransferInfo to = {buffer, 0, (Uint32)w, (Uint32)h};
    SDL_DownloadFromGPUTexture(copy, &from, &to);
    SDL_EndGPUCopyPass(copy);
    // The download is complete only when the GPU has finished the commands, so the wait must come
    // before the mapping.
    render_submit_and_wait();

    const uint8_t* texels = static_cast<const uint8_t*>(SDL_MapGPUTransferBuffer(g_render.device, buffer, false));
    if (!texels)
        fatal_error("map transfer buffer: %s", SDL_GetError());
    bool bgra = format == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM || format == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM_SRGB;
    uint8_t* out = static_cast<uint8_t*>(malloc((size_t)w * h * 3));
    if (!out) {
        SDL_UnmapGPUTransferBuffer(g_render.device, buffer);
        SDL_ReleaseGPUTransferBuffer(g_render.device, buffer);
        SDL_ReleaseGPUTexture(g_render.device, texture);
        // Set after the releases, so that the warning, which prints SDL_GetError, reports this
        // failure.
        SDL_SetError("out of memory for %dx%d pixels", w, h);
        window_capture_warning();
        return false;
    }
    for (size_t i = 0; i < (size_t)w * h; i++) {
        const uint8_t* p = texels + i * 4;
        // Blue and red trade places for BGRA formats: texel bytes 10, 20, 30 become 30, 20, 10.
        // Alpha is left out.
        out[i * 3 + 0] = bgra ? p[2] : p[0];
        out[i * 3 + 1] = p[1];
        out[i * 3 + 2] = bgra ? p[0] : p[2];
    }
    SDL_UnmapGPUTransferBuffer(g_render.device, buffer);
    SDL_ReleaseGPUTransferBuffer(g_render.device, buffer);
    SDL_ReleaseGPUTexture(g_render.device, texture);
    *pixels = out;
    *width = w;
    *height = h;
    return true;
}
