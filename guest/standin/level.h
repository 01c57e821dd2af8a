/* The stand-in's level, in the records the port's map reads: four rooms of
   our own on a floor at y 0 (y grows downwards, world units):

       z
       0 +---------+---------+---------+
         |    :    |        /|         |
         | A  :  C | B     / | D       |
         |    :    |      /  |         |
    1000 +---------+-----+---+---------+
         0   500  1000  1500 2000     3000  x

   A (x 0..1000) is split into two empty cells at x 500; B beside it has
   its far corner cut off by the diagonal plane x + z = 2500; C is a loft
   above A (x and z 200..800, y -2000..-1000) with a slab over y -1900,
   reached by climbing; D beyond B is open only for z below 500, and the
   player never goes there. Shared by the guest, which builds the tables,
   and the tests, which work out the walls by hand. */
#ifndef STANDIN_LEVEL_H
#define STANDIN_LEVEL_H

/* ROOM(root node, min x, min y, min z, max x, max y, max z) */
#define STANDIN_ROOMS(ROOM)                    \
    ROOM(0, 0, -1000, 0, 1000, 0, 1000)        \
    ROOM(1, 1000, -1000, 0, 2000, 0, 1000)     \
    ROOM(2, 200, -2000, 200, 800, -1000, 800)  \
    ROOM(3, 2000, -1000, 0, 3000, 0, 1000)

/* NODE(kind, d or plane, child below 0, child from 0 on): kinds 0 x + d,
   1 y + d, 2 z + d (d in world units), 3 the plane given. Children -1
   empty, -2 solid. */
#define STANDIN_NODES(NODE)  \
    NODE(0, -500, -1, -1)    \
    NODE(3, 0, -1, -2)       \
    NODE(1, 1900, -2, -1)    \
    NODE(2, -500, -1, -2)

/* PLANE(nx, ny, nz, distance): 4096 = 1.0; distance in world units. */
#define STANDIN_PLANES(PLANE) PLANE(4096, 0, 4096, -2500)

/* The node word of a kind and its d (world units) or plane index. */
#define STANDIN_NODE_WORD(kind, value) \
    ((kind) == 3 ? (unsigned int)(value) << 2 | 3u : (unsigned int)((value) * 4096 * 4) | (unsigned int)(kind))

/* The six words that tell the level apart (header +40 to +60); the room
   count shares the word at +48. */
#define STANDIN_LEVEL_ID0 0x4C564C31u
#define STANDIN_LEVEL_ID1 0x00000007u
#define STANDIN_LEVEL_ID3 0x12345678u
#define STANDIN_LEVEL_ID4 0x0000BEEFu
#define STANDIN_LEVEL_ID5 0x00000000u

/* Where the player starts, and how far one frame of the d-pad or of L1
   (climb) and L2 (down) takes it; climbing only under the loft. */
#define STANDIN_START_X 300
#define STANDIN_START_Y 0
#define STANDIN_START_Z 500
#define STANDIN_STEP 16

#endif
