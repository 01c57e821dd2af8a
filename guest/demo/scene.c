#include "demo.h"

#define CELLS 16
#define SPAN 320 /* world units per cell */
#define WATER 40 /* the water's height (y grows downwards) */
#define TEX_X 640
#define TEX_Y 0
#define CLUT_X 640
#define CLUT_Y 256

static short ground_y[CELLS + 1][CELLS + 1];
static short normal[CELLS + 1][CELLS + 1][3];
static unsigned short ground_texels[16 * 64]; /* 64 x 64 texels, 4-bit */
static unsigned short ground_clut[16];

static int height_at(int i, int j) {
    int h = demo_sin(i * 420 + 300) * 260 + demo_sin(j * 530 + i * 170) * 180 + demo_cos(i * 900 - j * 700) * 60;
    return -(h >> 12);
}

void scene_build(void) {
    for (int i = 0; i <= CELLS; i++)
        for (int j = 0; j <= CELLS; j++)
            ground_y[i][j] = (short)height_at(i, j);
    for (int i = 0; i <= CELLS; i++)
        for (int j = 0; j <= CELLS; j++) {
            /* Upward normal from the slopes; y grows downwards. */
            int dx = height_at(i + 1, j) - height_at(i - 1, j);
            int dz = height_at(i, j + 1) - height_at(i, j - 1);
            int ny = -2 * SPAN;
            int length = demo_sqrt((unsigned)(dx * dx + ny * ny + dz * dz));
            normal[i][j][0] = (short)(dx * 4096 / length);
            normal[i][j][1] = (short)(ny * 4096 / length);
            normal[i][j][2] = (short)(dz * 4096 / length);
        }
}

void scene_upload_textures(void) {
    /* Grass: a hash of the texel for speckle, with darker tufts in rows. */
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            unsigned int h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            int shade = (int)(h & 7) + ((x + y / 4) % 16 < 3 ? 0 : 6);
            if (shade > 15)
                shade = 15;
            ground_texels[y * 16 + x / 4] |= (unsigned short)(shade << (x % 4 * 4));
        }
    for (int i = 0; i < 16; i++) {
        int g = 10 + i, r = 4 + i / 2, b = 3 + i / 4;
        ground_clut[i] = (unsigned short)(0x8000 | b << 10 | g << 5 | r);
    }
    gpu_upload(TEX_X, TEX_Y, 16, 64, ground_texels);
    gpu_upload(CLUT_X, CLUT_Y, 16, 1, ground_clut);
}

static void camera_matrix(const Camera* c, GteMatrix* m) {
    int sy = demo_sin(c->yaw), cy = demo_cos(c->yaw);
    int sp = demo_sin(c->pitch), cp = demo_cos(c->pitch);
    /* Turn about the vertical, then tilt down towards the ground. */
    m->m[0][0] = (short)cy;
    m->m[0][1] = 0;
    m->m[0][2] = (short)-sy;
    m->m[1][0] = (short)(-sp * sy >> 12);
    m->m[1][1] = (short)cp;
    m->m[1][2] = (short)(-sp * cy >> 12);
    m->m[2][0] = (short)(cp * sy >> 12);
    m->m[2][1] = (short)sp;
    m->m[2][2] = (short)(cp * cy >> 12);
    for (int r = 0; r < 3; r++)
        m->t[r] = -((m->m[r][0] * c->x + m->m[r][2] * c->z) >> 12);
    m->t[2] += c->distance;
}

static void lights(int frame) {
    static const short direction[3][3] = {{1400, -3500, 1400}, {0, 0, 0}, {0, 0, 0}};
    static const short colour[3][3] = {{4096, 0, 0}, {3900, 0, 0}, {3400, 0, 0}};
    (void)frame;
    gte_set_light(direction);
    gte_set_light_colour(colour);
    gte_set_ambient(900, 900, 1100);
    gte_set_far_colour(0x60 << 4, 0x90 << 4, 0xD0 << 4);
    gte_set_screen(GPU_WIDTH / 2, GPU_HEIGHT / 2, 240);
    gte_set_depth_cue(-2667, 0x1000000);
    gte_set_zsf3(4096 / 3 / 8);
}

static inline unsigned int vxy(int x, int y) {
    return (unsigned)(x & 0xFFFF) | (unsigned)y << 16;
}

