/*
 * Handlers that take the place of guest functions, and the table that binds them to USA addresses.
 * A handler reads guest registers and game variables, adjusts arguments or memory, and normally
 * runs the replaced function in the interpreter. What it does before that call changes what the
 * guest works with; what it does afterwards corrects the result. The two frame waits do the whole
 * job themselves by moving guest time on. Tweaks, mouse motion and the instruction budget are
 * globals that the handlers pick up when the guest calls them.
 */
#include "game/overrides.h"

#include <algorithm>
#include <cmath>

#include "app/log.h"
#include "core/bus.h"
#include "core/interp.h"
#include "core/pgxp.h"
#include "core/sched.h"
#include "devices/sio.h"
#include "game/modules.h"
#include "game/region.h"
#include "game/widescreen.h"
#include "state/quick.h"

GameTweaks game_tweaks;
bool override_sprint_active;
// Mouse motion still to be applied: on_camera takes out whole units and leaves the fraction for
// its next call.
float override_mouse_look[2];
int override_mouse_look_age;
InstructionBudget instruction_budget = {16, 4, 0, -1, 0, 0, 0};

// The game's variables and return sites (USA addresses; each access is
// translated to the running release).
constexpr uint32_t VBLANK_COUNT = 0x8009D240;
constexpr uint32_t BOOT_VBLANK_COUNT = 0x8001F6C8;
constexpr uint32_t MENU_STATE = 0x800A48C4;  // 0 while in play
constexpr uint32_t PLAYER = 0x800A49E8;
constexpr uint32_t LIGHT = 0x800A49F0;
constexpr uint32_t BATTERY_FULL = 0x800A7B10;
constexpr uint32_t STAT_TABLE = 0x800A7A44;
constexpr uint32_t OPTION_TABLE = 0x80096BBC;
constexpr uint32_t OPTION_INVERT = 0x80096BCA;  // option byte 14
constexpr uint32_t CONTROL_MAP = 0x800A4704;
constexpr uint32_t MOVE_MODE = 0x800A86A4;
constexpr uint32_t TICK = 0x800A86A8;
constexpr uint32_t RAW_AXES = 0x800BDAF0;
constexpr uint32_t TURN = 0x800BDBE0;
constexpr uint32_t LOOK = 0x800BDBE4;
constexpr uint32_t LOOK_ENABLED = 0x800BDBF8;
constexpr uint32_t MAP_SELECT_A = 0x800BDC20;
constexpr uint32_t MAP_SELECT_B = 0x800BDC28;
constexpr uint32_t SITE_RELEASE = 0x8001FC40;
constexpr uint32_t SITE_GAME_FRAME = 0x8001FC6C;
constexpr uint32_t SITE_MOTION = 0x800698A8;

// A computed address: the table symbol translated, then the offset added
// (the offset is the same in both releases, the symbol is not).
static uint32_t at(uint32_t usa_symbol, uint32_t offset = 0) {
    return region_address(usa_symbol) + offset;
}
static uint32_t word(uint32_t usa_symbol, uint32_t offset = 0) {
    return bus_read32(at(usa_symbol, offset));
}

static bool in_play() {
    return word(MENU_STATE) == 0;
}

static bool is_player(uint32_t a0) {
    return a0 == word(PLAYER);
}

// The segment bits are masked off, so 0x8001FC40 and 0xA001FC40 match. Ask before running the
// replaced function, which may change ra.
static bool called_from(const CpuState* cpu, uint32_t usa_site) {
    return (cpu->gpr[R_RA] & 0x1FFFFFFF) == (region_address(usa_site) & 0x1FFFFFFF);
}

// A guest pointer that a handler may store through: in RAM, not null.
static bool ram_pointer(uint32_t p) {
    return p != 0 && (p & 0x1FFFFFFF) < RAM_SIZE;
}

static int32_t round_half_away(double v) {
    return (int32_t)std::clamp(std::round(v), -2147483648.0, 2147483647.0);
}

