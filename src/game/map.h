#pragma once
#include <cstdint>

// The map of the current level: the walls of the rooms the player has
// visited, cut a little above the player's feet, from the game's own level
// data in guest RAM (rooms with bounding boxes and BSP trees of planes).

// One wall in world units, on the ground plane.
struct MapEdge {
    float x0, z0, x1, z1;
};

constexpr int MAP_EDGE_LIMIT = 4096;
constexpr int MAP_SLOT_COUNT = 128;
constexpr int MAP_ROOM_LIMIT = 32;
// Node steps (tree walks of every kind) one rebuild may take: half-loaded
// or hostile data can share or loop nodes, and the split walk would then
// branch without end inside a host frame.
constexpr int MAP_NODE_BUDGET = 1 << 17;

// A point of a polygon in the ground plane.
struct MapPoint {
    float x, z;
};
constexpr int MAP_POLYGON_LIMIT = 24;

// The level as the game holds it, when its pointers and counts are usable.
struct MapLevel {
    uint32_t header, planes, nodes, rooms;
    int room_count;
    uint32_t hash;
};
bool map_read_level(MapLevel* level);

// The player's position in world units; false without a usable player.
bool map_read_player(float* x, float* y, float* z);

// The part of a convex polygon on one side of a x + b z + c = 0 (the
// negative side, points on the line included, or the other side); at most
// MAP_POLYGON_LIMIT points. Returns the output count.
int clip_polygon_by_line(const MapPoint* in, int count, float a, float b, float c, bool keep_negative,
                         MapPoint* out);

// Entry 15's note, before the game's function runs: marks the rooms the
// player stands in as visited in the level's slot.
void map_note_visit();

// Every host frame while the map is shown: the walls around the player.
// False when there is no map now (no level, or the game has not run its
// frame for 30 calls: menus and movies).
bool map_build(const MapEdge** edges, int* count, float* player_x, float* player_z);

// Visited rooms, the last build and its counters forgotten (a new run).
void map_reset();

// What the last rebuild cost, for benchmarks: node steps, and whether the
// budget cut it short.
struct MapBuildCost {
    int steps;
    bool cut;
};
MapBuildCost map_last_cost();
