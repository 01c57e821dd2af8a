/*
 * Turns the level data in guest RAM into wall lines at one height and remembers which rooms were
 * visited. The note from the game's frame finds the rooms whose empty space holds the player and
 * sets their bits in the slot of the level's hash. The drawing side reads level and player afresh
 * and rebuilds when level, visited mask or height has changed enough; otherwise it hands back the
 * stored edges. A rebuild clips a room's rectangle down its plane tree to the leaves and keeps
 * those borders of empty cells that face no empty space.
 */
#include "game/map.h"
#include "game/map_internal.h"

#include <cmath>

#include "core/bus.h"
#include "game/region.h"

// Where the game keeps what the map reads (USA addresses).
constexpr uint32_t LEVEL_POINTER = 0x800A4758;
constexpr uint32_t MENU_STATE = 0x800A48C4;
constexpr uint32_t PLAYER_POINTER = 0x800A49E8;

// Level header, room record, node and plane records.
enum : uint32_t {
    LEVEL_PLANES = 16,
    LEVEL_NODES = 20,
    LEVEL_ROOMS = 32,
    LEVEL_IDENTITY = 40,  // six words, the level's hash
    LEVEL_ROOM_COUNT = 50,
    ROOM_SIZE = 40,
    ROOM_ROOT = 12,
    ROOM_BOX = 28,  // min x, y, z, max x, y, z: signed halfwords
    NODE_SIZE = 8,
    NODE_NEGATIVE = 4,
    NODE_POSITIVE = 6,
    PLANE_SIZE = 12,
    PLANE_DISTANCE = 8,
    PLAYER_POSITION = 48,  // x, y, z: 20.12 fixed
};
enum { NODE_X, NODE_Y, NODE_Z, NODE_PLANE };
constexpr int LEAF_SOLID = -2;

// Level data may contain loops, so point walks, runs of horizontal nodes and the split recursion
// end at fixed counts.
constexpr int LOCATE_LIMIT = 2000;
constexpr int UNSPLIT_LIMIT = 128;
constexpr int SPLIT_DEPTH = 129;
constexpr int IDLE_LIMIT = 30;
constexpr float CLIMB_REBUILD = 48.0f;
constexpr float SLICE_BELOW = 30.0f;  // the slice lies this far above the feet (y grows downwards)
constexpr float WALL_MIN_LENGTH = 0.5f;
constexpr float OUTSIDE_STEP = 2.0f;
// Below these a clipped polygon is a sliver that points on a splitting line
// left behind: dropped rather than split further.
constexpr float SAME_POINT = 1e-3f;
constexpr float NO_AREA = 1e-2f;

// Shared by the note and the build. A slot's mask has one bit per room, so MAP_ROOM_LIMIT must not
// exceed 32. The built_ fields record the inputs that the stored edges were made from.
static struct {
    struct Slot {
        bool used;
        uint32_t hash;
        uint32_t mask;
    } slots[MAP_SLOT_COUNT];
    bool updated;
    int idle;
    bool built;
    uint32_t built_hash, built_mask;
    float built_y;
    MapEdge edges[MAP_EDGE_LIMIT];
    int edge_count;
    MapBuildCost cost;
} map;

// Clearing built also makes the next map_build that finds a level and a player rebuild its walls.
void map_reset() {
    map = {};
}

MapBuildCost map_last_cost() {
    return map.cost;
}

// Bits 21 to 28 must be clear, while the three segment bits on top are ignored: 0x800A4758 passes,
// 0x1F801000 does not.
static bool usable_pointer(uint32_t p) {
    return p != 0 && !(p & 0x1FE00000u);
}

// Level data is the game's; indices in it may point anywhere, and only RAM
// is read for them (a device register read can change the device).
static uint32_t ram32(uint32_t address) {
    return bus_is_ram(address) ? bus_read32(address) : 0;
}

static int32_t ram16s(uint32_t address) {
    return bus_is_ram(address) ? (int16_t)bus_read16(address) : 0;
}

