// The pause overlay over a running game, driven by --overlay-keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/png_read.h"
#include "support/process.h"
#include "support/windowed.h"

namespace {

struct GameRun {
    std::string dir;
    ProcessResult result;
    std::string log;
};

// The demo disc in a window, straight into the game, with an overlay
// script; "@" in an option stands for the save folder. The software
// renderer keeps lavapipe's share small; the overlay's own passes do not
// count as frames, so the run ends soon after it closes.
GameRun run_game(const std::string& script, std::vector<std::string> options = {}, const std::string& config = "",
                 const std::vector<std::string>& disc = {"--demo"}, const char* frames = "60") {
    GameRun run;
    run.dir = make_temp_dir();
    if (!config.empty())
        write_file(run.dir + "/config.ini", config);
    std::vector<std::string> args = {MORVEK_BINARY, "--play"};
    args.insert(args.end(), disc.begin(), disc.end());
    args.insert(args.end(), {"--save-dir", run.dir, "--frames", frames, "--renderer", "sw", "--overlay-keys", script,
                             "--overlay-shot", run.dir + "/overlay"});
    for (std::string& o : options) {
        if (size_t at = o.find('@'); at != std::string::npos)
            o.replace(at, 1, run.dir);
        args.push_back(o);
    }
    run.result = run_process(windowed(args));
    run.log = read_text_file(run.dir + "/morvek.log");
    return run;
}

double mean_red(const Picture& p, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            sum += p.at(x, y)[0];
    return sum / ((double)(x1 - x0) * (y1 - y0));
}

bool is_amber(const uint8_t* c) {
    return c[0] > 180 && c[1] > 120 && c[1] < 200 && c[2] < 100;
}

int amber_pixels(const Picture& p) {
    int n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            n += is_amber(p.at(x, y));
    return n;
}

TEST(Overlay, PauseMenuOverTheFrozenGame) {
    GameRun run = run_game("20:SHOT,F2,SHOT,SHOT,Escape");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    expect_in_order(run.log, {"[I main ] frame 26: wrote ", "[I overlay] opened at frame 27\n", "wrote ", "wrote ",
                              "[I overlay] resumed\n", "[I main ] reached frame limit 60\n"});
    Picture game = read_png(run.dir + "/overlay_1.png");
    Picture a = read_png(run.dir + "/overlay_2.png");
    Picture b = read_png(run.dir + "/overlay_3.png");
    ASSERT_EQ(a.width, 1280);
    ASSERT_EQ(game.width, 1280);
    // The game stands still under the overlay: two shots, the same pixels.
    EXPECT_TRUE(a.rgb == b.rgb);
    // Beside the panel the picture is dimmed with black at 65 %.
    double lit = mean_red(game, 200, 100, 360, 600), dimmed = mean_red(a, 200, 100, 360, 600);
    ASSERT_GT(lit, 20.0);
    EXPECT_NEAR(dimmed / lit, 0.35, 0.06);
}

TEST(Overlay, SettingsApplyAtOnceAndAreSaved) {
    // RESUME, QUICK SAVE, QUICK LOAD, SETTINGS; then the eighth row,
    // Smooth scaling.
    GameRun run = run_game("20:F2,Down,Down,Down,Return,Down,Down,Down,Down,Down,Down,Down,Left,Escape,Escape");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    expect_in_order(run.log, {"[I overlay] opened at frame 20\n", "[I overlay] smooth scaling off\n",
                              "[I overlay] resumed\n"});
    EXPECT_TRUE(contains(read_text_file(run.dir + "/config.ini"), "smooth = false\n"));
    // Rows that need the hardware renderer are off: Left on Widescreen
    // changes nothing.
    GameRun wide = run_game("20:F2,Down,Down,Down,Return,Left,Escape,Escape");
    ASSERT_EQ(wide.result.exit_code, 0) << wide.log;
    EXPECT_FALSE(contains(wide.log, "widescreen")) << wide.log;
}

TEST(Overlay, NextStartTagTurnsAmberWhileChanged) {
    // Internal resolution is the fifth row: up one step, shot, back, shot.
    GameRun run = run_game("20:F2,Down,Down,Down,Return,Down,Down,Down,Down,Right,SHOT,Left,SHOT,Escape,Escape");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    Picture changed = read_png(run.dir + "/overlay_1.png");
    Picture back = read_png(run.dir + "/overlay_2.png");
    ASSERT_EQ(changed.width, 1280);
    ASSERT_EQ(back.width, 1280);
    EXPECT_GT(amber_pixels(changed), 40);
    EXPECT_EQ(amber_pixels(back), 0);
    // Changed and changed back: the file holds the scale it had.
    EXPECT_TRUE(contains(read_text_file(run.dir + "/config.ini"), "internal_scale = 4\n"));
}

TEST(Overlay, FourItemsWithoutQuickSaves) {
    // RESUME, SETTINGS, CONTROLS, QUIT TO DESKTOP: three down is the quit,
    // whose confirmation starts on CANCEL.
    const char* script = "20:F2,Down,Down,Down,Return,Down,Return,Escape,Escape";
    GameRun off = run_game(script, {}, "[gameplay]\nquick_save = false\n");
    EXPECT_EQ(off.result.exit_code, 0) << off.log;
    expect_in_order(off.log, {"[I overlay] opened at frame 20\n", "[I main ] quit to desktop\n"});
    EXPECT_FALSE(contains(off.log, "reached frame limit")) << off.log;
    // With quick saves the same keys land on SETTINGS instead.
    GameRun on = run_game(script);
    EXPECT_EQ(on.result.exit_code, 0) << on.log;
    EXPECT_FALSE(contains(on.log, "quit to desktop")) << on.log;
    EXPECT_TRUE(contains(on.log, "reached frame limit 60")) << on.log;
}

// The menu's second item asks for a quick save like F5: the stand-in of the
// release reaches its safe point once MORVEK.BIN runs (about frame 140), so
// the save is made soon after the overlay closes; then the third item loads
// it back.
TEST(Overlay, QuickItemsSaveAndLoadAtTheSafePoint) {
    GameRun run = run_game("170:F2,Down,Return,WAIT30,F2,Down,Down,Return", {}, "",
                           {"--disc", std::string(GUEST_DIR) + "/standin.cue"}, "260");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    expect_in_order(run.log, {"[I overlay] opened at frame 170\n", "[I overlay] resumed\n", "[I state] saved ",
                              ": Quick saved\n", "[I overlay] resumed\n", "[I state] loaded ", ": Quick loaded\n"});
    EXPECT_FALSE(contains(run.log, "not available")) << run.log;
    EXPECT_GT(read_text_file(run.dir + "/quicksave.state").size(), 1104u);
}

TEST(Overlay, ControllerOpensAndResumes) {
    // Select + Start held for 20 frames opens it; the Start still held then
    // must not resume it at once, a later press does.
    GameRun run = run_game("20:pad:back+start:30,SHOT,pad:start,WAIT10");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    expect_in_order(run.log, {"[I overlay] opened at frame ", "wrote ", "[I overlay] resumed\n"});
}

// The controller box of Fire (the 25th controls row) takes the north
// button, which Back / next item (triangle) held until then.
TEST(Overlay, ControllerButtonCapture) {
    std::string script = "20:F2,Down,Down,Down,Down,Return";
    for (int i = 0; i < 24; i++)
        script += ",Down";
    script += ",Right,Right,Return,WAIT15,pad:y,Escape,Escape";
    GameRun run = run_game(script);
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    expect_in_order(run.log, {"[I overlay] opened at frame 20\n", "[I overlay] bindings changed\n",
                              "[I overlay] resumed\n"});
    std::string config = read_text_file(run.dir + "/config.ini");
    EXPECT_TRUE(contains(config, "triangle = none\n")) << config;
    EXPECT_TRUE(contains(config, "r1 = y\n")) << config;
}

// "Dump textures", the last row of the settings (the 28th), dumps into the
// per-user folder's texture_dump from then on. It is no setting: a change
// of it leaves config.ini alone.
TEST(Overlay, DumpTexturesSwitchDumpsAndIsNeverSaved) {
    std::string script = "20:F2,Down,Down,Down,Return";
    for (int i = 0; i < 27; i++)
        script += ",Down";
    script += ",Right,Escape,Escape";
    GameRun run = run_game(script, {}, "", {"--demo"}, "200");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    const std::string started = "[I textures] dumping textures to " + run.dir + "/texture_dump\n";
    const size_t opened = run.log.find("[I overlay] opened at frame 20\n"), at = run.log.find(started),
                 resumed = run.log.find("[I overlay] resumed\n");
    EXPECT_TRUE(opened < at && at < resumed) << run.log;
    // The demo's font, first drawn after the switch.
    const std::string ini = read_text_file(run.dir + "/texture_dump/replacements.ini");
    EXPECT_TRUE(contains(ini, "\nsource = 704 0 4 640 257 0 0 ")) << ini;
    EXPECT_FALSE(file_exists(run.dir + "/config.ini")) << read_text_file(run.dir + "/config.ini");
}

TEST(Overlay, IdleOverlayClosesInTestRuns) {
    GameRun run = run_game("20:F2");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    expect_in_order(run.log, {"[I overlay] opened at frame 20\n", "[W overlay] test run: closing the idle overlay\n",
                              "[I overlay] resumed\n", "reached frame limit 60"});
}

TEST(Overlay, ShotThatCannotBeWrittenSaysSo) {
    GameRun run = run_game("20:SHOT", {"--overlay-shot", "@/missing/x"});
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    EXPECT_TRUE(contains(run.log, "[E main ] frame 26: cannot write " + run.dir + "/missing/x_1.png")) << run.log;
}

}  // namespace

