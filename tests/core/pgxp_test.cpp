#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/gte.h"
#include "core/pgxp.h"
#include "core/pgxp_internal.h"
#include "devices/gpu.h"
#include "game/widescreen.h"
#include "state/machine.h"
#include "state/state.h"
#include "support/machine.h"
#include "support/mips.h"

namespace {

using namespace mips;

constexpr uint32_t CODE = 0x80010000, DATA = 0x80020000;
constexpr uint32_t SF = 1u << 19;
constexpr uint32_t RTPS = 0x4A000001 | SF, RTPT = 0x4A000030 | SF, NCLIP = 0x4A000006;
enum : uint32_t { SXY0 = 12, SXY1, SXY2, SXYP };

constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000u | rt << 16 | rd << 11; }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000u | rt << 16 | rd << 11; }
constexpr uint32_t lwc2(uint32_t rt, int32_t off, uint32_t rs) { return i_type(0x32, rs, rt, (uint32_t)off); }
constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t rs) { return i_type(0x3A, rs, rt, (uint32_t)off); }
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t rs) { return i_type(0x28, rs, rt, (uint32_t)off); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(8, rs, rt, (uint32_t)imm); }

constexpr uint32_t xy(int32_t x, int32_t y) { return (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16; }

struct PgxpFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        widescreen_set_aspect(4.0f / 3.0f);
        pgxp_set_active(true);
        // Identity rotation, no translation, H = 256, no screen offset.
        for (uint32_t& r : cpu->gte_ctrl)
            r = 0;
        gte_write_ctrl(cpu, 0, 0x1000);
        gte_write_ctrl(cpu, 2, 0x1000);
        gte_write_ctrl(cpu, 4, 0x1000);
        gte_write_ctrl(cpu, 26, 256);
    }
    void TearDown() override {
        pgxp_set_active(false);
        widescreen_set_aspect(4.0f / 3.0f);
        MachineFixture::TearDown();
    }
    // V0 (or V1, V2) = (x, y, z).
    void vertex(int v, int16_t x, int16_t y, int16_t z) {
        gte_write_data(cpu, 2 * v, xy(x, y));
        gte_write_data(cpu, 2 * v + 1, (uint32_t)(uint16_t)z);
    }
    // Runs the words from CODE, then returns.
    void run(std::initializer_list<uint32_t> words) {
        code(CODE, words);
        interpret(cpu, CODE, CODE + 4 * (uint32_t)words.size());
    }
    bool precise(uint32_t address, PgxpValue* out = nullptr) {
        PgxpValue v;
        return pgxp_lookup(address, word(address), out ? out : &v);
    }
};

// The screen position a precise value stands for.
float sx(const PgxpValue& v) { return v.x / v.z; }
float sy(const PgxpValue& v) { return v.y / v.z; }

