#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

struct Parsed {
    OptionResult result;
    std::string error;
    Settings s;
    RunOptions run;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "morvek");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    static Parsed p;  // large: keep it off the stack
    settings_defaults(&p.s);
    options_defaults(&p.run);
    char error[1200];
    p.result = options_parse((int)argv.size(), argv.data(), &p.s, &p.run, error, sizeof error);
    p.error = error;
    return p;
}

TEST(Options, StoredForms) {
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Parsed&)> check;
    } cases[] = {
        {{"--aspect", "4:3"}, [](const Parsed& p) {
             EXPECT_FALSE(p.s.widescreen);
             EXPECT_EQ(p.s.aspect_w * 100 + p.s.aspect_h, 1609);
         }},
        {{"--aspect", "8:6"}, [](const Parsed& p) { EXPECT_FALSE(p.s.widescreen); }},
        {{"--aspect", "21:9"}, [](const Parsed& p) {
             EXPECT_TRUE(p.s.widescreen);
             EXPECT_EQ(p.s.aspect_w * 100 + p.s.aspect_h, 2109);
         }},
        {{"--aspect", "2147483647:1"}, [](const Parsed& p) {
             EXPECT_TRUE(p.s.widescreen);
             EXPECT_EQ(p.s.aspect_w * 100 + p.s.aspect_h, 401);
         }},
        {{"--aspect", "1:2147483647"}, [](const Parsed& p) {
             EXPECT_TRUE(p.s.widescreen);
             EXPECT_EQ(p.s.aspect_w * 100 + p.s.aspect_h, 101);
         }},
        {{"--aspect", "2560:1080"}, [](const Parsed& p) { EXPECT_EQ(p.s.aspect_w * 100 + p.s.aspect_h, 6427); }},
        {{"--fov", "100"}, [](const Parsed& p) { EXPECT_EQ(p.s.fov, 100); }},
        {{"--fov", "90", "--fov", "original"}, [](const Parsed& p) { EXPECT_EQ(p.s.fov, 0); }},
        {{"--view-distance", "original"}, [](const Parsed& p) { EXPECT_EQ(p.s.view_distance, 100); }},
        {{"--view-distance", "300"}, [](const Parsed& p) { EXPECT_EQ(p.s.view_distance, 300); }},
        {{"--texture-memory", "16384"}, [](const Parsed& p) { EXPECT_EQ(p.s.texture_memory, 16384); }},
        {{"--sprint-speed", "100"}, [](const Parsed& p) {
             EXPECT_FALSE(p.s.sprint);
             EXPECT_EQ(p.s.sprint_speed, 190);
         }},
        {{"--sprint-speed", "500"}, [](const Parsed& p) {
             EXPECT_TRUE(p.s.sprint);
             EXPECT_EQ(p.s.sprint_speed, 300);
         }},
        {{"--enemy-damage", "skrills=50"}, [](const Parsed& p) {
             EXPECT_EQ(p.s.damage_group[1], 50);
             EXPECT_EQ(p.s.damage_all, 100);
         }},
        {{"--enemy-damage", "250", "--enemy-damage", "queen=-3"}, [](const Parsed& p) {
             EXPECT_EQ(p.s.damage_all, 200);
             EXPECT_EQ(p.s.damage_group[3], 0);
         }},
        {{"--scale", "12"}, [](const Parsed& p) { EXPECT_EQ(p.s.internal_scale, 8); }},
        {{"--scale", "big"}, [](const Parsed& p) { EXPECT_EQ(p.s.internal_scale, 1); }},
        {{"--cpu-speed", "10"}, [](const Parsed& p) { EXPECT_EQ(p.s.cpu_speed, 50); }},
        {{"--language", "DE"}, [](const Parsed& p) { EXPECT_STREQ(p.s.language, "de"); }},
        {{"--language", "xx"}, [](const Parsed& p) { EXPECT_STREQ(p.s.language, ""); }},
        {{"--disc", "a.cue", "--cue", "b.cue"}, [](const Parsed& p) { EXPECT_STREQ(p.s.disc, "b.cue"); }},
        {{"--renderer", "software"}, [](const Parsed& p) {
             EXPECT_TRUE(p.run.software_renderer);
             EXPECT_TRUE(p.run.renderer_chosen);
         }},
        {{"--renderer", "vulkan"}, [](const Parsed& p) {
             EXPECT_FALSE(p.run.software_renderer);
             EXPECT_TRUE(p.run.renderer_chosen);
         }},
        {{"--gpu-driver", "a-very-long-driver-name"}, [](const Parsed& p) {
             EXPECT_STREQ(p.s.gpu_driver, "a-very-long-dri");
         }},
        {{"--play", "--skip-intro", "--fullscreen", "--sharp", "--no-vsync", "--show-fps", "--no-pgxp",
          "--no-hd-textures", "--no-infinite-flashlight", "--original-stick", "--headless", "--trace-bios",
          "--interpret"},
         [](const Parsed& p) {
             EXPECT_TRUE(p.run.play && p.s.skip_intro && p.s.fullscreen && p.s.show_fps);
             EXPECT_FALSE(p.s.smooth || p.s.vsync || p.s.pgxp || p.s.hd_textures);
             EXPECT_FALSE(p.s.infinite_flashlight || p.s.responsive_sticks);
             EXPECT_TRUE(p.run.headless && p.run.trace_bios && p.run.interpret);
         }},
        {{"--mouse-sens", "2.5", "--window-scale", "1.5", "--frames", "300", "--log", "-1"}, [](const Parsed& p) {
             EXPECT_FLOAT_EQ(p.s.sensitivity, 2.5f);
             EXPECT_FLOAT_EQ(p.run.window_scale, 1.5f);
             EXPECT_EQ(p.run.frame_limit, 300);
             EXPECT_EQ(p.run.log_level, -1);
         }},
        {{"--watch", "8001F800:8"}, [](const Parsed& p) {
             EXPECT_EQ(p.run.watch_offset, 0x1F800u);
             EXPECT_EQ(p.run.watch_length, 8u);
         }},
        {{"--watch", "1f800"}, [](const Parsed& p) { EXPECT_EQ(p.run.watch_length, 4u); }},
        {{"--verify", "1234", "--verify", "A0010000", "--verify-limit", "9"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.verify_count, 2);
             EXPECT_EQ(p.run.verify[0], 0x80001234u);
             EXPECT_EQ(p.run.verify[1], 0x80010000u);
             EXPECT_EQ(p.run.verify_limit, 9);
         }},
        {{"--shot", "50"}, [](const Parsed& p) { EXPECT_EQ(p.run.shot_count, 0); }},
        {{"--shot", "50:a.png", "--vram-shot", "60:C:\\v.png"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.shot_count, 2);
             EXPECT_EQ(p.run.shots[0].frame, 50);
             EXPECT_STREQ(p.run.shots[0].path, "a.png");
             EXPECT_FALSE(p.run.shots[0].vram);
             EXPECT_STREQ(p.run.shots[1].path, "C:\\v.png");
             EXPECT_TRUE(p.run.shots[1].vram);
         }},
        {{"--record", "300:3:60:out/run"}, [](const Parsed& p) {
             EXPECT_EQ(p.run.record.start, 300);
             EXPECT_EQ(p.run.record.count, 3);
             EXPECT_EQ(p.run.record.step, 60);
             EXPECT_STREQ(p.run.record.prefix, "out/run");
         }},
        {{"--dump-ram", "5:ram.bin", "--save-state", "7:s.state", "--load-state", "9:s.state"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.dump_count, 1);
             EXPECT_EQ(p.run.dumps[0].frame, 5);
             ASSERT_EQ(p.run.state_count, 2);
             EXPECT_FALSE(p.run.states[0].load);
             EXPECT_TRUE(p.run.states[1].load);
             EXPECT_EQ(p.run.states[1].frame, 9);
         }},
        {{"--poke", "10:80010000:1234:2", "--poke", "11:1F800000:FF"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.poke_count, 2);
             EXPECT_EQ(p.run.pokes[0].frame, 10);
             EXPECT_EQ(p.run.pokes[0].address, 0x80010000u);
             EXPECT_EQ(p.run.pokes[0].value, 0x1234u);
             EXPECT_EQ(p.run.pokes[0].size, 2);
             EXPECT_EQ(p.run.pokes[1].size, 4);
         }},
        {{"--press", "100:cross:2", "--press", "5:sprint", "--press", "6:map:1", "--press", "7"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.press_count, 3);
             EXPECT_EQ(p.run.presses[0].frame, 100);
             EXPECT_EQ(p.run.presses[0].count, 2);
             EXPECT_EQ(p.run.presses[0].buttons, 0x4000);
             EXPECT_TRUE(p.run.presses[1].sprint);
             EXPECT_EQ(p.run.presses[1].count, 4);
             EXPECT_TRUE(p.run.presses[2].map);
         }},
        {{"--mouse", "1:2:3:-4", "--mouse", "1:2:3"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.mouse_count, 1);
             EXPECT_EQ(p.run.mouse[0].dy, -4);
         }},
        {{"--stick", "1:2:-1:256:128:300", "--stick", "1:2:3"}, [](const Parsed& p) {
             ASSERT_EQ(p.run.stick_count, 1);
             const StickRequest& st = p.run.sticks[0];
             EXPECT_EQ(st.lx, 0xFF);
             EXPECT_EQ(st.ly, 0x00);
             EXPECT_EQ(st.rx, 0x80);
             EXPECT_EQ(st.ry, 0x2C);
         }},
        {{"--fuzz", "100:42:1"}, [](const Parsed& p) {
             EXPECT_EQ(p.run.fuzz.start, 100);
             EXPECT_EQ(p.run.fuzz.seed, 42u);
             EXPECT_EQ(p.run.fuzz.start_flag, 1);
         }},
        {{"--overlay-keys", "30:F2,WAIT,WAIT5,SHOT,pad:a+dpdown:2,pad:start:0,Escape", "--overlay-shot", "ov"},
         [](const Parsed& p) {
             EXPECT_EQ(p.run.overlay_frame, 30);
             ASSERT_EQ(p.run.overlay_step_count, 7);
             const OverlayStep* st = p.run.overlay_steps;
             EXPECT_EQ(st[0].kind, STEP_KEY);
             EXPECT_EQ(st[0].scancode, 59);  // F2
             EXPECT_EQ(st[1].kind, STEP_WAIT);
             EXPECT_EQ(st[1].count, 1);
             EXPECT_EQ(st[2].count, 5);
             EXPECT_EQ(st[3].kind, STEP_SHOT);
             EXPECT_EQ(st[4].kind, STEP_PAD);
             EXPECT_EQ(st[4].buttons, (1u << 0) | (1u << 12));
             EXPECT_EQ(st[4].count, 2);
             EXPECT_EQ(st[5].count, 1);
             EXPECT_EQ(st[6].scancode, 41);  // Escape
             EXPECT_TRUE(p.run.overlay_uses_pad);
             EXPECT_STREQ(p.run.overlay_shot, "ov");
         }},
        {{"--launcher-shot", "l.png", "--launcher-page", "settings", "--launcher-keys", "Down,Return"},
         [](const Parsed& p) {
             EXPECT_STREQ(p.run.launcher_shot, "l.png");
             EXPECT_STREQ(p.run.launcher_page, "settings");
             EXPECT_STREQ(p.run.launcher_keys, "Down,Return");
         }},
        {{"--save-dir", "d", "--exe", "OTHER.EXE", "--textures", "t", "--wav", "a.wav"}, [](const Parsed& p) {
             EXPECT_STREQ(p.run.save_dir, "d");
             EXPECT_STREQ(p.run.exe, "OTHER.EXE");
             EXPECT_STREQ(p.run.textures, "t");
             EXPECT_STREQ(p.run.wav, "a.wav");
         }},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Parsed p = parse(c.args);
        ASSERT_EQ(p.result, OPTIONS_OK) << p.error;
        c.check(p);
    }
}

