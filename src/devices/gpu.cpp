/*
 * Turns a stream of command words into drawing calls on an optional renderer, and keeps the
 * registers and video memory a program can read back. Words written to the port or sent from RAM
 * by DMA meet in feed(), which hands them to a running upload or polyline, or gathers them until
 * the command is complete and execute() runs it. The control port changes the display registers
 * and can drop whatever is half gathered. Drawing commands share one draw state, so a texture page
 * or offset set by one command holds for those after it. Call gpu_reset() before the first word,
 * since zeroed records alone do not mean "no list running".
 */
#include "devices/gpu.h"
#include "devices/gpu_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "devices/dma.h"
#include "game/widescreen.h"

// The CPU-side pixels, row by row. gpu_read() and the palette cache read straight from here, so
// the renderer's vram_readback is called before a readback or a save takes pixels from it.
uint16_t vram[VRAM_WIDTH * VRAM_HEIGHT];
uint64_t gpu_frames;
uint64_t display_flips;

// May be null, and so may its single operations: each call tests both, so commands are still
// decoded and the state still updated when nothing draws. The replacement and dump tables are
// tested only as a whole, so the functions used from them must be filled in.
static const RendererOps* renderer;
static const GpuReplacement* replacement;
static const GpuTextureDump* texture_dump;

// GP0 command words: the top three bits pick the primitive, the next bits
// say how it is drawn.
enum : uint32_t {
    CMD_RAW_TEXTURE = 1u << 24,  // texels not modulated by the colour
    CMD_SEMI_TRANSPARENT = 1u << 25,
    CMD_TEXTURED = 1u << 26,
    // Shares its bit with CMD_POLYLINE, so the command's class has to be known before this bit is
    // read.
    CMD_QUAD = 1u << 27,      // polygons: four vertices
    CMD_POLYLINE = 1u << 27,  // lines: vertices until the end marker
    CMD_GOURAUD = 1u << 28,
    CMD_RECT_SIZE_SHIFT = 27,  // rectangles: two bits, a RECT_ size
    CMD_CLASS_SHIFT = 29,
};

// In the order of the two size bits: command 0x60 gives 0 (size in a further word), 0x68 gives 1,
// 0x70 gives 2 and 0x78 gives 3.
enum : uint32_t { RECT_VARIABLE, RECT_1, RECT_8, RECT_16 };
// The top three bits of command numbers 0x40 to 0x5F.
constexpr uint32_t CLASS_LINE = 2;

// GP0 command numbers (the top byte); ranges start at the named number.
enum : uint32_t {
    GP0_CLEAR_CACHE = 0x01,
    GP0_FILL = 0x02,
    GP0_IRQ = 0x1F,
    GP0_POLYGON = 0x20,
    GP0_LINE = 0x40,
    GP0_RECT = 0x60,
    GP0_COPY = 0x80,
    GP0_UPLOAD = 0xA0,
    GP0_READBACK = 0xC0,
    GP0_ENVIRONMENT = 0xE0,
    GP0_TEXPAGE = 0xE1,
    GP0_TEXTURE_WINDOW = 0xE2,
    GP0_AREA_TOP_LEFT = 0xE3,
    GP0_AREA_BOTTOM_RIGHT = 0xE4,
    GP0_DRAW_OFFSET = 0xE5,
    GP0_MASK_BITS = 0xE6,
};

// Polylines end on a word with this pattern (the vertex 0x5000, 0x5000).
constexpr uint32_t POLYLINE_END_MASK = 0xF000F000u, POLYLINE_END = 0x50005000u;

// GP1 command numbers (bits 24-29).
enum : uint32_t {
    GP1_RESET = 0x00,
    GP1_RESET_BUFFER = 0x01,
    GP1_ACK_IRQ = 0x02,
    GP1_DISPLAY_DISABLE = 0x03,
    GP1_DMA_DIRECTION = 0x04,
    GP1_DISPLAY_START = 0x05,
    GP1_HORIZONTAL_RANGE = 0x06,
    GP1_VERTICAL_RANGE = 0x07,
    GP1_DISPLAY_MODE = 0x08,
    GP1_COMMAND_MASK = 0x3F,
};

// The display mode (GP1 0x08).
enum : uint32_t {
    MODE_WIDTH = 3,  // 256, 320, 512 or 640
    MODE_TALL = 1u << 2,  // 480 lines when interlaced
    MODE_PAL = 1u << 3,
    MODE_24BIT = 1u << 4,
    MODE_INTERLACED = 1u << 5,
    MODE_WIDTH_368 = 1u << 6,
    MODE_BITS = 0xFF,
    MODE_IN_STATUS = 0x3F,  // the bits GPUSTAT shows
};

// GPUSTAT.
enum : uint32_t {
    STAT_DITHER_SHIFT = 9,
    STAT_DRAW_TO_DISPLAY_SHIFT = 10,
    STAT_SET_MASK_SHIFT = 11,
    STAT_CHECK_MASK_SHIFT = 12,
    STAT_FIELD_SHIFT = 13,
    STAT_TEXTURE_DISABLE_SHIFT = 15,
    STAT_WIDTH_368_SHIFT = 16,
    STAT_MODE_SHIFT = 17,  // the display mode's low six bits
    STAT_DISPLAY_DISABLED_SHIFT = 23,
    STAT_IRQ_SHIFT = 24,
    STAT_DMA_REQUEST_SHIFT = 25,
    STAT_READY_FOR_COMMAND = 1u << 26,
    STAT_READY_TO_SEND_SHIFT = 27,
    STAT_READY_FOR_DMA = 1u << 28,
    STAT_DMA_DIRECTION_SHIFT = 29,
    STAT_ODD_LINE_SHIFT = 31,
};

enum : uint32_t { DMA_OFF, DMA_FIFO, DMA_TO_GPU, DMA_FROM_GPU };

// The bus window: GP0 and GPUREAD at 0, GP1 and GPUSTAT at 4.
constexpr uint32_t GPU_PORT_MASK = 0xF, GPU_GP0 = 0x0;

// A display list node: the word count in the top byte, then the next
// node's address; this bit ends the list.
constexpr uint32_t LIST_END = 1u << 23;

// Coordinates wrap by masking with these, which works only while both VRAM sizes are powers of
// two.
constexpr uint32_t X_MASK = VRAM_WIDTH - 1, Y_MASK = VRAM_HEIGHT - 1;
constexpr uint32_t CYCLES_PER_LINE = 2146;

// The records below are the "GPU " section after the video memory: GpuState,
// the upload's pixels, GpuTail, then the two frame counters. The section is
// packed (some fields sit at odd offsets), so the records are too: fields
// are used by name, records at odd offsets are copied as bytes, and only
// the aligned ones (draw, display, last_vertex) are handed out by address.
struct Display {
    uint8_t disabled;
    uint8_t pad0[3];
    uint32_t dma_direction;
    uint32_t x, y;
    uint32_t hrange_x1, hrange_x2;
    uint32_t vrange_y1, vrange_y2;
    uint32_t mode;
    uint8_t irq_flag;
    uint8_t field;
    uint8_t pad1[2];
};
static_assert(offsetof(Display, dma_direction) == 4);
static_assert(offsetof(Display, irq_flag) == 36);
static_assert(sizeof(Display) == 40);