namespace {

// Where the stand-in's player stood when a shot was written: the last
// position the guest printed before the shot's log line.
bool player_at_shot(const std::string& log, const std::string& shot, float* x, float* z) {
    size_t wrote = log.find("wrote " + shot);
    if (wrote == std::string::npos)
        return false;
    size_t at = log.rfind(": player ", wrote);
    int px = 0, py = 0, pz = 0;
    if (at == std::string::npos || sscanf(log.c_str() + at, ": player %d %d %d", &px, &py, &pz) != 3)
        return false;
    *x = (float)px;
    *z = (float)pz;
    return true;
}

bool is_green(const uint8_t* c) {
    return c[1] > 150 && c[0] < 160 && c[2] < 170 && c[1] > c[0] + 40;
}

// A wall is drawn when some pixel within two of the point is green.
bool green_near(const Picture& p, float sx, float sy) {
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            int x = (int)lroundf(sx) + dx, y = (int)lroundf(sy) + dy;
            if (x >= 0 && y >= 0 && x < p.width && y < p.height && is_green(p.at(x, y)))
                return true;
        }
    return false;
}

double black_share(const Picture& p) {
    size_t n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            n += p.at(x, y)[0] < 8 && p.at(x, y)[1] < 8 && p.at(x, y)[2] < 8;
    return (double)n / ((double)p.width * p.height);
}

}  // namespace

