#pragma once
#include <cstddef>
#include <cstdio>

// Reads one line into buffer (without its line end), keeping at most size-1
// characters; the rest of a longer line is skipped, so hostile files cost
// time but never memory. False at the end of the file.
bool text_read_line(FILE* f, char* buffer, size_t size);

// ASCII comparisons without regard to case (names on discs and in files).
bool text_iequal(const char* a, const char* b);
bool text_iequal_n(const char* a, const char* b, size_t n);
