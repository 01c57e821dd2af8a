#pragma once
#include <cstdint>

// Comparison of two VRAM shots of the vram_cases guest program, area by
// area: the software rasteriser's (the reference) and another renderer's.
// Shots are 1024 x 512 RGB8 pixels whose channels carry 5-bit values in
// their top bits, as --vram-shot writes them.

constexpr int SHOT_WIDTH = 1024, SHOT_HEIGHT = 512;

struct VramArea {
    const char* id;
    int x, y, width, height;
    int kind;  // VRAM_EXACT, VRAM_ROUND, VRAM_NEAR or VRAM_DESIGN (guest/tests/vram_cases.h)
    const char* text;
};

// The guest's areas, then "ELSEWHERE": every pixel outside them, which
// must stay exactly alike.
extern const VramArea vram_areas[];
extern const int vram_area_count;

struct AreaResult {
    int differing;  // pixels not equal
    int beyond;     // pixels outside the area's tolerance
    int max_step;   // largest difference of a 5-bit channel
    bool blank;     // the reference has a single colour there: the case drew nothing
    bool passed;    // compared and within tolerance (design areas: not compared, true)
};

// Compares other against reference at the given internal scale (above 1
// lets every area move single pixels, as NEAR areas may at any scale).
// results has vram_area_count entries; returns true when all passed.
// When marks is given (SHOT_WIDTH x SHOT_HEIGHT bytes), each pixel beyond
// its area's tolerance is marked 1 there.
bool vram_compare(const uint8_t* reference, const uint8_t* other, int scale, AreaResult* results,
                  uint8_t* marks = nullptr);

const char* vram_kind_name(int kind);
