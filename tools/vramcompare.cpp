// Compares two VRAM shots of the vram_cases guest program area by area and
// prints what differs:
//   vramcompare [--scale N] [--diff OUT.png] SOFTWARE.png OTHER.png
// SOFTWARE.png is the software rasteriser's shot (the reference), OTHER.png
// the hardware renderer's at internal scale N (default 1). Exit code 0 when
// every area agrees within its tolerance, 1 when one does not, 2 on bad
// input. --diff writes OTHER.png dimmed, with the pixels beyond their
// area's tolerance in bright red. scripts/compare_renderers.sh makes both shots and runs this.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vram_cases.h"
#include "vram_compare.h"

namespace {

bool read_shot(const char* path, std::vector<uint8_t>* rgb) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        fprintf(stderr, "vramcompare: cannot read %s: %s\n", path, image.message);
        return false;
    }
    if (image.width != SHOT_WIDTH || image.height != SHOT_HEIGHT) {
        fprintf(stderr, "vramcompare: %s is %ux%u, not a %dx%d VRAM shot\n", path, image.width, image.height,
                SHOT_WIDTH, SHOT_HEIGHT);
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        fprintf(stderr, "vramcompare: cannot read %s: %s\n", path, image.message);
        return false;
    }
    return true;
}

bool write_diff(const char* path, const std::vector<uint8_t>& shot, const std::vector<uint8_t>& marks) {
    std::vector<uint8_t> rgb(shot.size());
    for (size_t i = 0; i < marks.size(); i++)
        for (int c = 0; c < 3; c++)
            rgb[i * 3 + c] = marks[i] ? (c == 0 ? 255 : 0) : (uint8_t)(shot[i * 3 + c] / 3);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = SHOT_WIDTH;
    image.height = SHOT_HEIGHT;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr)) {
        fprintf(stderr, "vramcompare: cannot write %s: %s\n", path, image.message);
        return false;
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: vramcompare [--scale N] [--diff OUT.png] SOFTWARE.png OTHER.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int scale = 1;
    const char* diff = nullptr;
    const char* paths[2] = {};
    int count = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = atoi(argv[++i]);
            if (scale < 1)
                return usage();
        } else if (strcmp(argv[i], "--diff") == 0 && i + 1 < argc) {
            diff = argv[++i];
        } else if (argv[i][0] == '-' || count == 2) {
            return usage();
        } else {
            paths[count++] = argv[i];
        }
    }
    if (count != 2)
        return usage();
    std::vector<uint8_t> reference, other;
    if (!read_shot(paths[0], &reference) || !read_shot(paths[1], &other))
        return 2;

    std::vector<AreaResult> results(vram_area_count);
    std::vector<uint8_t> marks((size_t)SHOT_WIDTH * SHOT_HEIGHT);
    bool passed = vram_compare(reference.data(), other.data(), scale, results.data(), marks.data());
    if (diff && !write_diff(diff, other, marks))
        return 2;
    printf("%s against %s at scale %d%s\n", paths[1], paths[0], scale,
           scale > 1 ? " (single pixels may move everywhere)" : "");
    printf("%-18s %-6s %8s %8s %4s  %-8s %s\n", "area", "kind", "differ", "beyond", "step", "verdict", "case");
    int agree = 0, design = 0, disagree = 0;
    for (int a = 0; a < vram_area_count; a++) {
        const VramArea& area = vram_areas[a];
        const AreaResult& r = results[a];
        const char* verdict = "ok";
        if (area.kind == VRAM_DESIGN) {
            verdict = "ignored";
            design++;
        } else if (r.blank) {
            verdict = "BLANK";
            disagree++;
        } else if (!r.passed) {
            verdict = "DIFFERS";
            disagree++;
        } else {
            agree++;
        }
        printf("%-18s %-6s %8d %8d %4d  %-8s %s (%d,%d %dx%d)\n", area.id, vram_kind_name(area.kind), r.differing,
               r.beyond, r.max_step, verdict, area.text, area.x, area.y, area.width, area.height);
    }
    printf("%d areas agree, %d differ by design and are not compared, %d disagree%s\n", agree, design, disagree,
           disagree ? " (BLANK: the reference shows nothing drawn there)" : "");
    return passed ? 0 : 1;
}
