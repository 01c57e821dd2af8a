#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/verify.h"
#include "core/verify_internal.h"
#include "game/region.h"
#include "support/machine.h"
#include "support/mips.h"
#include "support/process.h"

namespace {

using namespace mips;

struct Call {
    uint32_t address;
    int depth;
    uint32_t ra;
    uint32_t stack0;
};
std::vector<Call> calls;
uint32_t load_new_ra;  // non-zero: the handler pretends a state load

void handler(CpuState* cpu, int depth) {
    calls.push_back({cpu->pc, depth, cpu->gpr[31], override_stack[0]});
    cpu->gpr[2] = 0x600D;
    if (load_new_ra) {
        cpu->gpr[31] = load_new_ra;
        interp_load_generation++;
    }
}

const NativeOverride table[] = {
    {"MORVEK.BIN", 0x800A49E8, handler},   // in the address table
    {"QRUS_417.28", 0x80012000, handler},  // boot executable only
};

struct DispatchFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        calls.clear();
        load_new_ra = 0;
        dispatch_set_overrides(table, 2);
    }
    void activate(const char* name) {
        ::testing::internal::CaptureStderr();
        activate_module(module_for_executable(name));
        ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(DispatchFixture, ModulesByFileName) {
    EXPECT_STREQ(module_for_executable("morvek.bin")->name, "MORVEK.BIN");
    EXPECT_STREQ(module_for_executable("QRUS_417.28")->name, "QRUS_417.28");
    EXPECT_EQ(module_for_executable("QRES_552.61"), nullptr);
    EXPECT_EQ(module_for_executable("OTHER.EXE"), nullptr);
    region = 1;
    EXPECT_STREQ(module_for_executable("qres_552.61")->name, "QRUS_417.28");
    ::testing::internal::CaptureStderr();
    activate_module(module_for_executable("MORVEK.BIN"));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[I cpu  ] active module: MORVEK.BIN (interpreted from the disc)\n"), std::string::npos);
}

TEST_F(DispatchFixture, OverridesFollowTheReleaseAndTheActiveModule) {
    struct Case {
        int region;
        const char* module;
        uint32_t address;
        bool found;
    } cases[] = {
        {0, "MORVEK.BIN", 0x800A49E8, true},
        {0, "MORVEK.BIN", 0xA00A49E8, true},  // KSEG1 mirror
        {0, "MORVEK.BIN", 0x000A49E8, true},  // KUSEG
        {0, "MORVEK.BIN", 0x802A49E8, false}, // a RAM mirror is not the function
        {0, "MORVEK.BIN", 0x80012000, false}, // another module's override
        {0, "QRUS_417.28", 0x80012000, true},
        {1, "MORVEK.BIN", 0x800A4B9C, true},  // translated
        {1, "MORVEK.BIN", 0x800A49E8, false},
    };
    for (const Case& c : cases) {
        region = c.region;
        activate(c.module);
        EXPECT_EQ(find_override(c.address) != nullptr, c.found) << c.module << " " << std::hex << c.address;
    }
}

TEST_F(DispatchFixture, InterpreterServesOverridesOnTakenTransfers) {
    activate("MORVEK.BIN");
    const uint32_t code_at = 0x80010000;
    code(code_at, {jal(0x800A49E8), addiu(t0, zero, 5), addiu(t1, zero, 6)});
    interpret(cpu, code_at, code_at + 12);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].depth, 1);
    EXPECT_EQ(calls[0].ra, code_at + 8);
    EXPECT_EQ(calls[0].stack0, 0x800A49E8u);
    EXPECT_EQ(cpu->gpr[t0], 5u);  // the delay slot ran first
    EXPECT_EQ(cpu->gpr[t1], 6u);  // and execution went on after the call
    EXPECT_EQ(cpu->gpr[v0], 0x600Du);
    EXPECT_EQ(override_depth, 0);

    // A plain jump continues at ra; a state load inside the handler at the loaded ra.
    code(0x80011000, {addiu(t5, zero, 1)});  // run only if the loaded ra were ignored
    code(0x80011100, {nop()});
    code(code_at, {j(0x800A49E8), nop()});
    cpu->gpr[ra] = 0x80011000;
    interpret(cpu, code_at, 0x80011000);
    load_new_ra = 0x80011100;
    cpu->gpr[ra] = 0x80011000;
    interpret(cpu, code_at, 0x80011100);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(cpu->gpr[t5], 0u);
}

