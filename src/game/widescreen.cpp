/*
 * Keeps the horizontal scale for wide pictures, remembers which screen positions came from 3D
 * projection, and moves HUD packets towards the edges of the wider view. widescreen_set_aspect
 * hands the GTE a vertex callback and pointers to the scale; each projected vertex then lands in
 * the current position set, which widescreen_is_projected searches together with the previous one.
 * widescreen_frame closes a frame: it decides whether the picture is wide now and swaps the sets.
 * The override handlers wrap the game's own functions and use the same scale and wide flag.
 */
#include "game/widescreen.h"
#include "game/widescreen_internal.h"

#include <cmath>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/gte.h"
#include "game/map.h"
#include "game/modules.h"
#include "game/region.h"

bool widescreen_enabled;
bool widescreen_active;
float widescreen_aspect = 4.0f / 3.0f;
float h_scale = 1.0f;
int32_t h_scale_fixed = 0x10000;
int32_t frames_since_3d;
int32_t seen_3d;
int32_t view_distance = 100;
int32_t field_of_view;

bool widescreen_on() {
    return widescreen_enabled;
}

bool widescreen_wide_now() {
    return widescreen_active;
}

float widescreen_picture_aspect() {
    return widescreen_aspect;
}

float widescreen_scale() {
    return h_scale;
}

void widescreen_saw_3d() {
    seen_3d++;
}

constexpr uint32_t SET_SLOTS = 32768;
// Inserts stop once the count passes 24576, so a set keeps at least 8191 of its 32768 slots empty.
// The probing loops in insert and holds rely on meeting an empty slot to end.
constexpr int32_t SET_LIMIT = 0x6000;
constexpr uint32_t EMPTY = 0xFFFFFFFF;

static struct {
    uint32_t sets[2][SET_SLOTS];
    int32_t counts[2];
    int32_t current;
} positions = {{}, {}, 0};

// The sets start out zeroed, and zero is the key of position (0, 0), not EMPTY. They must be
// cleared once before any search.
static bool sets_ready;

static void clear_set(int set) {
    memset(positions.sets[set], 0xFF, sizeof positions.sets[set]);
    positions.counts[set] = 0;
}

static void ensure_sets() {
    if (!sets_ready) {
        clear_set(0);
        clear_set(1);
        sets_ready = true;
    }
}

static uint32_t slot_of(uint32_t key) {
    uint32_t h = (key ^ (key >> 16)) * 0x7FEB352Du;
    h ^= h >> 15;
    return h & (SET_SLOTS - 1);
}

static uint32_t key_of(int32_t x, int32_t y) {
    // Both coordinates are cut to 16 bits, y in the high half: x = -1, y = 2 gives 0x0002FFFF.
    return (uint32_t)y << 16 | ((uint32_t)x & 0xFFFF);
}

static void insert(int set, uint32_t key) {
    uint32_t* s = positions.sets[set];
    for (uint32_t slot = slot_of(key);; slot = (slot + 1) & (SET_SLOTS - 1)) {
        // A duplicate leaves the count alone, so it stays equal to the number of occupied slots,
        // which loading a state checks.
        if (s[slot] == key)
            return;
        if (s[slot] == EMPTY) {
            s[slot] = key;
            positions.counts[set]++;
            return;
        }
    }
}

static bool holds(int set, uint32_t key) {
    const uint32_t* s = positions.sets[set];
    for (uint32_t slot = slot_of(key);; slot = (slot + 1) & (SET_SLOTS - 1)) {
        if (s[slot] == key)
            return true;
        // An empty slot proves the key absent because keys are never removed one by one, only by
        // clearing the whole set.
        if (s[slot] == EMPTY)
            return false;
    }
}

void widescreen_set_aspect(float aspect) {
    widescreen_aspect = aspect;
    // The threshold lies slightly above 4/3, so rounding in a 4:3 aspect does not turn wide mode
    // on. For 16:9 the scale becomes 0.75, or 49152 in 16.16.
    widescreen_enabled = aspect > 1.3433334f;
    h_scale = widescreen_enabled ? 1.3333334f / aspect : 1.0f;
    h_scale_fixed = widescreen_enabled ? (int32_t)(h_scale * 65536.0f + 0.5f) : 0x10000;
    // The scale and view distance are passed by address, so a change made by widescreen_set_view
    // can be seen through the same pointer. Without wide mode there is no callback and no vertex
    // is noted.
    GteProjection projection = {widescreen_enabled ? widescreen_note_vertex : nullptr, &h_scale_fixed, &h_scale,
                                &view_distance};
    gte_set_projection(&projection);
    clear_set(0);
    clear_set(1);
    sets_ready = true;
}

