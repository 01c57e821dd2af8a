#include "core/pgxp.h"
#include "core/pgxp_internal.h"

#include <cmath>
#include <cstring>

#include "core/cpu.h"

bool pgxp_active = false;

// Flat stores indexed by word: a hook is a mask, a shift and a 16-byte copy.
// The RAM store lives in zero pages until tracking first runs.
static struct {
    PgxpValue ram[0x80000];
    PgxpValue scratch[0x100];
    PgxpValue regs[32];
    PgxpValue gte[3];
} shadow;
// Whether a hook may have written since the last clear (hooks run only
// while tracking is on), so clearing an untouched store costs nothing and
// a run without tracking never makes the RAM store resident.
static bool written;

void pgxp_reset() {
    if (written)
        memset(&shadow, 0, sizeof shadow);
    written = pgxp_active;
}

void pgxp_set_active(bool on) {
    if (on && !pgxp_active)
        pgxp_reset();
    pgxp_active = on;
    written |= on;
}

// The shadow of a guest address: RAM (physical bits 23..28 clear, mirrors
// alike) or the scratchpad; null for everything else.
static inline PgxpValue* shadow_of(uint32_t address) {
    if (!(address & 0x1F800000u))
        return &shadow.ram[(address >> 2) & 0x7FFFF];
    if ((address & 0x1FFFFC00u) == 0x1F800000u)
        return &shadow.scratch[(address >> 2) & 0xFF];
    return nullptr;
}

// A copy moved onto `word`: it keeps its tag only if it was made for it;
// otherwise it gets one that can never match.
static inline PgxpValue retag(PgxpValue v, uint32_t word) {
    if (v.tag != word)
        v.tag = ~word;
    return v;
}

static inline void push(const PgxpValue& v) {
    shadow.gte[0] = shadow.gte[1];
    shadow.gte[1] = shadow.gte[2];
    shadow.gte[2] = v;
}

bool pgxp_lookup(uint32_t address, uint32_t word, PgxpValue* out) {
    if (!address)
        return false;
    const PgxpValue* s = shadow_of(address);
    if (!s || s->tag != word || s->z == 0.0f)
        return false;
    *out = *s;
    return true;
}

void pgxp_project(int64_t ir1, int64_t ir2, int64_t depth_sum, uint32_t h, int32_t ofx, int32_t ofy, float x_scale,
                  uint32_t sxy2) {
    double z = (double)depth_sum / 4096.0;
    if (depth_sum == 0)
        z = -1.0 / 4096.0;
    double x = (double)ir1 * h * x_scale + (ofx / 65536.0) * z;
    double y = (double)ir2 * h + (ofy / 65536.0) * z;
    push({(float)x, (float)y, (float)z, sxy2});
}

// A vertex the integer screen word cannot hold: behind or at the camera,
// or projecting outside the 11-bit screen range.
static bool outside(const PgxpValue& v) {
    if (v.z < 1.0f)
        return true;
    double sx = (double)v.x / v.z, sy = (double)v.y / v.z;
    if (!(sx > -8192.0 && sx < 8192.0 && sy > -8192.0 && sy < 8192.0))
        return true;
    return sx < -1024.0 || sx > 1023.0 || sy < -1024.0 || sy > 1023.0;
}

int32_t pgxp_nclip(int32_t mac0) {
    if (!cpu_current)
        return mac0;
    const uint32_t* sxy = &cpu_current->gte_data[12];
    const PgxpValue* v = shadow.gte;
    bool any_outside = false;
    for (int i = 0; i < 3; i++) {
        if (v[i].tag != sxy[i] || v[i].z == 0.0f)
            return mac0;
        any_outside |= outside(v[i]);
    }
    // Inside the screen range the integer result is exact.
    if (!any_outside)
        return mac0;
    double x0 = v[0].x, y0 = v[0].y, z0 = v[0].z;
    double x1 = v[1].x, y1 = v[1].y, z1 = v[1].z;
    double x2 = v[2].x, y2 = v[2].y, z2 = v[2].z;
    double d = (y2 * x1 - y1 * x2) * z0 + (y1 * z2 - z1 * y2) * x0 - (z2 * x1 - z1 * x2) * y0;
    if (d == 0.0 || std::isnan(d))
        return mac0;
    int64_t magnitude = mac0 < 0 ? -(int64_t)mac0 : mac0;
    if (magnitude == 0)
        magnitude = 1;
    if (d < 0)
        return (int32_t)-magnitude;
    return magnitude > INT32_MAX ? INT32_MAX : (int32_t)magnitude;
}

void pgxp_mfc2(uint32_t rt, uint32_t gte_reg) {
    shadow.regs[rt] = shadow.gte[gte_reg == 15 ? 2 : gte_reg - 12];
}

void pgxp_mtc2(uint32_t gte_reg, uint32_t rt, uint32_t value) {
    PgxpValue v = retag(shadow.regs[rt], value);
    if (gte_reg == 15)
        push(v);
    else
        shadow.gte[gte_reg - 12] = v;
}

void pgxp_lwc2(uint32_t gte_reg, uint32_t address, uint32_t word) {
    // Tagged against the word the load already read: a second read of a
    // device register would pop its FIFO.
    const PgxpValue* s = shadow_of(address);
    PgxpValue v = s ? retag(*s, word) : PgxpValue{0, 0, 0, word ? ~word : 0};
    if (gte_reg == 15)
        push(v);
    else
        shadow.gte[gte_reg - 12] = v;
}

void pgxp_swc2(uint32_t gte_reg, uint32_t address) {
    if (PgxpValue* s = shadow_of(address))
        *s = shadow.gte[gte_reg == 15 ? 2 : gte_reg - 12];
}

void pgxp_lw(uint32_t rt, uint32_t address) {
    if (const PgxpValue* s = shadow_of(address))
        shadow.regs[rt] = *s;
}

void pgxp_sw(uint32_t rt, uint32_t address, uint32_t value) {
    PgxpValue* s = shadow_of(address);
    if (!s)
        return;
    if (rt && shadow.regs[rt].tag == value)
        *s = shadow.regs[rt];
    else
        s->tag = ~value;
}

void pgxp_move(uint32_t rd, uint32_t rs) {
    shadow.regs[rd] = shadow.regs[rs];
}

const PgxpValue& pgxp_gte_entry(int index) {
    return shadow.gte[index];
}

const PgxpValue& pgxp_register(int reg) {
    return shadow.regs[reg & 31];
}