struct Upload {
    uint32_t x, y, width, height;
    uint32_t reserved[2];  // zeroed at each start; kept for the state layout
};
static_assert(sizeof(Upload) == 24);

#pragma pack(push, 1)
// Written to saved states byte for byte, so moving or resizing a field changes the file format;
// the asserts below catch that. New saved data belongs in an optional part at the end of the
// section, as the CLUT cache does it.
struct GpuState {
    DrawState draw;
    Display display;
    // Must hold the longest command command_length() can ask for: a shaded, textured quad of 12
    // words.
    uint32_t words[16];           // the command being gathered
    uint32_t word_addresses[16];  // where each word came from in RAM (0: written to GP0)
    uint32_t current_address;
    uint32_t word_count;
    uint32_t command_length;
    uint8_t polyline_active;
    uint8_t upload_active;
    uint8_t pad0[3];
    Upload upload;
    uint8_t readback_active;
    uint8_t pad1[3];
    uint32_t rb_x, rb_y, rb_width, rb_height, rb_column, rb_row;
};

// Saved like GpuState, but after the upload's pixels, which is why it is a record of its own.
struct GpuTail {
    GpuVertex last_vertex;
    uint32_t polyline_flags;
    uint8_t polyline_gouraud;
    uint8_t colour_pending;
    uint8_t pending_colour[sizeof(GpuVertex)];  // a GpuVertex at an odd offset: copied, never referenced
    // The ordering-table entry the list walk last passed, counted from the table's low end, or -1
    // outside a walk and before the first entry. Slots above 15 count as 3D; 15 and below may hold
    // 2D elements and replaced textures.
    int32_t ot_slot;
    // Inclusive address ranges of the cleared tables; the first ot_count are in use.
    uint32_t ot_first[4], ot_last[4];
    uint32_t ot_count;
};
#pragma pack(pop)
static_assert(offsetof(GpuState, display) == 44);
static_assert(offsetof(GpuState, words) == 84);
static_assert(offsetof(GpuState, current_address) == 212);
static_assert(offsetof(GpuState, polyline_active) == 224);
static_assert(offsetof(GpuState, upload) == 229);
static_assert(offsetof(GpuState, readback_active) == 253);
static_assert(offsetof(GpuState, rb_x) == 257);
static_assert(sizeof(GpuState) == 281);
static_assert(offsetof(GpuTail, polyline_flags) == 44);
static_assert(offsetof(GpuTail, pending_colour) == 50);
static_assert(offsetof(GpuTail, ot_slot) == 94);
static_assert(offsetof(GpuTail, ot_first) == 98);
static_assert(offsetof(GpuTail, ot_count) == 130);
static_assert(sizeof(GpuTail) == 134);

// Packing lowers the records' own alignment to 1. The explicit 8 puts draw, display and
// last_vertex back on aligned addresses, so pointers and references to them are valid.
alignas(8) static GpuState gpu;
alignas(8) static GpuTail tail;

// The CLUT cache, saved at the end of the section (gpu_state_section).
struct ClutCache {
    uint16_t clut;     // the CLUT word the entries were loaded for
    uint16_t entries;  // how many are loaded: 0 (none), 16 or 256
    uint16_t palette[256];
};
static_assert(offsetof(ClutCache, palette) == 4);
static_assert(sizeof(ClutCache) == 516);
static ClutCache clut_cache;
constexpr uint16_t CLUT_ENTRIES_4BIT = 16, CLUT_ENTRIES_8BIT = 256;

// The upload's pixels: grown as needed, never shrunk.
static uint16_t* pixels;
// Counted in pixels, not bytes. It has to cover the whole rectangle while an upload is active,
// because feed() stores without checking it.
static uint32_t pixel_capacity;
static uint32_t pixels_received;

void gpu_set_renderer(const RendererOps* ops) {
    renderer = ops;
}

const RendererOps* gpu_renderer() {
    return renderer;
}

// Points at the live state, which later commands change in place.
const DrawState* gpu_draw_state() {
    return &gpu.draw;
}

// Drops a half-gathered command and any running polyline, upload or readback, so the next word
// starts a new command. The pixel count can stay, since starting an upload sets it to 0.
static void clear_transfers() {
    gpu.polyline_active = 0;
    tail.colour_pending = 0;
    gpu.word_count = 0;
    gpu.command_length = 0;
    gpu.upload_active = 0;
    gpu.readback_active = 0;
}

// Gives the palette through a one-entry cache. It is reloaded when the CLUT word changes or more
// entries are needed, so an 8-bit load also serves 4-bit lookups of the same CLUT. Drawing over
// the palette in VRAM does not refresh it; the clear-cache command and a GP1 reset do, by setting
// entries to 0. The pointer is to the shared cache, and a later call may overwrite what it shows.
const uint16_t* gpu_clut_palette(uint16_t clut, uint32_t depth) {
    // Without this, words that differ only in unused bits would count as different palettes and
    // cause a reload.
    clut = (uint16_t)(clut & (CLUT_X | CLUT_Y));
    uint16_t need = depth == DEPTH_4BIT ? CLUT_ENTRIES_4BIT : CLUT_ENTRIES_8BIT;
    if (clut_cache.entries < need || clut_cache.clut != clut) {
        // A palette that runs past the right edge wraps within its row.
        const uint16_t* row = vram + clut_y(clut) * VRAM_WIDTH;
        uint32_t x = (uint32_t)clut_x(clut);
        for (uint32_t i = 0; i < need; i++)
            clut_cache.palette[i] = row[(x + i) & X_MASK];
        clut_cache.clut = clut;
        clut_cache.entries = need;
    }
    return clut_cache.palette;
}

void gpu_set_replacement(const GpuReplacement* r) {
    replacement = r;
}

void gpu_set_texture_dump(const GpuTextureDump* dump) {
    texture_dump = dump;
}

// Brings the records and VRAM to their power-on state. The attached renderer, replacement and dump
// tables stay, as do the pixel buffer with its capacity and the two frame counters.
void gpu_reset() {
    dma_ordering_table_hook = gpu_note_ordering_table;
    gpu = {};
    // The area's far corner is inclusive, so these values open all of VRAM for drawing.
    gpu.draw.area_x2 = X_MASK;
    gpu.draw.area_y2 = Y_MASK;
    gpu.display.disabled = 1;
    // The standard picture: dots 0x200 to 0xC00, lines 16 to 256.
    gpu.display.hrange_x1 = 0x200;
    gpu.display.hrange_x2 = 0xC00;
    gpu.display.vrange_y1 = 16;
    gpu.display.vrange_y2 = 256;
    tail = {};
    // Zero would mean the first entry of an ordering table, so "no list" has to be set explicitly.
    tail.ot_slot = -1;
    clut_cache = {};
    memset(vram, 0, sizeof vram);
    pixels_received = 0;
}