// Division truncates towards zero, so a remainder with differing signs needs one less: -7 / 2 is
// -3, but the floor is -4. b must not be 0.
static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Floors the negated value: 7 and 2 give -(-4) = 4.
static int64_t ceil_div(int64_t a, int64_t b) {
    return -floor_div(-a, b);
}

// Entries 0 and 19: the frame wait. Guest time goes from event to event
// until the counter reaches a0, at most half a second.
static void vsync_wait(CpuState* cpu, uint32_t counter) {
    // Target and counter are compared as signed numbers, so a negative target returns at once
    // while the counter is not negative.
    int32_t target = (int32_t)cpu->gpr[R_A0];
    int64_t deadline = cpu->cycles + 16934400;
    for (;;) {
        int32_t count = (int32_t)word(counter);
        if (count >= target)
            return;
        if (cpu->cycles >= deadline) {
            log_message(LOG_WARN, "vsync", "wait for %d timed out (counter %d)", target, count);
            return;
        }
        // An event that is already due (or a stale next time) still moves
        // time on, and no jump goes past the deadline.
        int64_t next = std::min(cpu->next_event, deadline);
        // At cycle 1000 with next_event at 900 this gives 1001.
        cpu->cycles = std::max(next, cpu->cycles + 1);
        cpu_check_events(cpu);
    }
}

static void on_vsync_wait(CpuState* cpu, int) {
    vsync_wait(cpu, VBLANK_COUNT);
}

static void on_boot_vsync_wait(CpuState* cpu, int) {
    vsync_wait(cpu, BOOT_VBLANK_COUNT);
}

// Entry 1: the game frame's safe point; its call with mode 3 from the
// frame function waits for nothing.
static void on_frame_release(CpuState* cpu, int) {
    // The quick-save safe point: a pending save or load request is carried
    // out here, before the game's function.
    quick_state_service(cpu);
    // The registers are read after the service, because a state loaded there may have replaced
    // them.
    if (called_from(cpu, SITE_RELEASE) && cpu->gpr[R_A0] == 3)
        cpu->gpr[R_A0] = 0xFFFFFFFF;
    call_replaced_80082ad4(cpu);
}

// Entry 2: the instruction budget, adjusted once per game frame.
static void on_game_frame(CpuState* cpu, int) {
    InstructionBudget& b = instruction_budget;
    // A ceiling above 31 switches the adjustment off. Setting last to -1 makes the next adjusted
    // frame start a new measurement instead of using this gap.
    if (!called_from(cpu, SITE_GAME_FRAME) || b.ceiling > 31) {
        call_replaced_80030e68(cpu);
        b.last = -1;
        return;
    }
    // 4515840 cycles are about 0.13 seconds at the rate vsync_wait counts with; a longer gap is
    // not used as a measurement.
    if (b.last < 0 || cpu->cycles - b.last > 4515840) {
        call_replaced_80030e68(cpu);
        b.last = cpu->cycles;
        return;
    }
    uint32_t cost = std::max<uint32_t>(interp_cost, 1);
    // Converts the elapsed cycles to instructions, taking the cost as sixteenths of a cycle:
    // 564480 cycles at cost 8 are 1128960 instructions.
    uint64_t g = (uint64_t)(cpu->cycles - b.last) * 16 / cost;
    // The peak follows a heavier frame at once but otherwise sinks by 1/64 a frame, so a single
    // light frame hardly lowers the budget.
    b.peak -= b.peak / 64;
    if (b.peak < g)
        b.peak = (uint32_t)std::min<uint64_t>(g, UINT32_MAX);
    // Leaves a quarter of headroom: a peak of 1000000 asks for 1250000.
    uint64_t target = (uint64_t)b.peak + b.peak / 4;
    uint32_t c = std::max<uint32_t>(b.ceiling, 1);
    // A smaller cost means more instructions per refresh, so the cost drops from the ceiling until
    // the target fits. A target of 0 fails this test and never becomes the divisor.
    if (BUDGET_BASE / c < target)
        c = (uint32_t)(BUDGET_BASE / target);
    // Applied last, so the floor wins even over a lower ceiling.
    c = std::max(c, b.floor);
    // A lower cost takes effect at once. A higher one needs 60 frames that ask for it and then
    // moves by a single step; frames where c equals interp_cost leave that count as it is.
    if (c < interp_cost) {
        interp_cost = c;
        log_message(LOG_DEBUG, "cpu", "budget: %u instructions per refresh", BUDGET_BASE / c);
        b.raises = 0;
    } else if (c > interp_cost) {
        if (++b.raises > 59) {
            interp_cost++;
            log_message(LOG_DEBUG, "cpu", "budget: %u instructions per refresh", BUDGET_BASE / interp_cost);
            b.raises = 0;
        }
    }
    call_replaced_80030e68(cpu);
    // Stamped after the call, so the time spent inside the replaced function stays out of the next
    // measurement.
    b.last = cpu->cycles;
}