static float fixed(int32_t v) {
    return (float)v / 4096.0f;
}

bool map_read_level(MapLevel* level) {
    uint32_t p = bus_read32(region_address(LEVEL_POINTER));
    if (!usable_pointer(p))
        return false;
    level->header = p;
    level->planes = ram32(p + LEVEL_PLANES);
    level->nodes = ram32(p + LEVEL_NODES);
    level->rooms = ram32(p + LEVEL_ROOMS);
    // The cast undoes the sign extension: a halfword of 0xFFFF reads as 65535 and fails the upper
    // limit below.
    level->room_count = (int)(uint16_t)ram16s(p + LEVEL_ROOM_COUNT);
    if (!usable_pointer(level->planes) || !usable_pointer(level->nodes) || !usable_pointer(level->rooms) ||
        level->room_count < 1 || level->room_count > MAP_ROOM_LIMIT)
        return false;
    uint32_t h = 0x811C9DC5u;
    // The multiply after each xor makes the order of the six words count, not just their values.
    for (uint32_t i = 0; i < 6; i++)
        h = (h ^ ram32(p + LEVEL_IDENTITY + 4 * i)) * 16777619u;
    level->hash = h;
    return true;
}

bool map_read_player(float* x, float* y, float* z) {
    uint32_t p = bus_read32(region_address(PLAYER_POINTER));
    if (!usable_pointer(p))
        return false;
    *x = fixed((int32_t)ram32(p + PLAYER_POSITION));
    *y = fixed((int32_t)ram32(p + PLAYER_POSITION + 4));
    *z = fixed((int32_t)ram32(p + PLAYER_POSITION + 8));
    return true;
}

namespace {

struct Node {
    int kind;
    float nx, ny, nz, d;  // value = nx x + ny y + nz z + d
    int negative, positive;
};

Node read_node(const MapLevel& level, int index) {
    uint32_t at = level.nodes + (uint32_t)index * NODE_SIZE;
    uint32_t w = ram32(at);
    Node n = {};
    // The low two bits give the kind. The other thirty are a plane's index or, for an axis node,
    // the distance itself.
    n.kind = (int)(w & 3);
    n.negative = ram16s(at + NODE_NEGATIVE);
    n.positive = ram16s(at + NODE_POSITIVE);
    if (n.kind == NODE_PLANE) {
        uint32_t plane = level.planes + (w >> 2) * PLANE_SIZE;
        n.nx = fixed(ram16s(plane));
        n.ny = fixed(ram16s(plane + 2));
        n.nz = fixed(ram16s(plane + 4));
        n.d = fixed((int32_t)ram32(plane + PLANE_DISTANCE));
    } else {
        // The cast binds before the shift, which therefore keeps the sign. With w = 0x10001 the
        // kind is 1, the shift gives 16384 and d is 4.0, so the node's value is y + 4.
        n.d = fixed((int32_t)w >> 2);
        (n.kind == NODE_X ? n.nx : n.kind == NODE_Y ? n.ny : n.nz) = 1.0f;
    }
    return n;
}

float node_value(const Node& n, float x, float y, float z) {
    return n.nx * x + n.ny * y + n.nz * z + n.d;
}

// Level with the slice: nothing of x or z decides.
bool horizontal(const Node& n) {
    return n.kind == NODE_Y || (n.kind == NODE_PLANE && n.nx == 0.0f && n.nz == 0.0f);
}

struct Room {
    int root;
    float min[3], max[3];
};

Room read_room(const MapLevel& level, int i) {
    uint32_t at = level.rooms + (uint32_t)i * ROOM_SIZE;
    Room r;
    r.root = ram16s(at + ROOM_ROOT);
    for (int k = 0; k < 3; k++) {
        // Box corners are whole world units, without the 12 fraction bits of the player's
        // position.
        r.min[k] = (float)ram16s(at + ROOM_BOX + 2 * (uint32_t)k);
        r.max[k] = (float)ram16s(at + ROOM_BOX + 6 + 2 * (uint32_t)k);
    }
    return r;
}

// A negative index is a leaf, so a root that is already negative returns at once with no step
// counted. A value of exactly 0 goes to the positive side.
int locate_from(const MapLevel& level, int index, float x, float y, float z, int* steps) {
    for (int n = 0; n < LOCATE_LIMIT; n++) {
        if (index < 0)
            return index;
        if (steps)
            ++*steps;
        Node node = read_node(level, index);
        index = node_value(node, x, y, z) < 0.0f ? node.negative : node.positive;
    }
    // The last permitted step may still have reached a leaf. A walk that is on a node even now
    // counts as solid, so a looping tree cannot mark its room as visited.
    return index < 0 ? index : LEAF_SOLID;
}

}  // namespace

