#include "app/budget.h"
#include "app/budget_internal.h"

#include "app/log.h"
#include "core/interp.h"
#include "game/overrides.h"

// A frame slower than this counts against the budget.
constexpr uint64_t SLOW_FRAME_NS = 14000000;

void budget_reset(uint32_t cost) {
    interp_cost = cost;
    InstructionBudget& b = instruction_budget;
    b.ceiling = cost;
    b.floor = 4;
    b.peak = 0;
    b.raises = 0;
    b.slow_frames = b.fast_frames = 0;
}

uint32_t budget_floor() {
    return instruction_budget.floor;
}

void budget_note_frame(uint64_t elapsed_ns) {
    InstructionBudget& budget = instruction_budget;
    if (elapsed_ns > SLOW_FRAME_NS && interp_cost < budget.ceiling) {
        budget.fast_frames = 0;
        if (++budget.slow_frames < 30)
            return;
        budget.slow_frames = 0;
        interp_cost++;
        budget.floor = interp_cost;
        log_message(LOG_DEBUG, "cpu", "budget: %u instructions per refresh", BUDGET_BASE / budget.floor);
        log_message(LOG_INFO, "cpu", "host too slow for more budget: %u instructions per refresh at most",
                    BUDGET_BASE / budget.floor);
        return;
    }
    budget.slow_frames = 0;
    if (budget.floor > 4 && ++budget.fast_frames >= 1800) {
        budget.fast_frames = 0;
        budget.floor--;
    }
}