// Moves bit 10 up to the sign bit and shifts back arithmetically: 0x3FF gives 1023, 0x400 gives
// -1024 and 0x7FF gives -1. Higher bits fall out on the way, so callers can pass a word without
// masking it.
static int32_t sign11(uint32_t v) {
    return (int32_t)(v << 21) >> 21;
}

static void set_colour(GpuVertex& v, uint32_t word) {
    v.r = (uint8_t)word;
    v.g = (uint8_t)(word >> 8);
    v.b = (uint8_t)(word >> 16);
}

// The command's own position (no draw offset).
struct Position {
    int32_t x, y;
};

static Position position_of(uint32_t word) {
    return {sign11(word), sign11(word >> 16)};
}

// Adds the draw offset and leaves the rest zero, which also marks the vertex as having no precise
// position. Both terms are signed 11-bit values, so x and y lie between -2048 and 2046.
static GpuVertex vertex_at(Position p) {
    GpuVertex v = {};
    v.x = p.x + gpu.draw.offset_x;
    v.y = p.y + gpu.draw.offset_y;
    return v;
}

// Widescreen: counts 3D primitives and flags 2D ones. Returns the flags to add.
struct Classify {
    const Position* points;
    int count;
    bool textured;  // command bit 26
    bool is_line;
    bool any_precise;
};

// Sorts a primitive into 3D, which is counted and drawn unchanged, or 2D, which gets a squeeze or
// full-width flag when the picture is wide. A precise vertex, a slot above 15, or points that all
// match projected ones make it 3D. The points must be without the draw offset. The 3D count is
// kept even when the picture is not wide at the moment.
static uint32_t classify(const Classify& c) {
    if (c.any_precise || tail.ot_slot > 15) {
        widescreen_saw_3d();
        return 0;
    }
    bool projected = true;
    for (int i = 0; i < c.count && projected; i++)
        projected = widescreen_is_projected(c.points[i].x, c.points[i].y);
    if (projected) {
        widescreen_saw_3d();
        return 0;
    }
    if (!widescreen_wide_now())
        return 0;
    DrawState& d = gpu.draw;
    // The middle of the inclusive drawing area: 0 to 319 gives (0 + 319 + 1) * 0.5 = 160. It is
    // stored in the draw state because the renderer receives that along with the flags.
    d.squeeze_centre = (float)(d.area_x1 + d.area_x2 + 1) * 0.5f;
    if (c.textured || c.is_line)
        return DRAW_SQUEEZE;
    // An untextured shape that spans the drawing area is a backdrop or fade and must still cover
    // the wide picture. With an area of 0 to 319, points from 0 to 320 give DRAW_FULL_WIDTH, while
    // 10 to 50 is squeezed.
    int32_t lo = c.points[0].x, hi = c.points[0].x;
    for (int i = 1; i < c.count; i++) {
        lo = c.points[i].x < lo ? c.points[i].x : lo;
        hi = c.points[i].x > hi ? c.points[i].x : hi;
    }
    return lo > 0 || hi < d.area_x2 - d.area_x1 ? DRAW_SQUEEZE : DRAW_FULL_WIDTH;
}

// Polygon vertices of this frame while precise geometry is on, for the
// debug log: how many were drawn at a precise position, and how many of
// those between the console's pixels.
static struct {
    uint32_t vertices, precise, off_grid;
} census;

// Walks the gathered words with a cursor: a colour (from the second vertex on, if shaded), the
// position, then the texture word if textured. The first colour shares the command word. Command
// length and this walk must agree, so a change here needs one in command_length().
static void polygon() {
    const uint32_t* w = gpu.words;
    uint32_t cmd = w[0];
    bool quad = cmd & CMD_QUAD, gouraud = cmd & CMD_GOURAUD, textured = cmd & CMD_TEXTURED;
    int count = quad ? 4 : 3;
    GpuVertex v[4];
    Position pos[4];
    uint16_t clut = 0, texpage = 0;
    int at = 1;
    bool any_precise = false;
    for (int i = 0; i < count; i++) {
        uint32_t colour = w[0];
        if (gouraud && i > 0)
            colour = w[at++];
        // Taken before the cursor moves on, so that it belongs to the position word. The precise
        // lookup needs that word's own RAM address together with its value.
        uint32_t address = gpu.word_addresses[at];
        uint32_t word = w[at++];
        pos[i] = position_of(word);
        v[i] = vertex_at(pos[i]);
        set_colour(v[i], colour);
        if (textured) {
            uint32_t tex = w[at++];
            v[i].u = (uint8_t)tex;
            v[i].v = (uint8_t)(tex >> 8);
            // The upper half of the texture word means something different per vertex: the CLUT on
            // the first and the texture page on the second.
            if (i == 0)
                clut = (uint16_t)(tex >> 16);
            if (i == 1)
                texpage = (uint16_t)(tex >> 16);
        }
        PgxpValue precise;
        census.vertices += pgxp_active;
        if (pgxp_active && pgxp_lookup(address, word, &precise)) {
            float px = precise.x, py = precise.y, pw = precise.z;
            DrawState& d = gpu.draw;
            v[i].homog_valid = 1;
            // The offset is scaled by w so that it survives the later division: with px = 200, w =
            // 2 and an offset of 100, (200 + 200) / 2 gives 200, the same as 200 / 2 + 100.
            v[i].hx = px + pw * (float)d.offset_x;
            v[i].hy = py + pw * (float)d.offset_y;
            v[i].hw = pw;
            any_precise = true;
            // Keeps tiny or negative depths and far-off points from becoming screen positions; a
            // NaN fails these comparisons too. Such a vertex keeps its homogeneous position, and
            // still counts as precise for classify().
            if (pw >= 1.0f && px / pw > -8192.0f && px / pw < 8192.0f && py / pw > -8192.0f && py / pw < 8192.0f) {
                v[i].screen_valid = 1;
                v[i].px = px / pw + (float)d.offset_x;
                v[i].py = py / pw + (float)d.offset_y;
                v[i].pw = pw;
                census.precise++;
                census.off_grid += v[i].px != std::floor(v[i].px) || v[i].py != std::floor(v[i].py);
            }
        }
    }
    uint32_t flags = (gouraud ? DRAW_GOURAUD : 0) | (cmd & CMD_SEMI_TRANSPARENT ? DRAW_SEMI_TRANSPARENT : 0);
    if (textured) {
        // A textured polygon changes the current texture page for good, so rectangles drawn after
        // it use that page. This happens even when the page word disables texturing and the
        // polygon is drawn plain.
        gpu.draw.texpage = texpage & (TEXPAGE_BITS | TEXPAGE_DISABLE);
        gpu.draw.texture_disable = (texpage & TEXPAGE_DISABLE) != 0;
        if (!(texpage & TEXPAGE_DISABLE))
            flags |= DRAW_TEXTURED | (cmd & CMD_RAW_TEXTURE ? DRAW_RAW_TEXTURE : 0);
    } else {
        texpage = gpu.draw.texpage;
        clut = 0;
        flags |= cmd & CMD_RAW_TEXTURE ? DRAW_RAW_TEXTURE : 0;
    }
    if (widescreen_on())
        flags |= classify({pos, count, textured, false, any_precise});
    if (texture_dump && (flags & DRAW_TEXTURED)) {
        const UvBounds uv = gpu_uv_bounds(v, count);
        texture_dump->sampled(&gpu.draw, texpage, clut, &uv);
    }
    // A match means the replacement has taken over the quad, so the renderer must not draw it as
    // well. Slot -1 passes the test too, which lets quads sent outside an ordering table be
    // replaced.
    if (textured && quad && tail.ot_slot <= 15 && replacement && replacement->match(&gpu.draw, v, texpage, clut, flags))
        return;
    if (!renderer || !renderer->draw_triangle)
        return;
    // A quad is the triangles 0-1-2 and 1-2-3, which share the edge between vertices 1 and 2.
    renderer->draw_triangle(&gpu.draw, v, flags, clut, texpage);
    if (quad)
        renderer->draw_triangle(&gpu.draw, v + 1, flags, clut, texpage);
}

