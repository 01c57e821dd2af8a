#include "core/idle.h"
#include "core/idle_internal.h"

#include <cstring>

#include "core/bus.h"
#include "core/interp.h"
#include "core/sched.h"

bool idle_skip = true;
IdleTag idle_tags[IDLE_TAGS];

constexpr uint32_t MAX_LENGTH = IDLE_SPAN_BYTES / 4 + 2;  // the body, the branch and its delay slot
constexpr int MAX_TESTS = 4;
constexpr int LOOPS = 64;
// Bounds one skip; far beyond any event a running machine has armed.
constexpr uint64_t MAX_CHECKS = 1ull << 32;

enum TestKind : uint8_t {
    TEST_EQUAL,          // BEQ / BNE against a register the loop never writes
    TEST_NOT_POSITIVE,   // BLEZ / BGTZ
    TEST_NEGATIVE,       // BLTZ / BGEZ
};

// A branch that reads a countdown (or count-up) register.
struct CountTest {
    uint8_t reg;
    uint8_t other;
    uint8_t kind;
    uint8_t after_step;  // the step comes before the branch in an iteration
};

struct IdleLoop {
    uint32_t branch_pc, target;
    uint32_t length;  // instructions in one iteration
    uint32_t words[MAX_LENGTH];
    int32_t step[32];  // per register: +1 / -1 for a counter, else 0
    CountTest tests[MAX_TESTS];
    int test_count;
    uint64_t skipped;
    // The counts when the loop's branch was last taken.
    bool seen;
    uint64_t instructions, taken;
    uint32_t volatile_reads, checks, generation;
};

static IdleLoop loops[LOOPS];

// One instruction of a candidate loop as the analysis sees it.
struct Op {
    uint32_t reads;   // registers read, as bits (r0 left out)
    uint32_t write;   // register written, 0 for none
    bool load;        // the write lands after the next instruction
    int32_t step;     // ADDIU r, r, +1 / -1
    bool branch;
    uint32_t target;  // of a branch
    uint8_t kind;     // of a conditional branch
    uint8_t rs, rt;   // a conditional branch's operands (rt = 0 for a test against zero)
};

static uint32_t bit(uint32_t reg) {
    return reg ? 1u << reg : 0;
}