void widescreen_note_vertex(int32_t sx, int32_t sy) {
    ensure_sets();
    int set = positions.current;
    uint32_t key = key_of(sx, sy);
    if (positions.counts[set] <= SET_LIMIT)
        insert(set, key);
    // The game also draws at positions offset by a per-line table.
    uint32_t table = bus_read32(region_address(0x800A8758)) & 0x1FFFFFFF;
    // Zero means no table, and anything above 0x1FFFFF lies outside the 2 MB of RAM.
    if (table < 1 || table > 0x1FFFFF)
        return;
    if (positions.counts[set] <= SET_LIMIT) {
        // The low nine bits of sy pick one of 512 words, and the mask keeps the read aligned and
        // in RAM. The word is added to the whole key, so it holds x and y packed the same way.
        uint32_t offset = bus_read32(0x80000000u | ((table + ((uint32_t)sy & 0x1FF) * 4) & 0x1FFFFC));
        insert(set, key + offset);
    }
}

bool widescreen_is_projected(int32_t x, int32_t y) {
    ensure_sets();
    uint32_t key = key_of(x, y);
    return holds(0, key) || holds(1, key);
}

void widescreen_frame() {
    ensure_sets();
    if (seen_3d)
        frames_since_3d = 0;
    else if (frames_since_3d <= 11)
        frames_since_3d++;
    // The picture stays wide through 11 frames without 3D and narrows on the twelfth, so a short
    // gap does not make it flip. The counter stops at 12.
    widescreen_active = widescreen_enabled && frames_since_3d <= 11;
    seen_3d = 0;
    positions.current ^= 1;
    // The set now current is the older one. Skipping an empty set saves filling 128 KB.
    if (positions.counts[positions.current])
        clear_set(positions.current);
}

void widescreen_set_view(int32_t fov, int32_t distance) {
    field_of_view = fov;
    view_distance = distance < 100 ? 100 : distance > 300 ? 300 : distance;
}

// Holds a loaded set to what a search can live with.
static bool set_sound(const uint32_t* set, int32_t count) {
    int32_t occupied = 0;
    for (uint32_t i = 0; i < SET_SLOTS; i++)
        occupied += set[i] != EMPTY;
    return occupied == count && occupied < (int32_t)SET_SLOTS;
}

void widescreen_state_section(StateStream& s) {
    ensure_sets();
    if (!s.loading) {
        state_bytes(s, positions.sets, sizeof positions.sets);
        state_bytes(s, positions.counts, sizeof positions.counts);
        state_value(s, positions.current);
        state_value(s, frames_since_3d);
        state_value(s, seen_3d);
        uint8_t active = widescreen_active;
        state_value(s, active);
        return;
    }
    // Loaded aside and taken only when whole and sound.
    static uint32_t sets[2][SET_SLOTS];
    int32_t counts[2], current, frames, seen;
    uint8_t active;
    state_bytes(s, sets, sizeof sets);
    state_bytes(s, counts, sizeof counts);
    state_value(s, current);
    state_value(s, frames);
    state_value(s, seen);
    state_value(s, active);
    if (s.failed)
        return;
    if ((current != 0 && current != 1) || active > 1 || !set_sound(sets[0], counts[0]) ||
        !set_sound(sets[1], counts[1])) {
        log_message(LOG_WARN, "state", "widescreen section damaged");
        s.failed = true;
        return;
    }
    memcpy(positions.sets, sets, sizeof sets);
    memcpy(positions.counts, counts, sizeof counts);
    positions.current = current;
    // Out-of-range counters are clamped, not refused; 0 to 12 is the range widescreen_frame itself
    // produces.
    frames_since_3d = frames < 0 ? 0 : frames > 12 ? 12 : frames;
    seen_3d = seen < 0 ? 0 : seen;
    widescreen_active = active != 0;
}

constexpr double PI = 3.14159265358979323846;

