#pragma once
#include <cstdint>

// Precision geometry: a floating-point copy of each projected screen
// coordinate, kept beside every RAM word, scratchpad word, CPU register and
// GTE screen FIFO entry the game moves it through. A copy is valid only while
// its tag equals the 32-bit word the place actually holds, so nothing is ever
// invalidated: a changed word simply stops matching.
struct PgxpValue {
    float x;  // screen X times z
    float y;  // screen Y times z
    float z;  // depth; 0 marks an empty value
    uint32_t tag;  // the packed screen word (SX low, SY high) this belongs to
};
static_assert(sizeof(PgxpValue) == 16);

// The one flag the interpreter and the GTE test before any hook.
extern bool pgxp_active;

// Switches tracking; switching it on clears every copy.
void pgxp_set_active(bool on);
// Clears every copy (a state load, an executable load, switching on).
void pgxp_reset();

// The precise vertex for a word the GPU took from a guest address: true and
// the value when the address has a shadow whose tag is `word` and z is set.
bool pgxp_lookup(uint32_t address, uint32_t word, PgxpValue* out);

// NCLIP's result, its sign taken from the precise vertices when one of them
// lies outside what the integer screen coordinates can hold.
int32_t pgxp_nclip(int32_t mac0);

// Hooks, called only while pgxp_active, after the instruction's own effect.
// GTE register numbers are the data registers (12..14 SXY0..2, 15 SXYP).

// RTPS / RTPT, per vertex: ir1 and ir2 after the sf shift, before clamping;
// depth_sum the unshifted MAC3 sum (z = depth_sum / 4096 whatever sf is);
// h unsigned, ofx and ofy 16.16; x_scale the widescreen narrowing.
void pgxp_project(int64_t ir1, int64_t ir2, int64_t depth_sum, uint32_t h, int32_t ofx, int32_t ofy,
                  float x_scale, uint32_t sxy2);
void pgxp_mfc2(uint32_t rt, uint32_t gte_reg);
void pgxp_mtc2(uint32_t gte_reg, uint32_t rt, uint32_t value);
void pgxp_lwc2(uint32_t gte_reg, uint32_t address, uint32_t word);
void pgxp_swc2(uint32_t gte_reg, uint32_t address);
void pgxp_lw(uint32_t rt, uint32_t address);
void pgxp_sw(uint32_t rt, uint32_t address, uint32_t value);
void pgxp_move(uint32_t rd, uint32_t rs);
