#include "core/interp.h"

#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/gte.h"
#include "core/idle.h"
#include "core/interp_ops.h"
#include "core/pgxp.h"
#include "core/recomp.h"
#include "core/sched.h"

uint64_t interp_instructions;
uint32_t interp_cost = 10;
int interp_irq_depth;
uint32_t interp_load_generation;
uint64_t interp_taken;

// The innermost interrupt entry's frame number (its nesting depth), 0 = none.
static int current_frame;

// Thrown by ReturnFromException, caught by the interrupt entry it names.
struct ExceptionReturn {
    int frame;
};

static uint32_t fetch_slow(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= 0x00200000 && phys <= 0x1FBFFFFF)
        fatal_error("interpreter: pc out of RAM: %08X", pc);
    return bus_read32(pc);
}

// A taken jump or branch to a BIOS vector, an override or (recompiled mode)
// a function of the active module: runs the delay slot and the service and
// sets where execution continues. False when the target is ordinary.
static bool special_target(CpuState* cpu, uint32_t branch_pc, uint32_t target, bool links, int link_reg,
                           uint32_t* resume) {
    uint32_t phys = target & 0x1FFFFFFF;
    uint32_t* gpr = cpu->gpr;
    if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) {
        interpret(cpu, branch_pc + 4, branch_pc + 8);
        dispatch_bios(cpu, phys);
        *resume = links ? branch_pc + 8 : gpr[R_RA];
        return true;
    }
    if (dispatch_interpreted) {
        if (phys >= RAM_SIZE || !override_bit(phys))
            return false;
        OverrideHandler handler = find_override(target);
        if (!handler)
            return false;
        interpret(cpu, branch_pc + 4, branch_pc + 8);
        uint32_t back;
        if (links) {
            back = branch_pc + 8;
            gpr[link_reg] = back;
            gpr[0] = 0;
        } else {
            back = gpr[R_RA];
        }
        uint32_t generation = interp_load_generation;
        call_override(cpu, target, handler);
        *resume = generation != interp_load_generation ? gpr[R_RA] : back;
        return true;
    }
    if (dispatch_allow_recompiled && links && find_function(target)) {
        interpret(cpu, branch_pc + 4, branch_pc + 8);
        dispatch_call(cpu, target);
        *resume = branch_pc + 8;
        return true;
    }
    return false;
}

void interp_syscall(CpuState* cpu) {
    uint32_t& sr = cpu->cop0[COP0_SR];
    switch (cpu->gpr[R_A0]) {
    case 0:
        break;
    case 1:
        cpu->gpr[R_V0] = (sr & 0x401) == 0x401;
        sr &= ~0x401u;
        break;
    case 2:
        sr |= 0x401;
        break;
    default:
        log_message(LOG_WARN, "cpu", "syscall a0=%u", cpu->gpr[R_A0]);
        break;
    }
    cpu->next_event = cpu->cycles;
}

uint32_t interp_read_cop0(CpuState* cpu, int reg) {
    switch (reg) {
    case COP0_CAUSE:
        return (cpu->cop0[COP0_CAUSE] & ~0x400u) | (irq_pending() ? 0x400u : 0);
    case COP0_PRID:
        return 2;
    default:
        return cpu->cop0[reg];
    }
}

void interp_write_cop0(CpuState* cpu, int reg, uint32_t value) {
    if (reg == COP0_CAUSE)
        cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x300u) | (value & 0x300u);
    else
        cpu->cop0[reg] = value;
    cpu->next_event = cpu->cycles;
}

