/*
 * Shows the displayed part of vram_target in the window or captures it as RGB pixels. Both ways
 * begin with present_prepare, which makes vram_target current, and then use draw_display to fit
 * the picture between black bars. present_frame adds the overlay and submits, waiting only on an
 * older frame's fence, while capture_frame draws into a texture of its own, downloads it and waits
 * for the GPU. The overlay hook, the frozen aspect and the capture texture persist between calls
 * in one static struct.
 */
#include "render/present.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "devices/gpu.h"
#include "game/widescreen.h"
#include "render/device.h"
#include "render/draw.h"
#include "render/mirror.h"

static struct {
    OverlayHook hook;
    bool frozen;
    // Holds a meaningful value only while frozen is true.
    float frozen_aspect;
    SDL_GPUTexture* capture_texture;
    // Size of capture_texture, or 0 when there is none, so that a size comparison also tells
    // whether it can be reused.
    uint32_t capture_width, capture_height;
    uint8_t* result;  // RGB, owned here until handed over
    int result_width, result_height;
} present;

void set_overlay_hook(OverlayHook hook) {
    present.hook = hook;
}

OverlayHook overlay_hook() {
    return present.hook;
}

// Takes effect with the next draw_display, which chooses the sampler each time.
void set_smooth(bool smooth) {
    g_render.init.smooth = smooth;
}

// 24-bit mode (movies) is always shown at 4:3.
static float live_aspect() {
    DisplayInfo info;
    gpu_display_info(&info);
    if (widescreen_wide_now() && !info.is_24bit)
        return widescreen_picture_aspect();
    return 4.0f / 3.0f;
}

void freeze_aspect(bool on) {
    // The aspect is taken only on the change from off to on; freezing again while frozen keeps the
    // first value.
    if (on && !present.frozen)
        present.frozen_aspect = live_aspect();
    present.frozen = on;
}

float presentation_aspect() {
    return present.frozen ? present.frozen_aspect : live_aspect();
}

PictureRect fit_picture(float aspect, float tw, float th) {
    // Tries the full width first and falls back to the full height. A 4:3 picture in 1920 x 1080
    // would need 1440 lines, so it becomes 1440 x 1080 with bars of 240 on each side.
    float w = tw, h = tw / aspect;
    if (h > th) {
        h = th;
        w = aspect * th;
    }
    return {(tw - w) * 0.5f, (th - h) * 0.5f, w, h};
}

void draw_display(SDL_GPUTexture* target, SDL_GPUGraphicsPipeline* pipeline, uint32_t width, uint32_t height) {
    DisplayInfo info;
    gpu_display_info(&info);
    SDL_GPUCommandBuffer* cmd = render_cmd();
    SDL_GPUColorTargetInfo colour = {};
    colour.texture = target;
    // The clear paints the bars, and the whole target when the display is disabled.
    colour.clear_color = {0, 0, 0, 1};
    colour.load_op = SDL_GPU_LOADOP_CLEAR;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &colour, 1, nullptr);
    if (info.enabled) {
        PictureRect r = fit_picture(presentation_aspect(), (float)width, (float)height);
        SDL_GPUViewport viewport = {r.x, r.y, r.width, r.height, 0, 1};
        SDL_SetGPUViewport(pass, &viewport);
        SDL_BindGPUGraphicsPipeline(pass, pipeline);
        SDL_GPUTextureSamplerBinding vram = {
            g_render.vram_target, g_render.init.smooth ? g_render.linear_sampler : g_render.nearest_sampler};
        SDL_BindGPUFragmentSamplers(pass, 0, &vram, 1);
        DUni uni = {{(float)info.x, (float)info.y, (float)info.width, (float)info.height},
                    (float)g_render.scale,
                    info.is_24bit ? 1u : 0u,
                    0,
                    0};
        SDL_PushGPUFragmentUniformData(cmd, 0, &uni, sizeof uni);
        // No vertex buffer is bound; the pipeline makes its three vertices itself, and the
        // viewport confines them to the fitted picture.
        SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
    }
    SDL_EndGPURenderPass(pass);
}

