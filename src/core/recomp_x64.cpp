// The recompiler's host side for x86-64 (System V on Linux, the Windows x64
// convention on Windows): a small byte emitter, the entry and dispatch code,
// and the translation of one block.
#include "core/recomp_impl.h"

#if defined(__x86_64__) && (defined(__linux__) || defined(_WIN32))

#include <cstring>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "app/log.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/gte.h"
#include "core/idle.h"
#include "core/interp.h"
#include "core/interp_ops.h"
#include "core/pgxp.h"
#include "core/recomp.h"

// Translates runs of guest instructions into x86-64 code in one fixed buffer and runs them.
// recomp_host_init maps the buffer and emits the permanent entry, exit and dispatch code, so it
// has to succeed before a block is translated or entered. For a block, Translator picks the
// instructions, emits them through Asm, and places rare paths and exit stubs after the straight
// line. Blocks pass control to one another by jumps, through the block table in recomp_ctx, until
// one takes the exit code back to recomp_host_enter. Guest registers stay in CpuState, while a
// pending load and the next pc travel in recomp_ctx.
const bool recomp_supported = true;

namespace {

// The values are the hardware register numbers: the low three bits go into ModRM, SIB or the
// opcode and the fourth into the REX prefix, so the order is fixed.
enum Reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
// The values are the low four bits of the x86 condition opcodes: jcc adds them to 0x80 and setcc
// to 0x90. B, AE, BE and A compare unsigned, L, GE, LE and G signed.
enum Cond { C_B = 2, C_AE = 3, C_E = 4, C_NE = 5, C_BE = 6, C_A = 7, C_L = 0xC, C_GE = 0xD, C_LE = 0xE, C_G = 0xF };

#ifdef _WIN32
// RCX and RDX are arguments here and also scratch registers in generated code, so a value held in
// them must be moved before its register is filled. R10 and R11 carry arguments in neither
// convention and serve as parking places.
constexpr Reg ARG[4] = {RCX, RDX, R8, R9};
// The return address and 8 pushed registers take 72 bytes; 40 more make 112, a multiple of 16, as
// the convention asks at a call. 32 of the 40 are the callee's shadow space.
constexpr int FRAME = 40;  // shadow space and alignment
#else
constexpr Reg ARG[4] = {RDI, RSI, RDX, RCX};
// The return address and 6 pushed registers take 56 bytes, and 8 more make 64, which keeps the
// stack on a multiple of 16 at calls to helpers.
constexpr int FRAME = 8;
#endif

// Fixed roles while generated code runs (callee-saved in both conventions).
constexpr Reg CPU = RBP;
constexpr Reg RAM = R12;
constexpr Reg CTX = R13;
constexpr Reg STOP = R14;
constexpr Reg LEFT = R15;   // instructions until the next multiple of 64 counts (1..64)
constexpr Reg MARK = RBX;   // the instruction count at that multiple

// A memory operand: base + (index << scale) + disp.
struct Mem {
    Reg base;
    int index;  // -1 for none
    int scale;  // 0..3
    int32_t disp;
};
Mem at(Reg base, int32_t disp) { return {base, -1, 0, disp}; }
Mem at(Reg base, Reg index, int scale, int32_t disp) { return {base, (int)index, scale, disp}; }

// Relies on the 32 guest registers lying at the very start of CpuState, four bytes apart: register
// 31 is at displacement 124.
Mem gpr_at(uint32_t r) { return at(CPU, (int32_t)(4 * r)); }
Mem ctx_at(size_t offset) { return at(CTX, (int32_t)offset); }
const Mem HI = at(CPU, offsetof(CpuState, hi));
const Mem LO = at(CPU, offsetof(CpuState, lo));
const Mem PC = at(CPU, offsetof(CpuState, pc));
const Mem CYCLES = at(CPU, offsetof(CpuState, cycles));
const Mem NEXT_EVENT = at(CPU, offsetof(CpuState, next_event));
const Mem X_PC = ctx_at(offsetof(RecompCtx, pc));
const Mem X_NEXT = ctx_at(offsetof(RecompCtx, next_pc));
const Mem X_LREG = ctx_at(offsetof(RecompCtx, load_reg));
const Mem X_LVAL = ctx_at(offsetof(RecompCtx, load_val));
const Mem X_REASON = ctx_at(offsetof(RecompCtx, reason));
const Mem X_S0 = ctx_at(offsetof(RecompCtx, s0));
const Mem X_S1 = ctx_at(offsetof(RecompCtx, s1));
const Mem X_ADDR = ctx_at(offsetof(RecompCtx, addr));
const Mem X_TABLE = ctx_at(offsetof(RecompCtx, table));
const Mem X_MAP = ctx_at(offsetof(RecompCtx, code_map));

// Writes instructions at p and stops at end. Plain mov, alu and shift forms work on 32 bits, which
// clears the upper half of a destination register; the 64-bit forms set REX.W.
struct Asm {
    uint8_t* p = nullptr;
    uint8_t* end = nullptr;
    bool overflow = false;

