#pragma once
// A few MIPS encodings for hand-assembled test sequences.
#include <cstdint>

namespace mips {

constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t nop() { return 0; }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rs, rt, (uint32_t)imm); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, 0, rt, imm); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t rs) { return i_type(35, rs, rt, (uint32_t)off); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t rs) { return i_type(43, rs, rt, (uint32_t)off); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
// Branch offsets count instructions from the delay slot.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i_type(4, rs, rt, (uint32_t)off); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 8); }
constexpr uint32_t syscall() { return 12; }
constexpr uint32_t brk(uint32_t code) { return code << 6 | 13; }

enum : uint32_t { zero = 0, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7, s0, sp = 29, ra = 31 };

}  // namespace mips
