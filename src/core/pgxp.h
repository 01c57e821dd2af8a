#pragma once
#include <cstdint>

// Precision geometry: the precise vertex kept beside each RAM word. Until
// the tracker is built, nothing is known and every lookup answers false.
extern bool pgxp_active;
bool pgxp_lookup(uint32_t address, uint32_t word, float* x, float* y, float* w);