// Entry 3: a quad whose four corners are known precisely needs no
// approximation.
static void on_draw_quad(CpuState* cpu, int) {
    if (pgxp_active && (int32_t)cpu->gpr[R_A2] > 0) {
        uint32_t packet = cpu->gpr[R_A0];
        bool known = true;
        // The corner words lie 12 bytes apart, starting at 8. One failed lookup is enough to leave
        // a2 as the game set it.
        for (uint32_t offset : {8u, 20u, 32u, 44u}) {
            PgxpValue value;
            if (!pgxp_lookup(packet + offset, bus_read32(packet + offset), &value))
                known = false;
        }
        if (known)
            cpu->gpr[R_A2] = 0;
    }
    call_replaced_800a81bc(cpu);
}

// Entry 4: sprint scales the player's movement step.
static void on_move_actor(CpuState* cpu, int) {
    uint32_t a0 = cpu->gpr[R_A0];
    int32_t speed = game_tweaks.sprint_speed;
    // The null test matters because the player pointer itself can be null, and a null actor would
    // then compare equal.
    if (override_sprint_active && speed != 100 && a0 != 0 && is_player(a0) && bus_read8(a0 + 369) == 0 &&
        in_play()) {
        // The speed is a percentage. The product is formed in 64 bits and the division truncates
        // towards zero: a step of -15 at 150 gives -22.
        cpu->gpr[R_A2] = (uint32_t)(int32_t)((int64_t)(int32_t)cpu->gpr[R_A2] * speed / 100);
        cpu->gpr[R_A3] = (uint32_t)(int32_t)((int64_t)(int32_t)cpu->gpr[R_A3] * speed / 100);
    }
    call_replaced_8005e8e8(cpu);
}

// Entry 5: the vertical look inversion starts cleared.
static void on_options_reset(CpuState* cpu, int) {
    // Written before the call, so a value that the replaced function stores there itself would
    // stand.
    bus_write8(at(OPTION_INVERT), 0);
    call_replaced_80020350(cpu);
}

// Entry 6: the flashlight's battery is full before and after the game
// drains it.
static void on_flashlight(CpuState* cpu, int) {
    if (!game_tweaks.infinite_flashlight || !in_play()) {
        call_replaced_800625cc(cpu);
        return;
    }
    uint16_t full = (uint16_t)word(BATTERY_FULL);
    if (uint32_t light = word(LIGHT))
        bus_write16(light + 68, full);
    call_replaced_800625cc(cpu);
    // The pointer is read again, since the game's function may have changed or cleared it.
    if (uint32_t light = word(LIGHT))
        bus_write16(light + 68, full);
}