TEST_F(PgxpFixture, ProjectionCopy) {
    // (100, 50) at depth 1024 with H = 256: screen (25, 12.5) before the
    // offset. With sf the depth is the unshifted sum / 4096, not MAC3 / 4096
    // (which would be 4096 times too small); without sf the same vertex comes
    // from a rotation of 1/4096 and a translation of 1024, and MAC3 is that sum.
    struct Case {
        const char* what;
        float aspect;
        uint32_t command;
        bool tiny_rotation;
        float x, y, z;
    };
    const Case cases[] = {
        {"sf=1", 4.0f / 3.0f, RTPS, false, 185.5f, 132.75f, 1024.0f},
        {"sf=0", 4.0f / 3.0f, RTPS & ~SF, true, 185.5f, 132.75f, 1024.0f},
        {"sf=1 at 16:9 narrows x by 3/4", 16.0f / 9.0f, RTPS, false, 25.0f * 0.75f + 160.5f, 132.75f, 1024.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        widescreen_set_aspect(c.aspect);
        gte_write_ctrl(cpu, 24, (uint32_t)(int32_t)(160.5 * 65536));
        gte_write_ctrl(cpu, 25, (uint32_t)(int32_t)(120.25 * 65536));
        if (c.tiny_rotation) {
            gte_write_ctrl(cpu, 0, 1);
            gte_write_ctrl(cpu, 2, 1);
            gte_write_ctrl(cpu, 4, 1);
            gte_write_ctrl(cpu, 7, 1024);
            vertex(0, 100, 50, 0);
        } else {
            vertex(0, 100, 50, 1024);
        }
        gte_command(cpu, c.command);
        const PgxpValue& v = pgxp_gte_entry(2);
        EXPECT_EQ(v.tag, cpu->gte_data[SXY2]);
        EXPECT_FLOAT_EQ(v.z, c.z);
        EXPECT_FLOAT_EQ(sx(v), c.x);
        EXPECT_FLOAT_EQ(sy(v), c.y);
        // The integer position is the same point on the pixel grid.
        EXPECT_EQ((int16_t)cpu->gte_data[SXY2], (int)std::floor(c.x));
        EXPECT_EQ((int16_t)(cpu->gte_data[SXY2] >> 16), (int)std::floor(c.y));
        gte_write_ctrl(cpu, 7, 0);
        gte_write_ctrl(cpu, 0, 0x1000);
        gte_write_ctrl(cpu, 2, 0x1000);
        gte_write_ctrl(cpu, 4, 0x1000);
    }
}

TEST_F(PgxpFixture, ProjectionBehindAndAtTheCamera) {
    gte_write_ctrl(cpu, 24, 10u << 16);
    vertex(0, 100, -50, -512);
    vertex(1, 0, 0, 0);
    vertex(2, 30, 40, 512);
    gte_command(cpu, RTPT);
    // Behind: z keeps its sign, x and y stay projective (x/z is the point
    // mirrored through the centre, as a perspective division gives it).
    const PgxpValue& behind = pgxp_gte_entry(0);
    EXPECT_FLOAT_EQ(behind.z, -512.0f);
    EXPECT_FLOAT_EQ(behind.x, 100.0f * 256 + 10.0f * -512);
    EXPECT_FLOAT_EQ(behind.y, -50.0f * 256);
    // At the camera the depth is -1/4096, never the empty 0.
    EXPECT_FLOAT_EQ(pgxp_gte_entry(1).z, -1.0f / 4096);
    EXPECT_FLOAT_EQ(sx(pgxp_gte_entry(2)), 30.0f * 256 / 512 + 10);
    EXPECT_EQ(pgxp_gte_entry(0).tag, cpu->gte_data[SXY0]);
    EXPECT_EQ(pgxp_gte_entry(1).tag, cpu->gte_data[SXY1]);
    EXPECT_EQ(pgxp_gte_entry(2).tag, cpu->gte_data[SXY2]);
}

// Projects (100, 50) at depth 1024 with the screen offset (160.5, 120.25):
// precise (185.5, 132.75), integer (185, 132).
struct ChainFixture : PgxpFixture {
    void SetUp() override {
        PgxpFixture::SetUp();
        gte_write_ctrl(cpu, 24, (uint32_t)(int32_t)(160.5 * 65536));
        gte_write_ctrl(cpu, 25, (uint32_t)(int32_t)(120.25 * 65536));
        vertex(0, 100, 50, 1024);
        cpu->gpr[a0] = DATA;
    }
};

TEST_F(ChainFixture, StoredWordIsPreciseUntilAByteChanges) {
    run({RTPS, swc2(SXY2, 0, a0)});
    ASSERT_EQ(word(DATA), xy(185, 132));
    PgxpValue v;
    ASSERT_TRUE(precise(DATA, &v));
    EXPECT_FLOAT_EQ(sx(v), 185.5f);
    EXPECT_FLOAT_EQ(sy(v), 132.75f);
    // The same word through a mirror and the uncached segment.
    EXPECT_TRUE(pgxp_lookup(0xA0020000, word(DATA), &v));
    EXPECT_TRUE(pgxp_lookup(0x80220000, word(DATA), &v));
    // Not for another word, nor for address 0 (a word written to GP0).
    EXPECT_FALSE(pgxp_lookup(DATA, word(DATA) + 1, &v));
    EXPECT_FALSE(pgxp_lookup(0, word(DATA), &v));
    // A byte store that changes the word breaks it.
    cpu->gpr[t0] = 7;
    run({sb(t0, 0, a0)});
    EXPECT_FALSE(precise(DATA));
}

TEST_F(ChainFixture, RegisterChains) {
    struct Case {
        const char* what;
        std::initializer_list<uint32_t> words;  // run after RTPS; SWC2 SXY2 to 0(a0)
        uint32_t address;
        bool kept;
    };
    const Case cases[] = {
        {"LW, ADDU with r0, SW", {lw(t0, 0, a0), nop(), addu(t1, t0, zero), sw(t1, 16, a0)}, DATA + 16, true},
        {"ADDU with r0 first", {lw(t0, 0, a0), nop(), addu(t1, zero, t0), sw(t1, 16, a0)}, DATA + 16, true},
        {"OR with r0", {lw(t0, 0, a0), nop(), or_(t1, t0, zero), sw(t1, 16, a0)}, DATA + 16, true},
        {"ADDIU 0", {lw(t0, 0, a0), nop(), addiu(t1, t0, 0), sw(t1, 16, a0)}, DATA + 16, true},
        {"ADDI 0", {lw(t0, 0, a0), nop(), addi(t1, t0, 0), sw(t1, 16, a0)}, DATA + 16, true},
        {"ORI 0", {lw(t0, 0, a0), nop(), ori(t1, t0, 0), sw(t1, 16, a0)}, DATA + 16, true},
        {"into the scratchpad", {lw(t0, 0, a0), lui(t2, 0x1F80), sw(t0, 0x40, t2)}, 0x1F800040, true},
        {"back out of the scratchpad",
         {lw(t0, 0, a0), lui(t2, 0x1F80), sw(t0, 0x40, t2), lw(t3, 0x40, t2), nop(), sw(t3, 16, a0)}, DATA + 16, true},
        {"MFC2 of SXY2", {mfc2(t0, SXY2), nop(), sw(t0, 16, a0)}, DATA + 16, true},
        {"MFC2 of SXYP", {mfc2(t0, SXYP), nop(), sw(t0, 16, a0)}, DATA + 16, true},
        {"MTC2 to SXY0, SWC2 SXY0", {lw(t0, 0, a0), nop(), mtc2(t0, SXY0), swc2(SXY0, 16, a0)}, DATA + 16, true},
        {"MTC2 to SXYP pushes", {lw(t0, 0, a0), nop(), mtc2(t0, SXYP), swc2(SXY2, 16, a0)}, DATA + 16, true},
        {"LWC2 SXY1, SWC2 SXY1", {lwc2(SXY1, 0, a0), swc2(SXY1, 16, a0)}, DATA + 16, true},
        {"LWC2 SXYP, SWC2 SXY2", {lwc2(SXYP, 0, a0), swc2(SXY2, 16, a0)}, DATA + 16, true},
        {"ADDIU 1 breaks it", {lw(t0, 0, a0), nop(), addiu(t1, t0, 1), sw(t1, 16, a0)}, DATA + 16, false},
        {"ADDIU 1 then -1 is a new word's copy",
         {lw(t0, 0, a0), nop(), addiu(t1, t0, 1), addiu(t1, t1, -1), sw(t1, 16, a0)}, DATA + 16, false},
        {"ADDU of two registers", {lw(t0, 0, a0), nop(), addu(t1, t0, t0), sw(t1, 16, a0)}, DATA + 16, false},
        {"MTC2 of a changed register",
         {lw(t0, 0, a0), nop(), addiu(t0, t0, 2), mtc2(t0, SXY2), swc2(SXY2, 16, a0)}, DATA + 16, false},
        // The load's target still holds the old value in its delay slot.
        {"store in the load delay slot", {lw(t0, 0, a0), sw(t0, 16, a0)}, DATA + 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pgxp_reset();
        for (uint32_t& r : cpu->gpr)
            r = 0;
        cpu->gpr[a0] = DATA;
        bus_write32(c.address, 0);
        std::vector<uint32_t> words = {RTPS, swc2(SXY2, 0, a0)};
        words.insert(words.end(), c.words);
        for (size_t i = 0; i < words.size(); i++)
            bus_write32(CODE + 4 * (uint32_t)i, words[i]);
        interpret(cpu, CODE, CODE + 4 * (uint32_t)words.size());
        PgxpValue v;
        EXPECT_EQ(precise(c.address, &v), c.kept) << std::hex << word(c.address);
        if (c.kept) {
            EXPECT_EQ(word(c.address), xy(185, 132));
            EXPECT_FLOAT_EQ(sx(v), 185.5f);
            EXPECT_FLOAT_EQ(sy(v), 132.75f);
        }
    }
}

TEST_F(ChainFixture, StoreOfAnUntrackedCopyOfTheSameWord) {
    // The memory word is precise; storing the same word from a register
    // that does not carry its copy leaves a word nobody can vouch for.
    run({RTPS, swc2(SXY2, 0, a0)});
    ASSERT_TRUE(precise(DATA));
    cpu->gpr[t0] = word(DATA);
    run({sw(t0, 0, a0)});
    EXPECT_FALSE(precise(DATA));
}

TEST_F(ChainFixture, LoadsFromOtherAddressesLeaveTheRegister) {
    // A word read from a device register has no copy: the register's
    // own copy stays (and stops matching once the value differs).
    run({RTPS, mfc2(t0, SXY2), nop(), lui(t2, 0x1F80), lw(t0, 0x1070, t2), nop(), sw(t0, 16, a0)});
    EXPECT_FALSE(precise(DATA + 16));
    EXPECT_FLOAT_EQ(pgxp_register(t0).z, 1024.0f);
}

TEST_F(PgxpFixture, Lwc2FromADeviceReadsTheWordOnce) {
    // GPUREAD is a FIFO: LWC2 takes one word, and the copy is tagged
    // with that word (empty, so it can never be found).
    vram[0] = 0x1111;
    vram[1] = 0x2222;
    vram[2] = 0x3333;
    vram[3] = 0x4444;
    for (uint32_t w : {0xC0000000u, 0x00000000u, 0x00010004u})
        bus_write32(0x1F801810, w);
    cpu->gpr[a0] = 0x1F801810;
    run({lwc2(SXY0, 0, a0), lw(t0, 0, a0), nop()});
    EXPECT_EQ(cpu->gte_data[SXY0], 0x22221111u);
    EXPECT_EQ(cpu->gpr[t0], 0x44443333u);
    EXPECT_EQ(pgxp_gte_entry(0).tag, ~0x22221111u);
    EXPECT_EQ(pgxp_gte_entry(0).z, 0.0f);
    // A zero word is tagged 0.
    cpu->gpr[a0] = 0x1F801070 + 0x100;  // an unmapped register reads 0
    run({lwc2(SXY1, 0, a0)});
    EXPECT_EQ(cpu->gte_data[SXY1], 0u);
    EXPECT_EQ(pgxp_gte_entry(1).tag, 0u);
}

TEST_F(PgxpFixture, NclipKeepsTheIntegerResultInsideTheScreen) {
    // Depth 1024, H = 256: screen = view / 4. Precise (0.5, 0.5),
    // (10.5, 1.0), (20.5, 1.75) turn one way (cross product +2.5), the
    // integer (0, 0), (10, 1), (20, 1) the other (-10): all lie inside
    // the screen, so the integer result stands.
    vertex(0, 2, 2, 1024);
    vertex(1, 42, 4, 1024);
    vertex(2, 82, 7, 1024);
    gte_command(cpu, RTPT);
    ASSERT_EQ(cpu->gte_data[SXY1], xy(10, 1));
    ASSERT_EQ(cpu->gte_data[SXY2], xy(20, 1));
    gte_command(cpu, NCLIP);
    EXPECT_EQ((int32_t)cpu->gte_data[24], -10);
}

TEST_F(PgxpFixture, NclipBehindTheCameraTakesTheDeterminantsSign) {
    // Two vertices in front at depth 1000, one behind at -1000 whose
    // integer projection (no division behind the camera) puts it on the
    // wrong side: integer +918, while the precise determinant is
    // -1.363e12 (worked by hand), so the result is -918.
    vertex(0, -100, -100, 1000);
    vertex(1, 100, -100, 1000);
    vertex(2, 0, -4, -1000);
    gte_command(cpu, RTPT);
    ASSERT_EQ(cpu->gte_data[SXY0], xy(-26, -26));
    ASSERT_EQ(cpu->gte_data[SXY1], xy(25, -26));
    ASSERT_EQ(cpu->gte_data[SXY2], xy(0, -8));
    gte_command(cpu, NCLIP);
    EXPECT_EQ((int32_t)cpu->gte_data[24], -918);
    // The same without tracking: the integer sign.
    pgxp_set_active(false);
    gte_command(cpu, NCLIP);
    EXPECT_EQ((int32_t)cpu->gte_data[24], 918);
    pgxp_set_active(true);
    // A FIFO word changed since the projection: integer again.
    gte_command(cpu, RTPT);
    gte_write_data(cpu, SXY1, xy(25, -25));
    gte_command(cpu, NCLIP);
    EXPECT_EQ((int32_t)cpu->gte_data[24], -26 * -25 + 25 * -8 + 0 - (-26 * -8) - 25 * -26 - 0);
}

TEST_F(PgxpFixture, NclipOfZeroOutsideTheScreenBecomesOne) {
    // Far to the left, (-3000, 0) and (-2000, 1000) both clamp to x -1024,
    // and with (-1100, 500) the three clamped points lie on one line: the
    // integer result is 0. Precisely they turn negative (-1.4e6 on screen).
    gte_write_ctrl(cpu, 26, 1024);
    vertex(0, -3000, 0, 1024);
    vertex(1, -2000, 1000, 1024);
    vertex(2, -1100, 500, 1024);
    gte_command(cpu, RTPT);
    gte_command(cpu, NCLIP);
    EXPECT_EQ((int32_t)cpu->gte_data[24], -1);
    // FLAG comes from the integer computation alone.
    EXPECT_EQ(cpu->gte_ctrl[31], 0u);
}

TEST_F(PgxpFixture, ShadowsClearedWhenSwitchedOnAndOnStateLoad) {
    cpu->gpr[a0] = DATA;
    vertex(0, 100, 50, 1024);
    run({RTPS, swc2(SXY2, 0, a0)});
    ASSERT_TRUE(precise(DATA));
    // Off and on again: nothing old survives.
    pgxp_set_active(false);
    pgxp_set_active(true);
    EXPECT_FALSE(precise(DATA));

    run({RTPS, swc2(SXY2, 0, a0)});
    StateStream save = state_stream_for_save(1 << 20);
    machine_state(save);
    ASSERT_FALSE(save.failed);
    ASSERT_TRUE(precise(DATA));
    StateStream load = state_stream_for_load(save.data, save.length);
    machine_state(load);
    ASSERT_FALSE(load.failed);
    EXPECT_FALSE(precise(DATA));
    state_stream_free(save);
}

TEST_F(PgxpFixture, ShadowsClearedWhenAnExecutableLoads) {
    // The loader writes the same words again: a copy made for one of them
    // before must not match the word the loader put there.
    open_disc(GUEST_DIR "/projected.cue");
    load_exec(cpu, "QRUS_417.28", false);
    uint32_t first = word(CODE);
    ASSERT_NE(first, 0u);
    // A copy for that word at that address, as RTPS and SWC2 leave one.
    pgxp_project(100, 50, 1024 * 4096, 256, 0, 0, 1.0f, first);
    pgxp_swc2(SXY2, CODE);
    PgxpValue v;
    ASSERT_TRUE(pgxp_lookup(CODE, first, &v));
    load_exec(cpu, "QRUS_417.28", false);
    ASSERT_EQ(word(CODE), first);
    EXPECT_FALSE(pgxp_lookup(CODE, first, &v));
}

}  // namespace
