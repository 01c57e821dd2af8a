/* A CPU-bound guest program with the mix of a 3D game frame: fixed-point
   transforms, table lookups, a sort and a checksum loop. */
#include "bios.h"

#define ROUNDS 10000
#define POINTS 256

typedef struct {
    int x, y, z;
} Vec;

static short sine[256];
static Vec points[POINTS];
static int depth[POINTS];
static unsigned short order[POINTS];
static unsigned char bytes[1024];

/* Integer sine in 4.12 fixed point from a parabola, good enough for load. */
static void make_sine(void) {
    for (int i = 0; i < 256; i++) {
        int x = (i & 127) - 64; /* -64..63 */
        int v = 4096 - (x * x * 4096) / (64 * 64);
        sine[i] = (short)(i < 128 ? v : -v);
    }
}

static void transform(int angle) {
    int s = sine[angle & 255], c = sine[(angle + 64) & 255];
    for (int i = 0; i < POINTS; i++) {
        Vec p = points[i];
        int x = (p.x * c - p.z * s) >> 12;
        int z = (p.x * s + p.z * c) >> 12;
        int y = p.y + (sine[(i * 7 + angle) & 255] >> 6);
        depth[i] = z + 4096 + (x >> 3) + (y >> 4);
        order[i] = (unsigned short)i;
    }
}

static void sort_by_depth(void) {
    for (int gap = POINTS / 2; gap > 0; gap /= 2)
        for (int i = gap; i < POINTS; i++) {
            unsigned short t = order[i];
            int d = depth[t], j = i;
            while (j >= gap && depth[order[j - gap]] > d) {
                order[j] = order[j - gap];
                j -= gap;
            }
            order[j] = t;
        }
}

static unsigned checksum(unsigned sum) {
    for (int i = 0; i < POINTS; i++) {
        unsigned v = (unsigned)depth[order[i]];
        bytes[(i * 4) & 1023] = (unsigned char)v;
        bytes[(i * 4 + 1) & 1023] = (unsigned char)(v >> 8);
    }
    for (int i = 0; i < 1024; i++) {
        sum = (sum << 5) + (sum >> 27) + bytes[i];
        sum ^= (unsigned)sine[bytes[i]];
    }
    return sum;
}

int main(void) {
    make_sine();
    unsigned seed = 12345;
    for (int i = 0; i < POINTS; i++) {
        seed = seed * 1103515245u + 12345u;
        points[i].x = (int)(seed >> 20) - 2048;
        seed = seed * 1103515245u + 12345u;
        points[i].y = (int)(seed >> 20) - 2048;
        seed = seed * 1103515245u + 12345u;
        points[i].z = (int)(seed >> 20) - 2048;
    }
    unsigned sum = 0;
    for (int round = 0; round < ROUNDS; round++) {
        transform(round * 3);
        sort_by_depth();
        sum = checksum(sum);
    }
    RESULTS[0] = sum;
    RESULTS[1] = ROUNDS;
    return 0;
}