// Entry 7: the table values 57 to 63 get their adjustment.
static void on_table_value(CpuState* cpu, int) {
    static const int32_t adjust[7] = {8, 90, 0, 0, 9, 80, 8};
    // Saved now, because the call may overwrite a0.
    uint32_t index = cpu->gpr[R_A0];
    call_replaced_800524f0(cpu);
    if (index < 57 || index > 63)
        return;
    int32_t c = adjust[index - 57];
    int32_t v0 = (int32_t)cpu->gpr[R_V0];
    // Entries 59 and 60 have no adjustment, and a result whose low halfword is negative is passed
    // through unchanged.
    if (c == 0 || (int16_t)v0 < 0 || !in_play())
        return;
    int32_t g = (int32_t)word(STAT_TABLE, index * 4 + 88);
    // For index 58 with v0 = 30 and a table word of 12 this gives 90 + 30 - 12 = 108, stored at p
    // + 32 and returned in v0. The unsigned sums wrap instead of overflowing.
    int32_t value = (int32_t)((uint32_t)c + (uint32_t)v0 - (uint32_t)g);
    uint32_t p = word(LIGHT);
    if (ram_pointer(p))
        bus_write16(p + index * 2 - 84, (uint16_t)value);
    cpu->gpr[R_V0] = (uint32_t)value;
}

// Entry 8: the motion of a step carries over into the next.
static void on_motion(CpuState* cpu, int) {
    uint32_t f = cpu->gpr[R_A0];
    if (!called_from(cpu, SITE_MOTION) || word(MOVE_MODE) != 1 || !in_play() || !ram_pointer(f)) {
        call_replaced_80050730(cpu);
        return;
    }
    // These three words must be read before the call, as the game's function may replace them. The
    // first two are put back at 68 and 72 afterwards, and the third sets how far the word at 76 is
    // slowed.
    uint32_t h = bus_read32(f + 80), m = bus_read32(f + 84);
    int32_t r = (int32_t)bus_read32(f + 88);
    call_replaced_80050730(cpu);
    bus_write32(f + 68, h);
    bus_write32(f + 72, m);
    int64_t v = (int32_t)bus_read32(f + 76);
    // Takes two thirds of r off and stops at zero instead of changing sign: v = 100 with r = 30
    // gives 80, while v = 10 with r = 30 would give -10 and becomes 0.
    int64_t next = v - (int64_t)r * 2 / 3;
    if ((v >= 0) != (next >= 0))
        next = 0;
    bus_write32(f + 76, (uint32_t)(int32_t)next);
}

// Entry 9: the rate limiter.
static uint32_t limiter_stamp;
static void on_limiter(CpuState* cpu, int) {
    if (word(MENU_STATE) != 0) {
        call_replaced_80080fe4(cpu);
        return;
    }
    uint32_t a0 = cpu->gpr[R_A0];
    auto kind = [&] { return (uint16_t)bus_read16(bus_read32(a0 + 124)); };
    bool restore = false;
    if (word(MOVE_MODE) == 1) {
        uint16_t k = kind();
        if (k <= 7 && (k <= 1 || k >= 5)) {
            // For kinds 0, 1, 5, 6 and 7 in mode 1 the function is skipped on odd ticks. On even
            // ticks it runs with the mode word at 2, which is set back to 1 at the end.
            if (word(TICK) & 1)
                return;
            bus_write32(at(MOVE_MODE), 2);
            restore = true;
        }
    }
    uint16_t k = kind();
    if (k < 8 && (k == 0 || k == 1 || k == 5 || k == 7)) {
        uint32_t q = bus_read32(bus_read32(a0 + 100) + 20);
        // Both halfwords are kept from before the call so that an increase can be undone as a
        // pair.
        int16_t t = (int16_t)bus_read16(q + 34), s = (int16_t)bus_read16(q + 36);
        call_replaced_80080fe4(cpu);
        if ((int16_t)bus_read16(q + 34) > t) {
            // An increase less than 20 ticks after the last accepted one is taken back. The
            // unsigned difference stays right when the tick counter wraps.
            if (word(TICK) - limiter_stamp < 20) {
                bus_write16(q + 34, (uint16_t)t);
                bus_write16(q + 36, (uint16_t)s);
            } else {
                limiter_stamp = word(TICK);
            }
        }
    } else {
        call_replaced_80080fe4(cpu);
    }
    if (restore)
        bus_write32(at(MOVE_MODE), 1);
}

