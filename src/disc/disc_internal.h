#pragma once
// For the disc module and its tests only.
#include "disc/disc.h"

int disc_track_is_audio(int track);
