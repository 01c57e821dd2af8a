#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/machine.h"

namespace {

using StateFixture = MachineFixture;

TEST_F(StateFixture, SectionsRoundTripWithTheirSizes) {
    for (int i = 0; i < 32; i++)
        cpu->gpr[i] = 0x1000u + (uint32_t)i;
    cpu->cycles = 0x123456789ALL;
    cpu->gte_ctrl[31] = 0xABCD;
    // Due a little after the clock, as a running machine arms its slots.
    sched_at(2, 0x123456789ALL + 777);
    irq_raise(3);
    bus_write32(0x1F801074, 0x7F);
    interp_instructions = 0xFEEDBEEFULL;
    bios.chains[2] = 0x80020000;
    bios.random_seed = 99;
    bios.deferred[15].due = -5;
    strcpy(bios.search_pattern, "BASLUS*");
    bios.program_stack = 0x801FFF00;

    struct Section {
        const char* tag;
        void (*fn)(StateStream&);
        size_t size;
    } sections[] = {
        {"CPU ", [](StateStream& s) { cpu_state_section(s, cpu_current); }, 677},
        {"INTP", interp_state_section, 8},
        {"BIOS", bios_state_section, 1392},
    };
    StateStream save = state_stream_for_save(64);
    for (const Section& sec : sections) {
        size_t before = save.length;
        state_section(save, sec.tag);
        sec.fn(save);
        EXPECT_EQ(save.length - before, 4 + sec.size) << sec.tag;
    }
    ASSERT_FALSE(save.failed);

    CpuState expected = *cpu;
    BiosState expected_bios = bios;
    memset(cpu, 0, sizeof *cpu);
    sched_reset();
    irq_clear();
    interp_instructions = 0;
    memset(&bios, 0, sizeof bios);

    StateStream load = state_stream_for_load(save.data, save.length);
    for (const Section& sec : sections) {
        state_section(load, sec.tag);
        sec.fn(load);
    }
    EXPECT_FALSE(load.failed);
    EXPECT_EQ(load.position, save.length);
    EXPECT_EQ(memcmp(cpu, &expected, sizeof expected), 0);
    EXPECT_EQ(memcmp(&bios, &expected_bios, sizeof bios), 0);
    EXPECT_TRUE(sched_pending(2));
    EXPECT_EQ(sched_time(2), 0x123456789ALL + 777);
    EXPECT_EQ(irq_stat(), 0x8u);
    EXPECT_EQ(irq_mask(), 0x7Fu);
    EXPECT_EQ(interp_instructions, 0xFEEDBEEFULL);
    state_stream_free(save);
}

TEST(StateStream, WrongTagsAndShortDataFail) {
    StateStream save = state_stream_for_save(1);
    state_section(save, "CPU ");
    uint32_t v = 7;
    state_value(save, v);
    ASSERT_FALSE(save.failed);

    StateStream wrong = state_stream_for_load(save.data, save.length);
    ::testing::internal::CaptureStderr();
    state_section(wrong, "MEM ");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[W state] expected section MEM , found CPU \n");
    EXPECT_TRUE(wrong.failed);

    StateStream shorter = state_stream_for_load(save.data, save.length - 1);
    state_section(shorter, "CPU ");
    uint32_t got = 0;
    state_value(shorter, got);
    EXPECT_TRUE(shorter.failed);
    state_value(shorter, got);  // nothing more happens once failed
    EXPECT_EQ(shorter.position, 4u);
    state_stream_free(save);
}

// A part added to the end of a section: saved behind its tag; read when the
// tag is there; left alone, with nothing consumed and no failure, when the
// file predates it (the next section's tag follows, or the data ends).
TEST(StateStream, OptionalPartsOfOlderFiles) {
    StateStream save = state_stream_for_save(1);
    uint32_t part = 0xC0FFEE;
    ASSERT_TRUE(state_optional_part(save, "CLUT"));
    state_value(save, part);
    state_section(save, "CD  ");
    ASSERT_FALSE(save.failed);
    EXPECT_EQ(save.length, 12u);

    StateStream now = state_stream_for_load(save.data, save.length);
    uint32_t got = 0;
    EXPECT_TRUE(state_optional_part(now, "CLUT"));
    state_value(now, got);
    EXPECT_EQ(got, 0xC0FFEEu);
    state_section(now, "CD  ");
    EXPECT_FALSE(now.failed);

    StateStream older = state_stream_for_load(save.data + 8, 4);  // only "CD  " follows
    EXPECT_FALSE(state_optional_part(older, "CLUT"));
    EXPECT_EQ(older.position, 0u);
    state_section(older, "CD  ");
    EXPECT_FALSE(older.failed);

    StateStream ended = state_stream_for_load(save.data, 2);
    EXPECT_FALSE(state_optional_part(ended, "CLUT"));
    EXPECT_FALSE(ended.failed);
    EXPECT_EQ(ended.position, 0u);
    state_stream_free(save);
}

TEST(StateStream, ArraysGrowAndRefuseAbsurdCounts) {
    uint32_t count = 3, capacity = 3;
    uint16_t* values = static_cast<uint16_t*>(malloc(3 * sizeof(uint16_t)));
    values[0] = 1, values[1] = 2, values[2] = 3;
    StateStream save = state_stream_for_save(8);
    state_array(save, reinterpret_cast<void**>(&values), &count, &capacity, sizeof(uint16_t), 3);
    EXPECT_EQ(save.length, 8u + 6u);

    uint32_t n = 0, cap = 0;
    uint16_t* loaded = nullptr;
    StateStream load = state_stream_for_load(save.data, save.length);
    state_array(load, reinterpret_cast<void**>(&loaded), &n, &cap, sizeof(uint16_t), 3);
    ASSERT_FALSE(load.failed);
    ASSERT_EQ(n, 3u);
    EXPECT_GE(cap, 3u);
    EXPECT_EQ(loaded[2], 3);

    // Three elements where the owner never keeps more than two: refused
    // before anything is allocated for them.
    uint32_t small_n = 0, small_cap = 0;
    uint16_t* small = nullptr;
    StateStream over = state_stream_for_load(save.data, save.length);
    state_array(over, reinterpret_cast<void**>(&small), &small_n, &small_cap, sizeof(uint16_t), 2);
    EXPECT_TRUE(over.failed);
    EXPECT_EQ(small, nullptr);
    EXPECT_EQ(small_n, 0u);

    uint64_t huge = 0x4000000 / 2 + 1;
    memcpy(save.data, &huge, 8);
    StateStream bad = state_stream_for_load(save.data, save.length);
    state_array(bad, reinterpret_cast<void**>(&loaded), &n, &cap, sizeof(uint16_t), UINT32_MAX);
    EXPECT_TRUE(bad.failed);
    free(values);
    free(loaded);
    state_stream_free(save);
}

}  // namespace
