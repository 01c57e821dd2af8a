#pragma once
#include <cstddef>
#include <cstdint>

#include <SDL3/SDL_gpu.h>

#include "render/shaders.h"

// The host GPU: the device, the window claim and every long-lived object of
// the hardware renderer and the presenter. The console's VRAM is held at an
// integer multiple `scale` of 1024 x 512 as RGBA8, each VRAM pixel a
// scale x scale block: R, G, B the 5-bit components / 31, A the mask bit.

struct RendererInit {
    int32_t scale;  // requested internal resolution multiplier
    bool software;  // the software rasteriser draws; the device only presents
    bool headless;  // nothing is presented in a window
    bool smooth;    // linear filtering when the picture is scaled to the window
    bool vsync;
    bool paced_by_display;  // only changes the present-mode log line
    char driver[16];        // "auto", "vulkan" or "direct3d12"
};

// The draw pipelines: opaque, the four semi-transparency modes, then the
// two of a folded batch: colours with the blend factor from the fragment's
// alpha, then mask bits.
enum DrawPipeline : int {
    DRAW_PIPELINE_OPAQUE,
    DRAW_PIPELINE_HALF,      // mode 0: B/2 + F/2, the constants set to 0.5
    DRAW_PIPELINE_ADD,       // mode 1: B + F
    DRAW_PIPELINE_SUBTRACT,  // mode 2: B - F
    DRAW_PIPELINE_QUARTER,   // mode 3: B + F/4, the constants set to 0.25
    DRAW_PIPELINE_FOLDED_COLOUR,
    DRAW_PIPELINE_FOLDED_MASK,
    DRAW_PIPELINE_COUNT
};
// The pipeline of each semi-transparency mode.
constexpr DrawPipeline DRAW_PIPELINE_OF_MODE[4] = {DRAW_PIPELINE_HALF, DRAW_PIPELINE_ADD, DRAW_PIPELINE_SUBTRACT,
                                                   DRAW_PIPELINE_QUARTER};
constexpr uint32_t VERTEX_BUFFER_SIZE = 0xA00000;
constexpr uint32_t PIXEL_UPLOAD_SIZE = 0x800000;

// Vertex of primitives and replacement images (40 bytes).
struct DrawVertex {
    float x, y;
    uint8_t r, g, b, a;
    float u, v;
    uint32_t info[4];  // texture page | shader flags << 16, CLUT, texture window, 0
    float w;
};
static_assert(sizeof(DrawVertex) == 40);

// Vertex of VRAM blits (16 bytes), both in VRAM pixel units.
struct BlitVertex {
    float x, y, u, v;
};
static_assert(sizeof(BlitVertex) == 16);

// Uniform blocks in their shader layout.
struct VUni {
    float vram_size[2];
    float pad[2];
};
struct FUni {
    float scale;
    uint32_t pass;
    uint32_t pad0, pad1;
};
struct BUni {
    float setmask;
    float pad[3];
};
struct DUni {
    float rect[4];
    float scale;
    uint32_t rgb24;
    float pad0, pad1;
};
static_assert(sizeof(DUni) == 32);

struct Renderer {
    RendererInit init;
    int32_t scale;         // effective: 1 for the software renderer
    int32_t width, height;  // 1024 x scale, 512 x scale
    SDL_GPUDevice* device;
    SDL_Window* window;  // claimed for presentation; absent when headless
    SDL_GPUTexture* vram_target;
    SDL_GPUTexture* vram_sample;
    SDL_GPUTexture* vram_scratch;
    SDL_GPUTexture* vram_native;
    SDL_GPUBuffer* vertex_buffer;
    SDL_GPUTransferBuffer* vertex_upload;
    SDL_GPUTransferBuffer* pixel_upload;
    SDL_GPUTransferBuffer* readback_buffer;
    uint32_t readback_size;
    SDL_GPUSampler* nearest_sampler;
    SDL_GPUSampler* linear_sampler;
    SDL_GPUSampler* mipmap_sampler;
    SDL_GPUGraphicsPipeline* draw_pipelines[DRAW_PIPELINE_COUNT];
    SDL_GPUGraphicsPipeline* image_pipeline;
    SDL_GPUGraphicsPipeline* blit_pipeline;
    SDL_GPUGraphicsPipeline* capture_pipeline;
    SDL_GPUGraphicsPipeline* display_pipeline;  // only with a claimed window
    SDL_GPUCommandBuffer* current_cmd;
    uint32_t vertex_upload_offset;  // next free bytes of the rings, from 0 in each command buffer
    uint32_t pixel_upload_offset;
    SDL_GPUFence* frame_fences[2];
    int next_fence;
};
extern Renderer g_render;

// Creates the device and everything above; false when no device can be
// had or the window cannot be claimed. gpu_init (render/hardware.h) opens
// it for the rest of the program.
bool render_device_open(SDL_Window* window, const RendererInit* init);
// Releases everything above and the device; what the presenter and the
// texture replacement hold must be released first.
void render_device_close();

// The device by the driver preference ("auto", "vulkan", "direct3d12"), or
// null with the reason in SDL's error text. probe: compile the HLSL texts
// first, so that a Direct3D 12 device is only taken when they all build.
SDL_GPUDevice* gpu_open_device(const char* preference, bool probe);
SDL_GPUDevice* gpu_try_device(SDL_GPUShaderFormat formats, const char* name);

// The system's HLSL compiler, probed once.
bool d3d_compiler_usable();
// DXBC of an HLSL text (SDL_free it) or null with SDL's error text set.
void* compile_hlsl(const char* text, const char* target, size_t* size);

SDL_GPUShader* create_shader(SDL_GPUDevice* device, const ShaderSource& source, SDL_GPUShaderStage stage,
                             uint32_t samplers, uint32_t uniform_blocks);

// A sampled RGBA8 texture of the pixels (pitch bytes a row, top row first),
// uploaded on cmd; with mipmaps the whole chain is generated from them. Null
// with SDL's error text set when the device cannot make it.
SDL_GPUTexture* gpu_texture_from_rgba(SDL_GPUDevice* device, SDL_GPUCommandBuffer* cmd, const uint8_t* pixels,
                                      int32_t width, int32_t height, int32_t pitch, bool mipmaps);

// The open command buffer, acquired when none is; failure is fatal.
SDL_GPUCommandBuffer* render_cmd();
// Submits the open command buffer and waits until the GPU has run it.
void render_submit_and_wait();
// Submits the open command buffer, if there is one, without waiting.
void render_submit();

// Accessors for the presenter's users: the device or null, SDL's driver name
// or "none", the swapchain format (0 without a window or when headless).
SDL_GPUDevice* render_device();
const char* render_driver_name();
SDL_GPUTextureFormat render_swapchain_format();
