// The level map on the stand-in's level (guest/standin/level.h) placed in
// guest RAM: which rooms are noted as visited, which cell edges are walls,
// when the wall list is rebuilt, and what hostile level data costs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/map.h"
#include "game/map_internal.h"
#include "support/machine.h"

#include "../../guest/standin/level.h"

namespace {

constexpr uint32_t LEVEL_POINTER = 0x800A4758, MENU_STATE = 0x800A48C4, PLAYER_POINTER = 0x800A49E8;
constexpr uint32_t HEADER = 0x80100000, PLANES = 0x80102000, NODES = 0x80104000, ROOMS = 0x80106000;
constexpr uint32_t PLAYER = 0x80108000;

struct Wall {
    float x0, z0, x1, z1;
};

std::string describe(const std::vector<Wall>& walls) {
    std::string s;
    char line[96];
    for (const Wall& w : walls) {
        snprintf(line, sizeof line, "  (%g, %g)-(%g, %g)\n", w.x0, w.z0, w.x1, w.z1);
        s += line;
    }
    return s.empty() ? "  none\n" : s;
}

bool same_point(float ax, float az, float bx, float bz) {
    return fabsf(ax - bx) < 0.01f && fabsf(az - bz) < 0.01f;
}

bool same_wall(const Wall& a, const Wall& b) {
    return (same_point(a.x0, a.z0, b.x0, b.z0) && same_point(a.x1, a.z1, b.x1, b.z1)) ||
           (same_point(a.x0, a.z0, b.x1, b.z1) && same_point(a.x1, a.z1, b.x0, b.z0));
}

// The same segments, in any order and either direction, each once.
::testing::AssertionResult same_walls(const std::vector<Wall>& got, const std::vector<Wall>& expected) {
    std::vector<bool> used(got.size());
    bool ok = got.size() == expected.size();
    for (const Wall& e : expected) {
        bool found = false;
        for (size_t i = 0; i < got.size() && !found; i++)
            if (!used[i] && same_wall(got[i], e))
                used[i] = found = true;
        ok = ok && found;
    }
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got\n" << describe(got) << "expected\n" << describe(expected);
}

struct MapFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        map_reset();
        load_standin(STANDIN_LEVEL_ID0);
        bus_write32(PLAYER_POINTER, PLAYER);
        bus_write32(MENU_STATE, 0);
    }
    void TearDown() override {
        map_reset();
        MachineFixture::TearDown();
    }

    void load_standin(uint32_t id0) {
        for (uint32_t i = 0; i < 64; i += 4)
            bus_write32(HEADER + i, 0);
        bus_write32(HEADER + 16, PLANES);
        bus_write32(HEADER + 20, NODES);
        bus_write32(HEADER + 32, ROOMS);
        const uint32_t identity[6] = {id0, STANDIN_LEVEL_ID1, 0, STANDIN_LEVEL_ID3, STANDIN_LEVEL_ID4,
                                      STANDIN_LEVEL_ID5};
        for (uint32_t i = 0; i < 6; i++)
            bus_write32(HEADER + 40 + 4 * i, identity[i]);
        uint32_t at = PLANES;
#define PUT_PLANE(nx, ny, nz, d)                   \
    bus_write16(at, (uint16_t)(nx));               \
    bus_write16(at + 2, (uint16_t)(ny));           \
    bus_write16(at + 4, (uint16_t)(nz));           \
    bus_write32(at + 8, (uint32_t)((d) * 4096));   \
    at += 12;
        STANDIN_PLANES(PUT_PLANE)
        at = NODES;
#define PUT_NODE(kind, value, negative, positive)            \
    bus_write32(at, STANDIN_NODE_WORD(kind, value));         \
    bus_write16(at + 4, (uint16_t)(negative));               \
    bus_write16(at + 6, (uint16_t)(positive));               \
    at += 8;
        STANDIN_NODES(PUT_NODE)
        at = ROOMS;
        uint16_t rooms = 0;
#define PUT_ROOM(root, x0, y0, z0, x1, y1, z1)                     \
    {                                                             \
        const int16_t box[6] = {x0, y0, z0, x1, y1, z1};          \
        bus_write16(at + 12, (uint16_t)(root));                   \
        for (uint32_t k = 0; k < 6; k++)                          \
            bus_write16(at + 28 + 2 * k, (uint16_t)box[k]);       \
        at += 40;                                                 \
        rooms++;                                                  \
    }
        STANDIN_ROOMS(PUT_ROOM)
        bus_write16(HEADER + 50, rooms);
        bus_write32(LEVEL_POINTER, HEADER);
    }

    void at(float x, float y, float z) {
        bus_write32(PLAYER + 48, (uint32_t)(int32_t)lroundf(x * 4096.0f));
        bus_write32(PLAYER + 52, (uint32_t)(int32_t)lroundf(y * 4096.0f));
        bus_write32(PLAYER + 56, (uint32_t)(int32_t)lroundf(z * 4096.0f));
    }

    // One game frame at this place (entry 15 notes the visit), then the
    // frame loop asks for the map.
    bool frame(float x, float y, float z, std::vector<Wall>* walls) {
        at(x, y, z);
        map_note_visit();
        return build(walls);
    }

    bool build(std::vector<Wall>* walls) {
        const MapEdge* edges = nullptr;
        int count = -1;
        float px = 0, pz = 0;
        if (!map_build(&edges, &count, &px, &pz))
            return false;
        EXPECT_EQ(px, (float)(int32_t)bus_read32(PLAYER + 48) / 4096.0f);
        EXPECT_EQ(pz, (float)(int32_t)bus_read32(PLAYER + 56) / 4096.0f);
        walls->clear();
        for (int i = 0; i < count; i++)
            walls->push_back({edges[i].x0, edges[i].z0, edges[i].x1, edges[i].z1});
        return true;
    }
};