// The map on the stand-in of the release (its level: guest/standin/level.h):
// shown from frame 200, the player walks from room A into room B, back
// under the loft and up its ladder (the shots are taken while it stands),
// then the stand-in's menu stops the game's frame and with it the map.
TEST(Overlay, MapOfTheVisitedRoomsOverTheStandIn) {
    GameRun run = run_game("225:SHOT,WAIT80,SHOT,WAIT160,SHOT,WAIT80,SHOT",
                           {"--press", "200:map:1", "--press", "240:right:60", "--press", "330:left:48", "--press",
                            "380:l1:80", "--press", "500:start:2"},
                           "", {"--disc", std::string(GUEST_DIR) + "/standin.cue"}, "600");
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    // In A alone: its walls at z 0, z 1000 and x 0, each split at A's inner
    // line x 500; the side facing B is open.
    std::string first_shot = "wrote " + run.dir + "/overlay_1.png";
    expect_in_order(run.log, {"[I map  ] shown at frame 200, 5 walls\n", first_shot.c_str(), "menu open",
                              "[I map  ] closed at frame "});
    size_t closed = run.log.find("[I map  ] closed at frame ");
    ASSERT_NE(closed, std::string::npos);
    long frame = atol(run.log.c_str() + closed + 26);
    // Start is pressed at 500 and read by the stand-in's next frame, which
    // no longer runs the HUD; 30 frames after its last one the map has
    // closed. The stand-in's frame takes a little longer than the console's,
    // so now and then a host frame passes without one: its last HUD ran at
    // 498 to 501.
    EXPECT_GE(frame, 498 + 30) << run.log;
    EXPECT_LE(frame, 501 + 30) << run.log;

    struct Point {
        const char* what;
        float x, z;  // world units
        bool wall;
    };
    struct Shot {
        const char* file;
        std::vector<Point> points;
    };
    const Shot shots[] = {
        {"overlay_1.png",
         {{"A at z 0", 250, 0, true},
          {"A at x 0", 0, 700, true},
          {"A at z 1000", 750, 1000, true},
          {"A's side to B", 1000, 700, false},
          {"B, not visited yet", 1500, 0, false}}},
        {"overlay_2.png",
         {{"A at z 0", 250, 0, true},
          {"A's side to B", 1000, 700, false},
          {"B at z 0", 1500, 0, true},
          {"B's diagonal", 1750, 750, true},
          {"B at z 1000", 1250, 1000, true},
          {"B's side to D, never visited", 2000, 250, false}}},
        // Up in the loft (y -1000): the slice is above A's and B's boxes.
        {"overlay_3.png",
         {{"loft at z 200", 500, 200, true},
          {"loft at x 800", 800, 500, true},
          {"loft at z 800", 500, 800, true},
          {"A at z 0", 250, 0, false},
          {"B's diagonal", 1750, 750, false}}},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.file);
        float px = 0, pz = 0;
        ASSERT_TRUE(player_at_shot(run.log, run.dir + "/" + s.file, &px, &pz)) << run.log;
        if (s.file == std::string("overlay_3.png")) {
            ASSERT_TRUE(contains(run.log, " -1000 ")) << "never reached the loft\n" << run.log;
        }
        Picture p = read_png(run.dir + "/" + s.file);
        ASSERT_GT(p.height, 0);
        EXPECT_GT(black_share(p), 0.9);
        float k = (float)p.height / 2400.0f, cx = (float)p.width / 2, cy = (float)p.height / 2;
        for (const Point& w : s.points)
            EXPECT_EQ(green_near(p, cx + (w.x - px) * k, cy + (w.z - pz) * k), w.wall) << w.what;
        // The player's marker: white, just above the centre.
        float e = (float)p.height / 720.0f;
        const uint8_t* m = p.at((int)cx, (int)(cy - 8 * e));
        EXPECT_TRUE(m[0] > 240 && m[1] > 240 && m[2] > 240);
        EXPECT_FALSE(is_green(p.at((int)cx, (int)(cy + 8 * e))));
    }
    // Closed: the game's own picture again.
    EXPECT_LT(black_share(read_png(run.dir + "/overlay_4.png")), 0.5);
}
