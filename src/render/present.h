#pragma once
#include <cstdint>

#include <SDL3/SDL_gpu.h>

// The display area of the scaled VRAM, fitted to the window at the
// presentation aspect and filtered smoothly or sharply; both renderers
// present through here.

// The pause overlay draws itself on top of the picture through this.
using OverlayHook = void (*)(SDL_GPUCommandBuffer* cmd, SDL_GPUTexture* target, uint32_t width, uint32_t height);

// Shows this frame's picture; returns the next frame-fence slot. Nothing
// without a device.
int present_frame();

// One render pass: the picture centred in the target with black bars.
void draw_display(SDL_GPUTexture* target, SDL_GPUGraphicsPipeline* pipeline, uint32_t width, uint32_t height);

// The current picture at internal scale and presentation aspect, 3 bytes a
// pixel; the caller frees it with free(). False without a device.
bool capture_frame(uint8_t** pixels, int* width, int* height);

void set_overlay_hook(OverlayHook hook);
OverlayHook overlay_hook();
void set_smooth(bool smooth);
// While on, the picture keeps the aspect it had when it was switched on.
void freeze_aspect(bool on);
float presentation_aspect();

// The viewport of a picture of aspect a in a tw x th target: centred, never
// cropped.
struct PictureRect {
    float x, y, width, height;
};
PictureRect fit_picture(float aspect, float tw, float th);

// Brings the GPU copy of VRAM up to date for drawing the picture.
void present_prepare();
// Releases the presenter's own GPU objects; the device is about to go.
void present_release();
