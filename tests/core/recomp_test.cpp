/*
 * Runs guest code twice, once interpreted and once with recomp_enabled set, and requires both runs
 * to leave the same machine. A comparing test resets the machine with SetUp, writes the program
 * and its starting state, sets the switch, calls interpret or boot, clears the switch and only
 * then captures the result. The programs range from small cases with hand-worked results, through
 * random instruction mixes, to whole discs. The switch, the instruction and taken counters and the
 * recompiler statistics are globals, so tests set them per run or compare them with a value read
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/pgxp.h"
#include "core/recomp.h"
#include "devices/gpu.h"
#include "devices/raster.h"
#include "devices/spu.h"
#include "game/overrides.h"
#include "bios/card.h"
#include "support/machine.h"
#include "support/mips.h"
#include "support/process.h"

namespace {

using namespace mips;

constexpr uint32_t CODE = 0x80010000;
// The span from CODE is 0x8000 bytes, room for 8192 instructions. The longest program here has
// 6402, so its closing jump still lies below this address.
constexpr uint32_t END = 0x80018000;  // every case ends with a jump here, where the run stops
constexpr uint32_t DATA = 0x80100000;
// Numbers just past the 32 general registers, so one list can name both kinds. They work only
// where the reader maps them to cpu.hi and cpu.lo, as expect does.
constexpr uint32_t HI = 32, LO = 33;  // in the register lists

enum : uint32_t { s1 = 17, s2 = 18, t8 = 24, t9 = 25 };

// Operands come in assembler order, while r_type wants rs, rt, rd. For the variable shifts this
// puts the count in rs: op_r(4, t5, t1, t0) shifts t0 left by t1, so a count of 33 shifts by 1.
constexpr uint32_t op_r(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, funct); }
constexpr uint32_t op_shift(uint32_t funct, uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, funct); }
constexpr uint32_t op_i(uint32_t op, uint32_t rt, uint32_t rs, int32_t imm) { return i_type(op, rs, rt, (uint32_t)imm); }
// Takes no destination, because the product, or the quotient and remainder, goes to HI and LO.
constexpr uint32_t op_md(uint32_t funct, uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, funct); }
// The condition is encoded in the rt field: 0 is BLTZ, 1 is BGEZ, and 0x10 and 0x11 are the same
// tests with a link into ra.
constexpr uint32_t regimm(uint32_t kind, uint32_t rs, int32_t off) { return i_type(1, rs, kind, (uint32_t)off); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r_type(rs, 0, rd, 0, 9); }
constexpr uint32_t mfhi(uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
constexpr uint32_t mflo(uint32_t rd) { return r_type(0, 0, rd, 0, 0x12); }
// The rs field picks the direction of the move: 0 and 2 read a data or control register into rt, 4
// and 6 write one from rt. For example cop(0, 0, t0, 12) gives 0x40086000, MFC0 t0 from SR.
constexpr uint32_t cop(uint32_t n, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (0x10u + n) << 26 | rs << 21 | rt << 16 | rd << 11;
}

// Which meaning applies depends on the list: before and after hold register numbers, memory holds
// guest addresses.
struct Value {
    uint32_t where, value;  // a register (32 hi, 33 lo) or an address
};

// The code list carries no ending of its own, since run appends the jump to END and its delay
// slot. Entries in before index cpu->gpr directly, so they must be 0 to 31; HI and LO are allowed
// in after only.
struct Case {
    const char* name;
    std::vector<uint32_t> code;
    std::vector<Value> before;
    std::vector<Value> after;
    std::vector<Value> memory;
};

// Worked out by hand from the instruction set; DATA holds 11223344,
// 8899AABB, 80FF7F01 and s0 points at it.
const Case cases[] = {
    {"register arithmetic and logic",
     {op_r(0x21, t2, t0, t1), op_r(0x23, t3, t0, t1), op_r(0x24, t4, t0, t1), op_r(0x25, t5, t0, t1),
      op_r(0x26, t6, t0, t1), op_r(0x27, t7, t0, t1)},
     {{t0, 0x0F0F0F0F}, {t1, 0x00FF00FF}},
     {{t2, 0x100E100E}, {t3, 0x0E100E10}, {t4, 0x000F000F}, {t5, 0x0FFF0FFF}, {t6, 0x0FF00FF0}, {t7, 0xF000F000}},
     {}},
    {"ADD, SUB and ADDI wrap without trapping",
     {op_r(0x20, t2, t0, t1), op_r(0x22, t3, t1, t0), op_i(8, t4, t0, 1)},
     {{t0, 0x7FFFFFFF}, {t1, 1}},
     {{t2, 0x80000000}, {t3, 0x80000002}, {t4, 0x80000000}},
     {}},
    {"comparisons signed and unsigned",
     {op_r(0x2A, t2, t0, t1), op_r(0x2B, t3, t0, t1), op_i(0x0A, t4, t0, 0), op_i(0x0B, t5, t1, -1),
      op_i(0x0A, t6, t1, -1)},
     {{t0, 0xFFFFFFFF}, {t1, 1}},
     {{t2, 1}, {t3, 0}, {t4, 1}, {t5, 1}, {t6, 0}},
     {}},
    {"immediates zero-extended for logic, LUI",
     {op_i(0x0C, t1, t0, 0x8001), op_i(0x0D, t2, zero, 0x8000), op_i(0x0E, t3, t0, 0xFFFF), lui(t4, 0x8001)},
     {{t0, 0xFFFFFFFF}},
     {{t1, 0x8001}, {t2, 0x8000}, {t3, 0xFFFF0000}, {t4, 0x80010000}},
     {}},
    {"shifts, variable ones by rs mod 32",
     {op_shift(0, t2, t0, 4), op_shift(2, t3, t0, 4), op_shift(3, t4, t0, 4), op_r(4, t5, t1, t0),
      op_r(6, t6, t1, t0), op_r(7, t7, t1, t0)},
     {{t0, 0x80000001}, {t1, 33}},
     {{t2, 0x10}, {t3, 0x08000000}, {t4, 0xF8000000}, {t5, 2}, {t6, 0x40000000}, {t7, 0xC0000000}},
     {}},
    {"multiplies",
     {op_md(0x18, t0, t1), mfhi(t2), mflo(t3), op_md(0x19, t0, t1)},
     {{t0, 0xFFFFFFFD}, {t1, 5}},
     {{t2, 0xFFFFFFFF}, {t3, 0xFFFFFFF1}, {HI, 4}, {LO, 0xFFFFFFF1}},
     {}},
    {"divides and their edge cases",
     {op_md(0x1A, t0, t1), mflo(t2), mfhi(t3), op_md(0x1A, t5, t6), mflo(a0), mfhi(a1), op_md(0x1B, t4, zero)},
     {{t0, 0x80000000}, {t1, 0xFFFFFFFF}, {t4, 7}, {t5, 0xFFFFFFF9}, {t6, 2}},
     {{t2, 0x80000000}, {t3, 0}, {a0, 0xFFFFFFFD}, {a1, 0xFFFFFFFF}, {HI, 7}, {LO, 0xFFFFFFFF}},
     {}},
    {"HI and LO written directly",
     {r_type(t0, 0, 0, 0, 0x11), r_type(t1, 0, 0, 0, 0x13)},
     {{t0, 0x1234}, {t1, 0x5678}},
     {{HI, 0x1234}, {LO, 0x5678}},
     {}},
    {"loads extend by sign or zero",
     {op_i(0x20, t0, s0, 11), op_i(0x24, t1, s0, 11), op_i(0x21, t2, s0, 10), op_i(0x25, t3, s0, 10),
      lw(t4, 4, s0), op_i(0x20, t5, s0, 9)},
     {},
     {{t0, 0xFFFFFF80}, {t1, 0x80}, {t2, 0xFFFF80FF}, {t3, 0x80FF}, {t4, 0x8899AABB}, {t5, 0x7F}},
     {}},
    {"unaligned addresses truncate",
     {lw(t0, 6, s0), op_i(0x21, t1, s0, 5)},
     {},
     {{t0, 0x8899AABB}, {t1, 0xFFFFAABB}},
     {}},
    {"the load-delay slot sees the old value",
     {lw(t0, 0, s0), addu(t1, t0, zero), addu(t2, t0, zero)},
     {{t0, 0x22}},
     {{t0, 0x11223344}, {t1, 0x22}, {t2, 0x11223344}},
     {}},
    {"a write in the load-delay slot wins",
     {lw(t0, 0, s0), addiu(t0, zero, 5), nop()},
     {},
     {{t0, 5}},
     {}},
    {"two loads in a row into one register",
     {lw(t0, 0, s0), lw(t0, 4, s0), addu(t1, t0, zero), addu(t2, t0, zero)},
     {},
     {{t0, 0x8899AABB}, {t1, 0x11223344}, {t2, 0x8899AABB}},
     {}},
    {"LWL then LWR load an unaligned word; LWR merges with the register",
     {op_i(0x22, t0, a1, 3), op_i(0x26, t0, a1, 0), op_i(0x26, t1, s0, 2), nop()},
     {{a1, DATA + 5}, {t1, 0xDEADBEEF}},
     {{t0, 0x018899AA}, {t1, 0xDEAD1122}},
     {}},
    {"SWR and SWL merge into the word",
     {op_i(0x2E, t0, s0, 1), op_i(0x2A, t0, s0, 6)},
     {{t0, 0xAABBCCDD}},
     {},
     {{DATA, 0xBBCCDD44}, {DATA + 4, 0x88AABBCC}}},
    {"stores of each width",
     {op_i(0x28, t0, s0, 0), op_i(0x29, t0, s0, 6), sw(t0, 8, s0)},
     {{t0, 0x12345678}},
     {},
     {{DATA, 0x11223378}, {DATA + 4, 0x5678AABB}, {DATA + 8, 0x12345678}}},
    {"the scratchpad",
     {lui(s1, 0x1F80), sw(t0, 0x10, s1), lw(t1, 0x10, s1), nop()},
     {{t0, 0xCAFEF00D}},
     {{t1, 0xCAFEF00D}},
     {{0x9F800010, 0xCAFEF00D}}},
    {"a device register through the bus",
     {lui(s1, 0x1F80), sw(t0, 0x1074, s1), lw(t1, 0x1074, s1), nop()},
     {{t0, 0xFFFF}},
     {{t1, 0x7FF}},
     {}},
    {"r0 stays zero",
     {addiu(zero, zero, 5), lw(zero, 0, s0), addu(t0, zero, zero), lui(zero, 1), addu(t1, zero, zero)},
     {},
     {{zero, 0}, {t0, 0}, {t1, 0}},
     {}},
    {"taken and untaken branches run their delay slots",
     {beq(zero, zero, 2), addiu(t0, t0, 1), addiu(t0, t0, 10), addiu(t0, t0, 100), i_type(5, zero, zero, 1),
      addiu(t1, zero, 7), addiu(t2, zero, 9)},
     {},
     {{t0, 101}, {t1, 7}, {t2, 9}},
     {}},
    {"REGIMM links whether or not it is taken",
     {regimm(0x11, t0, 1), nop(), regimm(0x10, t0, 2), nop(), addiu(t1, zero, 1), addiu(t2, zero, 2)},
     {{t0, 0xFFFFFFFF}},
     {{ra, CODE + 16}, {t1, 0}, {t2, 2}},
     {}},
    {"JAL and JALR link",
     {jal(CODE + 16), nop(), addiu(t0, zero, 1), addiu(t0, zero, 2), lui(t1, 0x8001), ori(t1, t1, 0x28),
      jalr(t2, t1), nop(), addiu(t3, zero, 3), addiu(t3, zero, 3), addiu(t4, zero, 4)},
     {},
     {{ra, CODE + 8}, {t2, CODE + 32}, {t0, 0}, {t3, 0}, {t4, 4}},
     {}},
    {"a branch in a delay slot",
     {beq(zero, zero, 3), beq(zero, zero, 1), addiu(t0, zero, 1), addiu(t1, zero, 1), addiu(t2, zero, 2),
      addiu(t3, zero, 3)},
     {},
     {{t0, 0}, {t1, 0}, {t2, 2}, {t3, 3}},
     {}},
    {"COP0: MFC0 is delayed; MTC0 and RFE",
     {cop(0, 4, t0, 3), cop(0, 0, t1, 3), addu(t2, t1, zero), cop(0, 4, t3, 12), 0x42000010, cop(0, 0, t4, 12),
      nop()},
     {{t0, 0x55}, {t3, 0x40000414}},
     {{t1, 0x55}, {t2, 0}, {t4, 0x40000415}},
     {}},
    {"SYSCALL enters a critical section",
     {syscall(), cop(0, 0, t0, 12), nop()},
     {{a0, 1}},
     {{v0, 1}, {t0, 0x40000000}},
     {}},
    {"GTE register moves; MFC2 and CFC2 are delayed",
     {cop(2, 4, t0, 12), cop(2, 0, t1, 12), addu(t2, t1, zero), cop(2, 6, t3, 26), cop(2, 2, t4, 26), nop()},
     {{t0, 0x00050004}, {t3, 0xFFFF8000}},
     {{t1, 0x00050004}, {t2, 0}, {t4, 0xFFFF8000}},
     {}},
    {"LWC2 and SWC2",
     {0xCA0C0000, 0xEA0C0008},
     {},
     {},
     {{DATA + 8, 0x11223344}}},
    {"a store over a later instruction runs the new one",
     {lui(s1, 0x8001), sw(t0, 16, s1), nop(), nop(), addiu(t1, zero, 1)},
     {{t0, addiu(t1, zero, 7)}},
     {{t1, 7}},
     {}},
};

// A copy taken by value, so it outlives the next SetUp. The checks field is not filled by
// outcome(); the random-program test sets it and compares it itself, as expect_same does not look
// at it.
struct Outcome {
    CpuState cpu;
    uint64_t instructions, taken;
    uint32_t checks;  // event checks run
    std::vector<uint8_t> data;
};

// Holds the steps shared by the tests: run executes one table case on a chosen path, outcome
// captures the machine, and expect compares it with the hand-worked values.
struct RecompFixture : MachineFixture {
    void TearDown() override {
        // Several tests leave the switch on when they end, and a fatal assertion can leave early
        // too. Clearing it here keeps translation out of the tests that follow.
        recomp_enabled = false;
        MachineFixture::TearDown();
    }

    void data() { code(DATA, {0x11223344, 0x8899AABB, 0x80FF7F01}); }

    // Takes 512 bytes of RAM at DATA followed by 512 bytes of scratchpad. Random loads and stores
    // use offsets 0 to 255 from those two bases, so what they change lies inside the window.
    Outcome outcome() {
        Outcome o;
        o.cpu = *cpu;
        o.instructions = interp_instructions;
        o.taken = interp_taken;
        o.data.resize(1024);
        // The mask turns the guest address into an offset into bus_ram: with 2 MB of RAM,
        // 0x80100000 becomes 0x100000.
        memcpy(o.data.data(), bus_ram + (DATA & (RAM_SIZE - 1)), 512);
        memcpy(o.data.data() + 512, bus_scratch, 512);
        return o;
    }

    // Starts from a new SetUp, so one case may be run on both paths in turn without the first
    // run's registers or memory leaking into the second.
    Outcome run(const Case& c, bool translated) {
        SetUp();
        data();
        std::vector<uint32_t> words = c.code;
        // The jump ends the run at END, and the NOP fills its delay slot, which executes before
        // the stop address is reached.
        words.push_back(j(END));
        words.push_back(nop());
        for (size_t i = 0; i < words.size(); i++)
            bus_write32(CODE + 4 * (uint32_t)i, words[i]);
        // Set before the case's own registers, so a case may replace s0 in its before list.
        cpu->gpr[s0] = DATA;
        for (const Value& v : c.before)
            cpu->gpr[v.where] = v.value;
        interp_taken = 0;
        recomp_enabled = translated;
        // The statistic accumulates over the process, so the check below needs its value from just
        // before the run.
        uint64_t compiled = recomp_stats().blocks_compiled;
        interpret(cpu, CODE, END);
        recomp_enabled = false;
        if (translated) {
            // Without this check a translated run that quietly fell back to interpreting would
            // still match, and the comparison would prove nothing.
            EXPECT_GT(recomp_stats().blocks_compiled, compiled) << "nothing was translated";
        }
        return outcome();
    }

    // Looks only at the registers and words the case lists. Differences elsewhere are left to
    // expect_same.
    void expect(const Case& c, const Outcome& o, const char* path) {
        for (const Value& v : c.after) {
            uint32_t got = v.where == HI ? o.cpu.hi : v.where == LO ? o.cpu.lo : o.cpu.gpr[v.where];
            EXPECT_EQ(got, v.value) << path << ": register " << v.where;
        }
        for (const Value& m : c.memory)
            EXPECT_EQ(word(m.where), m.value) << path << ": memory " << std::hex << m.where;
    }
};

// Compares timing as well as results: cycles, the next event time and both counters must agree, so
// a block that computes correctly but counts its instructions wrongly still fails.
void expect_same(const Outcome& a, const Outcome& b) {
    for (int r = 0; r < 32; r++)
        EXPECT_EQ(a.cpu.gpr[r], b.cpu.gpr[r]) << "register " << r;
    EXPECT_EQ(a.cpu.hi, b.cpu.hi);
    EXPECT_EQ(a.cpu.lo, b.cpu.lo);
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(a.cpu.cycles, b.cpu.cycles);
    EXPECT_EQ(a.cpu.next_event, b.cpu.next_event);
    // The register arrays are compared as raw bytes, so a failure says that a group differs but
    // not which register.
    EXPECT_EQ(memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0), 0);
    EXPECT_EQ(memcmp(a.cpu.gte_data, b.cpu.gte_data, sizeof a.cpu.gte_data), 0);
    EXPECT_EQ(memcmp(a.cpu.gte_ctrl, b.cpu.gte_ctrl, sizeof a.cpu.gte_ctrl), 0);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.taken, b.taken);
    EXPECT_TRUE(a.data == b.data);
}

// Each path is first held to the hand-worked values, then the two are compared with each other.
// The first catches a mistake both paths share, the second a change to something the case does not
// list.
TEST_F(RecompFixture, InstructionTableOnBothPaths) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome interpreted = run(c, false);
        expect(c, interpreted, "interpreter");
        Outcome translated = run(c, true);
        expect(c, translated, "recompiler");
        expect_same(interpreted, translated);
    }
}

TEST_F(RecompFixture, CyclesAreChargedEverySixtyFourInstructions) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    for (uint32_t i = 0; i < 6400; i++)
        bus_write32(CODE + 4 * i, nop());
    // The NOPs end at 0x80016400, so the jump and its delay slot bring the count to 6402 and still
    // fit below END.
    code(CODE + 6400 * 4, {j(END), nop()});
    // The cost is in sixteenths of a cycle per instruction: 64 instructions at 10 make 64 * 10 /
    // 16 = 40 cycles.
    interp_cost = 10;
    recomp_enabled = true;
    interpret(cpu, CODE, END);
    // A straight run of NOPs has no branch to end the block, so this shows the block ending at 64
    // instructions.
    EXPECT_EQ(recomp_block_length(CODE), 64u);
    // The integer division gives 100 full groups of 64, hence 4000 cycles. The 2 instructions left
    // over have not been charged yet.
    EXPECT_EQ(cpu->cycles, 6402 / 64 * 40);
    EXPECT_EQ(interp_instructions, 6402u);
}

// Code stored over between two runs (by the CPU, by a device) runs anew.
TEST_F(RecompFixture, ChangedCodeIsTranslatedAgain) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    code(CODE, {addiu(t0, zero, 1), j(END), nop()});
    recomp_enabled = true;
    interpret(cpu, CODE, END);
    EXPECT_EQ(cpu->gpr[t0], 1u);
    // The block covers the ADDIU, the jump and the jump's delay slot.
    EXPECT_EQ(recomp_block_length(CODE), 3u);
    bus_write32(CODE, addiu(t0, zero, 2));
    // Length 0 means no block starts here any more: the store itself dropped the translation,
    // before anything ran again.
    EXPECT_EQ(recomp_block_length(CODE), 0u);
    interpret(cpu, CODE, END);
    EXPECT_EQ(cpu->gpr[t0], 2u);
    // Takes an offset into RAM rather than a guest address, hence the mask. It stands for a
    // device's store, which must drop the block just as the CPU's does.
    bus_ram_store(CODE & (RAM_SIZE - 1), addiu(t0, zero, 3));
    interpret(cpu, CODE, END);
    EXPECT_EQ(cpu->gpr[t0], 3u);
    // A bulk copy (a DMA block, a file) tells the recompiler too.
    uint32_t word4 = addiu(t0, zero, 4);
    memcpy(bus_ram + (CODE & (RAM_SIZE - 1)), &word4, 4);
    // The memcpy above goes straight to bus_ram and passes no store function, so this call is what
    // reports the change. Without it the block that loads 3 could run again.
    bus_ram_watch_block(CODE & (RAM_SIZE - 1), 1);
    interpret(cpu, CODE, END);
    EXPECT_EQ(cpu->gpr[t0], 4u);
}

// An event check that finds an interrupt due at a delay slot: the handler
// runs between the branch and its delay slot on both paths.
TEST_F(RecompFixture, InterruptBetweenBranchAndDelaySlot) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    Outcome result[2];
    // The handler's mark at 0x80040000 lies outside the memory that outcome() copies, so it is
    // read separately for each path.
    uint32_t epc[2], marks[2];
    for (int path = 0; path < 2; path++) {
        SetUp();
        // chain handler: marks RAM, acknowledges every line, clobbers t2
        code(0x80030000, {lui(t2, 0x8004), addiu(t3, zero, 0x1234), sw(t3, 0, t2), lui(t2, 0x1F80),
                          sw(zero, 0x1070, t2), jr(ra), nop()});
        code(0x80020000, {0, 0, 0x80030000});
        bios.chains[0] = 0x80020000;
        // The branch is at CODE + 4 and its offset of 2 counts from the delay slot, so the target
        // is CODE + 16, the ADDIU to t1. The ADDIU that would set t0 to 2 must be skipped.
        code(CODE, {addiu(t0, zero, 0), beq(zero, zero, 2), addiu(t0, zero, 1), addiu(t0, zero, 2),
                    addiu(t1, zero, 3), j(END), nop()});
        bus_write32(0x1F801074, 1);
        irq_raise(IRQ_VBLANK);
        // The first ADDIU is then the 62nd instruction and the branch the 63rd, so the count
        // reaches a multiple of 64 at the delay slot and the event check falls there.
        interp_instructions = 61;  // the delay slot is the 64th
        interp_taken = 0;
        // A time of 0 is already due, so the first event check takes the interrupt.
        cpu->next_event = 0;
        cpu->gpr[t2] = 0xAAAA;
        recomp_enabled = path == 1;
        interpret(cpu, CODE, END);
        recomp_enabled = false;
        result[path] = outcome();
        epc[path] = cpu->cop0[COP0_EPC];
        marks[path] = word(0x80040000);
    }
    for (int path = 0; path < 2; path++) {
        // EPC is the delay slot itself, not the branch. The pending branch target must therefore
        // survive the handler, which the values of t0 and t1 below confirm.
        EXPECT_EQ(epc[path], CODE + 8) << path;
        EXPECT_EQ(marks[path], 0x1234u) << path;
        EXPECT_EQ(result[path].cpu.gpr[t0], 1u) << path;
        EXPECT_EQ(result[path].cpu.gpr[t1], 3u) << path;
        // The handler overwrites t2, so the old value shows that the registers were restored on
        // return.
        EXPECT_EQ(result[path].cpu.gpr[t2], 0xAAAAu) << path;
    }
    expect_same(result[0], result[1]);
}

// Entering in the middle of a translated block, and a stop address inside one.
TEST_F(RecompFixture, MidBlockEntriesAndStops) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    // Each ADDIU adds a different bit, so the sum in t0 tells exactly which of them ran: 15 is all
    // four, 12 the last two, 3 the first two.
    code(CODE, {addiu(t0, t0, 1), addiu(t0, t0, 2), addiu(t0, t0, 4), addiu(t0, t0, 8), j(END), nop()});
    recomp_enabled = true;
    interpret(cpu, CODE, END);
    EXPECT_EQ(cpu->gpr[t0], 15u);
    cpu->gpr[t0] = 0;
    interpret(cpu, CODE + 8, END);
    EXPECT_EQ(cpu->gpr[t0], 12u);
    cpu->gpr[t0] = 0;
    uint64_t before = interp_instructions;
    // The block at CODE is already translated and reaches past this stop address. Running it whole
    // would leave 15 in t0, so the run has to end after two instructions.
    interpret(cpu, CODE, CODE + 8);
    EXPECT_EQ(cpu->gpr[t0], 3u);
    EXPECT_EQ(interp_instructions - before, 2u);
}

// Random programs (arithmetic, loads and stores to RAM, the scratchpad and a
// device, forward branches and jumps, stores over their own code, event
// checks at random counts) leave the same machine on both paths.
struct Generator {
    std::mt19937 rng;
    // The argument must not be 0, as it is the divisor. Callers keep to that; plain, for one,
    // always has length - index of at least 1.
    uint32_t pick(uint32_t n) { return rng() % n; }
    // Leaves out r0 and the base registers s0, s1, s2 and t9. A random write to a base would send
    // later loads and stores to arbitrary addresses.
    uint32_t dst() {
        static const uint32_t regs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 21, 31};
        return regs[pick(sizeof regs / sizeof regs[0])];
    }
    // One time in four picks from r0 to s2, which brings in r0 and the base registers as operands.
    // Reading them is harmless, unlike writing them.
    uint32_t src() { return pick(4) == 0 ? pick(19) : dst(); }
    uint32_t one_of(std::initializer_list<uint32_t> list) { return list.begin()[pick((uint32_t)list.size())]; }

    // Makes one instruction that is not a branch or jump; index is its position and length the
    // position of the final jump. C++ leaves the evaluation order of function arguments open, so
    // one seed may give other programs under another compiler, but both paths of a run share the
    // same words.
    uint32_t plain(uint32_t index, uint32_t length) {
        static const uint32_t alu[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
        uint32_t base = pick(3) == 0 ? (uint32_t)s1 : (uint32_t)s0;
        // Any byte offset may come up, aligned or not, so address truncation and the LWL, LWR, SWL
        // and SWR merges are exercised as well.
        int32_t offset = (int32_t)pick(256);
        switch (pick(14)) {
        case 0: case 1: return op_r(alu[pick(10)], dst(), src(), src());
        case 2: return op_shift(one_of({0, 2, 3}), dst(), src(), pick(32));
        case 3: return op_r(one_of({4, 6, 7}), dst(), src(), src());
        // Opcodes 8 to 14, ADDI to XORI. LUI, opcode 15, has no source register and is made in the
        // next case.
        case 4: return op_i(8 + pick(7), dst(), src(), (int32_t)(rng() & 0xFFFF));
        case 5: return pick(2) ? lui(dst(), rng() & 0xFFFF) : op_md(0x18 + pick(4), src(), src());
        case 6: return one_of({mfhi(dst()), mflo(dst()), r_type(src(), 0, 0, 0, 0x11),
                                    r_type(src(), 0, 0, 0, 0x13)});
        case 7: case 8: return op_i(one_of({0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26}), dst(), base, offset);
        case 9: return op_i(one_of({0x28, 0x29, 0x2A, 0x2B, 0x2E}), src(), base, offset);
        // Targets run from the next instruction to the final jump: at index 10 of length 20,
        // positions 11 to 20. A near target may lie in the block being executed, which then has to
        // stop using its old translation.
        case 10:
            // over a later instruction of the program: it becomes a NOP
            return sw(zero, (int32_t)(4 * (index + 1 + pick(length - index))), s2);
        // Reads register 3, SR and CAUSE but writes only register 3, so a random value never
        // reaches the interrupt enable bits by MTC0.
        case 11: return pick(2) ? cop(0, 0, dst(), one_of({3, 12, 13})) : cop(0, 4, src(), 3);
        case 12:
            switch (pick(6)) {
            case 0: return cop(2, 4, src(), pick(16));
            case 1: return cop(2, 0, dst(), pick(32));
            case 2: return cop(2, 6, src(), 26);
            case 3: return cop(2, 2, dst(), pick(32));
            case 4: return 0x4A180001;  // RTPS
            default:
                // Registers 12 to 15 are the screen coordinate FIFO, whose entries can carry
                // precise copies. This gives the run with precise geometry something to track
                // through memory.
                return (pick(2) ? 0xC8000000u : 0xE8000000u) | base << 21 | (12 + pick(4)) << 16 | (uint32_t)offset;
            }
        // With t9 at 0x1F801000 the loads read the interrupt status or mask, while stores go to
        // the mask only.
        default: return pick(2) ? lw(dst(), (int32_t)(0x70 + 4 * pick(2)), t9) : sw(src(), 0x74, t9);
        }
    }

    // Every branch and jump goes forward and no jump through a register is made, so a program
    // cannot loop. The caller appends the closing jump at index length.
    std::vector<uint32_t> program(uint32_t length) {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < length; i++) {
            uint32_t room = length - i;  // the final jump is at index length
            if (pick(6) == 0 && room > 2) {
                // The offset is 1 to 8, cut to room - 1 so the target never passes the final jump.
                // At position 17 of length 20, room is 3, the offset 1 or 2 and the target 19 or
                // 20.
                int32_t off = (int32_t)(1 + pick(room - 1 < 8 ? room - 1 : 8));
                switch (pick(6)) {
                case 0: words.push_back(beq(src(), src(), off)); break;
                case 1: words.push_back(i_type(5, src(), src(), (uint32_t)off)); break;
                case 2: words.push_back(i_type(6 + pick(2), src(), 0, (uint32_t)off)); break;
                case 3: words.push_back(regimm(one_of({0, 1, 0x10, 0x11}), src(), off)); break;
                // The offset is turned into an absolute target, kept as a 26-bit word index:
                // position 0 with offset 1 aims at 0x80010008, which is stored as 0x4002.
                case 4: words.push_back((pick(2) ? j(0) : jal(0)) | ((CODE + 4 * (i + 1 + (uint32_t)off)) >> 2 & 0x3FFFFFF)); break;
                default: words.push_back(beq(zero, zero, off)); break;
                }
                // The delay slot is left to the next round of the loop, which may put another
                // branch there.
                continue;
            }
            words.push_back(plain(i, length));
        }
        return words;
    }
};

// The line the first translation logs, once per process.
void drop_buffer_note(std::string& log) {
    size_t note = log.find("[I cpu  ] recompiler: ");
    // Only a translating run logs this line, so leaving it in would make the two logs differ. The
    // + 1 takes the newline along with the text.
    if (note != std::string::npos)
        log.erase(note, log.find('\n', note) + 1 - note);
}

// What precise-geometry tracking holds for the registers, the GTE and the
// data words.
std::vector<uint8_t> pgxp_shadows() {
    // Collects raw bytes, so the comparison is bit by bit and a float that is merely close counts
    // as different.
    std::vector<uint8_t> out;
    auto add = [&](const PgxpValue& v) {
        const uint8_t* p = (const uint8_t*)&v;
        out.insert(out.end(), p, p + sizeof v);
    };
    for (int r = 0; r < 32; r++)
        add(pgxp_register(r));
    for (int i = 0; i < 3; i++)
        add(pgxp_gte_entry(i));
    for (uint32_t a = DATA; a < DATA + 512; a += 4) {
        // Zeroed first, so a word without a matching copy does not add leftover stack bytes to the
        // result.
        PgxpValue v = {};
        pgxp_lookup(a, bus_read32(a), &v);
        add(v);
    }
    return out;
}

TEST_F(RecompFixture, RandomProgramsLeaveTheSameMachine) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    // The fixed seed makes a failing program number come up again on the next run of the same
    // build.
    Generator g{std::mt19937(1234)};
    constexpr int PROGRAMS = 200;
    // plain; with precise geometry; with a store watch over the data (its
    // log lines compared too)
    for (int config = 0; config < 3; config++) {
        SCOPED_TRACE("configuration " + std::to_string(config));
        int translated_programs = 0;
        for (int n = 0; n < PROGRAMS; n++) {
            // Everything random is drawn here, before the loop over the paths. Drawing inside that
            // loop would give the two paths different programs or starting states.
            uint32_t length = 20 + g.pick(100);
            std::vector<uint32_t> words = g.program(length);
            words.push_back(j(END));
            words.push_back(nop());
            uint32_t regs[32];
            // One register in four gets a value from 0 to 7, so equal operands, zero divisors and
            // small shift counts turn up far more often than with full 32-bit values.
            for (uint32_t& r : regs)
                r = g.pick(4) == 0 ? g.pick(8) : (uint32_t)g.rng();
            // A random starting count moves the 64-instruction boundary, so event checks fall at
            // different places within the blocks.
            uint64_t count = g.rng() % 1000;
            int64_t first_event = (int64_t)g.pick(300);
            std::vector<uint32_t> ram(128), spad(64);
            for (uint32_t& w : ram)
                w = (uint32_t)g.rng();
            for (uint32_t& w : spad)
                w = (uint32_t)g.rng();
            Outcome result[2] = {};
            std::string log[2];
            std::vector<uint8_t> shadows[2];
            for (int path = 0; path < 2; path++) {
                SetUp();
                ::testing::internal::CaptureStderr();
                for (size_t i = 0; i < words.size(); i++)
                    bus_write32(CODE + 4 * (uint32_t)i, words[i]);
                for (size_t i = 0; i < ram.size(); i++)
                    bus_write32(DATA + 4 * (uint32_t)i, ram[i]);
                for (size_t i = 0; i < spad.size(); i++)
                    bus_write32(0x1F800000 + 4 * (uint32_t)i, spad[i]);
                // Copies all 32 registers first; r0 and the base registers have to be put right
                // afterwards or they would keep random values.
                memcpy(cpu->gpr, regs, sizeof regs);
                cpu->gpr[0] = 0;
                cpu->gpr[s0] = DATA;
                cpu->gpr[s1] = 0x1F800000;
                cpu->gpr[s2] = CODE;
                cpu->gpr[t9] = 0x1F801000;
                interp_instructions = count;
                interp_taken = 0;
                cpu->next_event = cpu->cycles + first_event;
                pgxp_set_active(config == 1);
                if (config == 2) {
                    log_watch_offset = DATA & (RAM_SIZE - 1);
                    log_watch_length = 512;
                }
                // Both this count and the entry count keep growing from run to run, so they are
                // read before the run and only the difference is used.
                uint32_t checks = sched_checks;
                uint64_t entries = recomp_stats().entries;
                recomp_enabled = path == 1;
                interpret(cpu, CODE, END);
                recomp_enabled = false;
                // The next path writes its data words while stderr is captured. A watch still
                // active then could add lines to that path's log alone.
                log_watch_length = 0;
                log[path] = ::testing::internal::GetCapturedStderr();
                drop_buffer_note(log[path]);
                result[path] = outcome();
                result[path].checks = sched_checks - checks;
                // Must come before tracking is switched off, since switching it off and on again
                // clears the copies.
                shadows[path] = pgxp_shadows();
                pgxp_set_active(false);
                if (path == 1 && recomp_stats().entries != entries)
                    translated_programs++;
            }
            SCOPED_TRACE("program " + std::to_string(n));
            expect_same(result[0], result[1]);
            EXPECT_EQ(result[0].checks, result[1].checks) << "event checks";
            EXPECT_TRUE(shadows[0] == shadows[1]) << "precise geometry";
            EXPECT_EQ(log[0], log[1]);
            // Stops at the first program that differs, so its trace is not buried under later
            // failures.
            if (HasFailure())
                return;
        }
        // Each program must have entered translated code at least once; otherwise it compared the
        // interpreter with itself.
        EXPECT_EQ(translated_programs, PROGRAMS);
    }
}

// The override the zero_register program jumps to (it returns a0).
void return_a0(CpuState* cpu, int) {
    cpu->gpr[R_V0] = cpu->gpr[R_A0];
}
// The entry applies to the named executable at this one address, and the test installs it for the
// zero_register disc only.
const NativeOverride zero_register_override[] = {{"QRUS_417.28", 0x80170000, return_a0}};

// Whole guest programs through the loader and the BIOS services: BIOS
// calls, an override reached by calls and jumps, interrupts, poll loops,
// LoadExec unwinding to the boot loop.
TEST_F(RecompFixture, GuestProgramsLeaveTheSameMachine) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    for (const char* disc : {"cpu_semantics", "idle_loop", "zero_register", "chain"}) {
        SCOPED_TRACE(disc);
        std::vector<uint8_t> state[2];
        std::string log[2];
        for (int path = 0; path < 2; path++) {
            SetUp();
            if (!strcmp(disc, "zero_register"))
                dispatch_set_overrides(zero_register_override, 1);
            // The count decides where event checks fall, so both paths must start it from the same
            // value.
            interp_instructions = 0;
            interp_taken = 0;
            open_disc(std::string(GUEST_DIR) + "/" + disc + ".cue");
            recomp_enabled = path == 1;
            uint64_t entries = recomp_stats().entries;
            ::testing::internal::CaptureStderr();
            boot(cpu, "QRUS_417.28");
            log[path] = ::testing::internal::GetCapturedStderr();
            recomp_enabled = false;
            if (path == 1) {
                EXPECT_GT(recomp_stats().entries, entries);
            }
            drop_buffer_note(log[path]);
            disc_close();
            state[path] = machine_snapshot();
            // Removes the table again, so the override is not in place for the next disc.
            dispatch_set_overrides(nullptr, 0);
        }
        EXPECT_EQ(log[0], log[1]);
        EXPECT_TRUE(state[0] == state[1]);
        // Two runs that fail early in the same way would also match. This line in the log shows
        // that the program ran to its end.
        EXPECT_NE(log[1].find("returned to BIOS"), std::string::npos) << log[1];
    }
}

// The demo disc, headless with the software rasteriser, for a few hundred
// frames: its loading, drawing, sound and card code through both paths.
struct StopRun {};
long demo_frame;
constexpr long DEMO_FRAMES = 300;

// Acts as the display's frame event. It schedules the next one from the due time rather than the
// current time, so a late check does not shift later frames: 566107 is followed by 1132214. On the
// last frame it throws, which leaves boot from wherever the guest happens to be.
void demo_on_frame(int64_t due, int64_t) {
    irq_raise(IRQ_VBLANK);
    gpu_frame_tick();
    if (++demo_frame == DEMO_FRAMES)
        throw StopRun{};
    sched_at(SLOT_FRAME, due + 566107);
}

struct DiscRunFixture : RecompFixture {
    // Runs the disc's boot program both ways and compares what it made.
    void run_both(const std::string& disc) {
        SCOPED_TRACE(disc);
        std::vector<uint8_t> state[2];
        std::string log[2];
        for (int path = 0; path < 2; path++) {
            // Each path gets its own folder, so card data saved during the first run cannot be
            // read by the second.
            std::string dir = make_temp_dir();
            card_unload_all();
            card_set_folder(dir.c_str());
            SetUp();
            open_disc(disc);
            gpu_set_renderer(&software_renderer);
            overrides_install();
            // the frame-rate budget is the game's host state, kept across runs
            instruction_budget = {16, 4, 0, -1, 0, 0, 0};
            boot_other_programs = true;
            sched_set_handler(SLOT_FRAME, demo_on_frame);
            sched_at(SLOT_FRAME, 566107);
            // Done after scheduling the frame, so the CPU's next event check already takes that
            // time into account.
            cpu->next_event = sched_next_time();
            interp_instructions = 0;
            interp_taken = 0;
            // The handler stops only when the count equals DEMO_FRAMES exactly. Left at 300 from
            // the first path, it would go on to 301 and never stop the second.
            demo_frame = 0;
            char boot_file[64];
            ASSERT_TRUE(disc_boot_file(boot_file, sizeof boot_file)) << disc;
            recomp_enabled = path == 1;
            uint64_t entries = recomp_stats().entries;
            ::testing::internal::CaptureStderr();
            // StopRun is the expected way out. If boot returns by itself, the frame count falls
            // short and the check below fails with the log.
            try {
                boot(cpu, boot_file);
            } catch (const StopRun&) {
            }
            log[path] = ::testing::internal::GetCapturedStderr();
            drop_buffer_note(log[path]);
            // The folder names differ between the paths and may appear in the log, so each
            // occurrence becomes the same short word before the logs are compared.
            for (size_t at = log[path].find(dir); at != std::string::npos; at = log[path].find(dir))
                log[path].replace(at, dir.size(), "DIR");
            recomp_enabled = false;
            // The exception skips the normal returns from interrupts, overrides and guest calls.
            // Their depth counters are reset by hand, or the next run would begin as if still
            // nested.
            interp_reset_interrupts();
            override_depth = 0;
            guest_call_depth = 0;
            EXPECT_EQ(demo_frame, DEMO_FRAMES) << log[path];
            if (path == 1) {
                EXPECT_GT(recomp_stats().entries, entries);
            }
            // What the run made: the CPU, RAM and the scratchpad, VRAM, sound RAM
            // (the devices' other fields are compared by the runs of the tests
            // above; a second run in one process starts some of them apart).
            auto add = [&](const void* p, size_t n) {
                state[path].insert(state[path].end(), (const uint8_t*)p, (const uint8_t*)p + n);
            };
            // The order of these pieces gives meaning to the byte position reported below: the CPU
            // comes first, then the counter, RAM, scratchpad, VRAM and sound RAM.
            add(cpu, sizeof *cpu);
            add(&interp_instructions, sizeof interp_instructions);
            add(bus_ram, RAM_SIZE);
            add(bus_scratch, SCRATCH_SIZE);
            add(vram, sizeof vram);
            add(spu_ram(), SPU_RAM_SIZE);
            disc_close();
            dispatch_set_overrides(nullptr, 0);
            boot_other_programs = false;
            card_unload_all();
        }
        EXPECT_EQ(log[0], log[1]);
        EXPECT_EQ(state[0].size(), state[1].size());
        // Finds the first differing byte instead of only testing for equality, so a failure points
        // to the piece of the machine that went wrong. If all bytes match, it ends equal to the
        // size.
        size_t first = 0;
        while (first < state[0].size() && first < state[1].size() && state[0][first] == state[1][first])
            first++;
        EXPECT_EQ(first, state[0].size()) << "machines differ from byte " << first;

    }
};

TEST_F(DiscRunFixture, DemoAndStandInDiscsLeaveTheSameMachine) {
    if (!recomp_supported)
        GTEST_SKIP() << "no recompiler on this host";
    // A failed assertion inside run_both returns from that call only, so the second disc is still
    // tried.
    for (std::string disc : {std::string(GUEST_DIR) + "/../demo/demo.cue", std::string(GUEST_DIR) + "/standin.cue"})
        run_both(disc);
}

}  // namespace
