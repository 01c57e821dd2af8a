#include <gtest/gtest.h>

#include <string>

#include "core/idle.h"
#include "core/idle_internal.h"
#include "support/machine.h"

namespace {

// What the idle_loop program leaves: its results block, the clock and the
// instruction count, and the iterations skipped at each case's loop.
constexpr int CASES = 5;
struct Outcome {
    uint32_t results[CASES * 4];
    int64_t cycles;
    uint64_t instructions;
    uint64_t skipped[CASES];
};

struct IdleFixture : MachineFixture {
    void TearDown() override {
        idle_skip = true;
        MachineFixture::TearDown();
    }

    Outcome run(bool skip) {
        SetUp();
        idle_reset();
        idle_skip = skip;
        interp_instructions = 0;
        open_disc(std::string(GUEST_DIR) + "/idle_loop.cue");
        ::testing::internal::CaptureStderr();
        boot(cpu, "QRUS_417.28");
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("QRUS_417.28 returned to BIOS"), std::string::npos) << log;
        disc_close();
        Outcome r = {};
        for (int i = 0; i < CASES * 4; i++)
            r.results[i] = word(0x80100000 + 4 * (uint32_t)i);
        r.cycles = cpu->cycles;
        r.instructions = interp_instructions;
        for (int c = 0; c < CASES; c++)
            r.skipped[c] = idle_skipped_at(r.results[c * 4 + 2]);
        return r;
    }
};

TEST_F(IdleFixture, SkippingPollLoopsLeavesWhatSpinningLeaves) {
    Outcome spun = run(false);
    Outcome skipped = run(true);
    const char* what[4] = {"counter", "count", "branch", "end mark"};
    for (int i = 0; i < CASES * 4; i++)
        EXPECT_EQ(skipped.results[i], spun.results[i]) << "case " << i / 4 << ": " << what[i % 4];
    EXPECT_EQ(skipped.cycles, spun.cycles);
    EXPECT_EQ(skipped.instructions, spun.instructions);
    for (int c = 0; c < CASES; c++) {
        EXPECT_EQ(spun.skipped[c], 0u) << "case " << c;
        EXPECT_EQ(spun.results[c * 4 + 3], 0xD0Eu) << "case " << c;
    }

    // Waiting 20,000 cycles at 7 instructions an iteration: nearly all of
    // them skipped, the countdown still counting each one.
    EXPECT_GT(skipped.skipped[0], 2500u);
    EXPECT_LT(spun.results[0], 10000000u - 2800u);
    EXPECT_GT(spun.results[0], 10000000u - 2900u);
    // Giving up: the count ends at its limit with the interrupt still far off.
    EXPECT_GT(skipped.skipped[1], 400u);
    EXPECT_EQ(spun.results[4], 0u);
    EXPECT_LT(spun.results[5], 4000u);
    EXPECT_GT(skipped.skipped[2], 1900u);
    EXPECT_EQ(spun.results[8], 2000u);
    EXPECT_LT(spun.results[9], 13000u);
    // The storing loop and the clock-reading loop ran every iteration.
    EXPECT_EQ(skipped.skipped[3], 0u);
    EXPECT_EQ(skipped.skipped[4], 0u);
    EXPECT_GE(spun.results[4 * 4 + 1], 15000u);
    EXPECT_LT(spun.results[4 * 4 + 1], 15100u);
}

}  // namespace