    // Past the end the byte is dropped and overflow stays set, so emitters need no checks of their
    // own and translate tests the flag once at the end.
    void byte(uint8_t b) {
        if (p < end)
            *p++ = b;
        else
            overflow = true;
    }
    void d32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            byte((uint8_t)(v >> (8 * i)));
    }
    void d64(uint64_t v) {
        for (int i = 0; i < 8; i++)
            byte((uint8_t)(v >> (8 * i)));
    }
    // Builds 0100WRXB and leaves the prefix out when no bit is set. For example, w with base R12
    // gives 0x49. Byte operations force it for registers 4 to 7, because without a prefix those
    // numbers mean ah, ch, dh and bh.
    void rex(bool w, int reg, int index, int base, bool force = false) {
        uint8_t r = (uint8_t)(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1));
        if (r != 0x40 || force)
            byte(r);
    }
    // Uses the 32-bit displacement form even for 0: without a displacement, RBP and R13 as base
    // would encode something else. RSP and R12 as base need a SIB byte, since 4 in the rm field
    // announces one. Example: eax with [rbp+8] gives ModRM 0x85 and then 08 00 00 00.
    void modrm_mem(int reg, Mem m) {
        if (m.index < 0 && (m.base & 7) != 4) {
            byte((uint8_t)(0x80 | (reg & 7) << 3 | (m.base & 7)));
        } else {
            // 4 in the index field, with the REX index bit clear, means no index.
            int idx = m.index < 0 ? 4 : m.index;
            byte((uint8_t)(0x80 | (reg & 7) << 3 | 4));
            byte((uint8_t)(m.scale << 6 | (idx & 7) << 3 | (m.base & 7)));
        }
        d32((uint32_t)m.disp);
    }
    // opcode bytes with a memory operand
    void op_m(std::initializer_list<uint8_t> opcode, int reg, Mem m, bool w, uint8_t prefix = 0, bool force = false) {
        // The operand-size prefix has to precede REX, and REX has to stand directly before the
        // opcode; otherwise the processor ignores the REX bits.
        if (prefix)
            byte(prefix);
        // An absent index is -1, whose bits would set the REX index bit, so 0 stands in for it.
        rex(w, reg, m.index < 0 ? 0 : m.index, m.base, force);
        for (uint8_t b : opcode)
            byte(b);
        modrm_mem(reg, m);
    }
    void op_r(std::initializer_list<uint8_t> opcode, int reg, int rm, bool w, bool force = false) {
        rex(w, reg, 0, rm, force);
        for (uint8_t b : opcode)
            byte(b);
        byte((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
    }

    void mov(Reg r, Mem m) { op_m({0x8B}, r, m, false); }
    void mov(Mem m, Reg r) { op_m({0x89}, r, m, false); }
    void mov8(Mem m, Reg r) { op_m({0x88}, r, m, false, 0, r >= 4); }
    void mov16(Mem m, Reg r) { op_m({0x89}, r, m, false, 0x66); }
    void mov(Mem m, uint32_t imm) {
        op_m({0xC7}, 0, m, false);
        d32(imm);
    }
    // The immediate is sign-extended to 64 bits. With X_LREG as the operand and 0 as the value,
    // one store clears both load_reg and load_val, which are neighbours in RecompCtx.
    void mov64(Mem m, int32_t imm) {
        op_m({0xC7}, 0, m, true);
        d32((uint32_t)imm);
    }
    void mov64(Reg r, Mem m) { op_m({0x8B}, r, m, true); }
    void mov64(Mem m, Reg r) { op_m({0x89}, r, m, true); }
    void mov(Reg d, Reg s) { op_r({0x8B}, d, s, false); }
    void mov64(Reg d, Reg s) { op_r({0x8B}, d, s, true); }
    void mov(Reg r, uint32_t imm) {
        rex(false, 0, 0, r);
        byte((uint8_t)(0xB8 + (r & 7)));
        d32(imm);
    }
    void mov64(Reg r, const void* pointer) {
        rex(true, 0, 0, r);
        byte((uint8_t)(0xB8 + (r & 7)));
        d64((uint64_t)(uintptr_t)pointer);
    }
    void mov64i(Reg r, uint64_t imm) {
        rex(true, 0, 0, r);
        byte((uint8_t)(0xB8 + (r & 7)));
        d64(imm);
    }
    // ALU with r/m: 03 add, 0B or, 23 and, 2B sub, 33 xor, 3B cmp
    void alu(uint8_t opcode, Reg r, Mem m, bool w = false) { op_m({opcode}, r, m, w); }
    void alu(uint8_t opcode, Reg d, Reg s, bool w = false) { op_r({opcode}, d, s, w); }
    // ALU with an immediate: /0 add, /1 or, /4 and, /5 sub, /6 xor, /7 cmp
    void alui(int digit, Reg r, uint32_t imm, bool w = false) {
        op_r({0x81}, digit, r, w);
        d32(imm);
    }
    void cmp8(Mem m, uint8_t imm) {
        op_m({0x80}, 7, m, false);
        byte(imm);
    }
    void test(Reg r, uint32_t imm) {
        op_r({0xF7}, 0, r, false);
        d32(imm);
    }
    void test64(Reg a, Reg b) { op_r({0x85}, b, a, true); }
    // shifts: /4 shl, /5 shr, /7 sar
    void shift(int digit, Reg r, uint8_t amount, bool w = false) {
        op_r({0xC1}, digit, r, w);
        byte(amount);
    }
    // The count is taken from cl, so it has to be in RCX beforehand.
    void shift_cl(int digit, Reg r) { op_r({0xD3}, digit, r, false); }
    void unary(int digit, Reg r) { op_r({0xF7}, digit, r, false); }  // /2 not, /3 neg
    void imul64(Reg d, Reg s) { op_r({0x0F, 0xAF}, d, s, true); }
    void movsxd(Reg d, Mem m) { op_m({0x63}, d, m, true); }
    void movzx8(Reg d, Reg s) { op_r({0x0F, 0xB6}, d, s, false, s >= 4); }
    void movsx8(Reg d, Reg s) { op_r({0x0F, 0xBE}, d, s, false, s >= 4); }
    void movzx16(Reg d, Reg s) { op_r({0x0F, 0xB7}, d, s, false); }
    void movsx16(Reg d, Reg s) { op_r({0x0F, 0xBF}, d, s, false); }
    void movzx8(Reg d, Mem m) { op_m({0x0F, 0xB6}, d, m, false); }
    void movsx8(Reg d, Mem m) { op_m({0x0F, 0xBE}, d, m, false); }
    void movzx16(Reg d, Mem m) { op_m({0x0F, 0xB7}, d, m, false); }
    void movsx16(Reg d, Mem m) { op_m({0x0F, 0xBF}, d, m, false); }
    void setcc(Cond c, Reg r) { op_r({0x0F, (uint8_t)(0x90 + c)}, 0, r, false, r >= 4); }
    void lea(Reg d, Mem m, bool w = false) { op_m({0x8D}, d, m, w); }
    void inc64(Mem m) { op_m({0xFF}, 0, m, true); }
    void dec(Reg r) { op_r({0xFF}, 1, r, false); }
    void inc(Reg r) { op_r({0xFF}, 0, r, false); }
    void push(Reg r) {
        rex(false, 0, 0, r);
        byte((uint8_t)(0x50 + (r & 7)));
    }
    void pop(Reg r) {
        rex(false, 0, 0, r);
        byte((uint8_t)(0x58 + (r & 7)));
    }
    void ret() { byte(0xC3); }
    // The target goes through RAX, so a call can reach the whole address space but no argument may
    // be left in RAX. Caller-saved registers are lost across it; the fixed-role registers survive.
    void call(const void* fn) {
        mov64(RAX, fn);
        op_r({0xFF}, 2, RAX, false);
    }
    void jmp(Reg r) { op_r({0xFF}, 4, r, false); }
    void jmp(Mem m) { op_m({0xFF}, 4, m, false); }
    // Jumps with a 32-bit displacement; the returned place is patched later.
    uint8_t* jcc(Cond c) {
        byte(0x0F);
        byte((uint8_t)(0x80 + c));
        uint8_t* at = p;
        d32(0);
        return at;
    }
    uint8_t* jmp() {
        byte(0xE9);
        uint8_t* at = p;
        d32(0);
        return at;
    }
    void jcc(Cond c, const uint8_t* target) { patch(jcc(c), target); }
    void jmp(const uint8_t* target) { patch(jmp(), target); }
    // Does nothing once the code has overflowed, since the place may then lie at the end of the
    // room.
    void patch(uint8_t* at, const uint8_t* target) {
        if (!at || at + 4 > end || overflow)
            return;
        // The displacement counts from the end of its own four bytes: a place at 0x100 and a
        // target at 0x180 give 0x7C.
        int32_t rel = (int32_t)(target - (at + 4));
        memcpy(at, &rel, 4);
    }
};

// Generated code buffer: written while not executable, then made executable.
constexpr size_t BUFFER_SIZE = 16u << 20;
// Room one block can need at most (64 instructions and their stubs).
constexpr size_t BLOCK_ROOM = 64u << 10;

// Null until recomp_host_init has mapped it.
uint8_t* buffer;
uint8_t* permanent_end;  // entry and dispatch code
// Where the next block's code goes; it moves up with each translation and back to permanent_end on
// a reset.
uint8_t* free_at;
const uint8_t* exit_code;
const uint8_t* dispatch_code;
uint32_t (*enter_fn)(RecompCtx*, const uint8_t*);

bool make_writable(uint8_t* from, uint8_t* to) {
    // Protection works on whole pages, so the range grows outward to multiples of 4096: 0x1234 to
    // 0x2001 becomes 0x1000 to 0x3000. Other code on those pages cannot run until make_executable
    // has covered them again.
    uintptr_t a = (uintptr_t)from & ~(uintptr_t)4095, b = ((uintptr_t)to + 4095) & ~(uintptr_t)4095;
#ifdef _WIN32
    DWORD old;
    return VirtualProtect((void*)a, b - a, PAGE_READWRITE, &old) != 0;
#else
    return mprotect((void*)a, b - a, PROT_READ | PROT_WRITE) == 0;
#endif
}

bool make_executable(uint8_t* from, uint8_t* to) {
    uintptr_t a = (uintptr_t)from & ~(uintptr_t)4095, b = ((uintptr_t)to + 4095) & ~(uintptr_t)4095;
#ifdef _WIN32
    DWORD old;
    if (!VirtualProtect((void*)a, b - a, PAGE_EXECUTE_READ, &old))
        return false;
    // Windows asks for this flush after code in memory has been changed.
    return FlushInstructionCache(GetCurrentProcess(), (void*)a, b - a) != 0;
#else
    return mprotect((void*)a, b - a, PROT_READ | PROT_EXEC) == 0;
#endif
}

// r15 = 64 - (count mod 64), rbx = count + r15, from the count in rcx.
void load_counters(Asm& a) {
    // A 32-bit move is enough, as only the low six bits of the count matter here, and it leaves
    // the upper half of r15 zero.
    a.mov(LEFT, RCX);
    a.alui(4, LEFT, 63);
    a.unary(3, LEFT);
    // With a count of 130 the remainder is 2, so r15 is 62 and rbx 192. With 128 the remainder is
    // 0, and r15 becomes 64, not 0, which count relies on when it decrements before testing.
    a.alui(0, LEFT, 64);
    a.lea(MARK, at(RCX, LEFT, 0, 0), true);
}

// Recovers the exact count as rbx - r15, for example 192 - 62 = 130, and stores it where the
// interpreter keeps it. Overwrites RAX and RCX.
void store_count(Asm& a) {
    a.mov64(RAX, MARK);
    a.alu(0x2B, RAX, LEFT, true);
    a.mov64(RCX, &interp_instructions);
    a.mov64(at(RCX, 0), RAX);
}

// Emits three pieces that share one stack frame: enter sets it up and jumps into a block, blocks
// jump among themselves without touching the stack, and the exit code takes the frame down and
// returns for enter.
void emit_permanent(Asm& a) {
    // uint32_t enter(RecompCtx* ctx, const uint8_t* code)
    uint8_t* enter = a.p;
    const Reg saved[] = {RBX, RBP, R12, R13, R14, R15,
#ifdef _WIN32
                         RSI, RDI
#endif
    };
    for (Reg r : saved)
        a.push(r);
    a.alui(5, RSP, FRAME, true);
    a.mov64(CTX, ARG[0]);
    // The block's address waits in RAX because its argument register may be overwritten, and
    // load_counters leaves RAX alone.
    a.mov64(RAX, ARG[1]);
    a.mov64(CPU, ctx_at(offsetof(RecompCtx, cpu)));
    a.mov64(RAM, ctx_at(offsetof(RecompCtx, ram)));
    a.mov(STOP, ctx_at(offsetof(RecompCtx, stop_pc)));
    a.mov64(RCX, &interp_instructions);
    a.mov64(RCX, at(RCX, 0));
    load_counters(a);
    a.jmp(RAX);

    exit_code = a.p;
    // Must come before the reason is loaded, since it overwrites RAX, the return value.
    store_count(a);
    a.mov(RAX, X_REASON);
    a.alui(0, RSP, FRAME, true);
    // The registers come back in the reverse of the order they were pushed in.
    for (int i = (int)(sizeof saved / sizeof saved[0]) - 1; i >= 0; i--)
        a.pop(saved[i]);
    a.ret();

    // eax = the guest address to continue at; the pending load is in ctx.
    dispatch_code = a.p;
    // Addresses from 0xC0000000 up have no blocks in the table and leave through the miss path.
    a.alui(7, RAX, 0xC0000000u);
    uint8_t* miss1 = a.jcc(C_AE);
    // The address must be word-aligned and, apart from its segment bits, below 0x200000.
    // 0x80010000 passes, while 0xBFC00000 leaves 0x1FC00000 and misses.
    a.test(RAX, 0x1FE00003u);
    uint8_t* miss2 = a.jcc(C_NE);
    a.mov(RCX, RAX);
    a.alui(4, RCX, RAM_SIZE - 4);
    a.mov64(RDX, X_TABLE);
    // The table has one 8-byte pointer per 4-byte RAM word, so the byte offset is doubled: RAM
    // offset 0x100 is entry 0x40, at byte 0x200 of the table.
    a.mov64(RDX, at(RDX, RCX, 1, 0));
    a.test64(RDX, RDX);
    uint8_t* miss3 = a.jcc(C_E);
    // Several segments reach the same RAM word. A block belongs to the address it was translated
    // for, because links and targets inside it carry that segment.
    a.alu(0x3B, RAX, at(RDX, 0));
    uint8_t* miss4 = a.jcc(C_NE);
    a.op_m({0x83}, 7, X_LREG, false);  // cmp dword [load_reg], 0
    a.byte(0);
    uint8_t* pending = a.jcc(C_NE);
    // Offset 16 is RecompBlock::clean and offset 8 below is RecompBlock::code; the assertions
    // beside the struct hold these numbers.
    a.jmp(at(RDX, 16));
    a.patch(pending, a.p);
    a.jmp(at(RDX, 8));
    uint8_t* miss = a.p;
    for (uint8_t* f : {miss1, miss2, miss3, miss4})
        a.patch(f, miss);
    // On a miss the loop gets an ordinary state to go on from: pc is the wanted address and
    // next_pc the word after it, with the pending load untouched.
    a.mov(X_PC, RAX);
    a.lea(RCX, at(RAX, 4));
    a.mov(X_NEXT, RCX);
    a.mov(X_REASON, (uint32_t)RECOMP_EXIT_LOOKUP);
    a.jmp(exit_code);
    enter_fn = (uint32_t(*)(RecompCtx*, const uint8_t*))(void*)enter;
}

// ---- helpers called by generated code: each does what the interpreter does ----

uint32_t h_read8(uint32_t a) { return bus_read8(a); }
uint32_t h_read16(uint32_t a) { return bus_read16(a); }
uint32_t h_read32(uint32_t a) { return bus_read32(a); }
void h_write8(uint32_t a, uint32_t v) { bus_write8(a, v); }
void h_write16(uint32_t a, uint32_t v) { bus_write16(a, v); }
void h_write32(uint32_t a, uint32_t v) { bus_write32(a, v); }

// Keeps the low bytes of old and fills the high ones from the low end of the word. With a & 3 == 1
// the result is (old & 0x0000FFFF) | word << 16; with 3 the whole word replaces old.
uint32_t h_lwl(uint32_t a, uint32_t old) {
    uint32_t shift = (a & 3) * 8;
    return (old & (0x00FFFFFFu >> shift)) | (bus_read32(a) << (24 - shift));
}
// The counterpart fills the low bytes: with a & 3 == 1 the result is (old & 0xFF000000) | word >>
// 8, and with 0 it is the whole word.
uint32_t h_lwr(uint32_t a, uint32_t old) {
    uint32_t shift = (a & 3) * 8;
    return (old & ~(0xFFFFFFFFu >> shift)) | (bus_read32(a) >> shift);
}
// Reads the word, merges and writes it back. With a & 3 == 1 the upper half of memory is kept and
// v >> 16 goes into the lower half.
void h_swl(uint32_t a, uint32_t v) {
    uint32_t shift = (a & 3) * 8;
    uint32_t word = bus_read32(a);
    bus_write32(a, (word & ~(0xFFFFFFFFu >> (24 - shift))) | (v >> (24 - shift)));
}
// With a & 3 == 1 the lowest byte of memory is kept and v << 8 fills the other three.
void h_swr(uint32_t a, uint32_t v) {
    uint32_t shift = (a & 3) * 8;
    uint32_t word = bus_read32(a);
    bus_write32(a, (word & ~(0xFFFFFFFFu << shift)) | (v << shift));
}
void h_div(CpuState* cpu, uint32_t vs, uint32_t vt) { interp_div(cpu, vs, vt); }
void h_divu(CpuState* cpu, uint32_t vs, uint32_t vt) { interp_divu(cpu, vs, vt); }
void h_syscall(CpuState* cpu) { interp_syscall(cpu); }
uint32_t h_mfc0(CpuState* cpu, uint32_t rd) { return interp_read_cop0(cpu, (int)rd); }
void h_mtc0(CpuState* cpu, uint32_t rd, uint32_t v) { interp_write_cop0(cpu, (int)rd, v); }
void h_rfe(CpuState* cpu) { interp_rfe(cpu); }
// MFC2 / CFC2: the value that becomes the pending load.
uint32_t h_cop2(CpuState* cpu, uint32_t instr, uint32_t vt) { return interp_cop2(cpu, instr, vt); }
void h_lwc2(CpuState* cpu, uint32_t instr, uint32_t a) { interp_lwc2(cpu, instr, a); }
void h_swc2(CpuState* cpu, uint32_t instr, uint32_t a) { interp_swc2(cpu, instr, a); }
void h_idle(uint32_t branch_pc, uint32_t word, uint32_t target) {
    idle_check(recomp_ctx.cpu, branch_pc, word, target, recomp_ctx.stop_pc);
}

// ---- translation ----

enum Kind : uint8_t {
    K_NONE,     // not translated: the interpreter runs it
    K_PLAIN,
    K_BRANCH,   // a branch or jump translated here
    K_SPECIAL,  // a branch the interpreter must run (its target is served elsewhere)
};

// One guest instruction taken apart. uses_rs and uses_rt tell land_pending which sources need a
// copy when a pending load overwrites them, so a missing flag makes an instruction read the new
// value too early.
struct Decoded {
    uint32_t word, opcode, funct, rs, rt, rd, sa;
    uint32_t imm;  // sign-extended
    Kind kind;
    bool load;     // result delayed like a load (target rt)
    bool uses_rs, uses_rt;
};

// The segment bits are dropped first, so the answer is the same for every segment. The override
// bitmap is consulted for RAM addresses alone.
bool special_target(uint32_t target) {
    uint32_t phys = target & 0x1FFFFFFF;
    return phys < 0x100 || (phys < RAM_SIZE && override_bit(phys));
}

// Needs pc as well as the word, because whether a branch can be translated depends on where it
// goes.
Decoded decode(uint32_t w, uint32_t pc) {
    Decoded d = {};
    d.word = w;
    d.opcode = w >> 26;
    d.funct = w & 63;
    d.rs = (w >> 21) & 31;
    d.rt = (w >> 16) & 31;
    d.rd = (w >> 11) & 31;
    d.sa = (w >> 6) & 31;
    d.imm = (uint32_t)(int32_t)(int16_t)w;
    d.kind = K_PLAIN;
    // The offset counts in words from the delay slot: at pc 0x80010000 an offset of -1 leads back
    // to 0x80010000. Jumps take their top four bits from the delay slot's address instead.
    uint32_t rel = pc + 4 + (d.imm << 2);
    uint32_t abs = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
    // While dispatch_check_functions is set, branches and jumps are left to the interpreter.
    bool branches = !dispatch_check_functions;
    switch (d.opcode) {
    case 0x00:
        switch (d.funct) {
        case 0x00: case 0x02: case 0x03:
            d.uses_rt = true;
            break;
        case 0x04: case 0x06: case 0x07:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B: case 0x18: case 0x19: case 0x1A: case 0x1B:
            d.uses_rs = d.uses_rt = true;
            break;
        case 0x08: case 0x09:
            d.uses_rs = true;
            // The target is in a register and unknown until run time, so emit_branch emits the
            // test that special_target does here for the others.
            d.kind = branches ? K_BRANCH : K_SPECIAL;
            break;
        case 0x0C: case 0x10: case 0x12:
            break;
        case 0x11: case 0x13:
            d.uses_rs = true;
            break;
        default:
            d.kind = K_NONE;  // BREAK and invalid encodings end the run there
            break;
        }
        break;
    case 0x01:
        d.uses_rs = true;
        d.kind = branches && !special_target(rel) ? K_BRANCH : K_SPECIAL;
        break;
    case 0x02: case 0x03:
        d.kind = branches && !special_target(abs) ? K_BRANCH : K_SPECIAL;
        break;
    case 0x04: case 0x05:
        d.uses_rs = d.uses_rt = true;
        d.kind = branches && !special_target(rel) ? K_BRANCH : K_SPECIAL;
        break;
    case 0x06: case 0x07:
        d.uses_rs = true;
        d.kind = branches && !special_target(rel) ? K_BRANCH : K_SPECIAL;
        break;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
        d.uses_rs = true;
        break;
    case 0x0F:
        break;
    case 0x10:
        if (d.rs == 0)
            d.load = true;
        else if (d.rs == 4)
            d.uses_rt = true;
        break;
    case 0x12:
        // With bit 25 set the word is a coprocessor command and names no general registers.
        if (!(w & (1u << 25))) {
            if (d.rs == 0 || d.rs == 2)
                d.load = true;
            else if (d.rs == 4 || d.rs == 6)
                d.uses_rt = true;
        }
        break;
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25:
    case 0x22: case 0x26:  // LWL / LWR read rt once the previous load has landed
        d.uses_rs = true;
        d.load = true;
        break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
        d.uses_rs = d.uses_rt = true;
        break;
    // The rt field names a coprocessor register here, so it is neither a general source nor the
    // target of a delayed load.
    case 0x32: case 0x3A:
        d.uses_rs = true;
        break;
    default:
        d.kind = K_NONE;
        break;
    }
    return d;
}

// A jump waiting for its exit stub: at is the displacement to patch, index the instruction that
// has not run yet, reason what the loop is told.
struct ExitRef {
    uint8_t* at;
    uint32_t index;
    uint32_t reason;
};

// Translates one block and is then thrown away; the collected jumps and rare paths start empty.
// Instructions are emitted in guest order, because land_pending and pending describe the step from
// one to the next.
struct Translator {
    Asm a;
    RecompBlock* block = nullptr;
    uint32_t start = 0, n = 0;
    bool ends_in_branch = false;
    Decoded ins[RECOMP_MAX_INSTRUCTIONS];
    uint32_t pending[RECOMP_MAX_INSTRUCTIONS + 1] = {};  // register a load lands in before instruction i
    // Both are read once per translation and decide which code is emitted, so a later change shows
    // in blocks translated after it and not in existing ones.
    bool pgxp = false, helper_stores = false;
    std::vector<ExitRef> exits;
    // A jump to an event stub: from is the displacement to patch, back the place to resume at when
    // no event is due.
    struct Late {
        uint8_t* from;
        uint32_t index;
        uint8_t* back;
    };
    std::vector<Late> events;
    // Rare paths, emitted after the block's straight line.
    std::vector<std::function<void()>> cold;
    // sources of the instruction being emitted, read before its pending load lands
    bool rs_kept = false, rt_kept = false;
    // instruction 0 as entered with a load pending from the previous block
    bool dynamic_entry = false;

    uint32_t address(uint32_t i) const { return start + 4 * i; }
    bool is_delay_slot(uint32_t i) const { return ends_in_branch && i == n - 1; }

    void exit_before(uint8_t* jump, uint32_t i, uint32_t reason) { exits.push_back({jump, i, reason}); }

    // The saved copy is used if the pending load has just overwritten the register. Valid after
    // land_pending has run for the same instruction.
    Mem src_rs(const Decoded& d) const { return rs_kept ? X_S0 : gpr_at(d.rs); }
    Mem src_rt(const Decoded& d) const { return rt_kept ? X_S1 : gpr_at(d.rt); }

    // The straight-line code leaves pc stale, so it is set before calls into helpers that are
    // meant to see the current instruction.
    void set_pc(uint32_t i) { a.mov(PC, address(i)); }

    void write_gpr(uint32_t r, Reg v) {
        // Skipping register 0 is what keeps it at zero.
        if (r)
            a.mov(gpr_at(r), v);
    }

    // The load pending from the previous instruction lands once this one
    // has read its sources.
    void land_pending(uint32_t i, const Decoded& d) {
        rs_kept = rt_kept = false;
        // The register the load goes to is known only at run time here, so every source the
        // instruction uses is copied first, whether or not it is the one overwritten.
        if (i == 0 && dynamic_entry) {
            if (d.uses_rs && d.rs) {
                a.mov(RAX, gpr_at(d.rs));
                a.mov(X_S0, RAX);
                rs_kept = true;
            }
            if (d.uses_rt && d.rt) {
                a.mov(RAX, gpr_at(d.rt));
                a.mov(X_S1, RAX);
                rt_kept = true;
            }
            a.mov(RCX, X_LREG);
            a.mov(RDX, X_LVAL);
            // The register number is the index, scaled by 4.
            a.mov(at(CPU, RCX, 2, 0), RDX);
            return;
        }
        uint32_t l = i ? pending[i] : 0;
        if (!l)
            return;
        // After a load into register 8, an add reading register 8 in the next instruction must
        // still see the old value. Landing before the instruction writes its result also lets that
        // result win when both go to the same register.
        if (d.uses_rs && d.rs == l) {
            a.mov(RAX, gpr_at(d.rs));
            a.mov(X_S0, RAX);
            rs_kept = true;
        }
        if (d.uses_rt && d.rt == l) {
            a.mov(RAX, gpr_at(d.rt));
            a.mov(X_S1, RAX);
            rt_kept = true;
        }
        a.mov(RAX, X_LVAL);
        a.mov(gpr_at(l), RAX);
    }

    // Counts the instruction; at a multiple of 64 the stub charges the
    // cycles and leaves for the interpreter when an event is due.
    void count(uint32_t i) {
        // Reaches zero at a multiple of 64 counted instructions. The stub for that case comes
        // later in the buffer, so usually this costs one decrement and an untaken jump.
        a.dec(LEFT);
        uint8_t* j = a.jcc(C_E);
        events.push_back({j, i, a.p});
    }

    // After a call that may have stored into this block's code.
    void check_still_valid(uint32_t i) {
        if (i + 1 >= n)
            return;  // the block ends here anyway
        // The address of the block's own flag is built into the code, so the RecompBlock must stay
        // where it is as long as this code can run. The store itself is finished, hence the exit
        // before i + 1.
        a.mov64(RCX, &block->valid);
        a.cmp8(at(RCX, 0), 0);
        exit_before(a.jcc(C_E), i + 1, RECOMP_EXIT_LOOKUP);
    }

    void call_pgxp_move(uint32_t rd, uint32_t rs) {
        a.mov(ARG[0], rd);
        a.mov(ARG[1], rs);
        a.call((const void*)&pgxp_move);
    }

    // eax = rs + imm
    void effective_address(const Decoded& d) {
        a.mov(RAX, src_rs(d));
        if (d.imm)
            a.alui(0, RAX, d.imm);
    }

    // Jumps to `slow` unless eax is in RAM; then ecx = RAM offset (aligned by mask).
    uint8_t* ram_test(uint32_t align_mask) {
        // RAX keeps the full guest address, which the slow paths still need.
        a.alui(7, RAX, 0xC0000000u);
        uint8_t* j1 = a.jcc(C_AE);
        // Wider than the test for code addresses: everything below 0x800000 within a segment
        // passes, and the mask below folds it into RAM.
        a.test(RAX, 0x1F800000u);
        uint8_t* j2 = a.jcc(C_NE);
        a.mov(RCX, RAX);
        a.alui(4, RCX, (RAM_SIZE - 1) & align_mask);
        (void)j1;
        // both jumps go to the same place: patched together by the caller
        pending_slow[0] = j1;
        pending_slow[1] = j2;
        return j1;
    }
    // Overwritten by each ram_test, so emit_load and emit_store copy both places before deferring
    // their slow path.
    uint8_t* pending_slow[2] = {};
    void patch_slow(const uint8_t* target) {
        a.patch(pending_slow[0], target);
        a.patch(pending_slow[1], target);
    }

    // Leaves the loaded value in X_LVAL, not in the register; the next instruction, or the next
    // block, lands it. The old pending value has to land first because it occupies the same place.
    void emit_load(uint32_t i, const Decoded& d) {
        land_pending(i, d);
        effective_address(d);  // from rs as it was before the pending load landed
        if (d.opcode == 0x22 || d.opcode == 0x26) {
            set_pc(i);
            a.mov(ARG[0], RAX);
            // Reads the register itself and not the saved copy, so the second of an LWL / LWR pair
            // merges into what the first one loaded.
            a.mov(ARG[1], gpr_at(d.rt));
            a.call(d.opcode == 0x22 ? (const void*)&h_lwl : (const void*)&h_lwr);
            if (d.rt)
                a.mov(X_LVAL, RAX);
            return;
        }
        // The low address bits are dropped and not reported: a word load at 0x80000006 reads
        // offset 4.
        uint32_t mask = d.opcode == 0x23 ? ~3u : (d.opcode == 0x21 || d.opcode == 0x25) ? ~1u : ~0u;
        // The address is needed again for pgxp_lw, and RAX may be lost in a call on the slow path.
        if (pgxp && d.opcode == 0x23 && d.rt)
            a.mov(X_ADDR, RAX);
        ram_test(mask);
        uint8_t* slow[2] = {pending_slow[0], pending_slow[1]};
        switch (d.opcode) {
        case 0x20: a.movsx8(RDX, at(RAM, RCX, 0, 0)); break;
        case 0x21: a.movsx16(RDX, at(RAM, RCX, 0, 0)); break;
        case 0x23: a.mov(RDX, at(RAM, RCX, 0, 0)); break;
        case 0x24: a.movzx8(RDX, at(RAM, RCX, 0, 0)); break;
        case 0x25: a.movzx16(RDX, at(RAM, RCX, 0, 0)); break;
        }
        // All paths meet here with the value, already extended to 32 bits, in RDX.
        uint8_t* back = a.p;
        // scratchpad or the I/O path, out of line
        cold.push_back([this, i, d, mask, slow, back] {
            a.patch(slow[0], a.p);
            a.patch(slow[1], a.p);
            a.mov(RCX, RAX);
            // The page bits alone tell the scratchpad from everything else, which goes over the
            // bus.
            a.alui(4, RCX, BUS_SCRATCH_PAGE);
            a.alui(7, RCX, BUS_SCRATCH_BASE);
            uint8_t* io = a.jcc(C_NE);
            a.mov(RCX, RAX);
            a.alui(4, RCX, (SCRATCH_SIZE - 1) & mask);
            a.mov64(RDX, bus_scratch);
            switch (d.opcode) {
            case 0x20: a.movsx8(RDX, at(RDX, RCX, 0, 0)); break;
            case 0x21: a.movsx16(RDX, at(RDX, RCX, 0, 0)); break;
            case 0x23: a.mov(RDX, at(RDX, RCX, 0, 0)); break;
            case 0x24: a.movzx8(RDX, at(RDX, RCX, 0, 0)); break;
            case 0x25: a.movzx16(RDX, at(RDX, RCX, 0, 0)); break;
            }
            a.jmp(back);
            a.patch(io, a.p);
            set_pc(i);
            a.mov(ARG[0], RAX);
            switch (d.opcode) {
            // The signed loads extend the helper's result here, as h_read8 and h_read16 return
            // plain 32-bit values shared with the unsigned loads.
            case 0x20: a.call((const void*)&h_read8); a.movsx8(RDX, RAX); break;
            case 0x21: a.call((const void*)&h_read16); a.movsx16(RDX, RAX); break;
            case 0x23: a.call((const void*)&h_read32); a.mov(RDX, RAX); break;
            case 0x24: a.call((const void*)&h_read8); a.mov(RDX, RAX); break;
            case 0x25: a.call((const void*)&h_read16); a.mov(RDX, RAX); break;
            }
            a.jmp(back);
        });
        // A load into register 0 still made its access, which can matter for a device; its value
        // is dropped. The value must be stored before the pgxp_lw call, which does not preserve
        // RDX.
        if (d.rt)
            a.mov(X_LVAL, RDX);
        if (pgxp && d.opcode == 0x23 && d.rt) {
            a.mov(ARG[0], d.rt);
            a.mov(ARG[1], X_ADDR);
            a.call((const void*)&pgxp_lw);
        }
    }

    // Emits a direct store to RAM with a check of the code map, or a helper call for the cases
    // that need one. Both ways end in check_still_valid if translated code may have been
    // overwritten.
    void emit_store(uint32_t i, const Decoded& d) {
        land_pending(i, d);
        effective_address(d);
        a.mov(RDX, src_rt(d));
        // Partial-word stores, stores under a log watch and word stores with PGXP go through
        // helpers; the bus functions behind them also take care of addresses outside RAM.
        if (d.opcode == 0x2A || d.opcode == 0x2E || helper_stores || (pgxp && d.opcode == 0x2B)) {
            set_pc(i);
            if (pgxp && d.opcode == 0x2B) {
                a.mov(X_ADDR, RAX);
                // X_S1 is free again, because the kept source was read into RDX above. Here it
                // carries the stored value across the helper call to pgxp_sw.
                a.mov(X_S1, RDX);
            }
            a.mov(ARG[0], RAX);
            a.mov(ARG[1], RDX);
            const void* fn = d.opcode == 0x28 ? (const void*)&h_write8
                             : d.opcode == 0x29 ? (const void*)&h_write16
                             : d.opcode == 0x2B ? (const void*)&h_write32
                             : d.opcode == 0x2A ? (const void*)&h_swl
                                                : (const void*)&h_swr;
            a.call(fn);
            if (pgxp && d.opcode == 0x2B) {
                a.mov(ARG[0], d.rt);
                a.mov(ARG[1], X_ADDR);
                a.mov(ARG[2], X_S1);
                a.call((const void*)&pgxp_sw);
            }
            check_still_valid(i);
            return;
        }
        uint32_t mask = d.opcode == 0x2B ? ~3u : d.opcode == 0x29 ? ~1u : ~0u;
        ram_test(mask);
        uint8_t* slow[2] = {pending_slow[0], pending_slow[1]};
        switch (d.opcode) {
        case 0x28: a.mov8(at(RAM, RCX, 0, 0), RDX); break;
        case 0x29: a.mov16(at(RAM, RCX, 0, 0), RDX); break;
        case 0x2B: a.mov(at(RAM, RCX, 0, 0), RDX); break;
        }
        // The code map has one byte per RAM word, so the byte offset is divided by 4; a nonzero
        // byte sends the store to the out-of-line path.
        a.shift(5, RCX, 2);
        a.mov64(RDX, X_MAP);
        a.cmp8(at(RDX, RCX, 0, 0), 0);
        uint8_t* hit = a.jcc(C_NE);
        uint8_t* back = a.p;
        cold.push_back([this, i, d, mask, slow, hit, back] {
            // a store over translated code
            a.patch(hit, a.p);
            a.mov(ARG[0], RAX);
            a.call((const void*)&recomp_block_store_hit);
            check_still_valid(i);
            a.jmp(back);
            // scratchpad or the I/O path
            a.patch(slow[0], a.p);
            a.patch(slow[1], a.p);
            a.mov(RCX, RAX);
            a.alui(4, RCX, BUS_SCRATCH_PAGE);
            a.alui(7, RCX, BUS_SCRATCH_BASE);
            uint8_t* io = a.jcc(C_NE);
            a.mov(RCX, RAX);
            a.alui(4, RCX, (SCRATCH_SIZE - 1) & mask);
            // RDX holds the value to store, so the scratchpad pointer goes into R8 where the load
            // path could use RDX.
            a.mov64(R8, bus_scratch);
            switch (d.opcode) {
            case 0x28: a.mov8(at(R8, RCX, 0, 0), RDX); break;
            case 0x29: a.mov16(at(R8, RCX, 0, 0), RDX); break;
            case 0x2B: a.mov(at(R8, RCX, 0, 0), RDX); break;
            }
            a.jmp(back);
            a.patch(io, a.p);
            set_pc(i);
            a.mov(R10, RDX);
            a.mov(ARG[0], RAX);
            a.mov(ARG[1], R10);
            a.call(d.opcode == 0x28 ? (const void*)&h_write8
                   : d.opcode == 0x29 ? (const void*)&h_write16
                                      : (const void*)&h_write32);
            check_still_valid(i);
            a.jmp(back);
        });
    }

    // A taken transfer: counted, its target noted, the poll-loop check.
    void taken(uint32_t i, const Decoded& d, bool dynamic, uint32_t target) {
        // The counter is shared with the interpreter, so this adds to it directly in memory.
        a.mov64(RCX, &interp_taken);
        a.inc64(at(RCX, 0));
        uint32_t cur = address(i);
        if (dynamic) {
            // eax = target
            a.mov(X_NEXT, RAX);
            a.mov(RCX, cur);
            // The unsigned distance back from the branch: from 0x80010020 to 0x80010000 it is
            // 0x20. A forward target wraps to a huge number and fails the same comparison, so
            // short backward jumps alone reach the idle check.
            a.alu(0x2B, RCX, RAX);
            a.alui(7, RCX, IDLE_SPAN_BYTES);
            uint8_t* distant = a.jcc(C_A);
            // idle_call overwrites RAX and RCX through store_count before it passes the target on,
            // so the target waits in R10.
            a.mov(R10, RAX);
            idle_call(i, d, R10);
            a.patch(distant, a.p);
            return;
        }
        a.mov(X_NEXT, target);
        // For a known target the distance is judged during translation, and a distant one costs
        // nothing at run time.
        if (cur - target > IDLE_SPAN_BYTES)
            return;
        // Masking picks the slot, which needs IDLE_TAGS to be a power of two. The first eight
        // bytes of the tag are compared with the branch address in the low half and its word in
        // the high half; a match skips the call.
        const IdleTag* tag = &idle_tags[(cur >> 2) & (IDLE_TAGS - 1)];
        a.mov64(RCX, tag);
        a.mov64i(RDX, (uint64_t)d.word << 32 | cur);
        a.alu(0x3B, RDX, at(RCX, 0), true);
        uint8_t* judged = a.jcc(C_E);
        a.mov(R10, target);
        idle_call(i, d, R10);
        a.patch(judged, a.p);
    }

    // The count lives in registers, so it is written back before the helper and read again after
    // it; a change the helper makes to interp_instructions then takes effect.
    void idle_call(uint32_t i, const Decoded& d, Reg target) {
        set_pc(i);
        store_count(a);
        a.mov(ARG[2], target);
        a.mov(ARG[0], address(i));
        a.mov(ARG[1], d.word);
        a.call((const void*)&h_idle);
        a.mov64(RCX, &interp_instructions);
        a.mov64(RCX, at(RCX, 0));
        load_counters(a);
    }

    // Records where the guest goes in X_NEXT and leaves the jump itself to the end of the block,
    // after the delay slot has been emitted.
    void emit_branch(uint32_t i, const Decoded& d) {
        uint32_t cur = address(i);
        uint32_t rel = cur + 4 + (d.imm << 2);
        uint32_t abs = ((cur + 4) & 0xF0000000u) | ((d.word & 0x3FFFFFF) << 2);
        bool is_jr = d.opcode == 0 && (d.funct == 0x08 || d.funct == 0x09);
        if (is_jr) {
            // A target the dispatch serves: the interpreter runs the jump.
            a.mov(RAX, gpr_at(d.rs));
            a.mov(RCX, RAX);
            a.alui(4, RCX, 0x1FFFFFFF);
            a.alui(7, RCX, 0x100);
            // Taken before the jump is counted and before a pending load lands, so the interpreter
            // can run the whole instruction from an unchanged state.
            exit_before(a.jcc(C_B), i, RECOMP_EXIT_INTERP);
            a.alui(7, RCX, RAM_SIZE);
            uint8_t* ordinary = a.jcc(C_AE);
            // The bitmap has one bit per RAM word: the byte is phys >> 5 and the bit (phys >> 2) &
            // 7. For 0x1234 that is byte 0x91, bit 5.
            a.mov(RDX, RCX);
            a.shift(5, RDX, 5);
            a.mov64(R8, override_bitmap);
            a.movzx8(RDX, at(R8, RDX, 0, 0));
            a.shift(5, RCX, 2);
            a.alui(4, RCX, 7);
            a.op_r({0xD3}, 5, RDX, false);  // shr edx, cl
            a.test(RDX, 1);
            exit_before(a.jcc(C_NE), i, RECOMP_EXIT_INTERP);
            a.patch(ordinary, a.p);
        }
        count(i);
        land_pending(i, d);
        if (is_jr) {
            // The target is read before the link is written, as rd may be the same register as rs.
            a.mov(RAX, src_rs(d));
            if (d.funct == 0x09 && d.rd) {
                // The return address skips the delay slot.
                a.mov(RCX, cur + 8);
                a.mov(gpr_at(d.rd), RCX);
            }
            taken(i, d, true, 0);
            return;
        }
        if (d.opcode == 0x02 || d.opcode == 0x03) {
            if (d.opcode == 0x03)
                a.mov(gpr_at(31), cur + 8);
            taken(i, d, false, abs);
            return;
        }
        // conditional: flags from the sources, then the link (REGIMM)
        Cond take;
        a.mov(RAX, src_rs(d));
        switch (d.opcode) {
        case 0x01:
            // These two encodings link whether or not the branch is taken. The source is already
            // in RAX, so a branch testing register 31 sees its old value.
            if ((d.rt & 0x1E) == 0x10)
                a.mov(gpr_at(31), cur + 8);
            a.alui(7, RAX, 0);
            take = (d.word & 0x10000) ? C_GE : C_L;
            break;
        case 0x04: a.alu(0x3B, RAX, src_rt(d)); take = C_E; break;
        case 0x05: a.alu(0x3B, RAX, src_rt(d)); take = C_NE; break;
        case 0x06: a.alui(7, RAX, 0); take = C_LE; break;
        default: a.alui(7, RAX, 0); take = C_G; break;
        }
        uint8_t* yes = a.jcc(take);
        // The decision is kept in memory because the delay slot, which runs next, may change the
        // registers compared and the host flags.
        a.mov(X_NEXT, cur + 8);
        uint8_t* join = a.jmp();
        a.patch(yes, a.p);
        taken(i, d, false, rel);
        a.patch(join, a.p);
    }

    // Each translated case lands the pending load first, even when it has nothing else to do, or
    // the loaded value would be lost.
    void emit_plain(uint32_t i, const Decoded& d) {
        const uint32_t rs = d.rs, rt = d.rt, rd = d.rd;
        switch (d.opcode) {
        case 0x00:
            switch (d.funct) {
            case 0x00: case 0x02: case 0x03:
                land_pending(i, d);
                // A result for register 0 is dropped, which covers the usual no-op, a shift of
                // register 0 by 0.
                if (!rd)
                    return;
                a.mov(RAX, src_rt(d));
                if (d.sa)
                    a.shift(d.funct == 0x00 ? 4 : d.funct == 0x02 ? 5 : 7, RAX, (uint8_t)d.sa);
                write_gpr(rd, RAX);
                return;
            case 0x04: case 0x06: case 0x07:
                land_pending(i, d);
                if (!rd)
                    return;
                a.mov(RCX, src_rs(d));
                a.mov(RAX, src_rt(d));
                // The processor uses the low five bits of cl for a 32-bit shift, which matches the
                // guest, so no masking is needed.
                a.shift_cl(d.funct == 0x04 ? 4 : d.funct == 0x06 ? 5 : 7, RAX);
                write_gpr(rd, RAX);
                return;
            case 0x0C:
                land_pending(i, d);
                set_pc(i);
                a.mov64(ARG[0], CPU);
                a.call((const void*)&h_syscall);
                return;
            case 0x10: case 0x12:
                land_pending(i, d);
                if (rd) {
                    a.mov(RAX, d.funct == 0x10 ? HI : LO);
                    write_gpr(rd, RAX);
                }
                return;
            case 0x11: case 0x13:
                land_pending(i, d);
                a.mov(RAX, src_rs(d));
                a.mov(d.funct == 0x11 ? HI : LO, RAX);
                return;
            case 0x18: case 0x19:
                land_pending(i, d);
                // One 64-bit multiply serves both forms; the extension of the operands makes the
                // difference. 0xFFFFFFFF times 2 gives HI 0xFFFFFFFF signed but HI 1 unsigned,
                // with LO 0xFFFFFFFE in both.
                if (d.funct == 0x18) {
                    a.movsxd(RAX, src_rs(d));
                    a.movsxd(RCX, src_rt(d));
                } else {
                    a.mov(RAX, src_rs(d));
                    a.mov(RCX, src_rt(d));
                }
                a.imul64(RAX, RCX);
                a.mov(LO, RAX);
                a.shift(5, RAX, 32, true);
                a.mov(HI, RAX);
                return;
            case 0x1A: case 0x1B:
                land_pending(i, d);
                // Neither R10 nor R11 is an argument register, so filling the arguments cannot
                // overwrite an operand.
                a.mov(R10, src_rs(d));
                a.mov(R11, src_rt(d));
                a.mov64(ARG[0], CPU);
                a.mov(ARG[1], R10);
                a.mov(ARG[2], R11);
                a.call(d.funct == 0x1A ? (const void*)&h_div : (const void*)&h_divu);
                return;
            case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
            case 0x2A: case 0x2B: {
                land_pending(i, d);
                if (!rd)
                    return;
                a.mov(RAX, src_rs(d));
                switch (d.funct) {
                // The trapping and the plain form share this code: the sum wraps and no overflow
                // is raised.
                case 0x20: case 0x21: a.alu(0x03, RAX, src_rt(d)); break;
                case 0x22: case 0x23: a.alu(0x2B, RAX, src_rt(d)); break;
                case 0x24: a.alu(0x23, RAX, src_rt(d)); break;
                case 0x25: a.alu(0x0B, RAX, src_rt(d)); break;
                case 0x26: a.alu(0x33, RAX, src_rt(d)); break;
                case 0x27: a.alu(0x0B, RAX, src_rt(d)); a.unary(2, RAX); break;
                case 0x2A: case 0x2B:
                    a.alu(0x3B, RAX, src_rt(d));
                    // setcc writes a single byte, so the rest of the register is cleared
                    // afterwards to give 0 or 1.
                    a.setcc(d.funct == 0x2A ? C_L : C_B, RAX);
                    a.movzx8(RAX, RAX);
                    break;
                }
                write_gpr(rd, RAX);
                // An add or or with exactly one source being register 0 is a register move. rs |
                // rt is then the number of the other one: 0 and 5 give 5.
                if (pgxp && (d.funct == 0x20 || d.funct == 0x21 || d.funct == 0x25) && (rs == 0) != (rt == 0))
                    call_pgxp_move(rd, rs | rt);
                return;
            }
            }
            break;
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: {
            land_pending(i, d);
            if (!rt)
                return;
            // The logical operations take the immediate zero-extended, the arithmetic and compare
            // ones sign-extended. SLTIU therefore compares 0xFFFF as 0xFFFFFFFF, unsigned.
            uint32_t zimm = d.word & 0xFFFF;
            a.mov(RAX, src_rs(d));
            switch (d.opcode) {
            case 0x08: case 0x09: a.alui(0, RAX, d.imm); break;
            case 0x0A: case 0x0B:
                a.alui(7, RAX, d.imm);
                a.setcc(d.opcode == 0x0A ? C_L : C_B, RAX);
                a.movzx8(RAX, RAX);
                break;
            case 0x0C: a.alui(4, RAX, zimm); break;
            case 0x0D: a.alui(1, RAX, zimm); break;
            case 0x0E: a.alui(6, RAX, zimm); break;
            }
            write_gpr(rt, RAX);
            if (pgxp && (d.opcode == 0x08 || d.opcode == 0x09 || d.opcode == 0x0D) && !d.imm && rs)
                call_pgxp_move(rt, rs);
            return;
        }
        case 0x0F:
            land_pending(i, d);
            // The shift pushes the opcode and register fields out, leaving the immediate in the
            // upper half.
            if (rt)
                a.mov(gpr_at(rt), d.word << 16);
            return;
        case 0x10:
            land_pending(i, d);
            // MFC0 leaves its value as a pending load; MTC0 and RFE act at once. Other encodings
            // just land the previous load.
            if (rs == 0) {
                a.mov64(ARG[0], CPU);
                a.mov(ARG[1], rd);
                a.call((const void*)&h_mfc0);
                if (rt)
                    a.mov(X_LVAL, RAX);
            } else if (rs == 4) {
                a.mov(R10, src_rt(d));
                a.mov64(ARG[0], CPU);
                a.mov(ARG[1], rd);
                a.mov(ARG[2], R10);
                a.call((const void*)&h_mtc0);
            } else if (rs == 0x10 && d.funct == 0x10) {
                a.mov64(ARG[0], CPU);
                a.call((const void*)&h_rfe);
            }
            return;
        case 0x12:
            land_pending(i, d);
            set_pc(i);
            if (d.word & (1u << 25)) {
                a.mov64(ARG[0], CPU);
                a.mov(ARG[1], d.word);
                a.call((const void*)&gte_command);
                return;
            }
            if (rs != 0 && rs != 2 && rs != 4 && rs != 6)
                return;
            a.mov(R10, src_rt(d));
            a.mov64(ARG[0], CPU);
            a.mov(ARG[1], d.word);
            a.mov(ARG[2], R10);
            a.call((const void*)&h_cop2);
            // The two moves from the coprocessor are delayed like loads; for the two moves to it
            // the helper's result is ignored.
            if ((rs == 0 || rs == 2) && rt)
                a.mov(X_LVAL, RAX);
            return;
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
            emit_load(i, d);
            return;
        case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
            emit_store(i, d);
            return;
        case 0x32: case 0x3A:
            land_pending(i, d);
            effective_address(d);
            set_pc(i);
            a.mov(R10, RAX);
            a.mov64(ARG[0], CPU);
            a.mov(ARG[1], d.word);
            a.mov(ARG[2], R10);
            a.call(d.opcode == 0x32 ? (const void*)&h_lwc2 : (const void*)&h_swc2);
            // Of the two, this one writes to memory and so may have hit this block's code.
            if (d.opcode == 0x3A)
                check_still_valid(i);
            return;
        }
    }

    // To a known guest address: the lookup done here, so that each place
    // has its own indirect jump (predicted apart from the others).
    void continue_at(uint32_t target) {
        // The dispatch code expects the address in eax, so it is loaded before any of the jumps
        // there.
        a.mov(RAX, target);
        // The range test of the dispatch code, done once during translation as the target is
        // known.
        if (target >= BUS_KSEG2 || (target & 0x1FE00003u)) {
            a.jmp(dispatch_code);
            return;
        }
        // The address of the table slot is built in, so the table must not move while this code
        // exists. The slot's content is read at run time, so a block translated there later is
        // found without patching.
        a.mov64(RDX, &recomp_ctx.table[(target & (RAM_SIZE - 1)) >> 2]);
        a.mov64(RDX, at(RDX, 0));
        a.test64(RDX, RDX);
        a.jcc(C_E, dispatch_code);
        a.alu(0x3B, RAX, at(RDX, 0));
        a.jcc(C_NE, dispatch_code);
        // Whether a load is pending at the end of this block is known now, so the entry is chosen
        // here and not tested at run time.
        a.jmp(at(RDX, pending[n] ? 8 : 16));
    }

    // Rebuilds the state the loop expects from what is known about position i. It can be shared by
    // several jumps because it depends on no host register beyond the fixed ones.
    void emit_exit(uint32_t i, uint32_t reason) {
        // pc shows the last instruction run, as after the interpreter's
        if (i > 0)
            a.mov(PC, address(i - 1));
        a.mov(X_PC, address(i));
        // Before a delay slot, X_NEXT already holds what the branch decided and must be left
        // alone.
        if (!is_delay_slot(i))
            a.mov(X_NEXT, address(i) + 4);
        // Before instruction 0 the context still describes the load pending on entry, which has
        // not landed yet, so it stays as it is.
        if (i > 0) {
            if (pending[i])
                a.mov(X_LREG, pending[i]);
            else
                a.mov64(X_LREG, 0);
        }
        a.mov(X_REASON, reason);
        a.jmp(exit_code);
    }

    void emit_instruction(uint32_t i) {
        const Decoded& d = ins[i];
        // A branch counts itself, since a register jump may first have to leave uncounted.
        if (d.kind == K_BRANCH) {
            emit_branch(i, d);
            return;
        }
        count(i);
        emit_plain(i, d);
    }

    // Which instructions the block holds.
    void scan() {
        // Collects instructions up to the first one that cannot be translated, the end of the
        // address range or a branch with its delay slot. If the very first one does not qualify, n
        // stays 0.
        n = 0;
        ends_in_branch = false;
        for (uint32_t i = 0; i < RECOMP_MAX_INSTRUCTIONS; i++) {
            uint32_t pc = address(i);
            if (pc >= BUS_KSEG2 || (pc & 0x1FE00000u))
                break;
            Decoded d = decode(bus_ram_word(pc & (RAM_SIZE - 1)), pc);
            if (d.kind == K_NONE || d.kind == K_SPECIAL)
                break;
            if (d.kind == K_BRANCH) {
                uint32_t slot = pc + 4;
                // A branch and its delay slot have to be in the same block. A branch that would be
                // instruction 63 is left out, so the block has 63 instructions and the next one
                // starts with the branch.
                if (i + 1 >= RECOMP_MAX_INSTRUCTIONS || slot >= BUS_KSEG2 || (slot & 0x1FE00000u))
                    break;
                Decoded s = decode(bus_ram_word(slot & (RAM_SIZE - 1)), slot);
                if (s.kind != K_PLAIN)
                    break;  // a branch in a delay slot: the interpreter's
                ins[n++] = d;
                ins[n++] = s;
                ends_in_branch = true;
                break;
            }
            ins[n++] = d;
        }
        // Runs up to and including n: the last entry is the load left over for the next block. A
        // load into register 0 counts as none.
        for (uint32_t i = 1; i <= n; i++) {
            const Decoded& p = ins[i - 1];
            pending[i] = p.load ? p.rt : 0;
        }
    }

    // Emits in a fixed order: two versions of instruction 0, the rest, the continuation, the cold
    // paths, the event stubs and last the exits. Cold paths and event stubs still add exits, so
    // the exits cannot come earlier.
    bool translate(RecompBlock* b, uint8_t* from, uint8_t* limit) {
        block = b;
        start = b->vaddr;
        a.p = from;
        a.end = limit;
        pgxp = pgxp_active;
        helper_stores = log_watch_length != 0;
        scan();
        b->count = n;
        b->code = a.p;
        b->clean = a.p;
        // Nothing translatable: the code just hands the address to the interpreter, with the
        // pending load left in the context.
        if (n == 0) {
            a.mov(X_PC, start);
            a.mov(X_NEXT, start + 4);
            a.mov(X_REASON, (uint32_t)RECOMP_EXIT_INTERP);
            a.jmp(exit_code);
            return !a.overflow;
        }
        // Instruction 0 twice: as entered with a load pending and without.
        uint8_t* joins[2];
        for (int entry = 0; entry < 2; entry++) {
            dynamic_entry = entry == 0;
            if (entry == 0)
                b->code = a.p;
            else
                b->clean = a.p;
            // The stop address inside the block: the interpreter runs up to it.
            a.mov(RCX, STOP);
            // Unsigned, so one comparison covers both ends. With start 0x80010000 and 4
            // instructions, a stop at 0x80010008 gives 8, below 16, and exits; a stop before start
            // wraps to a large number and does not.
            a.alui(5, RCX, start);
            a.alui(7, RCX, 4 * n);
            exit_before(a.jcc(C_B), 0, RECOMP_EXIT_STOP);
            emit_instruction(0);
            // Both versions go on with the same code, since from instruction 1 on the pending load
            // is known.
            joins[entry] = a.jmp();
        }
        a.patch(joins[0], a.p);
        a.patch(joins[1], a.p);
        for (uint32_t i = 1; i < n; i++)
            emit_instruction(i);
        a.mov(PC, address(n - 1));
        // the load the last instruction left pending lands in the next block
        if (pending[n])
            a.mov(X_LREG, pending[n]);
        else
            a.mov64(X_LREG, 0);
        if (!ends_in_branch) {
            continue_at(address(n));
        } else {
            // The branch is the last instruction but one, with its delay slot behind it.
            const Decoded& b = ins[n - 2];
            uint32_t cur = address(n - 2);
            if (b.opcode == 0x02 || b.opcode == 0x03) {
                continue_at(((cur + 4) & 0xF0000000u) | ((b.word & 0x3FFFFFF) << 2));
            } else if (b.opcode == 0) {
                a.mov(RAX, X_NEXT);
                a.jmp(dispatch_code);
            } else {
                uint32_t target = cur + 4 + (b.imm << 2);
                // X_NEXT was written before the delay slot ran; comparing it with the target tells
                // which way the branch went.
                a.mov(RAX, X_NEXT);
                a.alui(7, RAX, target);
                uint8_t* fall = a.jcc(C_NE);
                continue_at(target);
                a.patch(fall, a.p);
                continue_at(cur + 8);
            }
        }
        for (auto& emit : cold)
            emit();
        // event stubs
        for (const Late& e : events) {
            // Reached with r15 at 0, that is, with the count at a multiple of 64 including this
            // instruction.
            a.patch(e.from, a.p);
            a.mov64(RAX, &interp_cost);
            a.mov(RAX, at(RAX, 0));
            // 64 instructions at interp_cost sixteenths of a cycle: a cost of 16 gives 1024 >> 4 =
            // 64 cycles.
            a.shift(4, RAX, 6);
            a.shift(5, RAX, 4);
            a.alu(0x03, RAX, CYCLES, true);
            a.alu(0x3B, RAX, NEXT_EVENT, true);
            uint8_t* due = a.jcc(C_GE);
            // No event is due: the cycles are kept and the counters move on to the next multiple.
            // At a count of 192, r15 becomes 64 and rbx 256, so rbx - r15 is still 192.
            a.mov64(CYCLES, RAX);
            a.mov(LEFT, 64u);
            a.alui(0, MARK, 64, true);
            a.jmp(e.back);
            a.patch(due, a.p);
            // Takes the instruction back out of the count, and the new cycle total is not stored
            // either. The interpreter then runs this instruction as if it had not been begun.
            a.inc(LEFT);
            exit_before(a.jmp(), e.index, RECOMP_EXIT_INTERP);
        }
        // exits, one stub per place and reason
        std::vector<std::pair<uint64_t, uint8_t*>> made;
        for (const ExitRef& e : exits) {
            // Index and reason together identify a stub, so the two versions of instruction 0
            // share theirs.
            uint64_t key = (uint64_t)e.index << 32 | e.reason;
            uint8_t* stub = nullptr;
            for (auto& m : made)
                if (m.first == key)
                    stub = m.second;
            if (!stub) {
                stub = a.p;
                made.push_back({key, stub});
                emit_exit(e.index, e.reason);
            }
            a.patch(e.at, stub);
        }
        return !a.overflow;
    }
};

}  // namespace

