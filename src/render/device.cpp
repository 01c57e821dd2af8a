/*
 * Opens the GPU device through SDL, creates the fixed resources the renderer draws with, and
 * releases them at the end. render_device_open picks a driver, claims the window, then makes
 * textures, buffers, samplers and pipelines in that order, since later steps use what earlier ones
 * stored in g_render. Drawing code obtains the one open command buffer from render_cmd and ends it
 * with one of the submit functions, which clear current_cmd so that the next call acquires a new
 * one. Shaders come as MSL, SPIR-V or HLSL, the last compiled at run time by a Direct3D compiler
 * that is loaded and tested once.
 */
#include "render/device.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <initializer_list>

#include "app/log.h"
#include "app/platform.h"
#include "devices/gpu.h"

// Resource handles and the open command buffer are shared through this one object. The helpers
// below read the device from it, so it must be set before they run.
Renderer g_render;

static const char NO_DEVICE[] = "no Vulkan or Direct3D 12 device (update the graphics driver?)";

// The slice of the COM interfaces that D3DCompile hands back: a blob of
// bytes, released through its own table.
struct D3DBlob;
// The order of the entries is the binary layout of the COM interface: the three IUnknown calls
// first, then the buffer's address and size. Moving one would call the wrong function.
struct D3DBlobTable {
    long (*query_interface)(D3DBlob*, const void*, void**);
    unsigned long (*add_ref)(D3DBlob*);
    unsigned long (*release)(D3DBlob*);
    void* (*buffer)(D3DBlob*);
    size_t (*size)(D3DBlob*);
};
struct D3DBlob {
    const D3DBlobTable* table;
};
using D3DCompileFn = long (*)(const void* text, size_t size, const char* name, const void* defines,
                              void* include, const char* entry, const char* target, unsigned flags1,
                              unsigned flags2, D3DBlob** code, D3DBlob** errors);

constexpr unsigned D3D_OPTIMIZATION_LEVEL3 = 0x8000;

// The outcome of the single probe. A failure is remembered as well, so the library is not loaded
// again on each call.
static struct {
    bool probed, usable;
    D3DCompileFn compile;
} d3d;

static void release_blob(D3DBlob* blob) {
    if (blob)
        blob->table->release(blob);
}

bool d3d_compiler_usable() {
    if (d3d.probed)
        return d3d.usable;
    d3d.probed = true;
    if (void* entry = platform_load_shader_compiler())
        d3d.compile = reinterpret_cast<D3DCompileFn>(entry);
    if (d3d.compile) {
        // Register spaces and the vs_5_1 target both belong to shader model 5.1, so a compiler
        // that loads but is too old fails on this small shader instead of on a real one.
        static const char probe[] =
            "cbuffer U : register(b0, space1) { float4 v; };\n"
            "float4 main(float4 p : TEXCOORD0) : SV_Position { return p * v; }\n";
        D3DBlob *code = nullptr, *errors = nullptr;
        // The size leaves out the terminating zero. A COM result of zero or more means success.
        d3d.usable = d3d.compile(probe, sizeof probe - 1, "test.hlsl", nullptr, nullptr, "main", "vs_5_1", 0, 0,
                                 &code, &errors) >= 0;
        release_blob(code);
        release_blob(errors);
    }
    // Off Windows there is no Direct3D 12 to miss.
    if (!d3d.usable && platform_has_direct3d12())
        log_message(LOG_WARN, "render", "no usable d3dcompiler_47.dll (shader model 5.1): Direct3D 12 disabled");
    return d3d.usable;
}

// Returns a copy the caller must free with SDL_free. A failed compile gives null with the
// compiler's message as the SDL error, and leaves size unwritten.
void* compile_hlsl(const char* text, const char* target, size_t* size) {
    if (!d3d_compiler_usable()) {
        SDL_SetError("no usable d3dcompiler_47.dll");
        return nullptr;
    }
    D3DBlob *code = nullptr, *errors = nullptr;
    long hr = d3d.compile(text, strlen(text), "shader.hlsl", nullptr, nullptr, "main", target,
                          D3D_OPTIMIZATION_LEVEL3, 0, &code, &errors);
    void* copy = nullptr;
    if (hr >= 0 && code) {
        *size = code->table->size(code);
        // The blob is released before returning, so the bytes have to be copied out of it.
        copy = SDL_malloc(*size);
        if (copy)
            memcpy(copy, code->table->buffer(code), *size);
    } else {
        // The compiler may fail without an error blob or with an empty text; both fall back to a
        // fixed message.
        const char* message = errors ? static_cast<const char*>(errors->table->buffer(errors)) : nullptr;
        SDL_SetError("HLSL (%s): %s", target, message && message[0] ? message : "compile failed");
    }
    release_blob(code);
    release_blob(errors);
    return copy;
}

