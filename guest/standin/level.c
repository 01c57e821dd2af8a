/* The stand-in's level (level.h) in the records the port's map reads, and
   its player moved by the pad: the d-pad walks, L1 climbs while under the
   loft, L2 climbs down; Start opens and closes a menu in which the game's
   frame (and the HUD function the map hangs on) does not run. */
#include "bios.h"
#include "level.h"
#include "main.h"
#include "pad.h"
#include "standin.h"

struct Plane {
    short nx, ny, nz, unused;
    int distance;
};
struct Node {
    unsigned int w;
    short negative, positive;
};
struct Room {
    char before[12];
    short root;
    char between[14];
    short box[6];
};

#define COUNT_ONE(...) +1
enum {
    PLANE_COUNT = 0 STANDIN_PLANES(COUNT_ONE),
    NODE_COUNT = 0 STANDIN_NODES(COUNT_ONE),
    ROOM_COUNT = 0 STANDIN_ROOMS(COUNT_ONE),
};

static unsigned int header[16];
static struct Plane planes[PLANE_COUNT];
static struct Node nodes[NODE_COUNT];
static struct Room rooms[ROOM_COUNT];

static int menu_open;
static unsigned int last_buttons;

void level_start(int* player) {
    int i = 0;
#define SET_PLANE(a, b, c, d)        \
    planes[i].nx = a;                \
    planes[i].ny = b;                \
    planes[i].nz = c;                \
    planes[i].distance = (d) * 4096; \
    i++;
    STANDIN_PLANES(SET_PLANE)
    i = 0;
#define SET_NODE(kind, value, negative_child, positive_child) \
    nodes[i].w = STANDIN_NODE_WORD(kind, value);              \
    nodes[i].negative = negative_child;                       \
    nodes[i].positive = positive_child;                       \
    i++;
    STANDIN_NODES(SET_NODE)
    i = 0;
#define SET_ROOM(root_node, x0, y0, z0, x1, y1, z1) \
    rooms[i].root = root_node;                      \
    rooms[i].box[0] = x0;                           \
    rooms[i].box[1] = y0;                           \
    rooms[i].box[2] = z0;                           \
    rooms[i].box[3] = x1;                           \
    rooms[i].box[4] = y1;                           \
    rooms[i].box[5] = z1;                           \
    i++;
    STANDIN_ROOMS(SET_ROOM)
    header[16 / 4] = (unsigned int)planes;
    header[20 / 4] = (unsigned int)nodes;
    header[32 / 4] = (unsigned int)rooms;
    header[40 / 4] = STANDIN_LEVEL_ID0;
    header[44 / 4] = STANDIN_LEVEL_ID1;
    header[48 / 4] = (unsigned int)ROOM_COUNT << 16;
    header[52 / 4] = STANDIN_LEVEL_ID3;
    header[56 / 4] = STANDIN_LEVEL_ID4;
    header[60 / 4] = STANDIN_LEVEL_ID5;
    W32(level) = (int)header;
    player[48 / 4] = STANDIN_START_X * 4096;
    player[52 / 4] = STANDIN_START_Y * 4096;
    player[56 / 4] = STANDIN_START_Z * 4096;
    printf("level 0: player %d %d %d\n", STANDIN_START_X, STANDIN_START_Y, STANDIN_START_Z);
}

static int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int level_frame(int* player, int frame) {
    struct PadState pad;
    pad_read(&pad, 0);
    unsigned int b = pad.id ? pad.buttons : 0;
    unsigned int pressed = b & ~last_buttons;
    last_buttons = b;
    if (pressed & PAD_START) {
        menu_open = !menu_open;
        printf("level %d: menu %s\n", frame, menu_open ? "open" : "closed");
    }
    if (menu_open) {
        W32(menu_state) = 1;
        return 0;
    }
    int x = player[48 / 4] / 4096, y = player[52 / 4] / 4096, z = player[56 / 4] / 4096;
    int ox = x, oy = y, oz = z;
    if (b & PAD_RIGHT)
        x += STANDIN_STEP;
    if (b & PAD_LEFT)
        x -= STANDIN_STEP;
    if (b & PAD_DOWN)
        z += STANDIN_STEP;
    if (b & PAD_UP)
        z -= STANDIN_STEP;
    x = clamp(x, 20, 2980);
    z = clamp(z, 20, 980);
    /* The loft's ladder: only under it. */
    int under_loft = x >= 200 && x <= 800 && z >= 200 && z <= 800;
    if ((b & PAD_L1) && under_loft)
        y -= STANDIN_STEP;
    if (b & PAD_L2)
        y += STANDIN_STEP;
    y = clamp(y, -1000, 0);
    player[48 / 4] = x * 4096;
    player[52 / 4] = y * 4096;
    player[56 / 4] = z * 4096;
    if (x != ox || y != oy || z != oz)
        printf("level %d: player %d %d %d\n", frame, x, y, z);
    return 1;
}
