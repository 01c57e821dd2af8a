// The launcher and the pause overlay, run for real in a window under Xvfb
// on Mesa's software Vulkan driver, judged by the shots they write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/png.h"
#include "support/png_read.h"
#include "support/process.h"
#include "support/windowed.h"

namespace {

struct GameRun {
    std::string dir;
    ProcessResult result;
    std::string log;
    std::string config() const { return read_text_file(dir + "/config.ini"); }
};

// Runs morvek in a window with its own save folder; "@" in an option
// stands for that folder.
GameRun run_morvek(std::vector<std::string> options, const std::string& config = "",
                   const std::string& drivers = LAVAPIPE, const std::string& program = MORVEK_BINARY) {
    GameRun run;
    run.dir = make_temp_dir();
    if (config == "@folder")
        mkdir((run.dir + "/config.ini").c_str(), 0755);
    else if (!config.empty())
        write_file(run.dir + "/config.ini", config);
    std::vector<std::string> args = {program, "--save-dir", run.dir};
    for (std::string& o : options) {
        if (size_t at = o.find('@'); at != std::string::npos)
            o.replace(at, 1, run.dir);
        args.push_back(o);
    }
    run.result = run_process(windowed(args, drivers == "@none" ? run.dir + "/no-such-driver.json" : drivers));
    run.log = read_text_file(run.dir + "/morvek.log");
    return run;
}

// The launcher's picture at the default 1280 x 720 window (UI scale 1):
// the home menu's items are 34 high, 46.92 apart, from y 288.
constexpr float MENU_TOP = 288.0f, MENU_PITCH = 34.0f * 1.38f, MENU_HEIGHT = 34.0f;

struct Rgb {
    int r, g, b;
};

Rgb pixel(const Picture& p, int x, int y) {
    const uint8_t* c = p.at(x, y);
    return {c[0], c[1], c[2]};
}

// The brightest red channel in a rectangle: text in it is lit or dimmed.
int brightest(const Picture& p, int x0, int y0, int x1, int y1) {
    int best = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            best = std::max(best, (int)p.at(x, y)[0]);
    return best;
}

bool is_green(Rgb c) {
    return c.g > 170 && c.r < 140 && c.b < 160;
}

bool is_amber(Rgb c) {
    return c.r > 180 && c.g > 120 && c.g < 200 && c.b < 100;
}

int count_pixels(const Picture& p, int x0, int y0, int x1, int y1, bool (*test)(Rgb)) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += test(pixel(p, x, y));
    return n;
}