// Gives the index into the damage_group percentages. -1 means that the overall percentage alone
// applies, -2 that the type is not scaled at all. Index 7 is not returned here, as on_acid uses it
// directly.
int damage_group_of(int type) {
    switch (type) {
    case 21: case 22: return 0;
    case 19: return 1;
    case 20: return 2;
    case 24: case 25: return 3;
    case 23: return 4;
    case 33: return 6;
    default: break;
    }
    if ((type >= 9 && type <= 17) || (type >= 35 && type <= 39))
        return 5;
    if (type == 18 || (type >= 26 && type <= 32) || type == 34)
        return -1;
    return -2;
}

// v is the product of two percentages, so 10000 leaves t as it is. Otherwise the result is rounded
// to the nearest whole: t = 10 at 150 and 100 percent is (150000 + 5000) / 10000 = 15.
int32_t damage_scale(int32_t t, int64_t v) {
    if (v == 10000 || t <= 0)
        return t;
    int64_t p = (int64_t)t * v;
    // Would round to 0, but a scale above zero leaves at least 1 point. A scale of 0 passes this
    // test by and does give 0.
    if (v > 0 && p <= 4999)
        return 1;
    // 327674999 is the largest product that still rounds to 32767, the top of a signed halfword.
    if (p > 327674999)
        return 32767;
    return (int32_t)((p + 5000) / 10000);
}

// Entry 10: damage the player receives from enemies, scaled per group.
static void on_message(CpuState* cpu, int) {
    uint32_t receiver = cpu->gpr[R_A0], msg = cpu->gpr[R_A1];
    if (msg != 0 && receiver != 0 && is_player(receiver) && in_play()) {
        uint32_t code = bus_read16(msg + 36);
        int type = (int16_t)bus_read16(msg + 10);
        int group = damage_group_of(type);
        // Damage whose source word at 44 is the player is left alone, and so are other message
        // codes.
        if ((code == 4 || code == 7 || code == 402) && bus_read32(msg + 44) != receiver && group != -2) {
            int64_t v = (int64_t)game_tweaks.damage_all * (group >= 0 ? game_tweaks.damage_group[group] : 100);
            int32_t old = (int32_t)bus_read32(msg + 20);
            int32_t scaled = damage_scale(old, v);
            if (scaled != old) {
                bus_write32(msg + 20, (uint32_t)scaled);
                log_message(LOG_DEBUG, "damage", "message %u from type %u: %d -> %d", code, (unsigned)type, old,
                            scaled);
            }
        }
    }
    call_replaced_8004dea8(cpu);
}

// Entry 11: acid damage, scaled by its own percentage.
static void on_acid(CpuState* cpu, int) {
    uint32_t a0 = cpu->gpr[R_A0];
    if (cpu->gpr[R_A2] == 2 && a0 != 0 && is_player(a0) && in_play()) {
        int32_t old = (int32_t)cpu->gpr[R_A1];
        int32_t scaled = damage_scale(old, (int64_t)game_tweaks.damage_all * game_tweaks.damage_group[7]);
        if (scaled != old) {
            cpu->gpr[R_A1] = (uint32_t)scaled;
            log_message(LOG_DEBUG, "damage", "acid: %d -> %d", old, scaled);
        }
    }
    call_replaced_800519d0(cpu);
}

// Bytes rest at 128. 255 maps to 1, and 0 would fall slightly below -1 but for the clamp.
void stick_shape(uint8_t bx, uint8_t by, float dead_zone, float exponent, float* x, float* y) {
    float fx = std::clamp((bx - 128) / 127.0f, -1.0f, 1.0f);
    float fy = std::clamp((by - 128) / 127.0f, -1.0f, 1.0f);
    float f = std::sqrt(fx * fx + fy * fy);
    if (f < 1) {
        // Reshapes the length and keeps the direction. With a dead zone of 0.2 and exponent 2, a
        // length of 0.6 becomes 0.5 squared, or 0.25. At f = 0 with no dead zone the comparison
        // fails, which avoids dividing by zero. Lengths of 1 and more stay as they are.
        float scale = f > dead_zone ? std::pow((f - dead_zone) / (1 - dead_zone), exponent) / f : 0.0f;
        fx *= scale;
        fy *= scale;
    }
    *x = fx;
    *y = fy;
}

