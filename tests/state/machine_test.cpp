#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus_internal.h"
#include "core/sched_internal.h"
#include "devices/dma.h"
#include "devices/dma_internal.h"
#include "support/machine.h"

namespace {

using MachineParts = MachineFixture;

// The console's reset order, then what only this program keeps; each part
// with the register window, DMA channels and timed events power-on must
// have attached.
TEST_F(MachineParts, EveryWindowChannelAndEventIsAttached) {
    struct Event {
        int slot;
        const char* name;
    };
    struct Expected {
        const char* tag;
        int window;
        std::vector<int> channels;
        std::vector<Event> events;
    } expected[] = {
        {"CPU ", BUS_NONE, {}, {}},
        {"MEM ", BUS_NONE, {}, {}},
        {"BIOS", BUS_NONE, {}, {{12, "bios events"}}},
        {"INTP", BUS_NONE, {}, {}},
        {"DMA ", BUS_DMA, {}, {{8, "dma completion"}}},
        {"TIMR", BUS_TIMERS, {}, {{2, "timer 0"}, {3, "timer 1"}, {4, "timer 2"}}},
        {"GPU ", BUS_GPU, {2}, {}},
        {"CD  ", BUS_CDROM, {3}, {{5, "cd interrupt"}, {6, "cd sector"}}},
        {"SPU ", BUS_SPU, {4}, {{7, "spu frames"}}},
        {"MDEC", BUS_MDEC, {0, 1}, {}},
        {"SIO ", BUS_SIO, {}, {{9, "pad acknowledge"}}},
        {"WIDE", BUS_NONE, {}, {}},
        {"HOST", BUS_NONE, {}, {}},
    };
    ASSERT_EQ(machine_part_count, (int)std::size(expected));
    bool window_seen[BUS_DEVICE_COUNT] = {}, channel_seen[DMA_CHANNELS] = {}, slot_seen[SCHED_SLOTS] = {};
    for (int i = 0; i < machine_part_count; i++) {
        const MachinePart& part = machine_parts[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(std::string(part.tag, 4), e.tag);
        EXPECT_NE(part.state, nullptr);
        EXPECT_EQ(part.window, e.window);
        if (e.window != BUS_NONE) {
            BusDevice attached = bus_attached((BusDeviceId)e.window);
            EXPECT_TRUE(attached.read && attached.read == part.bus.read);
            EXPECT_TRUE(attached.write && attached.write == part.bus.write);
            window_seen[e.window] = true;
        }
        std::vector<int> channels;
        for (int c : {part.dma_channel, part.second_channel})
            if (c >= 0)
                channels.push_back(c);
        EXPECT_EQ(channels, e.channels);
        for (int c : channels) {
            DmaDevice attached = dma_attached(c);
            EXPECT_TRUE(attached.to_device && attached.to_device == part.dma.to_device) << "channel " << c;
            EXPECT_EQ(attached.from_device, part.dma.from_device) << "channel " << c;
            EXPECT_EQ(attached.list, part.dma.list) << "channel " << c;
            channel_seen[c] = true;
        }
        size_t n = 0;
        for (const MachineEvent& event : part.events) {
            if (event.slot < 0)
                continue;
            ASSERT_LT(n, e.events.size());
            EXPECT_EQ(event.slot, e.events[n].slot);
            EXPECT_STREQ(event.name, e.events[n].name);
            EXPECT_NE(sched_handler(event.slot), nullptr) << event.name;
            EXPECT_STREQ(sched_slot_name(event.slot), e.events[n].name);
            EXPECT_FALSE(slot_seen[event.slot]) << event.name;
            slot_seen[event.slot] = true;
            n++;
        }
        EXPECT_EQ(n, e.events.size());
    }
    for (int id = 0; id < BUS_DEVICE_COUNT; id++)
        EXPECT_TRUE(window_seen[id]) << "bus device " << id << " belongs to no part";
    // Channel 5 (the expansion port) has nothing behind it; channel 6 clears
    // ordering tables inside the controller.
    for (int c = 0; c < DMA_CHANNELS; c++)
        if (!channel_seen[c]) {
            DmaDevice attached = dma_attached(c);
            EXPECT_TRUE(!attached.to_device && !attached.from_device && !attached.list) << "channel " << c;
        }
    // The frame is the host's event; without a host the slot has no name.
    EXPECT_EQ(sched_handler(0), nullptr);
    EXPECT_STREQ(sched_slot_name(1), "slot 1");
}


// The whole machine saves every part's section in the table's order and
// "END " last, and loads back into a machine powered on again so that
// saving it anew gives the same bytes.
TEST_F(MachineParts, StateRoundTripsThroughEverySection) {
    for (int i = 0; i < 32; i++)
        cpu->gpr[i] = 0x2000u + (uint32_t)i;
    cpu->cycles = 123456789;
    bus_write32(0x80012340, 0xCAFEF00D);
    bus_write32(0x1F800010, 0x5EEDF00D);            // scratchpad
    bus_write16(0x1F801108, 0x1234);                // timer 0 target
    bus_write16(0x1F801D80, 0x3FFF);                // SPU main volume left
    bus_write32(0x1F8010F0, 0x07654321);            // DMA priorities
    sched_at(SLOT_CD_SECTOR, cpu->cycles + 4321);
    std::vector<uint8_t> saved = machine_snapshot();

    // Walk the tags: each part's section where the table puts it, read by
    // the part's own routine, then the end marker and nothing after it.
    StateStream walk = state_stream_for_load(saved.data(), saved.size());
    for (int i = 0; i < machine_part_count; i++) {
        ASSERT_LE(walk.position + 4, saved.size());
        EXPECT_EQ(std::string((const char*)saved.data() + walk.position, 4), machine_parts[i].tag);
        state_section(walk, machine_parts[i].tag);
        machine_parts[i].state(walk);
        ASSERT_FALSE(walk.failed) << machine_parts[i].tag;
    }
    ASSERT_EQ(walk.position + 4, saved.size());
    EXPECT_EQ(std::string((const char*)saved.data() + walk.position, 4), "END ");

    machine_power_on(cpu);
    bus_write32(0x80012340, 0);
    EXPECT_FALSE(sched_pending(SLOT_CD_SECTOR));

    StateStream load = state_stream_for_load(saved.data(), saved.size());
    machine_state(load);
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(load.position, saved.size());
    EXPECT_EQ(cpu->gpr[7], 0x2007u);
    EXPECT_EQ(cpu->cycles, 123456789);
    EXPECT_EQ(bus_read32(0x80012340), 0xCAFEF00Du);
    EXPECT_EQ(bus_read32(0x1F800010), 0x5EEDF00Du);
    EXPECT_EQ(bus_read16(0x1F801108), 0x1234u);
    EXPECT_EQ(bus_read32(0x1F8010F0), 0x07654321u);
    EXPECT_TRUE(sched_pending(SLOT_CD_SECTOR));
    EXPECT_EQ(sched_time(SLOT_CD_SECTOR), 123456789 + 4321);
    EXPECT_EQ(machine_snapshot(), saved);
}

}  // namespace