// Draws an axis-aligned rectangle from the command, its position, an optional texture word and,
// for the variable size, a size word. Unlike a polygon it carries no texture page of its own and
// uses the one in the draw state.
static void rectangle() {
    const uint32_t* w = gpu.words;
    uint32_t cmd = w[0];
    bool textured = cmd & CMD_TEXTURED;
    Position p = position_of(w[1]);
    GpuVertex v = vertex_at(p);
    set_colour(v, cmd);
    uint16_t clut = 0;
    int at = 2;
    if (textured) {
        v.u = (uint8_t)w[at];
        v.v = (uint8_t)(w[at] >> 8);
        clut = (uint16_t)(w[at] >> 16);
        at++;
    }
    int32_t width, height;
    switch ((cmd >> CMD_RECT_SIZE_SHIFT) & 3) {
    case RECT_1: width = height = 1; break;
    case RECT_8: width = height = 8; break;
    case RECT_16: width = height = 16; break;
    default:
        // A size of 0 here means nothing is drawn, unlike the copy commands, where it means the
        // full extent.
        width = (int32_t)(w[at] & X_MASK);
        height = (int32_t)((w[at] >> 16) & Y_MASK);
        break;
    }
    // The raw flag follows its command bit for untextured rectangles too
    // (the hardware renderer reads it); disabled texturing clears both.
    uint32_t flags = (cmd & CMD_SEMI_TRANSPARENT ? DRAW_SEMI_TRANSPARENT : 0) |
                     (cmd & CMD_RAW_TEXTURE ? DRAW_RAW_TEXTURE : 0) | (textured ? DRAW_TEXTURED : 0);
    // Texturing is switched off in the flags alone: "textured" stays set, because the words still
    // have to be read in the textured layout.
    if (gpu.draw.texture_disable)
        flags &= ~(DRAW_TEXTURED | DRAW_RAW_TEXTURE);
    if (width == 0 || height == 0)
        return;
    if (widescreen_on()) {
        const DrawState& d = gpu.draw;
        int32_t page_x = texpage_x(d.texpage), page_y = texpage_y(d.texpage);
        // True when the texels come from the very place on the display the rectangle is drawn to,
        // as when a game redraws its own picture. That picture is already laid out for the screen,
        // so squeezing it would shrink it a second time.
        bool self_copy = textured && texpage_depth(d.texpage) == DEPTH_15BIT &&
                         p.x == v.u + page_x - (int32_t)gpu.display.x && p.y == v.v + page_y - (int32_t)gpu.display.y;
        if (self_copy) {
            flags |= DRAW_FULL_WIDTH;
        } else {
            Position corners[4] = {{p.x, p.y}, {p.x + width, p.y}, {p.x, p.y + height}, {p.x + width, p.y + height}};
            flags |= classify({corners, 4, textured, false, false});
        }
    }
    if (texture_dump && (flags & DRAW_TEXTURED)) {
        // The corners' coordinates, as a quad of the same texels would give them.
        const UvBounds uv = {v.u, v.u + width < 256 ? v.u + width : 256, v.v, v.v + height < 256 ? v.v + height : 256};
        texture_dump->sampled(&gpu.draw, gpu.draw.texpage, clut, &uv);
    }
    if (textured && tail.ot_slot <= 15) {
        // Builds the same corner order a quad polygon has, so one matcher serves both. Texture
        // coordinates wrap at 8 bits: u = 248 with a width of 16 ends at 8.
        GpuVertex quad[4] = {v, v, v, v};
        quad[1].x += width;
        quad[1].u = (uint8_t)(v.u + width);
        quad[2].y += height;
        quad[2].v = (uint8_t)(v.v + height);
        quad[3].x += width;
        quad[3].y += height;
        quad[3].u = (uint8_t)(v.u + width);
        quad[3].v = (uint8_t)(v.v + height);
        if (replacement && replacement->match(&gpu.draw, quad, gpu.draw.texpage, clut, flags))
            return;
    }
    if (renderer && renderer->draw_rect)
        renderer->draw_rect(&gpu.draw, &v, width, height, flags, clut);
}

// Draws one segment, which is also the first of a polyline. The end vertex and flags are
// remembered so that polyline_word() can carry on from there.
static void line() {
    const uint32_t* w = gpu.words;
    uint32_t cmd = w[0];
    bool gouraud = cmd & CMD_GOURAUD;
    Position pa = position_of(w[1]);
    // A shaded line has the second colour in word 2, which moves the second position to word 3.
    Position pb = position_of(w[gouraud ? 3 : 2]);
    GpuVertex a = vertex_at(pa), b = vertex_at(pb);
    set_colour(a, cmd);
    set_colour(b, gouraud ? w[2] : cmd);
    uint32_t flags = (gouraud ? DRAW_GOURAUD : 0) | (cmd & CMD_SEMI_TRANSPARENT ? DRAW_SEMI_TRANSPARENT : 0);
    if (widescreen_on()) {
        Position ends[2] = {pa, pb};
        flags |= classify({ends, 2, false, true, false});
    }
    if (renderer && renderer->draw_line)
        renderer->draw_line(&gpu.draw, &a, &b, flags);
    tail.last_vertex = b;
    tail.polyline_flags = flags;
    tail.polyline_gouraud = gouraud;
}

// Takes the words after a polyline's first segment. Shaded ones alternate between a colour, which
// is put aside, and a position, which draws a segment; plain ones send positions only. The end
// marker is looked for first, so it ends the line in either place. The flags stay those of the
// first segment, which keeps the whole line on one widescreen treatment.
static void polyline_word(uint32_t word) {
    if ((word & POLYLINE_END_MASK) == POLYLINE_END) {
        gpu.polyline_active = 0;
        return;
    }
    if (tail.polyline_gouraud && !tail.colour_pending) {
        GpuVertex colour = {};
        set_colour(colour, word);
        memcpy(tail.pending_colour, &colour, sizeof colour);
        tail.colour_pending = 1;
        return;
    }
    Position p = position_of(word);
    GpuVertex v = vertex_at(p);
    // A plain polyline sends no further colours, so each new vertex takes over the colour of the
    // one before it.
    GpuVertex c = tail.last_vertex;
    if (tail.polyline_gouraud)
        memcpy(&c, tail.pending_colour, sizeof c);
    v.r = c.r;
    v.g = c.g;
    v.b = c.b;
    if (renderer && renderer->draw_line)
        renderer->draw_line(&gpu.draw, &tail.last_vertex, &v, tail.polyline_flags);
    tail.last_vertex = v;
    tail.colour_pending = 0;
}