// Tries a single back end by name. Null is not fatal here: the reason is logged and
// gpu_open_device can go on to the next one.
SDL_GPUDevice* gpu_try_device(SDL_GPUShaderFormat formats, const char* name) {
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_GPU_DEVICE_CREATE_NAME_STRING, name);
    SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_DEBUGMODE_BOOLEAN, false);
    // These properties tell SDL which shader formats the program can supply, and SDL only
    // considers back ends that accept one of them.
    SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_SHADERS_SPIRV_BOOLEAN,
                           (formats & SDL_GPU_SHADERFORMAT_SPIRV) != 0);
    SDL_SetBooleanProperty(props, SDL_PROP_GPU_DEVICE_CREATE_SHADERS_DXBC_BOOLEAN,
                           (formats & SDL_GPU_SHADERFORMAT_DXBC) != 0);
    // Lets SDL accept Direct3D 12 hardware of the lowest resource binding tier, which it otherwise
    // refuses.
    SDL_SetBooleanProperty(props, "SDL.gpu.device.create.d3d12.allowtier1resourcebinding", true);
    SDL_GPUDevice* device = nullptr;
    // Asking first separates a system without the back end from one where creating the device
    // fails, and each gets its own log line.
    if (!SDL_GPUSupportsProperties(props)) {
        log_message(LOG_WARN, "render", "%s: not supported on this system", name);
    } else {
        device = SDL_CreateGPUDeviceWithProperties(props);
        if (!device)
            log_message(LOG_WARN, "render", "%s unavailable: %s", name, SDL_GetError());
    }
    SDL_DestroyProperties(props);
    return device;
}

// The vertex flag picks the compile target in hlsl_probe, so it must match the stage of the source
// beside it.
static const struct {
    const ShaderSource* source;
    bool vertex;
} all_shaders[] = {
    {&shader_draw_vs, true},     {&shader_draw_fs, false},    {&shader_image_fs, false}, {&shader_blit_vs, true},
    {&shader_blit_fs, false},    {&shader_display_vs, true}, {&shader_display_fs, false},
};

// Direct3D 12 is only worth choosing when every shader compiles for it.
static bool hlsl_probe() {
    for (const auto& s : all_shaders) {
        size_t size = 0;
        void* code = compile_hlsl(s.source->hlsl, s.vertex ? "vs_5_1" : "ps_5_1", &size);
        if (!code) {
            log_message(LOG_WARN, "render", "Direct3D 12 disabled: %s", SDL_GetError());
            return false;
        }
        // Only success matters here; create_shader compiles the text again when the shader is
        // really made.
        SDL_free(code);
    }
    return true;
}

// Vulkan is tried first unless the preference is exactly "direct3d12"; a null or different
// preference is no error. Whichever comes first, the other serves as the fallback. Passing probe
// as false skips compiling all the shaders and relies on the small compiler test alone.
SDL_GPUDevice* gpu_open_device(const char* preference, bool probe) {
    bool d3d12 = d3d_compiler_usable() && (!probe || hlsl_probe());
    SDL_GPUDevice* device = nullptr;
    // Keeps a Direct3D 12 attempt that has already failed from being repeated after Vulkan fails
    // too.
    bool tried_d3d12 = false;
    if (d3d12 && preference && strcmp(preference, "direct3d12") == 0) {
        device = gpu_try_device(SDL_GPU_SHADERFORMAT_DXBC, "direct3d12");
        tried_d3d12 = true;
    }
    if (!device)
        device = gpu_try_device(SDL_GPU_SHADERFORMAT_SPIRV, "vulkan");
    if (!device && d3d12 && !tried_d3d12)
        device = gpu_try_device(SDL_GPU_SHADERFORMAT_DXBC, "direct3d12");
    // Replaces the last driver's own error, which has been logged already, with a text that fits
    // the user.
    if (!device)
        SDL_SetError("%s", NO_DEVICE);
    return device;
}

