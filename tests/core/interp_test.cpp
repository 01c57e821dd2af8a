#include <gtest/gtest.h>

#include <string>

#include "support/machine.h"
#include "support/mips.h"
#include "support/process.h"

namespace {

using namespace mips;
using InterpFixture = MachineFixture;

constexpr uint32_t CODE = 0x80010000;

TEST_F(InterpFixture, CyclesAreChargedEverySixtyFourInstructions) {
    for (uint32_t i = 0; i < 6400; i++)
        bus_write32(CODE + 4 * i, nop());
    struct Case {
        uint32_t cost;
        int64_t cycles;
    } cases[] = {{16, 6400}, {10, 4000}, {32, 12800}};
    for (const Case& c : cases) {
        interp_cost = c.cost;
        interp_instructions = 0;
        cpu->cycles = 0;
        interpret(cpu, CODE, CODE + 6400 * 4);
        EXPECT_EQ(cpu->cycles, c.cycles) << c.cost;
        EXPECT_EQ(interp_instructions, 6400u);
    }
    // 63 instructions charge nothing yet.
    interp_instructions = 0;
    cpu->cycles = 0;
    interpret(cpu, CODE, CODE + 63 * 4);
    EXPECT_EQ(cpu->cycles, 0);
}

TEST_F(InterpFixture, BiosVectorRunsDelaySlotThenServiceAndReturnsPastTheCall) {
    code(CODE, {
                   addiu(t1, zero, 0x40),  // an A0 function not served
                   jal(0xA0),
                   addiu(a0, zero, 0x77),  // delay slot, seen by the service
                   addiu(t2, zero, 1),
               });
    cpu->gpr[v0] = 0x1234;
    ::testing::internal::CaptureStderr();
    interpret(cpu, CODE, CODE + 16);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[W bios ] unimplemented A0:40 (a0=00000077 a1=00000000) ra=8001000C\n");
    EXPECT_EQ(cpu->gpr[v0], 0u);
    EXPECT_EQ(cpu->gpr[ra], CODE + 12);
    EXPECT_EQ(cpu->gpr[t2], 1u);

    // A tail jump (J) into the BIOS returns to the caller's caller.
    code(CODE, {addiu(t1, zero, 0x5E), j(0xB0), nop(), addiu(t3, zero, 9)});
    code(0x80020000, {nop()});
    cpu->gpr[ra] = 0x80020000;
    ::testing::internal::CaptureStderr();
    interpret(cpu, CODE, 0x80020000);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unimplemented B0:5E"), std::string::npos);
    EXPECT_EQ(cpu->gpr[t3], 0u);
}

// The delay slot of a jump into the BIOS runs on its own; r0 must still
// read 0 there after a load has landed.
TEST_F(InterpFixture, BiosDelaySlotAfterALoadReadsZeroInR0) {
    code(0x80040000, {0x1234});
    code(CODE, {
                   lui(t3, 0x8004),
                   lw(a1, 0, t3),
                   addiu(t2, zero, 0xA0),  // the load lands here
                   jr(t2),
                   addiu(t1, zero, 0x40),  // delay slot: an A0 function not served
                   nop(),
               });
    cpu->gpr[ra] = CODE + 20;
    ::testing::internal::CaptureStderr();
    interpret(cpu, CODE, CODE + 20);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[W bios ] unimplemented A0:40 (a0=00000000 a1=00001234) ra=80010014\n");
}

// Chain handler at 0x80030000: marks RAM, records SR and CAUSE as it sees
// them, acknowledges every line, clobbers t2.
void install_chain_handler(MachineFixture& m) {
    m.code(0x80030000, {
                           lui(t2, 0x8004),
                           addiu(t3, zero, 0x1234),
                           sw(t3, 0, t2),
                           0x400B6000,  // mfc0 t3, sr
                           0x400C6800,  // mfc0 t4, cause
                           sw(t3, 4, t2),
                           sw(t4, 8, t2),
                           lui(t2, 0x1F80),
                           sw(zero, 0x1070, t2),
                           jr(ra),
                           nop(),
                       });
    m.code(0x80020000, {0, 0, 0x80030000});  // node: next, second handler, first handler
    bios.chains[0] = 0x80020000;
}

TEST_F(InterpFixture, InterruptBetweenBranchAndDelaySlot) {
    install_chain_handler(*this);
    code(CODE, {
                   beq(zero, zero, 2),
                   addiu(t0, zero, 1),  // delay slot: the 64th instruction
                   addiu(t0, zero, 2),
                   addiu(t1, zero, 3),  // branch target
               });
    bus_write32(0x1F801074, 1);
    irq_raise(IRQ_VBLANK);
    interp_instructions = 62;
    cpu->next_event = 0;
    cpu->gpr[t2] = 0xAAAA;
    interpret(cpu, CODE, CODE + 16);
    EXPECT_EQ(word(0x80040000), 0x1234u);       // the handler ran
    EXPECT_EQ(word(0x80040004), 0x40000404u);   // SR's interrupt stack pushed
    EXPECT_EQ(word(0x80040008), 0x400u);        // CAUSE: interrupt, line pending
    EXPECT_EQ(cpu->cop0[COP0_EPC], CODE + 4);  // taken at the delay slot
    EXPECT_EQ(cpu->gpr[t0], 1u);                // the delay slot ran afterwards
    EXPECT_EQ(cpu->gpr[t1], 3u);                // then the target
    EXPECT_EQ(cpu->gpr[t2], 0xAAAAu);           // registers restored
    EXPECT_EQ(cpu->cop0[COP0_SR], 0x40000401u);
    EXPECT_EQ(cpu->cop0[COP0_CAUSE] & 0x400, 0u);
    EXPECT_EQ(irq_stat(), 0u);
    EXPECT_EQ(interp_irq_depth, 0);
}

TEST_F(InterpFixture, PendingInterruptWaitsForTheStatusRegister) {
    install_chain_handler(*this);
    bus_write32(0x1F801074, 1);
    irq_raise(IRQ_VBLANK);
    cpu->cop0[COP0_SR] = 0x40000400;  // interrupts disabled
    cpu->cycles = 100;
    cpu_check_events(cpu);
    EXPECT_EQ(word(0x80040000), 0u);
    EXPECT_EQ(irq_stat(), 1u);
    // CAUSE bit 10 shows the pending line through MFC0.
    code(CODE, {0x40026800 /* mfc0 v0, cause */, nop(), addiu(a0, zero, 2), syscall(), nop()});
    interpret(cpu, CODE, CODE + 8);
    EXPECT_EQ(cpu->gpr[v0] & 0x400, 0x400u);
    // SYSCALL 2 enables interrupts and forces a check.
    interp_instructions = 0;
    interpret(cpu, CODE + 8, CODE + 20);
    EXPECT_EQ(cpu->next_event, cpu->cycles);
    cpu_check_events(cpu);
    EXPECT_EQ(word(0x80040000), 0x1234u);
}

// An override whose handler leaves the interrupt through ReturnFromException.
void unwinding_handler(CpuState* cpu, int) {
    cpu->gpr[5] = 0xDEAD;
    ReturnFromException();
}
const NativeOverride unwinding[] = {{"MORVEK.BIN", 0x80050000, unwinding_handler}};

TEST_F(InterpFixture, ReturnFromExceptionUnwindsToTheInterruptEntry) {
    dispatch_set_overrides(unwinding, 1);
    ::testing::internal::CaptureStderr();
    activate_module(module_for_executable("MORVEK.BIN"));
    ::testing::internal::GetCapturedStderr();
    install_chain_handler(*this);
    code(0x80020000, {0x80020010, 0, 0x80050000});  // first node: the override; then the marking handler
    code(0x80020010, {0, 0, 0x80030000});
    bus_write32(0x1F801074, 1);
    irq_raise(IRQ_VBLANK);
    cpu->gpr[5] = 0x5555;
    cpu->pc = 0x80012340;
    take_interrupt(cpu);
    EXPECT_EQ(cpu->gpr[5], 0x5555u);         // restored
    EXPECT_EQ(cpu->pc, 0x80012340u);
    EXPECT_EQ(word(0x80040000), 0u);         // the rest of the chain was abandoned
    EXPECT_EQ(interp_irq_depth, 0);
    EXPECT_EQ(override_depth, 0);
}

using InterpDeathTest = InterpFixture;

TEST_F(InterpDeathTest, FatalConditions) {
    struct Case {
        uint32_t instruction;
        const char* message;
    } cases[] = {
        {0xEC000000, "FATAL: invalid instruction EC000000 at 80010000"},  // opcode 0x3B
        {0x44000000, "FATAL: invalid instruction 44000000 at 80010000"},  // COP1
        {0x0000003F, "FATAL: invalid instruction 0000003F at 80010000"},  // SPECIAL 0x3F
        {brk(0x1234), "FATAL: BREAK 1234 at 80010000"},
        {j(0x80200000), "FATAL: interpreter: pc out of RAM: 80200000"},
    };
    for (const Case& c : cases) {
        code(CODE, {c.instruction, nop()});
        EXPECT_EXIT(interpret(cpu, CODE, 0), ::testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EXIT(ReturnFromException(), ::testing::ExitedWithCode(1),
                "FATAL: ReturnFromException outside of an exception\npc=");
}

}  // namespace
