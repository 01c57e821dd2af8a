#include "render/hardware.h"

#include "devices/raster.h"
#include "render/draw.h"
#include "render/mirror.h"
#include "render/present.h"
#include "render/replace.h"

bool gpu_init(SDL_Window* window, const RendererInit* init) {
    if (!render_device_open(window, init))
        return false;
    if (!init->software)
        gpu_set_renderer(hardware_renderer);
    return true;
}

void gpu_shutdown() {
    if (!g_render.device)
        return;
    // Work recorded since the last submit (uploads, a batch flush) would
    // leave its command buffer and passes behind in the device.
    render_submit();
    present_release();
    replacement_textures_release();
    render_device_close();
}

static bool crosses_edge(int32_t x, int32_t y, int32_t w, int32_t h) {
    return x + w > VRAM_WIDTH || y + h > VRAM_HEIGHT;
}

static void hw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    software_renderer.fill_rect(x, y, w, h, colour);
    const uint32_t t = mirror_texel(colour & 0x7FFF);
    // Fills ignore the drawing area and the mask settings.
    static DrawState whole;
    whole.area_x2 = VRAM_WIDTH - 1;
    whole.area_y2 = VRAM_HEIGHT - 1;
    VramPiece pieces[4];
    int n = vram_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; i++) {
        const VramPiece& p = pieces[i];
        const float x0 = (float)p.x, y0 = (float)p.y, x1 = (float)(p.x + p.w), y1 = (float)(p.y + p.h);
        DrawVertex q[6] = {};
        const float at[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int k = 0; k < 6; k++) {
            q[k].x = at[k][0];
            q[k].y = at[k][1];
            q[k].r = (uint8_t)t;
            q[k].g = (uint8_t)(t >> 8);
            q[k].b = (uint8_t)(t >> 16);
            q[k].a = 255;
            q[k].w = 1.0f;
        }
        add_quad(q, 0, 0, &whole);
    }
}

static void hw_vram_write(const DrawState* s, int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    flush_batch();
    // Pixels kept by the mask test must be the drawn ones, not stale host words.
    if (s->check_mask)
        readback_wrapped(x, y, w, h);
    software_renderer.vram_write(s, x, y, w, h, pixels);
    upload_wrapped(x, y, w, h);
}

static void hw_vram_copy(const DrawState* s, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (crosses_edge(sx, sy, w, h) || crosses_edge(dx, dy, w, h) || s->check_mask || s->set_mask) {
        // Through the host: its words must first be the drawn ones.
        flush_batch();
        readback_wrapped(sx, sy, w, h);
        if (s->check_mask)
            readback_wrapped(dx, dy, w, h);
        software_renderer.vram_copy(s, sx, sy, dx, dy, w, h);
        upload_wrapped(dx, dy, w, h);
        return;
    }
    software_renderer.vram_copy(s, sx, sy, dx, dy, w, h);
    flush_batch();
    copy_scaled(sx, sy, dx, dy, w, h);
}

// GPUREAD wraps at the VRAM edges, so the wrapped part must be current too.
static void hw_vram_readback(int32_t x, int32_t y, int32_t w, int32_t h) {
    flush_batch();
    readback_wrapped(x, y, w, h);
}

static void hw_state_loaded() {
    discard_batch();
    upload_all();
    dirty_rect.set = false;
}

static const RendererOps hardware_ops = {
    "hardware",    hw_draw_triangle, hw_draw_rect,    hw_draw_line, hw_fill_rect, hw_vram_write,
    hw_vram_copy,  hw_vram_readback, nullptr,         hw_state_loaded, hw_draw_replacement, nullptr,
};

const RendererOps* const hardware_renderer = &hardware_ops;