// The game's control map entry for axis k, or -1 without a map.
static int64_t control_axis(int k) {
    uint32_t m = word(CONTROL_MAP);
    if (m == 0)
        return -1;
    uint32_t f = word(MAP_SELECT_A) ? 4 : word(MAP_SELECT_B) ? 8 : 0;
    return bus_read32(m + f * 4 + (uint32_t)k * 4 + 200);
}

// A stick value replaces the word unless the game's own input there
// (different from its raw axis) is stronger.
static void stick_write(uint32_t target, int axis, int32_t value) {
    int32_t cur = (int32_t)word(target);
    int32_t raw = (int32_t)word(RAW_AXES, (uint32_t)axis * 4);
    // With cur = 3000 and raw = 0, a value of 2000 is dropped and 3500 is written. The 64-bit
    // casts let abs take the lowest int32_t.
    if (cur != raw && std::abs((int64_t)cur) > std::abs((int64_t)value))
        return;
    bus_write32(at(target), (uint32_t)value);
}

// Entry 12: the camera from the right stick and the mouse.
static void on_camera(CpuState* cpu, int) {
    uint32_t a0 = cpu->gpr[R_A0];
    if (a0 == 0 || !is_player(a0) || !in_play()) {
        call_replaced_8005ecbc(cpu);
        return;
    }
    bool inverted = bus_read8(at(OPTION_INVERT)) != 0;
    if (game_tweaks.responsive_sticks) {
        uint8_t axes[4];
        pad_get_axes(0, axes);
        float x, y;
        stick_shape(axes[0], axes[1], game_tweaks.stick_dead_zone / 100.0f, game_tweaks.stick_exponent, &x, &y);
        // At speed 100 a full deflection gives 4096, the same full scale that on_movement writes.
        double s = game_tweaks.stick_speed * 4096.0 / 100.0;
        int32_t turn = round_half_away(-x * s), look = round_half_away(y * s);
        if (inverted)
            look = -look;
        // The stick is written only where the control map has the expected entry: 0 for axis 2 and
        // 1 for axis 3.
        if (control_axis(2) == 0)
            stick_write(TURN, 2, turn);
        if (control_axis(3) == 1)
            stick_write(LOOK, 3, look);
    }
    // References, so the subtractions below leave the remainder in the global. This part follows
    // the stick's, because the mouse is added to the turn and look words the stick may just have
    // written.
    float& dx = override_mouse_look[0];
    float& dy = override_mouse_look[1];
    override_mouse_look_age = 0;
    if (dx != 0 || dy != 0) {
        // The count is the game's; a wild one must not overflow the products.
        int64_t n = std::clamp<int64_t>((int32_t)word(MOVE_MODE), 1, 16);
        int64_t o = bus_read8(at(OPTION_TABLE, 17)), t = bus_read8(at(OPTION_TABLE, 18));
        uint8_t mode = bus_read8(a0 + 369);
        int64_t turn_scale, look_scale;
        // Whichever branch runs, the scales are positive, since n is at least 1 and the bytes are
        // unsigned; ceil_div relies on that.
        if (mode == 3) {
            turn_scale = look_scale = n * (((o * 5) >> 1) + 10);
        } else {
            turn_scale = n * (((o * 27) >> 3) + 13);
            look_scale = n * (((t * 11) >> 2) + 16);
        }
        int32_t a = round_half_away(dx);
        int64_t cur = (int32_t)word(TURN);
        // Works in units of scale * word / 4096, rounded down, and moves that by whole mouse
        // counts. With scale 134, word 0 and dx = 5.3, a is 5 and d is -5.
        int64_t d = floor_div(turn_scale * cur, 4096) - a;
        // Back to the smallest word whose product reaches d: -20480 / 134 rounds up to -152, and
        // 134 * -152 / 4096 floors to -5 again. Plain truncation could miss the target by one for
        // positive d.
        bus_write32(at(TURN), (uint32_t)(int32_t)ceil_div(d * 4096, turn_scale));
        dx -= (float)a;
        if (mode != 3 && word(LOOK_ENABLED) == 0) {
            // Vertical motion is discarded while looking is disabled, so it does not pile up and
            // jump later.
            dy = 0;
        } else {
            int32_t i = round_half_away(inverted ? -dy : dy);
            cur = (int32_t)word(LOOK);
            d = floor_div(look_scale * cur, 4096) + i;
            bus_write32(at(LOOK), (uint32_t)(int32_t)ceil_div(d * 4096, look_scale));
            // i already carries the inversion, so the remainder has to undo it: dy = 2.4 inverted
            // gives i = -2 and leaves 0.4.
            dy = inverted ? dy + (float)i : dy - (float)i;
        }
    }
    call_replaced_8005ecbc(cpu);
}