TEST(Options, TablesStopAtTheirCapacity) {
    std::vector<std::string> args;
    for (int i = 0; i < 70; i++) {
        args.push_back("--shot");
        args.push_back(std::to_string(i) + ":s" + std::to_string(i) + ".png");
        args.push_back("--poke");
        args.push_back(std::to_string(i) + ":0:0");
        args.push_back("--verify");
        args.push_back("0");
    }
    Parsed p = parse(args);
    ASSERT_EQ(p.result, OPTIONS_OK);
    EXPECT_EQ(p.run.shot_count, MAX_SHOTS);
    EXPECT_STREQ(p.run.shots[MAX_SHOTS - 1].path, "s63.png");
    EXPECT_EQ(p.run.poke_count, MAX_POKES);
    EXPECT_EQ(p.run.verify_count, MAX_VERIFY);
}

// Options of every kind given together are all accepted.
TEST(Options, CombinationsParse) {
    std::vector<std::vector<std::string>> cases = {
        {"--wav", "a.wav", "--save-state", "1:s", "--frames", "3", "--save-state", "2:s"},
        {"--frames", "3", "--shot", "1:a.png", "--poke", "1:0:0", "--renderer", "sw", "--press", "1:start",
         "--stick", "1:1:0:0:0:0", "--fuzz", "1:2", "--mouse", "1:1:5:5", "--sprint-speed", "150",
         "--enemy-damage", "50", "--mouse-sens", "3", "--no-infinite-flashlight", "--original-stick"},
        {"--overlay-keys", "5:F2,SHOT", "--overlay-shot", "o", "--save-state", "1:s", "--load-state", "2:s"},
        {"--verify", "80010000", "--verify-limit", "5", "--verify", "80020000", "--scale", "2", "--gpu-driver",
         "vulkan", "--sharp", "--textures", "t", "--no-hd-textures"},
        {"--scale", "2", "--fov", "90", "--view-distance", "200", "--no-hd-textures"},
        {"--launcher-shot", "l.png", "--launcher-page", "start", "--launcher-keys", "Down"},
    };
    for (const std::vector<std::string>& args : cases) {
        Parsed p = parse(args);
        EXPECT_EQ(p.result, OPTIONS_OK) << args[0] << ": " << p.error;
    }
}

