#include "devices/gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "devices/dma.h"
#include "game/widescreen.h"

uint16_t vram[VRAM_WIDTH * VRAM_HEIGHT];
uint64_t gpu_frames;
uint64_t display_flips;

static const RendererOps* renderer;
static const GpuReplacement* replacement;

struct Display {
    uint8_t disabled;
    uint32_t dma_direction;
    uint32_t x, y;
    uint32_t hrange_x1, hrange_x2;
    uint32_t vrange_y1, vrange_y2;
    uint32_t mode;
    uint8_t irq_flag;
    uint8_t field;
};

struct Upload {
    uint32_t x, y, width, height;
    uint32_t reserved[2];  // zeroed at each start; kept for the state layout
};

static struct {
    DrawState draw;
    Display display;
    uint32_t words[16];
    uint32_t word_addresses[16];
    uint32_t current_address;
    uint32_t word_count;
    uint32_t command_length;
    uint8_t polyline_active;
    uint8_t upload_active;
    Upload upload;
    uint8_t readback_active;
    uint32_t rb_x, rb_y, rb_width, rb_height, rb_column, rb_row;
    GpuVertex last_vertex;
    uint32_t polyline_flags;
    uint8_t polyline_gouraud;
    uint8_t colour_pending;
    GpuVertex pending_colour;
    int32_t ot_slot = -1;
    uint32_t ot_first[4], ot_last[4];
    uint32_t ot_count;
} gpu;

// The upload's pixels: grown as needed, never shrunk.
static uint16_t* pixels;
static uint32_t pixel_capacity;
static uint32_t pixels_received;

static struct {
    bool read;
    int lo = 0, hi = -1;
} ot_only;

void gpu_set_renderer(const RendererOps* ops) {
    renderer = ops;
}

const RendererOps* gpu_renderer() {
    return renderer;
}

const DrawState* gpu_draw_state() {
    return &gpu.draw;
}

static void clear_transfers() {
    gpu.polyline_active = 0;
    gpu.colour_pending = 0;
    gpu.word_count = 0;
    gpu.command_length = 0;
    gpu.upload_active = 0;
    gpu.readback_active = 0;
}

void gpu_set_replacement(const GpuReplacement* r) {
    replacement = r;
}

void gpu_reset() {
    dma_ordering_table_hook = gpu_note_ordering_table;
    gpu.draw = {};
    gpu.draw.area_x2 = 1023;
    gpu.draw.area_y2 = 511;
    gpu.display = {};
    gpu.display.disabled = 1;
    gpu.display.hrange_x1 = 0x200;
    gpu.display.hrange_x2 = 0xC00;
    gpu.display.vrange_y1 = 16;
    gpu.display.vrange_y2 = 256;
    memset(vram, 0, sizeof vram);
    clear_transfers();
    memset(gpu.words, 0, sizeof gpu.words);
    memset(gpu.word_addresses, 0, sizeof gpu.word_addresses);
    gpu.current_address = 0;
    gpu.upload = {};
    gpu.rb_x = gpu.rb_y = gpu.rb_width = gpu.rb_height = gpu.rb_column = gpu.rb_row = 0;
    gpu.last_vertex = {};
    gpu.pending_colour = {};
    gpu.polyline_flags = 0;
    gpu.polyline_gouraud = 0;
    pixels_received = 0;
}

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

static uint32_t classify(const Classify& c) {
    if (c.any_precise || gpu.ot_slot > 15) {
        seen_3d++;
        return 0;
    }
    bool projected = true;
    for (int i = 0; i < c.count && projected; i++)
        projected = widescreen_is_projected(c.points[i].x, c.points[i].y);
    if (projected) {
        seen_3d++;
        return 0;
    }
    if (!widescreen_active)
        return 0;
    DrawState& d = gpu.draw;
    d.squeeze_centre = (float)(d.area_x1 + d.area_x2 + 1) * 0.5f;
    if (c.textured || c.is_line)
        return DRAW_SQUEEZE;
    int32_t lo = c.points[0].x, hi = c.points[0].x;
    for (int i = 1; i < c.count; i++) {
        lo = c.points[i].x < lo ? c.points[i].x : lo;
        hi = c.points[i].x > hi ? c.points[i].x : hi;
    }
    return lo > 0 || hi < d.area_x2 - d.area_x1 ? DRAW_SQUEEZE : DRAW_FULL_WIDTH;
}

