#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gte.h"
#include "game/widescreen.h"
#include "game/widescreen_internal.h"
#include "state/state.h"
#include "support/machine.h"
#include "support/mips.h"

namespace {

using namespace mips;

constexpr float WIDE_16_9 = 16.0f / 9.0f, WIDE_16_10 = 1.6f, NARROW = 4.0f / 3.0f;
constexpr uint32_t SEEN = 0x80100000;  // where the planted game functions note what they saw
constexpr uint32_t RETURN = 0x80030000;
constexpr uint32_t FOV_FN = 0x8001EEC0, WEAPON_FN = 0x80020848;
constexpr uint32_t HUD_A = 0x80033A9C, HUD_B = 0x800343FC, HUD_C = 0x80034A50;
constexpr uint32_t ADJUSTMENT = 0x800A476E, PRIMITIVES = 0x1F800044, BUFFER = 0x80120000;

constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t rs) { return i_type(0x21, rs, rt, (uint32_t)off); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) { return 0x48400000u | rt << 16 | rd << 11; }
constexpr uint32_t xy(int32_t x, int32_t y) { return (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16; }

struct WidescreenFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        widescreen_set_aspect(NARROW);
        widescreen_set_view(0, 100);
        code(RETURN, {nop()});
        cpu->gpr[ra] = RETURN;
    }
    void TearDown() override {
        widescreen_set_aspect(NARROW);
        widescreen_set_view(0, 100);
        MachineFixture::TearDown();
    }
    // Widescreen at this aspect, a 3D frame seen: the picture is wide.
    void wide(float aspect) {
        widescreen_set_aspect(aspect);
        seen_3d = 1;
        widescreen_frame();
        ASSERT_EQ(widescreen_active, aspect > 1.34f);
    }
    void call(void (*handler)(CpuState*, int)) {
        cpu->gpr[ra] = RETURN;
        handler(cpu, 1);
    }
};