// --window-scale is held to 1 to 8: at, inside and beyond both ends.
TEST(Options, WindowScaleHeldToItsRange) {
    struct Case {
        const char* value;
        float scale;
    } cases[] = {
        {"1", 1.0f},   {"8", 8.0f},   {"2.5", 2.5f},  {"0.999", 1.0f}, {"8.001", 8.0f}, {"0", 1.0f},
        {"-3", 1.0f},  {"100", 8.0f}, {"1e30", 8.0f}, {"inf", 8.0f},   {"-inf", 1.0f},
    };
    for (const Case& c : cases) {
        Parsed p = parse({"--window-scale", c.value});
        ASSERT_EQ(p.result, OPTIONS_OK) << c.value << ": " << p.error;
        EXPECT_FLOAT_EQ(p.run.window_scale, c.scale) << c.value;
    }
}

TEST(Options, Errors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--aspect", "16:0"}, "bad --aspect 16:0 (use e.g. 16:9)\n"},
        {{"--aspect", "wide"}, "bad --aspect wide (use e.g. 16:9)\n"},
        {{"--aspect", "-16:9"}, "bad --aspect -16:9 (use e.g. 16:9)\n"},
        {{"--aspect", "0:0"}, "bad --aspect 0:0 (use e.g. 16:9)\n"},
        {{"--window-scale", "big"}, "bad --window-scale big (a number from 1 to 8)\n"},
        {{"--window-scale", "nan"}, "bad --window-scale nan (a number from 1 to 8)\n"},
        {{"--window-scale", "2x"}, "bad --window-scale 2x (a number from 1 to 8)\n"},
        {{"--window-scale", ""}, "bad --window-scale  (a number from 1 to 8)\n"},
        {{"--fov", "101"}, "bad --fov 101 (degrees up to 100, or original)\n"},
        {{"--fov", "-1"}, "bad --fov -1 (degrees up to 100, or original)\n"},
        {{"--view-distance", "99"}, "bad --view-distance 99 (percent from 100 to 300, or original)\n"},
        {{"--texture-memory", "15"}, "bad --texture-memory 15 (MiB from 16 to 16384)\n"},
        {{"--texture-memory", "lots"}, "bad --texture-memory lots (MiB from 16 to 16384)\n"},
        {{"--enemy-damage", "skrill=50"}, "unknown enemy group in --enemy-damage skrill=50\n"},
        {{"--enemy-damage", "all=50"}, "unknown enemy group in --enemy-damage all=50\n"},
        {{"--mouse-sens", "nan"}, "bad --mouse-sens nan (a number)\n"},
        {{"--mouse-sens", "inf"}, "bad --mouse-sens inf (a number)\n"},
        {{"--mouse-sens", "-1e39"}, "bad --mouse-sens -1e39 (a number)\n"},
        {{"--record", "300:3:0:out"}, "bad --record 300:3:0:out (use START:COUNT:STEP:PREFIX)\n"},
        {{"--record", "300:3:60"}, "bad --record 300:3:60 (use START:COUNT:STEP:PREFIX)\n"},
        {{"--poke", "10:1000"}, "bad --poke 10:1000 (use FRAME:ADDR:VALUE[:SIZE])\n"},
        {{"--poke", "10:1000:5:3"}, "bad --poke 10:1000:5:3 (use FRAME:ADDR:VALUE[:SIZE])\n"},
        {{"--press", "100:jump"}, "unknown button jump\n"},
        {{"--overlay-keys", "F2"}, "bad --overlay-keys F2 (use FRAME:KEY,KEY,...)\n"},
        {{"--overlay-keys", "1:F2,Nokey"}, "unknown key 'Nokey' in --overlay-keys\n"},
        {{"--overlay-keys", "1:pad:a+zz"}, "unknown controller button 'zz' in --overlay-keys\n"},
        {{"--disc"}, "unknown option --disc\n"},
        {{"--play", "--frobnicate"}, "unknown option --frobnicate\n"},
        {{"play"}, "unknown option play\n"},
        {{"--fov", "200", "--help"}, "bad --fov 200 (degrees up to 100, or original)\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, OPTIONS_ERROR) << c.args[0];
        EXPECT_EQ(p.error, c.message);
    }
}