// Decodes what a poll loop may contain: register arithmetic, loads,
// MFC0/MFHI/MFLO and non-linking branches. Anything else (a store, a
// coprocessor write, a call, a multiply, a SYSCALL) ends the analysis.
static bool decode(uint32_t w, uint32_t pc, Op* op) {
    *op = {};
    uint32_t opcode = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    int32_t imm = (int16_t)w;
    uint32_t branch_to = pc + 4 + ((uint32_t)imm << 2);
    switch (opcode) {
    case 0x00:
        switch (w & 63) {
        case 0x00: case 0x02: case 0x03:
            op->reads = bit(rt);
            break;
        case 0x04: case 0x06: case 0x07:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:
            op->reads = bit(rs) | bit(rt);
            break;
        case 0x10: case 0x12:
            break;
        default:
            return false;
        }
        op->write = rd;
        return true;
    case 0x01:
        if ((rt & 0x1E) == 0x10)
            return false;
        *op = {bit(rs), 0, false, 0, true, branch_to, TEST_NEGATIVE, (uint8_t)rs, 0};
        return true;
    case 0x02:
        op->branch = true;
        op->target = (pc & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
        op->kind = TEST_EQUAL;  // always taken: no operands
        return true;
    case 0x04: case 0x05:
        *op = {bit(rs) | bit(rt), 0, false, 0, true, branch_to, TEST_EQUAL, (uint8_t)rs, (uint8_t)rt};
        return true;
    case 0x06: case 0x07:
        *op = {bit(rs), 0, false, 0, true, branch_to, TEST_NOT_POSITIVE, (uint8_t)rs, 0};
        return true;
    case 0x08: case 0x09:
        op->reads = bit(rs);
        op->write = rt;
        op->step = rs == rt && (imm == 1 || imm == -1) ? imm : 0;
        return true;
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
        op->reads = bit(rs);
        op->write = rt;
        return true;
    case 0x0F:
        op->write = rt;
        return true;
    case 0x10:
        if (rs != 0)
            return false;
        op->write = rt;
        op->load = true;
        return true;
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25:
        op->reads = bit(rs);
        op->write = rt;
        op->load = true;
        return true;
    default:
        return false;
    }
}

// Whether the loop closed by the branch at branch_pc can spin unchanged, and
// its counters. Registers the loop both reads from an earlier iteration
// and writes must be counters: stepped once by one, read only by branches
// that compare them with zero or with a register the loop leaves alone.
// Every other register the loop writes is computed afresh each iteration
// from memory and registers it never writes, so one straight iteration
// without an event decides all the following ones.
static bool analyse(uint32_t branch_pc, uint32_t target, IdleLoop* loop) {
    uint32_t body = (branch_pc - target) / 4 + 1;
    uint32_t length = body + 1;
    if (length > MAX_LENGTH || !bus_is_ram(target) || !bus_is_ram(branch_pc + 4))
        return false;
    Op ops[MAX_LENGTH];
    uint32_t pcs[MAX_LENGTH];
    for (uint32_t i = 0; i < length; i++) {
        pcs[i] = i == 0 ? branch_pc + 4 : target + 4 * (i - 1);
        loop->words[i] = bus_read32(pcs[i]);
        if (!decode(loop->words[i], pcs[i], &ops[i]))
            return false;
    }
    // An iteration starts with the delay slot and ends with the branch.
    const Op& close = ops[length - 1];
    if (!close.branch || close.target != target || ops[0].branch)
        return false;
    uint32_t defined = 0, pending = 0, live_in = 0, written = 0, plain_reads[32] = {};
    int writes[32] = {}, step_at[32] = {};
    for (uint32_t i = 0; i < length; i++) {
        const Op& op = ops[i];
        if (op.branch && i + 1 < length && ops[i + 1].branch)
            return false;  // a branch in a delay slot
        if (op.branch && i + 1 < length && op.target >= target && op.target <= branch_pc + 4)
            return false;  // a path inside the loop: not one straight iteration
        live_in |= op.reads & ~defined;
        defined |= pending;
        pending = 0;
        if (!op.branch)
            for (uint32_t r = 1; r < 32; r++)
                if ((op.reads & bit(r)) && !(op.step && op.write == r))
                    plain_reads[r]++;
        if (op.write) {
            written |= bit(op.write);
            writes[op.write]++;
            if (op.step)
                step_at[op.write] = (int)i;
            if (op.load)
                pending = bit(op.write);
            else
                defined |= bit(op.write);
        }
    }
    memset(loop->step, 0, sizeof loop->step);
    for (uint32_t r = 1; r < 32; r++) {
        if (!(live_in & written & bit(r)))
            continue;
        const Op& writer = ops[step_at[r]];
        if (writes[r] != 1 || !writer.step || writer.write != r || plain_reads[r])
            return false;
        loop->step[r] = writer.step;
    }
    loop->test_count = 0;
    for (uint32_t i = 0; i < length; i++) {
        const Op& op = ops[i];
        if (!op.branch || op.rs == op.rt)
            continue;
        for (int side = 0; side < 2; side++) {
            uint32_t reg = side ? op.rt : op.rs, other = side ? op.rs : op.rt;
            if (!reg || !loop->step[reg])
                continue;
            if (other && (written & bit(other)))
                return false;  // compared with a value the loop changes
            if (loop->test_count == MAX_TESTS)
                return false;
            loop->tests[loop->test_count++] = {(uint8_t)reg, (uint8_t)other, op.kind,
                                               (uint8_t)(step_at[reg] < (int)i)};
        }
    }
    loop->branch_pc = branch_pc;
    loop->target = target;
    loop->length = length;
    loop->skipped = 0;
    loop->seen = false;
    return true;
}

// How many more iterations a counter test lets pass with the decision it
// made in the iteration just run, which read `read`. The decision can only
// change where the value crosses one of the test's boundaries (a boundary
// x: the decision at x may differ from the one at x - 1).
static uint64_t test_limit(const CountTest& t, uint32_t read, int32_t step, const uint32_t* gpr) {
    uint32_t bounds[2];
    switch (t.kind) {
    case TEST_EQUAL:
        bounds[0] = gpr[t.other];
        bounds[1] = gpr[t.other] + 1;
        break;
    case TEST_NOT_POSITIVE:
        bounds[0] = 1;
        bounds[1] = 0x80000000u;
        break;
    default:
        bounds[0] = 0;
        bounds[1] = 0x80000000u;
        break;
    }
    uint64_t limit = UINT64_MAX;
    for (uint32_t x : bounds) {
        uint64_t n;
        if (step > 0) {
            uint32_t ahead = x - read;
            n = ahead ? (uint64_t)ahead - 1 : 0xFFFFFFFFull;
        } else {
            n = read - x;
        }
        if (n < limit)
            limit = n;
    }
    return limit;
}

// At the loop's branch, with an iteration just seen to run straight through:
// moves over the whole iterations that end before the instruction whose
// count reaches the check that runs the next event.
static void skip(CpuState* cpu, IdleLoop& loop) {
    int64_t now = cpu->cycles, next = cpu->next_event;
    uint64_t step = (64u * interp_cost) / 16u;
    if (now >= next || next == SCHED_NEVER || !step)
        return;
    uint64_t checks = (uint64_t)(next - now - 1) / step + 1;
    if (checks > MAX_CHECKS)
        checks = MAX_CHECKS;
    uint64_t count = interp_instructions;
    uint64_t room = (count / 64 + checks) * 64 - 1 - count;
    uint64_t iterations = room / loop.length;
    for (int i = 0; i < loop.test_count; i++) {
        const CountTest& t = loop.tests[i];
        int32_t d = loop.step[t.reg];
        uint32_t read = cpu->gpr[t.reg] + (t.after_step ? (uint32_t)d : 0) - (uint32_t)d;
        uint64_t limit = test_limit(t, read, d, cpu->gpr);
        if (limit < iterations)
            iterations = limit;
    }
    if (!iterations)
        return;
    uint64_t after = count + iterations * loop.length;
    cpu->cycles += (int64_t)((after / 64 - count / 64) * step);
    interp_instructions = after;
    for (uint32_t r = 1; r < 32; r++)
        if (loop.step[r])
            cpu->gpr[r] += (uint32_t)iterations * (uint32_t)loop.step[r];
    loop.skipped += iterations;
}

void idle_branch(CpuState* cpu, uint32_t branch_pc, uint32_t word, uint32_t target, uint32_t stop_pc) {
    IdleTag& tag = idle_tags[(branch_pc >> 2) & (IDLE_TAGS - 1)];
    IdleLoop& loop = loops[(branch_pc >> 2) & (LOOPS - 1)];
    bool known = loop.branch_pc == branch_pc && loop.target == target && loop.length &&
                 loop.words[loop.length - 1] == word;
    for (uint32_t i = 0; known && i < loop.length; i++)
        known = bus_read32(i == 0 ? branch_pc + 4 : target + 4 * (i - 1)) == loop.words[i];
    if (!known) {
        IdleLoop fresh = {};
        if (!analyse(branch_pc, target, &fresh)) {
            tag = {branch_pc, word};
            return;
        }
        loop = fresh;
        tag = {branch_pc | 1, word};  // never matches: the loop is watched here
    }
    bool straight = loop.seen && interp_instructions - loop.instructions == loop.length &&
                    interp_taken - loop.taken == 1 && bus_volatile_reads == loop.volatile_reads &&
                    sched_checks == loop.checks && interp_load_generation == loop.generation;
    bool stops_inside = stop_pc >= target && stop_pc <= branch_pc + 4;
    if (straight && idle_skip && !stops_inside)
        skip(cpu, loop);
    loop.seen = true;
    loop.instructions = interp_instructions;
    loop.taken = interp_taken;
    loop.volatile_reads = bus_volatile_reads;
    loop.checks = sched_checks;
    loop.generation = interp_load_generation;
}

void idle_reset() {
    memset(idle_tags, 0, sizeof idle_tags);
    memset(loops, 0, sizeof loops);
}

uint64_t idle_skipped_at(uint32_t branch_pc) {
    const IdleLoop& loop = loops[(branch_pc >> 2) & (LOOPS - 1)];
    return loop.branch_pc == branch_pc && loop.length ? loop.skipped : 0;
}
