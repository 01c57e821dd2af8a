#include "vram_compare.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vram_cases.h"

#define CELL_AREA(id, col, row, kind, text) {#id, (col) * VRAM_CELL, (row) * VRAM_CELL, VRAM_CELL, VRAM_CELL, kind, text},
#define OTHER_AREA(id, x, y, w, h, kind, text) {#id, x, y, w, h, kind, text},
const VramArea vram_areas[] = {
    VRAM_CELL_CASES(CELL_AREA) VRAM_AREA_CASES(OTHER_AREA)
    {"ELSEWHERE", 0, 0, SHOT_WIDTH, SHOT_HEIGHT, VRAM_EXACT, "everything outside the areas stays as it was"},
};
#undef CELL_AREA
#undef OTHER_AREA
const int vram_area_count = sizeof vram_areas / sizeof vram_areas[0];

const char* vram_kind_name(int kind) {
    switch (kind) {
    case VRAM_EXACT: return "exact";
    case VRAM_ROUND: return "round";
    case VRAM_NEAR: return "near";
    default: return "design";
    }
}

namespace {

// Largest difference of the three 5-bit channels.
int step(const uint8_t* a, const uint8_t* b) {
    int most = 0;
    for (int c = 0; c < 3; c++) {
        int d = abs((a[c] >> 3) - (b[c] >> 3));
        if (d > most)
            most = d;
    }
    return most;
}

const uint8_t* pixel(const uint8_t* shot, int x, int y) {
    return shot + ((size_t)y * SHOT_WIDTH + (size_t)x) * 3;
}

// Does the colour come within tolerance of a pixel of shot in the 3 x 3
// neighbourhood of (x, y)?
bool near_in(const uint8_t* colour, const uint8_t* shot, int x, int y, int tolerance) {
    for (int j = y - 1; j <= y + 1; j++)
        for (int i = x - 1; i <= x + 1; i++)
            if (i >= 0 && j >= 0 && i < SHOT_WIDTH && j < SHOT_HEIGHT && step(colour, pixel(shot, i, j)) <= tolerance)
                return true;
    return false;
}

// Is the 3 x 3 neighbourhood of (x, y) all one colour?
bool flat_around(const uint8_t* shot, int x, int y) {
    const uint8_t* centre = pixel(shot, x, y);
    for (int j = y - 1; j <= y + 1; j++)
        for (int i = x - 1; i <= x + 1; i++)
            if (i >= 0 && j >= 0 && i < SHOT_WIDTH && j < SHOT_HEIGHT && memcmp(pixel(shot, i, j), centre, 3) != 0)
                return false;
    return true;
}

}  // namespace

bool vram_compare(const uint8_t* reference, const uint8_t* other, int scale, AreaResult* results, uint8_t* marks) {
    // Which pixels belong to an area; the last one takes the rest.
    std::vector<uint8_t> covered((size_t)SHOT_WIDTH * SHOT_HEIGHT);
    bool all = true;
    for (int a = 0; a < vram_area_count; a++) {
        const VramArea& area = vram_areas[a];
        bool elsewhere = a == vram_area_count - 1;
        AreaResult& r = results[a];
        r = {};
        int tolerance = area.kind == VRAM_EXACT ? 0 : 1;
        bool may_move = area.kind == VRAM_NEAR || scale > 1;
        const uint8_t* first = nullptr;
        r.blank = !elsewhere;
        for (int y = area.y; y < area.y + area.height; y++)
            for (int x = area.x; x < area.x + area.width; x++) {
                uint8_t& mark = covered[(size_t)y * SHOT_WIDTH + x];
                if (elsewhere ? mark : mark++)
                    continue;
                const uint8_t* want = pixel(reference, x, y);
                const uint8_t* got = pixel(other, x, y);
                if (!first)
                    first = want;
                else if (memcmp(first, want, 3) != 0)
                    r.blank = false;
                int s = step(want, got);
                if (s == 0)
                    continue;
                r.differing++;
                if (s > r.max_step)
                    r.max_step = s;
                if (s <= tolerance)
                    continue;
                // At scale 1 a moved pixel must be found both ways, so that a
                // missing thin line is not excused by the background beside it.
                // At a higher scale, an edge that passes close to a pixel's
                // centre falls either way, also over detail (texels) found
                // nowhere else; but only where the reference has an edge.
                if (may_move) {
                    bool shown_nearby = near_in(got, reference, x, y, tolerance);
                    bool kept_nearby = near_in(want, other, x, y, tolerance);
                    if (scale > 1 ? (shown_nearby || kept_nearby) && !flat_around(reference, x, y)
                                  : shown_nearby && kept_nearby)
                        continue;
                }
                r.beyond++;
                if (marks && area.kind != VRAM_DESIGN)
                    marks[(size_t)y * SHOT_WIDTH + x] = 1;
            }
        r.passed = area.kind == VRAM_DESIGN || (r.beyond == 0 && !r.blank);
        all = all && r.passed;
    }
    return all;
}