int differing_pixels(const Picture& a, const Picture& b) {
    int n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

// The thin green line under the selected home item, at the window's middle.
int selected_item(const Picture& p) {
    int found = -1;
    for (int i = 0; i < 5; i++) {
        int y = (int)(MENU_TOP + MENU_PITCH * (float)i + MENU_HEIGHT) - 1;
        if (is_green(pixel(p, 640, y))) {
            EXPECT_EQ(found, -1) << "two items marked";
            found = i;
        }
    }
    return found;
}

TEST(Launcher, HomePageWithoutDisc) {
    GameRun run = run_morvek({"--launcher-shot", "@/home.png"});
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    EXPECT_TRUE(contains(run.log, "launcher: wrote " + run.dir + "/home.png")) << run.log;
    Picture home = read_png(run.dir + "/home.png");
    ASSERT_EQ(home.width, 1280);
    ASSERT_EQ(home.height, 720);
    // No disc: START GAME is dimmed and SELECT DISC IMAGE is offered first.
    auto band = [&](int i) {
        int y = (int)(MENU_TOP + MENU_PITCH * (float)i);
        return brightest(home, 440, y, 840, y + (int)MENU_HEIGHT - 3);
    };
    EXPECT_LE(band(0), 125);  // dim grey, RGB 110, 122, 115
    EXPECT_GE(band(2), 200);  // light grey, RGB 205, 214, 208
    EXPECT_EQ(selected_item(home), 1);
    // The status line at the bottom left is written in dim grey.
    int status = brightest(home, 28, 680, 600, 704);
    EXPECT_GE(status, 100);
    EXPECT_LE(status, 125);
    // Nothing was changed, so nothing was written.
    EXPECT_FALSE(file_exists(run.dir + "/config.ini"));
}

TEST(Launcher, KeysMoveTheSelection) {
    struct Case {
        const char* keys;
        int item;
    } cases[] = {
        {"Down,Down", 3},      // from SELECT DISC IMAGE
        {"Up,Up", 4},          // round past the top to QUIT
        {"Down,Down,Down,Down", 0},
    };
    for (const Case& c : cases) {
        GameRun run = run_morvek({"--launcher-keys", c.keys, "--launcher-shot", "@/home.png"});
        ASSERT_EQ(run.result.exit_code, 0) << run.log;
        EXPECT_EQ(selected_item(read_png(run.dir + "/home.png")), c.item) << c.keys;
    }
}

// Going to a page with the keys shows what opening it directly shows.
TEST(Launcher, PagesOpenFromTheHomePage) {
    for (const char* page : {"settings", "controls"}) {
        GameRun direct = run_morvek({"--launcher-page", page, "--launcher-shot", "@/page.png"});
        GameRun keys = run_morvek({"--launcher-keys", std::string(page) == "settings" ? "Down,Return" : "Down,Down,Return",
                               "--launcher-shot", "@/page.png"});
        ASSERT_EQ(direct.result.exit_code, 0) << direct.log;
        ASSERT_EQ(keys.result.exit_code, 0) << keys.log;
        Picture a = read_png(direct.dir + "/page.png"), b = read_png(keys.dir + "/page.png");
        ASSERT_EQ(a.width, 1280);
        ASSERT_EQ(b.width, 1280);
        // Glyphs land in the font atlas in another order when the home page
        // drew first, which moves a few edge pixels of the text.
        EXPECT_LT(differing_pixels(a, b), 100) << page;
        GameRun home = run_morvek({"--launcher-shot", "@/home.png"});
        EXPECT_GT(differing_pixels(a, read_png(home.dir + "/home.png")), 10000);
    }
}

TEST(Launcher, SettingsEditsReachConfigIni) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines;  // in config.ini afterwards
    } cases[] = {
        // Widescreen is the first row: Left switches it off.
        {{"--launcher-page", "settings", "--launcher-keys", "Left,Escape"}, {"widescreen = false\n"}},
        // Internal resolution, the fifth row: one step up from 4x.
        {{"--launcher-page", "settings", "--launcher-keys", "Down,Down,Down,Down,Right"}, {"internal_scale = 5\n"}},
        // Mouse sensitivity, the second controls row: 6.0 - 0.5.
        {{"--launcher-page", "controls", "--launcher-keys", "Down,Left"}, {"sensitivity = 5.50\n"}},
        // A command-line override never reaches the file; the edit does.
        {{"--fullscreen", "--launcher-page", "settings", "--launcher-keys", "Left"},
         {"widescreen = false\n", "fullscreen = false\n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--launcher-shot", "@/shot.png"});
        GameRun run = run_morvek(options);
        ASSERT_EQ(run.result.exit_code, 0) << run.log;
        std::string config = run.config();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(config, line)) << line << config;
    }
}

// Fire (r1) is the 25th row of the controls page: six mouse and stick rows,
// then the actions in their order.
TEST(Launcher, BindingCapture) {
    std::string to_fire;
    for (int i = 0; i < 24; i++)
        to_fire += "Down,";
    std::string timeout_keys = to_fire + "Return";
    // F1 is ignored by a capture: it only lets the time pass.
    for (int i = 0; i < 150; i++)
        timeout_keys += ",F1";
    timeout_keys += ",F";
    struct Case {
        std::string keys;
        std::vector<std::string> lines;  // empty: config.ini never written
    } cases[] = {
        // F is Action's (r2) key: binding it to Fire takes it from there.
        {to_fire + "Return,F", {"r1 = F\n", "r1.2 = Mouse Left\n", "r2 = none\n", "r2.2 = Mouse Right\n"}},
        // Action's alternate box takes F from its own first box.
        {to_fire + "Down,Right,Return,F", {"r1 = Left Ctrl\n", "r2 = none\n", "r2.2 = F\n"}},
        // Delete clears the box (here Fire's alternate, the left mouse button).
        {to_fire + "Right,Delete", {"r1 = Left Ctrl\n", "r1.2 = none\n"}},
        // Escape cancels; F afterwards is no capture's key.
        {to_fire + "Return,Escape,F", {}},
        // Left alone, the capture ends after 8 seconds.
        {timeout_keys, {}},
    };
    for (const Case& c : cases) {
        GameRun run = run_morvek({"--launcher-page", "controls", "--launcher-keys", c.keys, "--launcher-shot", "@/shot.png"});
        ASSERT_EQ(run.result.exit_code, 0) << run.log;
        if (c.lines.empty()) {
            EXPECT_FALSE(file_exists(run.dir + "/config.ini")) << c.keys << run.config();
            continue;
        }
        std::string config = run.config();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(config, line)) << line << config;
    }
}

