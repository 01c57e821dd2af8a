/*
 * Checks frame timing and the interp_cost budget by passing made-up times straight to their
 * functions, so the results don't depend on the real clock. The budget tests share global state,
 * so each starts from budget_reset.
 */
#include <gtest/gtest.h>

#include "app/budget_internal.h"
#include "app/frame.h"
#include "core/interp.h"

namespace {

constexpr uint64_t MS = 1000000;
constexpr uint64_t PERIOD = 16717562;

TEST(Pacing, SleepsToAbsoluteDeadlines) {
    struct Case {
        const char* what;
        uint64_t deadline, now;
        bool fast;
        // The new deadline, then the sleep, which is that deadline minus now, or 0 once it has
        // passed: "early" gives 1000 ms + PERIOD - 990 ms = 10 ms + PERIOD.
        PaceStep expected;
    } cases[] = {
        {"first frame", 0, 1000 * MS, false, {1000 * MS + PERIOD, PERIOD}},
        {"early", 1000 * MS, 990 * MS, false, {1000 * MS + PERIOD, 10 * MS + PERIOD}},
        {"50 ms late is made up later", 1000 * MS, 1050 * MS + PERIOD, false, {1000 * MS + PERIOD, 0}},
        {"150 ms late gives up", 1000 * MS, 1150 * MS + PERIOD, false, {1150 * MS + PERIOD, 0}},
        {"fast forward", 1000 * MS, 990 * MS, true, {990 * MS, 0}},
    };
    for (const Case& c : cases) {
        PaceStep s = pace_step(c.deadline, c.now, PERIOD, c.fast);
        EXPECT_EQ(s.deadline, c.expected.deadline) << c.what;
        EXPECT_EQ(s.sleep_ns, c.expected.sleep_ns) << c.what;
    }
}

TEST(Budget, ThirtySlowFramesGiveBackOneStep) {
    budget_reset(10);
    interp_cost = 6;  // the frame-wait override has raised the budget
    for (int i = 0; i < 29; i++)
        budget_note_frame(15 * MS);
    EXPECT_EQ(interp_cost, 6u);
    // The 30th slow frame: it moves the cost from 6 to 7 and takes the floor up with it.
    budget_note_frame(15 * MS);
    EXPECT_EQ(interp_cost, 7u);
    EXPECT_EQ(budget_floor(), 7u);
    // A fast frame in between starts the count again.
    for (int i = 0; i < 29; i++)
        budget_note_frame(15 * MS);
    budget_note_frame(5 * MS);
    budget_note_frame(15 * MS);
    EXPECT_EQ(interp_cost, 7u);
}

TEST(Budget, LongFastStretchLowersTheFloor) {
    budget_reset(10);
    interp_cost = 6;
    for (int i = 0; i < 30; i++)
        budget_note_frame(15 * MS);
    ASSERT_EQ(budget_floor(), 7u);
    // One frame short of the 1800 fast ones that lower the floor by a step.
    for (int i = 0; i < 1799; i++)
        budget_note_frame(5 * MS);
    EXPECT_EQ(budget_floor(), 7u);
    budget_note_frame(5 * MS);
    EXPECT_EQ(budget_floor(), 6u);
}

TEST(Budget, SlowFramesAtTheCeilingChangeNothing) {
    budget_reset(10);
    for (int i = 0; i < 100; i++)
        budget_note_frame(50 * MS);
    // The cost already stands at the 10 given to budget_reset, so slow frames have no step to give
    // back.
    EXPECT_EQ(interp_cost, 10u);
    EXPECT_EQ(budget_floor(), 4u);
}

TEST(Screenshots, NamesCarryTheFrame) {
    char name[32];
    screenshot_name(name, sizeof name, false, 42);
    EXPECT_STREQ(name, "shot_00042.png");
    // Five digits are a minimum width, so a longer number is kept whole.
    screenshot_name(name, sizeof name, true, 123456);
    EXPECT_STREQ(name, "vram_123456.png");
}

}  // namespace