// Nearest integer, halves away from zero.
static int32_t round_away(double v) {
    return (int32_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

double widescreen_game_angle(float k) {
    if (!(k > 0.0f))
        return 53.13010235415598;
    // Half the picture is 192 wide at a distance of 384, and k narrows what is projected: k = 0.75
    // gives 2 * atan(192 / 288), about 67.4 degrees.
    return 2.0 * std::atan(192.0 / (384.0 * (double)k)) * 180.0 / PI;
}

int32_t widescreen_fov_adjustment(float k, int32_t fov) {
    double g = widescreen_game_angle(k);
    if (!(k > 0.0f))
        k = 1.0f;
    double f = fov < 100 ? fov : 100;
    if (g >= f)
        return 0;
    // PI / 360 halves the angle and turns it into radians. With k = 0.75 and 90 degrees the
    // distance needed is 192 / 0.75 = 256, so the result is -128.
    return round_away(192.0 / ((double)k * std::tan(f * PI / 360.0)) - 384.0);
}

// The game's adjustment of its projection distance (a signed halfword).
constexpr uint32_t DISTANCE_ADJUSTMENT = 0x800A476E;
// The game's primitive-buffer pointer, in the scratchpad.
constexpr uint32_t PRIMITIVE_POINTER = 0x1F800044;

static bool in_ram(uint32_t address) {
    return (address & 0x1FFFFFFF) < 0x200000;
}

static void shift_vertex(uint32_t address, int32_t dx, int32_t dy) {
    uint32_t w = bus_read32(address);
    uint32_t x = (w + (uint32_t)dx) & 0xFFFF, y = ((w >> 16) + (uint32_t)dy) & 0xFFFF;
    bus_write32(address, x | y << 16);
}

void shift_2d_packets(uint32_t start, uint32_t end, int32_t left, int32_t right, int32_t dy) {
    // The pointers are the guest's: a damaged one must not send the walk
    // through all of memory or over device registers.
    if (!in_ram(start) || !in_ram(end) || (start & 0x1FFFFFFF) > (end & 0x1FFFFFFF) ||
        (end & 0x1FFFFFFF) - (start & 0x1FFFFFFF) > SHIFT_SPAN_LIMIT)
        return;
    uint32_t base = 0x80000000u, at = start & 0x1FFFFFFF, stop = end & 0x1FFFFFFF;
    while (at < stop) {
        uint32_t packet = base | at;
        uint32_t words = bus_read32(packet) >> 24;  // after the header
        uint32_t c = words >= 1 ? bus_read32(packet + 4) >> 24 : 0;
        int vertices = 0, step = 0;
        if (c >= 0x2C && c <= 0x2F && words >= 8) {
            vertices = 4;
            step = 8;
        } else if (c >= 0x40 && c <= 0x43 && words >= 3) {
            vertices = 2;
            step = 4;
        }
        if (vertices) {
            // The first vertex decides for the whole packet, so its points move together and the
            // shape keeps its size.
            int32_t dx = (int16_t)bus_read16(packet + 8) < 192 ? left : right;
            for (int i = 0; i < vertices; i++)
                shift_vertex(packet + 8 + (uint32_t)(i * step), dx, dy);
        }
        // Even a packet of zero words advances by its 4-byte header, so the walk ends.
        at += words * 4 + 4;
    }
}

void widescreen_on_field_of_view(CpuState* cpu, int) {
    int32_t e = widescreen_fov_adjustment(h_scale, field_of_view);
    bus_write16(region_address(DISTANCE_ADJUSTMENT), (uint16_t)e);
    call_replaced_8001eec0(cpu);
}

void widescreen_on_weapon(CpuState* cpu, int) {
    int32_t b = (int16_t)bus_read16(region_address(DISTANCE_ADJUSTMENT));
    if (!b) {
        call_replaced_80020848(cpu);
        return;
    }
    // Control register 26 is the GTE's projection distance. Subtracting the adjustment restores
    // the game's own value while the weapon is drawn (256 - -128 = 384); the widened one is put
    // back afterwards.
    uint32_t h = gte_read_ctrl(cpu, 26);
    gte_write_ctrl(cpu, 26, h - (uint32_t)b);
    call_replaced_80020848(cpu);
    gte_write_ctrl(cpu, 26, h);
}

// Runs a HUD function and moves what it added to the primitive buffer
// while the picture is wide.
static void hud(CpuState* cpu, void (*game)(CpuState*), float left, float right, int32_t dy) {
    // Read before the call, because the packets to move are those between the old and the new
    // pointer.
    uint32_t start = bus_read32(PRIMITIVE_POINTER);
    game(cpu);
    if (!widescreen_active)
        return;
    shift_2d_packets(start, bus_read32(PRIMITIVE_POINTER), round_away(left), round_away(right), dy);
}

static float edge_left(float k) {
    // With k = 0.75 this is -64; edge_right gives 42.67, which hud rounds to 43.
    return (1.0f - k) * -192.0f / k;
}

static float edge_right(float k) {
    return 176.0f / k - 192.0f;
}

void widescreen_on_hud_a(CpuState* cpu, int) {
    // The game runs this once a frame while in play: the map's visited rooms.
    map_note_visit();
    hud(cpu, call_replaced_80033a9c, edge_left(h_scale), edge_right(h_scale), 0);
}

void widescreen_on_hud_b(CpuState* cpu, int) {
    hud(cpu, call_replaced_800343fc, edge_left(h_scale), edge_right(h_scale), 4);
}

void widescreen_on_hud_c(CpuState* cpu, int) {
    float k = h_scale;
    float c = (float)(int16_t)bus_read16(cpu->gpr[R_GP] + 16856);
    // The further c lies from 192, the larger the move: with k = 0.75, c = 96 gives -32 and c =
    // 288 gives 32. Both sides get the same shift, so the whole element moves as one.
    float shift = (c - 192.0f) * (1.0f - k) / k;
    hud(cpu, call_replaced_80034a50, shift, shift, 0);
}