TEST(Launcher, CaptureLayerShowsWhileWaiting) {
    std::string keys;
    for (int i = 0; i < 24; i++)
        keys += "Down,";
    GameRun waiting = run_morvek({"--launcher-page", "controls", "--launcher-keys", keys + "Return", "--launcher-shot",
                              "@/shot.png"});
    GameRun idle = run_morvek({"--launcher-page", "controls", "--launcher-keys", keys + "Return,Escape",
                           "--launcher-shot", "@/shot.png"});
    Picture a = read_png(waiting.dir + "/shot.png"), b = read_png(idle.dir + "/shot.png");
    ASSERT_EQ(a.width, 1280);
    ASSERT_EQ(b.width, 1280);
    // The page is dimmed around the box: its heading is no longer white.
    EXPECT_GE(brightest(b, 140, 40, 300, 64), 230);
    EXPECT_LE(brightest(a, 140, 40, 300, 64), 90);
    // The box has a green frame.
    EXPECT_GT(count_pixels(a, 380, 260, 900, 460, is_green), 100);
}

// "start" starts a usable disc (here the demo) and quits without one.
TEST(Launcher, StartPage) {
    GameRun demo = run_morvek({"--demo", "--renderer", "sw", "--launcher-page", "start", "--frames", "10"});
    EXPECT_EQ(demo.result.exit_code, 0) << demo.log;
    expect_in_order(demo.log, {"[I main ] demo disc: ", "[I main ] reached frame limit 10\n"});
    GameRun none = run_morvek({"--launcher-page", "start", "--frames", "10"});
    EXPECT_EQ(none.result.exit_code, 0) << none.log;
    EXPECT_FALSE(contains(none.log, "reached frame limit")) << none.log;
    // The demo starts from the home page too: START GAME is selected first.
    GameRun keys = run_morvek({"--demo", "--renderer", "sw", "--launcher-keys", "Return", "--frames", "10"});
    EXPECT_TRUE(contains(keys.log, "[I main ] reached frame limit 10\n")) << keys.log;
}

TEST(Launcher, NoGpuDeviceEndsWithExitCode1) {
    GameRun run = run_morvek({"--frames", "1"}, "", "@none");
    EXPECT_EQ(run.result.exit_code, 1);
    expect_in_order(run.log, {"[SDL] launcher: GPU device unavailable: ", "[E main ] no usable GPU device\n"});
}

TEST(Launcher, FailedWritesAreReported) {
    GameRun shot = run_morvek({"--launcher-shot", "@/missing/home.png"});
    EXPECT_EQ(shot.result.exit_code, 1);
    EXPECT_TRUE(contains(shot.log, "launcher: cannot write " + shot.dir + "/missing/home.png")) << shot.log;

    // config.ini cannot be replaced while a folder holds its name: the
    // launcher says so on its page, not only in the log.
    GameRun config = run_morvek({"--launcher-page", "settings", "--launcher-keys", "Left,Escape", "--launcher-shot",
                             "@/home.png"},
                            "@folder");
    EXPECT_EQ(config.result.exit_code, 0);
    EXPECT_TRUE(contains(config.log, "[SDL] launcher: cannot write " + config.dir + "/config.ini")) << config.log;
    Picture home = read_png(config.dir + "/home.png");
    ASSERT_EQ(home.width, 1280);
    // Amber above the status line; none in a launcher that saved well.
    EXPECT_GT(count_pixels(home, 28, 620, 700, 660, is_amber), 20);
    GameRun fine = run_morvek({"--launcher-page", "settings", "--launcher-keys", "Left,Escape", "--launcher-shot",
                           "@/home.png"});
    EXPECT_EQ(count_pixels(read_png(fine.dir + "/home.png"), 28, 620, 700, 660, is_amber), 0);
}

