/*
 * Checks the event scheduler and the interrupt registers by moving the cycle counter by hand.
 * Tests arm slots, set cpu->cycles past their due times and call cpu_check_events, which runs the
 * handlers. Handlers capture nothing, so they log through the shared order vector, which a test
 * must clear before using it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/machine.h"

namespace {

std::vector<std::string> order;

void record(const char* name, int64_t due, int64_t late) {
    order.push_back(std::string(name) + "@" + std::to_string(due) + "+" + std::to_string(late));
}

// The scheduler alone, without the slots the machine's devices arm at power-on.
struct SchedFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        // Must follow the base SetUp, which arms the device slots; a leftover one could change
        // next_event.
        sched_reset();
    }
};

TEST_F(SchedFixture, DueSlotsRunInTimeThenSlotOrder) {
    order.clear();
    sched_set_handler(2, [](int64_t d, int64_t l) { record("t0", d, l); });
    sched_set_handler(5, [](int64_t d, int64_t l) { record("cd", d, l); });
    sched_set_handler(8, [](int64_t d, int64_t l) {
        record("dma", d, l);
        sched_at(3, 10);  // already past: runs in this same pass
    });
    sched_set_handler(3, [](int64_t d, int64_t l) { record("t1", d, l); });
    sched_at(5, 100);
    sched_at(2, 100);
    sched_at(8, 50);
    sched_at(9, 120);  // no handler: simply disarmed when due
    EXPECT_EQ(cpu->next_event, 50);
    cpu->cycles = 120;
    cpu_check_events(cpu);
    // Lateness is 120 minus the due time. Slot 3, armed mid-pass for 10, precedes those due at
    // 100, where slot 2 beats slot 5 despite being armed later.
    EXPECT_EQ(order, (std::vector<std::string>{"dma@50+70", "t1@10+110", "t0@100+20", "cd@100+20"}));
    EXPECT_FALSE(sched_pending(9));
    EXPECT_EQ(cpu->next_event, SCHED_NEVER);
}

TEST_F(SchedFixture, CancelledSlotNeverRuns) {
    order.clear();
    sched_set_handler(6, [](int64_t d, int64_t l) { record("sector", d, l); });
    sched_at(6, 200);
    sched_at(7, 300);
    sched_cancel(6);
    EXPECT_EQ(cpu->next_event, 200);  // left as it was
    cpu->cycles = 250;
    // Nothing is due at 250, but the check moves the stale 200 on to 300.
    cpu_check_events(cpu);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(cpu->next_event, 300);
    EXPECT_EQ(sched_next_time(), 300);
    sched_in(6, 5);
    EXPECT_EQ(sched_time(6), 255);
}

TEST_F(SchedFixture, InterruptRegisters) {
    irq_raise(IRQ_CDROM);
    irq_raise(IRQ_TIMER2 + 32);  // modulo 32
    EXPECT_EQ(irq_stat(), 0x44u);
    EXPECT_EQ(cpu->next_event, cpu->cycles);
    bus_write32(0x1F801070, 0xFFFFFFFF);
    EXPECT_EQ(bus_read32(0x1F801070), 0x44u);
    // Writes are ANDed into the status, so zero bits acknowledge: 0x44 & ~0x4 leaves 0x40.
    bus_write32(0x1F801070, ~0x4u);
    EXPECT_EQ(bus_read32(0x1F801070), 0x40u);
    bus_write32(0x1F801070, 0);
    EXPECT_EQ(irq_stat(), 0u);
    bus_write32(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(bus_read32(0x1F801074), 0x7FFu);
    bus_write8(0x1F801074, 0x1FF);
    EXPECT_EQ(bus_read16(0x1F801074), 0xFFu);
    EXPECT_EQ(bus_read16(0x1F801072), 0u);
    EXPECT_EQ(bus_read16(0x1F801076), 0u);
    // A byte write acknowledges lines 8 to 10 as well: the byte is zero-extended.
    irq_raise(9);
    irq_raise(1);
    bus_write8(0x1F801070, 0xFF);
    EXPECT_EQ(irq_stat(), 0x2u);
}

}  // namespace