void present_prepare() {
    // The software rasteriser draws into the host VRAM only; the hardware
    // renderer's pending primitives must reach vram_target first.
    if (g_render.init.software)
        upload_all();
    else
        flush_batch();
    render_cmd();
}

// Must run while the device is still open, as gpu_shutdown does. Clearing the pointer and the size
// makes a second call harmless and lets a later capture create the texture again.
void present_release() {
    if (present.capture_texture)
        SDL_ReleaseGPUTexture(g_render.device, present.capture_texture);
    present.capture_texture = nullptr;
    present.capture_width = present.capture_height = 0;
}

// Grows the download buffer for captures larger than the scaled VRAM; the
// old one stays when a larger one cannot be had.
static bool ensure_readback(uint32_t size) {
    if (size <= g_render.readback_size)
        return true;
    // The new buffer is made before the old one is released, because VRAM readbacks share it and
    // must still work after a failure.
    SDL_GPUTransferBufferCreateInfo info = {SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, size, 0};
    SDL_GPUTransferBuffer* larger = SDL_CreateGPUTransferBuffer(g_render.device, &info);
    if (!larger)
        return false;
    SDL_ReleaseGPUTransferBuffer(g_render.device, g_render.readback_buffer);
    g_render.readback_buffer = larger;
    g_render.readback_size = size;
    return true;
}

// A picture too large for the device (a high scale, a wide aspect, a
// 480-line display) fails this capture only.
static bool capture_failed(const char* what, uint32_t width, uint32_t height) {
    // The reason is read from SDL's error text, so callers whose failure does not come from SDL
    // set that text first.
    log_message(LOG_WARN, "render", "picture capture %ux%u: %s: %s", width, height, what, SDL_GetError());
    return false;
}

// The largest texture side Direct3D 12 allows; some Vulkan drivers take
// larger ones without complaint and then fail later, so none is asked for.
constexpr uint32_t CAPTURE_MAX_SIDE = 16384;

static bool capture_picture() {
    DisplayInfo info;
    gpu_display_info(&info);
    // A display height outside 1 to 512 falls back to 240 lines.
    int lines = info.height >= 1 && info.height <= 512 ? info.height : 240;
    uint32_t height = (uint32_t)(g_render.scale * lines);
    // This aspect sets the size of the image only; draw_display fits the picture by
    // presentation_aspect. A 24-bit movie with widescreen on thus gets bars at its sides. At scale
    // 4, 240 lines at 4:3 give 1280 x 960.
    float aspect = widescreen_on() ? widescreen_picture_aspect() : 4.0f / 3.0f;
    uint32_t width = (uint32_t)((float)height * aspect + 0.5f);
    if (width > CAPTURE_MAX_SIDE || height > CAPTURE_MAX_SIDE) {
        SDL_SetError("larger than %u pixels a side", CAPTURE_MAX_SIDE);
        return capture_failed("texture", width, height);
    }
    // The texture is kept between captures and made again only when the size changes.
    if (!present.capture_texture || present.capture_width != width || present.capture_height != height) {
        if (present.capture_texture)
            SDL_ReleaseGPUTexture(g_render.device, present.capture_texture);
        SDL_GPUTextureCreateInfo t = {};
        t.type = SDL_GPU_TEXTURETYPE_2D;
        t.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
        t.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
        t.width = width;
        t.height = height;
        t.layer_count_or_depth = 1;
        t.num_levels = 1;
        present.capture_texture = SDL_CreateGPUTexture(g_render.device, &t);
        // Zeroed before the result is checked, so that a failed creation leaves no size behind for
        // a texture that does not exist.
        present.capture_width = present.capture_height = 0;
        if (!present.capture_texture)
            return capture_failed("texture", width, height);
        present.capture_width = width;
        present.capture_height = height;
    }
    // Four bytes per pixel cannot overflow 32 bits here: 16384 x 16384 x 4 is 2 to the power of
    // 30.
    if (!ensure_readback(width * height * 4))
        return capture_failed("download buffer", width, height);
    draw_display(present.capture_texture, g_render.capture_pipeline, width, height);

    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(render_cmd());
    SDL_GPUTextureRegion from = {present.capture_texture, 0, 0, 0, 0, 0, width, height, 1};
    SDL_GPUTextureTransferInfo to = {g_render.readback_buffer, 0, width, height};
    SDL_DownloadFromGPUTexture(copy, &from, &to);
    SDL_EndGPUCopyPass(copy);
    // The texels are in the buffer only after the GPU has finished, so the wait comes before the
    // mapping.
    render_submit_and_wait();

    const uint8_t* texels = static_cast<const uint8_t*>(
        SDL_MapGPUTransferBuffer(g_render.device, g_render.readback_buffer, false));
    if (!texels)
        fatal_error("map transfer buffer: %s", SDL_GetError());
    free(present.result);
    present.result = static_cast<uint8_t*>(malloc((size_t)width * height * 3));
    // Copies the first three bytes of every RGBA texel and drops the alpha.
    if (present.result)
        for (size_t i = 0; i < (size_t)width * height; i++)
            memcpy(present.result + i * 3, texels + i * 4, 3);
    // Unmapped before the allocation is checked, so the shared buffer is released on the failure
    // path as well.
    SDL_UnmapGPUTransferBuffer(g_render.device, g_render.readback_buffer);
    if (!present.result) {
        SDL_SetError("out of memory");
        return capture_failed("pixels", width, height);
    }
    present.result_width = (int)width;
    present.result_height = (int)height;
    return true;
}

