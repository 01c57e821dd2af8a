#pragma once
#include <cstddef>

// Writes a whole file so that it is never left half-written: the bytes go
// to "<path>.tmp" first, which then takes the final name. Creates the
// folder when it is missing. False when any step fails (the old file, if
// any, is then untouched and the temporary file removed).
bool file_write_atomic(const char* path, const void* data, size_t size);
