#include "support/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/process.h"

namespace {

uint32_t le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

}  // namespace

Wav read_wav(const std::string& path) {
    Wav w;
    std::string b = read_file(path);
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44)
        return w;
    uint32_t data = (uint32_t)(b.size() - 44);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(b, 4), data + 36);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le32(b, 20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 176400u);
    EXPECT_EQ(le32(b, 32), 4u | 16u << 16);  // 4 bytes a frame, 16 bits
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(le32(b, 40), data);
    EXPECT_EQ(data % 4, 0u);
    for (size_t at = 44; at + 4 <= b.size(); at += 4) {
        w.left.push_back((int16_t)(uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8));
        w.right.push_back((int16_t)(uint16_t)((uint8_t)b[at + 2] | (uint8_t)b[at + 3] << 8));
    }
    return w;
}

std::vector<double> part(const std::vector<double>& x, size_t from, size_t to) {
    return std::vector<double>(x.begin() + (long)std::min(from, x.size()), x.begin() + (long)std::min(to, x.size()));
}

double rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / (double)x.size());
}

double frequency(const std::vector<double>& x) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); i++) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            double at = (double)(i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            crossings++;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * 44100.0 / (last - first);
}

double power_at(const std::vector<double>& x, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); i++) {
        re += x[i] * std::cos(2 * M_PI * hz * (double)i / 44100);
        im += x[i] * std::sin(2 * M_PI * hz * (double)i / 44100);
    }
    return (re * re + im * im) / ((double)x.size() * (double)x.size());
}
