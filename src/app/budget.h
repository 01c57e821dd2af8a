#pragma once
#include <cstdint>

// The instruction budget (instruction_budget, shared with the game-frame
// override): the override lowers the cost below the ceiling when the game
// has time to spare, never below the floor; the floor rises when the host
// cannot keep up with that.

// Instruction cost (sixteenths of a cycle) and its ceiling for the budget.
void budget_reset(uint32_t cost);
// Told how long the host took for the last frame; gives back budget the
// host cannot afford, and takes it again after long fast stretches.
void budget_note_frame(uint64_t elapsed_ns);