void interp_rfe(CpuState* cpu) {
    uint32_t& sr = cpu->cop0[COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    cpu->next_event = cpu->cycles;
}

void interp_div(CpuState* cpu, uint32_t vs, uint32_t vt) {
    int32_t n = (int32_t)vs, d = (int32_t)vt;
    if (d == 0) {
        cpu->hi = vs;
        cpu->lo = n < 0 ? 1 : 0xFFFFFFFFu;
    } else if (vs == 0x80000000u && d == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
    } else {
        cpu->lo = (uint32_t)(n / d);
        cpu->hi = (uint32_t)(n % d);
    }
}

void interp_divu(CpuState* cpu, uint32_t vs, uint32_t vt) {
    if (vt == 0) {
        cpu->hi = vs;
        cpu->lo = 0xFFFFFFFFu;
    } else {
        cpu->lo = vs / vt;
        cpu->hi = vs % vt;
    }
}

uint32_t interp_cop2(CpuState* cpu, uint32_t instr, uint32_t vt) {
    const uint32_t rs = (instr >> 21) & 31, rt = (instr >> 16) & 31, rd = (instr >> 11) & 31;
    switch (rs) {
    case 0: {
        uint32_t value = gte_read_data(cpu, (int)rd);
        if (pgxp_active && rt && rd - 12 < 4)
            pgxp_mfc2(rt, rd);
        return value;
    }
    case 2:
        return gte_read_ctrl(cpu, (int)rd);
    case 4:
        gte_write_data(cpu, (int)rd, vt);
        if (pgxp_active && rd - 12 < 4)
            pgxp_mtc2(rd, rt, vt);
        return 0;
    case 6:
        gte_write_ctrl(cpu, (int)rd, vt);
        return 0;
    default:
        return 0;
    }
}

void interp_lwc2(CpuState* cpu, uint32_t instr, uint32_t address) {
    const uint32_t rt = (instr >> 16) & 31;
    uint32_t word = bus_read32(address);
    gte_write_data(cpu, (int)rt, word);
    if (pgxp_active && rt - 12 < 4)
        pgxp_lwc2(rt, address, word);
}

void interp_swc2(CpuState* cpu, uint32_t instr, uint32_t address) {
    const uint32_t rt = (instr >> 16) & 31;
    bus_write32(address, gte_read_data(cpu, (int)rt));
    if (pgxp_active && rt - 12 < 4)
        pgxp_swc2(rt, address);
}

[[noreturn]] static void invalid(uint32_t instr, uint32_t pc) {
    fatal_error("invalid instruction %08X at %08X", instr, pc);
}

void interpret(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    uint32_t* const gpr = cpu->gpr;
    uint32_t next_pc = pc + 4;
    // The pending load. With none pending both are 0, so the commit below
    // writes 0 into r0 and r0 reads 0 all through an instruction, also in
    // the code that runs inside one (a delay slot run on its own, a BIOS
    // service, an override and the guest functions they call).
    uint32_t load_reg = 0, load_val = 0;
    // A load into r0 is discarded: it leaves nothing pending.
    auto pend = [&](uint32_t reg, uint32_t value) {
        load_reg = reg;
        load_val = reg ? value : 0;
    };
    // Translated blocks take over at the first boundary outside a delay
    // slot (1), again after every taken transfer, and after the one
    // instruction they left to the interpreter; not in the one-instruction
    // runs of delay slots.
    const bool translated = recomp_enabled && stop_pc != pc + 4;
    int try_blocks = translated;
    for (;;) {
        if (pc == stop_pc) {
            gpr[load_reg] = load_val;
            return;
        }
        if (try_blocks && next_pc == pc + 4) {
            RecompRun run = {pc, next_pc, load_reg, load_val, stop_pc};
            try_blocks = recomp_execute(cpu, &run) == RECOMP_RETRY;
            pc = run.pc;
            next_pc = run.next_pc;
            load_reg = run.load_reg;
            load_val = run.load_val;
            if (pc == stop_pc)
                continue;
        }
        uint32_t instr = pc < 0xC0000000u && !(pc & 0x1FE00000u) ? bus_ram_word(pc) : fetch_slow(pc);
        cpu->pc = pc;
        if (!(++interp_instructions & 63)) {
            cpu->cycles += (64u * interp_cost) / 16u;
            if (cpu->cycles >= cpu->next_event)
                cpu_check_events(cpu);
        }
        const uint32_t cur = pc;
        pc = next_pc;
        next_pc += 4;

        const uint32_t rs = (instr >> 21) & 31, rt = (instr >> 16) & 31, rd = (instr >> 11) & 31;
        const uint32_t vs = gpr[rs], vt = gpr[rt];
        const uint32_t imm = (uint32_t)(int32_t)(int16_t)instr;
        gpr[load_reg] = load_val;
        load_reg = 0;
        load_val = 0;

        // A taken transfer: ordinary targets just redirect after the delay slot.
        auto branch = [&](uint32_t target, bool links, int link_reg) {
            interp_taken++;
            try_blocks = translated;
            uint32_t phys = target & 0x1FFFFFFF;
            if (phys < 0x100 || (phys < RAM_SIZE && override_bit(phys)) || dispatch_check_functions) {
                uint32_t back;
                if (special_target(cpu, cur, target, links, link_reg, &back)) {
                    pc = back;
                    next_pc = back + 4;
                    return;
                }
            }
            next_pc = target;
            if (cur - target <= IDLE_SPAN_BYTES)
                idle_check(cpu, cur, instr, target, stop_pc);
        };

        switch (instr >> 26) {
        case 0x00:  // SPECIAL
            switch (instr & 63) {
            case 0x00: gpr[rd] = vt << ((instr >> 6) & 31); break;
            case 0x02: gpr[rd] = vt >> ((instr >> 6) & 31); break;
            case 0x03: gpr[rd] = (uint32_t)((int32_t)vt >> ((instr >> 6) & 31)); break;
            case 0x04: gpr[rd] = vt << (vs & 31); break;
            case 0x06: gpr[rd] = vt >> (vs & 31); break;
            case 0x07: gpr[rd] = (uint32_t)((int32_t)vt >> (vs & 31)); break;
            case 0x08: branch(vs, false, 0); break;
            case 0x09:
                gpr[rd] = cur + 8;
                gpr[0] = 0;
                branch(vs, true, (int)rd);
                break;
            case 0x0C: interp_syscall(cpu); break;
            case 0x0D: fatal_error("BREAK %X at %08X", (instr >> 6) & 0xFFFFF, cur);
            case 0x10: gpr[rd] = cpu->hi; break;
            case 0x11: cpu->hi = vs; break;
            case 0x12: gpr[rd] = cpu->lo; break;
            case 0x13: cpu->lo = vs; break;
            case 0x18: {
                int64_t r = (int64_t)(int32_t)vs * (int32_t)vt;
                cpu->lo = (uint32_t)r;
                cpu->hi = (uint32_t)((uint64_t)r >> 32);
                break;
            }
            case 0x19: {
                uint64_t r = (uint64_t)vs * vt;
                cpu->lo = (uint32_t)r;
                cpu->hi = (uint32_t)(r >> 32);
                break;
            }
            case 0x1A: interp_div(cpu, vs, vt); break;
            case 0x1B: interp_divu(cpu, vs, vt); break;
            case 0x20: case 0x21:
                gpr[rd] = vs + vt;
                if (pgxp_active && (rs == 0) != (rt == 0) && rd)
                    pgxp_move(rd, rs | rt);
                break;
            case 0x22: case 0x23: gpr[rd] = vs - vt; break;
            case 0x24: gpr[rd] = vs & vt; break;
            case 0x25:
                gpr[rd] = vs | vt;
                if (pgxp_active && (rs == 0) != (rt == 0) && rd)
                    pgxp_move(rd, rs | rt);
                break;
            case 0x26: gpr[rd] = vs ^ vt; break;
            case 0x27: gpr[rd] = ~(vs | vt); break;
            case 0x2A: gpr[rd] = (int32_t)vs < (int32_t)vt; break;
            case 0x2B: gpr[rd] = vs < vt; break;
            default: invalid(instr, cur);
            }
            break;
        case 0x01: {  // REGIMM
            bool take = (instr & 0x10000) ? (int32_t)vs >= 0 : (int32_t)vs < 0;
            if ((rt & 0x1E) == 0x10) {
                gpr[R_RA] = cur + 8;
                if (take)
                    branch(pc + (imm << 2), true, R_RA);
            } else if (take) {
                branch(pc + (imm << 2), false, 0);
            }
            break;
        }
        case 0x02: branch((pc & 0xF0000000u) | ((instr & 0x3FFFFFF) << 2), false, 0); break;
        case 0x03:
            gpr[R_RA] = cur + 8;
            branch((pc & 0xF0000000u) | ((instr & 0x3FFFFFF) << 2), true, R_RA);
            break;
        case 0x04: if (vs == vt) branch(pc + (imm << 2), false, 0); break;
        case 0x05: if (vs != vt) branch(pc + (imm << 2), false, 0); break;
        case 0x06: if ((int32_t)vs <= 0) branch(pc + (imm << 2), false, 0); break;
        case 0x07: if ((int32_t)vs > 0) branch(pc + (imm << 2), false, 0); break;
        case 0x08: case 0x09:
            gpr[rt] = vs + imm;
            if (!imm && pgxp_active && rs && rt)
                pgxp_move(rt, rs);
            break;
        case 0x0A: gpr[rt] = (int32_t)vs < (int32_t)imm; break;
        case 0x0B: gpr[rt] = vs < imm; break;
        case 0x0C: gpr[rt] = vs & (instr & 0xFFFF); break;
        case 0x0D:
            gpr[rt] = vs | (instr & 0xFFFF);
            if (!imm && pgxp_active && rs && rt)
                pgxp_move(rt, rs);
            break;
        case 0x0E: gpr[rt] = vs ^ (instr & 0xFFFF); break;
        case 0x0F: gpr[rt] = instr << 16; break;
        case 0x10:  // COP0
            if (rs == 0)
                pend(rt, interp_read_cop0(cpu, (int)rd));
            else if (rs == 4)
                interp_write_cop0(cpu, (int)rd, vt);
            else if (rs == 0x10 && (instr & 63) == 0x10)
                interp_rfe(cpu);
            break;
        case 0x12:  // COP2
            if (instr & (1u << 25)) {
                gte_command(cpu, instr);
            } else {
                uint32_t value = interp_cop2(cpu, instr, vt);
                if (rs == 0 || rs == 2)
                    pend(rt, value);
            }
            break;
        case 0x20: pend(rt, (uint32_t)(int32_t)(int8_t)bus_read8(vs + imm)); break;
        case 0x21: pend(rt, (uint32_t)(int32_t)(int16_t)bus_read16(vs + imm)); break;
        case 0x22: {  // LWL
            uint32_t a = vs + imm, shift = (a & 3) * 8;
            uint32_t word = bus_read32(a);
            pend(rt, (gpr[rt] & (0x00FFFFFFu >> shift)) | (word << (24 - shift)));
            break;
        }
        case 0x23:
            pend(rt, bus_read32(vs + imm));
            if (pgxp_active && rt)
                pgxp_lw(rt, vs + imm);
            break;
        case 0x24: pend(rt, bus_read8(vs + imm)); break;
        case 0x25: pend(rt, bus_read16(vs + imm)); break;
        case 0x26: {  // LWR
            uint32_t a = vs + imm, shift = (a & 3) * 8;
            uint32_t word = bus_read32(a);
            pend(rt, (gpr[rt] & ~(0xFFFFFFFFu >> shift)) | (word >> shift));
            break;
        }
        case 0x28: bus_write8(vs + imm, vt); break;
        case 0x29: bus_write16(vs + imm, vt); break;
        case 0x2A: {  // SWL
            uint32_t a = vs + imm, shift = (a & 3) * 8;
            uint32_t word = bus_read32(a);
            bus_write32(a, (word & ~(0xFFFFFFFFu >> (24 - shift))) | (vt >> (24 - shift)));
            break;
        }
        case 0x2B:
            bus_write32(vs + imm, vt);
            if (pgxp_active)
                pgxp_sw(rt, vs + imm, vt);
            break;
        case 0x2E: {  // SWR
            uint32_t a = vs + imm, shift = (a & 3) * 8;
            uint32_t word = bus_read32(a);
            bus_write32(a, (word & ~(0xFFFFFFFFu << shift)) | (vt << shift));
            break;
        }
        case 0x32: interp_lwc2(cpu, instr, vs + imm); break;
        case 0x3A: interp_swc2(cpu, instr, vs + imm); break;
        default: invalid(instr, cur);
        }
        gpr[0] = 0;
    }
}

void interpret_call(CpuState* cpu, uint32_t address) {
    interpret(cpu, address, cpu->gpr[R_RA]);
}

void take_interrupt(CpuState* cpu) {
    log_message(LOG_DEBUG, "irq", "take interrupt istat=%03X imask=%03X pc~%08X", irq_stat(), irq_mask(), cpu->pc);
    uint32_t saved_gpr[32];
    memcpy(saved_gpr, cpu->gpr, sizeof saved_gpr);
    uint32_t saved_hi = cpu->hi, saved_lo = cpu->lo, saved_pc = cpu->pc;
    uint32_t& sr = cpu->cop0[COP0_SR];
    uint32_t& cause = cpu->cop0[COP0_CAUSE];
    cpu->cop0[COP0_EPC] = cpu->pc;
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3F);
    cause = (cause & 0xFFFFFF83u) | 0x400u;

    int saved_depth = override_depth;
    int saved_frame = current_frame;
    int frame = ++interp_irq_depth;
    current_frame = frame;
    try {
        dispatch_interrupt(cpu);
    } catch (const ExceptionReturn& e) {
        if (e.frame != frame)
            throw;
    }
    current_frame = saved_frame;
    override_depth = saved_depth;
    interp_irq_depth--;
    memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
    cpu->hi = saved_hi;
    cpu->lo = saved_lo;
    cpu->pc = saved_pc;
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    cause &= ~0x400u;
    cpu->next_event = cpu->cycles;
}

void ReturnFromException() {
    if (!current_frame)
        fatal_error("ReturnFromException outside of an exception");
    throw ExceptionReturn{current_frame};
}

void interp_reset_interrupts() {
    current_frame = 0;
    interp_irq_depth = 0;
}

void interp_state_section(StateStream& s) {
    state_value(s, interp_instructions);
}
