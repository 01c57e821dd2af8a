#pragma once
#include <cstdint>

#include "core/cpu.h"

// The guest's console: characters gather into a line that is logged on
// channel "guest" when a newline arrives.
void console_putchar(uint8_t c);
void console_flush();
// puts: at most 511 characters, then the line is flushed.
void console_puts(uint32_t address);
// A0 0x3F: returns the number of characters produced (at most 1,023).
uint32_t console_printf(CpuState* cpu);
