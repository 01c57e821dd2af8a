#version 450
// The display area of VRAM. In 24-bit mode (movies) three bytes make a pixel,
// so the words are rebuilt and the bytes picked out of them.
layout(set = 2, binding = 0) uniform sampler2D vram;
layout(set = 3, binding = 0) uniform DUni {
    vec4 rect;
    float scale;
    uint rgb24;
    float pad0;
    float pad1;
};
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_col;

uint pack16(vec4 t) {
    uint r = uint(round(t.r * 31.0));
    uint g = uint(round(t.g * 31.0));
    uint b = uint(round(t.b * 31.0));
    return r | (g << 5) | (b << 10) | (t.a > 0.5 ? 0x8000u : 0u);
}

uint word(uint x, uint y) {
    x &= 1023u;
    y &= 511u;
    // The middle sample of the pixel's block: a primitive edge on a pixel
    // centre leaves it on the same side as the pixel at scale 1.
    int s = int(scale);
    ivec2 at = ivec2(int(x) * s + s / 2, int(y) * s + s / 2);
    return pack16(texelFetch(vram, at, 0));
}

void main() {
    if (rgb24 == 0u) {
        vec2 p = (rect.xy + v_uv * rect.zw) / vec2(1024.0, 512.0);
        out_col = vec4(texture(vram, p).rgb, 1.0);
        return;
    }
    uint px = uint(int(v_uv.x * rect.z)), py = uint(int(v_uv.y * rect.w));
    uint bo = uint(rect.x) * 2u + px * 3u;
    uint y = uint(rect.y) + py;
    uint v = word(bo / 2u, y) | (word(bo / 2u + 1u, y) << 16);
    uint sh = (bo & 1u) * 8u;
    out_col = vec4(float((v >> sh) & 255u), float((v >> (sh + 8u)) & 255u), float((v >> (sh + 16u)) & 255u),
                   255.0) / 255.0;
}
