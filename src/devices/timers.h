#pragma once
#include <cstdint>

#include "state/state.h"

// The three root counters, computed from the CPU's cycle count when read;
// the scheduler is used only for their interrupts.
void timers_reset();
uint32_t timer_read(uint32_t address, int width);
void timer_write(uint32_t address, uint32_t value, int width);
void timers_state_section(StateStream& s);