TEST_F(DispatchFixture, GuestCallAndBiosVectorMirrors) {
    activate("MORVEK.BIN");
    cpu->gpr[ra] = 0x12345678;
    guest_call(cpu, 0x800A49E8);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ra, 0xFFFFFFF0u);
    EXPECT_EQ(cpu->gpr[ra], 0x12345678u);
    // A guest function run by guest_call returns to 0xFFFFFFF0.
    code(0x80010000, {addiu(v1, zero, 3), jr(ra), nop()});
    guest_call(cpu, 0x80010000);
    EXPECT_EQ(cpu->gpr[v1], 3u);
    EXPECT_EQ(cpu->gpr[ra], 0x12345678u);
    // 0x800000B0 is the B0 vector like 0xB0.
    cpu->gpr[t1] = 0x5F;
    ::testing::internal::CaptureStderr();
    guest_call(cpu, 0x800000B0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unimplemented B0:5F"), std::string::npos);
}

// Recompiled mode with the system's empty tables: every call and resume
// falls back to the interpreter with a warning.
TEST_F(DispatchFixture, RecompiledModeFallsBackToTheInterpreter) {
    dispatch_interpreted = false;
    activate("MORVEK.BIN");
    code(0x80010000, {addiu(v1, zero, 4), jr(ra), nop()});
    cpu->gpr[ra] = 0x1111;
    ::testing::internal::CaptureStderr();
    guest_call(cpu, 0x80010000);
    std::string log = ::testing::internal::GetCapturedStderr();
    dispatch_interpreted = true;
    EXPECT_EQ(log, "[W cpu  ] call to unknown address 80010000 (ra=FFFFFFF0), interpreting\n");
    EXPECT_EQ(cpu->gpr[v1], 4u);
    EXPECT_TRUE(calls.empty());  // overrides belong to interpreted mode
}

// The comparison mode runs a function both ways and reports what differs.
void native_version(CpuState* cpu) {
    cpu->gpr[3] = 5;  // the guest code computes 4
    bus_write8(0x80040001, 0x99);
}

TEST_F(DispatchFixture, VerifyComparesInterpreterAndNativeRuns) {
    code(0x80010000, {addiu(v1, zero, 4), jr(ra), nop()});
    uint32_t address = 0x80010000;
    verify_configure(&address, 1, 2);
    cpu->gpr[ra] = 0x80010008;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(verify_call(cpu, 0x80010000, native_version), 1);
    EXPECT_EQ(verify_call(cpu, 0x80010000, native_version), 1);
    EXPECT_EQ(verify_call(cpu, 0x80010000, native_version), 0);  // past the limit
    EXPECT_EQ(verify_call(cpu, 0x80010004, native_version), 0);  // not listed
    std::string log = ::testing::internal::GetCapturedStderr();
    verify_configure(nullptr, 0, 8);
    EXPECT_NE(log.find("[W verify] 80010000: v1 interp=00000004 recomp=00000005\n"
                       "[W verify] 80010000: RAM[040001] interp=00 recomp=99\n"
                       "[E verify] 80010000 (?) call #1: 2 differences (1 memory bytes)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(?) call #2: 1 differences (0 memory bytes)"), std::string::npos);  // the first native write stands
    EXPECT_EQ(cpu->gpr[3], 5u);  // the native results stand
}

void no_op(CpuState*, int) {}

TEST(DispatchDeathTest, TooManyOverrides) {
    static NativeOverride many[MAX_OVERRIDES + 1];
    for (NativeOverride& o : many)
        o = {"MORVEK.BIN", 0x80010000, no_op};
    dispatch_set_overrides(many, MAX_OVERRIDES + 1);
    EXPECT_EXIT(activate_module(module_for_executable("MORVEK.BIN")), ::testing::ExitedWithCode(1),
                "FATAL: too many native overrides");
    dispatch_set_overrides(nullptr, 0);
}

}  // namespace