// A copy of the program in a folder of its own, with `art` as its
// textures/launcher_art.png when given.
std::string program_with_art(const std::string& art_png) {
    std::string dir = make_temp_dir();
    std::string program = dir + "/morvek";
    write_file(program, read_text_file(MORVEK_BINARY));
    chmod(program.c_str(), 0755);
    mkdir((dir + "/textures").c_str(), 0755);
    if (!art_png.empty())
        write_file(dir + "/textures/launcher_art.png", art_png);
    return program;
}

TEST(Launcher, ArtFillsTheHomePage) {
    // A square in four colours: drawn centred and scaled to cover the
    // 1280 x 720 window, its quadrants meet at the window's middle and its
    // top and bottom are cut off (fitted inside, the corners would be the
    // plain background).
    constexpr int SIDE = 64;
    const uint8_t quadrant[4][3] = {{200, 40, 40}, {40, 60, 210}, {220, 200, 30}, {230, 230, 230}};
    std::vector<uint8_t> pixels(SIDE * SIDE * 4);
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            const uint8_t* c = quadrant[(y >= SIDE / 2) * 2 + (x >= SIDE / 2)];
            uint8_t* p = &pixels[(size_t)(y * SIDE + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    std::string source = make_temp_dir() + "/art.png";
    ASSERT_EQ(png_write_rgba(source.c_str(), pixels.data(), SIDE, SIDE), 0);
    std::string program = program_with_art(read_text_file(source));

    GameRun run = run_morvek({"--launcher-shot", "@/home.png"}, "", LAVAPIPE, program);
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    EXPECT_FALSE(contains(run.log, "launcher_art.png: ")) << run.log;
    Picture home = read_png(run.dir + "/home.png");
    ASSERT_EQ(home.width, 1280);
    struct Probe {
        int x, y, quadrant;
    } probes[] = {{40, 20, 0}, {600, 330, 0}, {680, 330, 1}, {1240, 20, 1},
                  {40, 700, 2}, {600, 390, 2}, {680, 390, 3}, {1240, 700, 3}};
    for (const Probe& p : probes) {
        Rgb c = pixel(home, p.x, p.y);
        const uint8_t* want = quadrant[p.quadrant];
        EXPECT_NEAR(c.r, want[0], 3) << p.x << "," << p.y;
        EXPECT_NEAR(c.g, want[1], 3) << p.x << "," << p.y;
        EXPECT_NEAR(c.b, want[2], 3) << p.x << "," << p.y;
    }
    // The menu is drawn over the art: the selected item keeps its green line.
    EXPECT_EQ(selected_item(home), 1);
}

TEST(Launcher, UnreadableArtIsLoggedAndSkipped) {
    std::string program = program_with_art("\x89PNG\r\n\x1a\n this is not a picture");
    GameRun run = run_morvek({"--launcher-shot", "@/home.png"}, "", LAVAPIPE, program);
    ASSERT_EQ(run.result.exit_code, 0) << run.log;
    std::string art = program.substr(0, program.size() - 6) + "textures/launcher_art.png";
    EXPECT_TRUE(contains(run.log, "[SDL] launcher: " + art + ": ")) << run.log;
    // The home page without art: its own background in the corners.
    Picture home = read_png(run.dir + "/home.png");
    ASSERT_EQ(home.width, 1280);
    Rgb corner = pixel(home, 40, 20);
    EXPECT_LE(std::max({corner.r, corner.g, corner.b}), 12);
    EXPECT_EQ(selected_item(home), 1);
}

}  // namespace