// Takes the first format the device accepts, in the order MSL, SPIR-V, DXBC. The sampler and
// uniform block counts must match what the shader declares, because SDL binds resources by them.
// Null means failure, with the reason in the SDL error.
SDL_GPUShader* create_shader(SDL_GPUDevice* device, const ShaderSource& source, SDL_GPUShaderStage stage,
                             uint32_t samplers, uint32_t uniform_blocks) {
    SDL_GPUShaderCreateInfo info = {};
    info.stage = stage;
    info.num_samplers = samplers;
    info.num_uniform_buffers = uniform_blocks;
    SDL_GPUShaderFormat formats = SDL_GetGPUShaderFormats(device);
    if (formats & SDL_GPU_SHADERFORMAT_MSL) {
        info.format = SDL_GPU_SHADERFORMAT_MSL;
        info.code = reinterpret_cast<const uint8_t*>(source.msl);
        info.code_size = strlen(source.msl);
        // Metal does not allow a function named main, so the entry point has another name in this
        // format.
        info.entrypoint = "main0";
        return SDL_CreateGPUShader(device, &info);
    }
    if (formats & SDL_GPU_SHADERFORMAT_SPIRV) {
        info.format = SDL_GPU_SHADERFORMAT_SPIRV;
        info.code = source.spirv;
        // SPIR-V is binary and may contain zero bytes, so its size is stored instead of measured
        // as for the MSL text.
        info.code_size = source.spirv_size;
        info.entrypoint = "main";
        return SDL_CreateGPUShader(device, &info);
    }
    if (formats & SDL_GPU_SHADERFORMAT_DXBC) {
        size_t size = 0;
        void* code = compile_hlsl(source.hlsl, stage == SDL_GPU_SHADERSTAGE_FRAGMENT ? "ps_5_1" : "vs_5_1", &size);
        if (!code)
            return nullptr;
        info.format = SDL_GPU_SHADERFORMAT_DXBC;
        info.code = static_cast<const uint8_t*>(code);
        info.code_size = size;
        info.entrypoint = "main";
        SDL_GPUShader* shader = SDL_CreateGPUShader(device, &info);
        // SDL has finished with the bytecode once the call returns, so it is freed whether or not
        // a shader was made.
        SDL_free(code);
        return shader;
    }
    SDL_SetError("no supported shader format");
    return nullptr;
}

static SDL_GPUShader* shader_or_die(const ShaderSource& source, SDL_GPUShaderStage stage, uint32_t samplers,
                                    uint32_t uniform_blocks) {
    SDL_GPUShader* shader = create_shader(g_render.device, source, stage, samplers, uniform_blocks);
    // Every pipeline needs its shaders, so the renderer cannot continue without one and the
    // failure ends in fatal_error.
    if (!shader)
        fatal_error("shader: %s", SDL_GetError());
    return shader;
}

// All VRAM textures share the RGBA8 format with one mip level. The usage must name everything done
// to the texture later: drawing into it needs the colour target flag, reading it in a shader the
// sampler flag.
static SDL_GPUTexture* make_texture(int width, int height, SDL_GPUTextureUsageFlags usage) {
    SDL_GPUTextureCreateInfo info = {};
    info.type = SDL_GPU_TEXTURETYPE_2D;
    info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    info.usage = usage;
    info.width = (Uint32)width;
    info.height = (Uint32)height;
    info.layer_count_or_depth = 1;
    info.num_levels = 1;
    SDL_GPUTexture* texture = SDL_CreateGPUTexture(g_render.device, &info);
    if (!texture)
        fatal_error("texture %dx%d: %s", width, height, SDL_GetError());
    return texture;
}

static SDL_GPUSampler* make_sampler(SDL_GPUFilter filter, SDL_GPUSamplerMipmapMode mipmaps, float max_lod) {
    SDL_GPUSamplerCreateInfo info = {};
    info.min_filter = filter;
    info.mag_filter = filter;
    info.mipmap_mode = mipmaps;
    // Clamping keeps a coordinate slightly outside the image on its edge pixel; repeating would
    // bring in the opposite side.
    info.address_mode_u = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    info.address_mode_v = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    info.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    info.max_lod = max_lod;
    SDL_GPUSampler* sampler = SDL_CreateGPUSampler(g_render.device, &info);
    if (!sampler)
        fatal_error("sampler: %s", SDL_GetError());
    return sampler;
}

enum VertexLayout { LAYOUT_NONE, LAYOUT_DRAW, LAYOUT_BLIT };

