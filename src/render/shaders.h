#pragma once
#include <cstddef>
#include <cstdint>

// One shader in the three forms the GPU back ends take: SPIR-V (entry
// "main"), HLSL text for Direct3D 12 (entry "main", compiled at run time) and
// MSL text for Metal (entry "main0"). All are made at build time from the
// GLSL sources in render/shaders/.
struct ShaderSource {
    const char* name;
    const uint8_t* spirv;
    size_t spirv_size;
    const char* hlsl;
    const char* msl;
};

extern const ShaderSource shader_draw_vs, shader_draw_fs, shader_image_fs, shader_blit_vs, shader_blit_fs,
    shader_display_vs, shader_display_fs;
