#version 450
// Replacement images, premultiplied by their own and the vertex alpha.
layout(set = 2, binding = 0) uniform sampler2D image;
layout(location = 0) in vec4 v_col;
layout(location = 1) in vec2 v_uv;
layout(location = 2) flat in uvec4 v_info;
layout(location = 0) out vec4 out_col;

void main() {
    vec4 t = texture(image, v_uv);
    out_col = vec4(t.rgb * v_col.rgb, t.a) * v_col.a;
}