// Copy sizes count from 1: 0 is the whole width or height.
static uint32_t copy_height(uint32_t word) {
    // Taking 1 off before the mask and adding it after turns 0 into the full VRAM_HEIGHT, while 1
    // stays 1.
    return (((word >> 16) - 1) & Y_MASK) + 1;
}

static uint32_t copy_width(uint32_t word) {
    return (((word & 0xFFFF) - 1) & X_MASK) + 1;
}

// Clears a block with one colour. The renderer gets no draw state here, so the offset and drawing
// area do not apply.
static void fill() {
    const uint32_t* w = gpu.words;
    // 24-bit colour to 15; the fill works in 16-pixel columns.
    uint16_t colour = (uint16_t)(((w[0] & 0xFF) >> 3) | ((w[0] >> 11 & 0x1F) << 5) | ((w[0] >> 19 & 0x1F) << 10));
    // The start rounds down and the width rounds up, each by itself: x = 20 with a width of 20
    // becomes x = 16 with a width of 32.
    int32_t x = (int32_t)(w[1] & X_MASK & ~15u), y = (int32_t)((w[1] >> 16) & Y_MASK);
    int32_t width = (int32_t)(((w[2] & X_MASK) + 15) & ~15u);
    int32_t height = (int32_t)((w[2] >> 16) & Y_MASK);
    if (width == 0 || height == 0)
        return;
    if (renderer && renderer->fill_rect)
        renderer->fill_rect(x, y, width, height, colour);
}

// Stores one drawing setting from a single word. Nothing is drawn; the values act on the
// primitives that follow. Numbers without a case are ignored.
static void environment(uint32_t word) {
    DrawState& d = gpu.draw;
    switch (word >> 24) {
    case GP0_TEXPAGE:
        d.texpage = (uint16_t)(word & (TEXPAGE_BITS | TEXPAGE_DISABLE));
        d.texture_disable = (word & TEXPAGE_DISABLE) != 0;
        d.dither = (word & TEXPAGE_DITHER) != 0;
        d.draw_to_display = (word & TEXPAGE_DRAW_TO_DISPLAY) != 0;
        d.rect_flip_x = (word & TEXPAGE_FLIP_X) != 0;
        d.rect_flip_y = (word & TEXPAGE_FLIP_Y) != 0;
        break;
    case GP0_TEXTURE_WINDOW:
        // Four 5-bit fields, lowest first.
        for (int i = 0; i < 4; i++)
            d.texwin[i] = (uint8_t)((word >> (5 * i)) & 0x1F);
        break;
    case GP0_AREA_TOP_LEFT:
        d.area_x1 = (int32_t)(word & X_MASK);
        d.area_y1 = (int32_t)((word >> 10) & Y_MASK);
        break;
    case GP0_AREA_BOTTOM_RIGHT:
        d.area_x2 = (int32_t)(word & X_MASK);
        d.area_y2 = (int32_t)((word >> 10) & Y_MASK);
        break;
    case GP0_DRAW_OFFSET:
        // x is in bits 0 to 10 and y in bits 11 to 21; sign11() drops the bits above each.
        d.offset_x = sign11(word);
        d.offset_y = sign11(word >> 11);
        break;
    case GP0_MASK_BITS:
        d.set_mask = word & 1;
        d.check_mask = (word >> 1) & 1;
        break;
    default:
        break;
    }
}

// Runs the complete command in gpu.words. The tests go up through the number ranges, so their
// order matters: each one relies on the lower ranges having been taken already. The fill comes
// first because its number lies below the polygons, among the one-word commands.
static void execute() {
    uint32_t cmd = gpu.words[0];
    uint32_t top = cmd >> 24;
    if (top == GP0_FILL) {
        fill();
    } else if (top < GP0_POLYGON) {
        if (top == GP0_CLEAR_CACHE)
            clut_cache.entries = 0;
        if (top == GP0_IRQ) {
            gpu.display.irq_flag = 1;
            irq_raise(IRQ_GPU);
        }
    } else if (top < GP0_LINE) {
        polygon();
    } else if (top < GP0_RECT) {
        line();
    } else if (top < GP0_COPY) {
        rectangle();
    } else if (top < GP0_UPLOAD) {
        const uint32_t* w = gpu.words;
        if (renderer && renderer->vram_copy)
            renderer->vram_copy(&gpu.draw, (int32_t)(w[1] & X_MASK), (int32_t)((w[1] >> 16) & Y_MASK),
                                (int32_t)(w[2] & X_MASK), (int32_t)((w[2] >> 16) & Y_MASK), (int32_t)copy_width(w[3]),
                                (int32_t)copy_height(w[3]));
    } else if (top < GP0_READBACK) {
        const uint32_t* w = gpu.words;
        Upload upload = {w[1] & X_MASK, (w[1] >> 16) & Y_MASK, copy_width(w[2]), copy_height(w[2]), {}};
        memcpy(&gpu.upload, &upload, sizeof upload);  // an odd offset: copied as bytes
        // Both sizes are held to VRAM's, so the product is at most the whole of VRAM and cannot
        // overflow.
        uint32_t need = gpu.upload.width * gpu.upload.height;
        if (need > pixel_capacity) {
            uint16_t* grown = static_cast<uint16_t*>(realloc(pixels, need * sizeof(uint16_t)));
            if (!grown)
                fatal_error("GPU upload: out of memory");
            pixels = grown;
            pixel_capacity = need;
        }
        pixels_received = 0;
        gpu.upload_active = 1;
    } else if (top < GP0_ENVIRONMENT) {
        const uint32_t* w = gpu.words;
        gpu.rb_x = w[1] & X_MASK;
        gpu.rb_y = (w[1] >> 16) & Y_MASK;
        gpu.rb_width = copy_width(w[2]);
        gpu.rb_height = copy_height(w[2]);
        gpu.rb_column = gpu.rb_row = 0;
        gpu.readback_active = 1;
        // Asked for now, so that vram is up to date before gpu_read() starts to take pixels from
        // it.
        if (renderer && renderer->vram_readback)
            renderer->vram_readback((int32_t)gpu.rb_x, (int32_t)gpu.rb_y, (int32_t)gpu.rb_width, (int32_t)gpu.rb_height);
    } else {
        environment(cmd);
    }
}

