#pragma once
#include <cstddef>
#include <cstdint>

#include "devices/gpu.h"

// Texture replacement: high-resolution images from a textures folder drawn
// in place of regions of the console's VRAM. replacements.ini names, per
// section, an image, how it is drawn and the regions (texture page, CLUT,
// texel rectangle) it replaces; the GPU offers the textured quads and
// rectangles of the front ordering-table slots to replacement_match.

constexpr int REPLACEMENT_MAX_IMAGES = 64;
constexpr int REPLACEMENT_MAX_ENTRIES = 64;
constexpr int REPLACEMENT_MAX_RULES = 512;
constexpr int REPLACEMENT_MAX_PATH = 1023;
constexpr int REPLACEMENT_MAX_LINE = 511;
// Larger images are refused before they are decoded: every graphics driver
// takes 8192 texels a side, and 8192 x 8192 x 4 bytes still fits the 32-bit
// size of an upload.
constexpr int REPLACEMENT_MAX_SIDE = 8192;
// Files are refused by their size before they are read: an image file over
// 128 MiB (twice a 4096-pixel square stored without compression) or a
// replacements.ini over 4 MiB.
constexpr uint64_t REPLACEMENT_MAX_FILE = 128ull << 20;
constexpr uint64_t REPLACEMENT_MAX_INI = 4ull << 20;

enum ReplacementMode : int32_t { REPLACE_QUAD = 0, REPLACE_SCREEN = 1, REPLACE_FILL = 2 };

struct ReplacementEntry {
    int32_t image;
    float aspect;  // width / height of the image
    int32_t mode;
    int32_t x, y, w, h;  // screen: all four; fill: y and h
    int32_t brightness;       // this frame's, the largest so far
    int32_t kept_brightness;  // the last frame's
    bool drawn;               // screen and fill entries are drawn once a frame
};

struct ReplacementRule {
    int32_t entry;
    uint16_t page;  // page x / 64, page y / 256 << 4, depth << 7 as in a texture page word
    uint16_t clut;  // x / 16, y << 6
    bool any_clut;  // 15-bit pages have no CLUT
    int32_t u, v, w, h;  // inclusive of u + w and v + h
};

// Where decoded images go: pixels are R, G, B, A bytes, premultiplied, with
// rows `pitch` bytes apart; answers the image index or -1. The GPU by
// default; tests and the fuzz target record them instead.
using ReplacementTextureMaker = int (*)(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch);

// The budget for the decoded images of all packs together (4 bytes a
// pixel), in bytes: the texture_memory setting, whose default of 512 MiB
// suits a 4 GB machine. An image that would take the total past it is
// refused with a warning naming it; the pack's other images still load.
void replacements_set_budget(uint64_t bytes);

// Reads "<folder>/replacements.ini" (silently nothing when it is missing)
// and loads its images; called once per textures folder at start-up. Only
// regular files are read, and only images whose names stay inside the
// folder.
void load_replacements(const char* folder);
// The same for a file's text already in memory (folder: where its images are).
void replacements_parse(const char* text, size_t size, const char* folder);

// Decodes a PNG into premultiplied R, G, B, A and hands it to the texture
// maker; warns "%s: %s" (name, reason) and answers -1 when it cannot. Only
// a plain PNG is decoded (the signature, then IHDR as the first chunk), and
// only when its header's size fits the side limit and the budget.
int replacement_image_from_memory(const void* data, size_t size, const char* name, float* aspect);

// A GPU texture with its full mipmap chain from premultiplied R, G, B, A
// pixels: the next image index, or -1 (no device, software renderer, 64
// images already, empty size, GPU failure).
int create_replacement_texture(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch);
// The GPU texture of an image index, or null.
struct SDL_GPUTexture* replacement_texture(int32_t image);
// Releases the GPU textures (before the device goes).
void replacement_textures_release();

// Offered a textured quad (vertices top-left, top-right, bottom-left,
// bottom-right): true when a rule took it and its replacement was drawn
// now or earlier this frame, so the game's own must not be drawn.
bool replacement_match(const DrawState* state, const GpuVertex v[4], uint16_t texpage, uint16_t clut, uint32_t flags);
// The GPU's per-frame step: brightness kept, drawn flags cleared.
void replacement_frame();

extern const GpuReplacement texture_replacement;