// Entry 13: movement from the left stick, read directly.
static void on_movement(CpuState* cpu, int) {
    if (game_tweaks.responsive_sticks && word(PLAYER) != 0 && in_play()) {
        uint8_t axes[4];
        pad_get_axes(0, axes);
        float x, y;
        // Exponent 1 keeps the response linear beyond the dead zone, unlike the camera's
        // adjustable curve.
        stick_shape(axes[2], axes[3], game_tweaks.stick_dead_zone / 100.0f, 1.0f, &x, &y);
        // Both axes are negated: a stick pushed fully to byte 0 writes 4096. The words are set
        // before the call so that the game's function finds them.
        bus_write32(at(RAW_AXES), (uint32_t)round_half_away(-x * 4096.0));
        bus_write32(at(RAW_AXES, 4), (uint32_t)round_half_away(-y * 4096.0));
    }
    call_replaced_80032530(cpu);
}

// A position here is the entry number used in the comments above, so inserting a row in the middle
// would shift them. Addresses are those of the USA release.
const NativeOverride game_overrides[GAME_OVERRIDE_COUNT] = {
    {"MORVEK.BIN", 0x80082C4C, on_vsync_wait},
    {"MORVEK.BIN", 0x80082AD4, on_frame_release},
    {"MORVEK.BIN", 0x80030E68, on_game_frame},
    {"MORVEK.BIN", 0x800A81BC, on_draw_quad},
    {"MORVEK.BIN", 0x8005E8E8, on_move_actor},
    {"MORVEK.BIN", 0x80020350, on_options_reset},
    {"MORVEK.BIN", 0x800625CC, on_flashlight},
    {"MORVEK.BIN", 0x800524F0, on_table_value},
    {"MORVEK.BIN", 0x80050730, on_motion},
    {"MORVEK.BIN", 0x80080FE4, on_limiter},
    {"MORVEK.BIN", 0x8004DEA8, on_message},
    {"MORVEK.BIN", 0x800519D0, on_acid},
    {"MORVEK.BIN", 0x8005ECBC, on_camera},
    {"MORVEK.BIN", 0x80032530, on_movement},
    {"MORVEK.BIN", 0x8001EEC0, widescreen_on_field_of_view},
    {"MORVEK.BIN", 0x80033A9C, widescreen_on_hud_a},
    {"MORVEK.BIN", 0x800343FC, widescreen_on_hud_b},
    {"MORVEK.BIN", 0x80034A50, widescreen_on_hud_c},
    {"MORVEK.BIN", 0x80020848, widescreen_on_weapon},
    {"QRUS_417.28", 0x800163D4, on_boot_vsync_wait},
};

void overrides_install() {
    dispatch_set_overrides(game_overrides, GAME_OVERRIDE_COUNT);
}
