#include "game/overrides.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/log.h"
#include "core/sched.h"
#include "game/region.h"
#include "game/region_internal.h"
#include "support/machine.h"
#include "support/mips.h"

namespace {

using namespace mips;

// The override table, the release address table and the replaced functions
// as the game's documentation lists them, typed in here independently.
struct Entry {
    const char* module;
    uint32_t address;
};
const Entry documented_overrides[20] = {
    {"MORVEK.BIN", 0x80082C4C}, {"MORVEK.BIN", 0x80082AD4}, {"MORVEK.BIN", 0x80030E68},
    {"MORVEK.BIN", 0x800A81BC}, {"MORVEK.BIN", 0x8005E8E8}, {"MORVEK.BIN", 0x80020350},
    {"MORVEK.BIN", 0x800625CC}, {"MORVEK.BIN", 0x800524F0}, {"MORVEK.BIN", 0x80050730},
    {"MORVEK.BIN", 0x80080FE4}, {"MORVEK.BIN", 0x8004DEA8}, {"MORVEK.BIN", 0x800519D0},
    {"MORVEK.BIN", 0x8005ECBC}, {"MORVEK.BIN", 0x80032530}, {"MORVEK.BIN", 0x8001EEC0},
    {"MORVEK.BIN", 0x80033A9C}, {"MORVEK.BIN", 0x800343FC}, {"MORVEK.BIN", 0x80034A50},
    {"MORVEK.BIN", 0x80020848}, {"QRUS_417.28", 0x800163D4},
};

// Read column pair by column pair, as printed.
const uint32_t documented_regions[45][2] = {
    {0x800163D4, 0x800175E0}, {0x8001EEC0, 0x8001EF0C}, {0x8001F6C8, 0x800216AC}, {0x8001FC40, 0x8001FC8C},
    {0x8001FC6C, 0x8001FCB8}, {0x80020350, 0x8002039C}, {0x80020848, 0x80020894}, {0x80030E68, 0x80030FF0},
    {0x80032530, 0x800326B8}, {0x80033A9C, 0x80033C24}, {0x800343FC, 0x80034584}, {0x80034A50, 0x80034BD8},
    {0x8004DEA8, 0x8004DFF8},
    {0x80050730, 0x8005089C}, {0x800519D0, 0x80051B3C}, {0x800524F0, 0x8005265C}, {0x8005E8E8, 0x8005EA54},
    {0x8005ECBC, 0x8005EE28}, {0x800625CC, 0x80062738}, {0x800698A8, 0x80069A14}, {0x80080FE4, 0x80081150},
    {0x80082AD4, 0x80082C40}, {0x80082C4C, 0x80082DB8}, {0x80096BBC, 0x80096DCC}, {0x80096BCA, 0x80096DDA},
    {0x8009D240, 0x8009D3F0}, {0x800A4704, 0x800A48B8}, {0x800A4758, 0x800A490C},
    {0x800A476E, 0x800A4922}, {0x800A48C4, 0x800A4A78}, {0x800A49E8, 0x800A4B9C}, {0x800A49F0, 0x800A4BA4},
    {0x800A4A14, 0x800A4BC8}, {0x800A7A44, 0x800A7BF8}, {0x800A7B10, 0x800A7CC4}, {0x800A81BC, 0x800A8370},
    {0x800A86A4, 0x800A8858}, {0x800A86A8, 0x800A885C}, {0x800A8758, 0x800A890C}, {0x800BDAF0, 0x800BDCA4},
    {0x800BDBE0, 0x800BDD94}, {0x800BDBE4, 0x800BDD98}, {0x800BDBF8, 0x800BDDAC}, {0x800BDC20, 0x800BDDD4},
    {0x800BDC28, 0x800BDDDC},
};

struct Trampoline {
    uint32_t address;
    void (*call)(CpuState*);
};
const Trampoline documented_trampolines[18] = {
    {0x80082AD4, call_replaced_80082ad4}, {0x80030E68, call_replaced_80030e68}, {0x800A81BC, call_replaced_800a81bc},
    {0x8005E8E8, call_replaced_8005e8e8}, {0x80020350, call_replaced_80020350}, {0x800625CC, call_replaced_800625cc},
    {0x800524F0, call_replaced_800524f0}, {0x80050730, call_replaced_80050730}, {0x80080FE4, call_replaced_80080fe4},
    {0x8004DEA8, call_replaced_8004dea8}, {0x800519D0, call_replaced_800519d0}, {0x8005ECBC, call_replaced_8005ecbc},
    {0x80032530, call_replaced_80032530}, {0x8001EEC0, call_replaced_8001eec0}, {0x80033A9C, call_replaced_80033a9c},
    {0x800343FC, call_replaced_800343fc}, {0x80034A50, call_replaced_80034a50}, {0x80020848, call_replaced_80020848},
};

TEST(GameOverrides, TableMatchesTheDocumentedOne) {
    for (int i = 0; i < GAME_OVERRIDE_COUNT; i++) {
        EXPECT_STREQ(game_overrides[i].module, documented_overrides[i].module) << "entry " << i;
        EXPECT_EQ(game_overrides[i].address, documented_overrides[i].address) << "entry " << i;
        EXPECT_NE(game_overrides[i].handler, nullptr) << "entry " << i;
    }
}

struct GameOverrideMachine : MachineFixture {
    void TearDown() override {
        region_reset();
        MachineFixture::TearDown();
    }
};

TEST_F(GameOverrideMachine, EveryDocumentedAddressTranslates) {
    region = 1;
    ::testing::internal::CaptureStderr();
    for (const auto& pair : documented_regions) {
        EXPECT_EQ(region_address(pair[0]), pair[1]) << std::hex << pair[0];
        // Every override address is one of them.
    }
    for (const Entry& e : documented_overrides) {
        bool listed = false;
        for (const auto& pair : documented_regions)
            listed = listed || pair[0] == e.address;
        EXPECT_TRUE(listed) << std::hex << e.address;
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("no European address"), std::string::npos) << log;
}

// Each trampoline runs the replaced function of the running release: on
// the European release, a function at the translated address that
// returns its own number.
TEST_F(GameOverrideMachine, TrampolinesRunTheTranslatedFunction) {
    region = 1;
    for (int i = 0; i < 18; i++) {
        uint32_t eu = 0;
        for (const auto& pair : documented_regions)
            if (pair[0] == documented_trampolines[i].address)
                eu = pair[1];
        ASSERT_NE(eu, 0u) << std::hex << documented_trampolines[i].address;
        code(eu, {jr(ra), addiu(v0, zero, 100 + i)});
        code(0x80010000, {nop()});
        cpu->gpr[v0] = 0;
        cpu->gpr[ra] = 0x80010000;
        documented_trampolines[i].call(cpu);
        EXPECT_EQ(cpu->gpr[v0], 100u + i) << std::hex << documented_trampolines[i].address;
        code(eu, {0, 0});
    }
}

// Every game address the handlers name is one of the release table's (so it
// translates), written as its symbol; offsets are added after translation.
TEST(GameOverrides, HandlersNameOnlyAddressesOfTheReleaseTable) {
#if defined(_WIN32) || !defined(SOURCE_DIR)
    GTEST_SKIP() << "reads the source tree of the native build";
#else
    std::ifstream in(std::string(SOURCE_DIR) + "/src/game/overrides.cpp");
    ASSERT_TRUE(in) << "source not found";
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    std::set<uint32_t> known;
    for (const auto& pair : documented_regions)
        known.insert(pair[0]);
    std::regex literal("0x(800[0-9A-Fa-f]{5})");
    int seen = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), literal); it != std::sregex_iterator(); ++it) {
        uint32_t address = (uint32_t)std::stoul((*it)[1].str(), nullptr, 16);
        EXPECT_TRUE(known.count(address)) << "0x" << std::hex << address << " is not in the release table";
        seen++;
    }
    EXPECT_GT(seen, 20);