// A's two cells (split at x 500): the walls at z 0, z 1000 and x 0; its
// edge at x 1000 faces B's empty space (x + z < 2500 there), the split
// line faces A's own other cell.
const std::vector<Wall> A_WALLS = {
    {0, 0, 500, 0}, {500, 1000, 0, 1000}, {0, 1000, 0, 0}, {500, 0, 1000, 0}, {1000, 1000, 500, 1000}};
// B's empty part: (1000,0) (2000,0) (2000,500) (1500,1000) (1000,1000).
// z 0, the diagonal and z 1000 are walls; x 2000 (z 0 to 500) faces D's
// open part, x 1000 faces A.
const std::vector<Wall> B_WALLS = {{1000, 0, 2000, 0}, {2000, 500, 1500, 1000}, {1500, 1000, 1000, 1000}};
// The loft seen from inside it at y -1030: its four sides, since A's box
// ends at y -1000.
const std::vector<Wall> C_WALLS = {{200, 200, 800, 200}, {800, 200, 800, 800}, {800, 800, 200, 800}, {200, 800, 200, 200}};

std::vector<Wall> joined(std::initializer_list<std::vector<Wall>> parts) {
    std::vector<Wall> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(MapFixture, WallsOfTheStandInLevel) {
    struct Step {
        const char* what;
        float x, y, z;
        std::vector<Wall> walls;
    };
    // One walk through the level, each step one frame.
    const Step steps[] = {
        {"start in A: B not visited yet, but its open side is no wall", STANDIN_START_X, 0, 500, A_WALLS},
        {"walked into B: D beyond it never visited", 1100, 0, 500, joined({A_WALLS, B_WALLS})},
        {"back at the loft's foot", 500, 0, 500, joined({A_WALLS, B_WALLS})},
        {"up in the loft: A's and B's boxes miss the slice", 500, -1000, 500, C_WALLS},
        {"under the loft's slab the slice is solid", 500, -1880, 500, {}},
    };
    for (const Step& s : steps) {
        std::vector<Wall> walls;
        ASSERT_TRUE(frame(s.x, s.y, s.z, &walls)) << s.what;
        EXPECT_TRUE(same_walls(walls, s.walls)) << s.what;
    }
}

TEST_F(MapFixture, ClimbingLessThan48KeepsTheList) {
    std::vector<Wall> walls;
    // Visit A, B and the loft.
    ASSERT_TRUE(frame(300, 0, 500, &walls));
    ASSERT_TRUE(frame(1100, 0, 500, &walls));
    ASSERT_TRUE(frame(500, -1000, 500, &walls));
    struct Step {
        float y;
        std::vector<Wall> walls;
    };
    // The last build was in the loft at y -1000: its four sides.
    const Step steps[] = {
        // 48 down: rebuilt at -982, in A's and B's boxes, below the loft.
        {-952, joined({A_WALLS, B_WALLS})},
        // 40 up: the slice would be the loft's now, but the list stays.
        {-992, joined({A_WALLS, B_WALLS})},
        // 48 up from the last build: rebuilt at -1030.
        {-1000, C_WALLS},
        // 47 down: kept.
        {-953, C_WALLS},
        // 48 down: rebuilt.
        {-952, joined({A_WALLS, B_WALLS})},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(frame(500, s.y, 500, &walls)) << s.y;
        EXPECT_TRUE(same_walls(walls, s.walls)) << "y " << s.y;
    }
}

TEST_F(MapFixture, The129thLevelGetsNoSlot) {
    std::vector<Wall> walls;
    for (uint32_t level = 1; level <= 128; level++) {
        load_standin(level);
        ASSERT_TRUE(frame(300, 0, 500, &walls)) << level;
        ASSERT_TRUE(same_walls(walls, A_WALLS)) << level;
    }
    load_standin(129);
    ASSERT_TRUE(frame(300, 0, 500, &walls));
    EXPECT_TRUE(same_walls(walls, {}));
    // The first level kept its slot and its visits.
    load_standin(1);
    ASSERT_TRUE(frame(1100, 0, 500, &walls));
    EXPECT_TRUE(same_walls(walls, joined({A_WALLS, B_WALLS})));
}

TEST_F(MapFixture, ClosesAfter30FramesWithoutTheGamesFrame) {
    std::vector<Wall> walls;
    ASSERT_TRUE(frame(300, 0, 500, &walls));
    // The game stops running entry 15 (a menu): 29 more maps, not a 30th.
    for (int i = 1; i < 30; i++)
        ASSERT_TRUE(build(&walls)) << i;
    EXPECT_FALSE(build(&walls));
    EXPECT_FALSE(build(&walls));
    // In the game's menu a note is no update either.
    bus_write32(MENU_STATE, 1);
    map_note_visit();
    EXPECT_FALSE(build(&walls));
    bus_write32(MENU_STATE, 0);
    EXPECT_TRUE(frame(300, 0, 500, &walls));
}

// The European release keeps the level, the menu state and the player
// elsewhere (its column of the address table): 0x800A490C, 0x800A4A78,
// 0x800A4B9C.
TEST_F(MapFixture, EuropeanReleaseReadsItsOwnAddresses) {
    region = 1;
    bus_write32(LEVEL_POINTER, 0);
    bus_write32(PLAYER_POINTER, 0);
    bus_write32(MENU_STATE, 1);  // the USA place says "menu": not looked at
    bus_write32(0x800A490C, HEADER);
    bus_write32(0x800A4B9C, PLAYER);
    bus_write32(0x800A4A78, 0);
    std::vector<Wall> walls;
    ASSERT_TRUE(frame(300, 0, 500, &walls));
    EXPECT_TRUE(same_walls(walls, A_WALLS));
}

// A room whose box has no area in x and z gives nothing to walk.
TEST_F(MapFixture, FlatRoomBoxHasNoWalls) {
    bus_write16(ROOMS + 28 + 6, 0);  // A's max x = its min x
    std::vector<Wall> walls;
    ASSERT_TRUE(frame(0, 0, 500, &walls));
    EXPECT_TRUE(same_walls(walls, {}));
    EXPECT_EQ(map_last_cost().steps, 0);
}

TEST_F(MapFixture, NoMapWithoutUsableLevelOrPlayer) {
    struct Case {
        const char* what;
        uint32_t address, value;
    };
    const Case cases[] = {
        {"no level", LEVEL_POINTER, 0},
        {"level pointer beyond RAM", LEVEL_POINTER, 0x80200000},
        {"no player", PLAYER_POINTER, 0},
        {"player pointer beyond RAM", PLAYER_POINTER, 0x1F800000},
        {"node table beyond RAM", HEADER + 20, 0x80400000},
        {"no rooms", HEADER + 48, STANDIN_LEVEL_ID1 & 0xFFFF},
        {"33 rooms", HEADER + 48, 33u << 16},
    };
    for (const Case& c : cases) {
        map_reset();
        load_standin(STANDIN_LEVEL_ID0);
        bus_write32(PLAYER_POINTER, PLAYER);
        bus_write32(c.address, c.value);
        std::vector<Wall> walls;
        EXPECT_FALSE(frame(300, 0, 500, &walls)) << c.what;
    }
}

TEST_F(MapFixture, RoomLocate) {
    MapLevel level;
    ASSERT_TRUE(map_read_level(&level));
    ASSERT_EQ(level.room_count, 4);
    struct Case {
        int room;
        float x, y, z;
        int leaf;
    };
    const Case cases[] = {
        {0, 250, -30, 500, -1},    // A, west cell
        {0, 500, -30, 500, -1},    // on the split line: the other side
        {1, 1200, -30, 200, -1},   // B's open part
        {1, 1900, -30, 900, -2},   // beyond the diagonal
        {1, 1250, -30, 1250, -2},  // on the diagonal: from 0 on is solid
        {2, 500, -1000, 500, -1},  // the loft's floor
        {2, 500, -1950, 500, -2},  // in its slab
        {3, 2500, -30, 100, -1},   // D's open part
        {3, 2500, -30, 700, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(room_locate(level, c.room, c.x, c.y, c.z), c.leaf) << c.room << " " << c.x << " " << c.z;
    // A node whose children are itself: cut off after 2000 nodes.
    bus_write16(NODES + 4, 0);
    bus_write16(NODES + 6, 0);
    int steps = 0;
    EXPECT_EQ(room_locate(level, 0, 250, -30, 500, &steps), -2);
    EXPECT_EQ(steps, 2000);
}

TEST(MapClip, PolygonByLine) {
    const MapPoint square[4] = {{1000, 0}, {2000, 0}, {2000, 1000}, {1000, 1000}};
    struct Case {
        const char* what;
        float a, b, c;
        bool negative;
        std::vector<MapPoint> out;
    };
    const Case cases[] = {
        {"x + z <= 2500", 1, 1, -2500, true, {{1000, 0}, {2000, 0}, {2000, 500}, {1500, 1000}, {1000, 1000}}},
        {"x + z >= 2500", 1, 1, -2500, false, {{2000, 500}, {2000, 1000}, {1500, 1000}}},
        {"x <= 1500", 1, 0, -1500, true, {{1000, 0}, {1500, 0}, {1500, 1000}, {1000, 1000}}},
        {"all on the kept side", 1, 0, -3000, true, {{1000, 0}, {2000, 0}, {2000, 1000}, {1000, 1000}}},
        {"none on the kept side", 1, 0, -3000, false, {}},
        // Points on the line count for both sides: the corner alone is
        // left, three times over.
        {"touching a corner", 1, 1, -1000, true, {{1000, 0}, {1000, 0}, {1000, 0}}},
    };
    for (const Case& c : cases) {
        MapPoint out[MAP_POLYGON_LIMIT];
        int n = clip_polygon_by_line(square, 4, c.a, c.b, c.c, c.negative, out);
        ASSERT_EQ(n, (int)c.out.size()) << c.what;
        for (int i = 0; i < n; i++) {
            EXPECT_FLOAT_EQ(out[i].x, c.out[i].x) << c.what << " " << i;
            EXPECT_FLOAT_EQ(out[i].z, c.out[i].z) << c.what << " " << i;
        }
    }
    // At most 24 points: a 30-gon cut so that all of it stays.
    MapPoint ring[30], out[MAP_POLYGON_LIMIT];
    for (int i = 0; i < 30; i++)
        ring[i] = {cosf((float)i * 0.2094395f) * 100, sinf((float)i * 0.2094395f) * 100};
    EXPECT_EQ(clip_polygon_by_line(ring, 30, 1, 0, -1000, true, out), 24);
}

// A cell that only touches a splitting line at one corner is nothing: here
// the node below that side loops on itself, and walking the corner point
// into it would spend the whole budget.
TEST_F(MapFixture, SliverOnTheLineIsDropped) {
    // Room A's tree: x + z = 0 (through its corner (0, 0)); below it a
    // node x = 0 whose children are itself, from 0 on empty.
    bus_write16(PLANES + 12, 4096);
    bus_write16(PLANES + 14, 0);
    bus_write16(PLANES + 16, 4096);
    bus_write32(PLANES + 20, 0);
    bus_write32(NODES + 32, STANDIN_NODE_WORD(3, 1));
    bus_write16(NODES + 36, 5);
    bus_write16(NODES + 38, (uint16_t)-1);
    bus_write32(NODES + 40, STANDIN_NODE_WORD(0, 0));
    bus_write16(NODES + 44, 5);
    bus_write16(NODES + 46, 5);
    bus_write16(ROOMS + 12, 4);
    std::vector<Wall> walls;
    ASSERT_TRUE(frame(300, 0, 500, &walls));
    // The whole square is the empty side: three outer walls and the side
    // facing B.
    EXPECT_TRUE(same_walls(walls, {{0, 0, 1000, 0}, {1000, 1000, 0, 1000}, {0, 1000, 0, 0}}));
    MapBuildCost cost = map_last_cost();
    EXPECT_FALSE(cost.cut);
    EXPECT_EQ(cost.steps, 2);  // the corner line, and B's one node for the side facing it
}

// Hostile data: 32 rooms over the whole level, all visited, each the root
// of one chain of 129 different lines across it: every line splits the
// cells before it, far beyond the budget.
TEST_F(MapFixture, SplittingTreeStopsAtTheBudget) {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int i = 0; i < 129; i++) {
        float angle = (float)i * 2.39996f, px = (float)next(3000), pz = (float)next(1000);
        int16_t nx = (int16_t)lroundf(cosf(angle) * 4096), nz = (int16_t)lroundf(sinf(angle) * 4096);
        bus_write16(PLANES + 12 * i, (uint16_t)nx);
        bus_write16(PLANES + 12 * i + 2, 0);
        bus_write16(PLANES + 12 * i + 4, (uint16_t)nz);
        bus_write32(PLANES + 12 * i + 8, (uint32_t)(int32_t)lroundf(-(nx * px + nz * pz)));
        bus_write32(NODES + 8 * i, STANDIN_NODE_WORD(3, i));
        uint16_t child = i < 128 ? (uint16_t)(i + 1) : (uint16_t)-1;
        bus_write16(NODES + 8 * i + 4, child);
        bus_write16(NODES + 8 * i + 6, child);
    }
    for (uint32_t r = 0; r < 32; r++) {
        const int16_t box[6] = {0, -1000, 0, 3000, 0, 1000};
        bus_write16(ROOMS + 40 * r + 12, 0);
        for (uint32_t k = 0; k < 6; k++)
            bus_write16(ROOMS + 40 * r + 28 + 2 * k, (uint16_t)box[k]);
    }
    bus_write16(HEADER + 50, 32);
    std::vector<Wall> walls;
    ASSERT_TRUE(frame(300, 0, 500, &walls));
    MapBuildCost cost = map_last_cost();
    EXPECT_TRUE(cost.cut) << cost.steps << " steps, " << walls.size() << " walls";
    EXPECT_LE(cost.steps, MAP_NODE_BUDGET + 2000);  // a point lookup may finish past it
}

}  // namespace