TEST(WidescreenAngles, FieldOfViewAdjustment) {
    // e = round(192 / (k tan(f / 2)) - 384) when f is wider than the game's
    // own 2 atan(192 / 384k); worked with a calculator.
    struct Case {
        float k;
        int32_t fov, e;
    };
    const Case cases[] = {
        {1.0f, 0, 0},        {1.0f, 53, 0},    {1.0f, 54, -7},    {1.0f, 90, -192},     {1.0f, 100, -223},
        {1.0f, 120, -223},   {0.8333333f, 61, 0}, {0.8333333f, 90, -154}, {0.8333333f, 100, -191},
        {0.75f, 67, 0},      {0.75f, 90, -128}, {0.75f, 100, -169}, {0.0f, 90, -192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(widescreen_fov_adjustment(c.k, c.fov), c.e) << c.k << " " << c.fov;
    EXPECT_NEAR(widescreen_game_angle(1.0f), 53.1301, 1e-4);
    EXPECT_NEAR(widescreen_game_angle(0.75f), 67.3801, 1e-4);
    EXPECT_DOUBLE_EQ(widescreen_game_angle(-1.0f), 53.13010235415598);
}

TEST_F(WidescreenFixture, FieldOfViewHalfwordSeenByTheGame) {
    // The game's function notes the adjustment it finds.
    code(FOV_FN, {lui(t0, 0x800A), lh(t1, 0x476E, t0), lui(t2, 0x8010), sw(t1, 0, t2), jr(ra), nop()});
    struct Case {
        float aspect;
        int32_t fov, seen;
    };
    const Case cases[] = {
        {NARROW, 0, 0},      {NARROW, 90, -192},     {WIDE_16_10, 0, 0}, {WIDE_16_10, 90, -154},
        {WIDE_16_9, 0, 0},   {WIDE_16_9, 60, 0},     {WIDE_16_9, 90, -128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aspect << " fov " << c.fov);
        widescreen_set_aspect(c.aspect);
        widescreen_set_view(c.fov, 100);
        bus_write16(ADJUSTMENT, 0x1234);
        bus_write32(SEEN, 0xDEAD);
        call(widescreen_on_field_of_view);
        EXPECT_EQ((int32_t)word(SEEN), c.seen);
        EXPECT_EQ((int16_t)bus_read16(ADJUSTMENT), c.seen);
    }
}

TEST_F(WidescreenFixture, WeaponKeepsTheGamesProjectionDistance) {
    // The game's function notes H while it runs.
    code(WEAPON_FN, {cfc2(t0, 26), nop(), lui(t2, 0x8010), sw(t0, 0, t2), jr(ra), nop()});
    struct Case {
        int16_t adjustment;
        uint32_t h, seen;
    };
    const Case cases[] = {
        {0, 320, 320},
        {-128, 320, 448},
        {-192, 250, 442},
        {30, 0x7FF0, 0x7FD2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adjustment);
        bus_write16(ADJUSTMENT, (uint16_t)c.adjustment);
        gte_write_ctrl(cpu, 26, c.h);
        call(widescreen_on_weapon);
        EXPECT_EQ(word(SEEN), c.seen);
        EXPECT_EQ(gte_read_ctrl(cpu, 26), c.h);
    }
}

// A primitive buffer of packets: a header word (size << 24 | link) and
// its GP0 words.
struct Buffer {
    std::vector<uint32_t> words;
    std::vector<uint32_t> at;  // each packet's offset in bytes
    void add(std::vector<uint32_t> gp0) {
        at.push_back((uint32_t)words.size() * 4);
        words.push_back((uint32_t)gp0.size() << 24 | 0xFFFFFF);
        words.insert(words.end(), gp0.begin(), gp0.end());
    }
    void put(uint32_t address) const {
        for (size_t i = 0; i < words.size(); i++)
            bus_write32(address + 4 * (uint32_t)i, words[i]);
    }
    uint32_t bytes() const { return (uint32_t)words.size() * 4; }
};

// The packets every shift case starts from, and what a shift by (L, R, dy)
// makes of them.
Buffer packets() {
    Buffer b;
    // 0: textured quad, first vertex left of 192.
    b.add({0x2C808080, xy(100, 10), 0, xy(150, 10), 0, xy(100, 40), 0, xy(150, 40), 0});
    // 1: textured quad (raw, semi-transparent), first vertex at 192.
    b.add({0x2F808080, xy(192, 10), 0, xy(250, 10), 0, xy(192, 40), 0, xy(250, 40), 0});
    // 2: a line, first vertex left, one vertex at x -16.
    b.add({0x40FFFFFF, xy(-16, 100), xy(300, 100)});
    // 3: a sprite: not moved.
    b.add({0x64808080, xy(10, 10), 0, xy(16, 16)});
    // 4: a textured-quad code in a packet too short for its vertices.
    b.add({0x2C808080, xy(20, 20), 0, xy(40, 20)});
    // 5: a line code without its second vertex.
    b.add({0x40FFFFFF, xy(20, 20)});
    return b;
}

Buffer shifted(int32_t left, int32_t right, int32_t dy) {
    Buffer b;
    auto m = [&](int32_t x, int32_t y, int32_t dx) { return xy(x + dx, y + dy); };
    b.add({0x2C808080, m(100, 10, left), 0, m(150, 10, left), 0, m(100, 40, left), 0, m(150, 40, left), 0});
    b.add({0x2F808080, m(192, 10, right), 0, m(250, 10, right), 0, m(192, 40, right), 0, m(250, 40, right), 0});
    b.add({0x40FFFFFF, m(-16, 100, left), m(300, 100, left)});
    b.add({0x64808080, xy(10, 10), 0, xy(16, 16)});
    b.add({0x2C808080, xy(20, 20), 0, xy(40, 20)});
    b.add({0x40FFFFFF, xy(20, 20)});
    return b;
}

void expect_buffer(const Buffer& expected, uint32_t address) {
    for (size_t i = 0; i < expected.words.size(); i++)
        EXPECT_EQ(bus_read32(address + 4 * (uint32_t)i), expected.words[i]) << "word " << i;
}

TEST_F(WidescreenFixture, ShiftMovesOnlyTwoDimensionalPacketsThatHoldTheirVertices) {
    Buffer b = packets();
    b.put(BUFFER);
    shift_2d_packets(BUFFER, BUFFER + b.bytes(), -64, 43, 4);
    expect_buffer(shifted(-64, 43, 4), BUFFER);
    // A vertex at x -16 moved by +20 wraps in its own half.
    b.put(BUFFER);
    shift_2d_packets(BUFFER + b.at[2], BUFFER + b.at[3], 20, 0, 0);
    EXPECT_EQ(word(BUFFER + b.at[2] + 8), xy(4, 100));
    // Only packets that start before the end.
    b.put(BUFFER);
    shift_2d_packets(BUFFER, BUFFER + b.at[1], -64, 43, 0);
    EXPECT_EQ(word(BUFFER + 8), xy(36, 10));
    EXPECT_EQ(word(BUFFER + b.at[1] + 8), xy(192, 10));
}

TEST_F(WidescreenFixture, ShiftRefusesPointersOutsideRam) {
    Buffer b = packets();
    struct Case {
        const char* what;
        uint32_t start, end;
    };
    const Case cases[] = {
        {"end before start", BUFFER + b.bytes(), BUFFER},
        {"end past RAM", BUFFER, 0x80200010},
        {"start in the scratchpad", 0x1F800000, BUFFER + b.bytes()},
        {"end in device registers", BUFFER, 0x1F801810},
        {"a span longer than any buffer", BUFFER - SHIFT_SPAN_LIMIT - 4, BUFFER + b.bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.put(BUFFER);
        shift_2d_packets(c.start, c.end, -64, 43, 4);
        expect_buffer(packets(), BUFFER);
    }
}

TEST_F(WidescreenFixture, HudPatchesMoveWhatTheGameAdded) {
    // Each planted game function adds the packets at the primitive pointer
    // (copying them from a template at 0x80110000) and advances it.
    Buffer b = packets();
    b.put(0x80110000);
    uint32_t n = (uint32_t)b.words.size();
    std::vector<uint32_t> copy = {
        lui(t0, 0x1F80), lw(t1, 0x44, t0), lui(t2, 0x8011), addiu(t3, zero, (int32_t)n),
        // loop: copy a word, advance, count down
        lw(t4, 0, t2), addiu(t2, t2, 4), sw(t4, 0, t1), addiu(t3, t3, -1), i_type(5, t3, zero, (uint32_t)-5),
        addiu(t1, t1, 4), sw(t1, 0x44, t0), jr(ra), nop()};
    for (uint32_t f : {HUD_A, HUD_B, HUD_C}) {
        for (size_t i = 0; i < copy.size(); i++)
            bus_write32(f + 4 * (uint32_t)i, copy[i]);
    }
    cpu->gpr[28] = 0x80100100;  // gp: the third patch reads its centre at gp + 16856
    bus_write16(0x80100100 + 16856, 100);
    struct Case {
        const char* what;
        void (*handler)(CpuState*, int);
        float aspect;
        bool wide_frame;
        int32_t left, right, dy;
    };
    const Case cases[] = {
        {"A at 16:9", widescreen_on_hud_a, WIDE_16_9, true, -64, 43, 0},
        {"B at 16:9", widescreen_on_hud_b, WIDE_16_9, true, -64, 43, 4},
        {"C at 16:9 (centre 100)", widescreen_on_hud_c, WIDE_16_9, true, -31, -31, 0},
        {"A at 16:10", widescreen_on_hud_a, WIDE_16_10, true, -38, 19, 0},
        {"B at 16:10", widescreen_on_hud_b, WIDE_16_10, true, -38, 19, 4},
        {"A at 4:3", widescreen_on_hud_a, NARROW, true, 0, 0, 0},
        {"C at 4:3", widescreen_on_hud_c, NARROW, true, 0, 0, 0},
        {"A at 16:9 before any 3D frame", widescreen_on_hud_a, WIDE_16_9, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.wide_frame)
            wide(c.aspect);
        else
            widescreen_set_aspect(c.aspect);
        bus_write32(PRIMITIVES, BUFFER);
        call(c.handler);
        ASSERT_EQ(word(PRIMITIVES), BUFFER + b.bytes());
        expect_buffer(shifted(c.left, c.right, c.dy), BUFFER);
    }
}

TEST_F(WidescreenFixture, BackToNarrowAfterTwelveFramesWithout3d) {
    wide(WIDE_16_9);
    for (int i = 1; i <= 11; i++) {
        widescreen_frame();
        EXPECT_TRUE(widescreen_active) << i;
    }
    widescreen_frame();
    EXPECT_FALSE(widescreen_active);
    widescreen_frame();
    EXPECT_FALSE(widescreen_active);
    seen_3d = 1;
    widescreen_frame();
    EXPECT_TRUE(widescreen_active);
}

TEST_F(WidescreenFixture, ViewDistanceReachesTheDepthCue) {
    // Identity rotation, H = 256, depth 1024: q = 0x4000. DQA 0x100, DQB 0:
    // IR0 = q x DQA x percent / 100 >> 12.
    gte_write_ctrl(cpu, 0, 0x1000);
    gte_write_ctrl(cpu, 2, 0x1000);
    gte_write_ctrl(cpu, 4, 0x1000);
    gte_write_ctrl(cpu, 26, 256);
    gte_write_ctrl(cpu, 27, 0x100);
    struct Case {
        int32_t percent;
        uint32_t ir0;
    };
    const Case cases[] = {{100, 0x400}, {200, 0x800}, {300, 0xC00}, {50, 0x400}, {400, 0xC00}};
    for (const Case& c : cases) {
        widescreen_set_view(0, c.percent);
        gte_write_data(cpu, 0, xy(100, 50));
        gte_write_data(cpu, 1, 1024);
        gte_command(cpu, 0x4A080001);
        EXPECT_EQ(gte_read_data(cpu, 8), c.ir0) << c.percent;
    }
}

TEST_F(WidescreenFixture, DamagedSectionIsRefused) {
    wide(WIDE_16_9);
    widescreen_note_vertex(10, 20);
    StateStream save = state_stream_for_save(1 << 19);
    widescreen_state_section(save);
    ASSERT_FALSE(save.failed);
    ASSERT_EQ(save.length, 0x40000u + 8 + 4 + 4 + 4 + 1);
    const size_t COUNTS = 0x40000, CURRENT = COUNTS + 8, ACTIVE = CURRENT + 12;
    struct Case {
        const char* what;
        void (*damage)(uint8_t* data);
        bool refused;
    };
    const Case cases[] = {
        {"as saved", [](uint8_t*) {}, false},
        {"set index 2", [](uint8_t* d) { d[CURRENT] = 2; }, true},
        {"set index -1", [](uint8_t* d) { memset(d + CURRENT, 0xFF, 4); }, true},
        {"a count above the occupied slots", [](uint8_t* d) { d[COUNTS] += 1; }, true},
        {"the other set's count off", [](uint8_t* d) { d[COUNTS + 4] += 3; }, true},
        {"flag 2", [](uint8_t* d) { d[ACTIVE] = 2; }, true},
        {"a set without an empty slot",
         [](uint8_t* d) {
             for (uint32_t i = 0; i < 32768; i++) {
                 uint32_t key = i;
                 memcpy(d + 4 * i, &key, 4);
             }
             int32_t count = 32768;
             memcpy(d + COUNTS, &count, 4);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data(save.data, save.data + save.length);
        c.damage(data.data());
        widescreen_set_aspect(WIDE_16_9);  // forgets the positions
        ASSERT_FALSE(widescreen_is_projected(10, 20));
        testing::internal::CaptureStderr();
        StateStream load = state_stream_for_load(data.data(), data.size());
        widescreen_state_section(load);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(load.failed, c.refused);
        // A refused section leaves the running state alone.
        EXPECT_EQ(widescreen_is_projected(10, 20), !c.refused);
    }
    state_stream_free(save);
}

}  // namespace