int room_locate(const MapLevel& level, int room, float x, float y, float z, int* steps) {
    return locate_from(level, read_room(level, room).root, x, y, z, steps);
}

// The arrays must differ, because in is still read after out has been written. One line adds at
// most one corner to a convex polygon; points beyond MAP_POLYGON_LIMIT are dropped.
int clip_polygon_by_line(const MapPoint* in, int count, float a, float b, float c, bool keep_negative,
                         MapPoint* out) {
    int n = 0;
    for (int i = 0; i < count; i++) {
        const MapPoint& p = in[i];
        const MapPoint& q = in[(i + 1) % count];
        float f = a * p.x + b * p.z + c, g = a * q.x + b * q.z + c;
        bool p_in = keep_negative ? f <= 0.0f : f >= 0.0f;
        bool q_in = keep_negative ? g <= 0.0f : g >= 0.0f;
        if (p_in && n < MAP_POLYGON_LIMIT)
            out[n++] = p;
        // The ends lie on different sides, so f and g differ and the division is defined: f = -1
        // and g = 3 give t = 0.25. An end lying exactly on the line comes out a second time as the
        // crossing, which tidy removes.
        if (p_in != q_in && n < MAP_POLYGON_LIMIT) {
            float t = f / (f - g);
            out[n++] = {p.x + (q.x - p.x) * t, p.z + (q.z - p.z) * t};
        }
    }
    return n;
}

namespace {

// Drops repeated points; a polygon of fewer than three distinct points or
// of no area is nothing (0).
int tidy(MapPoint* p, int n) {
    // Compacts in place: kept never gets ahead of i, so no unread point is overwritten.
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (kept && fabsf(p[i].x - p[kept - 1].x) < SAME_POINT && fabsf(p[i].z - p[kept - 1].z) < SAME_POINT)
            continue;
        p[kept++] = p[i];
    }
    // The polygon is closed, so its last points may repeat the first one too.
    while (kept > 1 && fabsf(p[kept - 1].x - p[0].x) < SAME_POINT && fabsf(p[kept - 1].z - p[0].z) < SAME_POINT)
        kept--;
    if (kept < 3)
        return 0;
    // The cross products add up to twice the signed area; the sign depends on the winding and is
    // dropped.
    float twice_area = 0.0f;
    for (int i = 0; i < kept; i++) {
        const MapPoint& u = p[i];
        const MapPoint& v = p[(i + 1) % kept];
        twice_area += u.x * v.z - v.x * u.z;
    }
    return fabsf(twice_area) * 0.5f < NO_AREA ? 0 : kept;
}

// The work of one rebuild at height y. steps runs on over the rooms, and cut stays set once the
// budget is spent, which ends the remaining work.
struct Slice {
    const MapLevel* level;
    Room rooms[MAP_ROOM_LIMIT];
    float y;
    int steps;
    bool cut;

    bool spent() {
        if (steps >= MAP_NODE_BUDGET)
            cut = true;
        return cut;
    }