int present_frame() {
    if (!g_render.device)
        return 0;
    present_prepare();
    SDL_GPUCommandBuffer* cmd = render_cmd();
    if (g_render.window && !g_render.init.headless) {
        SDL_GPUTexture* texture = nullptr;
        Uint32 width = 0, height = 0;
        if (!SDL_WaitAndAcquireGPUSwapchainTexture(cmd, g_render.window, &texture, &width, &height))
            log_message(LOG_WARN, "render", "swapchain: %s", SDL_GetError());
        // SDL can succeed without giving a texture, for example for a minimised window. Drawing is
        // then skipped, but the recorded work is still submitted below.
        if (texture) {
            draw_display(texture, g_render.display_pipeline, width, height);
            // Called after draw_display has ended its pass, so the hook can record passes of its
            // own on top of the picture.
            if (present.hook)
                present.hook(cmd, texture, width, height);
        }
    }

    // At most two frames in flight: wait only for the one submitted two
    // frames ago.
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    // A submitted command buffer must not be used again; clearing it makes render_cmd open a new
    // one.
    g_render.current_cmd = nullptr;
    if (!fence)
        fatal_error("submit command buffer: %s", SDL_GetError());
    // The two slots alternate, so the slot used now still holds the fence from two frames ago: the
    // third frame waits for the first. The slot is empty for the first two frames.
    SDL_GPUFence*& slot = g_render.frame_fences[g_render.next_fence];
    if (slot) {
        SDL_WaitForGPUFences(g_render.device, true, &slot, 1);
        SDL_ReleaseGPUFence(g_render.device, slot);
    }
    slot = fence;
    g_render.next_fence = (g_render.next_fence + 1) % 2;
    return g_render.next_fence;
}

bool capture_frame(uint8_t** pixels, int* width, int* height) {
    if (!g_render.device)
        return false;
    present_prepare();
    if (!capture_picture()) {
        // Frees whatever result is left, so a failed capture hands nothing over and leaves the
        // caller's outputs untouched.
        free(present.result);
        present.result = nullptr;
        return false;
    }
    *pixels = present.result;
    *width = present.result_width;
    *height = present.result_height;
    // The malloc'd pixels now belong to the caller, who frees them; without this reset the next
    // capture would free them a second time.
    present.result = nullptr;
    return true;
}
