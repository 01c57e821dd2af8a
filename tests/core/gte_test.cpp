#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/gte.h"
#include "game/widescreen.h"
#include "game/widescreen_internal.h"
#include "support/machine.h"

namespace {

// Register numbers: data 0..31, control 32..63.
constexpr int C(int n) { return 32 + n; }
constexpr int FLAG = C(31);
constexpr uint32_t SF = 1u << 19, LM = 1u << 10;
constexpr uint32_t mvmva(int mx, int v, int cv) { return 0x12u | (uint32_t)mx << 17 | (uint32_t)v << 15 | (uint32_t)cv << 13; }

using Regs = std::vector<std::pair<int, uint32_t>>;

// Rotation / light / light-colour matrix with the diagonal d (others 0).
Regs diagonal(int base, uint32_t d) {
    return {{C(base), d}, {C(base + 1), 0}, {C(base + 2), d}, {C(base + 3), 0}, {C(base + 4), d}};
}

Regs operator+(Regs a, const Regs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* what;
    Regs in;
    uint32_t command;
    Regs out;
};

struct GteFixture : MachineFixture {
    void SetUp() override {
        MachineFixture::SetUp();
        widescreen_set_aspect(4.0f / 3.0f);
        view_distance = 100;
    }
    void TearDown() override {
        widescreen_set_aspect(4.0f / 3.0f);
        view_distance = 100;
        MachineFixture::TearDown();
    }
    void put(int reg, uint32_t v) {
        if (reg < 32)
            gte_write_data(cpu, reg, v);
        else
            gte_write_ctrl(cpu, reg - 32, v);
    }
    uint32_t get(int reg) { return reg < 32 ? gte_read_data(cpu, reg) : gte_read_ctrl(cpu, reg - 32); }
    void run(const Case& c) {
        SCOPED_TRACE(c.what);
        for (uint32_t& r : cpu->gte_data)
            r = 0;
        for (uint32_t& r : cpu->gte_ctrl)
            r = 0;
        for (auto [reg, v] : c.in)
            put(reg, v);
        gte_command(cpu, c.command);
        for (auto [reg, v] : c.out)
            EXPECT_EQ(get(reg), v) << (reg < 32 ? "data " : "ctrl ") << (reg & 31);
    }
};

// Identity rotation, H = 256, V0 Z = 1024: the quotient is exactly 0x4000.
const Regs camera = diagonal(0, 0x1000) + Regs{{C(26), 0x100}};

TEST_F(GteFixture, Projection) {
    const Case cases[] = {
        {"RTPS plain", camera + Regs{{0, 50u << 16 | 100}, {1, 1024}}, 0x01 | SF,
         {{25, 100}, {26, 50}, {27, 1024}, {9, 100}, {10, 50}, {11, 1024}, {19, 1024}, {14, 12u << 16 | 25},
          {24, 0}, {8, 0}, {FLAG, 0}}},
        {"RTPS offsets and depth cue", camera + Regs{{0, 50u << 16 | 100}, {1, 1024}, {C(24), 0x10000},
                                                     {C(25), 0xFFFF0000}, {C(27), 0x100}, {C(28), 0x1000}},
         0x01 | SF, {{14, 11u << 16 | 26}, {24, 0x4000 * 0x100 + 0x1000}, {8, 0x401}, {FLAG, 0}}},
        {"SZ3 = 0", camera, 0x01 | SF, {{19, 0}, {14, 0}, {FLAG, 0x80020000}}},
        {"H is unsigned", diagonal(0, 0x1000) + Regs{{C(26), 0xFFFF8000}, {1, 1024}}, 0x01 | SF,
         {{FLAG, 0x80020000}}},
        {"IR3 clamped without flag 22", Regs{{C(4), 1}, {C(7), 0x123}, {1, 0x456}, {C(26), 0x100}}, 0x01,
         {{27, 0x123456}, {11, 0x7FFF}, {19, 0x123}, {FLAG, 0}}},
        {"lm clamps at 0", camera + Regs{{0, 50u << 16 | 0xFF9C}, {1, 1024}}, 0x01 | SF | LM,
         {{25, (uint32_t)-100}, {9, 0}, {14, 12u << 16}, {FLAG, 0x81000000}}},
        // 0x7FFFFFFF000 + 0x7FFF * 0x7FFF passes 2^43: flag 30, wrapped to 44 bits.
        {"MAC1 44-bit overflow", Regs{{C(0), 0x7FFF}, {C(4), 0x1000}, {C(5), 0x7FFFFFFF}, {C(26), 0x100}, {0, 0x7FFF},
                                     {1, 1024}},
         0x01 | SF, {{25, 0x8003FFEF}, {9, 0xFFFF8000}, {14, 0x0000FC00}, {FLAG, 0xC1004000}}},
        {"depth cue past 0x1000", camera + Regs{{1, 1024}, {C(27), 0x7FFF}}, 0x01 | SF,
         {{24, 0x4000 * 0x7FFF}, {8, 0x1000}, {FLAG, 0x1000}}},
        {"screen Y clamped", camera + Regs{{0, 0x7FFFu << 16}, {1, 1024}}, 0x01 | SF, {{14, 0x03FF0000}, {FLAG, 0x80002000}}},
        {"RTPT: three vertices, depth cue once",
         camera + Regs{{0, 0x10}, {1, 1024}, {2, 0x20}, {3, 2048}, {4, 0x30}, {5, 4096}, {C(27), 0x100}},
         0x30 | SF,
         {{12, 4}, {13, 4}, {14, 3}, {17, 1024}, {18, 2048}, {19, 4096}, {8, 0x100}, {FLAG, 0}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST_F(GteFixture, WidescreenAndViewDistanceInTheProjection) {
    widescreen_set_aspect(16.0f / 9.0f);
    run({"X narrowed by 0xC000", camera + Regs{{0, 400}, {1, 1024}, {C(24), 0x50000}}, 0x01 | SF,
         {{14, 75 + 5}, {FLAG, 0}}});
    EXPECT_TRUE(widescreen_is_projected(80, 0));
    widescreen_set_aspect(4.0f / 3.0f);
    run({"unchanged at 4:3", camera + Regs{{0, 400}, {1, 1024}}, 0x01 | SF, {{14, 100}}});
    view_distance = 200;
    run({"view distance doubles the depth-cue quotient", camera + Regs{{1, 1024}, {C(27), 0x100}}, 0x01 | SF,
         {{24, 0x8000 * 0x100}, {8, 0x800}, {14, 0}}});
}

TEST_F(GteFixture, ScreenAndDepthCommands) {
    const Case cases[] = {
        {"NCLIP", {{12, 0}, {13, 10}, {14, 10u << 16}}, 0x06, {{24, 100}, {FLAG, 0}}},
        {"NCLIP overflow", {{12, 0x80007FFF}, {13, 0x7FFF8000}, {14, 0x7FFF7FFF}}, 0x06,
         {{24, 0x1FFFF}, {FLAG, 0x80008000}}},
        {"AVSZ3", {{C(29), 0x555}, {17, 100}, {18, 200}, {19, 300}}, 0x2D, {{24, 819000}, {7, 199}, {FLAG, 0}}},
        {"AVSZ3 above", {{C(29), 0x7FFF}, {17, 0xFFFF}, {18, 0xFFFF}, {19, 0xFFFF}}, 0x2D,
         {{24, 0x7FFB8003}, {7, 0xFFFF}, {FLAG, 0x80050000}}},
        {"AVSZ3 below", {{C(29), 0x8000}, {17, 0xFFFF}, {18, 0xFFFF}, {19, 0xFFFF}}, 0x2D,
         {{24, 0x80018000}, {7, 0}, {FLAG, 0x80048000}}},
        {"AVSZ4", {{C(30), 0x400}, {16, 4096}, {17, 4096}, {18, 4096}, {19, 4096}}, 0x2E,
         {{24, 0x1000000}, {7, 0x1000}, {FLAG, 0}}},
        {"AVSZ4 OTZ clamped", {{C(30), 0x7FFF}, {16, 0x2000}, {17, 0x2000}}, 0x2E, {{7, 0xFFFF}, {FLAG, 0x80040000}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST_F(GteFixture, VectorCommands) {
    const Regs v0 = {{0, 0x200u << 16 | 0x100}, {1, 0x300}};
    const Case cases[] = {
        {"OP with lm", diagonal(0, 0x1000) + Regs{{9, 1}, {10, 2}, {11, 3}}, 0x0C | SF | LM,
         {{25, 1}, {26, (uint32_t)-2}, {27, 1}, {10, 0}, {FLAG, 0x80800000}}},
        {"SQR", {{9, 3}, {10, 0xFFFC}, {11, 0x200}}, 0x28, {{25, 9}, {26, 16}, {27, 0x40000}, {11, 0x7FFF},
                                                           {FLAG, 0x00400000}}},
        {"SQR sf", {{9, 0x1000}, {10, 0x800}, {11, 0xF000}}, 0x28 | SF, {{25, 0x1000}, {26, 0x400}, {27, 0x1000}}},
        {"MVMVA RT V0 TR", diagonal(0, 0x1000) + v0 + Regs{{C(5), 1}, {C(6), 2}, {C(7), 3}}, mvmva(0, 0, 0) | SF,
         {{25, 0x101}, {26, 0x202}, {27, 0x303}, {FLAG, 0}}},
        {"MVMVA no translation", diagonal(0, 0x1000) + v0 + Regs{{C(5), 1}}, mvmva(0, 0, 3) | SF,
         {{25, 0x100}, {26, 0x200}, {27, 0x300}}},
        {"MVMVA IR vector", diagonal(0, 0x1000) + Regs{{9, 0x10}, {10, 0x20}, {11, 0x30}}, mvmva(0, 3, 3) | SF,
         {{25, 0x10}, {26, 0x20}, {27, 0x30}}},
        {"MVMVA light matrix and background", diagonal(8, 0x1000) + v0 + Regs{{C(13), 5}, {C(14), 6}, {C(15), 7}},
         mvmva(1, 0, 1) | SF, {{25, 0x105}, {26, 0x206}, {27, 0x307}}},
        {"MVMVA light-colour matrix, V2", diagonal(16, 0x2000) + Regs{{4, 0x10u << 16 | 0x20}, {5, 0x30}},
         mvmva(2, 2, 3) | SF, {{25, 0x40}, {26, 0x20}, {27, 0x60}}},
        // Rows: (-R*16, R*16, IR0), RT13 three times, RT22 three times.
        {"MVMVA irregular matrix", Regs{{6, 0x10}, {8, 0x1000}, {C(1), 0x10}, {C(2), 0x1000}, {0, 2u << 16 | 1},
                                       {1, 3}},
         mvmva(3, 0, 3), {{25, 12544}, {26, 96}, {27, 24576}, {FLAG, 0}}},
        // Far colour with the first column only reaches the IR flags.
        {"MVMVA far colour", diagonal(0, 0x1000) + v0 + Regs{{C(21), 0x8000}}, mvmva(0, 0, 2) | SF,
         {{25, 0}, {26, 0x200}, {27, 0x300}, {9, 0}, {FLAG, 0x81000000}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST_F(GteFixture, ColourCommands) {
    // Light: L11 = 1.0 on V0 = (1.0, 0, 0), light colours identity, background red 0x10.
    const Regs light = diagonal(8, 0x1000) + diagonal(16, 0x1000) + Regs{{0, 0x1000}, {C(13), 0x10}};
    const Case cases[] = {
        {"NCDS", light + Regs{{6, 0x2C000080}}, 0x13 | SF,
         {{25, 0x808}, {9, 0x808}, {22, 0x2C000080}, {FLAG, 0}}},
        {"NCDS red saturates", light + Regs{{6, 0x000000FF}, {C(13), 0x100}}, 0x13 | SF,
         {{25, 0x10EF}, {22, 0xFF}, {FLAG, 0x00200000}}},
        {"NCCS", light + Regs{{6, 0x80}}, 0x1B | SF, {{25, 0x808}, {22, 0x80}, {FLAG, 0}}},
        {"NCS", light, 0x1E | SF, {{25, 0x1010}, {22, 0xFF}, {FLAG, 0x00200000}}},
        {"NCT: three pushes",
         light + Regs{{2, 0x800}, {4, 0x400}, {C(13), 0}}, 0x20 | SF,
         {{20, 0xFF}, {21, 0x80}, {22, 0x40}, {FLAG, 0x00200000}}},
        {"NCDT", light + Regs{{2, 0x800}, {4, 0x400}, {6, 0x80}, {C(13), 0}}, 0x16 | SF,
         {{20, 0x80}, {21, 0x40}, {22, 0x20}}},
        {"NCCT", light + Regs{{2, 0x800}, {4, 0x400}, {6, 0x80}, {C(13), 0}}, 0x3F | SF,
         {{20, 0x80}, {21, 0x40}, {22, 0x20}}},
        {"CC", diagonal(16, 0x1000) + Regs{{9, 0x1000}, {C(13), 0x10}, {6, 0x80}}, 0x1C | SF, {{25, 0x808}, {22, 0x80}}},
        {"CDP", diagonal(16, 0x1000) + Regs{{9, 0x1000}, {C(13), 0x10}, {6, 0x80}}, 0x14 | SF, {{25, 0x808}, {22, 0x80}}},
        {"DPCS halfway to the far colour", {{6, 0x20302010}, {C(21), 0x800}, {8, 0x800}}, 0x10 | SF,
         {{25, 0x480}, {26, 0x100}, {27, 0x180}, {22, 0x20181048}, {FLAG, 0}}},
        {"DPCS all the way", {{6, 0x20302010}, {8, 0x1000}}, 0x10 | SF, {{22, 0x20000000}}},
        {"INTPL", {{9, 0x100}, {10, 0x200}, {11, 0x300}, {6, 0x11000000}}, 0x11 | SF, {{22, 0x11302010}}},
        {"DCPL", {{9, 0x1000}, {10, 0x800}, {6, 0x00204080}}, 0x29 | SF, {{22, 0x00002080}}},
        {"DPCT takes RGB0 three times",
         {{20, 0x00102030}, {21, 0x00405060}, {22, 0x00708090}, {6, 0xAB000000}}, 0x2A | SF,
         {{20, 0xAB102030}, {21, 0xAB405060}, {22, 0xAB708090}}},
        {"GPF", {{8, 0x800}, {9, 0x100}, {10, 0x200}, {11, 0xFF00}, {6, 0x2C000000}}, 0x3D | SF,
         {{25, 0x80}, {26, 0x100}, {27, (uint32_t)-0x80}, {22, 0x2C001008}, {FLAG, 0x00080000}}},
        {"GPL", {{8, 0x800}, {9, 0x100}, {25, 0x10}}, 0x3E | SF, {{25, 0x90}, {22, 0x09}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST_F(GteFixture, RegisterMoves) {
    struct Move {
        int reg;
        uint32_t write, read;
    } moves[] = {
        {1, 0x0001FFFF, 0xFFFFFFFF},  // VZ0 sign-extends
        {8, 0x00008000, 0xFFFF8000},  // IR0
        {7, 0xFFFF8000, 0x8000},      // OTZ zero-extends
        {17, 0x12345678, 0x5678},     // SZ1
        {6, 0xDEADBEEF, 0xDEADBEEF},
        {C(26), 0xFFFF8000, 0xFFFF8000},  // H: low half, sign-extended
        {C(4), 0x12348000, 0xFFFF8000},   // RT33
        {C(29), 0x00017FFF, 0x7FFF},      // ZSF3
        {C(5), 0x80000000, 0x80000000},   // TRX: a full word
        {C(31), 0xFFFFFFFF, 0xFFFFF000},  // FLAG: masked, bit 31 from the error bits
        {C(31), 0x00001000, 0x00001000},
        {C(31), 0x00002000, 0x80002000},
    };
    for (const Move& m : moves) {
        put(m.reg, m.write);
        EXPECT_EQ(get(m.reg), m.read) << m.reg;
    }
    for (uint32_t v : {0x11u, 0x22u, 0x33u})
        put(15, v);
    EXPECT_EQ(get(12), 0x11u);
    EXPECT_EQ(get(13), 0x22u);
    EXPECT_EQ(get(14), 0x33u);
    EXPECT_EQ(get(15), 0x33u);
    put(28, 0xFFFF);
    EXPECT_EQ(get(9), 0xF80u);
    EXPECT_EQ(get(28), 0x7FFFu);
    put(9, 0x0F80);
    put(10, (uint32_t)-5);
    put(11, 0x2000);
    EXPECT_EQ(get(28), 0x7C1Fu);
    EXPECT_EQ(get(29), 0x7C1Fu);
    put(29, 0);  // ORGB writes are ignored
    struct Lz {
        uint32_t value, count;
    } lz[] = {{0, 32}, {0xFFFFFFFF, 32}, {0x00010000, 15}, {0xFFFF0000, 16}, {0x80000000, 1}, {1, 31}};
    for (const Lz& l : lz) {
        put(30, l.value);
        EXPECT_EQ(get(31), l.count) << std::hex << l.value;
        EXPECT_EQ(get(30), l.value);
    }
    put(31, 7);  // LZCR writes are ignored
    EXPECT_EQ(get(31), 31u);
}

TEST_F(GteFixture, UnknownCommandOnlyClearsFlag) {
    put(C(31), 0xFFFFFFFF);
    put(9, 0x1234);
    ::testing::internal::CaptureStderr();
    gte_command(cpu, 0x0180002);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[W gte  ] unknown GTE command 0180002\n");
    EXPECT_EQ(get(C(31)), 0u);
    EXPECT_EQ(get(9), 0x1234u);
}

TEST_F(GteFixture, InterpreterMovesAreDelayed) {
    put(9, 0x77);
    code(0x80010000, {0x48094800 /* mfc2 t1, ir1 */, 0x01205021 /* addu t2, t1, zero */, 0x01205821 /* addu t3 */});
    cpu->gpr[9] = 5;
    interpret(cpu, 0x80010000, 0x8001000C);
    EXPECT_EQ(cpu->gpr[10], 5u);
    EXPECT_EQ(cpu->gpr[11], 0x77u);
}

TEST(Widescreen, ScaleAndActivity) {
    struct Case {
        float aspect;
        bool enabled;
        int32_t fixed;
    } cases[] = {{4.0f / 3.0f, false, 0x10000}, {1.34f, false, 0x10000}, {1.6f, true, 54613},
                 {16.0f / 9.0f, true, 49152}};
    for (const Case& c : cases) {
        widescreen_set_aspect(c.aspect);
        EXPECT_EQ(widescreen_enabled, c.enabled) << c.aspect;
        EXPECT_EQ(h_scale_fixed, c.fixed) << c.aspect;
    }
    // Positions stay known for this frame and the next one.
    widescreen_note_vertex(-5, 7);
    EXPECT_TRUE(widescreen_is_projected(-5, 7));
    EXPECT_FALSE(widescreen_is_projected(7, -5));
    widescreen_frame();
    EXPECT_TRUE(widescreen_is_projected(-5, 7));
    widescreen_frame();
    EXPECT_FALSE(widescreen_is_projected(-5, 7));
    // Twelve frames without 3D turn it off; one 3D primitive back on.
    seen_3d = 1;
    widescreen_frame();
    EXPECT_TRUE(widescreen_active);
    for (int i = 0; i < 11; i++)
        widescreen_frame();
    EXPECT_TRUE(widescreen_active);
    widescreen_frame();
    EXPECT_FALSE(widescreen_active);
    seen_3d = 1;
    widescreen_frame();
    EXPECT_TRUE(widescreen_active);
    // The "WIDE" section keeps the positions and the frame counters.
    widescreen_note_vertex(100, -20);
    StateStream save = state_stream_for_save(1024);
    widescreen_state_section(save);
    EXPECT_EQ(save.length, 0x40000u + 8 + 4 + 4 + 4 + 1);
    widescreen_set_aspect(16.0f / 9.0f);
    EXPECT_FALSE(widescreen_is_projected(100, -20));
    StateStream load = state_stream_for_load(save.data, save.length);
    widescreen_state_section(load);
    EXPECT_FALSE(load.failed);
    EXPECT_TRUE(widescreen_is_projected(100, -20));
    EXPECT_TRUE(widescreen_active);
    state_stream_free(save);
    widescreen_set_aspect(4.0f / 3.0f);
    widescreen_frame();
    EXPECT_FALSE(widescreen_active);
}

}  // namespace
