#version 450
// One triangle that covers the viewport, uv (0, 0) at its top-left corner.
layout(location = 0) out vec2 v_uv;

void main() {
    int i = gl_VertexIndex;
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(p.x, 1.0 - p.y);
}