// The returned state only points to the descriptions and attributes, so these are static and
// outlive the call until the pipeline is created.
static SDL_GPUVertexInputState vertex_input(VertexLayout layout) {
    static const SDL_GPUVertexBufferDescription draw_buffer = {0, sizeof(DrawVertex),
                                                               SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
    // Each entry gives the shader location, the buffer slot, the format and the offset. The
    // locations must match the inputs of the vertex shader.
    static const SDL_GPUVertexAttribute draw_attributes[] = {
        {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(DrawVertex, x)},
        {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, offsetof(DrawVertex, r)},
        {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(DrawVertex, u)},
        {3, 0, SDL_GPU_VERTEXELEMENTFORMAT_UINT4, offsetof(DrawVertex, info)},
        {4, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT, offsetof(DrawVertex, w)},
    };
    // Fixes the layout the formats above assume: two floats for the position (0 to 7), four colour
    // bytes (8 to 11), two floats (12 to 19), four 32-bit integers (20 to 35), then w. A field
    // added or reordered in DrawVertex stops the build here.
    static_assert(offsetof(DrawVertex, r) == 8 && offsetof(DrawVertex, u) == 12 &&
                  offsetof(DrawVertex, info) == 20 && offsetof(DrawVertex, w) == 36);
    static const SDL_GPUVertexBufferDescription blit_buffer = {0, sizeof(BlitVertex),
                                                               SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
    static const SDL_GPUVertexAttribute blit_attributes[] = {
        {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(BlitVertex, x)},
        {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(BlitVertex, u)},
    };
    // LAYOUT_NONE keeps this empty state: the display pipeline reads no vertex buffer, so its
    // shader has to produce the vertices itself.
    SDL_GPUVertexInputState state = {};
    if (layout == LAYOUT_DRAW) {
        state = {&draw_buffer, 1, draw_attributes, 5};
    } else if (layout == LAYOUT_BLIT) {
        state = {&blit_buffer, 1, blit_attributes, 2};
    }
    return state;
}

// Colour blend of each draw pipeline; the alpha written is the fragment's
// own (the mask bit), except in the folded colour pass, which leaves it.
static SDL_GPUColorTargetBlendState blend_state(int pipeline) {
    SDL_GPUColorTargetBlendState b = {};
    b.color_write_mask = SDL_GPU_COLORCOMPONENT_R | SDL_GPU_COLORCOMPONENT_G | SDL_GPU_COLORCOMPONENT_B |
                         SDL_GPU_COLORCOMPONENT_A;
    // Without this flag SDL ignores the mask and writes all channels, and the two folded pipelines
    // depend on a partial mask.
    b.enable_color_write_mask = true;
    if (pipeline == DRAW_PIPELINE_OPAQUE)
        return b;
    // The folded colour pass uses the fragment's alpha as a blend factor, so it cannot write the
    // mask bit as well. This pass supplies the alpha channel and leaves the colour untouched.
    if (pipeline == DRAW_PIPELINE_FOLDED_MASK) {
        b.color_write_mask = SDL_GPU_COLORCOMPONENT_A;
        return b;
    }
    if (pipeline == DRAW_PIPELINE_FOLDED_COLOUR) {
        // The fragment brings F already scaled and the factor of B in its
        // alpha: 0 for opaque pixels, 1/2 for mode 0, 1 for modes 1 and 3.
        b.color_write_mask = SDL_GPU_COLORCOMPONENT_R | SDL_GPU_COLORCOMPONENT_G | SDL_GPU_COLORCOMPONENT_B;
        b.enable_blend = true;
        // The result is F + B * alpha. For an F already scaled to 0.2, alpha 1/2 and B 0.6 it is
        // 0.2 + 0.3 = 0.5; with alpha 0 only F remains.
        b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        b.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_SRC_ALPHA;
        b.color_blend_op = SDL_GPU_BLENDOP_ADD;
        b.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ZERO;
        b.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        b.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
        return b;
    }
    b.enable_blend = true;
    // Alpha is replaced, not blended, in the four pipelines that follow, whatever happens to the
    // colour.
    b.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
    b.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ZERO;
    b.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
    b.color_blend_op = SDL_GPU_BLENDOP_ADD;
    switch (pipeline) {
    // Both factors are the blend constant, which is not part of the pipeline and has to be set
    // while drawing. With 0.5 the result is the average: B 0.6 and F 0.2 give 0.4.
    case DRAW_PIPELINE_HALF:
        b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_CONSTANT_COLOR;
        b.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_CONSTANT_COLOR;
        break;
    case DRAW_PIPELINE_ADD:
        b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        b.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        break;
    case DRAW_PIPELINE_SUBTRACT:
        b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        b.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        // Reverse subtract takes the source from the destination, B - F. The target holds values
        // from 0 to 1, so B 0.3 minus F 0.5 ends at 0.
        b.color_blend_op = SDL_GPU_BLENDOP_REVERSE_SUBTRACT;
        break;
    default:  // DRAW_PIPELINE_QUARTER
        // Only F is scaled by the blend constant: at 0.25 an F of 0.8 adds 0.2 to B. A pipeline
        // number without a case of its own also arrives here.
        b.src_color_blendfactor = SDL_GPU_BLENDFACTOR_CONSTANT_COLOR;
        b.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        break;
    }
    return b;
}

// Builds one pipeline with a single colour target and no depth buffer. The format must equal that
// of the texture drawn into, and the shaders' inputs must fit the layout. The name in what appears
// only in the error message.
static SDL_GPUGraphicsPipeline* make_pipeline(SDL_GPUShader* vs, SDL_GPUShader* fs, VertexLayout layout,
                                              SDL_GPUTextureFormat format, SDL_GPUColorTargetBlendState blend,
                                              const char* what) {
    SDL_GPUColorTargetDescription target = {};
    target.format = format;
    target.blend_state = blend;
    SDL_GPUGraphicsPipelineCreateInfo info = {};
    info.vertex_shader = vs;
    info.fragment_shader = fs;
    info.vertex_input_state = vertex_input(layout);
    info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
    info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
    // Triangles of either winding are drawn, so the order of a polygon's vertices does not matter.
    info.rasterizer_state.cull_mode = SDL_GPU_CULLMODE_NONE;
    info.rasterizer_state.front_face = SDL_GPU_FRONTFACE_COUNTER_CLOCKWISE;
    info.rasterizer_state.enable_depth_clip = false;
    info.target_info.color_target_descriptions = &target;
    info.target_info.num_color_targets = 1;
    SDL_GPUGraphicsPipeline* pipeline = SDL_CreateGPUGraphicsPipeline(g_render.device, &info);
    if (!pipeline)
        fatal_error("%s pipeline: %s", what, SDL_GetError());
    return pipeline;
}

// Used twice with different formats: once for captures into an RGBA8 texture and once for the
// window, whose swapchain chooses its own format.
static SDL_GPUGraphicsPipeline* make_display_pipeline(SDL_GPUTextureFormat format) {
    SDL_GPUShader* vs = shader_or_die(shader_display_vs, SDL_GPU_SHADERSTAGE_VERTEX, 0, 0);
    SDL_GPUShader* fs = shader_or_die(shader_display_fs, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 1);
    SDL_GPUGraphicsPipeline* p =
        make_pipeline(vs, fs, LAYOUT_NONE, format, blend_state(DRAW_PIPELINE_OPAQUE), "display");
    // A finished pipeline no longer needs its shader objects, so they can be released at once.
    SDL_ReleaseGPUShader(g_render.device, vs);
    SDL_ReleaseGPUShader(g_render.device, fs);
    return p;
}

static void create_pipelines() {
    SDL_GPUDevice* dev = g_render.device;
    const SDL_GPUTextureFormat rgba = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    SDL_GPUShader* draw_vs = shader_or_die(shader_draw_vs, SDL_GPU_SHADERSTAGE_VERTEX, 0, 1);
    SDL_GPUShader* draw_fs = shader_or_die(shader_draw_fs, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 1);
    // The loop index is both the slot in draw_pipelines and the argument of blend_state, so a
    // DRAW_PIPELINE constant selects the pipeline with its own blending.
    for (int i = 0; i < DRAW_PIPELINE_COUNT; i++)
        g_render.draw_pipelines[i] = make_pipeline(draw_vs, draw_fs, LAYOUT_DRAW, rgba, blend_state(i), "draw");
    // The vertex shader stays alive longer than this one because the image pipeline below uses it
    // as well.
    SDL_ReleaseGPUShader(dev, draw_fs);

    // Replacement images are premultiplied; the destination's alpha (the
    // mask bit) stays.
    SDL_GPUShader* image_fs = shader_or_die(shader_image_fs, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 0);
    // Starts from the opaque state for its write mask, then adds blending. A premultiplied colour
    // of 0.3 with alpha 0.5 over 0.8 gives 0.3 + 0.8 * 0.5 = 0.7.
    SDL_GPUColorTargetBlendState over = blend_state(DRAW_PIPELINE_OPAQUE);
    over.enable_blend = true;
    over.src_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
    over.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
    over.color_blend_op = SDL_GPU_BLENDOP_ADD;
    over.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ZERO;
    over.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
    over.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
    g_render.image_pipeline = make_pipeline(draw_vs, image_fs, LAYOUT_DRAW, rgba, over, "draw");
    SDL_ReleaseGPUShader(dev, draw_vs);
    SDL_ReleaseGPUShader(dev, image_fs);

    SDL_GPUShader* blit_vs = shader_or_die(shader_blit_vs, SDL_GPU_SHADERSTAGE_VERTEX, 0, 1);
    SDL_GPUShader* blit_fs = shader_or_die(shader_blit_fs, SDL_GPU_SHADERSTAGE_FRAGMENT, 1, 1);
    g_render.blit_pipeline =
        make_pipeline(blit_vs, blit_fs, LAYOUT_BLIT, rgba, blend_state(DRAW_PIPELINE_OPAQUE), "blit");
    SDL_ReleaseGPUShader(dev, blit_vs);
    SDL_ReleaseGPUShader(dev, blit_fs);

    g_render.capture_pipeline = make_display_pipeline(rgba);
    // The swapchain format is known only once the window is claimed, so claim_window has to run
    // before this function. Without a window display_pipeline stays null.
    if (g_render.window)
        g_render.display_pipeline = make_display_pipeline(SDL_GetGPUSwapchainTextureFormat(dev, g_render.window));
}

static bool claim_window(SDL_Window* window) {
    if (!SDL_ClaimWindowForGPUDevice(g_render.device, window)) {
        log_message(LOG_ERROR, "render", "claim window: %s", SDL_GetError());
        return false;
    }
    g_render.window = window;
    // Vsync is the default and the fallback because SDL guarantees it on every window, while the
    // other two modes must be asked for.
    SDL_GPUPresentMode mode = SDL_GPU_PRESENTMODE_VSYNC;
    const char* text = "vsync";
    if (!g_render.init.vsync) {
        // Mailbox is preferred to immediate: neither holds the program to the refresh rate, but
        // mailbox shows whole frames and does not tear.
        if (SDL_WindowSupportsGPUPresentMode(g_render.device, window, SDL_GPU_PRESENTMODE_MAILBOX)) {
            mode = SDL_GPU_PRESENTMODE_MAILBOX;
            text = "mailbox";
        } else if (SDL_WindowSupportsGPUPresentMode(g_render.device, window, SDL_GPU_PRESENTMODE_IMMEDIATE)) {
            mode = SDL_GPU_PRESENTMODE_IMMEDIATE;
            text = "immediate";
        }
    }
    SDL_SetGPUSwapchainParameters(g_render.device, window, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, mode);
    // Limits how far the program can run ahead of the GPU, and with it the delay between input and
    // picture.
    SDL_SetGPUAllowedFramesInFlight(g_render.device, 2);
    log_message(LOG_INFO, "render", "present mode: %s%s", text,
                g_render.init.paced_by_display ? " (paced by display refresh)" : "");
    return true;
}

static void create_buffers() {
    SDL_GPUBufferCreateInfo vertices = {SDL_GPU_BUFFERUSAGE_VERTEX, VERTEX_BUFFER_SIZE, 0};
    g_render.vertex_buffer = SDL_CreateGPUBuffer(g_render.device, &vertices);
    SDL_GPUTransferBufferCreateInfo upload = {SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, VERTEX_BUFFER_SIZE, 0};
    g_render.vertex_upload = SDL_CreateGPUTransferBuffer(g_render.device, &upload);
    // The same description serves the second upload buffer; only the size differs.
    upload.size = PIXEL_UPLOAD_SIZE;
    g_render.pixel_upload = SDL_CreateGPUTransferBuffer(g_render.device, &upload);
    // Four bytes for each pixel of the scaled VRAM, so one transfer can read back the whole
    // picture. Width and height must be set before this.
    g_render.readback_size = (uint32_t)g_render.width * (uint32_t)g_render.height * 4;
    SDL_GPUTransferBufferCreateInfo download = {SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, g_render.readback_size, 0};
    g_render.readback_buffer = SDL_CreateGPUTransferBuffer(g_render.device, &download);
    // One check after all four calls is enough, since each returns null on failure.
    if (!g_render.vertex_buffer || !g_render.vertex_upload || !g_render.pixel_upload || !g_render.readback_buffer)
        fatal_error("gpu buffers: %s", SDL_GetError());
}

// New textures have undefined contents, so the three scaled copies are cleared before anything
// samples them. vram_native is left out because it is no colour target and cannot be cleared by a
// render pass.
static void clear_vram_copies() {
    SDL_GPUCommandBuffer* cmd = render_cmd();
    for (SDL_GPUTexture* t : {g_render.vram_target, g_render.vram_sample, g_render.vram_scratch}) {
        SDL_GPUColorTargetInfo target = {};
        target.texture = t;
        target.load_op = SDL_GPU_LOADOP_CLEAR;
        target.store_op = SDL_GPU_STOREOP_STORE;
        // A pass without draws is enough, as the clear happens when the target is loaded.
        SDL_EndGPURenderPass(SDL_BeginGPURenderPass(cmd, &target, 1, nullptr));
    }
    SDL_SubmitGPUCommandBuffer(cmd);
    // A submitted command buffer must not be used again. Clearing the pointer makes render_cmd
    // acquire a fresh one.
    g_render.current_cmd = nullptr;
}

bool render_device_open(SDL_Window* window, const RendererInit* init) {
    // Forgets every handle without releasing it, so an earlier device must have been closed with
    // render_device_close first.
    g_render = {};
    g_render.init = *init;
    // The software renderer works at native size, so a requested scale of 4 becomes 1 there. A
    // scale of 0 or less also becomes 1.
    g_render.scale = init->software || init->scale < 1 ? 1 : init->scale;
    g_render.width = VRAM_WIDTH * g_render.scale;
    g_render.height = VRAM_HEIGHT * g_render.scale;

    g_render.device = gpu_open_device(init->driver, true);
    if (!g_render.device) {
        log_message(LOG_ERROR, "render", "no usable GPU device: %s", SDL_GetError());
        return false;
    }
    // A headless run or a null window skips the claim, and the window field stays null; the code
    // below and the closing code test that field. If the claim fails, the device is destroyed and
    // its pointer cleared, so a later close does nothing.
    if (window && !init->headless && !claim_window(window)) {
        SDL_DestroyGPUDevice(g_render.device);
        g_render.device = nullptr;
        return false;
    }

    // The scaled copies are drawn into and also sampled. The native one is only sampled, so it
    // goes without the colour target flag.
    const SDL_GPUTextureUsageFlags target_use = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    g_render.vram_target = make_texture(g_render.width, g_render.height, target_use);
    g_render.vram_sample = make_texture(g_render.width, g_render.height, target_use);
    g_render.vram_scratch = make_texture(g_render.width, g_render.height, target_use);
    g_render.vram_native = make_texture(VRAM_WIDTH, VRAM_HEIGHT, SDL_GPU_TEXTUREUSAGE_SAMPLER);
    create_buffers();
    // A maximum level of 0 ties the first two samplers to the full-size image. The third may go up
    // to level 16, enough for the whole mip chain of a texture 65536 pixels wide, and it blends
    // between levels.
    g_render.nearest_sampler = make_sampler(SDL_GPU_FILTER_NEAREST, SDL_GPU_SAMPLERMIPMAPMODE_NEAREST, 0.0f);
    g_render.linear_sampler = make_sampler(SDL_GPU_FILTER_LINEAR, SDL_GPU_SAMPLERMIPMAPMODE_NEAREST, 0.0f);
    g_render.mipmap_sampler = make_sampler(SDL_GPU_FILTER_LINEAR, SDL_GPU_SAMPLERMIPMAPMODE_LINEAR, 16.0f);
    // Runs after the claim because the display pipeline needs the window's format.
    create_pipelines();
    clear_vram_copies();

    log_message(LOG_INFO, "render", "GPU device: %s, %s renderer, internal resolution %dx%d",
                SDL_GetGPUDeviceDriver(g_render.device), init->software ? "software" : "hardware", g_render.width,
                g_render.height);
    return true;
}

void render_submit() {
    // Without an open command buffer there is nothing to send, so calling this twice in a row is
    // harmless.
    if (g_render.current_cmd) {
        SDL_SubmitGPUCommandBuffer(g_render.current_cmd);
        g_render.current_cmd = nullptr;
    }
}

// Takes down in an order that matters: pending work is submitted, the GPU runs dry, then the
// resources go, then the window, and the device last. A second call finds a null device and
// returns.
void render_device_close() {
    if (!g_render.device)
        return;
    render_submit();
    // Ensures no submitted work still uses the resources released below.
    SDL_WaitForGPUIdle(g_render.device);
    // The loop variable refers to the array slot itself, so setting it to null also clears the
    // stored fence.
    for (SDL_GPUFence*& fence : g_render.frame_fences) {
        if (fence)
            SDL_ReleaseGPUFence(g_render.device, fence);
        fence = nullptr;
    }
    // The Vulkan back end frees only what was released: pipelines, textures
    // and buffers left to the device's end stay allocated.
    SDL_GPUDevice* dev = g_render.device;
    for (SDL_GPUGraphicsPipeline* p : g_render.draw_pipelines)
        SDL_ReleaseGPUGraphicsPipeline(dev, p);
    // The null test is for display_pipeline, which exists only when a window was claimed.
    for (SDL_GPUGraphicsPipeline* p :
         {g_render.image_pipeline, g_render.blit_pipeline, g_render.capture_pipeline, g_render.display_pipeline})
        if (p)
            SDL_ReleaseGPUGraphicsPipeline(dev, p);
    for (SDL_GPUSampler* s : {g_render.nearest_sampler, g_render.linear_sampler, g_render.mipmap_sampler})
        SDL_ReleaseGPUSampler(dev, s);
    for (SDL_GPUTexture* t : {g_render.vram_target, g_render.vram_sample, g_render.vram_scratch, g_render.vram_native})
        SDL_ReleaseGPUTexture(dev, t);
    SDL_ReleaseGPUBuffer(dev, g_render.vertex_buffer);
    for (SDL_GPUTransferBuffer* b : {g_render.vertex_upload, g_render.pixel_upload, g_render.readback_buffer})
        SDL_ReleaseGPUTransferBuffer(dev, b);
    // The swapchain belongs to the device, so the window has to be released while the device still
    // exists.
    if (g_render.window)
        SDL_ReleaseWindowFromGPUDevice(g_render.device, g_render.window);
    SDL_DestroyGPUDevice(g_render.device);
    g_render.device = nullptr;
    g_render.window = nullptr;
}

// Records the upload into the caller's command buffer, so the texture has its contents only after
// that buffer is submitted and run. The caller owns the texture. No render or copy pass may be
// open on cmd, since a copy pass is begun here.
SDL_GPUTexture* gpu_texture_from_rgba(SDL_GPUDevice* device, SDL_GPUCommandBuffer* cmd, const uint8_t* pixels,
                                      int32_t width, int32_t height, int32_t pitch, bool mipmaps) {
    // pitch is the distance between source rows in bytes and may exceed the row itself, but a
    // smaller one would make rows overlap.
    if (width <= 0 || height <= 0 || pitch < width * 4) {
        SDL_SetError("image of %dx%d with rows of %d bytes", (int)width, (int)height, (int)pitch);
        return nullptr;
    }
    const int32_t side = width > height ? width : height;
    uint32_t levels = 1;
    // Counts levels until the longer side has shrunk to 1: 256 gives 9 levels (256, 128, down to
    // 1), and 300 gives 9 as well. Without mipmaps it stays at 1.
    while (mipmaps && (side >> levels) > 0)
        levels++;
    SDL_GPUTextureCreateInfo info = {};
    info.type = SDL_GPU_TEXTURETYPE_2D;
    info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    // Generating mipmaps blits into the levels, so they are colour targets too.
    info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | (levels > 1 ? SDL_GPU_TEXTUREUSAGE_COLOR_TARGET : 0);
    info.width = (Uint32)width;
    info.height = (Uint32)height;
    info.layer_count_or_depth = 1;
    info.num_levels = levels;
    SDL_GPUTexture* texture = SDL_CreateGPUTexture(device, &info);
    const uint32_t size = (uint32_t)width * (uint32_t)height * 4;
    SDL_GPUTransferBufferCreateInfo upload_info = {SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, size, 0};
    // Each step runs only if the one before succeeded, so a single test of mapped covers all
    // three, and the branch below releases whatever was made.
    SDL_GPUTransferBuffer* upload = texture ? SDL_CreateGPUTransferBuffer(device, &upload_info) : nullptr;
    uint8_t* mapped = upload ? static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(device, upload, false)) : nullptr;
    if (!mapped) {
        if (upload)
            SDL_ReleaseGPUTransferBuffer(device, upload);
        if (texture)
            SDL_ReleaseGPUTexture(device, texture);
        return nullptr;
    }
    // Rows are packed without gaps in the transfer buffer, dropping padding from the source. The
    // copy below relies on this when it gives width as the row length.
    for (int32_t y = 0; y < height; y++)
        memcpy(mapped + (size_t)y * (size_t)width * 4, pixels + (size_t)y * (size_t)pitch, (size_t)width * 4);
    SDL_UnmapGPUTransferBuffer(device, upload);
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureTransferInfo from = {upload, 0, (Uint32)width, (Uint32)height};
    SDL_GPUTextureRegion to = {};
    to.texture = texture;
    to.w = (Uint32)width;
    to.h = (Uint32)height;
    to.d = 1;
    SDL_UploadToGPUTexture(copy, &from, &to, false);
    // SDL generates mipmaps outside any pass, so the copy pass must be closed first.
    SDL_EndGPUCopyPass(copy);
    if (levels > 1)
        SDL_GenerateMipmapsForGPUTexture(cmd, texture);
    // Released now, freed by the device once the command buffer has run.
    SDL_ReleaseGPUTransferBuffer(device, upload);
    return texture;
}

// Gives the command buffer now being recorded, acquiring one on first use. Callers must not keep
// the pointer across a submit, since the next call then returns another.
SDL_GPUCommandBuffer* render_cmd() {
    if (!g_render.current_cmd) {
        g_render.current_cmd = SDL_AcquireGPUCommandBuffer(g_render.device);
        if (!g_render.current_cmd)
            fatal_error("acquire command buffer: %s", SDL_GetError());
        // Each new command buffer fills the upload buffers from the start again.
        g_render.vertex_upload_offset = 0;
        g_render.pixel_upload_offset = 0;
    }
    return g_render.current_cmd;
}

void render_submit_and_wait() {
    // render_cmd acquires a buffer if none is open, so there is always a fence to wait for, even
    // with nothing recorded.
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(render_cmd());
    // The buffer is used up by the submit even when that fails, so the pointer is cleared before
    // the check.
    g_render.current_cmd = nullptr;
    if (!fence)
        fatal_error("submit command buffer: %s", SDL_GetError());
    // Blocks until the GPU has finished this command buffer, so results downloaded by it can be
    // read afterwards.
    SDL_WaitForGPUFences(g_render.device, true, &fence, 1);
    SDL_ReleaseGPUFence(g_render.device, fence);
}

SDL_GPUDevice* render_device() {
    return g_render.device;
}

const char* render_driver_name() {
    return g_render.device ? SDL_GetGPUDeviceDriver(g_render.device) : "none";
}

SDL_GPUTextureFormat render_swapchain_format() {
    // Without a claimed window there is no swapchain to ask, so callers get the invalid format and
    // must be ready for it.
    if (!g_render.device || !g_render.window || g_render.init.headless)
        return SDL_GPU_TEXTUREFORMAT_INVALID;
    return SDL_GetGPUSwapchainTextureFormat(g_render.device, g_render.window);
}
