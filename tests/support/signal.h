#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Measures of captured sound at 44100 frames a second.

// Samples [from, to) of x, cut to its length.
std::vector<double> part(const std::vector<double>& x, size_t from, size_t to);
double rms(const std::vector<double>& x);
// Frequency from upward zero crossings, each placed between its two
// samples by linear interpolation.
double frequency(const std::vector<double>& x);
// Power of x at a frequency (one bin of a Fourier transform).
double power_at(const std::vector<double>& x, double hz);

// A WAV file as the capture writes it: checks the header (as test
// expectations) and returns the frames, left and right.
struct Wav {
    std::vector<double> left, right;
};
Wav read_wav(const std::string& path);
