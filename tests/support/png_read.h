#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A PNG file as 8-bit RGB rows; empty (and 0 x 0) when it cannot be read.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * (size_t)width + (size_t)x) * 3]; }
};

Picture read_png(const std::string& path);
