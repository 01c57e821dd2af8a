#include <gtest/gtest.h>

#include "devices/timers.h"
#include "support/machine.h"

namespace {

struct TimerFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        timers_reset();
        cpu->cycles = 10000;
    }
    uint32_t count(int n) { return bus_read16(0x1F801100 + 0x10 * (uint32_t)n); }
    uint32_t mode(int n) { return bus_read32(0x1F801104 + 0x10 * (uint32_t)n); }
    void set(int n, uint32_t reg, uint32_t v) { bus_write32(0x1F801100 + 0x10 * (uint32_t)n + reg, v); }
    // Runs the machine's clock forward to the given cycle, with events.
    void advance_to(int64_t c) {
        while (cpu->cycles < c) {
            int64_t step = std::min<int64_t>(c, sched_next_time());
            cpu->cycles = step > cpu->cycles ? step : c;
            cpu_check_events(cpu);
        }
    }
};

TEST_F(TimerFixture, CountsFromTheirClocks) {
    struct Case {
        int counter;
        uint32_t mode;
        int64_t cycles;
        uint32_t expected;
    } cases[] = {
        {0, 0x000, 1234, 1234}, {0, 0x100, 5, 2}, {0, 0x100, 13, 5}, {1, 0x100, 2146 * 3 + 2145, 3},
        {2, 0x200, 8 * 7 + 7, 7}, {2, 0x100, 100, 100}, {1, 0x000, 0x10005, 5},
    };
    // Ticks count from cycle 0, so the mode is written at cycle 0.
    for (const Case& c : cases) {
        cpu->cycles = 0;
        set(c.counter, 4, c.mode);
        EXPECT_EQ(count(c.counter), 0u);
        cpu->cycles = c.cycles;
        EXPECT_EQ(count(c.counter), c.expected) << c.counter << " mode " << std::hex << c.mode;
    }
    set(0, 4, 0);
    set(0, 0, 0x1234);
    EXPECT_EQ(count(0), 0x1234u);
}

TEST_F(TimerFixture, TargetResetAndEvents) {
    bus_write32(0x1F801074, 0x70);
    set(0, 8, 100);
    set(0, 4, 0x58);  // reset at target, interrupt at target, repeat
    EXPECT_EQ(sched_time(SLOT_TIMER0), 10000 + 100 + 1);
    cpu->cycles = 10000 + 100;
    EXPECT_EQ(count(0), 100u);
    cpu->cycles = 10000 + 101;
    EXPECT_EQ(count(0), 0u);
    cpu_check_events(cpu);
    EXPECT_EQ(irq_stat(), 1u << IRQ_TIMER0);
    EXPECT_EQ(sched_time(SLOT_TIMER0), 10000 + 202);  // every 101 ticks
    uint32_t m = mode(0);
    EXPECT_EQ(m & 0xC00, 0x800u);  // reached target, interrupt requested (bit 10 clear)
    EXPECT_EQ(mode(0) & 0x800, 0u);  // cleared by the read
    set(0, 4, 0x58);
    EXPECT_EQ(mode(0) & 0x400, 0x400u);
}

TEST_F(TimerFixture, OneShotAndWraps) {
    set(1, 4, 0x10);  // target interrupt, one shot; target 0 is no target: the wrap is next
    EXPECT_EQ(sched_time(SLOT_TIMER1), 10000 + 0x10000 + 1);
    set(1, 8, 50);
    EXPECT_EQ(sched_time(SLOT_TIMER1), 10000 + 50 + 1);
    advance_to(10000 + 0x10000 * 3);
    EXPECT_EQ(irq_stat(), 1u << IRQ_TIMER1);
    EXPECT_FALSE(sched_pending(SLOT_TIMER1));  // one shot: once
    irq_raise(0);
    bus_write32(0x1F801070, 0);
    set(1, 4, 0x10);  // a mode write arms it again
    EXPECT_TRUE(sched_pending(SLOT_TIMER1));

    // Bit 3 with target 0 wraps at 0x10000; bit 5 fires at each wrap.
    set(2, 8, 0);
    set(2, 4, 0x68);
    EXPECT_EQ(sched_time(SLOT_TIMER2), cpu->cycles + 0x10000 + 1);
    int64_t start = cpu->cycles;
    advance_to(start + 0x10000 * 2 + 1);
    EXPECT_EQ(sched_time(SLOT_TIMER2), start + 0x10000 * 3 + 1);
    // Counter 2 synchronised in mode 0 raises nothing, but still counts.
    set(2, 4, 0x71);
    EXPECT_FALSE(sched_pending(SLOT_TIMER2));
    cpu->cycles += 10;
    EXPECT_EQ(count(2), 10u);
}

TEST_F(TimerFixture, SectionRoundTrip) {
    set(1, 8, 77);
    set(1, 4, 0x158);
    StateStream save = state_stream_for_save(16);
    timers_state_section(save);
    EXPECT_EQ(save.length, 72u);
    timers_reset();
    StateStream load = state_stream_for_load(save.data, save.length);
    timers_state_section(load);
    EXPECT_EQ(bus_read32(0x1F801118), 77u);
    EXPECT_EQ(mode(1), 0x558u);
    state_stream_free(save);
}

}  // namespace
