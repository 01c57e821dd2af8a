#pragma once
#include <cstdint>

#include "core/cpu.h"

// The BIOS kernel's events: opened by the guest, delivered by devices and
// the card file layer, some after a delay.

constexpr uint32_t EVENT_CARD_BIOS = 0xF4000001;  // card operations done
constexpr uint32_t EVENT_CARD_HW = 0xF0000011;    // raw card sector done
constexpr uint32_t EVENT_SPEC_ERROR = 0x8000;      // spec of a card operation that failed
constexpr int64_t WAIT_EVENT_LIMIT = 338688000;

void deliver_event(uint32_t cls, uint32_t spec);
// No event is deferred longer than a video frame (the card calls wait far
// less); a loaded state is held to it too.
constexpr int64_t DEFER_LONGEST = 566107;
void defer_event(uint32_t cls, uint32_t spec, int64_t delay);
// Scheduler slot 12: delivers the deferred events that are due.
void bios_deferred_handler(int64_t due, int64_t late);

// B0 functions served here; each reads its arguments from a0..a3 and sets v0.
void bios_open_event(CpuState* cpu);
void bios_close_event(CpuState* cpu);
void bios_wait_event(CpuState* cpu);
void bios_test_event(CpuState* cpu);
void bios_enable_event(CpuState* cpu);
void bios_disable_event(CpuState* cpu);
void bios_undeliver_event(CpuState* cpu);