bool recomp_host_init() {
    if (buffer)
        return true;
#ifdef _WIN32
    buffer = (uint8_t*)VirtualAlloc(nullptr, BUFFER_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!buffer)
        return false;
#else
    void* m = mmap(nullptr, BUFFER_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return false;
    buffer = (uint8_t*)m;
#endif
    Asm a;
    a.p = buffer;
    a.end = buffer + 4096;
    emit_permanent(a);
    // Blocks begin on the page after the permanent code, so making room for a block does not take
    // execute permission from the entry and dispatch code.
    permanent_end = buffer + 4096;
    free_at = permanent_end;
    if (a.overflow || !make_executable(buffer, permanent_end)) {
        log_message(LOG_WARN, "cpu", "recompiler: no executable memory; the interpreter runs alone");
        return false;
    }
    log_message(LOG_INFO, "cpu", "recompiler: %u KiB code buffer", (unsigned)(BUFFER_SIZE / 1024));
    return true;
}

void recomp_host_reset() {
    // The old code stays in place until later translations overwrite it, so block entries handed
    // out before must not be entered any more.
    free_at = permanent_end;
}

bool recomp_host_translate(RecompBlock* b) {
    uint8_t* limit = buffer + BUFFER_SIZE;
    // Asks for the full room of a block before starting, as its size is unknown until it has been
    // emitted. False leaves the buffer and the block untouched, and a reset makes room again.
    if ((size_t)(limit - free_at) < BLOCK_ROOM)
        return false;
    uint8_t* from = free_at;
    uint8_t* to = from + BLOCK_ROOM;
    if (!make_writable(from, to))
        fatal_error("recompiler: cannot write the code buffer");
    Translator t;
    bool ok = t.translate(b, from, to);
    if (!ok)
        fatal_error("recompiler: block at %08X does not fit %u bytes", b->vaddr, (unsigned)BLOCK_ROOM);
    // Only the bytes used are taken; the next block starts right behind them and gets its own 64
    // KiB of room from there.
    free_at = t.a.p;
    // A block's code may share its first page with the previous block's.
    if (!make_executable(from, free_at))
        fatal_error("recompiler: cannot make the code buffer executable");
    return true;
}

uint32_t recomp_host_enter(const uint8_t* code) {
    return enter_fn(&recomp_ctx, code);
}

uint32_t recomp_host_used() {
    return (uint32_t)(free_at - permanent_end);
}

uint32_t recomp_host_capacity() {
    // Leaves out the permanent page, as recomp_host_used does, so the two can be compared.
    return (uint32_t)(BUFFER_SIZE - (permanent_end - buffer));
}

#else

// On other hosts the functions below keep the interface complete: init and translate report
// failure and nothing is generated.
const bool recomp_supported = false;

bool recomp_host_init() {
    return false;
}
void recomp_host_reset() {}
bool recomp_host_translate(RecompBlock*) {
    return false;
}
uint32_t recomp_host_enter(const uint8_t*) {
    // Tells a caller to interpret the instruction at pc.
    return RECOMP_EXIT_INTERP;
}
uint32_t recomp_host_used() {
    return 0;
}
uint32_t recomp_host_capacity() {
    return 0;
}

#endif
