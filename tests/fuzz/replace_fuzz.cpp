// libFuzzer target: texture replacement's inputs. Bytes whose first is even
// are a replacements.ini and an image file: the next two bytes give the
// ini's length, the bytes after the ini become "b.png" in the pack's folder
// (beside one real PNG, "a.png"), the pack is loaded through the files, and
// quads made of the same bytes are offered to its rules; odd ones are PNG
// bytes for the image loader. Either way the images go through the real
// decoder with the caps on (a budget of 1 MiB here); they are recorded, not
// uploaded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/log.h"
#include "app/runtime.h"
#include "devices/gpu.h"
#include "render/png.h"
#include "render/replace.h"
#include "render/replace_internal.h"

static std::string folder;
static int images;

static int record_image(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    // Touch the first and last bytes the loader says it gave.
    volatile uint8_t sum = (uint8_t)(pixels[0] + pixels[(size_t)(height - 1) * (size_t)pitch + (size_t)width * 4 - 1]);
    (void)sum;
    return images < REPLACEMENT_MAX_IMAGES ? images++ : -1;
}

static void record_draw(const DrawState*, int32_t image, const float p[4][2], const float t[4][2], uint32_t,
                        const uint8_t c[4]) {
    if (image < 0 || image >= images)
        abort();
    volatile float sum = p[3][0] + t[3][1] + c[3];
    (void)sum;
}

static RendererOps recorder;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/morvek-replace-fuzz-XXXXXX";
    folder = mkdtemp(templ);
    log_verbosity = -1;
    uint8_t pixels[4 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 200, 100, 50, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    png_write_rgb((folder + "/a.png").c_str(), pixels, 4, 2);
    recorder.name = "recorder";
    recorder.draw_replacement = record_draw;
    gpu_set_renderer(&recorder);
    replacement_set_texture_maker(record_image);
    replacements_set_budget(1u << 20);
    g_runtime.hd_textures = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    images = 0;
    replacements_clear();
    if (data[0] & 1) {
        float aspect = 0;
        replacement_image_from_memory(data + 1, size - 1, "fuzz.png", &aspect);
        return 0;
    }
    const size_t ini_size = size >= 3 ? (size_t)(data[1] | data[2] << 8) : 0;
    const size_t ini_at = size >= 3 ? 3 : size;
    const size_t ini_end = ini_at + (ini_size < size - ini_at ? ini_size : size - ini_at);
    FILE* f = fopen((folder + "/replacements.ini").c_str(), "wb");
    FILE* g = fopen((folder + "/b.png").c_str(), "wb");
    if (!f || !g)
        abort();
    fwrite(data + ini_at, 1, ini_end - ini_at, f);
    fwrite(data + ini_end, 1, size - ini_end, g);
    fclose(f);
    fclose(g);
    load_replacements(folder.c_str());
    if (replacements_decoded_bytes() > (1u << 20))
        abort();
    // Quads from the input's own bytes, against whatever rules it made.
    DrawState state = {};
    state.area_x2 = 319;
    state.area_y2 = 239;
    for (size_t at = 1; at + 20 <= size && at < 400; at += 20) {
        const uint8_t* b = data + at;
        GpuVertex v[4] = {};
        for (int i = 0; i < 4; i++) {
            v[i].x = (int8_t)b[i];
            v[i].y = (int8_t)b[4 + i];
            v[i].u = b[8 + i];
            v[i].v = b[12 + i];
            v[i].r = v[i].g = v[i].b = b[16];
        }
        const uint16_t texpage = (uint16_t)(b[17] | b[18] << 8), clut = (uint16_t)(b[19] | b[17] << 8);
        replacement_match(&state, v, texpage, clut, b[18] & 0x10A);
        if (b[16] & 1)
            replacement_frame();
    }
    return 0;
}