    // Some room holds the point in its empty space at this height.
    bool inside_any(float x, float z) {
        for (int i = 0; i < level->room_count; i++) {
            const Room& r = rooms[i];
            if (x < r.min[0] || x > r.max[0] || z < r.min[2] || z > r.max[2] || y < r.min[1] || y > r.max[1])
                continue;
            // Tested once per walk, so a walk begun just under the budget can overrun it by up to
            // LOCATE_LIMIT steps.
            if (spent())
                return true;  // out of budget: no more walls
            if (locate_from(*level, r.root, x, y, z, &steps) != LEAF_SOLID)
                return true;
        }
        return false;
    }

    // An empty cell: its edges that face no room's empty space are walls.
    void emit(const MapPoint* p, int n) {
        // The mean of the corners lies inside the convex cell, which lets the loop tell outward
        // from inward.
        float cx = 0.0f, cz = 0.0f;
        for (int i = 0; i < n; i++) {
            cx += p[i].x;
            cz += p[i].z;
        }
        cx /= (float)n;
        cz /= (float)n;
        for (int i = 0; i < n && map.edge_count < MAP_EDGE_LIMIT; i++) {
            const MapPoint& u = p[i];
            const MapPoint& v = p[(i + 1) % n];
            float dx = v.x - u.x, dz = v.z - u.z;
            float length = sqrtf(dx * dx + dz * dz);
            // This also keeps a zero length out of the divisions below.
            if (length < WALL_MIN_LENGTH)
                continue;
            float mx = (u.x + v.x) * 0.5f, mz = (u.z + v.z) * 0.5f;
            float nx = -dz / length, nz = dx / length;
            // Turns the normal away from the centre. For the edge (0,0) to (4,0) of a cell centred
            // on (2,2) the normal starts as (0,1), the product is -2, and the flipped normal puts
            // the probe at (2,-2).
            if ((mx - cx) * nx + (mz - cz) * nz < 0.0f) {
                nx = -nx;
                nz = -nz;
            }
            // cut needs its own test: a probe outside all the boxes returns false even when the
            // budget is already spent.
            if (!inside_any(mx + OUTSIDE_STEP * nx, mz + OUTSIDE_STEP * nz) && !cut)
                map.edges[map.edge_count++] = {u.x, u.z, v.x, v.z};
        }
    }

    void split(int index, const MapPoint* p, int n, int depth) {
        if (index < 0) {
            if (index != LEAF_SOLID)
                emit(p, n);
            return;
        }
        // The first call has depth 0, so one path takes at most 129 nodes. A polygon given up here
        // leaves no walls.
        if (depth >= SPLIT_DEPTH || spent())
            return;
        steps++;
        Node node = read_node(*level, index);
        // With no x or z term the whole polygon lies on one side, so a value taken at x = z = 0
        // decides for all of it.
        if (horizontal(node)) {
            split(node_value(node, 0.0f, y, 0.0f) < 0.0f ? node.negative : node.positive, p, n, depth + 1);
            return;
        }
        // The plane's trace on the slice: a x + b z + c = 0.
        float a = node.nx, b = node.nz, c = node.d + node.ny * y;
        // Both halves are clipped from p, which stays untouched, so part is free for the second
        // half once the first recursion has returned.
        MapPoint part[MAP_POLYGON_LIMIT];
        int m = tidy(part, clip_polygon_by_line(p, n, a, b, c, true, part));
        if (m)
            split(node.negative, part, m, depth + 1);
        m = tidy(part, clip_polygon_by_line(p, n, a, b, c, false, part));
        if (m)
            split(node.positive, part, m, depth + 1);
    }

    void room(int i) {
        const Room& r = rooms[i];
        MapPoint p[4] = {{r.min[0], r.min[2]}, {r.max[0], r.min[2]}, {r.max[0], r.max[2]}, {r.min[0], r.max[2]}};
        int n = tidy(p, 4);
        if (!n)
            return;
        // Follows horizontal nodes in a loop, so they use up none of the split depth.
        int index = r.root;
        for (int k = 0; k < UNSPLIT_LIMIT && index >= 0; k++) {
            if (spent())
                return;
            Node node = read_node(*level, index);
            if (!horizontal(node)) {
                split(index, p, n, 0);  // counts this node
                return;
            }
            steps++;
            index = node_value(node, 0.0f, y, 0.0f) < 0.0f ? node.negative : node.positive;
        }
        // Without a splitting node the whole rectangle is one cell. Stopping at UNSPLIT_LIMIT
        // leaves index non-negative and draws nothing.
        if (index < 0 && index != LEAF_SOLID)
            emit(p, n);
    }
};