// Gives the number of words, the first included, that feed() gathers before execute(). For
// polygons, 0x20 gives 1 * 3 + 1 = 4, 0x2C (textured quad) gives 2 * 4 + 1 = 9 and 0x3C (shaded as
// well) gives 3 * 4 = 12. Shading needs no extra word, since the first colour is in the command.
// Polylines count their first segment and uploads their header; what follows is taken by feed()
// directly.
static uint32_t command_length(uint32_t cmd) {
    uint32_t top = cmd >> 24;
    uint32_t textured = (cmd & CMD_TEXTURED) != 0, gouraud = (cmd & CMD_GOURAUD) != 0;
    if (top == GP0_FILL)
        return 3;
    if (top < GP0_POLYGON)
        return 1;
    if (top < GP0_LINE)
        return (1 + textured + gouraud) * (cmd & CMD_QUAD ? 4 : 3) + (gouraud ? 0 : 1);
    if (top < GP0_RECT)
        return gouraud ? 4 : 3;
    // The three fixed sizes need no size word: 0x64 takes 4 words and 0x74 takes 3.
    if (top < GP0_COPY)
        return (cmd >> CMD_RECT_SIZE_SHIFT) & 3 ? 2 + textured : 3 + textured;
    if (top < GP0_UPLOAD)
        return 4;
    if (top < GP0_ENVIRONMENT)
        return 3;
    return 1;
}

// The single way in for GP0 words. An active upload takes them first, then an active polyline;
// otherwise they join the command being gathered. That order keeps pixel data from being read as
// commands.
static void feed(uint32_t word) {
    if (gpu.upload_active) {
        uint32_t total = gpu.upload.width * gpu.upload.height;
        // Two pixels per word, low half first. With an odd total the last upper half is dropped: a
        // 3 by 1 upload takes two words and ignores the second one's upper half.
        for (int half = 0; half < 2 && pixels_received < total; half++)
            pixels[pixels_received++] = (uint16_t)(word >> (16 * half));
        if (pixels_received >= total) {
            gpu.upload_active = 0;
            if (renderer && renderer->vram_write)
                renderer->vram_write(&gpu.draw, (int32_t)gpu.upload.x, (int32_t)gpu.upload.y,
                                     (int32_t)gpu.upload.width, (int32_t)gpu.upload.height, pixels);
        }
        return;
    }
    if (gpu.polyline_active) {
        polyline_word(word);
        return;
    }
    if (gpu.word_count == 0)
        gpu.command_length = command_length(word);
    gpu.words[gpu.word_count] = word;
    gpu.word_addresses[gpu.word_count] = gpu.current_address;
    if (++gpu.word_count < gpu.command_length)
        return;
    // Reset before the command runs, so the next word begins a new one. The words themselves stay
    // in place, which lets the polyline test below read the command again.
    gpu.word_count = 0;
    execute();
    uint32_t cmd = gpu.words[0];
    // Switched on after line() has drawn the first segment, so that polyline_word() finds
    // last_vertex and the flags already set.
    if ((cmd >> CMD_CLASS_SHIFT) == CLASS_LINE && (cmd & CMD_POLYLINE)) {
        gpu.polyline_active = 1;
        tail.colour_pending = 0;
    }
}

void gp0_write(uint32_t value) {
    // Address 0 tells the precise lookup that the word did not come from a known place in RAM.
    gpu.current_address = 0;
    feed(value);
}

void gp1_write(uint32_t value) {
    Display& disp = gpu.display;
    // Numbers repeat above 0x3F: 0x48 acts as 0x08.
    switch ((value >> 24) & GP1_COMMAND_MASK) {
    case GP1_RESET: {
        clear_transfers();
        clut_cache.entries = 0;
        disp.irq_flag = 0;
        disp.disabled = 1;
        disp.x = disp.y = disp.dma_direction = disp.mode = 0;
        DrawState& d = gpu.draw;
        d.texpage = 0;
        d.texture_disable = 0;
        d.dither = 0;
        memset(d.texwin, 0, sizeof d.texwin);
        // Unlike gpu_reset(), this leaves an area of the single pixel at 0, 0 until the program
        // sets both corners again.
        d.area_x1 = d.area_y1 = d.area_x2 = d.area_y2 = 0;
        d.offset_x = d.offset_y = 0;
        d.set_mask = d.check_mask = 0;
        break;
    }
    case GP1_RESET_BUFFER: clear_transfers(); break;
    case GP1_ACK_IRQ: disp.irq_flag = 0; break;
    case GP1_DISPLAY_DISABLE: disp.disabled = value & 1; break;
    case GP1_DMA_DIRECTION: disp.dma_direction = value & 3; break;
    case GP1_DISPLAY_START: {
        // Compared after masking, so writing the same start again does not count as a flip.
        uint32_t x = value & X_MASK & ~1u, y = (value >> 10) & Y_MASK;
        if (x != disp.x || y != disp.y)
            display_flips++;
        disp.x = x;
        disp.y = y;
        break;
    }
    case GP1_HORIZONTAL_RANGE:
        disp.hrange_x1 = value & 0xFFF;
        disp.hrange_x2 = (value >> 12) & 0xFFF;
        break;
    case GP1_VERTICAL_RANGE:
        disp.vrange_y1 = value & 0x3FF;
        disp.vrange_y2 = (value >> 10) & 0x3FF;
        break;
    case GP1_DISPLAY_MODE: disp.mode = value & MODE_BITS; break;
    default: break;
    }
}

// Packs the next two pixels of the readback into a word, low half first, and moves the cursor on,
// so reading has a side effect. The transfer ends itself after the last pixel: 3 by 1 pixels take
// two reads, the second with a zero upper half. Without a transfer it returns 0.
uint32_t gpu_read() {
    if (!gpu.readback_active)
        return 0;
    uint32_t out = 0;
    for (int half = 0; half < 2 && gpu.readback_active; half++) {
        // Wraps at VRAM's edges, so a rectangle may run past the right or bottom side.
        uint32_t x = (gpu.rb_x + gpu.rb_column) & X_MASK, y = (gpu.rb_y + gpu.rb_row) & Y_MASK;
        out |= (uint32_t)vram[y * VRAM_WIDTH + x] << (16 * half);
        if (++gpu.rb_column == gpu.rb_width) {
            gpu.rb_column = 0;
            if (++gpu.rb_row == gpu.rb_height)
                gpu.readback_active = 0;
        }
    }
    return out;
}

