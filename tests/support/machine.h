#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/log_internal.h"
#include "bios/bios.h"
#include "bios/boot.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/sched.h"
#include "disc/disc.h"
#include "disc/iso.h"
#include "game/modules.h"
#include "game/release.h"
#include "state/machine.h"
#include "state/state.h"

// Every state section of the machine as it is now, in a quick save's order.
inline std::vector<uint8_t> machine_snapshot() {
    StateStream s = state_stream_for_save(1 << 20);
    machine_state(s);
    EXPECT_FALSE(s.failed);
    std::vector<uint8_t> bytes(s.data, s.data + s.length);
    state_stream_free(s);
    return bytes;
}

// Where a section's contents begin in the machine data (after its tag).
inline size_t machine_section_at(const char* tag) {
    StateStream s = state_stream_for_save(1 << 20);
    size_t found = 0;
    for (int i = 0; i < machine_part_count; i++) {
        state_section(s, machine_parts[i].tag);
        if (memcmp(machine_parts[i].tag, tag, 4) == 0)
            found = s.length;
        machine_parts[i].state(s);
    }
    state_stream_free(s);
    EXPECT_NE(found, 0u) << tag;
    return found;
}

// A freshly reset machine, as start-up leaves it, without a frame handler.
struct MachineFixture : ::testing::Test {
    CpuState* cpu = nullptr;

    void SetUp() override {
        // One process may run every case (the cross build does): each case's
        // lines start below the log's per-line cap.
        log_reset_limits();
        region = 0;
        dispatch_interpreted = true;
        dispatch_set_overrides(nullptr, 0);
        cpu = cpu_create();
        machine_power_on(cpu);
        interp_cost = 16;
        cpu->next_event = INT64_MAX;
    }

    void TearDown() override {
        disc_close();
        dispatch_set_overrides(nullptr, 0);
        region = 0;
    }

    void code(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            bus_write32(address, w);
            address += 4;
        }
    }

    uint32_t word(uint32_t address) { return bus_read32(address); }

    // Opens a disc image for the loader, quietly.
    void open_disc(const std::string& cue) {
        ::testing::internal::CaptureStderr();
        bool ok = disc_open(cue.c_str());
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << cue;
    }
};