void rebuild(const MapLevel& level, uint32_t mask, float y) {
    static Slice s;  // the room cache is large for a stack frame
    s.level = &level;
    s.y = y;
    s.steps = 0;
    s.cut = false;
    // Unvisited rooms are loaded as well, because inside_any tests them: an opening into one is
    // not drawn as a wall.
    for (int i = 0; i < level.room_count; i++)
        s.rooms[i] = read_room(level, i);
    map.edge_count = 0;
    for (int i = 0; i < level.room_count && !s.cut; i++) {
        const Room& r = s.rooms[i];
        if ((mask >> i & 1) && y >= r.min[1] && y <= r.max[1])
            s.room(i);
    }
    map.cost = {s.steps, s.cut};
}

// The level's slot; a new level takes the first free one when asked to.
int find_slot(uint32_t hash, bool take) {
    int free_slot = -1;
    for (int i = 0; i < MAP_SLOT_COUNT; i++) {
        if (map.slots[i].used && map.slots[i].hash == hash)
            return i;
        if (!map.slots[i].used && free_slot < 0)
            free_slot = i;
    }
    // With the table full, a new level gets -1 and is not recorded; map_reset alone frees slots.
    if (take && free_slot >= 0)
        map.slots[free_slot] = {true, hash, 0};
    return take ? free_slot : -1;
}

}  // namespace

void map_note_visit() {
    if (bus_read32(region_address(MENU_STATE)) != 0)
        return;
    MapLevel level;
    float x, y, z;
    if (!map_read_level(&level) || !map_read_player(&x, &y, &z))
        return;
    // Set before the slot is looked up, so the map stays on show even when no slot is left.
    map.updated = true;
    int slot = find_slot(level.hash, true);
    if (slot < 0)
        return;
    // The loop does not stop at the first hit, since boxes may overlap and one position can mark
    // several rooms.
    for (int i = 0; i < level.room_count; i++) {
        Room r = read_room(level, i);
        if (x < r.min[0] || x > r.max[0] || y < r.min[1] || y > r.max[1] || z < r.min[2] || z > r.max[2])
            continue;
        if (locate_from(level, r.root, x, y, z, nullptr) != LEAF_SOLID)
            map.slots[slot].mask |= 1u << i;
    }
}

bool map_build(const MapEdge** edges, int* count, float* player_x, float* player_z) {
    if (map.updated) {
        map.updated = false;
        map.idle = 0;
    } else {
        // After the last note, 29 calls still give a map and the 30th returns false; the next
        // successful note brings it back.
        if (map.idle < IDLE_LIMIT)
            map.idle++;
        if (map.idle >= IDLE_LIMIT)
            return false;
    }
    MapLevel level;
    float x, y, z;
    if (!map_read_level(&level) || !map_read_player(&x, &y, &z))
        return false;
    int slot = find_slot(level.hash, false);
    // A level without a slot builds with mask 0, which gives a valid map with no edges.
    uint32_t mask = slot >= 0 ? map.slots[slot].mask : 0;
    // built_y is the player's height, not the slice's. Built at y = 100, the walls stay up to 147
    // and are cut anew at 148 or at 52.
    if (!map.built || level.hash != map.built_hash || mask != map.built_mask ||
        fabsf(y - map.built_y) >= CLIMB_REBUILD) {
        map.built = true;
        map.built_hash = level.hash;
        map.built_mask = mask;
        map.built_y = y;
        rebuild(level, mask, y - SLICE_BELOW);
    }
    *edges = map.edges;
    *count = map.edge_count;
    *player_x = x;
    *player_z = z;
    return true;
}