// Builds the status word from the registers on each read. Commands run as soon as they are
// complete, so the two ready bits are constant.
uint32_t gpu_status() {
    const DrawState& d = gpu.draw;
    const Display& disp = gpu.display;
    bool interlaced = disp.mode & MODE_INTERLACED;
    uint32_t dma_request = disp.dma_direction == DMA_OFF        ? 0
                           : disp.dma_direction == DMA_FROM_GPU ? gpu.readback_active
                                                                : 1;
    uint32_t line =
        interlaced ? disp.field : (uint32_t)((cpu_current ? cpu_current->cycles : 0) / CYCLES_PER_LINE) & 1;
    uint32_t status = (d.texpage & TEXPAGE_BITS) | STAT_READY_FOR_COMMAND | STAT_READY_FOR_DMA;
    status |= (uint32_t)d.dither << STAT_DITHER_SHIFT;
    status |= (uint32_t)d.draw_to_display << STAT_DRAW_TO_DISPLAY_SHIFT;
    status |= (uint32_t)d.set_mask << STAT_SET_MASK_SHIFT;
    status |= (uint32_t)d.check_mask << STAT_CHECK_MASK_SHIFT;
    status |= interlaced ? (uint32_t)disp.field << STAT_FIELD_SHIFT : 0;
    status |= (uint32_t)d.texture_disable << STAT_TEXTURE_DISABLE_SHIFT;
    status |= (uint32_t)((disp.mode & MODE_WIDTH_368) != 0) << STAT_WIDTH_368_SHIFT;
    status |= (disp.mode & MODE_IN_STATUS) << STAT_MODE_SHIFT;
    status |= (uint32_t)disp.disabled << STAT_DISPLAY_DISABLED_SHIFT;
    status |= (uint32_t)disp.irq_flag << STAT_IRQ_SHIFT;
    status |= dma_request << STAT_DMA_REQUEST_SHIFT;
    status |= (uint32_t)gpu.readback_active << STAT_READY_TO_SEND_SHIFT;
    status |= disp.dma_direction << STAT_DMA_DIRECTION_SHIFT;
    return status | line << STAT_ODD_LINE_SHIFT;
}

// Feeds words from RAM, each with the address it came from (precision
// geometry looks vertices up by it); addresses wrap inside RAM.
static void feed_from_ram(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; i++) {
        uint32_t a = (address + 4 * i) & RAM_WORD_MASK;
        gpu.current_address = a;
        feed(bus_ram_word(a));
    }
    gpu.current_address = 0;
}

void gpu_dma_write(uint32_t address, uint32_t words) {
    feed_from_ram(address, words);
}

// Stores zeros once the readback has run out, since gpu_read() then returns 0.
void gpu_dma_read(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; i++) {
        bus_ram_store(address + 4 * i, gpu_read());
    }
}

// Walks a display list, feeding each node's words, and returns the words walked with one header
// per node; the DMA code turns that count into cycles. On the way it keeps ot_slot current, which
// is how classify() and the replacement test learn the depth of a primitive.
uint32_t gpu_dma_list(uint32_t address) {
    tail.ot_slot = -1;
    address &= RAM_WORD_MASK;
    // The list ends at its end marker. On the console a list that comes back
    // to a node it has sent never ends; here it stops there, and after as
    // many words as RAM holds, so one transfer's work stays bounded.
    static uint8_t visited[RAM_SIZE / 4 / 8];
    memset(visited, 0, sizeof visited);
    uint32_t total = 0;
    for (;;) {
        // One bit per RAM word: address 0x1234 is bit 5 of byte 0x91.
        uint8_t& seen = visited[address >> 5];
        uint8_t bit = (uint8_t)(1u << ((address >> 2) & 7));
        if (seen & bit) {
            log_message(LOG_WARN, "gpu", "linked list comes back to %06X: stopped there", address);
            break;
        }
        seen |= bit;
        uint32_t header = bus_ram_word(address);
        for (uint32_t r = 0; r < tail.ot_count; r++)
            if (tail.ot_first[r] <= address && address <= tail.ot_last[r]) {
                // Nodes outside the tables keep the slot of the entry that led to them. In a table
                // starting at 0x1000, the entry at 0x1040 gives slot 16, and primitives linked
                // from it count as 3D.
                tail.ot_slot = (int32_t)((address - tail.ot_first[r]) / 4);
                break;
            }
        uint32_t n = header >> 24;
        // Tested before the node is sent, so a node that would pass the limit is left out whole
        // rather than cut in the middle of a command.
        if (total + n + 1 > DMA_WORD_LIMIT) {
            log_message(LOG_WARN, "gpu", "linked list longer than RAM: stopped at %06X", address);
            break;
        }
        feed_from_ram(address + 4, n);
        total += n + 1;
        // Tested after feeding, because the last node may carry words too.
        if (header & LIST_END)
            break;
        address = header & RAM_WORD_MASK;
    }
    tail.ot_slot = -1;
    return total;
}

// Remembers a cleared table's range for the list walk. Games clear the same tables again and
// again, so a known range is skipped; once four are held, further ones are ignored until the next
// gpu_reset().
void gpu_note_ordering_table(uint32_t first, uint32_t last) {
    for (uint32_t r = 0; r < tail.ot_count; r++)
        if (tail.ot_first[r] == first && tail.ot_last[r] == last)
            return;
    if (tail.ot_count < 4) {
        tail.ot_first[tail.ot_count] = first;
        tail.ot_last[tail.ot_count] = last;
        tail.ot_count++;
    }
}

// Closes a frame: reports and clears the vertex counts, then tells the widescreen, replacement and
// dump code, flips the field and counts the frame. The renderer comes last and so sees the new
// field and frame number.
void gpu_frame_tick() {
    if (census.vertices && log_verbosity >= LOG_DEBUG)
        log_message(LOG_DEBUG, "gpu", "precise geometry: %u of %u polygon vertices, %u off the pixel grid",
                    census.precise, census.vertices, census.off_grid);
    census = {};
    widescreen_frame();
    if (replacement)
        replacement->frame();
    if (texture_dump)
        texture_dump->frame();
    gpu.display.field = (gpu.display.mode & MODE_INTERLACED) ? gpu.display.field ^ 1 : 0;
    gpu_frames++;
    if (renderer && renderer->frame_end)
        renderer->frame_end();
}

void gpu_display_info(DisplayInfo* info) {
    const Display& disp = gpu.display;
    static const int32_t widths[4] = {256, 320, 512, 640};
    int32_t width = (disp.mode & MODE_WIDTH_368) ? 368 : widths[disp.mode & MODE_WIDTH];
    uint32_t span = disp.vrange_y2 - disp.vrange_y1;
    // The subtraction is unsigned, so one test covers both ends: spans of 1 to 300 are kept, while
    // 0 or a reversed range wraps to a huge number and falls back to 240. The standard 16 to 256
    // gives 240.
    int32_t height = span - 1 < 300 ? (int32_t)span : 240;
    if ((disp.mode & (MODE_TALL | MODE_INTERLACED)) == (MODE_TALL | MODE_INTERLACED))
        height *= 2;
    *info = {(int32_t)disp.x,
             (int32_t)disp.y,
             width,
             height,
             (uint8_t)((disp.mode & MODE_24BIT) != 0),
             (uint8_t)(1 - disp.disabled),
             (uint8_t)((disp.mode & MODE_INTERLACED) != 0),
             (uint8_t)((disp.mode & MODE_PAL) != 0),
             width};
}

uint32_t gpu_bus_read(uint32_t address, int) {
    // A read at offset 0 advances a running readback, so debugging code should not read it
    // casually.
    return (address & GPU_PORT_MASK) == GPU_GP0 ? gpu_read() : gpu_status();
}

void gpu_bus_write(uint32_t address, uint32_t value, int) {
    if ((address & GPU_PORT_MASK) == GPU_GP0)
        gp0_write(value);
    else
        gp1_write(value);
}

static uint8_t flag(uint8_t v) {
    return v != 0;
}

