// The stand-in of the release with the hardware renderer, off-screen at
// scale 1: the field of view, the weapon's projection distance, the depth
// cue and the HUD edge patches (override entries 14 to 18), and the precise
// quad shortcut (entry 3), as its functions saw them, against the rules
// worked out here by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

struct Hud {
    int since;  // vertical blanks since the last 3D triangle, -1 before any
    int left_x, left_y, right_x, right_y, line_x;
};

struct StandInRun {
    std::string log;
    int adjustment = 0x7FFF, h = 0, weapon = 0, after = 0, ir0 = -1;
    std::vector<Hud> hud[3];
    struct Quad {
        int how, a2, seen;
    };
    std::vector<Quad> quads;
};

StandInRun run_standin(std::vector<std::string> options, const std::string& disc = "standin.cue") {
    std::string dir = make_temp_dir();
    std::vector<std::string> args = {MORVEK_BINARY, "--headless", "--save-dir", dir, "--disc",
                                     std::string(GUEST_DIR) + "/" + disc, "--frames", "300", "--scale", "1"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 0);
    StandInRun run;
    run.log = read_text_file(dir + "/morvek.log");
    size_t at = 0;
    const std::string tag = "[I guest] ";
    while ((at = run.log.find(tag, at)) != std::string::npos) {
        size_t end = run.log.find('\n', at);
        std::string line = run.log.substr(at + tag.size(), end - at - tag.size());
        at = end;
        int frame;
        char which;
        Hud h;
        if (sscanf(line.c_str(), "hud %d.%c: since %d -> %d,%d %d,%d %d", &frame, &which, &h.since, &h.left_x,
                   &h.left_y, &h.right_x, &h.right_y, &h.line_x) == 8 &&
            which >= 'a' && which <= 'c')
            run.hud[which - 'a'].push_back(h);
        sscanf(line.c_str(), "fov: adjustment %d h %d weapon %d after %d", &run.adjustment, &run.h, &run.weapon,
               &run.after);
        sscanf(line.c_str(), "depth: ir0 %d", &run.ir0);
        StandInRun::Quad q;
        unsigned n;
        if (sscanf(line.c_str(), "quad %u: how %d a2 %d -> %d", &n, &q.how, &q.a2, &q.seen) == 4)
            run.quads.push_back(q);
    }
    return run;
}

struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* disc;
    int adjustment;    // round(192 / (k tan(fov / 2)) - 384), 0 when not wider
    int ir0;           // 0x400 x view distance / 100
    bool wide;         // the HUD patches act (hardware renderer, wider than 4:3)
    int left, right;   // entries 15 and 16: round((1 - k) x -192 / k), round(176 / k - 192)
    int centre_shift;  // entry 17 with the centre at 100: round((100 - 192)(1 - k) / k)
};

// The game's own projection distance in the stand-in.
constexpr int GAME_H = 320;

TEST(WidescreenStandIn, FieldOfViewWeaponDepthAndHudPatches) {
    const Case cases[] = {
        {"16:9", {"--renderer", "hw", "--aspect", "16:9"}, "standin.cue", 0, 1024, true, -64, 43, -31},
        {"16:9, fov 90, view 200%",
         {"--renderer", "hw", "--aspect", "16:9", "--fov", "90", "--view-distance", "200"}, "standin.cue", -128,
         2048, true, -64, 43, -31},
        {"16:10, fov 90, view 300%",
         {"--renderer", "hw", "--aspect", "16:10", "--fov", "90", "--view-distance", "300"}, "standin.cue", -154,
         3072, true, -38, 19, -18},
        {"4:3, fov 90", {"--renderer", "hw", "--aspect", "4:3", "--fov", "90"}, "standin.cue", -192, 1024, false, 0,
         0, 0},
        {"software renderer at 16:9, fov 100", {"--aspect", "16:9", "--fov", "100"}, "standin.cue", -223, 1024,
         false, 0, 0, 0},
        {"European release at 16:9, fov 90", {"--renderer", "hw", "--aspect", "16:9", "--fov", "90"},
         "standin_eu.cue", -128, 1024, true, -64, 43, -31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRun run = run_standin(c.options, c.disc);
        // Entry 14 stores the adjustment the game then uses; entry 18 draws
        // the weapon with the game's own distance and puts the wider one back.
        EXPECT_EQ(run.adjustment, c.adjustment) << run.log.substr(0, 3000);
        EXPECT_EQ(run.h, GAME_H + c.adjustment);
        EXPECT_EQ(run.weapon, GAME_H);
        EXPECT_EQ(run.after, GAME_H + c.adjustment);
        EXPECT_EQ(run.ir0, c.ir0);

        // Entries 15 to 17: the packets move while a 3D triangle went out
        // within the last 12 vertical blanks (the 12th frame step without
        // one turns the picture back to 4:3), never before the first.
        int shifted_lines = 0, plain_after_3d = 0;
        for (int which = 0; which < 3; which++) {
            ASSERT_GE(run.hud[which].size(), 80u) << which;
            int y = 20 * (which + 1);
            int left = which == 2 ? c.centre_shift : c.left, right = which == 2 ? c.centre_shift : c.right;
            int dy = which == 1 ? 4 : 0;
            for (const Hud& h : run.hud[which]) {
                if (h.since == 0)
                    continue;
                bool moved = c.wide && h.since >= 1 && h.since <= 12;
                shifted_lines += moved;
                plain_after_3d += !moved && h.since > 12;
                SCOPED_TRACE(testing::Message() << "entry " << 15 + which << " since " << h.since);
                EXPECT_EQ(h.left_x, 100 + (moved ? left : 0));
                EXPECT_EQ(h.left_y, y + (moved ? dy : 0));
                EXPECT_EQ(h.right_x, 250 + (moved ? right : 0));
                EXPECT_EQ(h.right_y, y + (moved ? dy : 0));
                EXPECT_EQ(h.line_x, 50 + (moved ? left : 0));
            }
        }
        // The run holds frames of each kind.
        if (c.wide) {
            EXPECT_GT(shifted_lines, 0);
            EXPECT_GT(plain_after_3d, 0);
        }
    }
}

// Entry 3 clears a2 (the game's approximation of the quad) only while
// precise geometry is on and all four vertex words of the packet have their
// precise copies: not when one was stored again from its halves (how 1) or
// changed by a byte store (how 2), and a2 of 0 or below stays.
TEST(PreciseStandIn, QuadShortcutOnlyWithFourPreciseWords) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool tracking;
    };
    const Case cases[] = {
        {"hardware renderer", {"--renderer", "hw"}, true},
        {"--no-pgxp", {"--renderer", "hw", "--no-pgxp"}, false},
        {"software renderer", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInRun run = run_standin(c.options);
        ASSERT_EQ(run.quads.size(), 5u) << run.log.substr(0, 3000);
        for (const StandInRun::Quad& q : run.quads) {
            bool cleared = c.tracking && q.how == 0 && q.a2 > 0;
            EXPECT_EQ(q.seen, cleared ? 0 : q.a2) << "how " << q.how << " a2 " << q.a2;
        }
    }
}

}  // namespace
