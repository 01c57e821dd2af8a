#pragma once
// For the map module and its tests only.
#include "game/map.h"

// The leaf of the room's tree that holds the point: -2 is solid, any other
// negative value empty space; -2 too when the walk does not end within 2000
// nodes. *steps (when given) counts the nodes walked.
int room_locate(const MapLevel& level, int room, float x, float y, float z, int* steps = nullptr);