// A path that does not fit its field is refused whole; one that just fits
// is kept whole.
TEST(Options, ValuesLongerThanTheirFieldAreRefused) {
    struct Case {
        const char* option;
        const char* before;  // the value's fixed start, e.g. "FRAME:"
        size_t field;
        std::function<std::string(const Parsed&)> stored;
    } cases[] = {
        {"--disc", "", sizeof(Settings::disc), [](const Parsed& p) { return std::string(p.s.disc); }},
        {"--cue", "", sizeof(Settings::disc), [](const Parsed& p) { return std::string(p.s.disc); }},
        {"--exe", "", sizeof(RunOptions::exe), [](const Parsed& p) { return std::string(p.run.exe); }},
        {"--save-dir", "", sizeof(RunOptions::save_dir), [](const Parsed& p) { return std::string(p.run.save_dir); }},
        {"--textures", "", sizeof(RunOptions::textures), [](const Parsed& p) { return std::string(p.run.textures); }},
        {"--wav", "", sizeof(RunOptions::wav), [](const Parsed& p) { return std::string(p.run.wav); }},
        {"--launcher-shot", "", sizeof(RunOptions::launcher_shot),
         [](const Parsed& p) { return std::string(p.run.launcher_shot); }},
        {"--overlay-shot", "", sizeof(RunOptions::overlay_shot),
         [](const Parsed& p) { return std::string(p.run.overlay_shot); }},
        {"--shot", "60:", sizeof(ShotRequest::path), [](const Parsed& p) { return std::string(p.run.shots[0].path); }},
        {"--vram-shot", "60:", sizeof(ShotRequest::path),
         [](const Parsed& p) { return std::string(p.run.shots[0].path); }},
        {"--dump-ram", "60:", sizeof(FileRequest::path), [](const Parsed& p) { return std::string(p.run.dumps[0].path); }},
        {"--save-state", "60:", sizeof(FileRequest::path),
         [](const Parsed& p) { return std::string(p.run.states[0].path); }},
        {"--load-state", "60:", sizeof(FileRequest::path),
         [](const Parsed& p) { return std::string(p.run.states[0].path); }},
        {"--record", "1:2:3:", sizeof(RunOptions::record.prefix),
         [](const Parsed& p) { return std::string(p.run.record.prefix); }},
    };
    for (const Case& c : cases) {
        std::string fits(c.field - 1, 'a');
        Parsed ok = parse({c.option, c.before + fits});
        EXPECT_EQ(ok.result, OPTIONS_OK) << c.option << ": " << ok.error;
        EXPECT_EQ(c.stored(ok), fits) << c.option;
        Parsed refused = parse({c.option, c.before + fits + "b"});
        EXPECT_EQ(refused.result, OPTIONS_ERROR) << c.option;
        EXPECT_EQ(refused.error,
                  std::string(c.option) + " value is longer than " + std::to_string(c.field - 1) + " characters\n");
    }
}