#endif
}

// The damage rule worked by hand: percent = all x group.
TEST(GameOverrides, DamageScaling) {
    struct Case {
        int32_t t;
        int64_t v;
        int32_t expected;
    } cases[] = {
        {7, 10000, 7},          // all 100 x group 100: untouched
        {7, 50 * 200, 7},       // all 50, skrills 200
        {3, 10 * 100, 1},       // 0.3 rounds to 0 but a hit stays a hit
        {3, 0, 0},              // 0 %: no damage
        {7, 50 * 100, 4},       // 3.5 rounds half up
        {9, 50 * 100, 5},       // 4.5
        {10, 150 * 100, 15},
        {0, 50 * 100, 0},       // nothing to scale
        {-5, 50 * 100, -5},
        {100000, 200 * 200, 32767},  // 400000 capped
        {32767, 100 * 100, 32767},
        {2147483647, 1, 32767},
        {1, 1, 1},              // 0.0001 still 1
        {5000, 1, 1},           // p = 5000: (5000 + 5000) / 10000
        {4999, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(damage_scale(c.t, c.v), c.expected) << c.t << " at " << c.v;
}

TEST(GameOverrides, EnemyGroups) {
    struct Case {
        int type, group;
    } cases[] = {
        {21, 0}, {22, 0}, {19, 1}, {20, 2}, {24, 3}, {25, 3}, {23, 4}, {9, 5}, {17, 5}, {35, 5},
        {39, 5}, {33, 6}, {18, -1}, {26, -1}, {32, -1}, {34, -1}, {8, -2}, {40, -2}, {0, -2}, {-1, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(damage_group_of(c.type), c.group) << "type " << c.type;
}

TEST(GameOverrides, StickShaping) {
    float x, y;
    stick_shape(0x80, 0x80, 0.1f, 1.0f, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    stick_shape(255, 128, 0.1f, 1.0f, &x, &y);  // full right: magnitude 1, untouched
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    stick_shape(0, 128, 0.1f, 1.0f, &x, &y);  // -128 / 127 clamps to -1
    EXPECT_FLOAT_EQ(x, -1.0f);
    stick_shape(128 + 8, 128, 0.1f, 1.0f, &x, &y);  // 8 / 127 = 0.063 inside the dead zone
    EXPECT_EQ(x, 0.0f);
    // Half way: f = 63.5 / 127 = 0.5 -> (0.5 - 0.1) / 0.9 = 0.4444; squared 0.1975.
    stick_shape(128 + 63, 128, 0.1f, 2.0f, &x, &y);
    float f = 63.0f / 127.0f;
    EXPECT_NEAR(x, ((f - 0.1f) / 0.9f) * ((f - 0.1f) / 0.9f), 1e-6);
    // Diagonal: the direction is kept, the magnitude shaped.
    stick_shape(128 + 40, 128 - 40, 0.0f, 1.0f, &x, &y);
    EXPECT_NEAR(x, 40.0f / 127.0f, 1e-6);
    EXPECT_NEAR(y, -40.0f / 127.0f, 1e-6);
}

// A guest function at an override address that calls itself through the
// override: the nesting ends the run with a message instead of the host
// stack.
void calls_itself(CpuState* cpu, int) {
    call_replaced_80030e68(cpu);
}

void run_self_entering_function() {
    region = 0;
    dispatch_interpreted = true;
    CpuState* cpu = cpu_create();
    machine_power_on(cpu);
    static const NativeOverride self[] = {{"MORVEK.BIN", 0x80030E68, calls_itself}};
    dispatch_set_overrides(self, 1);
    activate_module(module_for_executable("MORVEK.BIN"));
    // The function jumps to its own start: every pass enters the override again.
    uint32_t f = 0x80030E68;
    bus_write32(f, j(f));
    bus_write32(f + 4, nop());
    cpu->next_event = INT64_MAX;
    cpu->gpr[31] = 0x80010000;
    guest_call(cpu, f);
}

TEST(GameOverridesDeathTest, NestingIsCapped) {
    EXPECT_EXIT(run_self_entering_function(), ::testing::ExitedWithCode(1), "native overrides nested 48 deep");
}

// The frame wait moves guest time from event to event and returns at the
// deadline when the counter never comes; with a stale next event time it
// still moves on.
TEST_F(GameOverrideMachine, VsyncWaitTimesOutAtTheDeadline) {
    overrides_install();
    activate_module(module_for_executable("MORVEK.BIN"));
    bus_write32(0x8009D240, 5);
    cpu->gpr[a0] = 6;
    cpu->gpr[ra] = 0x80010000;
    cpu->cycles = 1000;
    cpu->next_event = 0;  // stale: nothing is scheduled
    ::testing::internal::CaptureStderr();
    guest_call(cpu, 0x80082C4C);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cpu->cycles, 1000 + 16934400);
    EXPECT_NE(log.find("[W vsync] wait for 6 timed out (counter 5)"), std::string::npos) << log;
    // Reached at once: no time passes.
    cpu->gpr[a0] = 5;
    guest_call(cpu, 0x80082C4C);
    EXPECT_EQ(cpu->cycles, 1000 + 16934400);
    dispatch_set_overrides(nullptr, 0);
}

// The instruction budget, called the way the game frame calls it. Worked
// by hand: a frame of one refresh (564480 cycles at cost 16 = 564480
// instructions) gives the peak 564480, the target 705600, the cost
// 9031680 / 705600 = 12 at once; light frames raise it by one only after
// 60 of them; a heavy frame lowers it at once, never below the floor.
struct BudgetMachine : GameOverrideMachine {
    OverrideHandler handler = nullptr;
    void SetUp() override {
        GameOverrideMachine::SetUp();
        overrides_install();
        ::testing::internal::CaptureStderr();
        activate_module(module_for_executable("MORVEK.BIN"));
        ::testing::internal::GetCapturedStderr();
        handler = find_override(0x80030E68);
        code(0x80030E68, {jr(ra), nop()});
        instruction_budget = {16, 4, 0, -1, 0, 0, 0};
        interp_cost = 16;
        cpu->cycles = 1000;
    }
    void TearDown() override {
        dispatch_set_overrides(nullptr, 0);
        interp_cost = 16;
        GameOverrideMachine::TearDown();
    }
    void frame(int64_t cycles, uint32_t from = 0x8001FC6C) {
        cpu->cycles += cycles;
        cpu->gpr[ra] = from;
        handler(cpu, 1);
    }
};

TEST_F(BudgetMachine, LowersAtOnceAndRaisesAfterSixtyFrames) {
    ASSERT_NE(handler, nullptr);
    frame(0);  // the first frame only starts the clock
    EXPECT_EQ(interp_cost, 16u);
    int saved = log_verbosity;
    log_verbosity = LOG_DEBUG;
    ::testing::internal::CaptureStderr();
    frame(564480);
    std::string log = ::testing::internal::GetCapturedStderr();
    log_verbosity = saved;
    EXPECT_EQ(interp_cost, 12u);
    EXPECT_NE(log.find("[D cpu  ] budget: 752640 instructions per refresh"), std::string::npos) << log;
    for (int i = 0; i < 59; i++)
        frame(100000);
    EXPECT_EQ(interp_cost, 12u);
    frame(100000);
    EXPECT_EQ(interp_cost, 13u);
    frame(100000);
    EXPECT_EQ(interp_cost, 13u);
    // 1000000 cycles at cost 13: 1230769 instructions, target 1538461,
    // cost 5; but not below the floor.
    instruction_budget.floor = 8;
    frame(1000000);
    EXPECT_EQ(interp_cost, 8u);
    instruction_budget.floor = 4;
    frame(1000000);  // 2000000 instructions: target 2500000, cost 3, floor 4
    EXPECT_EQ(interp_cost, 4u);
}

TEST_F(BudgetMachine, OnlyTheGameFramesCallCounts) {
    frame(0);
    frame(564480, 0x80010000);  // another caller: the clock starts again
    EXPECT_EQ(instruction_budget.last, -1);
    frame(0);
    EXPECT_EQ(interp_cost, 16u);
    frame(5000000);  // longer than eight refreshes: a pause, not a frame
    EXPECT_EQ(interp_cost, 16u);
    instruction_budget.ceiling = 32;  // a slow emulated CPU is left alone
    frame(564480);
    frame(564480);
    EXPECT_EQ(interp_cost, 16u);
}

}  // namespace