/* One triangle through the GTE: transformed, culled, lit and sorted. */
static int triangle(unsigned int* ot, int ot_size, unsigned int* out, const int v[3][3], const short* n[3],
                    const unsigned char uv[3][2], unsigned int base_rgb) {
    gte_data(0, vxy(v[0][0], v[0][1]));
    gte_data(1, v[0][2]);
    gte_data(2, vxy(v[1][0], v[1][1]));
    gte_data(3, v[1][2]);
    gte_data(4, vxy(v[2][0], v[2][1]));
    gte_data(5, v[2][2]);
    gte_op(GTE_RTPT);
    int z1 = gte_get(17), z2 = gte_get(18), z3 = gte_get(19);
    if (z1 < 64 || z2 < 64 || z3 < 64)
        return 0;
    gte_op(GTE_NCLIP);
    if (gte_get(24) <= 0)
        return 0;
    unsigned int xy0 = (unsigned)gte_get(12), xy1 = (unsigned)gte_get(13), xy2 = (unsigned)gte_get(14);
    gte_op(GTE_AVSZ3);
    int otz = gte_get(7);
    if (otz <= 1 || otz >= ot_size)
        return 0;
    gte_data(0, (unsigned short)n[0][0] | (unsigned)n[0][1] << 16);
    gte_data(1, n[0][2]);
    gte_data(2, (unsigned short)n[1][0] | (unsigned)n[1][1] << 16);
    gte_data(3, n[1][2]);
    gte_data(4, (unsigned short)n[2][0] | (unsigned)n[2][1] << 16);
    gte_data(5, n[2][2]);
    gte_data(6, base_rgb);
    gte_op(GTE_NCDT);
    GpuPacket* p = (GpuPacket*)out;
    if (uv) {
        p->words[0] = 0x34000000u | ((unsigned)gte_get(20) & 0xFFFFFF);
        p->words[1] = xy0;
        p->words[2] = gpu_clut(CLUT_X, CLUT_Y) << 16 | (unsigned)uv[0][1] << 8 | uv[0][0];
        p->words[3] = (unsigned)gte_get(21) & 0xFFFFFF;
        p->words[4] = xy1;
        p->words[5] = gpu_texpage_bits(TEX_X, TEX_Y, 0, 0) << 16 | (unsigned)uv[1][1] << 8 | uv[1][0];
        p->words[6] = (unsigned)gte_get(22) & 0xFFFFFF;
        p->words[7] = xy2;
        p->words[8] = (unsigned)uv[2][1] << 8 | uv[2][0];
        gpu_ot_add(ot, otz, p, 9);
        return 10;
    }
    /* Water: gouraud, half see-through. */
    p->words[0] = 0x32000000u | ((unsigned)gte_get(20) & 0xFFFFFF);
    p->words[1] = xy0;
    p->words[2] = (unsigned)gte_get(21) & 0xFFFFFF;
    p->words[3] = xy1;
    p->words[4] = (unsigned)gte_get(22) & 0xFFFFFF;
    p->words[5] = xy2;
    gpu_ot_add(ot, otz, p, 6);
    return 7;
}

int scene_draw(const Camera* camera, unsigned int* ot, int ot_size, unsigned int* pool, int frame, int* triangles) {
    static const unsigned char uv_a[3][2] = {{0, 0}, {0, 63}, {63, 0}};
    static const unsigned char uv_b[3][2] = {{63, 0}, {0, 63}, {63, 63}};
    static const short up[3] = {0, -4096, 0};
    GteMatrix m;
    camera_matrix(camera, &m);
    gte_set_rotation(&m);
    lights(frame);
    int used = 0, drawn = 0;
    unsigned int water_rgb = 0x00A06030u + (unsigned)((demo_sin(frame * 64) + 4096) >> 9);
    for (int i = 0; i < CELLS; i++)
        for (int j = 0; j < CELLS; j++) {
            int x0 = (i - CELLS / 2) * SPAN, z0 = (j - CELLS / 2) * SPAN;
            int corner[4][3] = {{x0, ground_y[i][j], z0},
                                {x0, ground_y[i][j + 1], z0 + SPAN},
                                {x0 + SPAN, ground_y[i + 1][j], z0},
                                {x0 + SPAN, ground_y[i + 1][j + 1], z0 + SPAN}};
            const short* n[4] = {normal[i][j], normal[i][j + 1], normal[i + 1][j], normal[i + 1][j + 1]};
            int a[3][3] = {{corner[0][0], corner[0][1], corner[0][2]},
                           {corner[1][0], corner[1][1], corner[1][2]},
                           {corner[2][0], corner[2][1], corner[2][2]}};
            int b[3][3] = {{corner[2][0], corner[2][1], corner[2][2]},
                           {corner[1][0], corner[1][1], corner[1][2]},
                           {corner[3][0], corner[3][1], corner[3][2]}};
            const short* na[3] = {n[0], n[1], n[2]};
            const short* nb[3] = {n[2], n[1], n[3]};
            int k = triangle(ot, ot_size, pool + used, a, na, uv_a, 0x00808080u);
            drawn += k > 0;
            used += k;
            k = triangle(ot, ot_size, pool + used, b, nb, uv_b, 0x00808080u);
            drawn += k > 0;
            used += k;
            int deepest = corner[0][1];
            for (int c = 1; c < 4; c++)
                if (corner[c][1] > deepest)
                    deepest = corner[c][1];
            if (deepest <= WATER)
                continue;
            int wa[3][3] = {{x0, WATER, z0}, {x0, WATER, z0 + SPAN}, {x0 + SPAN, WATER, z0}};
            int wb[3][3] = {{x0 + SPAN, WATER, z0}, {x0, WATER, z0 + SPAN}, {x0 + SPAN, WATER, z0 + SPAN}};
            const short* flat[3] = {up, up, up};
            k = triangle(ot, ot_size, pool + used, wa, flat, 0, water_rgb);
            drawn += k > 0;
            used += k;
            k = triangle(ot, ot_size, pool + used, wb, flat, 0, water_rgb);
            drawn += k > 0;
            used += k;
        }
    *triangles = drawn;
    return used;
}
