#version 450
// Host pixels into the scaled copy: each source texel fills its whole block.
layout(set = 2, binding = 0) uniform sampler2D source;
layout(set = 3, binding = 0) uniform BUni {
    float setmask;
    float pad0;
    float pad1;
    float pad2;
};
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_col;

void main() {
    vec4 c = texelFetch(source, ivec2(floor(v_uv)), 0);
    if (setmask > 0.5)
        c.a = 1.0;
    out_col = c;
}
