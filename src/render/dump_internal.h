#pragma once
// For the dump module and its tests only.
#include "render/dump.h"

// Counts of this run, and lower caps for tests (0 restores the defaults).
int texture_dump_files_written();
uint64_t texture_dump_bytes_written();
void texture_dump_set_caps(int files, uint64_t bytes);