// A loaded draw and display state is held the way the registers would hold
// it: each field to the bits its command word gives it (the drawing area
// inside VRAM, offsets and vertices to their signed 11 bits, the texture
// window to 5-bit units), flags to 0 or 1, a command being gathered to the
// length its first word asks for.
static void hold_loaded(StateStream& s) {
    DrawState& d = gpu.draw;
    d.texpage &= TEXPAGE_BITS | TEXPAGE_DISABLE;
    d.dither = flag(d.dither);
    d.draw_to_display = flag(d.draw_to_display);
    d.texture_disable = flag(d.texture_disable);
    d.rect_flip_x = flag(d.rect_flip_x);
    d.rect_flip_y = flag(d.rect_flip_y);
    for (uint8_t& w : d.texwin)
        w &= 0x1F;
    d.area_x1 = (int32_t)((uint32_t)d.area_x1 & X_MASK);
    d.area_y1 = (int32_t)((uint32_t)d.area_y1 & Y_MASK);
    d.area_x2 = (int32_t)((uint32_t)d.area_x2 & X_MASK);
    d.area_y2 = (int32_t)((uint32_t)d.area_y2 & Y_MASK);
    d.offset_x = sign11((uint32_t)d.offset_x);
    d.offset_y = sign11((uint32_t)d.offset_y);
    d.set_mask = flag(d.set_mask);
    d.check_mask = flag(d.check_mask);
    // Worked out from the area whenever a 2D element is classified.
    if (!(d.squeeze_centre >= 0.0f && d.squeeze_centre <= (float)VRAM_WIDTH))
        d.squeeze_centre = (float)(d.area_x1 + d.area_x2 + 1) * 0.5f;
    Display& disp = gpu.display;
    disp.disabled = flag(disp.disabled);
    disp.dma_direction &= 3;
    disp.x &= X_MASK & ~1u;
    disp.y &= Y_MASK;
    disp.hrange_x1 &= 0xFFF;
    disp.hrange_x2 &= 0xFFF;
    disp.vrange_y1 &= 0x3FF;
    disp.vrange_y2 &= 0x3FF;
    disp.mode &= MODE_BITS;
    disp.irq_flag = flag(disp.irq_flag);
    disp.field = flag(disp.field);
    for (uint32_t& a : gpu.word_addresses)
        a &= RAM_WORD_MASK;
    gpu.current_address &= RAM_WORD_MASK;
    // The length is worked out again from the first word instead of taken from the file. The check
    // then keeps the index in feed() within gpu.words.
    if (gpu.word_count) {
        gpu.command_length = command_length(gpu.words[0]);
        state_require(s, gpu.word_count < gpu.command_length);
    }
    gpu.polyline_active = flag(gpu.polyline_active);
    gpu.upload_active = flag(gpu.upload_active);
    gpu.readback_active = flag(gpu.readback_active);
    memset(gpu.upload.reserved, 0, sizeof gpu.upload.reserved);
    // The polyline's last vertex is a position plus the draw offset, made
    // without precise geometry; the flags are those a line is drawn with.
    GpuVertex& last = tail.last_vertex;
    // The range vertex_at() can produce: -1024 - 1024 up to 1023 + 1023.
    last.x = last.x < -2048 ? -2048 : last.x > 2046 ? 2046 : last.x;
    last.y = last.y < -2048 ? -2048 : last.y > 2046 ? 2046 : last.y;
    last.screen_valid = last.homog_valid = 0;
    last.px = last.py = last.pw = last.hx = last.hy = last.hw = 0.0f;
    tail.polyline_flags &= DRAW_GOURAUD | DRAW_SEMI_TRANSPARENT | DRAW_SQUEEZE | DRAW_FULL_WIDTH;
    tail.polyline_gouraud = flag(tail.polyline_gouraud);
    tail.colour_pending = flag(tail.colour_pending);
    // There is no upper limit because the slot is compared with 15 and not used as an index.
    if (tail.ot_slot < -1)
        tail.ot_slot = -1;
    clut_cache.clut &= CLUT_X | CLUT_Y;
}

// Saves or loads everything in one fixed order, which is the file format. When loading, the counts
// used as indexes are checked first, then hold_loaded() trims the registers, then active transfers
// are checked against their sizes. The renderer is told at the very end, and only if nothing
// failed.
void gpu_state_section(StateStream& s) {
    if (!s.loading && renderer && renderer->vram_readback)
        renderer->vram_readback(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    state_bytes(s, vram, sizeof vram);
    state_value(s, gpu);
    state_array(s, reinterpret_cast<void**>(&pixels), &pixels_received, &pixel_capacity, sizeof(uint16_t),
                VRAM_WIDTH * VRAM_HEIGHT);
    state_value(s, tail);
    state_value(s, gpu_frames);
    state_value(s, display_flips);
    // The CLUT cache came after files had been written without it: such a
    // file loads with the cache empty, and the next 4-bit or 8-bit
    // primitive loads its palette from the loaded VRAM.
    if (state_optional_part(s, "CLUT"))
        state_value(s, clut_cache);
    else if (s.loading && !s.failed)
        clut_cache = {};
    if (!s.loading || s.failed)
        return;
    state_require(s, clut_cache.entries == 0 || clut_cache.entries == CLUT_ENTRIES_4BIT ||
                         clut_cache.entries == CLUT_ENTRIES_8BIT);
    state_require(s, gpu.command_length <= 16 && (gpu.word_count < gpu.command_length || gpu.word_count == 0));
    // The list walk indexes the four ranges with this count.
    state_require(s, tail.ot_count <= 4);
    hold_loaded(s);
    // gpu_read() detects the end of a row and of the transfer by equality, so a cursor already
    // past its limit would miss it and run on.
    if (gpu.readback_active)
        state_require(s, gpu.rb_width >= 1 && gpu.rb_width <= VRAM_WIDTH && gpu.rb_height >= 1 &&
                             gpu.rb_height <= VRAM_HEIGHT && gpu.rb_column < gpu.rb_width && gpu.rb_row < gpu.rb_height);
    if (gpu.upload_active) {
        uint32_t width = gpu.upload.width, height = gpu.upload.height;
        state_require(s, width >= 1 && width <= VRAM_WIDTH && height >= 1 && height <= VRAM_HEIGHT &&
                             gpu.upload.x < VRAM_WIDTH && gpu.upload.y < VRAM_HEIGHT);
        // The file holds the pixels received so far; the intake needs room
        // for the whole rectangle before the rest arrives.
        uint32_t need = width * height;
        // An upload ends as soon as its last pixel arrives, so an active one must still be short
        // of some.
        state_require(s, pixels_received < need);
        if (s.failed)
            return;
        // Running out of memory here fails the load, where a command in the running program would
        // end in fatal_error().
        if (need > pixel_capacity) {
            uint16_t* grown = static_cast<uint16_t*>(realloc(pixels, need * sizeof(uint16_t)));
            if (!grown) {
                s.failed = true;
                return;
            }
            pixels = grown;
            pixel_capacity = need;
        }
    }
    if (s.failed)
        return;
    if (renderer && renderer->state_loaded)
        renderer->state_loaded();
}