static bool ot_filtered() {
    if (!ot_only.read) {
        ot_only.read = true;
        if (const char* env = getenv("OT_ONLY"))
            sscanf(env, "%d:%d", &ot_only.lo, &ot_only.hi);
    }
    return ot_only.hi >= ot_only.lo && (gpu.ot_slot < ot_only.lo || gpu.ot_slot > ot_only.hi);
}

static void polygon() {
    if (ot_filtered())
        return;
    const uint32_t* w = gpu.words;
    uint32_t cmd = w[0];
    bool quad = cmd & (1u << 27), gouraud = cmd & (1u << 28), textured = cmd & (1u << 26);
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
        uint32_t address = gpu.word_addresses[at];
        uint32_t word = w[at++];
        pos[i] = position_of(word);
        v[i] = vertex_at(pos[i]);
        set_colour(v[i], colour);
        if (textured) {
            uint32_t tex = w[at++];
            v[i].u = (uint8_t)tex;
            v[i].v = (uint8_t)(tex >> 8);
            if (i == 0)
                clut = (uint16_t)(tex >> 16);
            if (i == 1)
                texpage = (uint16_t)(tex >> 16);
        }
        float px, py, pw;
        if (pgxp_active && pgxp_lookup(address, word, &px, &py, &pw)) {
            DrawState& d = gpu.draw;
            v[i].homog_valid = 1;
            v[i].hx = px + pw * (float)d.offset_x;
            v[i].hy = py + pw * (float)d.offset_y;
            v[i].hw = pw;
            any_precise = true;
            if (pw >= 1.0f && px / pw > -8192.0f && px / pw < 8192.0f && py / pw > -8192.0f && py / pw < 8192.0f) {
                v[i].screen_valid = 1;
                v[i].px = px / pw + (float)d.offset_x;
                v[i].py = py / pw + (float)d.offset_y;
                v[i].pw = pw;
            }
        }
    }
    uint32_t flags = (gouraud ? DRAW_GOURAUD : 0) | (cmd & (1u << 25) ? DRAW_SEMI_TRANSPARENT : 0);
    if (textured) {
        gpu.draw.texpage = texpage & 0x9FF;
        gpu.draw.texture_disable = (texpage >> 11) & 1;
        if (!(texpage & 0x800))
            flags |= DRAW_TEXTURED | (cmd & (1u << 24) ? DRAW_RAW_TEXTURE : 0);
    } else {
        texpage = gpu.draw.texpage;
        clut = 0;
        flags |= cmd & (1u << 24) ? DRAW_RAW_TEXTURE : 0;
    }
    if (widescreen_enabled)
        flags |= classify({pos, count, textured, false, any_precise});
    if (textured && quad && gpu.ot_slot <= 15 && replacement && replacement->match(&gpu.draw, v, texpage, clut, flags))
        return;
    if (!renderer || !renderer->draw_triangle)
        return;
    renderer->draw_triangle(&gpu.draw, v, flags, clut, texpage);
    if (quad)
        renderer->draw_triangle(&gpu.draw, v + 1, flags, clut, texpage);
}