TEST(Options, HelpAndValuesThatLookLikeOptions) {
    EXPECT_EQ(parse({"--play", "-h"}).result, OPTIONS_HELP);
    EXPECT_EQ(parse({"--help", "--frobnicate"}).result, OPTIONS_HELP);
    // A value is taken whatever it is.
    Parsed p = parse({"--disc", "--help"});
    EXPECT_EQ(p.result, OPTIONS_OK);
    EXPECT_STREQ(p.s.disc, "--help");
}

TEST(Options, UsageText) {
    ::testing::internal::CaptureStdout();
    print_usage();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "usage: morvek [options]\n"
              "Without options the launcher opens (disc image, settings, controls).\n"
              "Settings given here override config.ini for this run.\n"
              "  --play          start the game directly (no launcher)\n"
              "  --disc PATH     disc image: the .cue file or the folder containing it\n"
              "  --skip-intro    skip the boot loader and intro movies\n"
              "  --language ID   European disc: en, fr, de, it or es\n"
              "  --fullscreen    start in fullscreen\n"
              "  --aspect W:H    display aspect, e.g. 16:9 (default), 16:10, 21:9, 4:3\n"
              "  --scale N       internal resolution multiplier (default 4)\n"
              "  --renderer sw   software renderer\n"
              "  --sharp         nearest-neighbour scaling to the window\n"
              "  --no-vsync      present immediately (may tear, lowest latency)\n"
              "  --show-fps      show the game's frame rate in the window title\n"
              "  --no-pgxp       original integer geometry and affine textures\n"
              "  --gpu-driver API  auto (default), vulkan or direct3d12\n"
              "  --cpu-speed PCT emulated CPU speed in percent (default 300; 100 = original)\n"
              "  --sprint-speed PCT  movement speed while Shift is held (default 190; 100 = off)\n"
              "  --no-infinite-flashlight  the flashlight battery runs down as in the original\n"
              "  --fov DEG       horizontal field of view in degrees, up to 100 (default:\n"
              "                  original, 67 at 16:9 and 53 at 4:3)\n"
              "  --view-distance PCT  how far the 3D scene fades to black, in percent of\n"
              "                  the game's distance, up to 300 (default 100 = original)\n"
              "  --enemy-damage PCT|GROUP=PCT  damage taken from enemies (default 100;\n"
              "                  groups as in config.ini [enemy_damage]; repeatable)\n"
              "  --mouse-sens N  mouse-look sensitivity (default 6)\n"
              "  --original-stick  both sticks through the game's own input path\n"
              "                  (two frames of delay, 38% dead zone)\n"
              "  --save-dir DIR  folder for the memory card images\n"
              "  --version       the program's version and those of its libraries\n"
              "In game, F2 (or Select + Start held on a controller) opens the settings overlay.\n"
              "See README.md for testing and debugging options.\n");
}

}  // namespace
