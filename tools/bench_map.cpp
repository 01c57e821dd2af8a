// bench_map: how long one rebuild of the level map takes on level data made
// to be expensive (trees that split without end, loop, or point outside the
// tables), next to a small ordinary level; prints the worst rebuild of each.
//   bench_map [REBUILDS]   (per level, default 50)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/bus.h"
#include "game/map.h"

namespace {

constexpr uint32_t LEVEL_POINTER = 0x800A4758, PLAYER_POINTER = 0x800A49E8;
constexpr uint32_t HEADER = 0x80100000, PLANES = 0x80110000, NODES = 0x80130000, ROOMS = 0x80150000;
constexpr uint32_t PLAYER = 0x80160000;

uint32_t seed = 1;
uint32_t next(uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
}

void plane(int i, float angle, float px, float pz) {
    int16_t nx = (int16_t)lroundf(cosf(angle) * 4096), nz = (int16_t)lroundf(sinf(angle) * 4096);
    uint32_t at = PLANES + 12 * (uint32_t)i;
    bus_write16(at, (uint16_t)nx);
    bus_write16(at + 2, 0);
    bus_write16(at + 4, (uint16_t)nz);
    bus_write32(at + 8, (uint32_t)(int32_t)lroundf(-(nx * px + nz * pz)));
}

void node(int i, uint32_t word, int negative, int positive) {
    uint32_t at = NODES + 8 * (uint32_t)i;
    bus_write32(at, word);
    bus_write16(at + 4, (uint16_t)negative);
    bus_write16(at + 6, (uint16_t)positive);
}

void rooms(int count, int root, int16_t lo, int16_t hi) {
    for (uint32_t r = 0; r < (uint32_t)count; r++) {
        const int16_t box[6] = {lo, (int16_t)-1000, lo, hi, 0, hi};
        bus_write16(ROOMS + 40 * r + 12, (uint16_t)root);
        for (uint32_t k = 0; k < 6; k++)
            bus_write16(ROOMS + 40 * r + 28 + 2 * k, (uint16_t)box[k]);
    }
    bus_write16(HEADER + 50, (uint16_t)count);
}

void header() {
    for (uint32_t i = 0; i < 64; i += 4)
        bus_write32(HEADER + i, 0);
    bus_write32(HEADER + 16, PLANES);
    bus_write32(HEADER + 20, NODES);
    bus_write32(HEADER + 32, ROOMS);
    bus_write32(LEVEL_POINTER, HEADER);
    bus_write32(PLAYER_POINTER, PLAYER);
}

// Four box rooms in a row, one diagonal: an ordinary small level.
void ordinary() {
    rooms(4, 0, 0, 1000);
    for (uint32_t r = 0; r < 4; r++) {
        bus_write16(ROOMS + 40 * r + 28, (uint16_t)(r * 1000));
        bus_write16(ROOMS + 40 * r + 34, (uint16_t)(r * 1000 + 1000));
    }
    plane(0, 0.785398f, 3800, 800);
    node(0, 3, -1, -2);
}

// 32 rooms over one area, each the root of a chain of 129 different lines:
// every line splits the cells before it.
void splitting_chain() {
    rooms(32, 0, 0, 3000);
    for (int i = 0; i < 129; i++) {
        plane(i, (float)i * 2.39996f, (float)next(3000), (float)next(3000));
        node(i, (uint32_t)i << 2 | 3, i < 128 ? i + 1 : -1, i < 128 ? i + 1 : -1);
    }
}

// Two crossing lines whose nodes are each other's children (one way out,
// where the player stands), in the largest boxes a halfword holds.
void looping_pair() {
    rooms(32, 0, -32768, 32767);
    plane(0, 0.3f, 10, 20);
    plane(1, 1.9f, -40, 70);
    node(0, 0u << 2 | 3, 1, 1);
    node(1, 1u << 2 | 3, 0, -1);
}

// Node and plane indices far beyond the tables (and beyond RAM).
void wild_indices() {
    rooms(32, 32767, -32768, 32767);
    node(0, 0xFFFFFFFFu, 32767, -1);
    node(32767, 0x3FFFFFFFu << 2 | 3, 0, 0);
}

// A grid of cells, empty and solid in turn; each wall candidate is then
// looked up in 31 other rooms whose trees loop until the 2000-node limit.
void costly_walls() {
    rooms(32, 100, 0, 3000);
    bus_write16(ROOMS + 12, 0);
    for (int i = 0; i < 12; i++) {
        bool across = i & 1;
        uint32_t d = (uint32_t)(-(int32_t)(250 * (i / 2 + 1)) * 4096 * 4);
        node(i, d | (across ? 2u : 0u), i < 11 ? i + 1 : -1, i < 11 ? i + 1 : -2);
    }
    node(100, 0u << 2 | 2u, 100, 100);
}

struct Level {
    const char* name;
    void (*make)();
};

}  // namespace

int main(int argc, char** argv) {
    int rebuilds = argc > 1 ? atoi(argv[1]) : 50;
    if (rebuilds < 1)
        rebuilds = 1;
    const Level levels[] = {{"ordinary", ordinary},
                            {"splitting chain", splitting_chain},
                            {"looping pair", looping_pair},
                            {"wild indices", wild_indices},
                            {"costly walls", costly_walls}};
    double worst_all = 0;
    for (const Level& level : levels) {
        map_reset();
        header();
        level.make();
        double worst = 0, total = 0;
        MapBuildCost worst_cost = {};
        int edges_seen = 0;
        for (int n = 0; n < rebuilds; n++) {
            // Each frame the player has climbed 48 units: every call rebuilds.
            bus_write32(PLAYER + 48, 300u * 4096);
            bus_write32(PLAYER + 52, (uint32_t)(-(int32_t)(n % 2) * 48 * 4096));
            bus_write32(PLAYER + 56, 300u * 4096);
            map_note_visit();
            const MapEdge* edges;
            int count = 0;
            float x, z;
            auto start = std::chrono::steady_clock::now();
            bool shown = map_build(&edges, &count, &x, &z);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            total += ms;
            if (ms > worst) {
                worst = ms;
                worst_cost = map_last_cost();
            }
            edges_seen = shown ? count : -1;
        }
        if (worst > worst_all)
            worst_all = worst;
        printf("%-16s worst rebuild %7.3f ms, mean %7.3f ms, %6d node steps%s, %4d walls\n", level.name, worst,
               total / rebuilds, worst_cost.steps, worst_cost.cut ? " (budget reached)" : "", edges_seen);
    }
    printf("worst rebuild of all: %.3f ms (budget %d node steps)\n", worst_all, MAP_NODE_BUDGET);
    return 0;
}