static void rectangle() {
    const uint32_t* w = gpu.words;
    uint32_t cmd = w[0];
    bool textured = cmd & (1u << 26);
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
    switch ((cmd >> 27) & 3) {
    case 1: width = height = 1; break;
    case 2: width = height = 8; break;
    case 3: width = height = 16; break;
    default:
        width = (int32_t)(w[at] & 0x3FF);
        height = (int32_t)((w[at] >> 16) & 0x1FF);
        break;
    }
    uint32_t flags = (cmd & (1u << 25) ? DRAW_SEMI_TRANSPARENT : 0);
    if (textured && !gpu.draw.texture_disable)
        flags |= DRAW_TEXTURED | (cmd & (1u << 24) ? DRAW_RAW_TEXTURE : 0);
    if (width == 0 || height == 0)
        return;
    if (widescreen_enabled) {
        const DrawState& d = gpu.draw;
        int32_t page_x = (d.texpage & 0xF) * 64, page_y = (d.texpage & 0x10) ? 256 : 0;
        bool self_copy = textured && ((d.texpage >> 7) & 3) == 2 &&
                         p.x == v.u + page_x - (int32_t)gpu.display.x && p.y == v.v + page_y - (int32_t)gpu.display.y;
        if (self_copy) {
            flags |= DRAW_FULL_WIDTH;
        } else {
            Position corners[4] = {{p.x, p.y}, {p.x + width, p.y}, {p.x, p.y + height}, {p.x + width, p.y + height}};
            flags |= classify({corners, 4, textured, false, false});
        }
    }
    if (textured && gpu.ot_slot <= 15) {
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

static void line() {
    const uint32_t* w = gpu.words;
    uint32_t cmd = w[0];
    bool gouraud = cmd & (1u << 28);
    Position pa = position_of(w[1]);
    Position pb = position_of(w[gouraud ? 3 : 2]);
    GpuVertex a = vertex_at(pa), b = vertex_at(pb);
    set_colour(a, cmd);
    set_colour(b, gouraud ? w[2] : cmd);
    uint32_t flags = (gouraud ? DRAW_GOURAUD : 0) | (cmd & (1u << 25) ? DRAW_SEMI_TRANSPARENT : 0);
    if (widescreen_enabled) {
        Position ends[2] = {pa, pb};
        flags |= classify({ends, 2, false, true, false});
    }
    if (renderer && renderer->draw_line)
        renderer->draw_line(&gpu.draw, &a, &b, flags);
    gpu.last_vertex = b;
    gpu.polyline_flags = flags;
    gpu.polyline_gouraud = gouraud;
}

static void polyline_word(uint32_t word) {
    if ((word & 0xF000F000u) == 0x50005000u) {
        gpu.polyline_active = 0;
        return;
    }
    if (gpu.polyline_gouraud && !gpu.colour_pending) {
        gpu.pending_colour = {};
        set_colour(gpu.pending_colour, word);
        gpu.colour_pending = 1;
        return;
    }
    Position p = position_of(word);
    GpuVertex v = vertex_at(p);
    const GpuVertex& c = gpu.polyline_gouraud ? gpu.pending_colour : gpu.last_vertex;
    v.r = c.r;
    v.g = c.g;
    v.b = c.b;
    if (renderer && renderer->draw_line)
        renderer->draw_line(&gpu.draw, &gpu.last_vertex, &v, gpu.polyline_flags);
    gpu.last_vertex = v;
    gpu.colour_pending = 0;
}

static uint32_t copy_width(uint32_t word) {
    return ((word & 0xFFFF) - 1) & 0x3FF;
}

static void fill() {
    const uint32_t* w = gpu.words;
    uint16_t colour = (uint16_t)(((w[0] & 0xFF) >> 3) | ((w[0] >> 11 & 0x1F) << 5) | ((w[0] >> 19 & 0x1F) << 10));
    int32_t x = (int32_t)(w[1] & 0x3F0), y = (int32_t)((w[1] >> 16) & 0x1FF);
    int32_t width = (int32_t)(((w[2] & 0x3FF) + 15) & ~15u);
    int32_t height = (int32_t)((w[2] >> 16) & 0x1FF);
    if (width == 0 || height == 0)
        return;
    if (renderer && renderer->fill_rect)
        renderer->fill_rect(x, y, width, height, colour);
}

static void environment(uint32_t word) {
    DrawState& d = gpu.draw;
    switch (word >> 24) {
    case 0xE1:
        d.texpage = (uint16_t)((word & 0x1FF) | (word & 0x800));
        d.texture_disable = (word >> 11) & 1;
        d.dither = (word >> 9) & 1;
        d.draw_to_display = (word >> 10) & 1;
        d.rect_flip_x = (word >> 12) & 1;
        d.rect_flip_y = (word >> 13) & 1;
        break;
    case 0xE2:
        for (int i = 0; i < 4; i++)
            d.texwin[i] = (uint8_t)((word >> (5 * i)) & 0x1F);
        break;
    case 0xE3:
        d.area_x1 = (int32_t)(word & 0x3FF);
        d.area_y1 = (int32_t)((word >> 10) & 0x1FF);
        break;
    case 0xE4:
        d.area_x2 = (int32_t)(word & 0x3FF);
        d.area_y2 = (int32_t)((word >> 10) & 0x1FF);
        break;
    case 0xE5:
        d.offset_x = sign11(word);
        d.offset_y = sign11(word >> 11);
        break;
    case 0xE6:
        d.set_mask = word & 1;
        d.check_mask = (word >> 1) & 1;
        break;
    default:
        break;
    }
}

static void execute() {
    uint32_t cmd = gpu.words[0];
    uint32_t top = cmd >> 24;
    if (top == 0x02) {
        fill();
    } else if (top < 0x20) {
        if (top == 0x1F) {
            gpu.display.irq_flag = 1;
            irq_raise(IRQ_GPU);
        }
    } else if (top < 0x40) {
        polygon();
    } else if (top < 0x60) {
        line();
    } else if (top < 0x80) {
        rectangle();
    } else if (top < 0xA0) {
        const uint32_t* w = gpu.words;
        if (renderer && renderer->vram_copy)
            renderer->vram_copy(&gpu.draw, (int32_t)(w[1] & 0x3FF), (int32_t)((w[1] >> 16) & 0x1FF),
                                (int32_t)(w[2] & 0x3FF), (int32_t)((w[2] >> 16) & 0x1FF), (int32_t)copy_width(w[3]) + 1,
                                (int32_t)((((w[3] >> 16) - 1) & 0x1FF) + 1));
    } else if (top < 0xC0) {
        const uint32_t* w = gpu.words;
        gpu.upload = {w[1] & 0x3FF, (w[1] >> 16) & 0x1FF, copy_width(w[2]) + 1, (((w[2] >> 16) - 1) & 0x1FF) + 1, {}};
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
    } else if (top < 0xE0) {
        const uint32_t* w = gpu.words;
        gpu.rb_x = w[1] & 0x3FF;
        gpu.rb_y = (w[1] >> 16) & 0x1FF;
        gpu.rb_width = copy_width(w[2]) + 1;
        gpu.rb_height = (((w[2] >> 16) - 1) & 0x1FF) + 1;
        gpu.rb_column = gpu.rb_row = 0;
        gpu.readback_active = 1;
        if (renderer && renderer->vram_readback)
            renderer->vram_readback((int32_t)gpu.rb_x, (int32_t)gpu.rb_y, (int32_t)gpu.rb_width, (int32_t)gpu.rb_height);
    } else {
        environment(cmd);
    }
}

static uint32_t command_length(uint32_t cmd) {
    uint32_t top = cmd >> 24;
    uint32_t textured = (cmd >> 26) & 1, gouraud = (cmd >> 28) & 1;
    if (top == 0x02)
        return 3;
    if (top < 0x20)
        return 1;
    if (top < 0x40)
        return (1 + textured + gouraud) * (cmd & (1u << 27) ? 4 : 3) + (gouraud ? 0 : 1);
    if (top < 0x60)
        return gouraud ? 4 : 3;
    if (top < 0x80)
        return (cmd >> 27) & 3 ? 2 + textured : 3 + textured;
    if (top < 0xA0)
        return 4;
    if (top < 0xE0)
        return 3;
    return 1;
}

static void feed(uint32_t word) {
    if (gpu.upload_active) {
        uint32_t total = gpu.upload.width * gpu.upload.height;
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
    gpu.word_count = 0;
    execute();
    uint32_t cmd = gpu.words[0];
    if ((cmd >> 29) == 2 && (cmd & (1u << 27))) {
        gpu.polyline_active = 1;
        gpu.colour_pending = 0;
    }
}

void gp0_write(uint32_t value) {
    gpu.current_address = 0;
    feed(value);
}

void gp1_write(uint32_t value) {
    Display& disp = gpu.display;
    switch ((value >> 24) & 0x3F) {
    case 0x00: {
        clear_transfers();
        disp.irq_flag = 0;
        disp.disabled = 1;
        disp.x = disp.y = disp.dma_direction = disp.mode = 0;
        DrawState& d = gpu.draw;
        d.texpage = 0;
        d.texture_disable = 0;
        d.dither = 0;
        memset(d.texwin, 0, sizeof d.texwin);
        d.area_x1 = d.area_y1 = d.area_x2 = d.area_y2 = 0;
        d.offset_x = d.offset_y = 0;
        d.set_mask = d.check_mask = 0;
        break;
    }
    case 0x01: clear_transfers(); break;
    case 0x02: disp.irq_flag = 0; break;
    case 0x03: disp.disabled = value & 1; break;
    case 0x04: disp.dma_direction = value & 3; break;
    case 0x05: {
        uint32_t x = value & 0x3FE, y = (value >> 10) & 0x1FF;
        if (x != disp.x || y != disp.y)
            display_flips++;
        disp.x = x;
        disp.y = y;
        break;
    }
    case 0x06:
        disp.hrange_x1 = value & 0xFFF;
        disp.hrange_x2 = (value >> 12) & 0xFFF;
        break;
    case 0x07:
        disp.vrange_y1 = value & 0x3FF;
        disp.vrange_y2 = (value >> 10) & 0x3FF;
        break;
    case 0x08: disp.mode = value & 0xFF; break;
    default: break;
    }
}

uint32_t gpu_read() {
    if (!gpu.readback_active)
        return 0;
    uint32_t out = 0;
    for (int half = 0; half < 2 && gpu.readback_active; half++) {
        uint32_t x = (gpu.rb_x + gpu.rb_column) & 1023, y = (gpu.rb_y + gpu.rb_row) & 511;
        out |= (uint32_t)vram[y * VRAM_WIDTH + x] << (16 * half);
        if (++gpu.rb_column == gpu.rb_width) {
            gpu.rb_column = 0;
            if (++gpu.rb_row == gpu.rb_height)
                gpu.readback_active = 0;
        }
    }
    return out;
}

uint32_t gpu_status() {
    const DrawState& d = gpu.draw;
    const Display& disp = gpu.display;
    bool interlaced = disp.mode & 0x20;
    uint32_t dma_request = disp.dma_direction == 0 ? 0 : disp.dma_direction == 3 ? gpu.readback_active : 1;
    uint32_t line = interlaced ? disp.field : (uint32_t)((cpu_current ? cpu_current->cycles : 0) / 2146) & 1;
    return (d.texpage & 0x1FF) | (uint32_t)d.dither << 9 | (uint32_t)d.draw_to_display << 10 |
           (uint32_t)d.set_mask << 11 | (uint32_t)d.check_mask << 12 | (interlaced ? (uint32_t)disp.field << 13 : 0) |
           (uint32_t)d.texture_disable << 15 | ((disp.mode >> 6) & 1) << 16 | (disp.mode & 0x3F) << 17 |
           (uint32_t)disp.disabled << 23 | (uint32_t)disp.irq_flag << 24 | dma_request << 25 | 1u << 26 |
           (uint32_t)gpu.readback_active << 27 | 1u << 28 | disp.dma_direction << 29 | line << 31;
}

// Feeds words from RAM, each with the address it came from (precision
// geometry looks vertices up by it); addresses wrap inside RAM.
static void feed_from_ram(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; i++) {
        uint32_t a = (address + 4 * i) & 0x1FFFFC;
        uint32_t word;
        memcpy(&word, bus_ram + a, 4);
        gpu.current_address = a;
        feed(word);
    }
    gpu.current_address = 0;
}

void gpu_dma_write(uint32_t address, uint32_t words) {
    feed_from_ram(address, words);
}

void gpu_dma_read(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; i++) {
        uint32_t a = (address + 4 * i) & 0x1FFFFC;
        uint32_t word = gpu_read();
        memcpy(bus_ram + a, &word, 4);
        bus_watch(a, word, 4);
    }
}

uint32_t gpu_dma_list(uint32_t address) {
    gpu.ot_slot = -1;
    address &= 0x1FFFFC;
    uint32_t total = 0;
    for (uint32_t nodes = 0; nodes < 0x200001; nodes++) {
        uint32_t header;
        memcpy(&header, bus_ram + address, 4);
        for (uint32_t r = 0; r < gpu.ot_count; r++)
            if (gpu.ot_first[r] <= address && address <= gpu.ot_last[r]) {
                gpu.ot_slot = (int32_t)((address - gpu.ot_first[r]) / 4);
                break;
            }
        uint32_t n = header >> 24;
        feed_from_ram(address + 4, n);
        total += n + 1;
        if (header & 0x800000) {
            gpu.ot_slot = -1;
            return total;
        }
        address = header & 0x1FFFFC;
    }
    log_message(LOG_ERROR, "gpu", "linked list too long (loop?)");
    gpu.ot_slot = -1;
    return total;
}

void gpu_note_ordering_table(uint32_t first, uint32_t last) {
    for (uint32_t r = 0; r < gpu.ot_count; r++)
        if (gpu.ot_first[r] == first && gpu.ot_last[r] == last)
            return;
    if (gpu.ot_count < 4) {
        gpu.ot_first[gpu.ot_count] = first;
        gpu.ot_last[gpu.ot_count] = last;
        gpu.ot_count++;
    }
}

void gpu_frame_tick() {
    widescreen_frame();
    if (replacement)
        replacement->frame();
    gpu.display.field = (gpu.display.mode & 0x20) ? gpu.display.field ^ 1 : 0;
    gpu_frames++;
    if (renderer && renderer->frame_end)
        renderer->frame_end();
}

void gpu_display_info(DisplayInfo* info) {
    const Display& disp = gpu.display;
    static const int32_t widths[4] = {256, 320, 512, 640};
    int32_t width = (disp.mode & 0x40) ? 368 : widths[disp.mode & 3];
    uint32_t span = disp.vrange_y2 - disp.vrange_y1;
    int32_t height = span - 1 < 300 ? (int32_t)span : 240;
    if ((disp.mode & 0x24) == 0x24)
        height *= 2;
    *info = {(int32_t)disp.x, (int32_t)disp.y, width, height, (uint8_t)((disp.mode >> 4) & 1),
             (uint8_t)(1 - disp.disabled), (uint8_t)((disp.mode >> 5) & 1), (uint8_t)((disp.mode >> 3) & 1), width};
}

uint32_t gpu_bus_read(uint32_t address, int) {
    return (address & 0xF) == 0 ? gpu_read() : gpu_status();
}

void gpu_bus_write(uint32_t address, uint32_t value, int) {
    if ((address & 0xF) == 0)
        gp0_write(value);
    else
        gp1_write(value);
}

void gpu_state_section(StateStream& s) {
    if (!s.loading && renderer && renderer->vram_readback)
        renderer->vram_readback(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    state_bytes(s, vram, sizeof vram);
    state_bytes(s, &gpu.draw, sizeof gpu.draw);
    Display& d = gpu.display;
    uint8_t pad[3] = {};
    state_value(s, d.disabled);
    state_bytes(s, pad, 3);
    for (uint32_t* field : {&d.dma_direction, &d.x, &d.y, &d.hrange_x1, &d.hrange_x2, &d.vrange_y1, &d.vrange_y2,
                            &d.mode})
        state_value(s, *field);
    state_value(s, d.irq_flag);
    state_value(s, d.field);
    state_bytes(s, pad, 2);
    state_bytes(s, gpu.words, sizeof gpu.words);
    state_bytes(s, gpu.word_addresses, sizeof gpu.word_addresses);
    state_value(s, gpu.current_address);
    state_value(s, gpu.word_count);
    state_value(s, gpu.command_length);
    state_value(s, gpu.polyline_active);
    state_value(s, gpu.upload_active);
    state_bytes(s, pad, 3);
    state_bytes(s, &gpu.upload, sizeof gpu.upload);
    state_value(s, gpu.readback_active);
    state_bytes(s, pad, 3);
    for (uint32_t* field : {&gpu.rb_x, &gpu.rb_y, &gpu.rb_width, &gpu.rb_height, &gpu.rb_column, &gpu.rb_row})
        state_value(s, *field);
    state_array(s, reinterpret_cast<void**>(&pixels), &pixels_received, &pixel_capacity, sizeof(uint16_t));
    state_bytes(s, &gpu.last_vertex, sizeof gpu.last_vertex);
    state_value(s, gpu.polyline_flags);
    state_value(s, gpu.polyline_gouraud);
    state_value(s, gpu.colour_pending);
    state_bytes(s, &gpu.pending_colour, sizeof gpu.pending_colour);
    state_value(s, gpu.ot_slot);
    state_bytes(s, gpu.ot_first, sizeof gpu.ot_first);
    state_bytes(s, gpu.ot_last, sizeof gpu.ot_last);
    state_value(s, gpu.ot_count);
    state_value(s, gpu_frames);
    state_value(s, display_flips);
    if (s.loading && !s.failed) {
        // A loaded upload must still have room for all its pixels.
        uint32_t need = gpu.upload.width * gpu.upload.height;
        if (gpu.upload_active && need > pixel_capacity) {
            uint16_t* grown = need <= VRAM_WIDTH * VRAM_HEIGHT
                                  ? static_cast<uint16_t*>(realloc(pixels, need * sizeof(uint16_t)))
                                  : nullptr;
            if (grown) {
                pixels = grown;
                pixel_capacity = need;
            } else {
                gpu.upload_active = 0;
            }
        }
        if (pixels_received > need)
            pixels_received = need;
        if (gpu.command_length > 16 || gpu.word_count >= gpu.command_length)
            gpu.word_count = gpu.command_length = 0;
        if (gpu.ot_count > 4)
            gpu.ot_count = 4;
        if (renderer && renderer->state_loaded)
            renderer->state_loaded();
    }
}
